// printf-style formatting into a std::string, for messages built in pieces.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "qx/export.h"

namespace qx {

inline std::string vformat(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    (void)std::vsnprintf(out.data(), out.size(), format, args); // sized above
    out.resize(static_cast<size_t>(n));
    return out;
}

QX_PRINTF(1, 2) inline std::string format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

// As format, cut where a char buffer of size bytes (size > 0) would cut it: for texts
// that have always been built in a buffer of that size.
QX_PRINTF(2, 3) inline std::string format_within(std::size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    out.resize(std::min(out.size(), size - 1));
    return out;
}

} // namespace qx
