#include <cstdarg>
#include <cstdio>

#include "platform/c_entry.h"
#include "qx/common.h"

extern "C" {

QX_API int u_print_stdout(const char *format, ...)
try {
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stdout, format, args);
    va_end(args);
    // A failed flush leaves the stream's error flag set for the program's own check
    // at exit; the count is what was printed.
    (void)std::fflush(stdout);
    return n;
} catch (...) {
    return qx::c_entry_failed(-1);
}

QX_API int u_fprint_flush(FILE *stream, const char *format, ...)
try {
    if (stream == nullptr || format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stream, format, args);
    va_end(args);
    (void)std::fflush(stream); // as above: the error flag keeps a failure
    return n;
} catch (...) {
    return qx::c_entry_failed(-1);
}

QX_API FILE *u_msg_stream(void)
try {
    u_msg_fn sink = u_msg_sink;
    if (sink == u_print_stdout)
        return stdout;
    if (sink == u_print_stderr)
        return stderr;
    return nullptr;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

QX_API void u_print_timestamped(const char *format, ...)
try {
    if (!format)
        return;
    char stamp[QX_TIME_TEXT_SIZE];
    u_local_time_text(stamp);
    char message[512];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format, args) < 0)
        message[0] = '\0';
    va_end(args);
    u_msg_sink("%s ", stamp);
    u_msg_sink("%s", message);
} catch (...) {
    qx::c_entry_failed();
}

} // extern "C"
