// What ramp slots and gains need from other subsystems: the Tundra board's own ramp
// load, start and idle query, and the wave monitor's ramp request for a new gain.
// The table starts with those; tests may put their own in its place.
#pragma once

#include <cstdint>

#include "common/scoped_table.h"
#include "qx/calibration.h"
#include "qx/ramps.h"

namespace qx::ramps {

struct RampHooks {
    int (*tundra_load)(sys_info_t *record, int slot, int gain, int updateRate, int nPoints,
                       const uint16_t *points);
    int (*tundra_start)(sys_info_t *record, int slot);
    // *idle non-zero when no ramp runs.
    int (*tundra_idle)(sys_info_t *record, int *idle);
    // Hands the ramp's new gain to the wave monitor.
    int (*wave_monitor_gain)(sys_info_t *record, const rr_ramp_info_t *ramp, int gain);
};

// The table in force.
RampHooks &ramp_hooks();

using ScopedRampHooks = ScopedTable<RampHooks, ramp_hooks>;

} // namespace qx::ramps
