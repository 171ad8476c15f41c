// Conversion between controller counts and axis units, the position reads and the
// linear velocity.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"

using namespace qx::motion;

namespace {

// Counts per axis unit are steps × pitch × microsteps. On a rotary axis the product is spread over
// 360 units, so 200 × 1 × 16 gives 3200 counts per linear unit, or about 8.89 per rotary unit.
double counts_per_unit(const mc_axis_t &ax)
{
    double d = static_cast<double>(ax.steps) * ax.pitch * ax.microsteps;
    return is_rotary_label(ax.label) ? d / 360.0 : d;
}

// Logs the failure and hands the code back, so each check in mc_get_pos can end with a single
// `return fail_pos(rc)`.
int fail_pos(int rc)
{
    u_msg_sink("mc_get_pos() failed: %s\n", u_error_name(rc));
    return rc;
}

// The role readers: the role's index, its checks and their messages.
int named_pos(mc_info_t *mci, float *pos, uint16_t mc_info_t::*role, const char *op, const char *word,
              bool says_missing)
{
    // The output reads MC_NO_VALUE on every failure path, including a null mci.
    if (pos)
        *pos = MC_NO_VALUE;
    int rc = 0;
    if (!mci) {
        rc = ERR_MC_NOT_AVAIL;
    } else {
        const uint16_t a = mci->*role;
        if (a >= MC_MAX_AXES) {
            // Pitch and roll pass says_missing false, so an unassigned role index fails with only
            // the closing "failed" message.
            if (says_missing)
                u_msg_sink("%s: %s axis does not exist\n", op, word);
            rc = ERR_MC_INVALID_AXIS;
        } else if (!mci->axis[a].active) {
            u_msg_sink("%s: %s axis is inactive\n", op, word);
            rc = ERR_MC_AXIS_INACTIVE;
        } else if (!mci->axis[a].home) {
            u_msg_sink("%s: %s axis does not have a home position\n", op, word);
            rc = ERR_MC_NO_HOME;
        } else {
            // mc_get_pos repeats the state checks and logs its own failure, so a failure here
            // produces two messages.
            rc = mc_get_pos(mci, a, pos);
        }
    }
    if (rc != 0)
        u_msg_sink("%s() failed: %s\n", op, u_error_name(rc));
    return rc;
}

} // namespace

namespace qx::motion {

// Counts for value on axis, or ERR_MC_RANGE when they do not fit 32 bits (or value
// is not a number).
int checked_counts(mc_info_t *mci, uint16_t axis, double value, int32_t *counts)
{
    *counts = 0;
    // A null mci, out-of-range axis or inactive axis is not an error: the result is 0 counts with
    // status 0.
    if (!mci || axis >= MC_MAX_AXES || !mci->axis[axis].active)
        return 0;
    double c = value * counts_per_unit(mci->axis[axis]);
    // Rounds half away from zero before the cast truncates: 2.5 becomes 3.0 and then 3, and -2.5
    // becomes -3.0 and then -3.
    c = c < 0 ? c - 0.5 : c + 0.5;
    // After the ±0.5 shift, truncation toward zero maps the open interval (-2147483649,
    // 2147483648) onto exactly the int32 range. NaN and infinity fail isfinite.
    if (!std::isfinite(c) || c <= -2147483649.0 || c >= 2147483648.0)
        return ERR_MC_RANGE;
    *counts = static_cast<int32_t>(c);
    return 0;
}

// Indexes mci->axis[axis] without checks, so the caller must pass a non-null mci and an axis below
// MC_MAX_AXES.
int move_counts(mc_info_t *mci, uint16_t axis, float x, int32_t *counts)
{
    const mc_axis_t &ax = mci->axis[axis];
    double target = x;
    if (ax.cmd_comp_table) {
        double y = 0;
        // In mode 1, x is a target that the command table maps directly.
        if (ax.mode == 1) {
            if (mc_comp_lookup(ax.cmd_comp_table, x, &y) != 0)
                return ERR_MC_RANGE;
            target = y;
        } else {
            // In any other mode, x is a distance from the current position p, and the command is
            // the difference of the two compensated points. For example, with p=10, x=5, 15→15.2
            // and 10→10.1, the target is 5.1.
            float p = 0;
            double y0 = 0;
            if (mc_get_pos(mci, axis, &p) != 0 || mc_comp_lookup(ax.cmd_comp_table, p + x, &y) != 0 ||
                mc_comp_lookup(ax.cmd_comp_table, p, &y0) != 0)
                return ERR_MC_RANGE;
            target = y - y0;
        }
    }
    return checked_counts(mci, axis, target, counts);
}

// Keeps the cached count position in step with a commanded move. An unknown position stays unknown
// after a relative move.
void track_move(mc_axis_t &ax, bool absolute, int32_t counts)
{
    if (absolute) {
        ax.ipos = counts;
    } else if (ax.ipos != MC_IPOS_EMPTY) {
        const long long sum = static_cast<long long>(ax.ipos) + counts;
        // A sum that overflows int32, or that lands on the sentinel value itself, makes the
        // position unknown rather than wrong.
        ax.ipos = sum >= INT32_MIN && sum <= INT32_MAX && sum != MC_IPOS_EMPTY ? static_cast<int32_t>(sum)
                                                                               : MC_IPOS_EMPTY;
    }
}

// MC_ALL_AXES clears every axis; any other value clears only that axis, or nothing when no axis
// matches.
void forget_position(mc_info_t *mci, uint16_t axis)
{
    if (!mci)
        return;
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
        if (axis == MC_ALL_AXES || a == axis)
            mci->axis[a].ipos = MC_IPOS_EMPTY;
}

// Axes flagged as moved lose their cached count, so the next mc_get_pos asks the controller.
void forget_unfinished_moves(mc_info_t *mci)
{
    if (!mci)
        return;
    for (mc_axis_t &ax : mci->axis)
        if (ax.moved)
            ax.ipos = MC_IPOS_EMPTY;
}

} // namespace qx::motion

