// The power-on sequences of the instrument board families, filled in wiring.cpp;
// inst_on answers ERR_NOT_IMPLEMENTED for a family whose entry is empty (a test's
// override).
#pragma once

#include "qx/calibration.h"

namespace qx::calibration {

struct PowerOnTable {
    int (*xrtv)(sys_info_t *record) = nullptr;
    int (*tvr)(sys_info_t *record) = nullptr;
    int (*tvrWaveMonitor)(sys_info_t *record) = nullptr; // TVR board on systems KST and WsTvr
    int (*tundra)(sys_info_t *record) = nullptr;
    int (*jif)(sys_info_t *record) = nullptr;
    int (*ftp)(sys_info_t *record) = nullptr;
    int (*can)(sys_info_t *record) = nullptr;
    // Reads the board type stored on the Tundra board.
    int (*tundraBoardType)(sys_info_t *record, int *type) = nullptr;
};

PowerOnTable &power_on_table();

} // namespace qx::calibration
