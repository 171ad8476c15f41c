// The emulator's control channel as text lines, for the standalone program: faults,
// unsolicited reports and state presets reachable from outside the process.
//
//   fault NAME [PARAM]   the next answer gets the fault (names as in Fault: nak,
//                        bad_checksum, drop_byte, garble, silence, slow, disconnect,
//                        wrong_code, unsolicited_first, oversize, none)
//   report CODE VALUE    an unsolicited report frame now
//   serial NUMBER        the board's EEPROM serial number
//
// Blank lines and lines starting with '#' are ignored.
#pragma once

#include <string>
#include <string_view>

#include "board_emulator.h"

namespace qx::sim {

// Applies one line; false (and why in error) when the line is not understood.
bool apply_control_line(BoardEmulator &board, std::string_view line, std::string &error);

} // namespace qx::sim
