// The simulated scanner as the camera sees it: the position the instrument commands
// is reached with a phase-step miscalibration (a scale error), a quadratic
// nonlinearity over the grab's travel and a vibration on top; and the step from the
// previous frame's position is still under way during the first part of the
// exposure (the settling lag), so that part of the frame sees the fringes in motion.
#pragma once

namespace qx::sim::fgsim {

struct ScannerParams {
    bool physics = true;         // false: the scanner stands exactly where commanded
    double stepError = 1.0;      // percent of the commanded travel
    double nonlinearity = 0.001; // per um: a grab's travel d goes d + this d^2 (um)
    double vibrationNm = 0.5;    // amplitude
    double vibrationHz = 37;
    double settling = 0.25; // the fraction of the exposure that sees the step in motion
};

// Where the scanner truly is (um) for a commanded z, start the commanded z at the
// grab's first frame, at time t (seconds).
double scanner_z(const ScannerParams &p, double z, double start, double t);

// The fringes one exposure records: contrast 1 at phase theta for a scanner standing
// there; less, and a phase between, when the exposure begins with the scanner still
// arriving from phase previous.
struct Fringe {
    double contrast, phase;
};
Fringe exposure_fringe(const ScannerParams &p, double theta, double previous);

} // namespace qx::sim::fgsim
