// The PMAC backend's joystick and position reports: the card's joystick actions and
// queue, and its report variables.

#include "common/handle_value.h"
#include "motion/backend_pmac.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"
#include "qx/devthread.h"

namespace qx::motion::pmac_ops {

// Runs the joystick action for a selection and checks the state of the axes.
int joystick_action(mc_info_t *mci, uint16_t axis, bool on)
{
    // MC_ALL_AXES selects every bit with -1; a single axis selects only its motor's bit, so the
    // same card action serves one axis or all of them.
    const int32_t s = axis == MC_ALL_AXES ? -1 : motor_bit(mci->axis[axis]);
    // g_status is cleared before the action runs, so a nonzero value read back afterwards can only
    // come from this run of action 9.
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
    // The card's answer is then checked motor by motor; every selected axis is read and logged,
    // but only the first failure code is returned.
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
            // A motor counts as on only at joystick state 2 or 3 and as off only at 0 or 1; for
            // example, disabling with state 3 fails the first test and disabling with state 5
            // fails the second.
            u_msg_sink(on ? "Axis %c failed to enable joystick\n" : "Axis %c failed to disable joystick\n",
                       ax.label);
            r = ERR_MC_JOYSTICK_ENABLE;
        }
        // first keeps the earliest nonzero r; later axes are still checked so that each failure
        // gets its own message.
        if (first == 0)
            first = r;
    }
    return first;
}

// Any axis value above MC_ALL_AXES is refused; MC_ALL_AXES itself turns the joystick on for every
// axis in one card action.
int enable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    // An axis already marked on only has its bit put back into joy_mask; the card is not asked
    // again.
    if (rc == 0 && axis < MC_MAX_AXES && mci->axis[axis].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << axis));
        return 0;
    }
    if (rc == 0 && axis < MC_MAX_AXES && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    if (rc == 0)
        rc = joystick_action(mci, axis, true);
    if (rc == 0) {
        // Axes are marked on only after the card confirmed the change; ipos is emptied so no
        // earlier held position is reused after joystick control.
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (axis == MC_ALL_AXES || a == axis) {
                mci->axis[a].joy_on = 1;
                mci->axis[a].ipos = MC_IPOS_EMPTY;
            }
        // 63 sets bits 0 to 5 at once for MC_ALL_AXES; otherwise only this axis's bit is added to
        // the existing mask.
        mci->joy_mask = axis == MC_ALL_AXES ? 63 : static_cast<uint8_t>(mci->joy_mask | (1u << axis));
        // With no label set loaded, nullptr is passed as the label text.
        fkey_label(mci, mc_fkey_labels ? mc_fkey_labels->text : nullptr);
    }
    return fail("mc_enable_joy() failed - %s\n", rc);
}

int disable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    // An axis already off only has its joy_mask bit cleared, without a round trip to the card.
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
        // The label returns to kHostControl only when every axis is released; disabling a single
        // axis leaves the current label in place.
        if (axis == MC_ALL_AXES)
            fkey_label(mci, kHostControl);
    }
    return fail("mc_disable_joy() failed - %s\n", rc);
}

// Sends every motor collected by queue_joystick in one action 9 run: enable_mask names those to
// turn on, queued_mask all those to change.
int execute_queue(mc_info_t *mci)
{
    ModuleState &q = module();
    // An empty queue sends nothing to the card and only drops any leftover enable bits.
    if (q.queued_mask == 0) {
        q.enable_mask = 0;
        return 0;
    }
    int rc = mc_pmac_put_joy_var_long(mci, 0, q.enable_mask);
    if (rc == 0)
        rc = mc_pmac_put_joy_var_long(mci, 1, q.queued_mask);
    if (rc == 0)
        rc = mc_pmac_run_action(mci, 9, 1, 1, kTimeout);
    // Motor m owns bit 1 << (m - 1), e.g. motor 3 is bit 4; the loop stops at the first motor that
    // fails to read back or to reach its state.
    for (int m = 1; m <= 8 && rc == 0; ++m) {
        const int bit = 1 << (m - 1);
        if (!(q.queued_mask & bit))
            continue;
        const bool on = (q.enable_mask & bit) != 0;
        // A zero label selects the motor-number form of the messages below.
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
    // Both masks are cleared whatever the outcome, so a failed run does not carry into the next
    // queue.
    q.queued_mask = q.enable_mask = 0;
    return rc;
}

// op 0 queues an enable, 1 a disable, 2 runs the queue and 3 discards it; values outside 0 to 3
// are refused.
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
    // Reports already on return at once, without rewriting the card.
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0 && !mc_feature_supported(0, mci, 0))
        rc = ERR_NOT_IMPLEMENTED;
    if (rc == 0)
        rc = mc_pmac_put_interrupt_var_long(mci, 7, 1);
    // The start time, the on flag and the handle's event state change only after the card accepted
    // the write, so they follow the card's setting.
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
    // Unlike enabling, disabling always writes the card, even when reports are already off.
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
    // Without feature 3 the call succeeds and changes nothing, neither on the card nor in
    // pos_report.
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
    // Cached flags change only after every card write succeeded; with MC_ALL_AXES, axes without a
    // motor are set to 0 rather than v.
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
        if (axis == MC_ALL_AXES)
            mci->axis[a].pos_report = has_motor(mci->axis[a]) ? static_cast<uint8_t>(v) : 0;
        else if (a == axis)
            mci->axis[a].pos_report = static_cast<uint8_t>(v);
    }
    return fail("mc_axis_pos_report_pmac() failed - %s\n", rc);
}

} // namespace qx::motion::pmac_ops
