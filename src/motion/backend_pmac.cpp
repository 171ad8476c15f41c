// The PMAC backend (kind 2): the mc_ops operations as reads and writes of the card's
// variables and actions of the card's program, and the card's events.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/handle_value.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"
#include "platform/native_event.h"
#include "qx/devthread.h"

using namespace qx::motion;
using namespace qx::motion::pmac;

namespace {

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

int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

bool has_motor(const mc_axis_t &ax)
{
    return ax.motor_num >= 1 && ax.motor_num <= 8;
}
int32_t motor_bit(const mc_axis_t &ax)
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
char motor_label(const mc_info_t *mci, int motor)
{
    for (const mc_axis_t &ax : mci->axis)
        if (ax.motor_num == motor)
            return ax.label;
    return 0;
}
uint16_t mult_of(const mc_axis_t &ax)
{
    return ax.mult ? ax.mult : 16;
}

int fkey_label(mc_info_t *mci, const char *text);
int stop(mc_info_t *mci, uint16_t axis);
int get_status(mc_info_t *mci, uint16_t axis, uint16_t *out);
int get_error(mc_info_t *mci, uint16_t axis, uint16_t *out);

// ---- Settings ------------------------------------------------------------------------

int set_accel(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (code < 1 || code > 32767))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0)
        rc = each_axis(mci, axis, [&](uint16_t a) {
            mc_axis_t &ax = mci->axis[a];
            int r =
                mc_pmac_put_motor_var_double(mci, m_max_accel, ax.motor_num, 977.0 / (code * mult_of(ax)));
            if (r == 0)
                ax.prog_accel = static_cast<int16_t>(code);
            return r;
        });
    return fail("mc_set_accel_pmac() failed - %s\n", rc);
}

int set_velocity(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (code < 1 || code > 16383))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0)
        rc = each_axis(mci, axis, [&](uint16_t a) {
            mc_axis_t &ax = mci->axis[a];
            const double v = code * 8000.0 / (mult_of(ax) * 32768.0);
            int r = mc_pmac_put_motor_var_double(mci, m_max_velocity, ax.motor_num, v);
            if (r == 0)
                ax.prog_rate = code;
            return r;
        });
    return fail("mc_set_velocity_pmac() failed - %s\n", rc);
}

int set_ss_vel(mc_info_t *mci, uint16_t, uint16_t)
{
    return mc_check_state(mci);
}

int set_mode(mc_info_t *mci, uint16_t axis, uint16_t mode)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && mode > 1)
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0 && axis < MC_MAX_AXES && mci->axis[axis].mode == static_cast<int16_t>(mode))
        return 0;
    if (rc == 0)
        rc = each_axis(mci, axis, [&](uint16_t a) {
            int r = mc_pmac_put_motor_var_long(mci, m_mode, mci->axis[a].motor_num, mode);
            if (r == 0)
                mci->axis[a].mode = static_cast<int16_t>(mode);
            return r;
        });
    return fail("mc_set_mode_pmac() failed - %s\n", rc);
}

int get_axis_config(mc_info_t *mci, uint16_t axis, int16_t *out)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_motor_config_var_long(mci, 1, mci->axis[axis].motor_num, &v);
    if (rc == 0)
        *out = static_cast<int16_t>(v & 0xFFFF);
    return fail("mc_get_axis_config_pmac() failed - %s\n", rc);
}

// ---- Function keys and display ---------------------------------------------------------

int set_fkey(mc_info_t *mci, bool on)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_put_interrupt_var_long(mci, 6, on ? 1 : 0);
    return fail(on ? "mc_enable_fkey_pmac() failed - %s\n" : "mc_disable_fkey_pmac() failed - %s\n", rc);
}
int enable_fkey(mc_info_t *mci)
{
    return set_fkey(mci, true);
}
int disable_fkey(mc_info_t *mci)
{
    return set_fkey(mci, false);
}

int fkey_label(mc_info_t *mci, const char *text)
{
    int rc = mc_check_state(mci);
    uint16_t e = 0;
    int device = 0;
    if (rc == 0)
        rc = get_error(mci, MC_CONTROLLER, &e);
    if (rc == 0)
        rc = device_of(mci, &device);
    if (rc == 0 && e != 21) {
        char label[81];
        if (mc_pmac_format_label(text, label) != 0) {
            rc = ERR_NO_MEM;
        } else {
            const std::string cmd = std::string("DISPLAY \"") + label + "\"";
            command(device, cmd.c_str(), &mci->state);
        }
    }
    return fail("mc_fkey_label_pmac() failed - %s\n", rc);
}

// ---- Joystick ----------------------------------------------------------------------------

// Runs the joystick action for a selection and checks the state of the axes.
int joystick_action(mc_info_t *mci, uint16_t axis, bool on)
{
    const int32_t s = axis == MC_ALL_AXES ? -1 : motor_bit(mci->axis[axis]);
    int rc = mc_pmac_put_general_var_long(mci, g_status, 0);
    if (rc == 0)
        rc = mc_pmac_put_joy_var_long(mci, 0, on ? s : 0);
    if (rc == 0)
        rc = mc_pmac_put_joy_var_long(mci, 1, s);
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 9, 1, 1, kTimeout);
    int32_t status = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_status, &status);
    if (rc == 0 && status != 0)
        rc = ERR_MC_JOYSTICK_ENABLE;
    if (rc != 0)
        return rc;
    int first = 0;
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        const mc_axis_t &ax = mci->axis[a];
        if ((axis != MC_ALL_AXES && a != axis) || !ax.active || !has_motor(ax))
            continue;
        int32_t state = 0;
        int r = mc_pmac_get_motor_var_long(mci, m_joystick, ax.motor_num, &state);
        if (r != 0) {
            if (on)
                u_msg_sink("mc_enable_joy() failed getting joystick state for %c - %s\n", ax.label,
                           u_error_name(r));
            else
                u_msg_sink(axis == MC_ALL_AXES
                               ? "mc_disable_joy() failed getting joystick state for %c - %s\n"
                               : "mc_disble_joy() failed getting joystick state for %c - %s\n",
                           ax.label, u_error_name(r));
        } else if (on != (state == 2 || state == 3) || (!on && state != 0 && state != 1)) {
            u_msg_sink(on ? "Axis %c failed to enable joystick\n" : "Axis %c failed to disable joystick\n",
                       ax.label);
            r = ERR_MC_JOYSTICK_ENABLE;
        }
        if (first == 0)
            first = r;
    }
    return first;
}

