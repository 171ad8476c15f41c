// The gain computation of rr_setRampGain, on its own for checks that need no
// instrument.
#pragma once

#include "qx/ramps.h"

namespace qx::ramps {

// The three channel gains of a ramp: gain x rampTriple[i] x scale + 0.5, truncated,
// each checked against 0..most before narrowing (and so before anything is sent).
// A gain out of range is reported and gives ERR_PARAM_OUT_OF_RANGE.
int channel_gains(const rr_ramp_info_t &r, int gain, double scale, int most, int g[3]);

} // namespace qx::ramps
