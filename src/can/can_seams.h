// What the node access needs from subsystems that fill it in later: the sleep-mode
// activity signal and the AGC thread's state (the AGC and sleep threads), the current
// light source (light level control) and the frame rate of the current camera mode
// (acquisition).  Each entry may stay null:
// then there is no activity signal, no AGC thread runs and no camera mode is known.
#pragma once

#include "qx/calibration.h"

namespace qx::can {

struct CanSeams {
    // Sets the sleep-mode activity event when it exists.
    void (*signal_activity)() = nullptr;
    // True while an AGC thread runs.
    bool (*agc_running)() = nullptr;
    // The frame rate of the record's current camera mode; false when the mode index is
    // out of range.
    bool (*camera_frame_rate)(const sys_info_t *si, double *rate) = nullptr;
    // The record's current light source (0 or 1); source 0 when null.
    int (*current_light_source)(const sys_info_t *si) = nullptr;
};

// The table in force (one per process); assigned by the filling subsystems, or by
// tests through ScopedCanSeams.
CanSeams &can_seams();

class ScopedCanSeams {
  public:
    explicit ScopedCanSeams(CanSeams seams) : saved_(can_seams()) { can_seams() = seams; }
    ~ScopedCanSeams() { can_seams() = saved_; }
    ScopedCanSeams(const ScopedCanSeams &) = delete;
    ScopedCanSeams &operator=(const ScopedCanSeams &) = delete;

  private:
    CanSeams saved_;
};

inline bool agc_thread_running()
{
    auto f = can_seams().agc_running;
    return f != nullptr && f();
}

} // namespace qx::can