int enable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < MC_MAX_AXES && mci->axis[axis].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << axis));
        return 0;
    }
    if (rc == 0 && axis < MC_MAX_AXES && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc == 0)
        rc = joystick_action(mci, axis, true);
    if (rc == 0) {
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (axis == MC_ALL_AXES || a == axis) {
                mci->axis[a].joy_on = 1;
                mci->axis[a].ipos = MC_IPOS_EMPTY;
            }
        mci->joy_mask = axis == MC_ALL_AXES ? 63 : static_cast<uint8_t>(mci->joy_mask | (1u << axis));
        fkey_label(mci, mc_fkey_labels ? mc_fkey_labels->text : nullptr);
    }
    return fail("mc_enable_joy() failed - %s\n", rc);
}

int disable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < MC_MAX_AXES && !mci->axis[axis].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << axis));
        return 0;
    }
    if (rc == 0 && axis < MC_MAX_AXES && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc == 0)
        rc = joystick_action(mci, axis, false);
    if (rc == 0) {
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (axis == MC_ALL_AXES || a == axis)
                mci->axis[a].joy_on = 0;
        mci->joy_mask = axis == MC_ALL_AXES ? 0 : static_cast<uint8_t>(mci->joy_mask & ~(1u << axis));
        if (axis == MC_ALL_AXES)
            fkey_label(mci, kHostControl);
    }
    return fail("mc_disable_joy() failed - %s\n", rc);
}

int execute_queue(mc_info_t *mci)
{
    ModuleState &q = module();
    if (q.queued_mask == 0) {
        q.enable_mask = 0;
        return 0;
    }
    int rc = mc_pmac_put_joy_var_long(mci, 0, q.enable_mask);
    if (rc == 0)
        rc = mc_pmac_put_joy_var_long(mci, 1, q.queued_mask);
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 9, 1, 1, kTimeout);
    for (int m = 1; m <= 8 && rc == 0; ++m) {
        const int bit = 1 << (m - 1);
        if (!(q.queued_mask & bit))
            continue;
        const bool on = (q.enable_mask & bit) != 0;
        const char label = motor_label(mci, m);
        int32_t state = 0;
        int r = mc_pmac_get_motor_var_long(mci, m_joystick, m, &state);
        if (r != 0) {
            if (label)
                u_msg_sink("mc_queue_joystick() failed getting joystick state for %c - %s\n", label,
                           u_error_name(r));
            else
                u_msg_sink("mc_queue_joystick() failed getting joystick state for motor #%d - %s\n", m,
                           u_error_name(r));
        } else if (on ? (state != 2 && state != 3) : (state != 0 && state != 1)) {
            if (label)
                u_msg_sink(on ? "Axis %c failed to enable joystick\n"
                              : "Axis %c failed to disable joystick\n",
                           label);
            else
                u_msg_sink(on ? "Motor #%d failed to enable joystick\n"
                              : "Motor #%d failed to disable joystick\n",
                           m);
            r = ERR_MC_JOYSTICK_ENABLE;
        }
        rc = r;
    }
    q.queued_mask = q.enable_mask = 0;
    return rc;
}

int queue_joystick(mc_info_t *mci, uint16_t axis, int op)
{
    ModuleState &q = module();
    int rc = mc_check_state(mci);
    if (rc == 0 && (op < 0 || op > 3))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0 && op <= 1) {
        if (axis >= MC_MAX_AXES) {
            rc = ERR_MC_INVALID_AXIS;
        } else if (const int32_t bit = motor_bit(mci->axis[axis]); bit != 0) {
            q.queued_mask = static_cast<uint8_t>(q.queued_mask | bit);
            if (op == 0)
                q.enable_mask = static_cast<uint8_t>(q.enable_mask | bit);
        }
    } else if (rc == 0 && op == 2) {
        rc = execute_queue(mci);
    } else if (rc == 0) {
        q.queued_mask = q.enable_mask = 0;
    }
    return fail("mc_queue_joystick_pmac() failed - %s\n", rc);
}

// ---- Position reports ----------------------------------------------------------------------

int enable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0 && !mc_feature_supported(0, mci, 0))
        rc = ERR_NOT_IMPLEMENTED;
    if (rc == 0)
        rc = mc_pmac_put_interrupt_var_long(mci, 7, 1);
    if (rc == 0) {
        module().report_start_ms = qx::platform::now_ms();
        mci->pos_report_on = 1;
        dev_set_event_state(qx::handle_value(mci->handle), 1);
    }
    return fail("mc_enable_pos_report_pmac() failed - %s\n", rc);
}

int disable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_put_interrupt_var_long(mci, 7, 0);
    if (rc == 0) {
        mci->pos_report_on = 0;
        dev_set_event_state(qx::handle_value(mci->handle), 0);
    }
    return fail("mc_disable_pos_report_pmac() failed - %s\n", rc);
}

