// Small questions about files: is an open stream a terminal, and when was a file
// last changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace qx::platform {

bool is_terminal(std::FILE *stream);

// Modification and status-change times of a file in nanoseconds since 1970; nothing
// when the file cannot be examined.
struct FileTimes {
    std::int64_t modified = 0;
    std::int64_t changed = 0;
};
std::optional<FileTimes> file_times(const std::string &path);

} // namespace qx::platform
