// Error texts are the system's own, from its message table (error numbers are
// GetLastError's on this platform).
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace qx::platform {

std::optional<std::string> system_error_message(int code)
{
    if (code <= 0)
        return std::nullopt;
    wchar_t *text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (n == 0 || text == nullptr)
        return std::nullopt;
    std::string s = win32::to_narrow(std::wstring_view(text, n));
    LocalFree(text);
    auto end = s.find_first_of("\r\n");
    if (end != std::string::npos)
        s.erase(end);
    if (s.empty())
        return std::nullopt;
    return s;
}

} // namespace qx::platform
