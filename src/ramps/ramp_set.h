// The ramp set a record holds (rampInfo, loaded by rr_get_ramp_info).
#pragma once

#include "qx/calibration.h"

namespace qx::ramps {

// Releases the set's ramps and their points and empties the set and the slot table.
void release_ramp_set(sys_info_t &record);

} // namespace qx::ramps
