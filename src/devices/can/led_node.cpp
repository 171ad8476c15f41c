// The LED node (61): set-up, light level, and the drive limits of the light source.
#include "devices/can/can_nodes_internal.h"
#include "platform/c_entry.h"

using namespace qx::can;

namespace {
constexpr uint8_t kLed = CAN_NODE_ID_LED;
constexpr int kLedErr = ERR_CAN_SDO_LED_ERROR;

// With invert the bus carries the 16-bit one's complement: 100 goes out as 65435; applying it
// twice gives the level back, so reads use the same function.
uint16_t level_on_bus(int level, int invert)
{
    return invert ? uint16_t(~unsigned(level) & 0xFFFFu) : uint16_t(level);
}
} // namespace

extern "C" {

QX_API int can_write_led_setup(sys_info_t *si, uint8_t setup)
try {
    // The board check runs before any range check, so a bad board hides a bad argument.
    if (int err = check_can_board(si))
        return err;
    return write_u8(kLed, 0x2000, 0, setup, kLedErr, "can_write_led_setup");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_llc(sys_info_t *si, int level, int invert)
try {
    if (int err = check_can_board(si))
        return err;
    // The range 0..65535 keeps the value, inverted or not, within the 16 bits sent.
    if (level < 0 || level > 65535)
        return ERR_PARAM_OUT_OF_RANGE;
    return write_u16(kLed, 0x2001, 0, level_on_bus(level, invert), kLedErr, "can_write_llc");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_llc(sys_info_t *si, int *level, int invert)
try {
    if (int err = check_can_board(si))
        return err;
    if (level == nullptr)
        return ERR_INVALID_PARAM;
    uint16_t v = 0;
    int err = read_u16(kLed, 0x2001, 0, &v, kLedErr, "can_read_llc");
    if (err == 0)
        *level = level_on_bus(v, invert);
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_llc_avgcurlmt(sys_info_t *si, int limit)
try {
    if (int err = check_can_board(si))
        return err;
    // Each drive limit is range-checked before any traffic; a value outside gives
    // ERR_PARAM_OUT_OF_RANGE.
    if (limit < 0 || limit > 1000)
        return ERR_PARAM_OUT_OF_RANGE;
    return write_u16(kLed, 0x2002, 0, uint16_t(limit), kLedErr, "can_write_llc_avgcurlmt");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_llc_fwdvlt(sys_info_t *si, int voltage)
try {
    if (int err = check_can_board(si))
        return err;
    if (voltage < 0 || voltage > 10000)
        return ERR_PARAM_OUT_OF_RANGE;
    return write_u16(kLed, 0x2004, 0, uint16_t(voltage), kLedErr, "can_write_llc_fwdvlt");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_llc_pwmfreq(sys_info_t *si, int32_t frequency)
try {
    if (int err = check_can_board(si))
        return err;
    if (frequency < 0 || frequency > 1000000)
        return ERR_PARAM_OUT_OF_RANGE;
    return write_u32(kLed, 0x2006, 0, uint32_t(frequency), kLedErr, "can_write_llc_pwmfreq");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_set_llc_range(sys_info_t *si, int range)
try {
    if (int err = check_can_board(si))
        return err;
    // Range -1 sends these defaults; 0 and 1 take the record's setpoints, anything else is
    // refused.
    int limit = 1000, voltage = 4500;
    if (range == 0 || range == 1) {
        // Each light source has two rows, one per range: light source 1 with range 1 uses row 3.
        const int row = 2 * record_light_source(si) + range;
        limit = si->llcAvgCurLimit[row];
        voltage = si->llcFwdVoltage[row];
    } else if (range != -1) {
        return ERR_INVALID_PARAM;
    }
    int err = 0;
    // A zero setpoint skips its write; a failed current limit skips the voltage; the setpoints
    // still go through the writers' range checks, and any failure is logged once.
    if (limit != 0)
        err = can_write_llc_avgcurlmt(si, limit);
    if (err == 0 && voltage != 0)
        err = can_write_llc_fwdvlt(si, voltage);
    if (err != 0)
        u_msg_sink("%s failed: %s\n", "can_set_llc_range", u_error_name(err));
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
