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
    // CAN LED node and ND wheel (invert: the level is bit-inverted on the node).
    int (*canLlcWrite)(sys_info_t *instr, int level, int invert) = nullptr;
    int (*canLlcRead)(sys_info_t *instr, int *level, int invert) = nullptr;
    int (*canNdwLlcWrite)(sys_info_t *instr, int level, int invert) = nullptr;
    int (*canNdwLlcRead)(sys_info_t *instr, int *level, int invert) = nullptr;
    // The AGC thread of ND-wheel systems: stop it, start it in a mode, and the mode
    // it runs in (0 when stopped).
    int (*agcStop)(sys_info_t *instr) = nullptr;
    int (*agcStart)(sys_info_t *instr, int mode) = nullptr;
    int (*agcMode)(sys_info_t *instr) = nullptr;
};

// The table in force (process-wide; set up before the instrument is powered on).
LightPaths &light_paths();

// The light output memory shared with the Tundra board: the last level written.
int light_output();
void set_light_output(int level);

} // namespace qx::serial
