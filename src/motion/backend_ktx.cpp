// The motion library backend (kind 3): the mc_ops operations as calls into the
// motion library, the description filled from the library, and its events.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/handle_value.h"
#include "devices/can/can_events.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "platform/clock.h"
#include "qx/can.h"
#include "qx/devthread.h"

using namespace qx::motion;
using qx::motion::mwi::fn;

namespace {

constexpr int kLibraryAxes = 6;
constexpr int kCanBoard = 8;
constexpr double kNoPosition = std::numeric_limits<double>::max();

// When position reports were last switched on, per description (monotonic ms).
std::unordered_map<const mc_info_t *, long long> report_start;

void *lib_handle(const mc_info_t *mci)
{
    return reinterpret_cast<void *>(mci->handle);
}

// The library's own text for its last failure ("" when it gives none).
const char *lib_text(const mc_info_t *mci)
{
    const char *t = fn().GetErrorString ? fn().GetErrorString(lib_handle(mci)) : nullptr;
    return t ? t : "";
}

int fail(const mc_info_t *mci, const char *op, int rc)
{
    if (rc != 0)
        u_msg_sink("%s failed: %s; %s\n", op, u_error_name(rc), mci ? lib_text(mci) : "");
    return rc;
}

// The state check, and a library to call.
int check(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!fn().OpenComm || mci->handle == QX_INVALID_HANDLE))
        rc = ERR_MC_NOT_AVAIL;
    return rc;
}

bool has_node(const mc_axis_t &ax)
{
    return ax.motor_num > 0;
}

// Axis 0..6 or 8 (all).
bool axis_or_all(uint16_t axis)
{
    return axis <= 6 || axis == MC_ALL_AXES;
}

int abort_requested()
{
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

// The library's position reader: the commanded position where it has one.
int read_position(mc_info_t *mci, int axis, double *c)
{
    auto reader = fn().GetCommandedPosition ? fn().GetCommandedPosition : fn().GetPosition;
    return mc_mwi_error(reader(lib_handle(mci), axis, c));
}

// Counts from a library position, cut toward zero: none for "no position", NaN or a
// value whose whole counts do not fit 32 bits.
bool position_counts(double c, int32_t *counts)
{
    if (!std::isfinite(c) || c == kNoPosition || c <= -2147483649.0 || c >= 2147483648.0)
        return false;
    *counts = static_cast<int32_t>(c);
    return true;
}

// ---- Settings ----------------------------------------------------------------------

double accel_units(const mc_axis_t &ax, uint16_t code)
{
    return 977000000.0 / (static_cast<double>(code) * (ax.mult ? ax.mult : 16));
}
double velocity_units(const mc_axis_t &ax, uint16_t code)
{
    return static_cast<double>(code) * 8000000.0 / ((ax.mult ? ax.mult : 16) * 32768.0);
}

// Sets a per-axis value through call on one axis or every active one; store keeps
// it.  An axis without a library node is not the library's: only stored.
template <typename Call, typename Store> int per_axis(mc_info_t *mci, uint16_t axis, Call call, Store store)
{
    auto one = [&](int a) {
        if (has_node(mci->axis[a]))
            if (int rc = mc_mwi_error(call(a)); rc != 0)
                return rc;
        store(a);
        return 0;
    };
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < kLibraryAxes; ++a)
            if (mci->axis[a].active)
                if (int rc = one(a); rc != 0)
                    return rc;
        return 0;
    }
    if (!axis_active(mci, axis))
        return ERR_MC_AXIS_INACTIVE;
    return one(axis);
}

int set_accel(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (code < 1 || code > 32767))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0)
        rc = per_axis(
            mci, axis,
            [&](int a) { return fn().SetAcceleration(lib_handle(mci), a, accel_units(mci->axis[a], code)); },
            [&](int a) { mci->axis[a].prog_accel = static_cast<int16_t>(code); });
    return fail(mci, "mc_set_accel_ktx", rc);
}

int set_velocity(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (code < 1 || code > 16383))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0)
        rc = per_axis(
            mci, axis,
            [&](int a) { return fn().SetVelocity(lib_handle(mci), a, velocity_units(mci->axis[a], code)); },
            [&](int a) { mci->axis[a].prog_rate = code; });
    return fail(mci, "mc_set_velocity_ktx", rc);
}

