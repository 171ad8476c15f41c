// The dual brush motor node (63): objective turret and zoom changer.
#include "devices/can/can_events.h"
#include "devices/can/can_nodes_internal.h"
#include "platform/c_entry.h"

using namespace qx::can;

namespace {
constexpr uint8_t kBrush = CAN_NODE_ID_BRUSHMOTOR;
constexpr int kBrushErr = ERR_CAN_SDO_BRMOTOR_ERROR;
constexpr int kNotDetermined = -2; // a raw 15: the changer is between positions

// True only for an encoded zoom changer whose node reports the D7 product id; a null canInfo gives
// false.
bool encoded_d7(const sys_info_t *si)
{
    return si->canZoomType == CAN_CHANGER_ENCODED && si->canInfo != nullptr &&
           si->canInfo->brushMotorProductId == kBrushMotorProductD7;
}
} // namespace

extern "C" {

// Reads the status byte from object 0x2001 sub 0, and only for a motorized or encoded turret.
QX_API int can_read_turret_status(sys_info_t *si, uint8_t *status)
try {
    if (int err = check_can_board(si))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    if (si->canTurretType != CAN_CHANGER_MOTORIZED && si->canTurretType != CAN_CHANGER_ENCODED)
        return ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE;
    return read_u8(kBrush, 0x2001, 0, status, kBrushErr, "can_read_turret_status");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_turret(sys_info_t *si, int *position)
try {
    if (int err = check_can_board(si))
        return err;
    if (position == nullptr)
        return ERR_INVALID_PARAM;
    uint8_t v = 0;
    // Unlike the status read, no turret type is checked; position is written only when the read
    // succeeds.
    int err = read_u8(kBrush, 0x2002, 0, &v, kBrushErr, "can_read_turret");
    if (err == 0)
        *position = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_zoom(sys_info_t *si, int *position)
try {
    if (int err = check_can_board(si))
        return err;
    if (position == nullptr)
        return ERR_INVALID_PARAM;
    if (si->canZoomType == CAN_CHANGER_NONE)
        return ERR_ZOOM_NOT_AVAILABLE;
    uint8_t raw = 0;
    if (int err = read_u8(kBrush, 0x2012, 0, &raw, kBrushErr, "can_read_zoom"))
        return err;
    // For the encoded D7 the raw byte is mapped to a position; a mapping below zero is reported as
    // out of range, and a valid one seeds the zoom tracking, which keeps an earlier value if one
    // is set.
    if (encoded_d7(si)) {
        int p = encoded_zoom_position(raw);
        if (p < 0)
            return ERR_PARAM_OUT_OF_RANGE;
        seed_last_zoom(uint8_t(p));
        *position = p;
        return 0;
    }
    *position = raw == 15 ? kNotDetermined : raw;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_get_brmtr_config(sys_info_t *si, int *zoomPositions, int *turretPositions)
try {
    if (int err = check_can_board(si))
        return err;
    uint8_t b[2] = {0, 0};
    // Two bytes from object 0x2020 sub 1: the first holds the zoom count, the second the turret
    // count, each in its low three bits (0–7); a null output is skipped.
    int err = can_sdo_read2(kBrush, 0x2020, 1, b, 2, 1, kBrushErr, "can_get_brmtr_config");
    if (err != 0)
        return err;
    if (zoomPositions)
        *zoomPositions = b[0] & 7;
    if (turretPositions)
        *turretPositions = b[1] & 7;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_all_zoom(sys_info_t *si, int positions[6], int *count)
try {
    if (int err = check_can_board(si))
        return err;
    if (positions == nullptr || count == nullptr)
        return ERR_INVALID_PARAM;
    if (si->canZoomType == CAN_CHANGER_NONE)
        return ERR_ZOOM_NOT_AVAILABLE;
    // The encoded D7 has no per-position list, so this call is refused for it.
    if (encoded_d7(si))
        return ERR_INVALID_PARAM;
    int configured = 0;
    if (int err = can_get_brmtr_config(si, &configured, nullptr))
        return err;
    uint8_t raw[6] = {};
    if (int err = can_sdo_read2(kBrush, 0x2015, 0, raw, 6, 1, kBrushErr, "can_read_all_zoom"))
        return err;
    // positions must hold six entries; a configured count of 7 still gives n = 6.
    int n = configured < 6 ? configured : 6;
    for (int i = 0; i < n; ++i)
        positions[i] = raw[i] == 15 ? kNotDetermined : raw[i];
    *count = n;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
