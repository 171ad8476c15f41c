/*
 * Examines files with stat and isatty: whether a stream is a terminal, a file's modification and
 * status-change times in nanoseconds, and what kind of file a write to a path would reach.
 */
#include "platform/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qx::platform {

bool is_terminal(std::FILE *stream)
{
    return stream != nullptr && isatty(fileno(stream)) != 0;
}

std::optional<FileTimes> file_times(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Example: 2 seconds and 5 nanoseconds become 2000000005.
    auto ns = [](const timespec &t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return FileTimes{ns(st.st_mtim), ns(st.st_ctim)};
}

WriteTarget write_target_kind(const std::string &path)
{
    struct stat st {};
    // stat follows symbolic links, so the link's destination is judged; any failure, a missing
    // file included, reads as absent.
    if (stat(path.c_str(), &st) != 0)
        return WriteTarget::absent;
    if (S_ISREG(st.st_mode))
        return WriteTarget::regular;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return WriteTarget::stream;
    return WriteTarget::other;
}

} // namespace qx::platform
