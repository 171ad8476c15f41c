// Where the light level goes on hardware whose layers live elsewhere (the Tundra
// board and the type-21 acquisition path).  The table is filled in wiring.cpp; an
// empty entry (a test's override) makes its path report ERR_HW_FAIL.
#pragma once

#include "common/manual_event.h"
#include "qx/calibration.h"

namespace qx::light {

struct LightPaths {
    int (*tundra_llc_write)(sys_info_t *instr, int level) = nullptr;
    int (*tundra_llc_read)(sys_info_t *instr, int *level) = nullptr;
    int (*acq_llc_write)(sys_info_t *instr, int level) = nullptr; // system type 21
    int (*acq_llc_read)(sys_info_t *instr, int *level) = nullptr;
};

// The table in force (process-wide; set up before the instrument is powered on).
LightPaths &light_paths();

// A CAN instrument of the TVR group (TVR-CAN, ARDENPH, OPTCAN, KST-CAN, WS-TVR-CAN,
// JIF-CAN), whose light goes through an ND wheel; false for a null record.
bool nd_wheel_system(const sys_info_t *si);

// Waits until the ND wheel has stopped (the "CAN_NDWHEEL_STOPPED" event), processing
// CAN events meanwhile; at most 3 s, else ERR_HW_FAIL.  Without the event a fixed
// 1.3 s.  A set stop event (may be null) ends the wait at once, with 0.
int ndwheel_wait(sys_info_t *si, ManualEvent *stop);

} // namespace qx::light
