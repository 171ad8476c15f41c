// The simulated instrument's ramp library: ramp data files and the ramp
// configuration file that offers them.
#pragma once

#include <string>

namespace qx::sim {

// Writes into dir a five-bucket PMI ramp (a quarter fringe a frame at 25 Hz) and an
// eleven-bucket one (an eighth), for the scanner of serial number pzt, and
// rampcfg.txt.  polar is the ramps' polarity and the letter after the dot of their
// names: 'p' for a PZT, 'b' (bipolar) for a PIFOC; khz their point rate (a divisor
// of 4000: a CAN ramp node plays a whole 16384-point block, so its ramps run faster).
// quarterFringe is the scanner's DAC counts of a quarter-fringe step (the eleven-bucket
// ramp steps half of it) and gain the ramps' default gain (a board that scales the
// points by gain / 4095 on loading, the Tundra board, needs both to fit its range).
// Throws std::runtime_error when a file cannot be written.
void write_ramp_library(const std::string &dir, int pzt, char polar = 'p', int khz = 1,
                        int quarterFringe = 8000, int gain = 2048);

} // namespace qx::sim
