// What the node access asks of the layers above it: the sleep-mode activity signal
// (power), the AGC thread's state (light) and the frame rate of the current camera
// mode (acquisition).  Filled in wiring.cpp; a test may replace the table for one case
// (ScopedCanSeams).
#pragma once

#include "common/scoped_table.h"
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
};

// The table in force (one per process).
CanSeams &can_seams();

using ScopedCanSeams = ScopedTable<CanSeams, can_seams>;

inline bool agc_thread_running()
{
    auto f = can_seams().agc_running;
    return f != nullptr && f();
}

} // namespace qx::can