int set_mode(mc_info_t *mci, uint16_t axis, uint16_t m)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && m > 1)
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0 && axis < MC_MAX_AXES && mci->axis[axis].mode == static_cast<int16_t>(m))
        return 0;
    if (rc == 0)
        rc = per_axis(
            mci, axis, [&](int a) { return fn().SetMoveMode(lib_handle(mci), a, m); },
            [&](int a) { mci->axis[a].mode = static_cast<int16_t>(m); });
    return fail(mci, "mc_set_mode_ktx", rc);
}

int get_axis_config(mc_info_t *mci, uint16_t axis, int16_t *cfg)
{
    int rc = check(mci);
    if (rc == 0 && !cfg)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= kLibraryAxes)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc == 0)
        *cfg = 1;
    return rc;
}

// ---- Joystick ----------------------------------------------------------------------

int set_joystick(mc_info_t *mci, uint16_t axis, bool on)
{
    const char *op = on ? "mc_enable_joy()" : "mc_disable_joy()";
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail(mci, on ? "mc_enable_joystick_ktx" : "mc_disable_joystick_ktx", rc);
    const bool all = axis == MC_ALL_AXES;
    if (!all && (mci->axis[axis].joy_on != 0) == on) {
        if (on)
            mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << axis));
        else
            mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << axis));
        return 0;
    }
    void *h = lib_handle(mci);
    int st = all ? (on ? fn().EnableJoystick(h) : fn().DisableJoystick(h))
                 : (on ? fn().EnableAxisJoystick(h, axis) : fn().DisableAxisJoystick(h, axis));
    if (int e = mc_mwi_error(st); e != 0)
        return fail(mci, on ? "mc_enable_joystick_ktx" : "mc_disable_joystick_ktx", e);
    std::vector<int> concerned;
    for (int a = 0; a < kLibraryAxes; ++a)
        if ((all || a == axis) && mci->axis[a].active && has_node(mci->axis[a]))
            concerned.push_back(a);
    for (int a : concerned) {
        uint8_t state = 0;
        const char label = mci->axis[a].label;
        if (int e = mc_mwi_error(fn().GetIsJoystickEnabled(h, a, &state)); e != 0) {
            u_msg_sink("%s failed getting joystick state for %c - %s\n", op, label, u_error_name(e));
            u_msg_sink("%s error string: %s\n", op, lib_text(mci));
            if (rc == 0)
                rc = e;
        } else if ((state != 0) != on) {
            u_msg_sink(on ? "Axis %c failed to enable joystick\n" : "Axis %c failed to disable joystick\n",
                       label);
            if (rc == 0)
                rc = ERR_MC_JOYSTICK_ENABLE;
        }
    }
    if (rc != 0)
        return rc;
    for (int a = 0; a < MC_MAX_AXES; ++a) {
        if (all ? !mci->axis[a].active : a != axis)
            continue;
        mci->axis[a].joy_on = on ? 1 : 0;
        if (on)
            mci->axis[a].ipos = MC_IPOS_EMPTY;
    }
    if (all)
        mci->joy_mask = on ? 63 : 0;
    else if (on)
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << axis));
    else
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << axis));
    return 0;
}

int enable_joystick(mc_info_t *mci, uint16_t axis)
{
    return set_joystick(mci, axis, true);
}
int disable_joystick(mc_info_t *mci, uint16_t axis)
{
    return set_joystick(mci, axis, false);
}
int queue_joystick(mc_info_t *mci, uint16_t axis, int op)
{
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    if (op == 0)
        return enable_joystick(mci, axis);
    if (op == 1)
        return disable_joystick(mci, axis);
    return 0;
}

// ---- Position reports -------------------------------------------------------------------

int enable_pos_report(mc_info_t *mci)
{
    int rc = check(mci);
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0)
        rc = mc_mwi_error(fn().EnablePositionReports(lib_handle(mci)));
    if (rc != 0)
        return fail(mci, "mc_enable_pos_report_ktx", rc);
    report_start[mci] = qx::platform::now_ms();
    mci->pos_report_on = 1;
    return 0;
}

int disable_pos_report(mc_info_t *mci)
{
    int rc = check(mci);
    if (rc == 0)
        rc = mc_mwi_error(fn().DisablePositionReports(lib_handle(mci)));
    if (rc != 0)
        return fail(mci, "mc_disable_pos_report_ktx", rc);
    mci->pos_report_on = 0;
    return 0;
}

