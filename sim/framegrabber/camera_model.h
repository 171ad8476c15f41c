// The simulated camera's sensor: the light a pixel gathers becomes electrons in a
// well of limited depth, with shot noise (Poisson, taken as Gaussian: the wells hold
// thousands of electrons), read noise, a dark offset, and the converter's quantisation
// and clipping at the camera's bit depth.  Each frame's noise comes from the seed and
// the frame's number alone, so a frame read twice, or written to a file and compared,
// is the same frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fgsim.h"

namespace qx::sim::fgsim {

struct SensorParams {
    int bits = 8;
    bool physics = true;     // false: an ideal sensor (rounding and clipping only)
    double fullWell = 20000; // electrons at full scale
    double readNoise = 12;   // electrons RMS
    double dark = 0.01;      // offset, fraction of full scale
    double uniform = 0;      // extra uniform noise of +-this many counts ("SIM NOISE")
    uint32_t seed = 1;
};

// The variance in counts squared the sensor gives a pixel whose ideal level is
// `counts` (below saturation): shot, read and quantisation noise.
FGSIM_API double sensor_variance(const SensorParams &p, double counts);

// One frame's exposure: turns each pixel's ideal level (counts, dark offset not
// included) into the converter's value.  A pixel's noise is a hash of the seed, the
// frame's number and the pixel's place in the frame (no state carried from pixel to
// pixel): any part of a frame can be rendered alone, in any order, and comes out the
// same.  The read and shot noise is the sum of four uniform draws from two hashes,
// scaled to unit variance (Gaussian to within its far tails, beyond 3.4 sigma).
class FGSIM_API SensorFrame {
  public:
    SensorFrame(const SensorParams &p, long frame);
    // Pixels first .. first + n - 1 of the frame (row by row): counts in, values out.
    void expose(const float *counts, uint64_t first, std::size_t n, uint16_t *out);

  private:
    SensorParams p_;
    float full_, gain_, invGain_, dark_, read2_, fullWell_;
    uint64_t key_;
    uint32_t legacy_; // the generator of "SIM NOISE", as it always was: pixel after pixel
};

} // namespace qx::sim::fgsim
