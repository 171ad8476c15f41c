// The lamp of a simulated instrument: its output follows a new level not at once but
// closes on it exponentially, settling within a few camera frames.  The instrument
// owns it (the light is the instrument's, whichever process the camera is in) and
// runs it on its clock, so a picture taken a given time after a change is the same
// picture every time.
#pragma once

#include <mutex>
#include <optional>

#include "fgsim.h"

namespace qx::fgsim {

class FGSIM_API Lamp {
  public:
    // The output at time now (seconds) for the level commanded now; tau is the
    // lamp's time constant (seconds; 0: it follows at once).
    double output(double commanded, double now, double tau);

  private:
    std::mutex lock_;
    std::optional<double> commanded_; // the level last commanded, since changedAt_
    double from_ = 0, changedAt_ = 0; // the output when it changed
};

} // namespace qx::fgsim
