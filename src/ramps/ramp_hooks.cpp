#include "ramps/ramp_hooks.h"

namespace qx::ramps {
namespace {

int tundra_load_missing(sys_info_t *, int, int, int, int, const uint16_t *)
{
    return ERR_NOT_IMPLEMENTED;
}
int tundra_start_missing(sys_info_t *, int)
{
    return ERR_NOT_IMPLEMENTED;
}
int tundra_idle_missing(sys_info_t *, int *)
{
    return ERR_NOT_IMPLEMENTED;
}
int wave_monitor_missing(sys_info_t *, const rr_ramp_info_t *, int)
{
    return ERR_NOT_IMPLEMENTED;
}

} // namespace

RampHooks &ramp_hooks()
{
    static RampHooks hooks{tundra_load_missing, tundra_start_missing, tundra_idle_missing,
                           wave_monitor_missing};
    return hooks;
}

} // namespace qx::ramps