int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !mc_feature_supported(3, mci, 0))
        return 0;
    if (rc == 0 && axis > MC_ALL_AXES) {
        u_msg_sink("axis %d\n", axis);
        rc = ERR_MC_INVALID_AXIS;
    }
    const int32_t v = on ? 1 : 0;
    if (rc == 0)
        rc = each_axis(mci, axis, [&](uint16_t a) {
            return mc_pmac_put_motor_var_long(mci, m_report, mci->axis[a].motor_num, v);
        });
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        if (axis == MC_ALL_AXES)
            mci->axis[a].pos_report = has_motor(mci->axis[a]) ? static_cast<uint8_t>(v) : 0;
        else if (a == axis)
            mci->axis[a].pos_report = static_cast<uint8_t>(v);
    }
    return fail("mc_axis_pos_report_pmac() failed - %s\n", rc);
}

// ---- Moves and stops ---------------------------------------------------------------------------

int move(mc_info_t *mci, uint16_t axis, float x)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && mci->axis[axis].joy_on) {
        u_msg_sink("mc_move_pmac failed: joy_on\n");
        rc = ERR_MC_MISC;
    }
    if (rc == 0 && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc != 0)
        return fail("mc_move_pmac() failed - %s\n", rc);
    mc_axis_t &ax = mci->axis[axis];
    const bool absolute = ax.mode == 1;
    double target = x;
    if (ax.cmd_comp_table) {
        double y = 0;
        if (absolute) {
            if (mc_comp_lookup(ax.cmd_comp_table, x, &y) != 0)
                rc = ERR_MC_RANGE;
            target = y;
        } else {
            float p = 0;
            double y0 = 0;
            if (mc_get_pos(mci, axis, &p) != 0 || mc_comp_lookup(ax.cmd_comp_table, p + x, &y) != 0 ||
                mc_comp_lookup(ax.cmd_comp_table, p, &y0) != 0)
                rc = ERR_MC_RANGE;
            target = y - y0;
        }
    }
    int32_t counts = 0;
    if (rc == 0)
        rc = checked_counts(mci, axis, target, &counts);
    if (rc == 0)
        rc = mc_pmac_put_motor_var_double(mci, m_target, ax.motor_num, counts);
    if (rc == 0)
        rc = mc_pmac_put_motor_var_long(mci, m_start, ax.motor_num, 1);
    if (rc == 0) {
        ax.moved = 1;
        track_move(ax, absolute, counts);
    }
    return fail("mc_move_pmac() failed - %s\n", rc);
}

// The homing run being stopped: the stopped motors' homing flags cleared, their runs
// marked ended, and the run closed when no motor is left homing.
int stop_homing(mc_info_t *mci, uint16_t axis)
{
    int32_t m = 0, ended = 0;
    int rc = mc_pmac_get_general_var_long(mci, g_find_home, &m);
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        const mc_axis_t &ax = mci->axis[a];
        if ((axis != MC_ALL_AXES && a != axis) || ax.home_type == 0 || !has_motor(ax))
            continue;
        if (axis == MC_ALL_AXES && !(m & motor_bit(ax)))
            continue;
        int32_t flags = 0;
        rc = mc_pmac_get_motor_var_long(mci, m_flags, ax.motor_num, &flags);
        if (rc == 0)
            rc = mc_pmac_put_motor_var_long(mci, m_flags, ax.motor_num, flags & 0xFDFFFF);
    }
    if (rc == 0 && axis == MC_ALL_AXES) {
        ended = m;
    } else if (rc == 0) {
        rc = mc_pmac_get_general_var_long(mci, g_home_ended, &ended);
        ended |= motor_bit(mci->axis[axis]);
    }
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_home_ended, ended);
    if (rc == 0 && ended == m) {
        int32_t busy = 0;
        rc = mc_pmac_get_action_var_long(mci, 1, &busy);
        if (rc == 0)
            rc = mc_pmac_put_action_var_long(mci, 1, busy & ~0x800);
        if (rc == 0)
            rc = mc_pmac_put_action_var_long(mci, 0, 0);
        if (rc == 0)
            rc = mc_pmac_run_action(mci, 5, 1, 1, kTimeout);
    }
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 6, 1, 0, kTimeout);
    return rc;
}

int stop(mc_info_t *mci, uint16_t axis)
{
    int device = 0;
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0)
        rc = device_of(mci, &device);
    int32_t cs = 0;
    if (rc == 0 && axis != MC_ALL_AXES) {
        int r = has_motor(mci->axis[axis])
                    ? mc_pmac_get_motor_var_long(mci, m_cs, mci->axis[axis].motor_num, &cs)
                    : ERR_MC_AXIS_INACTIVE;
        if (r != 0) {
            u_msg_sink(
                "mc_stop_pmac() warning - Failed to get C.S. for axis %c.  Stopping all axes.  Error: %s\n",
                mci->axis[axis].label, u_error_name(r));
            axis = MC_ALL_AXES;
        }
    }
    if (rc == 0) {
        forget_position(mci, axis);
        char text[32] = "\x01";
        if (axis != MC_ALL_AXES && cs != 0)
            std::snprintf(text, sizeof text, "&%d A", static_cast<int>(cs));
        command(device, text, &mci->state);
    }
    int32_t running = 0;
    if (rc == 0)
        rc = mc_pmac_get_action_var_long(mci, 0, &running);
    if (rc == 0)
        rc = running == 11 ? stop_homing(mci, axis) : mc_pmac_run_action(mci, 6, 1, 0, kTimeout);
    return fail("mc_stop_pmac() failed - %s\n", rc);
}

