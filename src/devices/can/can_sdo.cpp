// The two SDO wrappers every node access goes through, and the typed transfers built
// on them.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/host_hooks.h"
#include "devices/can/can_library.h"
#include "devices/can/can_nodes_internal.h"
#include "devices/can/can_seams.h"
#include "platform/c_entry.h"
#include "platform/clock.h"

namespace qx::can {

namespace {

// Runs after every transfer, successful or not, so a failed access still counts as activity; an
// activity of 0 (the motor 2 level write while an AGC thread runs) or an unset seam skips it.
void signal_activity(int activity)
{
    if (!activity)
        return;
    if (auto f = can_seams().signal_activity)
        f();
}

// Reports a transfer that did not complete; returns the code to give.  Read failures
// print plain, write failures time-stamped.
int report(bool write, int status, const CAN_TRANSFER &t, int node_error, const char *caller)
{
    // A null caller prints as "?"; the message names the wrapper, not the typed transfer that
    // called it.
    const char *who = caller != nullptr ? caller : "?";
    const char *op = write ? "can_sdo_write2" : "can_sdo_read2";
    char text[384];
    int err = node_error;
    // A library failure gives can_err_to_err's code and drops node_error; a library success with a
    // node result other than 1 gives node_error, printed with the result and the abort code as
    // eight hex digits.
    if (status != CAN_OK) {
        err = can_err_to_err(status);
        // either message, when longer, is cut at the buffer's end
        (void)std::snprintf(text, sizeof text, "%s called by %s: err=%s\n", op, who, u_error_name(err));
    } else {
        (void)std::snprintf(text, sizeof text, "%s called by %s: err=%s, result=%d, abortcode=%8.8lX\n", op,
                            who, u_error_name(node_error), int(t.result),
                            static_cast<unsigned long>(t.abortCode));
    }
    // Writes are logged with a time stamp through u_print_timestamped, reads plainly through
    // u_msg_sink.
    if (write)
        u_print_timestamped("%s", text);
    else
        u_msg_sink("%s", text);
    return err;
}

} // namespace

// Every typed transfer passes activity 1; a single byte needs no byte order.
int write_u8(uint8_t node, uint16_t index, uint8_t sub, uint8_t v, int node_error, const char *caller)
{
    return can_sdo_write2(node, index, sub, &v, 1, 1, node_error, caller);
}
int write_u16(uint8_t node, uint16_t index, uint8_t sub, uint16_t v, int node_error, const char *caller)
{
    uint8_t b[2];
    // Bytes go out least significant first on any host: 0x1234 is sent as 34 12.
    put_le16(b, v);
    return can_sdo_write2(node, index, sub, b, 2, 1, node_error, caller);
}
int write_u32(uint8_t node, uint16_t index, uint8_t sub, uint32_t v, int node_error, const char *caller)
{
    uint8_t b[4];
    put_le32(b, v);
    return can_sdo_write2(node, index, sub, b, 4, 1, node_error, caller);
}
int write_f32(uint8_t node, uint16_t index, uint8_t sub, float v, int node_error, const char *caller)
{
    uint32_t bits;
    // The float's bit pattern goes out as a little-endian word: 1.0f (0x3F800000) is sent as 00 00
    // 80 3F.
    std::memcpy(&bits, &v, 4);
    return write_u32(node, index, sub, bits, node_error, caller);
}
int read_u8(uint8_t node, uint16_t index, uint8_t sub, uint8_t *v, int node_error, const char *caller)
{
    return can_sdo_read2(node, index, sub, v, 1, 1, node_error, caller);
}
int read_u16(uint8_t node, uint16_t index, uint8_t sub, uint16_t *v, int node_error, const char *caller)
{
    // The output is written only on success; a failed read leaves *v as the caller had it.
    uint8_t b[2] = {0, 0};
    int err = can_sdo_read2(node, index, sub, b, 2, 1, node_error, caller);
    if (err == 0)
        *v = get_le16(b);
    return err;
}
int read_u32(uint8_t node, uint16_t index, uint8_t sub, uint32_t *v, int node_error, const char *caller)
{
    uint8_t b[4] = {0, 0, 0, 0};
    int err = can_sdo_read2(node, index, sub, b, 4, 1, node_error, caller);
    if (err == 0)
        *v = get_le32(b);
    return err;
}
int read_f32(uint8_t node, uint16_t index, uint8_t sub, float *v, int node_error, const char *caller)
{
    uint32_t bits = 0;
    int err = read_u32(node, index, sub, &bits, node_error, caller);
    if (err == 0)
        std::memcpy(v, &bits, 4);
    return err;
}

// Padding reads points[nPoints - 1] and copies nPoints values into a block of total, so a call
// that pads needs 1 <= nPoints <= total.
std::span<const uint8_t> ramp_block(const uint16_t *points, int nPoints, int total)
{
    const size_t n = size_t(nPoints), all = size_t(total);
    if constexpr (std::endian::native == std::endian::little) {
        // A full ramp on a little-endian host is already in bus order, so the span points into the
        // caller's array and lives only as long as it.
        if (n == all)
            return {reinterpret_cast<const uint8_t *>(points), 2 * n};
    }
    // One block per thread, so concurrent downloads do not share it; its next resize or fill on
    // the same thread invalidates the span returned before.
    thread_local std::vector<uint16_t> block;
    block.resize(all);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(block.data(), points, 2 * n);
        // Example: points {5, 9} with total 4 give 5, 9, 9, 9, eight bytes.
        std::fill(block.begin() + std::ptrdiff_t(n), block.end(), points[n - 1]);
    } else {
        for (size_t i = 0; i < all; ++i) {
            uint8_t b[2];
            // On a big-endian host each value is swapped into little-endian order, with indices
            // past nPoints reusing the last point.
            put_le16(b, points[i < n ? i : n - 1]);
            std::memcpy(&block[i], b, 2);
        }
    }
    return {reinterpret_cast<const uint8_t *>(block.data()), 2 * all};
}

