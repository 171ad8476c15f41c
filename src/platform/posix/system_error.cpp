#include <cstring>
#include <string>

#include "platform/platform.h"

namespace qx::platform {

std::optional<std::string> system_error_message(int code)
{
    if (code < 0) // 0 has a text ("Success"), as the system's number 0 has
        return std::nullopt;
    char buf[512];
    // GNU strerror_r may return a static text instead of filling buf.
    const char *text = strerror_r(code, buf, sizeof buf);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return std::nullopt;
    std::string s(text);
    s.erase(s.find_first_of("\r\n") == std::string::npos ? s.size() : s.find_first_of("\r\n"));
    return s;
}

} // namespace qx::platform