int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis)) {
        u_msg_sink("axis %d\n", axis);
        rc = ERR_MC_INVALID_AXIS;
    }
    if (rc != 0)
        return fail(mci, "mc_axis_pos_report_ktx", rc);
    void *h = lib_handle(mci);
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < kLibraryAxes && rc == 0; ++a)
            if (has_node(mci->axis[a]))
                rc = mc_mwi_error(fn().SetPositionReport(h, a, on));
        if (rc != 0)
            return fail(mci, "mc_axis_pos_report_ktx", rc);
        for (int a = 0; a < MC_MAX_AXES; ++a)
            mci->axis[a].pos_report = a < kLibraryAxes && has_node(mci->axis[a]) ? on : 0;
        return 0;
    }
    if (has_node(mci->axis[axis]))
        rc = mc_mwi_error(fn().SetPositionReport(h, axis, on));
    if (rc != 0)
        return fail(mci, "mc_axis_pos_report_ktx", rc);
    mci->axis[axis].pos_report = on;
    return 0;
}

// ---- Motion ------------------------------------------------------------------------

int move(mc_info_t *mci, uint16_t axis, float x)
{
    int rc = check(mci);
    if (rc == 0 && axis >= kLibraryAxes)
        rc = ERR_MC_INVALID_AXIS;
    mc_axis_t *ax = rc == 0 ? &mci->axis[axis] : nullptr;
    if (rc == 0 && ax->joy_on) {
        u_msg_sink("mc_move_ktx failed: joy_on\n");
        return ERR_MC_MISC;
    }
    const bool absolute = ax && ax->mode == 1;
    double target = x;
    if (rc == 0 && ax->cmd_comp_table) {
        double y = 0;
        if (absolute) {
            rc = mc_comp_lookup(ax->cmd_comp_table, x, &y) == 0 ? 0 : ERR_MC_RANGE;
            target = y;
        } else {
            float p = 0;
            double y0 = 0;
            if (mc_get_pos(mci, axis, &p) != 0 || mc_comp_lookup(ax->cmd_comp_table, p + x, &y) != 0 ||
                mc_comp_lookup(ax->cmd_comp_table, p, &y0) != 0)
                rc = ERR_MC_RANGE;
            target = y - y0;
        }
    }
    int32_t counts = 0;
    if (rc == 0)
        rc = checked_counts(mci, axis, target, &counts);
    if (rc == 0)
        rc = mc_mwi_error(fn().Move(lib_handle(mci), axis, counts));
    if (rc != 0)
        return fail(mci, "mc_move_ktx", rc);
    ax->moved = 1;
    track_move(*ax, absolute, counts);
    return 0;
}

int stop(mc_info_t *mci, uint16_t axis)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0)
        forget_position(mci, axis);
    if (rc == 0)
        rc = mc_mwi_error(axis == MC_ALL_AXES ? fn().Stop(lib_handle(mci))
                                              : fn().StopAxis(lib_handle(mci), axis));
    return fail(mci, "mc_stop_ktx", rc);
}

// ---- Status, errors, positions ------------------------------------------------------

template <typename AxisCall, typename ControllerCall>
int query(mc_info_t *mci, uint16_t axis, uint16_t *out, uint16_t no_node, uint16_t beyond, AxisCall axis_call,
          ControllerCall controller_call, const char *op)
{
    int rc = check(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis > MC_CONTROLLER)
        rc = ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail(mci, op, rc);
    if (axis < MC_MAX_AXES && axis != MC_ALL_AXES && !mci->axis[axis].active) {
        *out = 254;
        return 0;
    }
    if (axis == MC_CONTROLLER)
        return fail(mci, op, mc_mwi_error(controller_call(out)));
    auto one = [&](int a, uint16_t *v) {
        if (a >= kLibraryAxes || !has_node(mci->axis[a])) {
            *v = no_node;
            return 0;
        }
        return mc_mwi_error(axis_call(a, v));
    };
    if (axis != MC_ALL_AXES)
        return fail(mci, op, one(axis, out));
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a)
        rc = one(a, &out[a]);
    out[6] = out[7] = beyond;
    return fail(mci, op, rc);
}

int get_status(mc_info_t *mci, uint16_t axis, uint16_t *s)
{
    return query(
        mci, axis, s, 4, 4, [&](int a, uint16_t *v) { return fn().GetAxisStatus(lib_handle(mci), a, v); },
        [&](uint16_t *v) { return fn().GetStatus(lib_handle(mci), v); }, "mc_get_status_ktx");
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *e)
{
    return query(
        mci, axis, e, 267, 255, [&](int a, uint16_t *v) { return fn().GetAxisError(lib_handle(mci), a, v); },
        [&](uint16_t *v) { return fn().GetError(lib_handle(mci), v); }, "mc_get_error_ktx");
}

