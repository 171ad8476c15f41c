// The simulated camera's sensor: the light a pixel gathers becomes electrons in a
// well of limited depth, with shot noise (Poisson, taken as Gaussian: the wells hold
// thousands of electrons), read noise, a dark offset, and the converter's quantisation
// and clipping at the camera's bit depth.  Each frame's noise comes from the seed and
// the frame's number alone, so a frame read twice, or written to a file and compared,
// is the same frame.
#pragma once

#include <cstdint>

#include "fgsim.h"

namespace qx::fgsim {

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
// included) into the converter's value.
class SensorFrame {
  public:
    SensorFrame(const SensorParams &p, long frame);
    uint16_t expose(double counts);

  private:
    double normal();
    uint64_t next();

    SensorParams p_;
    double full_, gain_, dark_, read2_;
    uint64_t state_;
    uint32_t legacy_; // the generator of "SIM NOISE", as it always was
    double spare_ = 0;
    bool hasSpare_ = false;
};

} // namespace qx::fgsim
