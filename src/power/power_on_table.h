// The power-on sequences of the instrument board families, through which inst_on
// runs the record's; it answers ERR_NOT_IMPLEMENTED for a family whose entry is
// empty (a test's override).
#pragma once

#include "common/scoped_table.h"
#include "qx/calibration.h"

namespace qx::power {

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

// Installs another table for its lifetime (tests).
using ScopedPowerOnTable = ScopedTable<PowerOnTable, power_on_table>;

} // namespace qx::power
