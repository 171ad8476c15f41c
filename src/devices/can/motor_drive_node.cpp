// Dual motor drive nodes (a diffuser disk as motor 1, a positioner as motor 2) and the
// wrappers of the four node families built on them: ring-spot and diffuser disk (68),
// zoom and diffuser disk (70), focus and ND wheel (64), auxiliary motor (66).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "devices/can/can_events.h"
#include "devices/can/can_nodes_internal.h"
#include "devices/can/can_seams.h"
#include "devices/can/can_sync.h"
#include "platform/c_entry.h"

using namespace qx::can;

namespace {

// The node-level operations return this code for a refused transfer; the family wrappers below
// turn it into their node's own code.
constexpr int kDmdErr = ERR_CAN_SDO_DMD_ERROR;

// Node ids come from the caller; whether the node is present is checked only by the family
// wrappers.
int dmd_board(const sys_info_t *si)
{
    return check_can_board(si, ERR_INVALID_PARAM);
}

// Same inversion as the LED node's: with invert, 1000 travels as 64535 and reading it back with
// invert gives 1000.
uint16_t level_on_bus(int level, int invert)
{
    return invert ? uint16_t(~unsigned(level) & 0xFFFFu) : uint16_t(level);
}

} // namespace

extern "C" {

// Motor 1 control is one byte at 0x2000 sub 0; the mode is at 0x2002 and the target velocity at
// 0x2004.
QX_API int can_read_dmd_motor1_control(sys_info_t *si, uint8_t nodeId, uint8_t *control)
try {
    if (int err = dmd_board(si))
        return err;
    if (control == nullptr)
        return ERR_INVALID_PARAM;
    return read_u8(nodeId, 0x2000, 0, control, kDmdErr, "can_read_dmd_motor1_control");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor1_control(sys_info_t *si, uint8_t nodeId, uint8_t control)
try {
    if (int err = dmd_board(si))
        return err;
    return write_u8(nodeId, 0x2000, 0, control, kDmdErr, "can_write_dmd_motor1_control");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor1_mode(sys_info_t *si, uint8_t nodeId, int mode)
try {
    if (int err = dmd_board(si))
        return err;
    // Modes 0 to 4 are accepted; others are logged and refused before any traffic.
    if (mode < 0 || mode > 4) {
        u_msg_sink("%s: invalid mode=%d\n", "can_write_dmd_motor1_mode", mode);
        return ERR_INVALID_PARAM;
    }
    return write_u8(nodeId, 0x2002, 0, uint8_t(mode), kDmdErr, "can_write_dmd_motor1_mode");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor1_targetVel(sys_info_t *si, uint8_t nodeId, double velocity)
try {
    if (int err = dmd_board(si))
        return err;
    // Written in the negated form so NaN is refused too; the value is narrowed to a 32-bit float
    // before it is sent.
    if (!(velocity >= 10.0 && velocity <= 10000.0))
        return ERR_PARAM_OUT_OF_RANGE;
    return write_f32(nodeId, 0x2004, 0, float(velocity), kDmdErr, "can_write_dmd_motor1_targetVel");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor2_control(sys_info_t *si, uint8_t nodeId, uint8_t control)
try {
    if (int err = dmd_board(si))
        return err;
    return write_u8(nodeId, 0x2020, 0, control, kDmdErr, "can_write_dmd_motor2_control");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_dmd_motor2_status(sys_info_t *si, uint8_t nodeId, uint8_t *status)
try {
    if (int err = dmd_board(si))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    return read_u8(nodeId, 0x2021, 0, status, kDmdErr, "can_read_dmd_motor2_status");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_dmd_motor2_llcLevel(sys_info_t *si, uint8_t nodeId, int *level, int invert)
try {
    if (int err = dmd_board(si))
        return err;
    if (level == nullptr)
        return ERR_INVALID_PARAM;
    uint16_t v = 0;
    // The motor 2 level lives at 0x2028 as a 16-bit word, read and written through the same
    // inversion.
    int err = read_u16(nodeId, 0x2028, 0, &v, kDmdErr, "can_read_dmd_motor2_llcLevel");
    if (err == 0)
        *level = level_on_bus(v, invert);
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor2_llcLevel(sys_info_t *si, uint8_t nodeId, int level, int invert)
try {
    if (int err = dmd_board(si))
        return err;
    if (level < 0 || level > 65535)
        return ERR_PARAM_OUT_OF_RANGE;
    // Built by hand rather than through write_u16 because the activity flag depends on the AGC
    // thread.
    uint8_t b[2];
    put_le16(b, level_on_bus(level, invert));
    // AGC corrections must not keep the instrument awake.
    int activity = agc_thread_running() ? 0 : 1;
    return can_sdo_write2(nodeId, 0x2028, 0, b, 2, activity, kDmdErr, "can_write_dmd_motor2_llcLevel");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_dmd_motor2_maxCurrent(sys_info_t *si, uint8_t nodeId, int *current)
try {
    if (int err = dmd_board(si))
        return err;
    if (current == nullptr)
        return ERR_INVALID_PARAM;
    uint16_t v = 0;
    // The maximum current at 0x2036 is read unsigned, so it lies in 0..65535.
    int err = read_u16(nodeId, 0x2036, 0, &v, kDmdErr, "can_read_dmd_motor2_maxCurrent");
    if (err == 0)
        *current = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_motor2_current(sys_info_t *si, uint8_t nodeId, int current)
try {
    if (int err = dmd_board(si))
        return err;
    int most = 0;
    // The maximum is read first; its failure returns that read's code and nothing is written.
    if (int err = can_read_dmd_motor2_maxCurrent(si, nodeId, &most))
        return err;
    // The node's maximum bounds the current: a larger one (the auxiliary motor always
    // asks for 500) is sent as the maximum with its sign.
    most = std::min(most, int(INT16_MAX));
    // Example: with a maximum of 300, 500 is sent as 300 and -500 as -300; a maximum of 0 forces
    // 0. Capping at INT16_MAX keeps the result in a signed 16-bit range.
    current = std::clamp(current, -most, most);
    // Negative currents go out in two's complement: -300 becomes 0xFED4.
    return write_u16(nodeId, 0x2034, 0, uint16_t(int16_t(current)), kDmdErr, "can_write_dmd_motor2_current");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_dmd_motor2_position(sys_info_t *si, uint8_t nodeId, int *position)
try {
    if (int err = dmd_board(si))
        return err;
    if (position == nullptr)
        return ERR_INVALID_PARAM;
    // The position is a single byte, so 0..255.
    uint8_t v = 0;
    int err = read_u8(nodeId, 0x2047, 0, &v, kDmdErr, "can_read_dmd_motor2_position");
    if (err == 0)
        *position = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_dmd_keypress_mode(sys_info_t *si, uint8_t nodeId, uint8_t *mode)
try {
    if (int err = dmd_board(si))
        return err;
    if (mode == nullptr)
        return ERR_INVALID_PARAM;
    // The keypress mode is sub-index 8 of 0x2044, one byte, for reads and writes alike.
    return read_u8(nodeId, 0x2044, 8, mode, kDmdErr, "can_read_dmd_keypress_mode");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_dmd_keypress_mode(sys_info_t *si, uint8_t nodeId, uint8_t mode)
try {
    if (int err = dmd_board(si))
        return err;
    return write_u8(nodeId, 0x2044, 8, mode, kDmdErr, "can_write_dmd_keypress_mode");
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"

// ---- Node families ------------------------------------------------------------------

namespace {

// One node family: which nodePresent slot gates it, its node id, the code that replaces a generic
// refusal, and the absence message taking the wrapper name.
struct Family {
    int present; // index into nodePresent
    uint8_t node;
    int error; // the node's code for ERR_CAN_SDO_DMD_ERROR
    const char *absent;
};

constexpr Family kRingSpot{SB_PRESENT_DD_RS, CAN_NODE_ID_DD_RS, ERR_CAN_SDO_ROF_ERROR,
                           "%s: CAN Ring-of-Fire and Diffuser Disk node is not available\n"};
constexpr Family kZoomDisk{SB_PRESENT_DD_ZOOM, CAN_NODE_ID_DD_ZOOM, ERR_CAN_SDO_ZOOM_ERROR,
                           "%s: CAN Zoom and Diffuser Disk node is not available\n"};
constexpr Family kFocusNdw{SB_PRESENT_FOCUS_NDW, CAN_NODE_ID_FOCUS_NDW, ERR_CAN_SDO_NDW_ERROR,
                           "%s: CAN Focus and ND Wheel node is not available\n"};

// Presence first (no traffic for an absent node), then the node operation, whose
// generic refusal becomes the family's code.
template <typename Op>
int family_call(sys_info_t *si, const Family &f, const char *name, Op op, int error = 0)
{
    // A null record is refused before nodePresent is read.
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // An absent node gets a time-stamped message naming the wrapper and ERR_CAN_NODE_NOT_AVAIL,
    // with no bus traffic.
    if (!si->nodePresent[f.present]) {
        u_print_timestamped(f.absent, name);
        return ERR_CAN_NODE_NOT_AVAIL;
    }
    int err = op(f.node);
    // Only ERR_CAN_SDO_DMD_ERROR is replaced, by the override when non-zero or else the family's
    // code; range, parameter and library codes pass unchanged.
    return err == ERR_CAN_SDO_DMD_ERROR ? (error != 0 ? error : f.error) : err;
}

} // namespace

// Wraps the expression in a lambda that takes the family's node id and captures by reference, so
// the wrapper's own arguments are used directly.
#define QX_FAMILY_OP(fn, family, ...) family_call(si, family, fn, [&](uint8_t node) { return __VA_ARGS__; })

extern "C" {

// Each ring-spot wrapper checks the presence of node 68, then runs the generic motor operation on
// it.
QX_API int can_read_rs_dd_control(sys_info_t *si, uint8_t *control)
try {
    return QX_FAMILY_OP("can_read_rs_dd_control", kRingSpot, can_read_dmd_motor1_control(si, node, control));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_rs_dd_control(sys_info_t *si, uint8_t control)
try {
    return QX_FAMILY_OP("can_write_rs_dd_control", kRingSpot,
                        can_write_dmd_motor1_control(si, node, control));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_rs_dd_mode(sys_info_t *si, int mode)
try {
    return QX_FAMILY_OP("can_write_rs_dd_mode", kRingSpot, can_write_dmd_motor1_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_rs_status(sys_info_t *si, uint8_t *status)
try {
    return QX_FAMILY_OP("can_read_rs_status", kRingSpot, can_read_dmd_motor2_status(si, node, status));
} catch (...) {
    return qx::c_entry_failed();
}
// The ring-spot current goes through the motor 2 clamp, so it never exceeds the node's maximum.
QX_API int can_write_rs_current(sys_info_t *si, int current)
try {
    return QX_FAMILY_OP("can_write_rs_current", kRingSpot, can_write_dmd_motor2_current(si, node, current));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_rs_maxCurrent(sys_info_t *si, int *current)
try {
    return QX_FAMILY_OP("can_read_rs_maxCurrent", kRingSpot,
                        can_read_dmd_motor2_maxCurrent(si, node, current));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_rs_position(sys_info_t *si, int *position)
try {
    return QX_FAMILY_OP("can_read_rs_position", kRingSpot, can_read_dmd_motor2_position(si, node, position));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_rs_keypress_mode(sys_info_t *si, uint8_t *mode)
try {
    return QX_FAMILY_OP("can_read_rs_keypress_mode", kRingSpot, can_read_dmd_keypress_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_rs_keypress_mode(sys_info_t *si, uint8_t mode)
try {
    return QX_FAMILY_OP("can_write_rs_keypress_mode", kRingSpot, can_write_dmd_keypress_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}

// The zoom-disk wrappers mirror the ring-spot ones at node 70 with the zoom refusal code, plus the
// target velocity.
QX_API int can_read_zoom_dd_control(sys_info_t *si, uint8_t *control)
try {
    return QX_FAMILY_OP("can_read_zoom_dd_control", kZoomDisk,
                        can_read_dmd_motor1_control(si, node, control));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_zoom_dd_control(sys_info_t *si, uint8_t control)
try {
    return QX_FAMILY_OP("can_write_zoom_dd_control", kZoomDisk,
                        can_write_dmd_motor1_control(si, node, control));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_zoom_dd_mode(sys_info_t *si, int mode)
try {
    return QX_FAMILY_OP("can_write_zoom_dd_mode", kZoomDisk, can_write_dmd_motor1_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_zoom_dd_targetVel(sys_info_t *si, double velocity)
try {
    int err = QX_FAMILY_OP("can_write_zoom_dd_targetVel", kZoomDisk,
                           can_write_dmd_motor1_targetVel(si, node, velocity));
    // The velocity is kept in the record only after the node accepted it, narrowed to float.
    if (err == 0)
        si->zoomDiskVel = float(velocity);
    return err;
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_zoom_keypress_mode(sys_info_t *si, uint8_t *mode)
try {
    return QX_FAMILY_OP("can_read_zoom_keypress_mode", kZoomDisk, can_read_dmd_keypress_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_zoom_keypress_mode(sys_info_t *si, uint8_t mode)
try {
    return QX_FAMILY_OP("can_write_zoom_keypress_mode", kZoomDisk,
                        can_write_dmd_keypress_mode(si, node, mode));
} catch (...) {
    return qx::c_entry_failed();
}

// ND-wheel level reads go to node 64 after its presence check, with the inversion of the motor 2
// reader.
QX_API int can_read_ndw_llcLevel(sys_info_t *si, int *level, int invert)
try {
    return QX_FAMILY_OP("can_read_ndw_llcLevel", kFocusNdw,
                        can_read_dmd_motor2_llcLevel(si, node, level, invert));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_ndw_llcLevel(sys_info_t *si, int level, int invert)
try {
    // The inner lambda is called inside the family lambda, so it runs only after the presence
    // check and uses its node.
    return QX_FAMILY_OP("can_write_ndw_llcLevel", kFocusNdw, [&] {
        // The wheel is about to move: whoever waits for its stop waits for this move.
        can_process_events(si);
        auto stopped = ndwheel_stopped_event();
        // With no event (before the TVR power-on or after the power-off) the write goes ahead with
        // nothing to signal.
        if (stopped)
            stopped->reset();
        int err = can_write_dmd_motor2_llcLevel(si, node, level, invert);
        // A refused write starts no move, so the event is set again for any waiter.
        if (err != 0 && stopped)
            stopped->set();
        return err;
    }());
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_ndw_control(sys_info_t *si, uint8_t control)
try {
    return QX_FAMILY_OP("can_write_ndw_control", kFocusNdw, can_write_dmd_motor2_control(si, node, control));
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_read_ndw_status(sys_info_t *si, uint8_t *status)
try {
    return QX_FAMILY_OP("can_read_ndw_status", kFocusNdw, can_read_dmd_motor2_status(si, node, status));
} catch (...) {
    return qx::c_entry_failed();
}
// Same family and node as the ND wheel, but a generic refusal becomes ERR_CAN_SDO_FZM_ERROR
// instead of the ND-wheel code.
QX_API int can_read_focus_keypress_mode(sys_info_t *si, uint8_t *mode)
try {
    return family_call(
        si, kFocusNdw, "can_read_focus_keypress_mode",
        [&](uint8_t node) { return can_read_dmd_keypress_mode(si, node, mode); }, ERR_CAN_SDO_FZM_ERROR);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int can_write_focus_keypress_mode(sys_info_t *si, uint8_t mode)
try {
    return family_call(
        si, kFocusNdw, "can_write_focus_keypress_mode",
        [&](uint8_t node) { return can_write_dmd_keypress_mode(si, node, mode); }, ERR_CAN_SDO_FZM_ERROR);
} catch (...) {
    return qx::c_entry_failed();
}

QX_API double can_zoom_disk_velocity(const sys_info_t *si)
try {
    constexpr double kOutOfRange = 64.0; // also when the camera mode is unknown
    if (si == nullptr)
        return kOutOfRange;
    // A rate in the record other than -1 is returned as it is; -1 means it is derived from the
    // camera frame rate.
    if (si->diffDiskRate != -1.0f)
        return si->diffDiskRate;
    double f = 0.0;
    auto rate_of = can_seams().camera_frame_rate;
    // A missing seam, an unknown mode, or a frame rate or fraction that is not positive (NaN
    // included) answers 64.
    if (rate_of == nullptr || !rate_of(si, &f) || !(f > 0.0) || !(si->diffDiskFraction > 0.0f))
        return kOutOfRange;
    // Up to 30 the rate is divided by the fraction, up to 75 multiplied: with a fraction of 0.5,
    // 30 gives 60 and 60 gives 30; above 75 the answer is 64.
    if (f <= 30.0)
        return f / si->diffDiskFraction;
    if (f <= 75.0)
        return f * si->diffDiskFraction;
    return kOutOfRange;
} catch (...) {
    return qx::c_entry_failed(64.0); // the out-of-range answer above
}

} // extern "C"
