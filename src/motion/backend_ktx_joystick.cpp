// The motion library backend's joystick and position reports.
#include <vector>

#include "motion/backend_ktx.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "platform/clock.h"

namespace qx::motion::ktx_ops {

int set_joystick(mc_info_t *mci, uint16_t axis, bool on)
{
    const char *op = on ? "mc_enable_joy()" : "mc_disable_joy()";
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail(mci, on ? "mc_enable_joystick_ktx" : "mc_disable_joystick_ktx", rc);
    const bool all = axis == MC_ALL_AXES;
    // A single axis that is already in the requested state only gets its joy_mask bit brought in
    // line, with no library call.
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
    // After the library call, each active axis with a node is checked with GetIsJoystickEnabled.
    // Every failure is printed, but only the first error is kept.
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
    // If any check failed, joy_on and joy_mask stay as they were.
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
    // Only axes 0..5 are accepted, so the all-axes value is refused here. An op other than 0 or 1
    // is ignored with success.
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
    // If reports are already on, the call does nothing, and the report window of get_event is not
    // restarted.
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0)
        rc = mc_mwi_error(fn().EnablePositionReports(lib_handle(mci)));
    if (rc != 0)
        return fail(mci, "mc_enable_pos_report_ktx", rc);
    // The enable time starts get_event's 3000 ms window, during which event 1 leaves positions
    // alone.
    report_start[mci] = qx::platform::now_ms();
    mci->pos_report_on = 1;
    return 0;
}

int disable_pos_report(mc_info_t *mci)
{
    int rc = check(mci);
    // The library is always called, whatever pos_report_on says.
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
        // The loop stops at the first failure, and the cache is rewritten only if every call
        // succeeded. Axes beyond the library's range, or without a node, are cached as 0.
        for (int a = 0; a < kLibraryAxes && rc == 0; ++a)
            if (has_node(mci->axis[a]))
                rc = mc_mwi_error(fn().SetPositionReport(h, a, on));
        if (rc != 0)
            return fail(mci, "mc_axis_pos_report_ktx", rc);
        for (int a = 0; a < MC_MAX_AXES; ++a)
            mci->axis[a].pos_report = a < kLibraryAxes && has_node(mci->axis[a]) ? on : 0;
        return 0;
    }
    // An axis without a node is only cached, and no library call is made.
    if (has_node(mci->axis[axis]))
        rc = mc_mwi_error(fn().SetPositionReport(h, axis, on));
    if (rc != 0)
        return fail(mci, "mc_axis_pos_report_ktx", rc);
    mci->axis[axis].pos_report = on;
    return 0;
}

} // namespace qx::motion::ktx_ops
