// Pieces of ramp-set loading shared between its files.
#pragma once

#include "qx/calibration.h"
#include "qx/ramps.h"

namespace qx::ramps {

// Completes one ramp of the set: slot, play time, gain or offset crossing, sort key,
// direction and offset distance.  pi: the system has a PI digital scanner.  Fails
// only when the offset crossing cannot be computed.
int complete_ramp(const sys_info_t &system, rr_ramp_info_t &ramp, bool pi);

} // namespace qx::ramps
