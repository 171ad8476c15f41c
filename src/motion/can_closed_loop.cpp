// Axes whose position loop a CAN servo amplifier closes on the interferometer board:
// amplifier status and reset, the external closed-loop switch, the settle decision
// and the home-ok flag.
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/host_hooks.h"
#include "motion/motion_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/can_nodes.h"

namespace {

// Object indices on the amplifier node; each one is read or written at subindex 0 through read_amp
// and write_amp.
constexpr uint16_t kStatusword = 0x6041;
constexpr uint16_t kStatusRegister = 0x1002;
constexpr uint16_t kControlword = 0x6040;
constexpr uint16_t kPositionInternal = 0x6063;
constexpr uint16_t kPositionWindow = 0x6067;
constexpr uint16_t kFollowingError = 0x60F4;
constexpr uint16_t kClosedLoopSwitch = 0x21D6;
// The fault tests use bit 3 of the statusword and bit 19 of the status register; kFaultReset is
// controlword bit 7.
constexpr uint32_t kStatuswordFault = 0x0008;
constexpr uint32_t kRegisterFault = 0x80000;
constexpr uint16_t kFaultReset = 0x0080;

// A null mci gives ERR_MC_NOT_AVAIL; an axis out of range or one not closed over CAN is logged
// with op and gives ERR_INTERNAL_QX.
int refuse_open_loop(mc_info_t *mci, uint16_t axis, const char *op)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    if (axis >= MC_MAX_AXES || mci->axis[axis].can_closed_loop == 0) {
        u_msg_sink("%s: mci->axis[axis].can_closed_loop == FALSE\n", op);
        return ERR_INTERNAL_QX;
    }
    return 0;
}

int read_amp(uint8_t node, uint16_t index, void *value, uint32_t size, const char *op)
{
    return can_sdo_read2(node, index, 0, value, size, 1, ERR_CAN_SDO_CLM_ERROR, op);
}

int write_amp(uint8_t node, uint16_t index, const void *value, uint32_t size, const char *op)
{
    return can_sdo_write2(node, index, 0, value, size, 1, ERR_CAN_SDO_CLM_ERROR, op);
}

// Whole seconds of wall-clock time since the epoch, truncated; the cached status time and the
// settle timer both use it.
int64_t wall_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(qx::platform::wall_now().time_since_epoch())
        .count();
}

// The amplifier node of node_axis, for op on the closed-loop axis.
int amp_node(mc_info_t *mci, uint16_t axis, uint16_t node_axis, const char *op, uint8_t *node)
{
    if (int rc = refuse_open_loop(mci, axis, op))
        return rc;
    // axis is checked but the node of node_axis is returned; the closed-loop switch functions pass
    // the Z axis here, so they talk to the Z node.
    return mc_ccl_axis_node(mci, node_axis, node);
}

// The seam's forms for the serial backend: 0 when ready, else why not.
int seam_amplifier_ok(mc_info_t *mci, uint16_t axis, bool reset)
{
    uint8_t ok = 0;
    // reset maps to allow_reset 1, so a faulted amplifier is reset at most once per call.
    if (int rc = mc_ccl_amplifier_ok(mci, axis, reset ? 1 : 0, &ok))
        return rc;
    return ok ? 0 : ERR_MC_CAN_AMPLIFIER_FAULT;
}
int seam_amp_fault(mc_info_t *mci, uint16_t axis, uint8_t *fault)
{
    // fault must be non-null; this form never resets the amplifier.
    uint8_t ok = 0;
    if (int rc = mc_ccl_amplifier_ok(mci, axis, 0, &ok))
        return rc;
    *fault = ok ? 0 : 1;
    return 0;
}

} // namespace

namespace qx::motion {

// Installed at start-up (see seams.cpp): the closed-loop operations of this file.
ClosedLoopOps can_closed_loop_ops()
{
    // The seven entries fill ClosedLoopOps by position, so their order must follow its member
    // order.
    return ClosedLoopOps{mc_ccl_init,        seam_amplifier_ok,      mc_ccl_get_home_ok,
                         mc_ccl_set_home_ok, mc_ccl_get_closed_loop, mc_ccl_set_closed_loop,
                         seam_amp_fault};
}

} // namespace qx::motion