int get_ipos(mc_info_t *mci, uint16_t axis, int32_t *c)
{
    int rc = check(mci);
    if (rc == 0 && !c)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail(mci, "mc_get_ipos_ktx", rc);
    const bool all = axis == MC_ALL_AXES;
    for (int i = 0; i < (all ? MC_MAX_AXES : 1); ++i)
        c[i] = MC_IPOS_EMPTY;
    if (!all) {
        if (!mci->axis[axis].active)
            rc = ERR_MC_AXIS_INACTIVE;
        else if (!mci->axis[axis].home)
            rc = ERR_MC_NO_HOME;
    }
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a) {
        if ((!all && a != axis) || !has_node(mci->axis[a]))
            continue;
        double v = 0;
        rc = read_position(mci, a, &v);
        int32_t counts = 0;
        if (rc == 0 && position_counts(v, &counts))
            c[all ? a : 0] = counts;
    }
    return fail(mci, "mc_get_ipos_ktx", rc);
}

int get_revision(mc_info_t *mci, uint16_t *major, uint16_t *minor)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    mci->fw_major = 1;
    mci->fw_minor = 0;
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    u_msg_sink("Motion Controller Firmware version: major = %hu\tminor = %hu\n", mci->fw_major,
               mci->fw_minor);
    return 0;
}

int get_config(mc_info_t *mci, char *name, uint16_t *major, uint16_t *minor)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (name)
        std::strcpy(name, "file.cfg");
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    return 0;
}

int home_state(mc_info_t *mci, uint16_t axis, uint16_t *found)
{
    int rc = check(mci);
    if (rc == 0 && !found)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= kLibraryAxes)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    uint8_t f = 0;
    if (rc == 0 && has_node(mci->axis[axis]))
        rc = mc_mwi_error(fn().GetHomeState(lib_handle(mci), axis, &f));
    if (rc != 0)
        return fail(mci, "mc_home_state_ktx", rc);
    *found = f;
    mci->axis[axis].home = f;
    return 0;
}

// ---- Homing ------------------------------------------------------------------------

int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int)
{
    const char *op = "mc_home_multiple_axes_ktx";
    int rc = check(mci);
    if (rc == 0 && (!axes || count < 0))
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail(mci, op, rc);
    struct Homing {
        int axis;
        bool remembered;
        float u, p;
    };
    std::vector<Homing> list;
    int limit = 100;
    for (int i = 0; i < count && rc == 0; ++i) {
        const uint16_t a = axes[i];
        if (a >= kLibraryAxes)
            continue;
        mc_axis_t &ax = mci->axis[a];
        if (!ax.active || !has_node(ax)) {
            rc = ERR_MC_AXIS_INACTIVE;
            break;
        }
        Homing h{a, false, 0, 0};
        if (ax.home_type == 5 && ax.home && ax.user_zero_set) {
            float pos = 0;
            // only a position actually read carries the user zero over
            if (mc_get_pos(mci, a, &pos) == 0 && pos != MC_NO_VALUE) {
                h.remembered = true;
                h.u = ax.user_zero;
                h.p = pos + ax.user_zero;
            }
        }
        list.push_back(h);
        ax.home = 0;
        if (a == mci->z_axis)
            limit = 240;
    }
    void *lh = lib_handle(mci);
    bool joystick_off = false;
    if (rc == 0 && !list.empty()) {
        if (int e = disable_joystick(mci, MC_ALL_AXES); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx: error executing mc_disable_joystick\n");
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            rc = e;
        } else {
            joystick_off = true;
        }
    }
    for (size_t i = 0; i < list.size() && rc == 0; ++i)
        rc = mc_mwi_error(fn().FindHome(lh, list[i].axis));
    if (rc == 0 && !list.empty()) {
        bool moving = true;
        int polls = 0;
        while (rc == 0 && moving && polls < limit) {
            moving = false;
            for (size_t i = 0; i < list.size() && rc == 0 && !moving; ++i) {
                uint16_t s = 0;
                rc = mc_mwi_error(fn().GetAxisStatus(lh, list[i].axis, &s));
                moving = s == 1;
            }
            if (rc != 0)
                break;
            if (abort_requested()) {
                fn().Stop(lh);
                qx::platform::sleep_ms(250);
                rc = ERR_SKYPORT_ABORTED;
                break;
            }
            if (!moving)
                break;
            qx::platform::sleep_ms(500);
            if (u_host_hooks.idleHook)
                u_host_hooks.idleHook();
            ++polls;
        }
        if (rc == 0 && moving) {
            fn().Stop(lh);
            qx::platform::sleep_ms(250);
            rc = ERR_MC_CANT_FIND_HOME;
        }
    }
    for (size_t i = 0; i < list.size() && rc == 0; ++i) {
        const int a = list[i].axis;
        const char label = mci->axis[a].label;
        uint8_t found = 0;
        if (int e = mc_mwi_error(fn().GetHomeState(lh, a, &found)); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx() failed getting home state for %c - %s\n", label,
                       u_error_name(e));
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            rc = e;
        } else if (!found) {
            u_msg_sink("mc_home_multiple_axes_ktx() failed to home axis %c\n", label);
            rc = ERR_MC_CANT_FIND_HOME;
        }
    }
    if (rc == 0) {
        for (int i = 0; i < count; ++i) {
            const uint16_t a = axes[i];
            if (a >= kLibraryAxes)
                continue;
            mci->axis[a].home = 1;
            mci->axis[a].ipos = MC_IPOS_EMPTY;
            if (mci->axis[a].home_type == 5)
                mc_free_comp_tables(mci, a);
        }
        for (const Homing &h : list)
            if (h.remembered && rc == 0)
                rc = mc_set_user_zero(mci, static_cast<uint16_t>(h.axis), h.u - h.p);
    }
    if (joystick_off) {
        if (int e = enable_joystick(mci, MC_ALL_AXES); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx: error executing mc_enable_joystick\n");
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            if (rc == 0)
                rc = e;
        }
    }
    if (rc != 0) {
        fail(mci, op, rc);
        fn().Stop(lh);
        // the searches and any other move were stopped short
        for (const Homing &h : list)
            mci->axis[h.axis].ipos = MC_IPOS_EMPTY;
        forget_unfinished_moves(mci);
    }
    return rc;
}