// ---- Status, error and positions ---------------------------------------------------------------

// A status or error query: the controller (P27), one axis or all eight.
int query(mc_info_t *mci, uint16_t axis, uint16_t *out, int id, bool reread, uint16_t all_no_motor)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis > MC_CONTROLLER)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < MC_MAX_AXES && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc != 0)
        return rc;
    auto one = [&](uint16_t a, uint16_t no_motor, uint16_t *v) {
        if (!has_motor(mci->axis[a])) {
            *v = no_motor;
            return 0;
        }
        int32_t x = 255;
        int r = mc_pmac_get_motor_var_long(mci, id, mci->axis[a].motor_num, &x);
        if (r == 0 && reread && x == 0) {
            x = 255;
            r = mc_pmac_get_motor_var_long(mci, id, mci->axis[a].motor_num, &x);
        }
        *v = static_cast<uint16_t>(x);
        return r;
    };
    if (axis == MC_CONTROLLER) {
        int32_t x = 255;
        rc = mc_pmac_get_general_var_long(mci, g_status, &x);
        *out = static_cast<uint16_t>(x);
    } else if (axis == MC_ALL_AXES) {
        for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a)
            rc = one(a, all_no_motor, &out[a]);
        int32_t x = 255;
        if (rc == 0)
            rc = mc_pmac_get_general_var_long(mci, g_status, &x);
    } else {
        rc = one(axis, 255, out);
    }
    return rc;
}

int get_status(mc_info_t *mci, uint16_t axis, uint16_t *out)
{
    return fail("mc_get_status_pmac failed: %s\n", query(mci, axis, out, m_status, true, 4));
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *out)
{
    return fail("mc_get_error_pmac failed: %s\n", query(mci, axis, out, m_error, false, 255));
}

// Counts from a card position: none for the default, NaN or a value outside 32 bits.
int32_t position_counts(double c)
{
    if (std::isnan(c) || c == kNoCounts || c < -2147483648.0 || c > 2147483647.0)
        return MC_IPOS_EMPTY;
    return static_cast<int32_t>(c);
}

int get_ipos(mc_info_t *mci, uint16_t axis, int32_t *counts)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !counts)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0) {
        const int n = axis == MC_ALL_AXES ? MC_MAX_AXES : 1;
        for (int i = 0; i < n; ++i)
            counts[i] = MC_IPOS_EMPTY;
    }
    if (rc == 0 && axis < MC_MAX_AXES) {
        const mc_axis_t &ax = mci->axis[axis];
        if (!ax.active || !has_motor(ax))
            rc = ERR_MC_AXIS_INACTIVE;
        else if (!ax.home)
            rc = ERR_MC_NO_HOME;
    }
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        if ((axis != MC_ALL_AXES && a != axis) || !has_motor(mci->axis[a]))
            continue;
        double c = kNoCounts;
        rc = mc_pmac_get_motor_var_double(mci, m_position, mci->axis[a].motor_num, &c);
        if (rc == 0)
            counts[axis == MC_ALL_AXES ? a : 0] = position_counts(c);
    }
    return fail("mc_get_ipos_pmac() failed: %s\n", rc);
}

int home_state(mc_info_t *mci, uint16_t axis, uint16_t *found)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !found)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc == 0) {
        mc_axis_t &ax = mci->axis[axis];
        int32_t v = 0;
        if (has_motor(ax))
            rc = mc_pmac_get_motor_var_long(mci, m_home_complete, ax.motor_num, &v);
        if (rc == 0) {
            *found = static_cast<uint16_t>(v);
            ax.home = static_cast<uint8_t>(v & 0xFF);
        }
    }
    return fail("mc_home_state_pmac() failed - %s\n", rc);
}

int get_revision(mc_info_t *mci, uint16_t *major, uint16_t *minor)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!major || !minor))
        rc = ERR_INVALID_PARAM;
    int32_t a = mci ? mci->fw_major : 0, b = mci ? mci->fw_minor : 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_major, &a);
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_minor, &b);
    if (rc == 0) {
        mci->fw_major = *major = static_cast<uint16_t>(a);
        mci->fw_minor = *minor = static_cast<uint16_t>(b);
        u_msg_sink("Motion Controller Firmware version: major = %hu\tminor = %hu\n", *major, *minor);
    }
    return fail("mc_get_revision_pmac() failed - %s\n", rc);
}

int get_config(mc_info_t *mci, char *name, uint16_t *major, uint16_t *minor)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!name || !major || !minor))
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail("mc_get_config_pmac() failed - %s\n", rc);
    name[0] = 0;
    for (int id = 0; id < 4; ++id) {
        char part[5] = {};
        rc = mc_pmac_get_config_var_string(mci, id, part);
        std::strcat(name, part);
    }
    int32_t a = *major, b = *minor;
    rc = mc_pmac_get_config_var_long(mci, 4, &a);
    *major = static_cast<uint16_t>(a);
    rc = mc_pmac_get_config_var_long(mci, 5, &b);
    *minor = static_cast<uint16_t>(b);
    return fail("mc_get_config_pmac() failed - %s\n", rc);
}

// ---- Homing --------------------------------------------------------------------------------------

