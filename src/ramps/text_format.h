// printf-style formatting into a std::string, for messages built in pieces.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "qx/export.h"

namespace qx::ramps {

// The count comes from a first vsnprintf pass that writes nothing; a negative count, which marks a
// format error, and an empty result both give an empty string.
inline std::string vformat(const char *format, va_list args)
{
    va_list copy;
    // vsnprintf consumes the va_list it reads, so the measuring pass uses a copy and leaves args
    // whole for the writing pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One extra byte holds the terminator vsnprintf writes, and resize then drops it: "ab"
    // measures 2, writes 3 bytes and returns a string of size 2.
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

} // namespace qx::ramps
