// The PMAC backend's stage functions: clamps, vector and delayed motion, auto clamp
// and auto focus.

#include "motion/backend_pmac.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"

namespace qx::motion::pmac_ops {

int clamp(mc_info_t *mci, uint16_t axis, bool on)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > MC_ALL_AXES)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < MC_MAX_AXES && (!mci->axis[axis].active || !has_motor(mci->axis[axis])))
        rc = ERR_MC_AXIS_INACTIVE;
    // The motor bit is taken only when the checks passed, so an out-of-range axis never indexes
    // mci->axis.
    const int32_t s = axis == MC_ALL_AXES ? -1 : (rc == 0 ? motor_bit(mci->axis[axis]) : 0);
    // g_status is cleared first so a nonzero value after action 24 comes from this run;
    // g_clamp_request holds the motors to clamp (0 when unclamping) and g_clamp_select the motors
    // affected.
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
        // Motor config variable 49 holds the park enable; ERR_MC_WRONG_VERSION ends the per-axis
        // checks without an error.
        int r = mc_pmac_get_motor_config_var_long(mci, 49, ax.motor_num, &park);
        if (r == ERR_MC_WRONG_VERSION)
            break;
        if (r != 0) {
            u_msg_sink("mc_clamp_stage() failed getting park enable for %c - %s\n", ax.label,
                       u_error_name(r));
            rc = r;
            break;
        }
        // Motors whose value lacks bit 0x400 are not checked.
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
    // out stays 0 unless a read succeeds with bit 1 of m_park clear; an inactive axis or one
    // without a motor reads as unclamped and succeeds.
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
    // Clearing the focus zero writes -1, not 0.
    return put_general(mci, g_focus_zero, -1, "mc_auto_focus_zero_clear_pmac() failed - %s\n");
}

// A flag of the card's general variable id: its bit (any bit set: -1).
int general_flag(mc_info_t *mci, int id, int bit, uint8_t *out, const char *format)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, id, &v);
    // With bit < 0 any nonzero value gives 1; otherwise the single bit is returned, e.g. v = 5
    // gives 1 for bits 0 and 2 and 0 for bit 1.
    if (rc == 0)
        *out = bit < 0 ? v != 0 : (v >> bit) & 1;
    return fail(format, rc);
}
int is_auto_focus_enabled(mc_info_t *mci, uint8_t *out)
{
    return general_flag(mci, g_focus_state, 0, out, "mc_is_auto_focus_enabled_pmac() failed - %s\n");
}
int is_auto_focus_zero_set(mc_info_t *mci, uint8_t *out)
{
    return general_flag(mci, g_focus_state, 2, out, "mc_is_auto_focus_zero_set_pmac() failed - %s\n");
}

int get_vect_motion(mc_info_t *mci, uint8_t *on)
{
    return general_flag(mci, g_vector, -1, on, "mc_get_vect_motion_pmac() failed - %s\n");
}
int get_delay_motion(mc_info_t *mci, uint8_t *on)
{
    return general_flag(mci, g_delay, -1, on, "mc_get_delay_motion_pmac() failed - %s\n");
}

int vect_motion(mc_info_t *mci, uint8_t on)
{
    int rc = mc_check_state(mci);
    int32_t v = 0;
    if (rc == 0)
        rc = mc_pmac_get_general_var_long(mci, g_vector, &v);
    // When the card already holds the requested state nothing is written and action 4 is not run;
    // any nonzero on counts as on.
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
    // Only switching off waits 100 ms after the write.
    if (rc == 0 && !on)
        qx::platform::sleep_ms(100);
    return fail("mc_delay_motion_pmac() failed - %s\n", rc);
}

int cancel_delayed_motion(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    // m_start is cleared for every axis with a motor, active or not, before g_delay; the first
    // failing write stops the loop.
    for (uint16_t a = 0; a < MC_MAX_AXES && rc == 0; ++a)
        if (has_motor(mci->axis[a]))
            rc = mc_pmac_put_motor_var_long(mci, m_start, mci->axis[a].motor_num, 0);
    if (rc == 0)
        rc = mc_pmac_put_general_var_long(mci, g_delay, 0);
    forget_unfinished_moves(mci); // held targets that will never be reached
    return fail("mc_cancel_delayed_motion_pmac() failed - %s\n", rc);
}

} // namespace qx::motion::pmac_ops
