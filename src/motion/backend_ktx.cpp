// The motion library backend (kind 3): its operation table, the settings, status,
// events and external closed loop as calls into the motion library, and the
// description filled from the library (moves, joystick, open and close in
// backend_ktx_*.cpp).
#include "motion/backend_ktx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/handle_value.h"
#include "devices/can/can_events.h"
#include "motion/backend_std.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "platform/c_entry.h"
#include "platform/clock.h"

using namespace qx::motion;
using qx::motion::mwi::fn;
using namespace qx::motion::ktx_ops;

namespace qx::motion::ktx_ops {

// ---- Settings ----------------------------------------------------------------------

double accel_units(const mc_axis_t &ax, uint16_t code)
{
    // Turns an acceleration code into library units: 977000000 / (code × mult), with a multiplier
    // of 0 treated as 16. For example, code 1000 with mult 16 gives 977000000 / 16000 = 61062.5.
    // mc_mwi_fill_description applies the inverse and rounds, so 61062.5 maps back to code 1000.
    return 977000000.0 / (static_cast<double>(code) * (ax.mult ? ax.mult : 16));
}
double velocity_units(const mc_axis_t &ax, uint16_t code)
{
    // Turns a velocity code into library units: code × 8000000 / (mult × 32768), with a multiplier
    // of 0 treated as 16. For example, code 4096 with mult 16 gives 4096 × 8000000 / 524288 =
    // 62500.
    return static_cast<double>(code) * 8000000.0 / ((ax.mult ? ax.mult : 16) * 32768.0);
}

// Sets a per-axis value through call on one axis or every active one; store keeps
// it.  An axis without a library node is not the library's: only stored.
template <typename Call, typename Store> int per_axis(mc_info_t *mci, uint16_t axis, Call call, Store store)
{
    // Handles one axis: the library call comes first, and the stored copy is updated only if that
    // call succeeds. An axis without a node skips the call and is only stored.
    auto one = [&](int a) {
        if (has_node(mci->axis[a]))
            if (int rc = mc_mwi_error(call(a)); rc != 0)
                return rc;
        store(a);
        return 0;
    };
    // For all axes, inactive axes are skipped and the loop stops at the first failure. Axes
    // already handled by then keep their new value, both in the library and in the store.
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < kLibraryAxes; ++a)
            if (mci->axis[a].active)
                if (int rc = one(a); rc != 0)
                    return rc;
        return 0;
    }
    // A single named axis must be active. The all-axes case never reaches this test.
    if (!axis_active(mci, axis))
        return ERR_MC_AXIS_INACTIVE;
    return one(axis);
}

int set_accel(mc_info_t *mci, uint16_t axis, uint16_t code)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    // A code of 0 would make accel_units divide by zero. The upper bound keeps the code within the
    // int16_t that prog_accel holds.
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
    // The upper bound is 16383, half the range allowed for acceleration codes. The inverse
    // conversion in mc_mwi_fill_description clamps to the same 1..16383.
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
    // For one axis that already has the requested mode, the call returns success without calling
    // the library. The test applies only when the axis indexes the table, so the all-axes request
    // always goes through per_axis.
    if (rc == 0 && axis < MC_MAX_AXES && mci->axis[axis].mode == static_cast<int16_t>(m))
        return 0;
    if (rc == 0)
        rc = per_axis(
            mci, axis, [&](int a) { return fn().SetMoveMode(lib_handle(mci), a, m); },
            [&](int a) { mci->axis[a].mode = static_cast<int16_t>(m); });
    return fail(mci, "mc_set_mode_ktx", rc);
}

// After the shared axis and pointer check, every axis is reported with configuration 1. The
// library is not asked.
int get_axis_config(mc_info_t *mci, uint16_t axis, int16_t *cfg)
{
    int rc = standard::axis_out_check(check(mci), mci, axis, kLibraryAxes, cfg);
    if (rc == 0)
        *cfg = 1;
    return rc;
}

// ---- Status, errors, positions ------------------------------------------------------

template <typename AxisCall, typename ControllerCall>
int query(mc_info_t *mci, uint16_t axis, uint16_t *out, uint16_t no_node, uint16_t beyond, AxisCall axis_call,
          ControllerCall controller_call, const char *op)
{
    // Shared by get_status and get_error. no_node is the answer for an axis the library cannot be
    // asked about, and beyond is written to entries 6 and 7 of an all-axes answer.
    int rc = check(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis > MC_CONTROLLER)
        rc = ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail(mci, op, rc);
    // An inactive single axis answers 254 with success, and the library is not called.
    if (axis < MC_MAX_AXES && axis != MC_ALL_AXES && !mci->axis[axis].active) {
        *out = 254;
        return 0;
    }
    if (axis == MC_CONTROLLER)
        return fail(mci, op, mc_mwi_error(controller_call(out)));
    auto one = [&](int a, uint16_t *v) {
        // Axes at or past kLibraryAxes, and axes without a node, answer no_node instead of calling
        // the library.
        if (a >= kLibraryAxes || !has_node(mci->axis[a])) {
            *v = no_node;
            return 0;
        }
        return mc_mwi_error(axis_call(a, v));
    };
    if (axis != MC_ALL_AXES)
        return fail(mci, op, one(axis, out));
    // The all-axes loop fills out[0..5] and stops at the first failure. The buffer must hold eight
    // entries, because out[6] and out[7] are written even when the loop failed.
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a)
        rc = one(a, &out[a]);
    out[6] = out[7] = beyond;
    return fail(mci, op, rc);
}

