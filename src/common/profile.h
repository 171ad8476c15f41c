// Profile (INI) lookup: the value of a key in a section of an INI text, section and
// key compared without regard to case.  Lines are "[section]" or "key=value"; blanks
// around names and values are dropped, a value in matching double or single quotes
// loses them, and lines beginning with ';' or '#' are comments.  The first section
// and key that match win.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::common {

std::optional<std::string> profile_lookup(std::string_view text, std::string_view section,
                                          std::string_view key);
// The same over a file; the fallback when the file cannot be read or has no such key.
std::string profile_string(const std::string &path, std::string_view section, std::string_view key,
                           std::string_view fallback);

} // namespace qx::common
