// Coordinated point moves with range checks and backlash take-up, absolute moves of
// the stage's roles, and relative tilt and focus adjustments.
#include <cfloat>
#include <cmath>

#include "motion/commands_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"

using namespace qx::motion::commands;

namespace qx::motion::commands {

// Without wait, joystick and position reports are switched off and are not restored by finish.
// With wait, both are pushed, and each flag records a push that succeeded so finish undoes only
// those.
int Protection::start()
{
    if (!wait_) {
        if (int rc = mc_ops.disable_joystick(mci_, MC_ALL_AXES); rc != 0)
            return rc;
        return mc_ops.disable_pos_report(mci_);
    }
    if (int rc = mc_push_joystick(mci_, 0); rc != 0)
        return rc;
    joy_pushed_ = true;
    if (int rc = mc_push_pos_report(mci_, 0); rc != 0)
        return rc;
    report_pushed_ = true;
    return 0;
}

// Pops in the reverse order of start, then clears both flags so a second finish does nothing.
void Protection::finish()
{
    if (report_pushed_)
        mc_pop_pos_report(mci_);
    if (joy_pushed_)
        mc_pop_joystick(mci_);
    report_pushed_ = joy_pushed_ = false;
}

// Returns ERR_MC_INVALID_AXIS for an index out of range, such as a role left unset, and
// ERR_MC_AXIS_INACTIVE for an inactive axis.
int role_ready(const mc_info_t *mci, uint16_t axis)
{
    if (axis >= MC_MAX_AXES)
        return ERR_MC_INVALID_AXIS;
    return mci->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE;
}

// Mode 1 is absolute and mode 0 is relative, matching mc_show_config. The cached axis mode saves a
// set_mode call when it already matches.
int ensure_mode(mc_info_t *mci, uint16_t axis, uint16_t m)
{
    if (mci->axis[axis].mode == static_cast<int16_t>(m))
        return 0;
    return mc_ops.set_mode(mci, axis, m);
}

void settle(const mc_info_t *mci)
{
    qx::platform::sleep_ms(mci->settle_ms);
}

bool finite_value(double v)
{
    return std::isfinite(v);
}

} // namespace qx::motion::commands

namespace {

// The sign rule of a take-up: used only when it runs the same way as the change.
double take_up(double d, double c)
{
    // take_up(0.2, 0.05) gives 0.05, but take_up(0.2, -0.05) and take_up(0, 0.05) both give 0. The
    // caller then makes a single move with no take-up.
    return (d > 0 && c > 0) || (d < 0 && c < 0) ? c : 0.0;
}

int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

// A given value: below FLT_MAX.  Not-a-number is refused before any motion.
bool given(double v)
{
    // FLT_MAX and above mark a coordinate as left out. NaN fails the comparison, so it counts as
    // given and must be rejected by a finiteness check.
    return !(v >= FLT_MAX);
}

// The checks before a move of two axes by role: at least one coordinate given (else
// the message none), each given one finite, and its axis ready.
int pair_ready(mc_info_t *mci, const char *none, uint16_t axis_a, double a, uint16_t axis_b, double b)
{
    const bool ga = given(a), gb = given(b);
    int rc = 0;
    if (!ga && !gb) {
        u_msg_sink("%s", none);
        rc = ERR_PARAM_OUT_OF_RANGE;
    } else if ((ga && !std::isfinite(a)) || (gb && !std::isfinite(b))) {
        rc = ERR_PARAM_OUT_OF_RANGE;
    }
    if (rc == 0 && ga)
        rc = role_ready(mci, axis_a);
    if (rc == 0 && gb)
        rc = role_ready(mci, axis_b);
    return rc;
}

} // namespace