bool abort_requested()
{
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

int queue_all(mc_info_t *mci, const bool (&queued)[MC_MAX_AXES], int op)
{
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
        if (queued[a])
            if (int rc = queue_joystick(mci, a, op); rc != 0) {
                u_msg_sink("mc_home_multiple_axes_pmac: error queuing joysticks, axis %d\n", a);
                return rc;
            }
    return 0;
}

int execute(mc_info_t *mci)
{
    int rc = queue_joystick(mci, 0, 2);
    if (rc != 0)
        u_msg_sink("mc_home_multiple_axes_pmac: error executing queue_joystick\n");
    return rc;
}

// The motors of find that found their home, after two more reads of P23 and a
// last look at each motor's own home flag.
int confirm_home(mc_info_t *mci, int32_t find)
{
    int32_t ok = 0;
    int rc = mc_pmac_get_general_var_long(mci, g_home_ok, &ok);
    const char *line = "mc_find_home_pmac after try #%d: find_home_bits 0x%08X, home_ok_bits 0x%08X\n";
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink(line, 1, static_cast<unsigned>(find), static_cast<unsigned>(ok));
        rc = mc_pmac_get_general_var_long(mci, g_home_ok, &ok);
    }
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink(line, 2, static_cast<unsigned>(find), static_cast<unsigned>(ok));
        uint16_t status[MC_MAX_AXES] = {}, error[MC_MAX_AXES] = {};
        if (get_status(mci, MC_ALL_AXES, status) != 0)
            u_msg_sink("mc_find_home_pmac failed to get the status of the motors\n");
        if (get_error(mci, MC_ALL_AXES, error) != 0)
            u_msg_sink("mc_find_home_pmac failed to get the error of the motors\n");
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (motor_bit(mci->axis[a]) & find)
                u_msg_sink("\tAxis %c status: %s\n", mci->axis[a].label, mc_status_name(status[a], error[a]));
        for (int m = 1; m <= 8 && rc == 0; ++m) {
            if (!(find & (1 << (m - 1))))
                continue;
            int32_t done = 0;
            rc = mc_pmac_get_motor_var_long(mci, m_home_complete, m, &done);
            if (rc == 0 && done == 0)
                rc = mc_pmac_get_motor_var_long(mci, m_home_complete, m, &done);
            if (rc == 0 && done != 0)
                ok |= 1 << (m - 1);
        }
        u_msg_sink(line, 3, static_cast<unsigned>(find), static_cast<unsigned>(ok));
    }
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink("mc_find_home_pmac failed: find_home_bits 0x%08X, home_ok_bits 0x%08X\n",
                   static_cast<unsigned>(find), static_cast<unsigned>(ok));
        rc = ERR_MC_CANT_FIND_HOME;
    }
    return rc;
}

int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!axes || count < 0))
        rc = ERR_INVALID_PARAM;
    int limit = 100;
    int32_t find = 0;
    bool queued[MC_MAX_AXES] = {}, listed[MC_MAX_AXES] = {};
    struct Keep {
        bool kept = false;
        float u = 0, r = 0;
    } keep[MC_MAX_AXES];
    bool pending = false, executed = false;
    for (int i = 0; i < count && rc == 0; ++i) {
        const uint16_t a = axes[i];
        if (a >= MC_MAX_AXES)
            continue;
        mc_axis_t &ax = mci->axis[a];
        if (!ax.active || !has_motor(ax)) {
            rc = ERR_MC_AXIS_INACTIVE;
            break;
        }
        if ((rc = queue_joystick(mci, a, 1)) != 0) {
            u_msg_sink("mc_home_multiple_axes_pmac: error queuing joysticks, axis %d\n", a);
            break;
        }
        queued[a] = listed[a] = pending = true;
        if (ax.home_type == 5 && ax.home && ax.user_zero_set) {
            float p = 0;
            // no new zero from a failed read: the old one stays
            if (mc_get_pos(mci, a, &p) == 0 && p != MC_NO_VALUE)
                keep[a] = {true, ax.user_zero, p + ax.user_zero};
        }
        find |= motor_bit(ax);
        ax.home = 0;
        if (a == mci->z_axis)
            limit = 240;
    }
    if (rc == 0) {
        executed = true;
        pending = false;
        rc = execute(mci);
    }
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_find_home, find);
    if (rc == 0) {
        // found or not, the searching axes end away from their old counts
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (listed[a])
                mci->axis[a].ipos = MC_IPOS_EMPTY;
        rc = mc_pmac_run_action(mci, 14, 1, 0, kTimeout);
    }
    if (rc == 0) {
        int32_t ended = 255;
        for (int polls = 0;;) {
            ended = 255;
            if ((rc = mc_pmac_get_general_var_long(mci, g_home_ended, &ended)) != 0)
                break;
            if (abort_requested()) {
                stop(mci, MC_ALL_AXES);
                qx::platform::sleep_ms(250);
                rc = ERR_SKYPORT_ABORTED;
                break;
            }
            uint16_t e = 0;
            if ((rc = get_error(mci, MC_CONTROLLER, &e)) != 0)
                break;
            if (e == 21) {
                rc = ERR_MC_KILL_SWITCH;
                break;
            }
            qx::platform::sleep_ms(500);
            if (++polls >= limit || (ended & find) == find)
                break;
        }
        if (rc == 0 && (ended & find) != find) {
            stop(mci, MC_ALL_AXES);
            qx::platform::sleep_ms(250);
            rc = ERR_MC_CANT_FIND_HOME;
        }
    }
    if (rc == 0)
        rc = confirm_home(mci, find);
    if (rc == 0)
        for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
            if (!listed[a])
                continue;
            mci->axis[a].home = 1;
            if (mci->axis[a].home_type == 5)
                mc_free_comp_tables(mci, a);
            if (keep[a].kept)
                rc = mc_set_user_zero(mci, a, keep[a].u - keep[a].r);
        }
    if (executed && rc != ERR_MC_KILL_SWITCH) {
        pending = true;
        int r = queue_all(mci, queued, 0);
        if (r == 0) {
            pending = false;
            r = execute(mci);
        }
        if (rc == 0)
            rc = r;
    }
    if (pending)
        if (int r = queue_joystick(mci, 0, 3); r != 0)
            u_msg_sink("mc_push_joystick() failed clearing joystick queue - %s\n", u_error_name(r));
    return fail("mc_home_multiple_axes_pmac() failed - %s\n", rc);
}

