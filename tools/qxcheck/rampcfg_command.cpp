// qxcheck rampcfg FILE: reads a ramp configuration file with the library's reader,
// which prints every bad line and the summary; on success one line counts the ramp
// specifications it accepted.
#include <cstdio>

#include "commands.h"
#include "qx/qx.h"

namespace qxcheck {

int run_rampcfg(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] == '-')
        return 2;
    const char *file = argv[1];
    rr_ramp_cfg_t *entries = nullptr;
    int count = 0;
    int rc = rr_read_ramp_cfg(file, &entries, &count);
    u_free_hook(entries);
    if (rc != 0) {
        std::fprintf(stderr, "qxcheck: %s: %s\n", file, u_error_name(rc));
        return 1;
    }
    std::printf("%s: %d ramp specs accepted\n", file, count);
    return 0;
}

} // namespace qxcheck