int z_home(mc_info_t *mci, int system_number)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint16_t z = mci->z_axis;
    return home_multiple_axes(mci, &z, 1, system_number);
}

int find_home(mc_info_t *mci, uint16_t axis)
{
    return home_multiple_axes(mci, &axis, 1, 0);
}

// ---- Events ------------------------------------------------------------------------

int read_event(mc_info_t *mci, int v[6])
{
    int rc = mc_mwi_error(fn().GetEvent(lib_handle(mci), v));
    if (rc != 0)
        return rc;
    if (v[0] == 5) {
        mci->state = MC_STATE_ESTOP;
        forget_unfinished_moves(mci);
    } else if (v[0] == 3)
        mci->state = MC_STATE_RESET;
    return 0;
}

int get_event(mc_info_t *mci, int *event, int *data)
{
    if (!event || !data)
        return ERR_INVALID_PARAM;
    *event = *data = 0;
    int rc = check(mci);
    if (rc != 0 && rc != ERR_MC_KILL_SWITCH && rc != ERR_MC_NEEDS_RESET)
        return rc;
    if (!fn().GetEvent || !mci || mci->handle == QX_INVALID_HANDLE)
        return ERR_MC_NOT_AVAIL;
    int v[6] = {};
    if ((rc = read_event(mci, v)) != 0)
        return fail(mci, "mc_get_event_ktx", rc);
    *event = v[0];
    if (v[0] == 2) {
        *event = 0;
    } else if (v[0] == 1) {
        auto it = report_start.find(mci);
        if (it != report_start.end() && qx::platform::now_ms() - it->second < 3000)
            return 0;
        for (int a = 0; a < MC_MAX_AXES; ++a) {
            mc_axis_t &ax = mci->axis[a];
            ax.pos_rep = MC_NO_VALUE;
            double c = 0;
            int32_t counts = 0;
            if (a < kLibraryAxes && has_node(ax) && read_position(mci, a, &c) == 0 &&
                position_counts(c, &counts))
                ax.pos_rep = mc_counts_to_units(mci, static_cast<uint16_t>(a), counts);
        }
    }
    return 0;
}

int process_events(mc_info_t *mci)
{
    if (!mci || !fn().GetEvent || mci->handle == QX_INVALID_HANDLE)
        return 0;
    int v[6] = {};
    return read_event(mci, v);
}

// ---- External closed loop, align/view indicator -------------------------------------

int ecl_axis(mc_info_t *mci, uint16_t axis, const void *out)
{
    int rc = check(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis >= kLibraryAxes)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && !mci->axis[axis].active)
        rc = ERR_MC_AXIS_INACTIVE;
    return rc;
}

