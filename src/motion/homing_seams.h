// What the smart Z homing asks of the position instruments above the motion core:
// the record's position reading.  Filled in wiring.cpp; tests put another reader in
// its place (ScopedHomingSeams, or set_position_read).
#pragma once

#include "common/scoped_table.h"
#include "qx/calibration.h"

namespace qx::motion {

struct HomingSeams {
    // The reading of the record's position instrument in the unit given.
    int (*position_read)(sys_info_t *si, int unit, double *reading) = nullptr;
};
HomingSeams &homing_seams();
// The table the library fills, whatever is in force now.
const HomingSeams &library_homing_seams();

// Installs another table for its lifetime (tests).
using ScopedHomingSeams = ScopedTable<HomingSeams, homing_seams>;

} // namespace qx::motion
