// What the Tundra board's operations need from beside and above them: the MicroVane
// light-level instrument's link (vaneInitLLC, vane_llc_write, and the level last
// written there: vane_llc_output) and the acquisition
// light path of RDX25 systems.  Filled in wiring.cpp; a test may override one for a
// case.
#pragma once

#include "common/scoped_table.h"
#include "qx/calibration.h"

namespace qx::power {

struct TundraSeams {
    int (*vane_init_llc)(sys_info_t *);
    int (*vane_llc_write)(sys_info_t *, int level);
    int (*vane_llc_output)();
    int (*rdx25_light_write)(sys_info_t *, int level);
    int (*rdx25_light_read)(sys_info_t *, int *level);
};
TundraSeams &tundra_seams();

// Installs another table for its lifetime (tests).
using ScopedTundraSeams = ScopedTable<TundraSeams, tundra_seams>;

} // namespace qx::power
