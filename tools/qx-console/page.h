// The console's page: HTML, its style and its script in one document, built into the
// program (nothing is fetched from elsewhere).
#pragma once

#include <string>

namespace qx::tools::console {

const std::string &page_html();

} // namespace qx::tools::console
