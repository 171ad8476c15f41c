// Operations built from several node transfers: homing the ND wheel,
// moving the ring-spot changer and the auxiliary motor, the diffuser disks, node
// identity and the encoded zoom's set-up.
#include "devices/can/can_events.h"
#include "devices/can/can_nodes_internal.h"
#include "platform/c_entry.h"
#include "qx/ramps.h"

using namespace qx::can;

extern "C" {

// Homes the ND wheel in two phases that share one budget of timeMs. The first phase waits while
// the home state reads searching (0x08). The second phase then waits for the wheel to stop at its
// initial position. With timeMs 1000, the two phases together get at most ten 100 ms pauses. A
// timeout or a home state of exactly 0x10 gives ERR_CAN_NDW_HOME_ERROR.
QX_API int can_home_ndw(sys_info_t *si, int poll, int timeMs)
try {
    const char *name = "can_home_ndw";
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    if (!si->nodePresent[SB_PRESENT_FOCUS_NDW]) {
        u_print_timestamped("%s: CAN Focus and ND Wheel node is not available\n", name);
        return ERR_CAN_NODE_NOT_AVAIL;
    }
    constexpr uint8_t kSearching = 0x08, kFailed = 0x10;
    uint8_t home = kSearching;
    bool moving = true;
    preset_ndw_state(kSearching, true);
    if (int err = can_write_ndw_control(si, 3))
        return err;
    // One look at the wheel: its status by SDO, or what its PDOs told the decoder.
    auto look = [&]() -> int {
        // The polled look reads the status byte by SDO: bits 0x18 are the home state and 0x02 is
        // moving. The other look pumps the event queue and reads what decode_tvr stored from the
        // same bits of the wheel's second PDO.
        if (poll) {
            uint8_t status = 0;
            if (int err = can_read_ndw_status(si, &status))
                return err;
            home = status & 0x18;
            moving = (status & 0x02) != 0;
        } else {
            can_process_events(si);
            DecoderState state = decoder_state();
            home = state.ndwHomeState;
            moving = state.ndwMoving != 0;
        }
        return 0;
    };
    int elapsed = 0;
    // Any home value other than 0x08 ends the search, including 0 or 0x18. Only exactly 0x10 is
    // then treated as failure.
    while (home == kSearching) {
        if (elapsed >= timeMs) {
            u_msg_sink("%s: timeout waiting for home search, time=%d ms\n", name, elapsed);
            return ERR_CAN_NDW_HOME_ERROR;
        }
        poll_pause(100);
        if (int err = look())
            return err;
        elapsed += 100;
    }
    if (home == kFailed) {
        u_msg_sink("%s: llcHomeStatus=%d\n", name, home);
        return ERR_CAN_NDW_HOME_ERROR;
    }
    // Reset so the second loop always pauses and looks at least once before it can return, even if
    // the last search look already showed the wheel at rest.
    moving = true;
    // elapsed carries over from the search: if homing took 800 of 1000 ms, only two more looks
    // remain.
    while (elapsed < timeMs) {
        poll_pause(100);
        if (int err = look())
            return err;
        elapsed += 100;
        if (!moving)
            return 0;
    }
    u_msg_sink("%s: timeout waiting for move to initial position, time=%d ms\n", name, elapsed);
    return ERR_CAN_NDW_HOME_ERROR;
} catch (...) {
    return qx::c_entry_failed();
}

// Maps the changer's raw position 1 to 0 and 2 to 1; any other raw value, such as mid-move, gives
// -1. position is written only on success.
QX_API int can_read_rs_pos(sys_info_t *si, int *position)
try {
    if (position == nullptr)
        return ERR_INVALID_PARAM;
    int raw = 0;
    int err = can_read_rs_position(si, &raw);
    if (err == 0)
        *position = raw == 1 ? 0 : raw == 2 ? 1 : -1; // -1: between positions
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

// Does nothing when there is no ring-spot changer or it is already at the target. Otherwise it
// clears keypress bit 0x02, drives the changer by writing the maximum current with a sign set by
// the target (negative for position 1), may wait, and always restores the saved keypress mode.
QX_API int can_rs_move(sys_info_t *si, int position, int wait)
try {
    if (si == nullptr || (position != 0 && position != 1))
        return ERR_INVALID_PARAM;
    if (!si->ringSpot)
        return 0;
    int now = 0;
    if (int err = can_read_rs_pos(si, &now))
        return err;
    if (now == position)
        return 0;
    uint8_t keypress = 0;
    if (int err = can_read_rs_keypress_mode(si, &keypress))
        return err;
    // The changer's own keys stay off while it moves.
    if (int err = can_write_rs_keypress_mode(si, uint8_t(keypress & ~0x02u)))
        return err;
    // If reading the maximum current fails, no current is written, but the keypress mode is still
    // restored below.
    int most = 0;
    int err = can_read_rs_maxCurrent(si, &most);
    if (err == 0)
        err = can_write_rs_current(si, position == 1 ? -most : most);
    const int t = si->sysType;
    // Only TVR, KST and WS TVR CAN systems wait. Bit 0x02 of the status is polled every 250 ms;
    // after 500 pauses (about 125 s) the result is ERR_RS_TIMEOUT. A read error also ends the wait
    // and is returned.
    if (err == 0 && wait && (t == kTvrCan || t == kKstCan || t == kWsTvrCan)) {
        for (int polls = 0;; ++polls) {
            uint8_t status = 0;
            if ((err = can_read_rs_status(si, &status)) != 0 || !(status & 0x02))
                break;
            if (polls >= 500) {
                err = ERR_RS_TIMEOUT;
                break;
            }
            poll_pause(250);
        }
    }
    // Runs even after an error so the changer's keys do not stay off. The first error wins;
    // otherwise the restore's own result is returned.
    int restored = can_write_rs_keypress_mode(si, keypress);
    return err != 0 ? err : restored;
} catch (...) {
    return qx::c_entry_failed();
}

// Only for OPT CAN systems. Drives motor 2 of the auxiliary node at a fixed current, +500 for
// direction 1 and -500 otherwise. It then polls up to 21 times at 250 ms (about 5.25 s) for moving
// bit 0x02 to clear. Generic DMD errors are renamed to auxiliary motor errors.
QX_API int can_aux_motor_start(sys_info_t *si, int direction)
try {
    if (int err = check_can_board(si))
        return err;
    if (si->sysType != kOptCan)
        return ERR_INVALID_PARAM;
    if (!si->nodePresent[SB_PRESENT_AUX_MOTOR]) {
        u_print_timestamped("%s: CAN Auxiliary Motor node is not available\n", "can_aux_motor_start");
        return ERR_CAN_NODE_NOT_AVAIL;
    }
    constexpr uint8_t kAux = CAN_NODE_ID_AUX_MOTOR;
    int err = can_write_dmd_motor2_current(si, kAux, direction == 1 ? 500 : -500);
    if (err != 0)
        return err == ERR_CAN_SDO_DMD_ERROR ? ERR_CAN_AUX_MOTOR_ERROR : err;
    for (int polls = 0; polls < 21; ++polls) {
        poll_pause(250);
        uint8_t status = 0;
        err = can_read_dmd_motor2_status(si, kAux, &status);
        if (err != 0)
            return err == ERR_CAN_SDO_DMD_ERROR ? ERR_CAN_SDO_AUX_MOTOR_ERROR : err;
        if (!(status & 0x02))
            return 0;
    }
    return ERR_AV_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed();
}

// Read-modify-write of bit 0 in each present diffuser disk's control byte, so the other bits keep
// their values. The zoom disk comes first; the ring-spot disk needs a ring spot as well. An error
// on the zoom disk skips the ring-spot disk. With neither present, the result is 0.
QX_API int can_dd_enable(sys_info_t *si, int on)
try {
    if (int err = check_can_board(si))
        return err;
    // Generic lambda so the same body serves both the zoom pair and the ring-spot pair of
    // accessors.
    auto set = [&](auto read, auto write) {
        uint8_t control = 0;
        if (int err = read(si, &control))
            return err;
        control = on ? uint8_t(control | 1u) : uint8_t(control & ~1u);
        return write(si, control);
    };
    if (si->nodePresent[SB_PRESENT_DD_ZOOM])
        if (int err = set(can_read_zoom_dd_control, can_write_zoom_dd_control))
            return err;
    if (si->ringSpot && si->nodePresent[SB_PRESENT_DD_RS])
        if (int err = set(can_read_rs_dd_control, can_write_rs_dd_control))
            return err;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// ---- Identity and encoded zoom --------------------------------------------------------

QX_API int can_read_productID(sys_info_t *si, uint8_t nodeId, uint32_t *productId)
try {
    if (int err = check_can_board(si))
        return err;
    if (productId == nullptr)
        return ERR_INVALID_PARAM;
    // Object 0x1018 is the CANopen identity object; subindex 2 is its product code.
    return read_u32(nodeId, 0x1018, 2, productId, ERR_CAN_ERROR, "can_read_productID");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_version(sys_info_t *si, uint8_t nodeId, int *major, int *minor)
try {
    if (int err = check_can_board(si))
        return err;
    if (major == nullptr || minor == nullptr)
        return ERR_INVALID_PARAM;
    uint32_t v = 0;
    // Subindex 3, the revision number, packs the major version in the high 16 bits and the minor
    // in the low 16: 0x00040003 gives 4.3.
    int err = read_u32(nodeId, 0x1018, 3, &v, ERR_CAN_ERROR, "can_read_version");
    if (err == 0) {
        *major = int(v >> 16);
        *minor = int(v & 0xFFFF);
    }
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int tvr_enc_zoom_set_motion_mode(sys_info_t *si)
try {
    if (int err = check_can_board(si))
        return err;
    // The encoded zoom is addressed through the focus/ND wheel node.
    return write_u8(CAN_NODE_ID_FOCUS_NDW, 0x2002, 0, 3, ERR_CAN_SDO_ENC_ZOOM_ERROR,
                    "tvr_enc_zoom_set_motion_mode");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int tvr_enc_zoom_set_soft_limits(sys_info_t *si, int32_t lower, int32_t upper)
try {
    if (int err = check_can_board(si))
        return err;
    const char *name = "tvr_enc_zoom_set_soft_limits";
    // The lower limit goes to subindex 1 and the upper to subindex 2. If the first write fails,
    // the second is not sent. Negative limits travel as their two's-complement bit pattern.
    if (int err =
            write_u32(CAN_NODE_ID_FOCUS_NDW, 0x607D, 1, uint32_t(lower), ERR_CAN_SDO_ENC_ZOOM_ERROR, name))
        return err;
    return write_u32(CAN_NODE_ID_FOCUS_NDW, 0x607D, 2, uint32_t(upper), ERR_CAN_SDO_ENC_ZOOM_ERROR, name);
} catch (...) {
    return qx::c_entry_failed();
}

// Uses si->encZoomConfig, else the CAN info's copy; with neither, or config bit 0 clear, it
// returns 0 without traffic. Firmware must be at least 4.3 (4.2 is refused, 5.0 passes). Then it
// sets motion mode, soft limits from wandLim, backlash and calibration, in that order, stopping at
// the first error.
QX_API int tvr_enc_zoom_set_backlash(sys_info_t *si)
try {
    if (int err = check_can_board(si))
        return err;
    sb_enc_zoom_config_t *z = si->encZoomConfig;
    if (z == nullptr && si->canInfo != nullptr)
        z = si->canInfo->encZoom;
    if (z == nullptr || !(z->config & 1))
        return 0;
    int major = 0, minor = 0;
    if (int err = can_read_version(si, CAN_NODE_ID_FOCUS_NDW, &major, &minor))
        return err;
    if (!version_at_least(major, minor, 4, 3)) {
        u_msg_sink("TVR encoded zoom firmware version %d.%d is old", major, minor);
        u_msg_sink("; version %d.%d or later is required\n", 4, 3);
        return ERR_TVR_ENC_ZOOM_FIRMWARE_VERSION_OLD;
    }
    if (int err = tvr_enc_zoom_set_motion_mode(si))
        return err;
    if (int err = tvr_enc_zoom_set_soft_limits(si, z->wandLim[0], z->wandLim[1]))
        return err;
    // The cast through int32_t keeps a negative backlash's sign in the 32-bit value sent.
    if (int err = write_u32(CAN_NODE_ID_FOCUS_NDW, 0x2019, 0, uint32_t(int32_t(z->backlash)),
                            ERR_CAN_SDO_ENC_ZOOM_ERROR, "tvr_enc_zoom_set_backlash"))
        return err;
    char message[SB_ENC_ZOOM_MSG_SIZE] = "";
    int err = tvr_enc_zoom_load_cal(z, message);
    if (err == ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE)
        return 0; // no calibration file: the zoom runs on its nominal positions
    // The message is printed only when the loader filled it in.
    if (err != 0 && message[0] != '\0')
        u_msg_sink("%s", message);
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
