/*
 * Windows answers to three file questions. Is a C stream a console? What are a file's last-write
 * and change times, in nanoseconds since 1970? What kind of target would a write land on, mapped
 * from target_kind?
 */
#include "platform/file_checks.h"

#include <io.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qx::platform {

namespace {

// 100-ns ticks since 1601 to nanoseconds since 1970.
std::int64_t unix_ns(LARGE_INTEGER t)
{
    // A tick count equal to the subtracted constant gives 0. One tick more gives 100 ns.
    return (t.QuadPart - 116444736000000000LL) * 100;
}

} // namespace

bool is_terminal(std::FILE *stream)
{
    if (stream == nullptr)
        return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // A character device that is not a console fails GetConsoleMode, so it counts as no terminal.
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode);
}

std::optional<FileTimes> file_times(const std::string &path)
{
    // Opened for its attributes only, shared every way, so an open writer is no
    // obstacle; directories need the backup-semantics flag.
    win32::Handle h(CreateFileW(win32::to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO info{};
    // A failed open or a failed query gives nothing.
    if (!h.valid() || !GetFileInformationByHandleEx(h.get(), FileBasicInfo, &info, sizeof info))
        return std::nullopt;
    return FileTimes{unix_ns(info.LastWriteTime), unix_ns(info.ChangeTime)};
}

WriteTarget write_target_kind(const std::string &path)
{
    switch (target_kind(path)) {
    case TargetKind::missing:
        return WriteTarget::absent;
    case TargetKind::regular:
        return WriteTarget::regular;
    case TargetKind::stream:
        return WriteTarget::stream;
    case TargetKind::other:
        break;
    }
    // Anything target_kind calls other becomes WriteTarget::other.
    return WriteTarget::other;
}

} // namespace qx::platform
