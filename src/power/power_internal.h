// Pieces shared by the power-on, power-off and check sequences.
#pragma once

#include <cstdint>
#include <string>

#include "qx/calibration.h"

namespace qx::power {

// Prints "<format with the time as an integer> <calendar text>" through the sink:
// the calendar text is the C library's fixed 24-character form and a line feed.
void print_time_line(const char *format);
// The calendar text of a time in seconds since 1970, local time: "Wed Mar  4
// 05:06:07 2026" and a line feed.
std::string calendar_text(std::int64_t seconds);

// True for the system types with a PIFOC scanner on the XRTV board.
bool is_pifoc_system(int sysType);

// The opening of every serial family: close, open and flush the link, make sure the
// board reports no fault, compare the stored identity, read the software version.
int common_opening(sys_info_t *instr);
// The ramp library; ERR_NO_RAMP_INFO (no ramps to load) counts as success.
int load_ramps(sys_info_t *instr);
// The light level in percent (absolute).
int light_percent(sys_info_t *instr, float percent);
void close_port(sys_info_t *instr);

// PIFOC upkeep shared between its files: calendar seconds on the qx clock, the last
// PIFOC start, ADC counts in microamps, and a diagnostic log entry made of the part
// the last leakage update prepared, gainPart and the date, then note (may be null).
long long pifoc_wall_seconds();
long long pifoc_last_start();
double pifoc_microamps(int counts);
int pifoc_write_entry(sys_info_t *instr, const char *gainPart, const char *note);

// The PIFOC power-off bookkeeping (on-time, leakage, information file, report).
int pifoc_power_off(sys_info_t *instr);

} // namespace qx::power
