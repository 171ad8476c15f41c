// Helpers shared by the motion commands: the joystick and position-report
// protection around moves, and the checks of a role's axis.
#pragma once

#include <cstdint>

#include "motion/motion_internal.h"

namespace qx::motion::commands {

constexpr float kNoValue = MC_NO_VALUE;
// Backlash is given in micrometres; this converts to inches.
constexpr double kMicronInch = 3.937007874015748e-5;

// Takes the joysticks and position reports off for a move: with wait their states
// are pushed (and popped by finish), without it they are simply switched off.
class Protection {
  public:
    Protection(mc_info_t *mci, bool wait) : mci_(mci), wait_(wait) {}
    ~Protection() { finish(); }
    Protection(const Protection &) = delete;
    Protection &operator=(const Protection &) = delete;
    int start();
    void finish();

  private:
    mc_info_t *mci_;
    bool wait_;
    bool joy_pushed_ = false;
    bool report_pushed_ = false;
};

// The role's axis exists (below 8) and is active.
int role_ready(const mc_info_t *mci, std::uint16_t axis);
// Puts the axis in mode m unless it is there.
int ensure_mode(mc_info_t *mci, std::uint16_t axis, std::uint16_t m);
// Sleeps the description's settle time.
void settle(const mc_info_t *mci);
bool finite_value(double v);

} // namespace qx::motion::commands
