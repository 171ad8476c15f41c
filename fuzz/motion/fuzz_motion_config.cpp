// The motion configuration reader fed arbitrary text in memory.  A file it accepts
// must have kept only values inside their fields' ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "motion/motion_internal.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    u_msg_sink = quiet;
    mc_config_t cfg;
    const int rc = qx::motion::read_config_text(std::string_view(reinterpret_cast<const char *>(data), size),
                                                &cfg, nullptr);
    if (rc == 0) {
        if (cfg.config_name[MC_CONFIG_NAME_SIZE - 1] != '\0')
            std::abort();
        for (const mc_config_axis_t &a : cfg.axis) {
            if (a.home_type < 0 || a.home_type > 6 || a.mult < 2 || a.mult > 16383 || a.min > a.max)
                std::abort();
            if (a.group > MC_MAX_AXES || (a.enc_axis_num != 255 && a.enc_axis_num >= MC_MAX_AXES))
                std::abort();
        }
    }
    mc_config_free(&cfg);
    return 0;
}
