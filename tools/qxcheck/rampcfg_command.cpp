// qxcheck rampcfg FILE: reads a ramp configuration file with the library's reader,
// which prints every bad line and the summary; on success one line counts the ramp
// specifications it accepted.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../output_check.h"
#include "commands.h"
#include "qx/qx.h"

namespace qx::tools::check {
namespace {

bool refused_lines = false;

// The library's messages go to standard output as they come; the reader's first
// report of a bad line marks the file as not valid.
int watching_sink(const char *format, ...)
{
    static constexpr char bad_line_report[] = "Error reading ramp config file";
    if (std::strncmp(format, bad_line_report, sizeof bad_line_report - 1) == 0)
        refused_lines = true;
    std::va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stdout, format, args);
    va_end(args);
    if ((std::fflush(stdout) != 0 || n < 0) && qx::tools::first_write_error == 0)
        qx::tools::first_write_error = errno;
    return n;
}

} // namespace

int run_rampcfg(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-')
        return 2;
    const char *file = argv[1];
    rr_ramp_cfg_t *entries = nullptr;
    int count = 0;
    refused_lines = false;
    u_msg_sink = watching_sink;
    int rc = rr_read_ramp_cfg(file, &entries, &count);
    u_msg_sink = qx::tools::stdout_sink;
    u_free_hook(entries);
    if (rc != 0) {
        // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", file, u_error_name(rc));
        return 1;
    }
    std::printf("%s: %d ramp specs accepted\n", file, count);
    // a file with any refused line is not valid
    return refused_lines ? 1 : 0;
}

} // namespace qx::tools::check
