#include <cstdarg>
#include <cstdio>

#include "qx/common.h"

extern "C" {

QX_API u_msg_fn u_msg_sink = u_print_stderr;

QX_API int u_print_stderr(const char *format, ...)
{
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    return n;
}

} // extern "C"
