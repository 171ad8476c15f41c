// The PMAC backend (kind 2): its operation table, and the settings, status, events and
// open and close as reads and writes of the card's variables (moves, joystick and
// stage functions in backend_pmac_*.cpp).
#include "motion/backend_pmac.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "common/handle_value.h"
#include "motion/backend_std.h"
#include "motion/pmac_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/native_event.h"

using namespace qx::motion;
using namespace qx::motion::pmac;
using namespace qx::motion::pmac_ops;

namespace qx::motion::pmac_ops {

// ---- Settings ------------------------------------------------------------------------

int set_accel(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    // The axis may be one axis or MC_ALL_AXES, and the code must be 1..32767. The card receives
    // 977/(code × mult). For example, code 100 with mult 0 (so 16) writes 977/1600 = 0.610625.
    // prog_accel changes only for axes whose write succeeded.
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
            // For example, code 4096 with mult 16 gives 4096 × 8000 / (16 × 32768) = 62.5. As with
            // acceleration, prog_rate is updated only after a successful write.
            const double v = code * 8000.0 / (mult_of(ax) * 32768.0);
            int r = mc_pmac_put_motor_var_double(mci, m_max_velocity, ax.motor_num, v);
            if (r == 0)
                ax.prog_rate = code;
            return r;
        });
    return fail("mc_set_velocity_pmac() failed - %s\n", rc);
}

// Only the controller state is checked. Axis and value are ignored, and nothing is written.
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
    // A single axis already in the requested mode is left untouched. MC_ALL_AXES always writes to
    // every active axis with a motor.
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
    // Motor config variable 1 is read, and only its low 16 bits are returned.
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
    // Interrupt variable 6 is written as 1 to enable and 0 to disable.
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
    // When the controller error reads 21, no label is shown and the call still returns 0.
    if (rc == 0 && e != 21) {
        char label[81];
        // The label buffer holds 80 characters plus the terminator. A formatting failure is
        // reported as ERR_NO_MEM.
        if (mc_pmac_format_label(text, label) != 0) {
            rc = ERR_NO_MEM;
        } else {
            const std::string cmd = std::string("DISPLAY \"") + label + "\"";
            command(device, cmd.c_str(), &mci->state);
        }
    }
    return fail("mc_fkey_label_pmac() failed - %s\n", rc);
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
    // An axis without a motor reports no_motor without touching the card. x starts at 255, so a
    // failed read still yields 255. With reread set, a value of 0 is read once more.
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
    // The controller query reads the general status variable instead of a motor variable.
    if (axis == MC_CONTROLLER) {
        int32_t x = 255;
        rc = mc_pmac_get_general_var_long(mci, g_status, &x);
        *out = static_cast<uint16_t>(x);
    } else if (axis == MC_ALL_AXES) {
        // out must hold MC_MAX_AXES entries here. The first failing axis stops the loop.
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
    // Status rereads a 0. In the all-axes form, a motorless axis reads 4, while a single motorless
    // axis and all error queries read 255.
    return fail("mc_get_status_pmac failed: %s\n", query(mci, axis, out, m_status, true, 4));
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *out)
{
    return fail("mc_get_error_pmac failed: %s\n", query(mci, axis, out, m_error, false, 255));
}