extern "C" {

int32_t mc_units_to_counts(mc_info_t *mci, uint16_t axis, float value)
try {
    int32_t counts = 0;
    // checked_counts fails only with ERR_MC_RANGE on a valid active axis, so the scale lookup is
    // safe here. NaN gives 0. Otherwise the sign of value times the sign of the scale picks the
    // limit, so -1e10 on a positive scale gives INT32_MIN.
    if (checked_counts(mci, axis, value, &counts) != 0) // saturate what cannot be held
        return std::isnan(value)                                       ? 0
               : (value < 0) != (counts_per_unit(mci->axis[axis]) < 0) ? std::numeric_limits<int32_t>::min()
                                                                       : std::numeric_limits<int32_t>::max();
    return counts;
} catch (...) {
    return qx::c_entry_failed(static_cast<int32_t>(0));
}

float mc_counts_to_units(mc_info_t *mci, uint16_t axis, int32_t counts)
try {
    if (!mci || axis >= MC_MAX_AXES)
        return MC_NO_VALUE;
    const mc_axis_t &ax = mci->axis[axis];
    // This scale is formed in float. A zero or non-finite scale answers MC_NO_VALUE instead of
    // dividing.
    float d = static_cast<float>(ax.steps) * ax.pitch * static_cast<float>(ax.microsteps);
    if (d == 0.0f || !std::isfinite(d))
        return MC_NO_VALUE;
    // With a scale of 3200 on a rotary axis, 1600 counts gives 1600 / 8.89 = 180.
    double v = is_rotary_label(ax.label) ? counts / (static_cast<double>(d) / 360.0)
                                         : counts / static_cast<double>(d);
    if (ax.pos_comp_table) {
        double y = 0;
        if (mc_comp_lookup(ax.pos_comp_table, v, &y) != 0)
            return MC_NO_VALUE;
        v = y;
    }
    // The zero offset always applies; the user zero applies only to an active axis.
    v = v - ax.zero - (ax.active ? ax.user_zero : 0.0f);
    // fmod keeps the sign, giving (-360, 360). With an active Y axis the value is folded into
    // (-180, 180], so -190 becomes 170.
    if (ax.label == 'T') {
        v = std::fmod(v, 360.0);
        if (axis_active(mci, mci->y_axis)) {
            if (v > 180.0)
                v -= 360.0;
            else if (v <= -180.0)
                v += 360.0;
        }
    }
    return static_cast<float>(v);
} catch (...) {
    return qx::c_entry_failed(MC_NO_VALUE);
}

int mc_get_pos(mc_info_t *mci, uint16_t axis, float *pos)
try {
    // With MC_ALL_AXES, pos must hold MC_MAX_AXES floats; otherwise it needs one.
    if (pos) {
        const int n = axis == MC_ALL_AXES ? MC_MAX_AXES : 1;
        for (int i = 0; i < n; ++i)
            pos[i] = MC_NO_VALUE;
    }
    if (int rc = mc_check_state(mci); rc != 0)
        return fail_pos(rc);
    if (!pos)
        return fail_pos(ERR_INVALID_PARAM);
    if (axis > MC_ALL_AXES)
        return fail_pos(ERR_MC_INVALID_AXIS);
    if (qx::motion::closed_by_mc_close(mci)) {
        u_msg_sink("mc_get_pos: the controller was closed (mc_close); mc_init opens it again\n");
        return fail_pos(ERR_MC_NOT_AVAIL);
    }
    const bool all = axis == MC_ALL_AXES;
    // Only a single-axis read requires active and homed. An all-axes read skips inactive axes
    // below and does not check home.
    if (!all) {
        if (!mci->axis[axis].active)
            return fail_pos(ERR_MC_AXIS_INACTIVE);
        if (!mci->axis[axis].home)
            return fail_pos(ERR_MC_NO_HOME);
    }
    // Starts from the cache and asks the controller only when a wanted active axis has no cached
    // count.
    int32_t counts[MC_MAX_AXES];
    bool need = false;
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        counts[a] = mci->axis[a].ipos;
        if ((all || a == axis) && mci->axis[a].active && counts[a] == MC_IPOS_EMPTY)
            need = true;
    }
    if (need) {
        // Prefilled with the sentinel so entries the controller leaves untouched count as unknown.
        // A single-axis read points at read[axis], so its value lands at its own index.
        int32_t read[MC_MAX_AXES];
        for (auto &r : read)
            r = MC_IPOS_EMPTY;
        if (int rc = mc_ops.get_ipos(mci, axis, all ? read : &read[axis]); rc != 0)
            return fail_pos(rc);
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
            if (!(all || a == axis))
                continue;
            counts[a] = read[a];
            // positions under joystick control change without us: never cached
            if (!mci->axis[a].joy_on)
                mci->axis[a].ipos = read[a];
        }
    }
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        if (!(all || a == axis))
            continue;
        // A single axis with no count fails. In an all-axes read the entry stays MC_NO_VALUE and
        // the call still succeeds.
        if (counts[a] == MC_IPOS_EMPTY || !mci->axis[a].active) {
            if (!all)
                return fail_pos(ERR_MC_GET_POS);
            continue;
        }
        // A single-axis read writes pos[0], not pos[axis].
        pos[all ? a : 0] = mc_counts_to_units(mci, a, counts[a]);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_get_x_pos(mc_info_t *mci, float *pos)
