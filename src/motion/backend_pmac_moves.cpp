// The PMAC backend's moves, stops and homing.
#include <cstdio>

#include "motion/backend_pmac.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"

namespace qx::motion::pmac_ops {

// x becomes a count target through move_counts, the target is written as a double, and m_start is
// written last to set the motor going.
int move(mc_info_t *mci, uint16_t axis, float x)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis >= MC_MAX_AXES)
        rc = ERR_MC_INVALID_AXIS;
    // Moves are refused while the axis is under joystick control; the joystick must be disabled
    // first.
    if (rc == 0 && mci->axis[axis].joy_on) {
        u_msg_sink("mc_move_pmac failed: joy_on\n");
        rc = ERR_MC_MISC;
    }
    if (rc == 0 && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc != 0)
        return fail("mc_move_pmac() failed - %s\n", rc);
    mc_axis_t &ax = mci->axis[axis];
    // absolute is true only for mode 1 and is passed to track_move together with the counts.
    const bool absolute = ax.mode == 1;
    int32_t counts = 0;
    rc = move_counts(mci, axis, x, &counts);
    if (rc == 0)
        rc = mc_pmac_put_motor_var_double(mci, m_target, ax.motor_num, counts);
    if (rc == 0)
        rc = mc_pmac_put_motor_var_long(mci, m_start, ax.motor_num, 1);
    // moved and the tracked position are updated only once both card writes succeeded.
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
    // m is the mask of motors in the homing run, read from g_find_home; ended collects the motors
    // whose run is over.
    int32_t m = 0, ended = 0;
    int rc = mc_pmac_get_general_var_long(mci, g_find_home, &m);
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        const mc_axis_t &ax = mci->axis[a];
        if ((axis != MC_ALL_AXES && a != axis) || ax.home_type == 0 || !has_motor(ax))
            continue;
        // For MC_ALL_AXES only motors of the current run are touched; a single axis is handled
        // even when its bit is not in m.
        if (axis == MC_ALL_AXES && !(m & motor_bit(ax)))
            continue;
        int32_t flags = 0;
        rc = mc_pmac_get_motor_var_long(mci, m_flags, ax.motor_num, &flags);
        if (rc == 0)
            rc = mc_pmac_put_motor_var_long(mci, m_flags, ax.motor_num, flags & 0xFDFFFF);
    }
    // Stopping all axes ends the whole run at once; one axis instead adds its bit to the ended
    // mask already on the card.
    if (rc == 0 && axis == MC_ALL_AXES) {
        ended = m;
    } else if (rc == 0) {
        rc = mc_pmac_get_general_var_long(mci, g_home_ended, &ended);
        ended |= motor_bit(mci->axis[axis]);
    }
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_home_ended, ended);
    // When ended equals m no motor is still homing, so the run itself is closed. Example: m =
    // 0b101, g_home_ended = 0b100, stopping motor 1's axis gives ended 0b101, equal to m.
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
    // Action 6 runs in every successful case, whether or not the run was closed.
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
    // For one axis its C.S. value is read so that only that system is stopped; an axis without a
    // motor or a failed read widens the stop to all axes, with a warning.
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
        // The remembered position is dropped before the stop command goes out, for the same axis
        // or for all.
        forget_position(mci, axis);
        // The default text is sent for all axes or a C.S. of 0; otherwise "&cs A" is built from
        // the value, e.g. cs 2 gives "&2 A".
        char text[32] = "\x01";
        if (axis != MC_ALL_AXES && cs != 0)
            // the buffer holds the longest text
            (void)std::snprintf(text, sizeof text, "&%d A", static_cast<int>(cs));
        // command's result is not checked; rc keeps its earlier value.
        command(device, text, &mci->state);
    }
    int32_t running = 0;
    if (rc == 0)
        rc = mc_pmac_get_action_var_long(mci, 0, &running);
    // Action variable 0 equal to 11 routes the stop through stop_homing, which also ends the
    // homing run; any other value only runs action 6.
    if (rc == 0)
        rc = running == 11 ? stop_homing(mci, axis) : mc_pmac_run_action(mci, 6, 1, 0, kTimeout);
    return fail("mc_stop_pmac() failed - %s\n", rc);
}

// ---- Homing --------------------------------------------------------------------------------------

bool abort_requested()
{
    // With no abort hook installed this is always false.
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

// Re-queues op for every axis marked in queued and stops at the first failure, leaving the earlier
// entries in the queue.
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
    // op 2 runs the queue and does not use the axis argument.
    int rc = queue_joystick(mci, 0, 2);
    if (rc != 0)
        u_msg_sink("mc_home_multiple_axes_pmac: error executing queue_joystick\n");
    return rc;
}

