// The loaded-module listing, over any list of module paths (the executable first).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qx::utils {

// Prints the listing of the modules after the first; failures print their one line.
// Always 0.
int list_modules(const std::optional<std::vector<std::string>> &paths);

} // namespace qx::utils
