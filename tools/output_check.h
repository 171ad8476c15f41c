// The end of a tool's run: standard output is flushed and closed and any loss of
// output on the way is the run's failure, as with the standard tools.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qx::tools {

// The system's account of the first write to standard output that failed, kept by
// the tool's message sink: later calls may change errno before the run ends.
inline int first_write_error = 0;

// The library's messages on standard output, flushed after each, as u_print_stdout
// does; a failed write is remembered for finish_output.
inline int stdout_sink(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stdout, format, args);
    va_end(args);
    if ((std::fflush(stdout) != 0 || n < 0) && first_write_error == 0)
        first_write_error = errno;
    return n;
}

// status when everything written reached its place; otherwise prints
// "<tool>: write error: <system text>" to standard error and gives 1.
inline int finish_output(const char *tool, int status)
{
    // A write that failed earlier (an unbuffered message, say) set errno then; unless
    // the flush below fails on its own, that is the best account of the loss.
    const int earlier = errno;
    errno = 0;
    bool lost = false;
    int error = 0;
    if (std::fflush(stdout) != 0) {
        lost = true;
        error = errno;
    } else if (std::ferror(stdout) != 0) {
        lost = true;
        error = first_write_error != 0 ? first_write_error : earlier;
    }
    if (std::fclose(stdout) != 0 && !lost) {
        lost = true;
        error = errno;
    }
    if (!lost)
        return status;
    // The status says it already; a failure of standard error has nowhere to go.
    if (error != 0)
        (void)std::fprintf(stderr, "%s: write error: %s\n", tool, std::strerror(error));
    else
        (void)std::fprintf(stderr, "%s: write error\n", tool);
    return 1;
}

} // namespace qx::tools
