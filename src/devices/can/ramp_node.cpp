// The ramp generator of the bridge (node 127), the bridge's own objects, and the PI
// digital scanner reached through it.
#include <cmath>

#include "common/numeric.h"
#include "devices/can/can_nodes_internal.h"
#include "platform/c_entry.h"
#include "qx/ramps.h"

using namespace qx::can;

namespace {

// kRampErr is passed as the error argument of every SDO call on a ramp slot, ramp-control or PI
// scanner object; kBridgeErr is passed for the bridge's own objects 0x2010, 0x2030 and 0x62xx.
constexpr int kRampErr = ERR_CAN_SDO_RAMP_ERROR;
constexpr int kBridgeErr = ERR_CAN_SDO_BRIDGE_ERROR;

// The slot objects are 0x2003 + slot: a slot outside 0..3 would reach another object.
int check_slot(int slot)
{
    // Returns 0 for slot 0 up to kRampSlots - 1 and ERR_INVALID_PARAM otherwise, so that callers
    // can test it directly in an if with an initialiser.
    return slot >= 0 && slot < kRampSlots ? 0 : ERR_INVALID_PARAM;
}
uint16_t slot_index(int slot)
{
    // Example: slot 2 gives object 0x2005. Callers choose the sub-index: 1 is the valid flag, 2
    // the trigger frame, 4 the rate and 5 the point block.
    return uint16_t(0x2003 + slot);
}

// Gives the highest PI ramp number can_write_pi_ramp_select accepts: 15 when pifocType is 1, else
// 100. It reads si->pifoc without a null check, and its one caller calls it only after
// has_pi_scanner(si) is true.
int pi_max_ramp(const sys_info_t *si)
{
    return si->pifoc->pifocType == 1 ? 15 : 100;
}

} // namespace