int not_in_library()
{
    u_msg_sink("Support for motion axes with external closed loop requires v1.5.1.17780 or later of the "
               "motion DLL\n");
    return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
}

template <typename Call>
int ecl_query(mc_info_t *mci, uint16_t axis, uint8_t *out, Call call, bool needs_export)
{
    if (int rc = ecl_axis(mci, axis, out); rc != 0)
        return rc;
    *out = 0;
    if (!mwi::has_closed_loop())
        return needs_export ? not_in_library() : 0;
    if (!has_node(mci->axis[axis]))
        return 0;
    return mc_mwi_error(call(out));
}

int supports_ecl(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    return ecl_query(
        mci, axis, out,
        [&](uint8_t *o) { return fn().GetSupportsExternalClosedLoop(lib_handle(mci), axis, o); }, false);
}
int ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    return ecl_query(
        mci, axis, out,
        [&](uint8_t *o) { return fn().GetExternalClosedLoopEnabled(lib_handle(mci), axis, o); }, false);
}
int ecl_amp_fault(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    return ecl_query(
        mci, axis, out,
        [&](uint8_t *o) { return fn().GetExternalClosedLoopAmplifierFault(lib_handle(mci), axis, o); }, true);
}
int set_ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    uint8_t unused = 0;
    if (int rc = ecl_axis(mci, axis, &unused); rc != 0)
        return rc;
    if (!mwi::has_closed_loop())
        return not_in_library();
    if (!has_node(mci->axis[axis]))
        return 0;
    return mc_mwi_error(fn().SetExternalClosedLoopEnabled(lib_handle(mci), axis, on));
}

int set_align_view_indicator(mc_info_t *mci, int value)
{
    int rc = check(mci);
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a) {
        if (!has_node(mci->axis[a]))
            continue;
        if (!mwi::has_align_view()) {
            u_msg_sink("Support for setting the align/view indicator requires v1.5.1.17787 or later of the "
                       "motion DLL\n");
            return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
        }
        rc = mc_mwi_error(fn().SetAlignViewIndicator(lib_handle(mci), static_cast<uint8_t>(value)));
    }
    return fail(mci, "mc_set_align_view_indicator_ktx", rc);
}

// ---- Open and close -----------------------------------------------------------------

void ktx_emcy(uint32_t v0, uint32_t v1, uint32_t v2, uint8_t b0, mwi_emcy_record_t r, uint8_t b1)
{
    const can_ktx_emcy_data_t d{r.value, r.byte};
    ReceiveKtxEmcyHandler(v0, v1, v2, b0, &d, b1);
}

// The system takes the CAN traffic back on the CAN board.
void hand_back_can(sys_info_t *si)
{
    if (!si || si->instrBdType != kCanBoard)
        return;
    if (can_register_events(si, 1) == 0)
        u_msg_sink("KT registered for processing of CAN events\n");
    else
        u_msg_sink("Error registering for KT processing of CAN events\n");
}

int close_comm(sys_info_t *si, mc_info_t *mci)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_LIBRARY)
        return ERR_MC_WRONG_MC;
    if (mci->handle == QX_INVALID_HANDLE || !fn().CloseComm)
        return 0;
    void *h = lib_handle(mci);
    if (mwi::has_can_events()) {
        fn().UnregisterCanEvents(h);
        if (const char *t = lib_text(mci); *t)
            u_msg_sink("mc_close_comm_ktx() error unregistering PDO and EMCY events\n%s\n", t);
    }
    if (int rc = mc_mwi_error(fn().CloseComm(h)); rc != 0)
        return fail(mci, "mc_close_comm_ktx", rc);
    mci->handle = QX_INVALID_HANDLE;
    report_start.erase(mci);
    fn().CloseMotionWrapperInterface();
    hand_back_can(si);
    return 0;
}