try {
    // The X, Y and Z readers report an unassigned axis by name; the pitch and roll readers do not.
    return named_pos(mci, pos, &mc_info_t::x_axis, "mc_get_x_pos", "X", true);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_get_y_pos(mc_info_t *mci, float *pos)
try {
    return named_pos(mci, pos, &mc_info_t::y_axis, "mc_get_y_pos", "Y", true);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_get_z_pos(mc_info_t *mci, float *pos)
try {
    return named_pos(mci, pos, &mc_info_t::z_axis, "mc_get_z_pos", "Z", true);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_get_pitch_pos(mc_info_t *mci, float *pos)
try {
    return named_pos(mci, pos, &mc_info_t::p_axis, "mc_get_pitch_pos", "Pitch", false);
} catch (...) {
    return qx::c_entry_failed();
}
int mc_get_roll_pos(mc_info_t *mci, float *pos)
try {
    return named_pos(mci, pos, &mc_info_t::r_axis, "mc_get_roll_pos", "Roll", false);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_set_lin_velocity(mc_info_t *mci, uint16_t axis, float velocity, float *actual)
try {
    if (actual)
        *actual = 0.0f;
    int rc = mc_check_state(mci);
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0) {
        const mc_axis_t &ax = mci->axis[axis];
        // Velocity codes per unit of velocity.
        const double b =
            static_cast<double>(ax.pitch) * ax.steps * ax.microsteps * ax.mult * 32768.0 / 8000000.0;
        // The code is rounded to the nearest integer by the +0.5 and the later truncation. NaN
        // fails the range test and is refused, as is any velocity under about -0.5/b.
        const double code = b * velocity + 0.5;
        // a code the controller cannot be given is refused, never wrapped
        if (!(code >= 0.0 && code < 65536.0) || b <= 0.0 || !std::isfinite(b)) {
            rc = ERR_PARAM_OUT_OF_RANGE;
        } else {
            const auto c = static_cast<uint16_t>(code);
            rc = mc_ops.set_velocity(mci, axis, c);
            if (rc == 0 && actual)
                *actual = static_cast<float>(c / b);
        }
    }
    if (rc != 0)
        u_msg_sink("mc_set_lin_velocity() failed - %s\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