int z_home(mc_info_t *mci, int)
{
    uint16_t z = mci ? mci->z_axis : MC_AXIS_NOT_FOUND;
    return fail("mc_z_home_pmac failed: %s\n", home_multiple_axes(mci, &z, 1, 0));
}

int find_home(mc_info_t *mci, uint16_t axis)
{
    return fail("mc_find_home_pmac failed: %s\n", home_multiple_axes(mci, &axis, 1, 0));
}

// ---- Events -------------------------------------------------------------------------------------

int get_event(mc_info_t *mci, int *event, int *data)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!event || !data))
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail("mc_get_event_pmac() failed - %s\n", rc);
    *event = *data = 0;
    rc = mc_pmac_read_event(mci, event);
    if (rc == 0 && *event == 1 && qx::platform::now_ms() - module().report_start_ms >= 3000) {
        for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
            mc_axis_t &ax = mci->axis[a];
            ax.pos_rep = FLT_MAX;
            if (!has_motor(ax))
                continue;
            double c = kNoCounts;
            rc = mc_pmac_get_motor_var_double(mci, m_position, ax.motor_num, &c);
            if (const int32_t n = position_counts(c); rc == 0 && n != MC_IPOS_EMPTY)
                ax.pos_rep = mc_counts_to_units(mci, a, n);
        }
    } else if (rc == 0 && *event == 2) {
        int32_t key = 0;
        rc = mc_pmac_get_interrupt_var_long(mci, 3, &key);
        if (rc == 0 && (key < 1 || key > 6))
            rc = ERR_MC_RECV_FAILED;
        if (rc == 0)
            *data = key;
    }
    return fail("mc_get_event_pmac() failed - %s\n", rc);
}

int process_events(mc_info_t *mci)
{
    int event = 0;
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_read_event(mci, &event);
    return rc;
}

// ---- Clamps, vector and delayed motion, auto focus -------------------------------------------------

int clamp(mc_info_t *mci, uint16_t axis, bool on)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < MC_MAX_AXES && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    const int32_t s = axis == MC_ALL_AXES ? -1 : (rc == 0 ? motor_bit(mci->axis[axis]) : 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_status, 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_clamp_request, on ? s : 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_clamp_select, s);
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 24, 1, 1, kTimeout);
    int32_t status = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_status, &status);
    if (rc == 0 && status != 0)
        rc = ERR_MC_CLAMP_STAGE;
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        const mc_axis_t &ax = mci->axis[a];
        if ((axis != MC_ALL_AXES && a != axis) || !ax.active || !has_motor(ax))
            continue;
        int32_t park = 0;
        int r = mc_pmac_get_motor_config_var_long(mci, 49, ax.motor_num, &park);
        if (r == ERR_MC_WRONG_VERSION)
            break;
        if (r != 0) {
            u_msg_sink("mc_clamp_stage() failed getting park enable for %c - %s\n", ax.label,
                       u_error_name(r));
            rc = r;
            break;
        }
        if (!(park & 0x400))
            continue;
        int32_t state = 0;
        if ((r = mc_pmac_get_motor_var_long(mci, m_park, ax.motor_num, &state)) != 0) {
            u_msg_sink("mc_clamp_stage() failed getting park stage for %c - %s\n", ax.label, u_error_name(r));
            rc = r;
        } else if (on == ((state & 2) != 0)) {
            u_msg_sink(on ? "Axis %c failed to clamp\n" : "Axis %c failed to unclamp\n", ax.label);
            rc = ERR_MC_CLAMP_STAGE;
        }
    }
    return fail("mc_clamp_stage() failed - %s\n", rc);
}
int clamp_stage(mc_info_t *mci, uint16_t axis)
{
    return clamp(mci, axis, true);
}
int unclamp_stage(mc_info_t *mci, uint16_t axis)
{
    return clamp(mci, axis, false);
}

int is_stage_clamped(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0) {
        *out = 0;
        const mc_axis_t &ax = mci->axis[axis];
        int32_t state = 2;
        if (ax.active && has_motor(ax) &&
            (rc = mc_pmac_get_motor_var_long(mci, m_park, ax.motor_num, &state)) == 0)
            *out = (state & 2) ? 0 : 1;
    }
    return fail("mc_is_stage_clamped_pmac() failed - %s\n", rc);
}

int put_general(mc_info_t *mci, int id, int32_t v, const char *format)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, id, v);
    return fail(format, rc);
}
int enable_auto_clamp(mc_info_t *mci)
{
    return put_general(mci, g_auto_clamp, 1, "mc_enable_auto_clamp() failed - %s\n");
}
int disable_auto_clamp(mc_info_t *mci)
{
    return put_general(mci, g_auto_clamp, 0, "mc_disable_auto_clamp() failed - %s\n");
}
int enable_auto_focus(mc_info_t *mci)
{
    return put_general(mci, g_auto_focus, 1, "mc_enable_auto_focus() failed - %s\n");
}
int disable_auto_focus(mc_info_t *mci)
{
    return put_general(mci, g_auto_focus, 0, "mc_disable_auto_focus() failed - %s\n");
}
int auto_focus_zero_set(mc_info_t *mci)
{
    return put_general(mci, g_focus_zero, 1, "mc_auto_focus_zero_set_pmac() failed - %s\n");
}
int auto_focus_zero_clear(mc_info_t *mci)
{
    return put_general(mci, g_focus_zero, -1, "mc_auto_focus_zero_clear_pmac() failed - %s\n");
}

