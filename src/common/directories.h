// Internal view of the installation, configuration and ramps directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::common {

// The installation directory that follows from an executable's path: the parent of
// the executable's directory.  Windows-form text ("d:\app\bin\host.exe") keeps its
// drive ("c:\host.exe" gives "c:"); a POSIX path never climbs above "/".
std::string install_dir_from_module_path(std::string_view module);

// Forgets the kept directory texts and module path so that the next calls read the
// environment again; module, when given, stands in for the executable's path.
// For tests only.
void reset_directories(std::optional<std::string> module = std::nullopt);

// Cuts a text to the path limit.
std::string cut_path(std::string text);

} // namespace qx::common
