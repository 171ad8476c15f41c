// The simulated instrument's ramp library: ramp data files and the ramp
// configuration file that offers them.
#pragma once

#include <string>

namespace qx::sim {

// Writes into dir a five-bucket PMI ramp (a quarter fringe a frame at 25 Hz) and an
// eleven-bucket one (an eighth), for the PZT of serial number pzt, and rampcfg.txt.
// Throws std::runtime_error when a file cannot be written.
void write_ramp_library(const std::string &dir, int pzt);

} // namespace qx::sim