int get_status(mc_info_t *mci, uint16_t axis, uint16_t *s)
{
    // Status answers 4 both for an axis without a node and for entries 6 and 7.
    return query(
        mci, axis, s, 4, 4, [&](int a, uint16_t *v) { return fn().GetAxisStatus(lib_handle(mci), a, v); },
        [&](uint16_t *v) { return fn().GetStatus(lib_handle(mci), v); }, "mc_get_status_ktx");
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *e)
{
    // Errors answer 267 for an axis without a node and 255 for entries 6 and 7.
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
    // Every entry the caller gets starts as MC_IPOS_EMPTY. Any axis that is skipped, fails or
    // cannot be converted keeps that value. The all-axes request needs MC_MAX_AXES entries, while
    // a single axis uses only c[0].
    for (int i = 0; i < (all ? MC_MAX_AXES : 1); ++i)
        c[i] = MC_IPOS_EMPTY;
    if (!all) {
        // A single axis must be active and homed before its position is read. Either failure still
        // leaves c[0] empty.
        if (!mci->axis[axis].active)
            rc = ERR_MC_AXIS_INACTIVE;
        else if (!mci->axis[axis].home)
            rc = ERR_MC_NO_HOME;
    }
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a) {
        // Only the named axis, or every axis with a node, is read. A read failure stops the loop,
        // and positions that position_counts rejects leave their entry empty.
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
    // The revision is fixed at 1.0. It is stored on the description and printed, and the library
    // is not asked.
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
    // The name is fixed, so the caller's buffer needs at least 9 bytes for "file.cfg" and its
    // terminator.
    if (name)
        std::strcpy(name, "file.cfg"); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): fits 17
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    return 0;
}

int home_state(mc_info_t *mci, uint16_t axis, uint16_t *found)
{
    int rc = standard::axis_out_check(check(mci), mci, axis, kLibraryAxes, found);
    uint8_t f = 0;
    // An axis without a node skips the library and reports 0, which also clears its cached home
    // flag.
    if (rc == 0 && has_node(mci->axis[axis]))
        rc = mc_mwi_error(fn().GetHomeState(lib_handle(mci), axis, &f));
    // On failure, neither *found nor the cached home flag is changed.
    if (rc != 0)
        return fail(mci, "mc_home_state_ktx", rc);
    *found = f;
    mci->axis[axis].home = f;
    return 0;
}

// ---- Events ------------------------------------------------------------------------

