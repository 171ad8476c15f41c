// The waits for motion to end: no time limit of their own; every poll is bounded by
// the backend's time-outs and asks the host's abort hook, which stops every axis.
#include "motion/commands_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"

using namespace qx::motion::commands;

namespace {

// The line is written only for a nonzero code, with the code's name filled into the format. The
// code is always returned as given, so callers can return through it.
int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

// The closed-loop settle check of an axis at rest on a CAN amplifier: true when the
// axis counts as stopped.
int closed_loop_settled(mc_info_t *mci, uint16_t axis, int64_t &start, bool &stopped)
{
    uint32_t statusword = 0, reg = 0;
    if (int rc = mc_ccl_get_amplifier_status(mci, axis, &statusword, &reg); rc != 0)
        return rc;
    // Statusword bit 0x8 clears the axis's home-ok flag and reports an amplifier fault instead of
    // a settle result.
    if (statusword & 0x8) {
        mc_ccl_set_home_ok(mci, axis, 0);
        return ERR_MC_CAN_AMPLIFIER_FAULT;
    }
    // With bit 0x400 set, the axis counts as stopped without the settle check.
    if (statusword & 0x400) {
        stopped = true;
        return 0;
    }
    uint8_t settled = 0;
    // The start time is passed by reference, so the settle check can keep its own timing in the
    // caller's per-axis slot from one poll to the next.
    if (int rc = mc_ccl_check_settled(mci, axis, &start, &settled); rc != 0)
        return rc;
    stopped = settled != 0;
    return 0;
}

// An axis that stopped with an error: the error's code.
int stopped_with_error(mc_info_t *mci, uint16_t axis, uint16_t status)
{
    // The status itself names the kill switch, whatever the axis error says.
    if (status == 7)
        return ERR_MC_KILL_SWITCH;
    // Any failing backend read returns that read's code in place of the axis's stop reason.
    uint16_t e = 0;
    if (int rc = mc_ops.get_error(mci, axis, &e); rc != 0)
        return rc;
    // Axis errors 18, 19 and 21 map straight to their own codes without logging; every other error
    // is logged before the closed-loop fault check.
    switch (e) {
    case 18:
        return ERR_MC_AXIS_AT_LIMIT;
    case 19:
        return ERR_MC_Z_AXIS_HIT_Z_STOP;
    case 21:
        return ERR_MC_KILL_SWITCH;
    default:
        break;
    }
    u_msg_sink("mc_wait_for_stop: axis %d  err = %d\n", axis, e);
    u_msg_sink("status = %s\n", mc_status_name(status, e));
    uint8_t supported = 0;
    if (int rc = mc_ops.get_supports_external_closed_loop(mci, axis, &supported); rc != 0)
        return rc;
    if (supported) {
        uint8_t fault = 0;
        if (int rc = mc_ops.get_external_closed_loop_amp_fault(mci, axis, &fault); rc != 0)
            return rc;
        if (fault)
            return ERR_MC_CAN_AMPLIFIER_FAULT;
    }
    // ERR_MC_MISC covers any error that is neither mapped above nor an amplifier fault.
    return ERR_MC_MISC;
}

bool abort_requested()
{
    // A host with no abort hook never aborts a wait; the hook is called with 0 and any nonzero
    // result requests an abort.
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

// The polls of mc_wait_for_stop once its arguments are checked.
int wait_until_stopped(mc_info_t *mci, uint16_t axis)
{
    // Checking one axis gives the range 3..3, while MC_ALL_AXES gives 0..MC_MAX_AXES-1, so the
    // same loop serves both.
    const uint16_t first = axis == MC_ALL_AXES ? 0 : axis;
    const uint16_t last = axis == MC_ALL_AXES ? MC_MAX_AXES - 1 : axis;
    // There is one settle start per axis, zeroed once and kept across polls, so each closed-loop
    // settle check carries its timing from one poll to the next.
    int64_t settle_start[MC_MAX_AXES] = {};
    for (;;) {
        if (int rc = mc_check_state(mci); rc != 0)
            return rc;
        uint16_t s = 0;
        // The controller's own status is read before the axes' statuses, and a controller status
        // of 21 ends the wait as a kill switch whatever the axes report.
        if (int rc = mc_ops.get_status(mci, MC_CONTROLLER, &s); rc != 0)
            return rc;
        if (s == 21)
            return ERR_MC_KILL_SWITCH;
        uint16_t status[MC_MAX_AXES] = {};
        // One call fills the statuses of all axes, indexed by axis number.
        if (int rc = mc_ops.get_status(mci, MC_ALL_AXES, status); rc != 0)
            return rc;
        bool moving = false;
        for (uint16_t a = first; a <= last; ++a) {
            mc_axis_t &ax = mci->axis[a];
            // An axis is skipped when it is inactive, under joystick control or has no outstanding
            // move, so MC_ALL_AXES waits only on axes that were commanded to move.
            if (!ax.active || ax.joy_on || !ax.moved)
                continue;
            // Status 1 is treated as still moving, so another poll follows.
            if (status[a] == 1) {
                moving = true;
            } else if (status[a] == 2) {
                uint8_t supported = 0;
                if (int rc = mc_ops.get_supports_external_closed_loop(mci, a, &supported); rc != 0)
                    return rc;
                if (supported && mc_ops.controller_family() == 1) {
                    bool stopped = false;
                    if (int rc = closed_loop_settled(mci, a, settle_start[a], stopped); rc != 0)
                        return rc;
                    if (stopped)
                        ax.moved = 0;
                    else
                        moving = true;
                } else {
                    ax.moved = 0;
                }
            } else {
                // Any other status ends the whole wait at once with that axis's error, and axes
                // later in the range go unchecked.
                return stopped_with_error(mci, a, status[a]);
            }
        }
        if (!moving)
            return 0;
        // The abort hook is consulted only while some axis is still moving, so a wait that finds
        // everything at rest returns 0 without asking it.
        if (abort_requested()) {
            // Every axis is stopped on abort, not only the one waited on, and the 250 ms sleep
            // runs before the aborted code is returned.
            mc_ops.stop(mci, MC_ALL_AXES);
            qx::platform::sleep_ms(250);
            return ERR_SKYPORT_ABORTED;
        }
        settle(mci);
    }
}

} // namespace

extern "C" {

int mc_wait_for_stop(mc_info_t *mci, uint16_t axis)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Values above MC_ALL_AXES are refused. MC_ALL_AXES itself skips the per-axis checks below,
    // because the poll loop quietly passes over inactive and joystick axes.
    if (axis > MC_ALL_AXES)
        return ERR_MC_INVALID_AXIS;
    if (axis != MC_ALL_AXES) {
        if (!mci->axis[axis].active) {
            u_msg_sink("mc_wait_for_stop: axis inactive\n");
            return ERR_MC_AXIS_INACTIVE;
        }
        if (mci->axis[axis].joy_on) {
            u_msg_sink("mc_wait_for_stop: joy on\n");
            return ERR_MC_MISC;
        }
    }
    // The argument checks above return before this point, so a refused call leaves the moved flags
    // untouched.
    const int rc = wait_until_stopped(mci, axis);
    // a wait that fails leaves the moves still outstanding short of their targets
    if (rc != 0)
        qx::motion::forget_unfinished_moves(mci);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_wait_xy(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // An axis index at or above MC_MAX_AXES marks the role as absent. Either X or Y may be
    // missing, and only both missing is an error.
    const bool hx = mci->x_axis < MC_MAX_AXES, hy = mci->y_axis < MC_MAX_AXES;
    int rc = 0;
    if (!hx && !hy) {
        u_msg_sink("mc_wait_xy: X or Y axes do not exist\n");
        rc = ERR_MC_INVALID_AXIS;
    } else if (hx && !mci->axis[mci->x_axis].active) {
        u_msg_sink("mc_wait_xy: X axis is inactive\n");
        rc = ERR_MC_AXIS_INACTIVE;
    } else if (hy && !mci->axis[mci->y_axis].active) {
        u_msg_sink("mc_wait_xy: Y axis is inactive\n");
        rc = ERR_MC_AXIS_INACTIVE;
    }
    // X is waited on first, and Y only if X stopped cleanly, so a failure on X leaves Y's wait
    // undone.
    if (rc == 0 && hx)
        rc = mc_wait_for_stop(mci, mci->x_axis);
    if (rc == 0 && hy)
        rc = mc_wait_for_stop(mci, mci->y_axis);
    // A nonzero code is logged with its name and then returned unchanged; a null mci returns
    // earlier without a log line.
    return fail("mc_wait_xy failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_wait_rp(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Both roles are checked before either wait starts, so an unready P axis stops the call before
    // R is waited on.
    int rc = role_ready(mci, mci->r_axis);
    if (rc == 0)
        rc = role_ready(mci, mci->p_axis);
    if (rc == 0)
        rc = mc_wait_for_stop(mci, mci->r_axis);
    if (rc == 0)
        rc = mc_wait_for_stop(mci, mci->p_axis);
    return fail("mc_wait_rp failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_wait_z(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // Readiness is checked before waiting, in the same way as for the R and P axes.
    int rc = role_ready(mci, mci->z_axis);
    if (rc == 0)
        rc = mc_wait_for_stop(mci, mci->z_axis);
    return fail("mc_wait_z failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_wait_t(mc_info_t *mci)
try {
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    // The T axis follows the same check-then-wait pattern as the Z axis.
    int rc = role_ready(mci, mci->t_axis);
    if (rc == 0)
        rc = mc_wait_for_stop(mci, mci->t_axis);
    return fail("mc_wait_t failed: %s\n", rc);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