// Counts from a card position: none for the default, NaN or a value outside 32 bits.
int32_t position_counts(double c)
{
    // Truncation is toward zero, so 1234.7 gives 1234. 2147483648.0, NaN, or exactly kNoCounts
    // give MC_IPOS_EMPTY.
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
        // Every slot is emptied first, so an axis skipped or not reached keeps MC_IPOS_EMPTY.
        const int n = axis == MC_ALL_AXES ? MC_MAX_AXES : 1;
        for (int i = 0; i < n; ++i)
            counts[i] = MC_IPOS_EMPTY;
    }
    // Only a single-axis query requires an active, motored, homed axis. MC_ALL_AXES reads every
    // motored axis with no home check.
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
    int rc = standard::axis_out_check(mc_check_state(mci), mci, axis, MC_MAX_AXES, found);
    if (rc == 0) {
        mc_axis_t &ax = mci->axis[axis];
        // With no motor, v stays 0, so both found and the axis home flag report 0. The home flag
        // keeps only the low byte.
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
    // The cached version is preloaded, so a failed read leaves the record's version untouched. The
    // record is updated only when both reads succeed.
    int32_t a = mci ? mci->fw_major : 0, b = mci ? mci->fw_minor : 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_major, &a);
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_minor, &b);
    if (rc == 0) {
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): mc_check_state refuses a null record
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
    // name must hold 17 bytes: four parts of four characters plus the terminator. Each part starts
    // zeroed, so a failed read adds nothing.
    name[0] = 0;
    for (int id = 0; id < 4; ++id) {
        char part[5] = {};
        // The result is that of the last read only.
        (void)mc_pmac_get_config_var_string(mci, id, part);
        std::strcat(name, part); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): 4 parts of 4
    }
    // The major read's result is discarded. Only the minor read decides the return code.
    int32_t a = *major, b = *minor;
    (void)mc_pmac_get_config_var_long(mci, 4, &a);
    *major = static_cast<uint16_t>(a);
    rc = mc_pmac_get_config_var_long(mci, 5, &b);
    *minor = static_cast<uint16_t>(b);
    return fail("mc_get_config_pmac() failed - %s\n", rc);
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
    // Event 1 refreshes every axis's pos_rep once at least 3000 ms have passed since reporting
    // started. FLT_MAX marks an axis with no motor or no readable position.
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
        // Event 2 carries a function key from interrupt variable 3. Anything outside 1..6 is a
        // receive failure.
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
    // Reading consumes the pending event, including its state changes and debouncing, and discards
    // its code.
    int event = 0;
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_read_event(mci, &event);
    return rc;
}

// ---- External closed loop, family --------------------------------------------------------------------

int ecl_query(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    // This card has no external closed loop. Axes 0..7 pass, and out, when given, is set to 0.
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

// ---- Open and close ---------------------------------------------------------------------------------

bool interrupt_defined(const mc_info_t *mci, int id)
{
    // Whether an interrupt variable exists depends on the firmware version cached in the record,
    // so open_comm reads the version before using it.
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
    // An open record is closed first. Any error from that close is ignored.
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
    // The firmware version must be read before the interrupt variables are checked, because
    // interrupt_defined maps ids by that version.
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
    // Open clears interrupt 8 and sets interrupt 9 to 1. close_comm sets 9 back to 0.
    if (interrupt_defined(mci, 8))
        if ((rc = mc_pmac_put_interrupt_var_long(mci, 8, 0)) != 0)
            return rc;
    if (interrupt_defined(mci, 9))
        if ((rc = mc_pmac_put_interrupt_var_long(mci, 9, 1)) != 0)
            return rc;
    // Having no event is not a failure. Open succeeds with event_handle left invalid, and a failed
    // init closes the new event.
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

} // namespace qx::motion::pmac_ops

namespace qx::motion {

void fill_pmac_ops(mc_ops_t &o)
{
    // Every entry not assigned below keeps the standard backend's function.
    o = standard::backend_ops(); // the card has no align/view indicator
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
    // The three external closed loop getters share ecl_query, so all of them report 0.
    o.max_axes = eight_axes;
    o.get_supports_external_closed_loop = ecl_query;
    o.get_external_closed_loop_enabled = ecl_query;
    o.set_external_closed_loop_enabled = set_ecl;
    o.get_external_closed_loop_amp_fault = ecl_query;
    o.close_comm = close_comm;
    o.open_comm = open_comm;
    o.clear_comm = clear_comm;
}

} // namespace qx::motion

extern "C" {

int mc_pmac_read_event(mc_info_t *mci, int *event)
try {
    // The first call seeds last_event_ms, so the 500 ms repeat window has a starting point.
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
    // With feature 5, characters are drained one per PmacGetLineA call, up to kDrainChars, then
    // decoded together. Interrupt 8 is cleared afterwards whenever the firmware defines it.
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
    // Codes outside 1..5 are not events. Code 5 puts the state into estop and forgets moves not
    // yet finished, and code 3 resets the state.
    if (code < 1 || code > 5)
        return 0;
    if (code == 5) {
        mci->state = MC_STATE_ESTOP;
        forget_unfinished_moves(mci);
    } else if (code == 3)
        mci->state = MC_STATE_RESET;
    // A repeat of the same code within 500 ms is swallowed without moving the timestamp. For
    // example, code 4 at 1000 ms and again at 1300 ms reports nothing the second time, while a
    // third at 1600 ms (600 ms later) is reported.
    if (code == s.last_event && now - s.last_event_ms < 500)
        return 0;
    s.last_event = code;
    s.last_event_ms = now;
    *event = code;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
