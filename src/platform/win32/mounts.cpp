#include <vector>

#include "platform/utilities.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {

// The drive roots ("C:\"), in drive-letter order.
std::vector<std::string> mount_points()
{
    std::vector<std::string> points;
    std::vector<wchar_t> buf(512);
    DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
    if (n > buf.size()) {
        buf.resize(n + 1);
        n = GetLogicalDriveStringsW(static_cast<DWORD>(buf.size()), buf.data());
    }
    if (n == 0 || n > buf.size())
        return points;
    for (const wchar_t *p = buf.data(); *p != L'\0'; p += wcslen(p) + 1)
        points.push_back(win32::to_narrow(p));
    return points;
}

VolumeStatus file_system_status(const std::string &path)
{
    std::wstring root = win32::to_wide(path);
    if (!root.empty() && root.back() != L'\\' && root.back() != L'/')
        root += L'\\';
    // No message box for an empty removable drive: the caller is told instead.
    UINT old_mode = win32::api().set_error_mode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    BOOL ok =
        win32::api().get_volume_information(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
    DWORD error = ok ? 0 : GetLastError();
    win32::api().set_error_mode(old_mode);
    if (ok)
        return VolumeStatus::ready;
    // The host's volume status codes (see u_volume_ready): 3 -> 2, 4 -> 23, 5 -> 13,
    // 15 -> 19, 21 (an empty removable drive) -> 1112, anything else -> 2.
    switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES:
        return VolumeStatus::data_error;
    case ERROR_ACCESS_DENIED:
        return VolumeStatus::access_denied;
    case ERROR_INVALID_DRIVE:
        return VolumeStatus::no_device;
    case ERROR_NOT_READY:
        return VolumeStatus::no_medium;
    default:
        return VolumeStatus::no_path;
    }
}

} // namespace qx::platform
