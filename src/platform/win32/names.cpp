/*
 * Reports the running program's path, the computer and user names, and local broken-down time,
 * each name converted from the system's UTF-16 by win32::to_narrow.
 */
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/system.h"
#include "platform/win32/wide.h"

namespace qx::platform {

std::optional<std::string> executable_path()
{
    std::vector<wchar_t> buf(MAX_PATH);
    // A result equal to the buffer size means the path was cut short, so the buffer doubles from
    // MAX_PATH (260, 520, 1040 and on); after a truncated call at 32768 characters or more it
    // gives up.
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::nullopt;
        if (n < buf.size())
            return win32::to_narrow(std::wstring_view(buf.data(), n));
        if (buf.size() >= 32768)
            return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> host_name()
{
    // The NetBIOS name (upper case, at most 15 characters), which names the
    // calibration files ("LAB7.1"), not the DNS host name.
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buf, &n) || n == 0)
        return std::nullopt;
    return win32::to_narrow(std::wstring_view(buf, n));
}

std::optional<std::string> user_name()
{
    wchar_t buf[257];
    DWORD n = 257;
    if (!GetUserNameW(buf, &n) || n <= 1)
        return std::nullopt;
    return win32::to_narrow(std::wstring_view(buf, n - 1)); // n counts the terminator
}

std::tm local_time(std::int64_t seconds)
{
    // _tzset runs once, under call_once, before the first conversion; a time _localtime64_s
    // rejects comes back as a zeroed tm.
    static std::once_flag tz_once;
    std::call_once(tz_once, [] { _tzset(); });
    __time64_t t = static_cast<__time64_t>(seconds);
    std::tm out{};
    if (_localtime64_s(&out, &t) != 0)
        out = std::tm{};
    return out;
}

} // namespace qx::platform
