// The acquisition light path of system type 21 (RDX25), whose light belongs to the
// acquisition side rather than to an instrument board.
#pragma once

#include "qx/calibration.h"

namespace qx::acquisition {

// The frame grabber has no light output: the level is kept in the record
// (acqLightLevel), 0 to 65535 (else ERR_PARAM_OUT_OF_RANGE), and read back from it.
int light_write(sys_info_t *instr, int level);
int light_read(sys_info_t *instr, int *level);

} // namespace qx::acquisition