int read_event(mc_info_t *mci, int v[6])
{
    // Both get_event and process_events read events through this helper, so the state changes
    // below happen whichever of them polls. Event 5 moves to the e-stop state and drops unfinished
    // moves; event 3 moves to the reset state.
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
    // A kill-switch or needs-reset result from the state check does not stop the read. That lets
    // the events that report those conditions still be fetched.
    if (rc != 0 && rc != ERR_MC_KILL_SWITCH && rc != ERR_MC_NEEDS_RESET)
        return rc;
    if (!fn().GetEvent || !mci || mci->handle == QX_INVALID_HANDLE)
        return ERR_MC_NOT_AVAIL;
    int v[6] = {};
    if ((rc = read_event(mci, v)) != 0)
        return fail(mci, "mc_get_event_ktx", rc);
    *event = v[0];
    // Event 2 reaches the caller as 0, and *data is left at 0 for every event.
    if (v[0] == 2) {
        *event = 0;
    } else if (v[0] == 1) {
        // Event 1 refreshes every axis's reported position. Within 3000 ms after enable_pos_report
        // the refresh is skipped, and pos_rep keeps its old values.
        auto it = report_start.find(mci);
        if (it != report_start.end() && qx::platform::now_ms() - it->second < 3000)
            return 0;
        for (int a = 0; a < MC_MAX_AXES; ++a) {
            mc_axis_t &ax = mci->axis[a];
            // Each axis is first marked MC_NO_VALUE. It gets a value again only if it is a library
            // axis with a node whose position reads and converts.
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
    // Unlike get_event, a missing library or closed connection returns 0 silently. The event read
    // by read_event is then discarded.
    if (!mci || !fn().GetEvent || mci->handle == QX_INVALID_HANDLE)
        return 0;
    int v[6] = {};
    return read_event(mci, v);
}

// ---- External closed loop, align/view indicator -------------------------------------

int ecl_axis(mc_info_t *mci, uint16_t axis, const void *out)
{
    // Only the shared axis and pointer check is made here. The callers perform the library calls.
    int rc = standard::axis_out_check(check(mci), mci, axis, kLibraryAxes, out);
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
    // Without closed-loop support in the library, only the amplifier-fault query, where
    // needs_export is true, reports a failure. The other two queries report 0 with success.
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
    // The placeholder lets the shared out-pointer check pass, since a set has no answer.
    uint8_t unused = 0;
    if (int rc = ecl_axis(mci, axis, &unused); rc != 0)
        return rc;
    // Unlike the queries, a set always fails when the library lacks closed-loop support, unless
    // the axis check failed first.
    if (!mwi::has_closed_loop())
        return not_in_library();
    if (!has_node(mci->axis[axis]))
        return 0;
    return mc_mwi_error(fn().SetExternalClosedLoopEnabled(lib_handle(mci), axis, on));
}

int set_align_view_indicator(mc_info_t *mci, int value)
{
    int rc = check(mci);
    // The version test and the call are reached only for axes with a node. With no such axis the
    // state-check result is returned without touching the library. Otherwise the same
    // controller-wide value is sent once per axis with a node.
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

// ---- What the table says of the controller ---------------------------------------------

int family()
{
    return MC_KIND_LIBRARY;
}
int six_axes()
{
    return kLibraryAxes;
}

} // namespace qx::motion::ktx_ops

namespace qx::motion {

void fill_ktx_ops(mc_ops_t &o)
{
    // Starts from the standard backend table, so any operation not overridden below keeps its
    // standard behaviour.
    o = standard::backend_ops();
    o.get_axis_config = get_axis_config;
    o.set_accel = set_accel;
    o.set_velocity = set_velocity;
    o.set_mode = set_mode;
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
    o.z_home = z_home;
    o.find_home = find_home;
    o.get_event = get_event;
    o.process_events = process_events;
    o.get_config = get_config;
    o.home_state = home_state;
    o.axis_pos_report = axis_pos_report;
    o.controller_family = family;
    o.queue_joystick = queue_joystick;
    o.home_multiple_axes = home_multiple_axes;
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
    // The system description is ignored; everything is filled from the library.
    return mc_mwi_fill_description(mci);
}

int poll_ktx(int64_t handle, void *)
{
    // Returns 1 only when the library has a pending event. A missing HasEvent or an invalid handle
    // gives 0.
    return fn().HasEvent && handle != qx::handle_value(QX_INVALID_HANDLE)
               // NOLINTNEXTLINE(performance-no-int-to-ptr): the library's handle, kept as a number
               ? (fn().HasEvent(reinterpret_cast<void *>(static_cast<intptr_t>(handle))) != 0 ? 1 : 0)
               : 0;
}

} // namespace qx::motion

extern "C" {

int mc_mwi_fill_description(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (!fn().GetLabel || mci->handle == QX_INVALID_HANDLE)
        return ERR_MC_NOT_AVAIL;
    void *h = lib_handle(mci);
    // All MC_MAX_AXES entries are visited. An axis for which the library returns no label becomes
    // inactive and is labelled '1' + index.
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
            // The multiplier is set to 16 before the codes below are derived, so the inverse
            // conversions use 16.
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
            // A non-finite rate becomes 1, and the result is clamped to the 1..16383 range that
            // set_velocity accepts.
            double rate = std::nearbyint(vel * ax.mult * 32768.0 / 8000000.0);
            ax.prog_rate = static_cast<uint16_t>(std::isfinite(rate) ? std::clamp(rate, 1.0, 16383.0) : 1.0);
            // The library's node id is shifted up by one, so node 0 is stored as 1 and passes
            // has_node (motor_num > 0). An id of -1, which is also what remains if GetNodeId
            // leaves it unset, stays -1 and means no node.
            if (ax.motor_num != -1)
                ++ax.motor_num;
            ax.active = 1;
        }
        uint16_t e = 0;
        // The controller error is read once per axis, and its value is discarded.
        fn().GetError(h, &e);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_update_home_states_ktx(mc_info_t *mci)
try {
    int rc = check(mci);
    for (int a = 0; a < kLibraryAxes && rc == 0; ++a) {
        mc_axis_t &ax = mci->axis[a];
        // Axes without a node are marked not homed without asking the library.
        if (!has_node(ax)) {
            ax.home = 0;
            continue;
        }
        uint8_t found = 0;
        // The loop stops at the first failure, and later axes keep their previous home flag.
        rc = mc_mwi_error(fn().GetHomeState(lib_handle(mci), a, &found));
        if (rc == 0)
            ax.home = found;
    }
    return fail(mci, "mc_update_home_states_ktx", rc);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
