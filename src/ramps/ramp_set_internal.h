// Pieces of ramp-set loading shared between its files.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "qx/calibration.h"
#include "qx/ramps.h"

namespace qx::ramps {

static_assert(sizeof(rr_ramp_info_t::name) == 80, "a ramp's name is 80 bytes");

// Sets a ramp's name, cut to what the field holds with its terminator.
inline void set_ramp_name(rr_ramp_info_t &r, std::string_view name)
{
    std::memset(r.name, 0, sizeof r.name);
    std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name - 1));
}

// Completes one ramp of the set: slot, play time, gain or offset crossing, sort key,
// direction and offset distance.  pi: the system has a PI digital scanner.  Fails
// only when the offset crossing cannot be computed.
int complete_ramp(const sys_info_t &system, rr_ramp_info_t &ramp, bool pi);

} // namespace qx::ramps