void poll_pause(int ms)
{
    platform::sleep_ms(ms);
    host_idle();
}

int64_t now_seconds()
{
    // Whole seconds since the wall clock's epoch, the fraction truncated by duration_cast.
    return std::chrono::duration_cast<std::chrono::seconds>(platform::wall_now().time_since_epoch()).count();
}

} // namespace qx::can

using namespace qx::can;

extern "C" {

// Success needs a library status of CAN_OK, a node result of 1 and exactly size bytes; any
// exception becomes c_entry_failed's code so none crosses the C boundary.
QX_API int can_sdo_read2(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer, uint32_t size,
                         int activity, int nodeErr, const char *caller)
try {
    CAN_TRANSFER t{};
    int status = CAN_SDORead(nodeId, index, subIndex, buffer, size, &t);
    signal_activity(activity);
    if (status != CAN_OK || t.result != 1)
        return report(false, status, t, nodeErr, caller);
    // A completed transfer that carried fewer bytes than asked for leaves the rest of
    // the buffer as it was: no reading.
    if (t.bytesTransferred != size) {
        u_msg_sink("can_sdo_read2 called by %s: err=%s, %lu of %lu bytes transferred\n",
                   caller != nullptr ? caller : "?", u_error_name(nodeErr),
                   static_cast<unsigned long>(t.bytesTransferred), static_cast<unsigned long>(size));
        return nodeErr;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Unlike the read, a completed write is not checked for its byte count.
QX_API int can_sdo_write2(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *buffer, uint32_t size,
                          int activity, int nodeErr, const char *caller)
try {
    CAN_TRANSFER t{};
    int status = CAN_SDOWrite(nodeId, index, subIndex, buffer, size, &t);
    signal_activity(activity);
    if (status != CAN_OK || t.result != 1)
        return report(true, status, t, nodeErr, caller);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// 1 when the bridge firmware is at least major.minor, else 0; a null record or missing CAN info
// answers 0, as does an exception.
QX_API int can_bridge_fw_at_least(const sys_info_t *si, int major, int minor)
try {
    if (si == nullptr || si->canInfo == nullptr)
        return 0;
    return version_at_least(si->canInfo->fwMajor, si->canInfo->fwMinor, major, minor) ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
