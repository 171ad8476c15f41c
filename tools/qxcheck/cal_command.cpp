// qxcheck cal FILE [-o OUT]: reads a calibration file into slot 0 and prints the
// reader's messages; with -o writes the record back with the library's writer.
#include <cstdio>

#include "commands.h"
#include "qx/qx.h"

namespace qx::tools::check {

int run_cal(int argc, char **argv)
{
    const char *file = nullptr;
    const char *out = nullptr;
    if (!file_and_option(argc, argv, "-o", &file, &out))
        return 2;
    int rc = sb_readCal(0, file);
    if (rc != 0) {
        // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", file, u_error_name(rc));
        return 1;
    }
    if (out != nullptr) {
        rc = sb_writeCal(0, out);
        if (rc != 0) {
            (void)std::fprintf(stderr, "qxcheck: %s: %s\n", out, u_error_name(rc));
            return 1;
        }
    }
    return 0;
}

} // namespace qx::tools::check