// The motors of find that found their home, after two more reads of P23 and a
// last look at each motor's own home flag.
int confirm_home(mc_info_t *mci, int32_t find)
{
    // ok is read up to twice; only if both reads miss a motor of find are the motors' own
    // m_home_complete flags consulted.
    int32_t ok = 0;
    int rc = mc_pmac_get_general_var_long(mci, g_home_ok, &ok);
    const char *line = "mc_find_home_pmac after try #%d: find_home_bits 0x%08X, home_ok_bits 0x%08X\n";
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink(line, 1, static_cast<unsigned>(find), static_cast<unsigned>(ok));
        rc = mc_pmac_get_general_var_long(mci, g_home_ok, &ok);
    }
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink(line, 2, static_cast<unsigned>(find), static_cast<unsigned>(ok));
        // Status and error are gathered only for the log; a failed read is logged and its array
        // stays zero.
        uint16_t status[MC_MAX_AXES] = {}, error[MC_MAX_AXES] = {};
        if (get_status(mci, MC_ALL_AXES, status) != 0)
            u_msg_sink("mc_find_home_pmac failed to get the status of the motors\n");
        if (get_error(mci, MC_ALL_AXES, error) != 0)
            u_msg_sink("mc_find_home_pmac failed to get the error of the motors\n");
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (motor_bit(mci->axis[a]) & find)
                u_msg_sink("\tAxis %c status: %s\n", mci->axis[a].label, mc_status_name(status[a], error[a]));
        // Each motor in find gets up to two reads of m_home_complete, and a nonzero one adds its
        // bit to ok; bits are only ever added here.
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
    // Any motor of find still missing from ok fails the whole homing.
    if (rc == 0 && (ok & find) != find) {
        u_msg_sink("mc_find_home_pmac failed: find_home_bits 0x%08X, home_ok_bits 0x%08X\n",
                   static_cast<unsigned>(find), static_cast<unsigned>(ok));
        rc = ERR_MC_CANT_FIND_HOME;
    }
    return rc;
}

// Joysticks of the listed axes are turned off through the queue, g_find_home gets their motor
// bits, action 14 starts the search, g_home_ended is polled until every bit arrives, and the
// joysticks are queued back on.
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
        // Axis numbers at or past MC_MAX_AXES are skipped silently, but an inactive or motorless
        // axis ends the loop with ERR_MC_AXIS_INACTIVE.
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
        // For home type 5 with a set user zero, u and r = position + u are kept; after homing the
        // zero becomes u - r, the negative of the old position, e.g. u 10 and p 3 give -3.
        if (ax.home_type == 5 && ax.home && ax.user_zero_set) {
            float p = 0;
            // no new zero from a failed read: the old one stays
            if (mc_get_pos(mci, a, &p) == 0 && p != MC_NO_VALUE)
                keep[a] = {true, ax.user_zero, p + ax.user_zero};
        }
        find |= motor_bit(ax);
        // home is cleared before the search, so any failure leaves the axis unhomed.
        ax.home = 0;
        // A list containing the Z axis polls up to 240 times instead of 100, at 500 ms each about
        // 120 s instead of 50 s.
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
        // ended is reset to 255 before every read.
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
            // Controller error 21 is returned as ERR_MC_KILL_SWITCH, which also keeps the
            // joysticks from being re-enabled below.
            if (e == 21) {
                rc = ERR_MC_KILL_SWITCH;
                break;
            }
            qx::platform::sleep_ms(500);
            // The loop ends after limit polls or once ended holds every bit of find; bits of other
            // motors in ended do not matter.
            if (++polls >= limit || (ended & find) == find)
                break;
        }
        // A timeout stops all axes and waits 250 ms before failing.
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
            // Axes are marked homed only after confirmation; type 5 axes also drop their
            // compensation tables, and a kept user zero is applied.
            if (!listed[a])
                continue;
            mci->axis[a].home = 1;
            if (mci->axis[a].home_type == 5)
                mc_free_comp_tables(mci, a);
            if (keep[a].kept)
                rc = mc_set_user_zero(mci, a, keep[a].u - keep[a].r);
        }
    // Once the disable queue ran, the queued axes are queued for enable and executed even after an
    // error, except after the kill switch; an earlier homing error takes precedence over r.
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
    // pending is true when a queue was started but not executed, so it is discarded with op 3
    // rather than left for the next caller.
    if (pending)
        if (int r = queue_joystick(mci, 0, 3); r != 0)
            u_msg_sink("mc_push_joystick() failed clearing joystick queue - %s\n", u_error_name(r));
    return fail("mc_home_multiple_axes_pmac() failed - %s\n", rc);
}

int z_home(mc_info_t *mci, int)
{
    // z_axis is read only through a non-null mci; otherwise MC_AXIS_NOT_FOUND is passed on.
    uint16_t z = mci ? mci->z_axis : MC_AXIS_NOT_FOUND;
    return fail("mc_z_home_pmac failed: %s\n", home_multiple_axes(mci, &z, 1, 0));
}

int find_home(mc_info_t *mci, uint16_t axis)
{
    return fail("mc_find_home_pmac failed: %s\n", home_multiple_axes(mci, &axis, 1, 0));
}

} // namespace qx::motion::pmac_ops
