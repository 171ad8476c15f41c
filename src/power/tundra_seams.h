// What the Tundra board's operations need from elsewhere: the MicroVane light level
// instrument link (vaneInitLLC, vane_llc_write) and the acquisition light path of
// RDX25 systems.  Filled in wiring.cpp; a test may override one for a case.
#pragma once

#include "qx/calibration.h"

namespace qx::power {

struct TundraSeams {
    int (*vane_init_llc)(sys_info_t *);
    int (*vane_llc_write)(sys_info_t *, int level);
    int (*rdx25_light_write)(sys_info_t *, int level);
    int (*rdx25_light_read)(sys_info_t *, int *level);
};
TundraSeams &tundra_seams();

} // namespace qx::power
