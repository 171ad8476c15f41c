// The serial controller backend's joystick and position reports.

#include "common/handle_value.h"
#include "motion/backend_nova.h"
#include "motion/motion_internal.h"
#include "platform/clock.h"
#include "qx/devthread.h"

namespace qx::motion::nova_ops {

// Axes 0..5 concerned by wire axis w that are active.
template <typename F> void each_concerned(mc_info_t *mci, int w, F f)
{
    // Calls f for each active axis among 0..5 that w names; kWireAll names all of them.
    for (int a = 0; a < 6; ++a)
        if ((w == kWireAll || a == w) && mci->axis[a].active)
            f(a);
}

// Status 6 is taken as joystick on. Every concerned axis must agree with want_on, or the result is
// ERR_MC_JOYSTICK_ENABLE for enabling and disabling alike.
int joystick_status_check(mc_info_t *mci, int w, bool want_on)
{
    uint16_t s[MC_MAX_AXES] = {};
    int rc = get_status(mci, w == kWireAll ? MC_ALL_AXES : static_cast<uint16_t>(w), s);
    if (rc != 0)
        return rc;
    bool ok = true;
    each_concerned(mci, w, [&](int a) {
        // A full status read is indexed by axis, while a single-axis read answers in s[0].
        const uint16_t v = w == kWireAll ? s[a] : s[0];
        if ((v == 6) != want_on)
            ok = false;
    });
    return ok ? 0 : ERR_MC_JOYSTICK_ENABLE;
}

int enable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    const int w = axis == MC_ALL_AXES ? kWireAll : axis <= kWireAll ? axis : -1;
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    // A single axis already on only gets its mask bit set; nothing is sent.
    if (rc == 0 && w != kWireAll && mci->axis[w].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << w));
        return 0;
    }
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "JE", static_cast<unsigned short>(w));
    // The controller's status is checked only when feature 6 is supported.
    if (rc == 0 && mc_feature_supported(6, mci, 0))
        rc = joystick_status_check(mci, w, true);
    if (rc != 0)
        return fail("mc_enable_joy() failed - %s\n", rc);
    // On success all six axes, active or not, are flagged and lose their cached ipos for kWireAll.
    // Example: w = 2 adds bit 4 to the mask, and kWireAll sets 63, bits 0..5.
    for (int a = 0; a < 6; ++a)
        if (w == kWireAll || a == w) {
            mci->axis[a].joy_on = 1;
            mci->axis[a].ipos = MC_IPOS_EMPTY;
        }
    mci->joy_mask = w == kWireAll ? 63 : static_cast<uint8_t>(mci->joy_mask | (1u << w));
    return 0;
}

int disable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    const int w = axis == MC_ALL_AXES ? kWireAll : axis <= kWireAll ? axis : -1;
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && w != kWireAll && !mci->axis[w].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << w));
        return 0;
    }
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "JD", static_cast<unsigned short>(w));
    if (rc == 0) {
        // Waits 50 ms before the status check, which always runs when disabling.
        sleep_ms(50);
        rc = joystick_status_check(mci, w, false);
    }
    if (rc != 0)
        return fail("mc_disable_joy() failed - %s\n", rc);
    for (int a = 0; a < 6; ++a)
        if (w == kWireAll || a == w)
            mci->axis[a].joy_on = 0;
    mci->joy_mask = w == kWireAll ? 0 : static_cast<uint8_t>(mci->joy_mask & ~(1u << w));
    return 0;
}

int queue_joystick(mc_info_t *mci, uint16_t axis, int op)
{
    // Ops 2 and 3 only check the state. 0 enables, 1 disables, and only a single axis 0..5 is
    // accepted.
    if (op == 2 || op == 3)
        return mc_check_state(mci);
    if (op != 0 && op != 1)
        return ERR_PARAM_OUT_OF_RANGE;
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    return op == 0 ? enable_joystick(mci, axis) : disable_joystick(mci, axis);
}

int enable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    // Already on returns 0 without sending, and feature 0 must be supported.
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0 && !mc_feature_supported(0, mci, 0))
        rc = ERR_NOT_IMPLEMENTED;
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "PE");
    if (rc != 0)
        return fail("mc_enable_pos_report_nova() failed - %s\n", rc);
    // The start time lets get_event drop reports for the first 3000 ms.
    report_start[mci] = qx::platform::now_ms();
    mci->pos_report_on = 1;
    dev_set_event_state(qx::handle_value(mci->handle), 1);
    return 0;
}

int disable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    // PD is always sent; the recorded start stays in report_start.
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "PD");
    if (rc != 0)
        return fail("mc_disable_pos_report_nova() failed - %s\n", rc);
    mci->pos_report_on = 0;
    dev_set_event_state(qx::handle_value(mci->handle), 0);
    return 0;
}

int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    int rc = mc_check_state(mci);
    // Without feature 3 the call quietly succeeds, but only when the state check passed.
    if (rc == 0 && !mc_feature_supported(3, mci, 0))
        return 0;
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %hu ", "AP", static_cast<unsigned short>(w),
                      static_cast<unsigned short>(on));
    if (rc != 0)
        return fail("mc_axis_pos_report_nova() failed - %s\n", rc);
    // For kWireAll, axes 0..5 take on and axes 6 and 7 are set to 0.
    if (w == kWireAll) {
        for (int a = 0; a < MC_MAX_AXES; ++a)
            mci->axis[a].pos_report = a < 6 ? on : 0;
    } else {
        mci->axis[w].pos_report = on;
    }
    return 0;
}

} // namespace qx::motion::nova_ops
