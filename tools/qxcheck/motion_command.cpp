// qxcheck motion FILE [-c CAL]: reads a motion configuration file with the library's
// reader (servo values and compensation names from the calibration file CAL, else
// from a reset record) and names the configuration and its active axes.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "qx/qx.h"

namespace qx::tools::check {

int run_motion(int argc, char **argv)
{
    const char *file = nullptr;
    const char *cal = nullptr;
    if (!file_and_option(argc, argv, "-c", &file, &cal))
        return 2;
    const sys_info_t *record = nullptr;
    if (cal != nullptr) {
        if (int rc = sb_readCal(0, cal); rc != 0) {
            // Writes to the terminal are cast to void here and below: a failed one has nowhere to be
            // reported.
            (void)std::fprintf(stderr, "qxcheck: %s: %s\n", cal, u_error_name(rc));
            return 1;
        }
        record = &sysInfo[0];
    }
    mc_config_t cfg;
    int rc = mc_read_config_cal(file, &cfg, record);
    if (rc != 0) {
        mc_config_free(&cfg);
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", file, u_error_name(rc));
        return 1;
    }
    std::string axes;
    for (int a = 0; a < MC_MAX_AXES; ++a)
        if (cfg.axis[a].defined && cfg.axis[a].active) {
            axes += ' ';
            axes += std::to_string(a);
            axes += '=';
            axes += cfg.axis[a].label ? cfg.axis[a].label : '-';
        }
    std::printf("%s: configuration %s %u.%u, active axes:%s\n", file, cfg.config_name, cfg.config_major,
                cfg.config_minor, axes.empty() ? " none" : axes.c_str());
    mc_config_free(&cfg);
    return 0;
}

} // namespace qx::tools::check
