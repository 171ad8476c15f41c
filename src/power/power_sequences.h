// The Tundra board's power-on and stored board type in the form of the power-on
// table; the other families' sequences are public operations already.
#pragma once

#include "qx/calibration.h"

namespace qx::power {

// The power-on of a Tundra board as inst_on runs it (not tolerant: a shutter or zoom
// failure fails it).
int tundra_power_on(sys_info_t *record);
// The board type stored on the Tundra board.
int tundra_board_type(sys_info_t *record, int *type);

} // namespace qx::power
