// The PMAC backend's operations shared by its files: the card's variable ids, the
// helpers on its motors, and the operations one file gives another.
#pragma once

#include <cstdint>

#include "motion/pmac_internal.h"

namespace qx::motion::pmac_ops {

using namespace qx::motion::pmac;

constexpr int kTimeout = 5000;
constexpr double kNoCounts = -2147483648.0;
const char kHostControl[] =
    "************* HOST CONTROL ************************** HOST CONTROL *************";

// General ids.
enum General {
    g_status = 1,
    g_stand_alone = 2,
    g_find_home = 19,
    g_home_ended = 20,
    g_home_ok = 21,
    g_delay = 25,
    g_vector = 26,
    g_major = 33,
    g_minor = 34,
    g_clamp_request = 56,
    g_clamp_select = 57,
    g_auto_focus = 58,
    g_auto_clamp = 59,
    g_focus_state = 60,
    g_focus_zero = 63
};
// Motor ids.
enum Motor {
    m_home_complete = 14,
    m_flags = 25,
    m_max_velocity = 42,
    m_max_accel = 43,
    m_target = 50,
    m_joystick = 51,
    m_mode = 52,
    m_error = 58,
    m_status = 59,
    m_cs = 62,
    m_start = 63,
    m_position = 67,
    m_report = 68,
    m_park = 118
};

inline int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

inline bool has_motor(const mc_axis_t &ax)
{
    return ax.motor_num >= 1 && ax.motor_num <= 8;
}
inline int32_t motor_bit(const mc_axis_t &ax)
{
    return has_motor(ax) ? 1 << (ax.motor_num - 1) : 0;
}
// The active axes with a motor, or the one axis (which must be such an axis).
template <typename F> int each_axis(mc_info_t *mci, uint16_t axis, F f)
{
    if (axis == MC_ALL_AXES) {
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (mci->axis[a].active && has_motor(mci->axis[a]))
                if (int rc = f(a); rc != 0)
                    return rc;
        return 0;
    }
    if (!axis_active(mci, axis) || !has_motor(mci->axis[axis]))
        return ERR_MC_AXIS_INACTIVE;
    return f(axis);
}
// The label of the axis that a card motor drives, or 0.
inline char motor_label(const mc_info_t *mci, int motor)
{
    for (const mc_axis_t &ax : mci->axis)
        if (ax.motor_num == motor)
            return ax.label;
    return 0;
}
inline uint16_t mult_of(const mc_axis_t &ax)
{
    return ax.mult ? ax.mult : 16;
}

// backend_pmac.cpp: settings, function keys, status, events, open and close
int fkey_label(mc_info_t *mci, const char *text);
int get_status(mc_info_t *mci, uint16_t axis, uint16_t *out);
int get_error(mc_info_t *mci, uint16_t axis, uint16_t *out);

// backend_pmac_joystick.cpp: joystick and position reports
int enable_joystick(mc_info_t *mci, uint16_t axis);
int disable_joystick(mc_info_t *mci, uint16_t axis);
int queue_joystick(mc_info_t *mci, uint16_t axis, int op);
int enable_pos_report(mc_info_t *mci);
int disable_pos_report(mc_info_t *mci);
int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on);

// backend_pmac_moves.cpp: moves, stops and homing
int move(mc_info_t *mci, uint16_t axis, float x);
int stop(mc_info_t *mci, uint16_t axis);
int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int);
int z_home(mc_info_t *mci, int);
int find_home(mc_info_t *mci, uint16_t axis);

// backend_pmac_stage.cpp: clamps, vector and delayed motion, auto clamp and focus
int clamp_stage(mc_info_t *mci, uint16_t axis);
int unclamp_stage(mc_info_t *mci, uint16_t axis);
int is_stage_clamped(mc_info_t *mci, uint16_t axis, uint8_t *out);
int enable_auto_clamp(mc_info_t *mci);
int disable_auto_clamp(mc_info_t *mci);
int enable_auto_focus(mc_info_t *mci);
int disable_auto_focus(mc_info_t *mci);
int auto_focus_zero_set(mc_info_t *mci);
int auto_focus_zero_clear(mc_info_t *mci);
int is_auto_focus_enabled(mc_info_t *mci, uint8_t *out);
int is_auto_focus_zero_set(mc_info_t *mci, uint8_t *out);
int get_vect_motion(mc_info_t *mci, uint8_t *on);
int get_delay_motion(mc_info_t *mci, uint8_t *on);
int vect_motion(mc_info_t *mci, uint8_t on);
int delay_motion(mc_info_t *mci, uint8_t on);
int cancel_delayed_motion(mc_info_t *mci);

} // namespace qx::motion::pmac_ops
