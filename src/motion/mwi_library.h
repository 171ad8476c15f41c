// The motion library (kind 3): its loader, the table of its functions and the map of
// its statuses to error codes.
#pragma once

#include <string>

#include "motion/mwi_api.h"

namespace qx::motion::mwi {

// The file the loader opens: the library's own name unless a test named another.
// An empty name restores the default.  A different file replaces a loaded library
// at the next load.
void set_library_file(const std::string &file);
const std::string &library_file();

// The loaded functions (all null before a successful load).
const mwi_table_t &fn();

// Which optional groups the loaded library has.
bool has_can_events();
bool has_closed_loop();
bool has_align_view();
bool has_config_file();

} // namespace qx::motion::mwi