int open_work(sys_info_t *si, const char *name, uint8_t flag1)
{
    mc_info_t *mci = si->motionCtrlInfo;
    if (mci->kind != MC_KIND_LIBRARY)
        return ERR_MC_WRONG_MC;
    if (int rc = mc_mwi_load(); rc != 0)
        return rc;
    fn().InitMotionWrapperInterface();
    if (mci->handle != QX_INVALID_HANDLE)
        close_comm(si, mci);
    char bridge[16];
    const char *address = nullptr;
    if (si->canInfo) {
        const uint8_t *ip = si->canInfo->ipAddress;
        std::snprintf(bridge, sizeof bridge, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
        address = bridge;
    }
    void *h = nullptr;
    const int st = fn().OpenComm(name, address, &h, flag1 == 1 ? 1 : 0, 1);
    if (st != 0) {
        const int e = mc_mwi_error(st);
        u_msg_sink("mc_open_comm_ktx() error opening %s err=%d\n", name, e);
        const char *t = fn().GetErrorString(h);
        u_msg_sink("mc_open_comm_ktx() error message\n%s\n", t ? t : "");
        if (e == ERR_MC_CONFIG_CORRUPT || e == ERR_MC_CONFIG_MISSING || e == ERR_MC_CONFIRM_INIT)
            return e;
        return e == ERR_MC_KILL_SWITCH ? ERR_MC_KILL_SWITCH_DURING_INIT : ERR_MC_COMM;
    }
    mci->handle = reinterpret_cast<qx_handle_t>(h);
    report_start.erase(mci);
    const char *file = nullptr;
    if (mwi::has_config_file())
        file = fn().GetConfigurationFile(h);
    else
        file = "Unknown - Look in SystemInfo.config";
    u_msg_sink("  Effective motion config file: %s\n", file ? file : "");
    if (mwi::has_can_events() && fn().RegisterCanEvents(h, ReceiveKtxPdoHandler, ktx_emcy) == 0)
        u_msg_sink("mc_open_comm_ktx() failed to register for PDO and EMCY events\n%s\n", lib_text(mci));
    return 0;
}

// The open runs on a worker of its own while this thread keeps the host's idle hook
// running once a second; the worker answering ends the wait at once.
int open_comm(sys_info_t *si, const char *name, uint8_t flag1, uint8_t)
{
    if (!si || !si->motionCtrlInfo || !name)
        return ERR_INVALID_PARAM;
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        int rc = 0;
    } shared;
    std::thread worker;
    try {
        worker = std::thread([&] {
            const int rc = open_work(si, name, flag1);
            std::lock_guard lock(shared.m);
            shared.rc = rc;
            shared.done = true;
            shared.cv.notify_all();
        });
    } catch (const std::system_error &) {
        shared.rc = open_work(si, name, flag1);
        shared.done = true;
    }
    if (worker.joinable()) {
        auto &clock = qx::platform::clock();
        const auto second = std::chrono::milliseconds(1000);
        std::unique_lock lock(shared.m);
        while (!shared.done) {
            const auto real = std::min<std::chrono::milliseconds>(second, clock.real_grace());
            if (shared.cv.wait_for(lock, real, [&] { return shared.done; }))
                break;
            lock.unlock();
            if (real < second)
                clock.sleep_for(second - real); // the rest of the second on a simulated clock
            if (u_host_hooks.idleHook)
                u_host_hooks.idleHook();
            lock.lock();
        }
        lock.unlock();
        worker.join();
    }
    if (shared.rc != 0)
        hand_back_can(si);
    return shared.rc;
}

int clear_comm(qx_handle_t)
{
    return 0;
}

// ---- Stubs of the operations this controller does not have --------------------------

int zero_stub(mc_info_t *)
{
    return 0;
}
int zero_stub_u8(mc_info_t *, uint8_t)
{
    return 0;
}
int zero_out_u8(mc_info_t *, uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}
int zero_stub_axis(mc_info_t *, uint16_t)
{
    return 0;
}
int zero_stub_code(mc_info_t *, uint16_t, uint16_t)
{
    return 0;
}
int zero_stub_text(mc_info_t *, const char *)
{
    return 0;
}
int zero_out_axis_u8(mc_info_t *, uint16_t, uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}
int family()
{
    return MC_KIND_LIBRARY;
}
int six_axes()
{
    return kLibraryAxes;
}

} // namespace

