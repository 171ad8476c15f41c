// What the instrument board protocol hands the scanner upkeep.
#pragma once

#include "qx/calibration.h"

namespace qx::power {

// A bad scanner reading the board reported: written to the scanner's diagnostic log
// once the upkeep has started (xr_init_pifoc), on serial boards with a scanner.
void pifoc_board_diagnostic(sys_info_t *instr, const char *text);

} // namespace qx::power