int focus_bit(mc_info_t *mci, uint8_t *out, int bit, const char *format)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_focus_state, &v);
    if (rc == 0)
        *out = (v >> bit) & 1;
    return fail(format, rc);
}
int is_auto_focus_enabled(mc_info_t *mci, uint8_t *out)
{
    return focus_bit(mci, out, 0, "mc_is_auto_focus_enabled_pmac() failed - %s\n");
}
int is_auto_focus_zero_set(mc_info_t *mci, uint8_t *out)
{
    return focus_bit(mci, out, 2, "mc_is_auto_focus_zero_set_pmac() failed - %s\n");
}

int get_flag(mc_info_t *mci, int id, uint8_t *on, const char *format)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !on)
        rc = ERR_INVALID_PARAM;
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, id, &v);
    if (rc == 0)
        *on = v != 0;
    return fail(format, rc);
}
int get_vect_motion(mc_info_t *mci, uint8_t *on)
{
    return get_flag(mci, g_vector, on, "mc_get_vect_motion_pmac() failed - %s\n");
}
int get_delay_motion(mc_info_t *mci, uint8_t *on)
{
    return get_flag(mci, g_delay, on, "mc_get_delay_motion_pmac() failed - %s\n");
}

int vect_motion(mc_info_t *mci, uint8_t on)
{
    int rc = mc_check_state(mci);
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_vector, &v);
    if (rc == 0 && (v != 0) == (on != 0))
        return 0;
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_vector, on ? 1 : 0);
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 4, 1, 1, kTimeout);
    return fail("mc_vect_motion_pmac() failed - %s\n", rc);
}

int delay_motion(mc_info_t *mci, uint8_t on)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_delay, on ? 1 : 0);
    if (rc == 0 && !on)
        qx::platform::sleep_ms(100);
    return fail("mc_delay_motion_pmac() failed - %s\n", rc);
}

int cancel_delayed_motion(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a)
        if (has_motor(mci->axis[a]))
            rc = mc_pmac_put_motor_var_long(mci, m_start, mci->axis[a].motor_num, 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_delay, 0);
    forget_unfinished_moves(mci); // held targets that will never be reached
    return fail("mc_cancel_delayed_motion_pmac() failed - %s\n", rc);
}

// ---- External closed loop, family, align indicator -----------------------------------------------

int ecl_query(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > 7)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && out)
        *out = 0;
    return rc;
}
int set_ecl(mc_info_t *mci, uint16_t axis, uint8_t)
{
    return ecl_query(mci, axis, nullptr);
}
int family()
{
    return MC_KIND_PMAC;
}
int eight_axes()
{
    return 8;
}
int align_view(mc_info_t *, int)
{
    return 0; // the card has no align/view indicator
}

// ---- Open and close ---------------------------------------------------------------------------------

bool interrupt_defined(const mc_info_t *mci, int id)
{
    VarRef r;
    return map_var(Family::interrupt, id, 0, mci->fw_major, mci->fw_minor, &r) == 0 && r.defined;
}

int close_comm(sys_info_t *, mc_info_t *mci)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (mci->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    if (mci->handle == QX_INVALID_HANDLE)
        return 0;
    int device = 0;
    device_of(mci, &device);
    int rc = 0;
    if (interrupt_defined(mci, 9))
        rc = mc_pmac_put_interrupt_var_long(mci, 9, 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_stand_alone, 1);
    if (mci->event_handle != QX_INVALID_HANDLE) {
        if (library_loaded())
            fn().PmacINTRTerminate(static_cast<uint32_t>(device));
        qx::platform::close_native_event(qx::handle_value(mci->event_handle));
        mci->event_handle = QX_INVALID_HANDLE;
    }
    const int closed = close_board(device);
    if (closed == 0)
        mci->handle = QX_INVALID_HANDLE;
    return rc ? rc : closed;
}

int open_comm(sys_info_t *si, const char *name, uint8_t, uint8_t)
{
    mc_info_t *mci = si ? si->motionCtrlInfo : nullptr;
    if (!mci || !name)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    if (mci->handle != QX_INVALID_HANDLE)
        close_comm(si, mci);
    const int device = mc_pmac_device_number(name);
    int rc = device < 0 ? ERR_PMAC_OPEN_DEVICE : open_board(device, &mci->state);
    if (rc != 0) {
        u_msg_sink("mc_open_comm_pmac() error opening %s err=%d\n", name, rc);
        return ERR_MC_COMM;
    }
    mci->handle = qx::handle_from_value(static_cast<uint32_t>(device) ^ kHandleTag);
    mci->event_handle = QX_INVALID_HANDLE;
    int32_t v = mci->fw_major;
    if ((rc = mc_pmac_get_general_var_long(mci, g_major, &v)) != 0) {
        u_msg_sink("mc_open_comm_pmac() error getting major version number for PMAC board %s err=%d\n", name,
                   rc);
        return ERR_MC_COMM;
    }
    mci->fw_major = static_cast<uint16_t>(v);
    v = mci->fw_minor;
    if ((rc = mc_pmac_get_general_var_long(mci, g_minor, &v)) != 0) {
        u_msg_sink("mc_open_comm_pmac() error getting minor version number for PMAC board %s err=%d\n", name,
                   rc);
        return ERR_MC_COMM;
    }
    mci->fw_minor = static_cast<uint16_t>(v);
    if ((rc = mc_pmac_put_general_var_long(mci, g_stand_alone, 0)) != 0) {
        u_msg_sink("mc_open_comm_pmac() error setting stand alone mode for PMAC board %s err=%d\n", name, rc);
        return ERR_MC_COMM;
    }
    if (interrupt_defined(mci, 8))
        if ((rc = mc_pmac_put_interrupt_var_long(mci, 8, 0)) != 0)
            return rc;
    if (interrupt_defined(mci, 9))
        if ((rc = mc_pmac_put_interrupt_var_long(mci, 9, 1)) != 0)
            return rc;
    const std::intptr_t event = qx::platform::create_native_event();
    if (event == -1)
        return 0;
    fn().PmacINTRTerminate(static_cast<uint32_t>(device));
    if (fn().PmacINTRFireEventInit(static_cast<uint32_t>(device), event, 0xDF))
        mci->event_handle = qx::handle_from_value(event);
    else
        qx::platform::close_native_event(event);
    return 0;
}