extern "C" {

// The frame is trigStartAddr * cameraRate / (sampleClkFreq * 1000), rounded half up in double.
// Example: 2000 * 30 / (100 * 1000) = 0.6, then 0.6 + 0.5 = 1.1, which truncates to frame 1. A
// zero sampleClkFreq gives an infinity or NaN, and the range check rejects both. *frame is written
// only on success, and caller only names the function in the message.
QX_API int can_ramp_trigger_frame(const rr_ramp_hdr_t *hdr, int maxFrame, const char *caller, int *frame)
try {
    if (hdr == nullptr || frame == nullptr)
        return ERR_INVALID_PARAM;
    // Checked before narrowing: 65537 must not pass as 1, nor NaN as anything.
    double v = std::trunc(
        double(hdr->trigStartAddr) * double(hdr->cameraRate) / (double(hdr->sampleClkFreq) * 1000.0) + 0.5);
    if (!(v >= 0.0 && v <= double(maxFrame))) {
        const char *who = caller != nullptr ? caller : "can_ramp_trigger_frame";
        // The printed value goes through qx::to_i32 instead of int(v), because converting a double
        // outside int's range with int() is undefined behaviour.
        int shown = qx::to_i32(v);
        // maxFrame 255 is what can_write_ramp_trigger passes, and its message omits the range; any
        // other maxFrame prints the range [0, maxFrame].
        if (maxFrame == 255)
            u_msg_sink("%s: calculated frameNumber=%d outside of valid range\n", who, shown);
        else
            u_msg_sink("%s: calculated frameNumber=%d outside of valid range [%d,%d]\n", who, shown, 0,
                       maxFrame);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    *frame = int(v);
    return 0;
} catch (...) {
    // Any exception is turned into a return code by qx::c_entry_failed here, so none escapes
    // through the C entry point; every function below follows the same pattern.
    return qx::c_entry_failed();
}

// With a PI scanner the start goes to the PI object (0x2041 sub 6) through can_pi_ramp_start.
// Otherwise 1 is written to object 0x2000 sub 0 of the ramp node.
QX_API int can_ramp_start(sys_info_t *si)
try {
    if (int err = check_can_board(si))
        return err;
    if (has_pi_scanner(si))
        return can_pi_ramp_start(si);
    return write_u8(kRampNode, 0x2000, 0, 1, kRampErr, "can_ramp_start");
} catch (...) {
    return qx::c_entry_failed();
}

// *status is written only after a successful read; on error it keeps the caller's value.
// can_pifoc_wait polls this until it reads 0. On the PI path the value is 0 or 3.
QX_API int can_read_ramp_status(sys_info_t *si, int *status)
try {
    if (int err = check_can_board(si))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    if (has_pi_scanner(si))
        return can_read_pi_ramp_status(si, status);
    uint8_t v = 0;
    int err = read_u8(kRampNode, 0x2000, 0, &v, kRampErr, "can_read_ramp_status");
    if (err == 0)
        *status = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

// For a PI scanner, slot is a ramp number that can_write_pi_ramp_select checks (1..its maximum).
// That is why check_slot runs only after the PI branch.
QX_API int can_write_ramp_select(sys_info_t *si, int slot)
try {
    if (int err = check_can_board(si))
        return err;
    if (has_pi_scanner(si))
        return can_write_pi_ramp_select(si, slot);
    if (int err = check_slot(slot))
        return err;
    return write_u8(kRampNode, 0x2001, 0, uint8_t(slot), kRampErr, "can_write_ramp_select");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_ramp_valid(sys_info_t *si, int slot, int *valid)
try {
    if (int err = check_can_board(si))
        return err;
    if (valid == nullptr)
        return ERR_INVALID_PARAM;
    // On the PI path any slot number is answered with valid = 1, since slot is checked only after
    // this branch.
    if (has_pi_scanner(si)) {
        *valid = 1; // the PI controller keeps its ramps itself
        return 0;
    }
    if (int err = check_slot(slot))
        return err;
    uint8_t v = 0;
    int err = read_u8(kRampNode, slot_index(slot), 1, &v, kRampErr, "can_read_ramp_valid");
    if (err == 0)
        *valid = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

// This has no PI branch, so it writes the ramp node's slot object whatever the scanner. rate must
// lie in 0..200 (NaN fails the negated test) and goes out as a float times 1000 on sub 4: for
// example 12.5 becomes 12500.0f.
QX_API int can_write_ramp_rate(sys_info_t *si, int slot, double rate)
try {
    if (int err = check_can_board(si))
        return err;
    if (int err = check_slot(slot))
        return err;
    if (!(rate >= 0.0 && rate <= 200.0))
        return ERR_PARAM_OUT_OF_RANGE;
    return write_f32(kRampNode, slot_index(slot), 4, float(rate * 1000.0), kRampErr, "can_write_ramp_rate");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_ramp_data(sys_info_t *si, int slot, const uint16_t *points, int nPoints)
try {
    if (int err = check_can_board(si))
        return err;
    if (int err = check_slot(slot))
        return err;
    // A null pointer or a count outside 1..CAN_RAMP_POINTS is rejected before ramp_block reads any
    // point. The SDO write then sends the whole padded block, with block.size() as its length.
    if (points == nullptr || nPoints < 1 || nPoints > CAN_RAMP_POINTS)
        return ERR_PARAM_OUT_OF_RANGE;
    // The slot takes a full block; a shorter ramp holds its last point to the end.
    const auto block = ramp_block(points, nPoints, CAN_RAMP_POINTS);
    return can_sdo_write2(kRampNode, slot_index(slot), 5, block.data(), uint32_t(block.size()), 1, kRampErr,
                          "can_write_ramp_data");
} catch (...) {
    return qx::c_entry_failed();
}

// The slot is checked before hdr; the frame is capped at 255 by can_ramp_trigger_frame and written
// as a 16-bit value to sub 2.
QX_API int can_write_ramp_trigger(sys_info_t *si, int slot, const rr_ramp_hdr_t *hdr)
try {
    if (int err = check_can_board(si))
        return err;
    if (int err = check_slot(slot))
        return err;
    int frame = 0;
    if (int err = can_ramp_trigger_frame(hdr, 255, "can_write_ramp_trigger", &frame))
        return err;
    return write_u16(kRampNode, slot_index(slot), 2, uint16_t(frame), kRampErr, "can_write_ramp_trigger");
} catch (...) {
    return qx::c_entry_failed();
}

// With a PI scanner this returns 0 without writing anything or stamping pifocOffsetTime. Otherwise
// offset 0..65535 goes to object 0x2009 sub 1.
QX_API int can_write_pifoc_offset(sys_info_t *si, int offset, int wait)
try {
    if (int err = check_can_board(si))
        return err;
    if (has_pi_scanner(si))
        return 0;
    if (offset < 0 || offset > 65535)
        return ERR_PARAM_OUT_OF_RANGE;
    int err = write_u16(kRampNode, 0x2009, 1, uint16_t(offset), kRampErr, "can_write_pifoc_offset");
    if (err != 0)
        return err;
    // The time is stamped only after the write succeeded; a non-zero wait then blocks in
    // can_pifoc_wait until the status reads 0.
    si->pifocOffsetTime = u_time_now();
    return wait ? can_pifoc_wait(si) : 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Polls up to 20 times with a 100 ms pause before each poll after the first, so it pauses 1900 ms
// at most before ERR_RAMP_WAIT_TIMEOUT. A read error is returned at once. Because it goes through
// can_read_ramp_status, with a PI scanner it waits on the PI status.
QX_API int can_pifoc_wait(sys_info_t *si)
try {
    if (int err = check_can_board(si))
        return err;
    for (int i = 0; i < 20; ++i) {
        if (i > 0)
            poll_pause(100);
        int status = 0;
        if (int err = can_read_ramp_status(si, &status))
            return err;
        if (status == 0)
            return 0;
    }
    return ERR_RAMP_WAIT_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_bridge_status(sys_info_t *si, uint8_t *status)
try {
    if (int err = check_can_board(si))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    // The status is the byte at sub 1 of bridge object 0x2010; its configuration word is at sub 2
    // of the same object.
    return read_u8(kRampNode, 0x2010, 1, status, kBridgeErr, "can_read_bridge_status");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_bridge_read_config(sys_info_t *si, uint16_t *config)
try {
    if (int err = check_can_board(si))
        return err;
    if (config == nullptr)
        return ERR_INVALID_PARAM;
    return read_u16(kRampNode, 0x2010, 2, config, kBridgeErr, "can_bridge_read_config");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_bridge_write_config(sys_info_t *si, uint16_t config)
try {
    if (int err = check_can_board(si))
        return err;
    // config is written as given, with no range check; it is the same sub-index that
    // can_bridge_read_config reads.
    return write_u16(kRampNode, 0x2010, 2, config, kBridgeErr, "can_bridge_write_config");
} catch (...) {
    return qx::c_entry_failed();
}

// Bridges older than firmware 1.12 get only the low byte, so trigger 300 arrives as 44. Newer
// bridges get the low 16 bits.
QX_API int can_write_fg_trigger(sys_info_t *si, int trigger)
try {
    if (int err = check_can_board(si))
        return err;
    // Firmware up to 1.11 takes one byte.
    if (!can_bridge_fw_at_least(si, 1, 12))
        return write_u8(kRampNode, 0x2010, 5, uint8_t(trigger), kBridgeErr, "can_write_fg_trigger");
    return write_u16(kRampNode, 0x2010, 5, uint16_t(trigger), kBridgeErr, "can_write_fg_trigger");
} catch (...) {
    return qx::c_entry_failed();
}

// frameRate must lie in 0..100000 (NaN rejected) and is sent as a float to object 0x2030 sub 0.
QX_API int can_write_syncgen(sys_info_t *si, double frameRate)
try {
    if (int err = check_can_board(si))
        return err;
    if (!(frameRate >= 0.0 && frameRate <= 100000.0))
        return ERR_PARAM_OUT_OF_RANGE;
    return write_f32(kRampNode, 0x2030, 0, float(frameRate), kBridgeErr, "can_write_syncgen");
} catch (...) {
    return qx::c_entry_failed();
}

// All eight output bits are written at once; can_set_align_illumination_diode changes bit 0 of
// this same byte on older bridges.
QX_API int can_bridge_write_digitalout(sys_info_t *si, uint8_t outputs)
try {
    if (int err = check_can_board(si))
        return err;
    return write_u8(kRampNode, 0x6200, 1, outputs, kBridgeErr, "can_bridge_write_digitalout");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_bridge_read_digitalout(sys_info_t *si, uint8_t *outputs)
try {
    if (int err = check_can_board(si))
        return err;
    if (outputs == nullptr)
        return ERR_INVALID_PARAM;
    return read_u8(kRampNode, 0x6200, 1, outputs, kBridgeErr, "can_bridge_read_digitalout");
} catch (...) {
    return qx::c_entry_failed();
}

// With no CAN info or a firmware major of 0 this returns 0 and does nothing. On firmware older
// than 10.9 it does a read-modify-write of output bit 0. Newer firmware gets 1 on 0x6240 sub 1 and
// then the state on 0x6220 sub 1, and the second write is skipped if the first fails.
QX_API int can_set_align_illumination_diode(sys_info_t *si, int on)
try {
    if (int err = check_can_board(si))
        return err;
    if (si->canInfo == nullptr || si->canInfo->fwMajor == 0)
        return 0;
    const char *caller = "can_set_align_illumination_diode";
    if (!can_bridge_fw_at_least(si, 10, 9)) {
        uint8_t outputs = 0;
        if (int err = read_u8(kRampNode, 0x6200, 1, &outputs, kBridgeErr, caller))
            return err;
        // Only bit 0 changes: outputs 0x03 becomes 0x02 for on, and stays 0x03 for off.
        outputs = on ? uint8_t(outputs & ~1u) : uint8_t(outputs | 1u); // bit 0 low: diode on
        return write_u8(kRampNode, 0x6200, 1, outputs, kBridgeErr, caller);
    }
    if (int err = write_u8(kRampNode, 0x6240, 1, 1, kBridgeErr, caller))
        return err;
    return write_u8(kRampNode, 0x6220, 1, on ? 1 : 0, kBridgeErr, caller);
} catch (...) {
    return qx::c_entry_failed();
}

// ---- PI digital scanner ---------------------------------------------------------

QX_API int can_pi_ramp_start(sys_info_t *si)
try {
    // This has no scanner check of its own; can_ramp_start calls it only when has_pi_scanner is
    // true.
    if (int err = check_can_board(si))
        return err;
    return write_u8(kRampNode, 0x2041, 6, 1, kRampErr, "can_pi_ramp_start");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_write_pi_ramp_select(sys_info_t *si, int ramp)
try {
    if (int err = check_can_board(si))
        return err;
    // Without a PI scanner the limit is 100, so every accepted ramp (1..100 at most) fits the byte
    // that is written.
    int most = has_pi_scanner(si) ? pi_max_ramp(si) : 100;
    if (ramp < 1 || ramp > most)
        return ERR_PARAM_OUT_OF_RANGE;
    return write_u8(kRampNode, 0x2041, 1, uint8_t(ramp), kRampErr, "can_write_pi_ramp_select");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pi_ramp_amplitude(sys_info_t *si, float *amplitude)
try {
    if (int err = check_can_board(si))
        return err;
    if (amplitude == nullptr)
        return ERR_INVALID_PARAM;
    // The amplitude is a float at sub 2 of the PI ramp record; the velocity is the float at sub 3.
    return read_f32(kRampNode, 0x2041, 2, amplitude, kRampErr, "can_read_pi_ramp_amplitude");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pi_ramp_velocity(sys_info_t *si, float *velocity)
try {
    if (int err = check_can_board(si))
        return err;
    if (velocity == nullptr)
        return ERR_INVALID_PARAM;
    return read_f32(kRampNode, 0x2041, 3, velocity, kRampErr, "can_read_pi_ramp_velocity");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pi_ramp_status(sys_info_t *si, int *status)
try {
    if (int err = check_can_board(si))
        return err;
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    // The status has an object of its own on bridges whose firmware major and minor
    // are both above 5; every other bridge keeps it in the PI ramp record.
    const sb_can_info_t *ci = si->canInfo;
    // Examples: firmware 6.6 reads object 0x2040 sub 0; 10.3 and 6.5 read 0x2041 sub 11, because
    // the minor must also exceed 5. A null canInfo also uses the record.
    const bool own = ci != nullptr && ci->fwMajor > 5 && ci->fwMinor > 5;
    uint16_t v = 0;
    int err =
        read_u16(kRampNode, own ? 0x2040 : 0x2041, own ? 0 : 11, &v, kRampErr, "can_read_pi_ramp_status");
    // Any non-zero PI word becomes 3 and zero stays 0, so can_pifoc_wait's test for 0 works the
    // same on both paths.
    if (err == 0)
        *status = v != 0 ? 3 : 0;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_read_pi_serial_integer(sys_info_t *si, int *value)
try {
    if (int err = check_can_board(si))
        return err;
    if (value == nullptr)
        return ERR_INVALID_PARAM;
    uint16_t v = 0;
    // The 16-bit value at sub 20 is widened to int and stored only when the read succeeds;
    // can_pi_load_ddl_tables returns it as its count.
    int err = read_u16(kRampNode, 0x2041, 20, &v, kRampErr, "can_read_pi_serial_integer");
    if (err == 0)
        *value = v;
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int can_pi_load_ddl_tables(sys_info_t *si, int *count)
try {
    if (int err = check_can_board(si))
        return err;
    if (count == nullptr)
        return ERR_INVALID_PARAM;
    // Writing 0 to sub 19 starts the load. After a fixed 2000 ms pause, sub 20 is read as the
    // count. A failed write returns before the pause.
    if (int err = write_u8(kRampNode, 0x2041, 19, 0, kRampErr, "can_pi_load_ddl_tables"))
        return err;
    poll_pause(2000);
    return can_read_pi_serial_integer(si, count);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
