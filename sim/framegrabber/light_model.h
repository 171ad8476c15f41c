// The lamp of a simulated instrument: its output follows a new level not at once but
// over a few camera frames, quickly at first and easing in, and is exactly there
// once settled.  The instrument owns it (the light is the instrument's, whichever
// process the camera is in) and runs it on its clock, so a picture taken a given
// time after a change is the same picture every time, and any picture taken once the
// lamp has settled is the same whenever it is taken.
#pragma once

#include <mutex>
#include <optional>

#include "fgsim.h"

namespace qx::sim::fgsim {

class FGSIM_API Lamp {
  public:
    // The output at time now (seconds) for the level commanded now; settle is the
    // time the lamp takes to reach a new level (seconds; 0: it follows at once): the
    // share 1 - (1 - t / settle)^3 of the change after t.
    double output(double commanded, double now, double settle);

  private:
    std::mutex lock_;
    std::optional<double> commanded_; // the level last commanded, since changedAt_
    double from_ = 0, changedAt_ = 0; // the output when it changed
};

} // namespace qx::sim::fgsim