int clear_comm(qx_handle_t handle)
{
    if (!library_loaded())
        return ERR_MC_NOT_AVAIL;
    fn().PmacFlush(static_cast<uint32_t>(static_cast<uint64_t>(qx::handle_value(handle)) & 0xFFFFFFFFu));
    return 0;
}

} // namespace

namespace qx::motion {

void fill_pmac_ops(mc_ops_t &o)
{
    o.get_axis_config = get_axis_config;
    o.set_accel = set_accel;
    o.set_velocity = set_velocity;
    o.set_ss_vel = set_ss_vel;
    o.set_mode = set_mode;
    o.enable_fkey = enable_fkey;
    o.disable_fkey = disable_fkey;
    o.enable_joystick = enable_joystick;
    o.disable_joystick = disable_joystick;
    o.enable_pos_report = enable_pos_report;
    o.disable_pos_report = disable_pos_report;
    o.move = move;
    o.stop = stop;
    o.get_status = get_status;
    o.get_error = get_error;
    o.get_ipos = get_ipos;
    o.get_revision = get_revision;
    o.fkey_label = fkey_label;
    o.z_home = z_home;
    o.find_home = find_home;
    o.get_event = get_event;
    o.process_events = process_events;
    o.get_config = get_config;
    o.home_state = home_state;
    o.axis_pos_report = axis_pos_report;
    o.controller_family = family;
    o.vect_motion = vect_motion;
    o.get_vect_motion = get_vect_motion;
    o.queue_joystick = queue_joystick;
    o.delay_motion = delay_motion;
    o.get_delay_motion = get_delay_motion;
    o.home_multiple_axes = home_multiple_axes;
    o.cancel_delayed_motion = cancel_delayed_motion;
    o.clamp_stage = clamp_stage;
    o.unclamp_stage = unclamp_stage;
    o.enable_auto_clamp = enable_auto_clamp;
    o.disable_auto_clamp = disable_auto_clamp;
    o.enable_auto_focus = enable_auto_focus;
    o.disable_auto_focus = disable_auto_focus;
    o.auto_focus_zero_set = auto_focus_zero_set;
    o.auto_focus_zero_clear = auto_focus_zero_clear;
    o.is_auto_focus_enabled = is_auto_focus_enabled;
    o.is_auto_focus_zero_set = is_auto_focus_zero_set;
    o.is_stage_clamped = is_stage_clamped;
    o.max_axes = eight_axes;
    o.get_supports_external_closed_loop = ecl_query;
    o.get_external_closed_loop_enabled = ecl_query;
    o.set_external_closed_loop_enabled = set_ecl;
    o.get_external_closed_loop_amp_fault = ecl_query;
    o.set_align_view_indicator = align_view;
    o.close_comm = close_comm;
    o.open_comm = open_comm;
    o.clear_comm = clear_comm;
}

} // namespace qx::motion

extern "C" {

int mc_pmac_read_event(mc_info_t *mci, int *event)
{
    ModuleState &s = module();
    const long long now = qx::platform::now_ms();
    if (s.first_read) {
        s.first_read = false;
        s.last_event_ms = now;
    }
    int device = 0;
    int rc = event ? device_of(mci, &device) : ERR_INVALID_PARAM;
    if (rc != 0)
        return rc;
    *event = 0;
    if (mc_feature_supported(5, mci, 0)) {
        const auto dev = static_cast<uint32_t>(device);
        std::string chars;
        while (static_cast<int>(chars.size()) < kDrainChars && fn().PmacReadReady(dev)) {
            char buf[2] = {};
            fn().PmacGetLineA(dev, buf, 2);
            chars += buf[0];
        }
        *event = decode_characters(chars, version_at_least(mci->fw_major, mci->fw_minor, 2, 0), &mci->state);
        if (mci->state == MC_STATE_ESTOP) // a 0x05 among them, whatever came after
            forget_unfinished_moves(mci);
        if (interrupt_defined(mci, 8))
            rc = mc_pmac_put_interrupt_var_long(mci, 8, 0);
        return rc;
    }
    int32_t code = 0;
    if ((rc = mc_pmac_get_interrupt_var_long(mci, 2, &code)) != 0)
        return rc;
    if (code < 1 || code > 5)
        return 0;
    if (code == 5) {
        mci->state = MC_STATE_ESTOP;
        forget_unfinished_moves(mci);
    } else if (code == 3)
        mci->state = MC_STATE_RESET;
    if (code == s.last_event && now - s.last_event_ms < 500)
        return 0;
    s.last_event = code;
    s.last_event_ms = now;
    *event = code;
    return 0;
}

} // extern "C"
