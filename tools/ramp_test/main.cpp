// ramp_test: lists ramp data files, header fields and (with -d) their points.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../output_check.h"
#include "qx/ramps.h"

namespace {

void usage(const char *program)
{
    // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
    (void)std::fprintf(stderr, "Usage: %s [-d] file ...\n", program);
    (void)std::fprintf(stderr, "-d to dump the data after the header\n");
}

// Lists one file; false when it could not be read.
bool list_file(const char *path, bool dump)
{
    rr_ramp_hdr_t hdr;
    uint16_t *points = nullptr;
    if (rr_read_ramp_file(path, &hdr, &points) != 0) {
        (void)std::fflush(stdout);
        (void)std::fprintf(stderr, "Error reading ramp file %s\n", path);
        return false;
    }
    std::printf("# %s\n", path);
    rr_print_ramp_hdr(stdout, &hdr, dump ? points : nullptr, 1);
    u_free_hook(points);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const char *program = u_base_name(argc > 0 ? argv[0] : "ramp_test", nullptr);
    if (program == nullptr)
        program = "ramp_test";
    if (argc < 2) {
        usage(program);
        return 1;
    }
    // Only as the first argument: elsewhere an option other than -d is a usage error.
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("ramp_test (qx) %s\n", QX_VERSION_TEXT);
        return qx::tools::finish_output("ramp_test", 0);
    }
    // Large blocks on standard output: a dump of a million points is mostly writes.
    static char stdout_buffer[1 << 16];
    // on failure standard output keeps its own buffering
    (void)std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    bool dump = false;
    bool any_file = false;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] == '-') {
            if (arg[1] != 'd') {
                (void)std::fflush(stdout);
                usage(program);
                return 1;
            }
            dump = true;
            continue;
        }
        any_file = true;
        if (!list_file(arg, dump))
            status = 1;
    }
    if (!any_file) {
        usage(program);
        return 1;
    }
    return qx::tools::finish_output("ramp_test", status);
}
