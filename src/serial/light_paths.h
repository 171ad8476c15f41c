// Where the light level goes on hardware whose layers live elsewhere (the Tundra
// board, the type-21 acquisition path, the CAN LED node and ND wheel).  Those layers
// install their operations here; until they do, such a path reports ERR_HW_FAIL.
#pragma once

#include "qx/calibration.h"

namespace qx::serial {

struct LightPaths {
    // True once the Tundra board has been initialised (its light writes work).
    bool (*tundraInitialised)() = nullptr;
    int (*tundraLlcWrite)(sys_info_t *instr, int level) = nullptr;
    int (*tundraLlcRead)(sys_info_t *instr, int *level) = nullptr;
    int (*acqLlcWrite)(sys_info_t *instr, int level) = nullptr; // system type 21
    int (*acqLlcRead)(sys_info_t *instr, int *level) = nullptr;
};

// The table in force (process-wide; set up before the instrument is powered on).
LightPaths &light_paths();

// The light output memory shared with the Tundra board: the last level written.
int light_output();
void set_light_output(int level);

} // namespace qx::serial
