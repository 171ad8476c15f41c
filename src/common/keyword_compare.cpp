/*
 * Compares a line of text with a keyword, ignoring case and whitespace outside double quotes, with
 * colons in the text counted as blanks.
 */
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "platform/c_entry.h"
#include "qx/common.h"

extern "C" {

QX_API int u_strip_blanks(char *text)
try {
    if (text == nullptr)
        return 0;
    bool quoted = false;
    char *out = text;
    int removed = 0;
    for (char *in = text; *in != '\0'; ++in) {
        // The quotes themselves are kept, and blanks between them survive.
        if (*in == '"')
            quoted = !quoted;
        if (!quoted && std::isspace(static_cast<unsigned char>(*in))) {
            ++removed;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
    return removed;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int strxcmp(const char *text, const char *keyword)
try {
    if (text == nullptr || keyword == nullptr)
        return text == keyword ? 0 : 1;
    std::string a, b;
    try {
        a = text;
        b = keyword;
    } catch (const std::bad_alloc &) {
        u_msg_sink("strxcmp: out of memory\n");
        return 1; // a text that could not be compared never matches
    }
    for (char &c : a)
        if (c == ':')
            c = ' ';
    // Stripping moves the terminator but not the string's length, so the removed count is cut off
    // here.
    a.resize(a.size() - static_cast<std::size_t>(u_strip_blanks(a.data())));
    b.resize(b.size() - static_cast<std::size_t>(u_strip_blanks(b.data())));
    for (char &c : a)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char &c : b)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For example, "max size:" becomes "MAXSIZE" and matches the keyword "MaxSize".
    int r = std::strcmp(a.c_str(), b.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(1);
}

} // extern "C"
