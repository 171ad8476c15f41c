/*
 * Holds the process-wide message sink, which starts as the stderr printer, and lets a caller send
 * messages to a text callback instead. u_msg_to_text stores the callback and points u_msg_sink at
 * format_to_text, which renders each message to a string before handing it on. A null callback
 * restores the stderr printer.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/c_entry.h"
#include "qx/common.h"

extern "C" {

QX_API u_msg_fn u_msg_sink = u_print_stderr;

QX_API int u_print_stderr(const char *format, ...)
try {
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    (void)std::fflush(stderr); // a failure stays in the stream's error flag
    return n;
} catch (...) {
    return qx::c_entry_failed(-1);
}

namespace {

std::atomic<u_msg_text_fn> text_target{nullptr};

int format_to_text(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The size is measured on one va_list while a copy is kept for the real write, since a va_list
    // can be consumed only once; empty output never reaches the callback.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        (void)std::vsnprintf(text.data(), text.size() + 1, format, again); // sized above
    }
    va_end(again);
    if (const u_msg_text_fn fn = text_target.load(); fn != nullptr && n > 0)
        fn(text.c_str());
    return n;
}

} // namespace

QX_API void u_msg_to_text(u_msg_text_fn fn)
try {
    text_target.store(fn);
    u_msg_sink = fn != nullptr ? format_to_text : u_print_stderr;
} catch (...) {
    qx::c_entry_failed();
}

} // extern "C"
