// Internals of the serial controller link shared by its backend.
#pragma once

#include <string>

#include "qx/motion.h"

namespace qx::motion::nova {

int read_line(qx_handle_t port, std::string &line, std::size_t max, long long deadline_ms);

} // namespace qx::motion::nova
