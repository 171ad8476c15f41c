// The PZT ramp nodes: the Triple PZT (62) for rampMux 0, the Large Aperture PZT power
// node (52) for rampMux 1.  Same objects as the ramp node's slots, plus the gains.
#include <cmath>

#include "devices/can/can_nodes_internal.h"
#include "devices/can/pdo_decoder.h"
#include "platform/c_entry.h"
#include "qx/ramps.h"

using namespace qx::can;

namespace qx::can {

// si must not be null; its sysType is read directly. Types not listed give RampPlayer::none.
RampPlayer ramp_player(const sys_info_t *si)
{
    switch (si->sysType) {
    case kBriskXRICO:
    case kBriskXRTVICO:
    case kLyra60:
    case kLyra6S:
    case kLyra70:
    case kLyra7S:
        return RampPlayer::ramp_node;
    case kTvrCan:
    case kArdenPH:
    case kOptCan:
    case kLyra6P:
    case kLyra7P:
        return RampPlayer::pzt_node;
    case SB_SYS_KST:
    case SB_SYS_WSTVR:
    case kKstCan:
    case kWsTvrCan:
    case kJifCan:
        return RampPlayer::wave_monitor;
    default:
        return RampPlayer::none;
    }
}

// Chooses the node by rampMux and checks that it is present. It also sets the SDO error code that
// the node's transfers should report. On any error, node and node_error are left untouched. A
// rampMux other than 0 or 1 is ERR_INVALID_PARAM.
int pzt_node(const sys_info_t *si, uint8_t *node, int *node_error)
{
    if (si->rampMux == 0) {
        if (!si->nodePresent[SB_PRESENT_TRIPLE_PZT]) {
            u_msg_sink("The triple PZT node is not available\n");
            return ERR_CAN_NODE_NOT_AVAIL;
        }
        *node = CAN_NODE_ID_TRIPLEPZT;
        *node_error = ERR_CAN_SDO_PZT_ERROR;
        return 0;
    }
    if (si->rampMux == 1) {
        if (!si->nodePresent[SB_PRESENT_LARGE_AP]) {
            u_msg_sink("The large aperture PZT power node is not available\n");
            return ERR_CAN_NODE_NOT_AVAIL;
        }
        *node = CAN_NODE_ID_LARGEAP;
        *node_error = ERR_CAN_SDO_LAP_ERROR;
        return 0;
    }
    u_msg_sink("Invalid parameter si->rampMux=%d\n", si->rampMux);
    return ERR_INVALID_PARAM;
}

} // namespace qx::can

namespace {

// Board, node and slot checks of one PZT ramp operation, before any traffic.
struct Target {
    uint8_t node = 0;
    int error = 0;
};
// slot -1 marks operations without a slot (start, status, errchk); other slots must be 0 to 3.
// Board is checked first, then slot, then node, so a bad slot is reported even when the node is
// absent.
int target(const sys_info_t *si, int slot, Target &t)
{
    if (int err = check_can_board(si))
        return err;
    if (slot != -1 && (slot < 0 || slot >= kRampSlots))
        return ERR_INVALID_PARAM;
    return pzt_node(si, &t.node, &t.error);
}
uint16_t slot_index(int slot)
{
    // Each slot has its own object: slot 0 is 0x2003, slot 3 is 0x2006.
    return uint16_t(0x2003 + slot);
}

} // namespace

extern "C" {

QX_API int can_pztramp_start(sys_info_t *si)
try {
    Target t;
    if (int err = target(si, -1, t))
        return err;
    // Writing 1 to object 0x2000 starts the ramp; reading the same object gives the status.
    return write_u8(t.node, 0x2000, 0, 1, t.error, "can_pztramp_start");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pztramp_status(sys_info_t *si, int *status)
try {
    Target t;
    if (int err = target(si, -1, t))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    uint8_t v = 0;
    int err = read_u8(t.node, 0x2000, 0, &v, t.error, "can_read_pztramp_status");
    if (err == 0)
        *status = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pztramp_select(sys_info_t *si, int slot)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    return write_u8(t.node, 0x2001, 0, uint8_t(slot), t.error, "can_write_pztramp_select");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pztramp_valid(sys_info_t *si, int slot, int *valid)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    if (valid == nullptr)
        return ERR_INVALID_PARAM;
    uint8_t v = 0;
    int err = read_u8(t.node, slot_index(slot), 1, &v, t.error, "can_read_pztramp_valid");
    if (err == 0)
        *valid = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pztramp_rate(sys_info_t *si, int slot, double rate)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    // No upper bound of its own (the 200 kHz limit is the ramp node's); a rate that is
    // negative, not a number or too large for the node's float is refused.
    if (!(rate >= 0.0) || !std::isfinite(static_cast<float>(rate * 1000.0)))
        return ERR_PARAM_OUT_OF_RANGE;
    // The node takes the rate multiplied by 1000 as a float: 2.5 is sent as 2500.0.
    return write_f32(t.node, slot_index(slot), 4, float(rate * 1000.0), t.error, "can_write_pztramp_rate");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pztramp_data(sys_info_t *si, int slot, const uint16_t *points, int nPoints)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    // All nPoints points go to subindex 5 in one SDO transfer of the packed block.
    if (points == nullptr || nPoints < 1 || nPoints > CAN_RAMP_POINTS)
        return ERR_PARAM_OUT_OF_RANGE;
    const auto block = ramp_block(points, nPoints, nPoints);
    return can_sdo_write2(t.node, slot_index(slot), 5, block.data(), uint32_t(block.size()), 1, t.error,
                          "can_write_pztramp_data");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pztramp_trigger(sys_info_t *si, int slot, const rr_ramp_hdr_t *hdr)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    // The ArdenPH node counts half frames: it receives 2 x frame + 1, which must fit.
    const char *caller = "can_write_pztramp_trigger";
    int frame = 0;
    // For ArdenPH, frame 8191 sends 16383 and fits; 8192 would send 16385 and is refused below.
    if (int err = can_ramp_trigger_frame(hdr, 16383, caller, &frame))
        return err;
    int value = si->sysType == kArdenPH ? 2 * frame + 1 : frame;
    if (value > 16383) {
        u_msg_sink("%s: calculated frameNumber=%d outside of valid range [%d,%d]\n", caller, value, 0, 16383);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    return write_u16(t.node, slot_index(slot), 2, uint16_t(value), t.error, caller);
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pztramp_gain(sys_info_t *si, int slot, int channel, int gain)
try {
    Target t;
    if (int err = target(si, slot, t))
        return err;
    if (channel < 1 || channel > 3)
        return ERR_INVALID_PARAM;
    if (gain < 0 || gain > 16383)
        return ERR_PARAM_OUT_OF_RANGE;
    // Channels 1 to 3 map to subindices 6 to 8.
    return write_u16(t.node, slot_index(slot), uint8_t(5 + channel), uint16_t(gain), t.error,
                     "can_write_pztramp_gain");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pztramp_errchk(sys_info_t *si, uint32_t *errchk)
try {
    Target t;
    if (int err = target(si, -1, t))
        return err;
    if (errchk == nullptr)
        return ERR_INVALID_PARAM;
    // Object 0x1002 is the CANopen manufacturer status register.
    return read_u32(t.node, 0x1002, 0, errchk, t.error, "can_read_pztramp_errchk");
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