extern "C" {

int mc_ccl_axis_node(mc_info_t *mci, uint16_t axis, uint8_t *node)
try {
    // node is zeroed first, so every failure after this leaves 0 behind.
    if (node)
        *node = 0;
    if (!mci || !node)
        return ERR_INVALID_PARAM;
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    const struct {
        uint16_t mc_info_t::*role;
        uint8_t node;
    } roles[] = {{&mc_info_t::x_axis, 16},
                 {&mc_info_t::y_axis, 18},
                 {&mc_info_t::z_axis, 20},
                 {&mc_info_t::p_axis, 22},
                 {&mc_info_t::r_axis, 24}};
    // The first role whose axis number equals axis gives its node, e.g. z_axis 2 and axis 2 give
    // node 20; an axis with no role fails.
    for (const auto &r : roles)
        if (mci->*(r.role) == axis) {
            *node = r.node;
            return 0;
        }
    return ERR_MC_INVALID_AXIS;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_get_amplifier_status(mc_info_t *mci, uint16_t axis, uint32_t *statusword,
                                uint32_t *status_register)
try {
    const char *op = "mc_ccl_get_amplifier_status";
    uint8_t node = 0;
    if (int rc = amp_node(mci, axis, axis, op, &node))
        return rc;
    // The statusword is 16 bits and the status register 32; both must read before anything is
    // cached.
    uint16_t sw = 0;
    uint32_t reg = 0;
    if (int rc = read_amp(node, kStatusword, &sw, sizeof sw, op))
        return rc;
    if (int rc = read_amp(node, kStatusRegister, &reg, sizeof reg, op))
        return rc;
    // The cached status and its time are refreshed on every successful call, even when the caller
    // passes no outputs.
    mc_axis_t &ax = mci->axis[axis];
    ax.amp_statusword = sw;
    ax.amp_status_register = reg;
    ax.amp_status_time = wall_seconds();
    if (statusword)
        *statusword = sw;
    if (status_register)
        *status_register = reg;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// One 32-bit object of a closed-loop axis's amplifier.
static int read_amp_i32(mc_info_t *mci, uint16_t axis, uint16_t index, int32_t *out, const char *op)
{
    uint8_t node = 0;
    if (int rc = amp_node(mci, axis, axis, op, &node))
        return rc;
    int32_t v = 0;
    if (int rc = read_amp(node, index, &v, sizeof v, op))
        return rc;
    if (out)
        *out = v;
    return 0;
}

int mc_ccl_get_amplifier_position_window(mc_info_t *mci, uint16_t axis, int32_t *window)
try {
    return read_amp_i32(mci, axis, kPositionWindow, window, "mc_ccl_get_amplifier_position_window");
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_get_amplifier_position_error(mc_info_t *mci, uint16_t axis, int32_t *error)
try {
    return read_amp_i32(mci, axis, kFollowingError, error, "mc_ccl_get_amplifier_position_error");
} catch (...) {
    return qx::c_entry_failed();
}

// The fault resets on the rising edge of controlword bit 7.
int mc_ccl_reset_amplifier(mc_info_t *mci, uint16_t axis)
try {
    const char *op = "mc_ccl_reset_amplifier";
    uint8_t node = 0;
    if (int rc = amp_node(mci, axis, axis, op, &node))
        return rc;
    uint16_t cw = 0;
    if (int rc = read_amp(node, kControlword, &cw, sizeof cw, op))
        return rc;
    // Clearing bit 7 first gives a rising edge even if the bit was left set; it stays set after
    // this call.
    cw = static_cast<uint16_t>(cw & ~kFaultReset);
    if (int rc = write_amp(node, kControlword, &cw, sizeof cw, op))
        return rc;
    cw = static_cast<uint16_t>(cw | kFaultReset);
    if (int rc = write_amp(node, kControlword, &cw, sizeof cw, op))
        return rc;
    // After the reset the internal position object is written with 0.
    const uint32_t zero = 0;
    return write_amp(node, kPositionInternal, &zero, sizeof zero, op);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_amplifier_ok(mc_info_t *mci, uint16_t axis, uint8_t allow_reset, uint8_t *ok)
try {
    uint32_t sw = 0, reg = 0;
    if (int rc = mc_ccl_get_amplifier_status(mci, axis, &sw, &reg))
        return rc;
    // A fault bit in either word counts as a fault.
    bool faulted = (sw & kStatuswordFault) || (reg & kRegisterFault);
    if (faulted) {
        mc_ccl_set_home_ok(mci, axis, 0);     // the home is no longer trusted
        mci->axis[axis].ipos = MC_IPOS_EMPTY; // nor the position it was told to hold
        // Only allow_reset equal to 1 resets; the status is read again after 2 s, and home_ok
        // stays cleared even when the reset cures the fault.
        if (allow_reset == 1) {
            if (int rc = mc_ccl_reset_amplifier(mci, axis))
                return rc;
            qx::platform::sleep_ms(2000);
            qx::host_idle();
            if (int rc = mc_ccl_get_amplifier_status(mci, axis, &sw, &reg))
                return rc;
            faulted = (sw & kStatuswordFault) || (reg & kRegisterFault);
        }
    }
    if (ok)
        *ok = faulted ? 0 : 1;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_get_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t *on)
try {
    const char *op = "mc_ccl_get_closed_loop";
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint8_t node = 0;
    // axis is checked, but the switch is read on the Z axis's node.
    if (int rc = amp_node(mci, axis, mci->z_axis, op, &node))
        return rc;
    uint16_t v = 0;
    if (int rc = read_amp(node, kClosedLoopSwitch, &v, sizeof v, op))
        return rc;
    // Bit 1 (0x0002) of the switch object reports the on state.
    if (on)
        *on = (v & 0x0002) ? 1 : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_set_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t on)
try {
    const char *op = "mc_ccl_set_closed_loop";
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint8_t node = 0;
    if (int rc = amp_node(mci, axis, mci->z_axis, op, &node))
        return rc;
    // Only on == 1 writes 2; any other value writes 0 and switches the loop off.
    const uint16_t v = on == 1 ? 2 : 0;
    return write_amp(node, kClosedLoopSwitch, &v, sizeof v, op);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_init(mc_info_t *mci, uint16_t axis)
try {
    int rc = 0;
    uint32_t status = 0;
    // A DMI status error gets one reset, a 1 s wait and a second read; an error that persists
    // fails with ERR_MC_CAN_CLOSED_LOOP_DMI_INIT.
    rc = can_dmi_read_all_status(&status);
    if (rc == 0 && (status & CAN_DMI_STATUS_ERROR)) {
        rc = can_dmi_reset();
        if (rc == 0) {
            qx::platform::sleep_ms(1000);
            qx::host_idle();
            rc = can_dmi_read_all_status(&status);
            if (rc == 0 && (status & CAN_DMI_STATUS_ERROR))
                rc = ERR_MC_CAN_CLOSED_LOOP_DMI_INIT;
        }
    }
    uint8_t ok = 0;
    // The amplifier is checked with reset allowed, and the loop is switched on only when it
    // reports ok.
    if (rc == 0)
        rc = mc_ccl_amplifier_ok(mci, axis, 1, &ok);
    if (rc == 0 && !ok)
        rc = ERR_MC_CAN_CLOSED_LOOP_AMP_INIT;
    if (rc == 0)
        rc = mc_ccl_set_closed_loop(mci, axis, 1);
    if (rc != 0)
        u_msg_sink("%s failed: %s\n", "mc_ccl_init", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// The caller keeps *start across repeated calls: 0 starts the timer, and until five seconds have
// passed the answer is 0 with settled 0; after that the loop is briefly switched off to read the
// position window and following error.
int mc_ccl_check_settled(mc_info_t *mci, uint16_t axis, int64_t *start, uint8_t *settled)
try {
    if (settled)
        *settled = 0;
    if (!start)
        return ERR_INVALID_PARAM;
    const int64_t now = wall_seconds();
    if (*start == 0) {
        *start = now;
        return 0;
    }
    // now - *start must exceed 5, so a start at t = 100 is first checked at t = 106.
    if (now - *start <= 5)
        return 0;
    int rc = mc_ccl_set_closed_loop(mci, axis, 0);
    if (rc != 0)
        return rc;
    int32_t window = 0, error = 0;
    rc = mc_ccl_get_amplifier_position_window(mci, axis, &window);
    if (rc == 0)
        rc = mc_ccl_get_amplifier_position_error(mci, axis, &error);
    if (rc == 0) {
        // The limit is twice the window rounded half up: window 10 gives 20, so error -21 times
        // out and error 20 counts as settled.
        const double limit = std::trunc(2.0 * window + 0.5);
        if (std::fabs(static_cast<double>(error)) > limit)
            rc = ERR_MC_CAN_CLOSED_LOOP_TIMEOUT;
        else if (settled)
            *settled = 1;
    }
    mc_ccl_set_closed_loop(mci, axis, 1); // back on whatever happened above
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_set_home_ok(mc_info_t *mci, uint16_t axis, uint8_t ok)
try {
    const char *op = "mc_ccl_set_home_ok";
    int rc = refuse_open_loop(mci, axis, op);
    if (rc == 0) {
        // ok == 1 first clears the board's home-required state and marks the axis only if that
        // succeeded; any other value clears the flag locally without touching the board.
        if (ok == 1) {
            rc = can_dmi_reset_home_required();
            if (rc == 0)
                mci->axis[axis].home_ok = 1;
        } else {
            mci->axis[axis].home_ok = 0;
        }
    }
    if (rc != 0)
        u_msg_sink("%s: %s\n", op, u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_get_home_ok(mc_info_t *mci, uint16_t axis, uint8_t *ok)
try {
    const char *op = "mc_ccl_get_home_ok";
    if (ok)
        *ok = 0;
    int rc = refuse_open_loop(mci, axis, op);
    // The board is asked only when the cached flag is 1; if it still requires homing, the cache is
    // dropped and *ok stays 0.
    if (rc == 0 && mci->axis[axis].home_ok == 1) {
        uint8_t required = 1;
        rc = can_dmi_home_required(&required);
        if (rc == 0) {
            if (required)
                mci->axis[axis].home_ok = 0;
            else if (ok)
                *ok = 1;
        }
    }
    if (rc != 0)
        u_msg_sink("%s: %s\n", op, u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_ccl_set_z_closed_loop(sys_info_t *si, uint8_t on)
try {
    int rc = 0;
    mc_info_t *mci = si ? si->motionCtrlInfo : nullptr;
    // Each precondition is checked in order with its own message and gives ERR_INTERNAL_QX;
    // MC_AXIS_NOT_FOUND is tested before the range check.
    if (!si || !si->zExternalClosedLoop) {
        u_msg_sink("sip->zExternalClosedLoop == FALSE\n");
        rc = ERR_INTERNAL_QX;
    } else if (!mci) {
        u_msg_sink("sip->motionCtrlInfo == NULL\n");
        rc = ERR_INTERNAL_QX;
    } else if (mci->z_axis == MC_AXIS_NOT_FOUND) {
        u_msg_sink("mci->z_axis == MC_AXIS_NOT_FOUND\n");
        rc = ERR_INTERNAL_QX;
    } else if (mci->z_axis >= MC_MAX_AXES || !mci->axis[mci->z_axis].can_closed_loop) {
        u_msg_sink("mci->axis[mci->z_axis].can_closed_loop == FALSE\n");
        rc = ERR_INTERNAL_QX;
    } else {
        rc = mc_ccl_set_closed_loop(mci, mci->z_axis, on);
    }
    if (rc != 0)
        u_msg_sink("%s: %s\n", "mc_ccl_set_z_closed_loop", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
