/*
 * Converts between the ANSI code page and UTF-16 in two passes: the first asks the system for the
 * output length, and the second fills a string of exactly that length.
 */
#include "platform/win32/wide.h"

#include <climits>

namespace qx::platform::win32 {

std::wstring to_wide(std::string_view text)
{
    // Empty input, input longer than an int can count and a failed conversion all return an empty
    // string, so callers cannot tell these cases apart.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int n = static_cast<int>(text.size());
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), n, out.data(), units);
    return out;
}

std::string to_narrow(std::wstring_view text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int n = static_cast<int>(text.size());
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    return out;
}

} // namespace qx::platform::win32