namespace qx::motion {

void fill_ktx_ops(mc_ops_t &o)
{
    o.get_axis_config = get_axis_config;
    o.set_accel = set_accel;
    o.set_velocity = set_velocity;
    o.set_ss_vel = zero_stub_code;
    o.set_mode = set_mode;
    o.enable_fkey = o.disable_fkey = zero_stub;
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
    o.fkey_label = zero_stub_text;
    o.z_home = z_home;
    o.find_home = find_home;
    o.get_event = get_event;
    o.process_events = process_events;
    o.get_config = get_config;
    o.home_state = home_state;
    o.axis_pos_report = axis_pos_report;
    o.controller_family = family;
    o.vect_motion = o.delay_motion = zero_stub_u8;
    o.get_vect_motion = o.get_delay_motion = o.is_auto_focus_enabled = o.is_auto_focus_zero_set = zero_out_u8;
    o.queue_joystick = queue_joystick;
    o.home_multiple_axes = home_multiple_axes;
    o.cancel_delayed_motion = o.enable_auto_clamp = o.disable_auto_clamp = o.enable_auto_focus =
        o.disable_auto_focus = o.auto_focus_zero_set = o.auto_focus_zero_clear = zero_stub;
    o.clamp_stage = o.unclamp_stage = zero_stub_axis;
    o.is_stage_clamped = zero_out_axis_u8;
    o.max_axes = six_axes;
    o.get_supports_external_closed_loop = supports_ecl;
    o.get_external_closed_loop_enabled = ecl_enabled;
    o.set_external_closed_loop_enabled = set_ecl_enabled;
    o.get_external_closed_loop_amp_fault = ecl_amp_fault;
    o.set_align_view_indicator = set_align_view_indicator;
    o.close_comm = close_comm;
    o.open_comm = open_comm;
    o.clear_comm = clear_comm;
}

int describe_ktx(sys_info_t *, mc_info_t *mci)
{
    return mc_mwi_fill_description(mci);
}

int poll_ktx(int64_t handle, void *)
{
    return fn().HasEvent && handle != qx::handle_value(QX_INVALID_HANDLE)
               ? (fn().HasEvent(reinterpret_cast<void *>(static_cast<intptr_t>(handle))) != 0 ? 1 : 0)
               : 0;
}

} // namespace qx::motion

extern "C" {

int mc_mwi_fill_description(mc_info_t *mci)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (!fn().GetLabel || mci->handle == QX_INVALID_HANDLE)
        return ERR_MC_NOT_AVAIL;
    void *h = lib_handle(mci);
    for (int a = 0; a < MC_MAX_AXES; ++a) {
        mc_axis_t &ax = mci->axis[a];
        // nothing is known of the position yet: a zero-filled cache would claim count 0
        ax.ipos = MC_IPOS_EMPTY;
        ax.pos_rep = MC_NO_VALUE;
        char label = 0;
        if (fn().GetLabel(h, a, &label) != 0) {
            ax.label = static_cast<char>('1' + a);
            ax.active = 0;
        } else {
            ax.label = label;
            ax.steps = 1;
            ax.microsteps = 1;
            ax.limit_sw = 1;
            ax.mult = 16;
            ax.mode = 0;
            ax.home = 0;
            ax.joy_on = 1;
            ax.pos_report = 1;
            ax.backlash = 0;
            ax.user_zero = 0;
            ax.user_zero_set = 0;
            ax.can_closed_loop = 0;
            int16_t node = -1;
            fn().GetNodeId(h, a, &node);
            ax.motor_num = node;
            fn().GetPitch(h, a, &ax.pitch);
            fn().GetHomeType(h, a, &ax.home_type);
            fn().GetTravelZero(h, a, &ax.zero);
            fn().GetTravelMin(h, a, &ax.min);
            fn().GetTravelMax(h, a, &ax.max);
            double acc = 0, vel = 0;
            fn().GetAcceleration(h, a, &acc);
            fn().GetVelocity(h, a, &vel);
            // Codes are clamped before they are narrowed: a large code must not wrap
            // in 16 bits, and no acceleration divides by zero.
            double code =
                std::isfinite(acc) && acc > 0 ? std::nearbyint(977000000.0 / (acc * ax.mult)) : 32767.0;
            ax.prog_accel =
                static_cast<int16_t>(std::isfinite(code) ? std::clamp(code, 1.0, 32767.0) : 32767.0);
            double rate = std::nearbyint(vel * ax.mult * 32768.0 / 8000000.0);
            ax.prog_rate = static_cast<uint16_t>(std::isfinite(rate) ? std::clamp(rate, 1.0, 16383.0) : 1.0);
            if (ax.motor_num != -1)
                ++ax.motor_num;
            ax.active = 1;
        }
        uint16_t e = 0;
        fn().GetError(h, &e);
    }
    return 0;
}

int mc_update_home_states_ktx(mc_info_t *mci)
{
    int rc = check(mci);
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a) {
        mc_axis_t &ax = mci->axis[a];
        if (!has_node(ax)) {
            ax.home = 0;
            continue;
        }
        uint8_t found = 0;
        rc = mc_mwi_error(fn().GetHomeState(lib_handle(mci), a, &found));
        if (rc == 0)
            ax.home = found;
    }
    return fail(mci, "mc_update_home_states_ktx", rc);
}

} // extern "C"
