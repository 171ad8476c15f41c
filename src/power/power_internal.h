// Pieces shared by the power-on, power-off and check sequences.
#pragma once

#include "qx/calibration.h"

namespace qx::power {

// Prints "<format with the time as an integer> <calendar text>" through the sink:
// the calendar text is the C library's fixed 24-character form and a line feed.
void print_time_line(const char *format);

// True for the system types with a PIFOC scanner on the XRTV board.
bool is_pifoc_system(int sysType);

// The PIFOC power-off bookkeeping (on-time, leakage, information file, report).
int pifoc_power_off(sys_info_t *instr);

} // namespace qx::power