extern "C" {

// Returns 1 for a value left out (FLT_MAX or above), for home type 5, and for an axis with min ==
// max, which means no range. Otherwise the value must lie within [min, max] with a tolerance of
// 1e-6; NaN, a null controller or a bad axis gives 0.
int mc_in_travel_range(mc_info_t *mci, uint16_t axis, float v)
try {
    if (!mci || axis >= MC_MAX_AXES)
        return 0;
    const mc_axis_t &ax = mci->axis[axis];
    if (std::isnan(v))
        return 0;
    if (v >= FLT_MAX || ax.home_type == 5 || ax.min == ax.max)
        return 1;
    return v >= ax.min - 1e-6 && v <= ax.max + 1e-6 ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

// Moves every axis whose target is not MC_NO_VALUE. Targets for absolute-mode axes are checked and
// shifted in place by zero + user_zero, so the caller's array comes back changed. All moves are
// issued between delay_motion on and off, and pending motion is cancelled if any step fails.
int mc_points(mc_info_t *mci, float *targets)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (!targets)
        return ERR_INVALID_PARAM;
    int rc = 0;
    for (int i = 0; i < MC_MAX_AXES && rc == 0; ++i) {
        if (targets[i] == MC_NO_VALUE)
            continue;
        mc_axis_t &ax = mci->axis[i];
        if (!ax.active) {
            u_msg_sink("mc_points: axis %d (%c) is inactive\n", i, ax.label);
            rc = ERR_MC_AXIS_INACTIVE;
        } else if (ax.joy_on) {
            u_msg_sink("mc_points: joystick is ON on axis %d (%c)\n", i, ax.label);
            rc = ERR_MC_MISC;
        } else if (!std::isfinite(targets[i])) {
            rc = ERR_PARAM_OUT_OF_RANGE; // NaN passes every range check below
        } else if (ax.mode == 1) {
            if (!ax.home) {
                u_msg_sink("mc_points: no home on axis %d (%c)\n", i, ax.label);
                rc = ERR_MC_NO_HOME;
            } else if (ax.home_type != 5 && ax.min != ax.max &&
                       (targets[i] < ax.min - 1e-6 || targets[i] > ax.max + 1e-6)) {
                u_msg_sink("mc_points: axis %d (%c) coord=%g out of range [%g,%g]\n", i, ax.label,
                           static_cast<double>(targets[i]), static_cast<double>(ax.min),
                           static_cast<double>(ax.max));
                rc = ERR_MC_RANGE;
            } else {
                targets[i] += ax.zero + ax.user_zero;
            }
        }
    }
    if (rc != 0)
        return fail("mc_points: %s\n", rc);
    rc = mc_ops.delay_motion(mci, 1);
    bool take_up_due = false;
    for (int i = 0; i < MC_MAX_AXES && rc == 0; ++i) {
        if (targets[i] == MC_NO_VALUE)
            continue;
        const float b = mci->axis[i].backlash;
        if (b != 0) {
            // With backlash b the axis first overshoots by kMicronInch * b. The take-up below then
            // brings it back after it stops.
            rc = mc_ops.move(mci, static_cast<uint16_t>(i), static_cast<float>(targets[i] + kMicronInch * b));
            take_up_due = true;
        } else {
            rc = mc_ops.move(mci, static_cast<uint16_t>(i), targets[i]);
        }
    }
    if (rc != 0) {
        mc_ops.cancel_delayed_motion(mci);
        return fail("mc_points: %s\n", rc);
    }
    if ((rc = mc_ops.delay_motion(mci, 0)) != 0) {
        mc_ops.cancel_delayed_motion(mci);
        return fail("mc_points: %s\n", rc);
    }
    settle(mci);
    if (take_up_due) {
        for (int i = 0; i < MC_MAX_AXES && rc == 0; ++i) {
            const float b = mci->axis[i].backlash;
            if (targets[i] == MC_NO_VALUE || b == 0)
                continue;
            rc = mc_wait_for_stop(mci, static_cast<uint16_t>(i));
            if (rc == 0)
                rc = mc_ops.move(mci, static_cast<uint16_t>(i),
                                 mci->axis[i].mode == 1 ? targets[i] : static_cast<float>(-kMicronInch * b));
        }
        if (rc == 0)
            settle(mci);
    }
    return fail("mc_points: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

// Sends a single target through mc_points by filling the other slots with MC_NO_VALUE, so the same
// range, home and backlash rules apply.
int mc_point(mc_info_t *mci, uint16_t axis, float target)
try {
    if (axis >= MC_MAX_AXES)
        return fail("mc_point() failed - %s\n", ERR_MC_INVALID_AXIS);
    float t[MC_MAX_AXES];
    for (float &v : t)
        v = MC_NO_VALUE;
    t[axis] = target;
    return fail("mc_point() failed - %s\n", mc_points(mci, t));
} catch (...) {
    return qx::c_entry_failed();
}

int mc_coordinate(mc_info_t *mci, uint16_t axis1, uint16_t axis2, float t1, float t2)
try {
    int rc = 0;
    if (axis1 >= MC_MAX_AXES) {
        u_msg_sink("mc_coordinate: axis1=%d does not exist\n", axis1);
        rc = ERR_MC_INVALID_AXIS;
    } else if (axis2 >= MC_MAX_AXES) {
        u_msg_sink("mc_coordinate: axis2=%d does not exist\n", axis2);
        rc = ERR_MC_INVALID_AXIS;
    } else {
        float t[MC_MAX_AXES];
        for (float &v : t)
            v = MC_NO_VALUE;
        // If axis1 equals axis2, t2 overwrites t1 and only one move is made.
        t[axis1] = t1;
        t[axis2] = t2;
        rc = mc_points(mci, t);
    }
    return fail("mc_coordinate() failed - %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

// A negative units value treats value as counts, which are converted with mc_counts_to_units and
// need a homed axis. Unlike the XY move, FLT_MAX here is refused rather than taken as left out.
int mc_move_axis_abs(mc_info_t *mci, uint16_t axis, int units, double value, uint8_t wait)
try {
    int rc = mci ? role_ready(mci, axis) : ERR_MC_NOT_AVAIL;
    if (rc == 0 && (std::isnan(value) || value >= FLT_MAX || value <= -FLT_MAX))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc != 0)
        return fail("mc_move_axis_abs failed: %s\n", rc);
    // Protection comes before the mode change so joystick and reports are quiet while the axis
    // moves. finish runs on every path after start.
    Protection p(mci, wait != 0);
    rc = p.start();
    if (rc == 0)
        rc = ensure_mode(mci, axis, 1);
    if (rc == 0 && units < 0) {
        if (!mci->axis[axis].home)
            rc = ERR_MC_NO_HOME;
        else
            value = mc_counts_to_units(mci, axis, static_cast<int32_t>(value));
    }
    if (rc == 0)
        rc = mc_point(mci, axis, static_cast<float>(value));
    if (rc == 0 && wait) {
        settle(mci);
        rc = mc_wait_for_stop(mci, axis);
    }
    p.finish();
    return fail("mc_move_axis_abs failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

// Either coordinate may be left out with FLT_MAX. With both given, the two axes move through
// mc_coordinate; with one given, only that axis moves.
int mc_move_xy_abs(mc_info_t *mci, double x, double y, uint8_t wait)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const bool gx = given(x), gy = given(y);
    int rc = pair_ready(mci, "mc_move_xy_abs: X and Y position values are invalid\n", mci->x_axis, x,
                        mci->y_axis, y);
    if (rc != 0)
        return fail("mc_move_xy_abs failed: %s\n", rc);
    Protection p(mci, wait != 0);
    rc = p.start();
    if (rc == 0 && gx)
        rc = ensure_mode(mci, mci->x_axis, 1);
    if (rc == 0 && gy)
        rc = ensure_mode(mci, mci->y_axis, 1);
    // A coordinate left out moves its axis alone, also on a stage without the other.
    if (rc == 0 && gx && gy)
        rc = mc_coordinate(mci, mci->x_axis, mci->y_axis, static_cast<float>(x), static_cast<float>(y));
    else if (rc == 0)
        rc = mc_point(mci, gx ? mci->x_axis : mci->y_axis, static_cast<float>(gx ? x : y));
    if (rc == 0 && wait) {
        settle(mci);
        if (gx)
            rc = mc_wait_for_stop(mci, mci->x_axis);
        if (rc == 0 && gy)
            rc = mc_wait_for_stop(mci, mci->y_axis);
    }
    p.finish();
    return fail("mc_move_xy_abs failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

// Moves roll and pitch directly with mc_ops.move rather than through mc_points. The zero offsets
// are added here, with no range check and no backlash take-up.
int mc_move_rp_abs(mc_info_t *mci, double roll, double pitch, uint8_t wait)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    const bool gr = given(roll), gp = given(pitch);
    int rc = pair_ready(mci, "mc_move_rp_abs: Roll and Pitch position values are invalid\n", mci->r_axis,
                        roll, mci->p_axis, pitch);
    if (rc != 0)
        return fail("mc_move_rp_abs failed: %s\n", rc);
    Protection p(mci, wait != 0);
    rc = p.start();
    bool held = false;
    if (rc == 0) {
        // held is set even if delay_motion fails, so the cancel below still runs for that failure.
        rc = mc_ops.delay_motion(mci, 1);
        held = true;
    }
    const struct {
        bool on;
        uint16_t axis;
        double v;
    } moves[2] = {{gr, mci->r_axis, roll}, {gp, mci->p_axis, pitch}};
    for (const auto &m : moves) {
        if (rc != 0 || !m.on)
            continue;
        rc = ensure_mode(mci, m.axis, 1);
        const mc_axis_t &ax = mci->axis[m.axis];
        if (rc == 0)
            rc = mc_ops.move(mci, m.axis, static_cast<float>(m.v + ax.zero + ax.user_zero));
    }
    if (rc == 0) {
        rc = mc_ops.delay_motion(mci, 0);
        // Once the held motion is released, nothing is left to cancel; held stays true only if the
        // release failed.
        held = rc != 0;
    }
    if (rc != 0 && held)
        mc_ops.cancel_delayed_motion(mci);
    if (rc == 0 && wait) {
        settle(mci);
        for (const auto &m : moves)
            if (rc == 0 && m.on)
                rc = mc_wait_for_stop(mci, m.axis);
    }
    p.finish();
    return fail("mc_move_rp_abs failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

static int move_role_abs(mc_info_t *mci, uint16_t axis, double v, uint8_t wait, const char *format)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    int rc = role_ready(mci, axis);
    if (rc == 0 && !std::isfinite(v))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc != 0)
        return fail(format, rc);
    Protection p(mci, wait != 0);
    rc = p.start();
    if (rc == 0)
        rc = ensure_mode(mci, axis, 1);
    if (rc == 0)
        rc = mc_point(mci, axis, static_cast<float>(v));
    if (rc == 0 && wait) {
        settle(mci);
        rc = mc_wait_for_stop(mci, axis);
    }
    p.finish();
    return fail(format, rc);
}

int mc_move_z_abs(mc_info_t *mci, double z, uint8_t wait)
try {
    return move_role_abs(mci, mci ? mci->z_axis : 0, z, wait, "mc_move_z_abs failed: %s\n");
} catch (...) {
    return qx::c_entry_failed();
}

int mc_move_t_abs(mc_info_t *mci, double t, uint8_t wait)
try {
    return move_role_abs(mci, mci ? mci->t_axis : 0, t, wait, "mc_move_t_abs failed: %s\n");
} catch (...) {
    return qx::c_entry_failed();
}

// Changes roll and pitch by relative amounts; a zero or left-out delta skips its axis. First d + c
// is moved for both axes, then they wait, then -c is moved, each phase between delay_motion on and
// off. For droll 0.2 and croll 0.05, roll moves 0.25 and then -0.05.
int mc_adjust_tilt(mc_info_t *mci, double droll, double dpitch, double croll, double cpitch, uint8_t wait)
try {
    int rc = mc_check_state(mci);
    if (rc != 0)
        return fail("mc_adjust_tilt failed: %s\n", rc);
    // A take-up value is checked only when its delta is in use, so a non-finite croll with a zero
    // droll is ignored.
    const bool gr = given(droll) && droll != 0, gp = given(dpitch) && dpitch != 0;
    if ((gr && (!std::isfinite(droll) || !std::isfinite(croll))) ||
        (gp && (!std::isfinite(dpitch) || !std::isfinite(cpitch))))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0 && gr)
        rc = role_ready(mci, mci->r_axis);
    if (rc == 0 && gp)
        rc = role_ready(mci, mci->p_axis);
    if (rc != 0)
        return fail("mc_adjust_tilt failed: %s\n", rc);
    struct Change {
        bool on;
        uint16_t axis;
        double d, c;
    } changes[2] = {{gr, mci->r_axis, droll, gr ? take_up(droll, croll) : 0.0},
                    {gp, mci->p_axis, dpitch, gp ? take_up(dpitch, cpitch) : 0.0}};
    Protection p(mci, wait != 0);
    rc = p.start();
    bool held = false;
    if (rc == 0) {
        rc = mc_ops.delay_motion(mci, 1);
        held = true;
    }
    for (const Change &ch : changes) {
        if (rc != 0 || !ch.on)
            continue;
        rc = ensure_mode(mci, ch.axis, 0);
        if (rc == 0)
            rc = mc_ops.move(mci, ch.axis, static_cast<float>(ch.d + ch.c));
    }
    if (rc == 0) {
        rc = mc_ops.delay_motion(mci, 0);
        held = rc != 0;
    }
    if (rc == 0)
        settle(mci);
    // The axes must stop before the take-up reversal, so the code waits even without wait whenever
    // c is nonzero.
    for (const Change &ch : changes)
        if (rc == 0 && ch.on && (ch.c != 0 || wait))
            rc = mc_wait_for_stop(mci, ch.axis);
    if (rc == 0) {
        rc = mc_ops.delay_motion(mci, 1);
        held = true;
    }
    for (const Change &ch : changes)
        if (rc == 0 && ch.on && ch.c != 0)
            rc = mc_ops.move(mci, ch.axis, static_cast<float>(-ch.c));
    if (rc == 0) {
        rc = mc_ops.delay_motion(mci, 0);
        held = rc != 0;
    }
    if (rc == 0)
        settle(mci);
    if (rc != 0 && held)
        mc_ops.cancel_delayed_motion(mci);
    for (const Change &ch : changes)
        if (rc == 0 && wait && ch.on && ch.c != 0)
            rc = mc_wait_for_stop(mci, ch.axis);
    p.finish();
    return fail("mc_adjust_tilt failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

// Makes one relative move with the same two-step take-up as mc_adjust_tilt, using the cached mode
// check. A zero delta returns 0 after validation, without starting Protection.
static int adjust_one(mc_info_t *mci, uint16_t axis, double d, double c, uint8_t wait, const char *format)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Uses the literal bound 7 rather than role_ready, but gives the same two error codes.
    int rc = axis > 7 ? ERR_MC_INVALID_AXIS : (mci->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE);
    if (rc == 0 && (!std::isfinite(d) || !std::isfinite(c)))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc != 0)
        return fail(format, rc);
    if (d == 0)
        return 0;
    c = take_up(d, c);
    Protection p(mci, wait != 0);
    rc = p.start();
    if (rc == 0)
        rc = ensure_mode(mci, axis, 0);
    if (rc == 0)
        rc = mc_ops.move(mci, axis, static_cast<float>(d + c));
    if (rc == 0 && (c != 0 || wait)) {
        settle(mci);
        rc = mc_wait_for_stop(mci, axis);
    }
    if (rc == 0 && c != 0) {
        rc = mc_ops.move(mci, axis, static_cast<float>(-c));
        if (rc == 0 && wait) {
            settle(mci);
            rc = mc_wait_for_stop(mci, axis);
        }
    }
    p.finish();
    return fail(format, rc);
}

int mc_adjust_roll(mc_info_t *mci, double delta, double backlash, uint8_t wait)
try {
    return adjust_one(mci, mci ? mci->r_axis : 0, delta, backlash, wait, "mc_adjust_roll failed: %s\n");
} catch (...) {
    return qx::c_entry_failed();
}

int mc_adjust_pitch(mc_info_t *mci, double delta, double backlash, uint8_t wait)
try {
    return adjust_one(mci, mci ? mci->p_axis : 0, delta, backlash, wait, "mc_adjust_pitch failed: %s\n");
} catch (...) {
    return qx::c_entry_failed();
}

// Moves Z by d scaled by 1e-6, so d = 25 becomes a move of 2.5e-5 in the axis's units. It always
// waits for the stop, so Protection always pushes and pops joystick and reports.
int mc_adjust_focus(mc_info_t *mci, double d)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    int rc = 0;
    // Only FLT_MAX and above are logged; NaN and negative infinity are refused without a message.
    if (d >= FLT_MAX || !std::isfinite(d)) {
        if (d >= FLT_MAX)
            u_msg_sink("mc_adjust_focus: Z delta value is invalid\n");
        rc = ERR_PARAM_OUT_OF_RANGE;
    }
    if (rc == 0)
        rc = role_ready(mci, mci->z_axis);
    if (rc != 0)
        return fail("mc_adjust_focus failed: %s\n", rc);
    if (d == 0)
        return 0;
    Protection p(mci, true);
    rc = p.start();
    const uint16_t z = mci->z_axis;
    if (rc == 0)
        rc = ensure_mode(mci, z, 0);
    if (rc == 0)
        rc = mc_ops.move(mci, z, static_cast<float>(d * 1e-6));
    if (rc == 0) {
        settle(mci);
        rc = mc_wait_for_stop(mci, z);
    }
    p.finish();
    return fail("mc_adjust_focus failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
