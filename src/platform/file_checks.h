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

// What a file about to be written is: absent, a regular file (or a link to one), a
// stream device (character device or FIFO: written in place, never replaced), or
// anything else (refused).
enum class WriteTarget { absent, regular, stream, other };
WriteTarget write_target_kind(const std::string &path);

} // namespace qx::platform
