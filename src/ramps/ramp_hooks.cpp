#include "ramps/ramp_hooks.h"

#include "qx/power.h"
#include "qx/serial.h"

namespace qx::ramps {
namespace {

int tundra_load(sys_info_t *record, int slot, int gain, int updateRate, int nPoints, const uint16_t *points)
{
    return tundra_ramp_load(record, slot, gain, updateRate, nPoints, points);
}

} // namespace

RampHooks &ramp_hooks()
{
    // The Tundra board's ramp operations and the wave monitor's ramp request.
    static RampHooks hooks{tundra_load, tundra_ramp_start, tundra_ramp_idle, wm_request_ramp};
    return hooks;
}

} // namespace qx::ramps
