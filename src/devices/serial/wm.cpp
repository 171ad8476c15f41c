// The wave monitor link: ASCII commands ended by a carriage return, responses of four
// layouts ending (most of them) in ACK or NAK.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/byte_order.h"
#include "common/host_hooks.h"
#include "common/text_format.h"
#include "devices/serial/link_open.h"
#include "devices/serial/serial_devices.h"
#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace qx::serial {

namespace {

// Trailing bytes that check_end tells apart: ACK passes, NAK becomes ERR_WM_NAK, and any other
// byte becomes ERR_WM_READ.
constexpr uint8_t ack = 0x06;
constexpr uint8_t nak = 0x15;
// Upper bound on a declared response size. It stops a length from the caller, or the count byte
// from the device, from making the WM_RESP_SIZE_READ_ACK path reserve or read without limit.
constexpr long long max_response = 1 << 20; // no response of the device comes near

// Names a response kind for messages. Any kind not listed is reported as WM_RESP_SIZE_READ_ACK.
const char *kind_name(int kind)
{
    switch (kind) {
    case WM_RESP_ACK:
        return "WM_RESP_ACK";
    case WM_RESP_READ:
        return "WM_RESP_READ";
    case WM_RESP_READ_ACK:
        return "WM_RESP_READ_ACK";
    default:
        return "WM_RESP_SIZE_READ_ACK";
    }
}

// The last byte of a response that ends in ACK or NAK.
int check_end(uint8_t b, int kind, std::string &detail)
{
    if (b == ack)
        return 0;
    if (b == nak) {
        detail = format("%s: received NAK", kind_name(kind));
        return ERR_WM_NAK;
    }
    detail = format("%s: invalid response 0x%02X", kind_name(kind), b);
    return ERR_WM_READ;
}

} // namespace

// Reads one response of the given layout from src into out. It returns 0, ERR_WM_TIMEOUT when the
// first byte never arrives, or ERR_WM_READ / ERR_WM_NAK with a message in detail. The first byte
// comes through src.first and every later byte through src.read. On success out holds every byte
// received, including any trailing ACK.
int wm_decode(ByteSource &src, std::vector<uint8_t> &out, int length, int itemSize, int kind,
              std::string &detail)
{
    // Both outputs start empty, so nothing from an earlier call survives. After a failure out
    // still holds the bytes read so far.
    out.clear();
    detail.clear();
    uint8_t b = 0;
    if (!src.first(b))
        return ERR_WM_TIMEOUT;
    // The first byte is kept in every layout. It is the ACK itself for WM_RESP_ACK, the first data
    // byte for the read layouts, and the item count for WM_RESP_SIZE_READ_ACK.
    out.push_back(b);
    switch (kind) {
    case WM_RESP_ACK:
        return check_end(b, kind, detail);
    // WM_RESP_READ has no trailer, and length counts all data bytes, the first one included.
    case WM_RESP_READ:
        if (length <= 0) {
            detail = format("WM_RESP_READ: invalid respLen = %d", length);
            return ERR_WM_READ;
        }
        // The loop reads bytes 2..length. With length 4 it reads three more bytes, four in all.
        for (int i = 2; i <= length; ++i) {
            if (!src.read(&b, 1)) {
                detail =
                    format("WM_RESP_READ: sio_read_data failed reading response byte %d of %d", i, length);
                return ERR_WM_READ;
            }
            out.push_back(b);
        }
        return 0;
    case WM_RESP_READ_ACK:
        // Same as WM_RESP_READ plus one trailing ACK/NAK byte. For LO? with length 4, out gets
        // five bytes: the data in out[0..3] and the ACK in out[4].
        if (length <= 0 || length >= max_response) {
            detail = format("WM_RESP_READ_ACK: invalid respLen = %d", length);
            return ERR_WM_READ;
        }
        for (int i = 2; i <= length + 1; ++i) {
            if (!src.read(&b, 1)) {
                detail = format("WM_RESP_READ_ACK: sio_read_data failed reading response char %d of %d", i,
                                length + 1);
                return ERR_WM_READ;
            }
            out.push_back(b);
        }
        // The byte after the data decides success.
        return check_end(out.back(), kind, detail);
    case WM_RESP_SIZE_READ_ACK: {
        // A four-byte header comes first, and its first byte, out[0], is the item count.
        for (int i = 2; i <= 4; ++i) {
            if (!src.read(&b, 1)) {
                detail = format("WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte %d of %d", i, 4);
                return ERR_WM_READ;
            }
            out.push_back(b);
        }
        // Computed in long long so that itemSize times the count cannot overflow int. The +5
        // covers the four header bytes and the trailing ACK, since the loop from 5 to total reads
        // everything after the header. Example: length 10, itemSize 8, out[0] = 3 gives total 39,
        // meaning four header bytes and 35 more, the last checked by check_end.
        const long long total =
            static_cast<long long>(length) + static_cast<long long>(itemSize) * out[0] + 5;
        // Negative sizes, or a total past max_response, refuse the read before any further byte is
        // taken. The message reports only length.
        if (length < 0 || itemSize < 0 || total > max_response) {
            detail = format("WM_RESP_SIZE_READ_ACK: invalid respLen = %d", length);
            return ERR_WM_READ;
        }
        out.reserve(static_cast<std::size_t>(total));
        for (long long i = 5; i <= total; ++i) {
            if (!src.read(&b, 1)) {
                detail = format("WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte %d of %d",
                                static_cast<int>(i), static_cast<int>(total));
                return ERR_WM_READ;
            }
            out.push_back(b);
        }
        return check_end(out.back(), kind, detail);
    }
    // An unknown kind succeeds after the first byte, leaving just that byte in out.
    default:
        return 0;
    }
}

} // namespace qx::serial

using namespace qx::serial;
using qx::get_le32;
using qx::get_le_float;

namespace {

// buf must hold QX_TIME_TEXT_SIZE bytes, as every caller here provides.
void time_text(char *buf)
{
    u_local_time_text(buf);
}

// One command and its response into a scratch buffer; the caller reads the bytes.
int exchange(sio_handle_t handle, const char *command, int length, int kind, std::vector<uint8_t> &bytes)
{
    // resp starts zeroed, so wm_comm_read finds no buffer and allocates one sized to the response.
    wm_resp_t resp{};
    // Every command sent through here passes itemSize 0 and firstTimeout 0.
    int rc = wm_comm_write_rd(handle, command, &resp, length, 0, kind, 0);
    // bytes is left untouched on failure, so callers read it only when rc is 0.
    if (rc == 0 && resp.bytes)
        bytes.assign(resp.bytes, resp.bytes + resp.length);
    // The data now lives in bytes, so resp's buffer is released on every path.
    wm_resp_free(&resp);
    return rc;
}

// The data rate of the acquisition's current camera mode; 0 when it knows none.
double camera_mode_frame_rate(const sys_info_t *instr)
{
    // An index past the primary modes, or past the modes array, yields 0 rather than reading
    // beyond the array.
    const int index = instr->acqCameraMode;
    if (index >= instr->acq.numPrimaryModes || index >= SB_ACQ_MAX_MODES)
        return 0;
    // A zero, negative, infinite or NaN rate also yields 0.
    const double rate = instr->acq.modes[index].dataRate;
    return rate > 0 && std::isfinite(rate) ? rate : 0;
}

// The five system types whose ramp limits come from instr's wave monitor tuning settings in
// wm_verify_ramp_in_limits.
bool is_wm_system(int sysType)
{
    return sysType == SB_SYS_KST || sysType == SB_SYS_WSTVR || sysType == SB_SYS_KST_CAN ||
           sysType == SB_SYS_WSTVRCAN || sysType == SB_SYS_JIF_CAN;
}

} // namespace

// Releases the buffer and zeroes all three fields, so a freed resp can be refilled by wm_comm_read
// or freed again. A null resp is ignored.
void wm_resp_free(wm_resp_t *resp)
try {
    if (!resp)
        return;
    if (resp->bytes)
        u_free_hook(resp->bytes);
    resp->bytes = nullptr;
    resp->capacity = 0;
    resp->length = 0;
} catch (...) {
    qx::c_entry_failed();
}

// open_link receives 115200 baud, parity 0, a message format taking the device and a reason, and
// ERR_WM_COMM.
int wm_comm_open_fd(sio_handle_t *handle, const char *device)
try {
    if (!handle || !device)
        return ERR_INVALID_PARAM;
    static constexpr LinkOpen wave_monitor{{.baud = 115200, .parity = 0},
                                           "wm_comm_open_fd: error initializing device %s: %s\n",
                                           nullptr,
                                           ERR_WM_COMM};
    return open_link(device, handle, wave_monitor);
} catch (...) {
    return qx::c_entry_failed();
}

// A null handle address counts as nothing to close and returns 0.
int wm_comm_close(sio_handle_t *handle)
try {
    if (!handle)
        return 0;
    return sio_close(handle);
} catch (...) {
    return qx::c_entry_failed();
}

// Drops any input waiting on the port. A failed clear is logged and returned as ERR_WM_COMM.
int wm_flush_inp(sio_handle_t *handle)
try {
    if (!handle)
        return ERR_INVALID_PARAM;
    if (sio_clear_buffer(*handle) != 0) {
        u_msg_sink("%s: sio_clear_buffer failed\n", "wm_flush_inp");
        return ERR_WM_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int wm_comm_write(sio_handle_t *handle, const char *command)
try {
    // Nothing sent is never a success: a null handle address is the caller's fault.
    if (!handle || !command)
        return ERR_INVALID_PARAM;
    const int n = static_cast<int>(std::strlen(command));
    // Pairs with mark_failed_read in wm_comm_read. Bytes left on the port by a read that failed
    // earlier must not be taken for the response to this command.
    clear_after_failed_read(*handle);
    int written = 0;
    if (sio_send_data(*handle, command, n, &written) != 0) {
        u_msg_sink("%s: sio_send_data failed, sendPacket = \"%s\", nbytes = %d\n", "wm_comm_write", command,
                   n);
        return ERR_WM_COMM;
    }
    // Every command ends with a carriage return, sent as a second write after the text.
    const uint8_t cr = 0x0D;
    if (sio_send_data(*handle, &cr, 1, &written) != 0) {
        u_msg_sink("%s: sio_send_data failed, nbytes = 1\n", "wm_comm_write");
        return ERR_WM_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Decodes one response and copies it into resp. resp->bytes is grown through u_realloc_hook only
// when its capacity is short or it has no buffer yet, so a resp reused across calls keeps its
// allocation.
int wm_comm_read(sio_handle_t *handle, wm_resp_t *resp, int length, int itemSize, int kind, int firstTimeout)
try {
    if (!handle || !resp)
        return ERR_INVALID_PARAM;
    PortSource src(*handle, firstTimeout);
    std::vector<uint8_t> bytes;
    std::string detail;
    int rc = wm_decode(src, bytes, length, itemSize, kind, detail);
    if (rc == 0) {
        if (resp->capacity < static_cast<int>(bytes.size()) || !resp->bytes) {
            void *p = u_realloc_hook(resp->bytes, bytes.size());
            // On ERR_NO_MEM the old buffer stays in resp and is freed by wm_resp_free below.
            if (!p)
                rc = ERR_NO_MEM;
            else {
                resp->bytes = static_cast<uint8_t *>(p);
                resp->capacity = static_cast<int>(bytes.size());
            }
        }
        if (rc == 0) {
            std::memcpy(resp->bytes, bytes.data(), bytes.size());
            resp->length = static_cast<int>(bytes.size());
            return 0;
        }
    }
    // On any failure the port is marked, the error is logged with a time stamp, and resp is
    // emptied.
    mark_failed_read(*handle);
    char stamp[QX_TIME_TEXT_SIZE];
    time_text(stamp);
    u_msg_sink("%s %s: %s", stamp, "wm_comm_read", u_error_name(rc));
    if (detail.empty())
        u_msg_sink("\n");
    else
        u_msg_sink(": %s\n", detail.c_str());
    // A failed read leaves resp with no buffer and length 0, whatever it held before.
    wm_resp_free(resp);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// handle is taken by value and its address is passed down. A write failure returns at once without
// reading. A read failure is logged again here, this time with the command text.
int wm_comm_write_rd(sio_handle_t handle, const char *command, wm_resp_t *resp, int length, int itemSize,
                     int kind, int firstTimeout)
try {
    int rc = wm_comm_write(&handle, command);
    if (rc != 0)
        return rc;
    rc = wm_comm_read(&handle, resp, length, itemSize, kind, firstTimeout);
    if (rc != 0) {
        char stamp[QX_TIME_TEXT_SIZE];
        time_text(stamp);
        u_msg_sink("%s %s: error reading response to command \"%s\": %s\n", stamp, "wm_comm_write_rd",
                   command, u_error_name(rc));
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// LO? answers four data bytes and an ACK. The status word is those four bytes read as a
// little-endian 32-bit value.
int wm_read_laser(sio_handle_t handle, uint32_t *status)
try {
    if (!status)
        return ERR_INVALID_PARAM;
    std::vector<uint8_t> b;
    int rc = exchange(handle, "LO?", 4, WM_RESP_READ_ACK, b);
    if (rc == 0)
        *status = get_le32(b.data());
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int wm_read_status(sio_handle_t handle, wm_status_t *status)
try {
    if (!status)
        return ERR_INVALID_PARAM;
    std::vector<uint8_t> b;
    // MS? answers nine 4-byte little-endian fields, 36 bytes, followed by the ACK. They are
    // unpacked below at offsets 0 through 32.
    int rc = exchange(handle, "MS?", 36, WM_RESP_READ_ACK, b);
    if (rc != 0)
        return rc;
    const uint8_t *p = b.data();
    status->unused = static_cast<int32_t>(get_le32(p));
    status->value1 = get_le_float(p + 4);
    status->value2 = get_le_float(p + 8);
    status->maxRangeMHz = get_le_float(p + 12);
    status->minRateMHz = get_le_float(p + 16);
    status->maxRateMHz = get_le_float(p + 20);
    status->calAge = static_cast<int32_t>(get_le32(p + 24));
    status->value7 = static_cast<int32_t>(get_le32(p + 28));
    status->flags = get_le32(p + 32);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// LO=1 or LO=0. The device answers only with ACK or NAK.
int wm_set_laser(sio_handle_t handle, int on)
try {
    std::vector<uint8_t> b;
    return exchange(handle, on ? "LO=1" : "LO=0", 0, WM_RESP_ACK, b);
} catch (...) {
    return qx::c_entry_failed();
}

int wm_set_laser_with_wait(sio_handle_t handle, int on)
try {
    int rc = wm_set_laser(handle, on);
    if (rc != 0)
        return rc;
    const uint32_t want = on ? WM_FLAG_LASER_ON : 0;
    // After the switch command, polls LO? once a second, up to ten times, until the laser-on bit
    // matches the request.
    for (int poll = 1; poll <= 10; ++poll) {
        qx::platform::sleep_ms(1000);
        qx::host_idle();
        uint32_t status = 0;
        rc = wm_read_laser(handle, &status);
        if (rc != 0)
            return rc;
        // Only WM_FLAG_LASER_ON is compared. want is that bit when switching on and 0 when
        // switching off.
        if ((status & WM_FLAG_LASER_ON) == want)
            return 0;
        // The abort check follows the poll, so a switch that has completed reports success even if
        // an abort was requested.
        if (qx::host_aborted())
            return ERR_SKYPORT_ABORTED;
    }
    u_msg_sink("%s: timeout waiting for laser to switch %s\n", "wm_set_laser_with_wait", on ? "ON" : "OFF");
    return ERR_WM_LASER_CONTROL_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed();
}

// Scales by 1e7 and truncates toward zero: 0.25 becomes CL=2500000, and -1.5e-7 becomes CL=-1.
int wm_set_cl(sio_handle_t handle, double value)
try {
    const double scaled = std::trunc(value * 10000000.0);
    // The negated test also refuses NaN, for which both comparisons are false. Values beyond about
    // ±214.748 fall outside int and are refused.
    if (!(scaled >= std::numeric_limits<int>::min() && scaled <= std::numeric_limits<int>::max()))
        return ERR_PARAM_OUT_OF_RANGE;
    char cmd[32];
    // the buffer holds the longest text
    (void)std::snprintf(cmd, sizeof cmd, "CL=%d", static_cast<int>(scaled));
    std::vector<uint8_t> b;
    return exchange(handle, cmd, 0, WM_RESP_ACK, b);
} catch (...) {
    return qx::c_entry_failed();
}

// Infinite and NaN gains are refused before formatting. %f writes six decimals, so 1.5 goes out as
// SS=1.500000.
int wm_set_system_gain(sio_handle_t handle, double gain)
try {
    if (!std::isfinite(gain))
        return ERR_PARAM_OUT_OF_RANGE;
    char cmd[360];
    // the buffer holds the longest text (sized for the largest double)
    (void)std::snprintf(cmd, sizeof cmd, "SS=%f", gain);
    std::vector<uint8_t> b;
    return exchange(handle, cmd, 0, WM_RESP_ACK, b);
} catch (...) {
    return qx::c_entry_failed();
}

// RR=a,b answers two little-endian signed 32-bit values and an ACK. outA and outB are written only
// on success.
int wm_read_rr(sio_handle_t handle, int a, int b, int32_t *outA, int32_t *outB)
try {
    if (!outA || !outB)
        return ERR_INVALID_PARAM;
    char cmd[40];
    // the buffer holds the longest text
    (void)std::snprintf(cmd, sizeof cmd, "RR=%d,%d", a, b);
    std::vector<uint8_t> r;
    int rc = exchange(handle, cmd, 8, WM_RESP_READ_ACK, r);
    if (rc == 0) {
        *outA = static_cast<int32_t>(get_le32(r.data()));
        *outB = static_cast<int32_t>(get_le32(r.data() + 4));
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Refreshes instr->wmState from MS? and, when calibrated, from CC?. The CC? answer is 40 bytes
// with the extended calibration and 4 bytes without it.
int wm_read_calibration(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    sb_wm_state_t &w = instr->wmState;
    wm_status_t st{};
    int rc = wm_read_status(instr->wmHandle, &st);
    if (rc != 0)
        return rc;
    w.flags = st.flags;
    w.calibrated = (st.flags & WM_FLAG_CALIBRATED) != 0;
    // topFlags keeps the four highest bits of the status flags.
    w.topFlags = static_cast<uint8_t>(st.flags >> 28);
    w.status1 = st.value1;
    w.status2 = st.value2;
    w.status7 = st.value7;
    w.calAge = st.calAge;
    // floor of u_time_now minus the reported age. A time of 1000.7 with calAge 60 gives 940.
    w.calTime = static_cast<int64_t>(std::floor(u_time_now())) - st.calAge;
    // The device reports range and rates in MHz, while wmState holds them in Hz: 150 becomes
    // 1.5e8.
    const double maxRange = st.maxRangeMHz * 1e6;
    const double minRate = st.minRateMHz * 1e6;
    const double maxRate = st.maxRateMHz * 1e6;
    w.maxRange = maxRange;
    w.minRate = minRate;
    w.maxRate = maxRate;
    // When uncalibrated, calTime and extCal are cleared, while sysGain and the ADC and phase
    // values keep whatever they held.
    if (!w.calibrated) {
        w.calTime = 0;
        w.extCal = 0;
        return 0;
    }
    uint32_t flags = st.flags;
    if (!(flags & WM_FLAG_EXT_CAL) && !(flags & WM_FLAG_NO_EXT_CAL)) {
        // The flag may not be up yet just after power-on: one more look.
        rc = wm_read_status(instr->wmHandle, &st);
        if (rc != 0)
            return rc;
        flags = st.flags;
    }
    w.extCal = (flags & WM_FLAG_EXT_CAL) != 0;
    std::vector<uint8_t> b;
    // Extended layout, 40 bytes: four ADC gains as floats at 0..12, the system gain at 16, four
    // 16-bit little-endian ADC offsets at 20..26, and three phase offsets at 28..36.
    if (w.extCal) {
        rc = exchange(instr->wmHandle, "CC?", 40, WM_RESP_READ_ACK, b);
        if (rc != 0)
            return rc;
        const uint8_t *p = b.data();
        for (std::size_t i = 0; i < 4; ++i)
            w.adcGain[i] = get_le_float(p + 4 * i);
        w.sysGain = get_le_float(p + 16);
        for (std::size_t i = 0; i < 4; ++i)
            w.adcOffs[i] = static_cast<uint16_t>(p[20 + 2 * i] | p[21 + 2 * i] << 8);
        for (std::size_t i = 0; i < 3; ++i)
            w.phsOffs[i] = get_le_float(p + 28 + 4 * i);
    } else {
        // Plain layout: only the system gain, 4 bytes.
        rc = exchange(instr->wmHandle, "CC?", 4, WM_RESP_READ_ACK, b);
        if (rc != 0)
            return rc;
        w.sysGain = get_le_float(b.data());
    }
    // minRange is reset only on this calibrated path. The maximum and rates are stored again after
    // CC? succeeds.
    w.minRange = 0;
    w.maxRange = maxRange;
    w.minRate = minRate;
    w.maxRate = maxRate;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Prints only the cached wmState and sends nothing, so it shows what the last wm_read_calibration
// stored.
int wm_print_calibration(sys_info_t *instr)
try {
    if (!instr)
        return ERR_INVALID_PARAM;
    const sb_wm_state_t &w = instr->wmState;
    if (!w.calibrated) {
        u_msg_sink("Wave monitor not calibrated\n");
        return 0;
    }
    char when[QX_TIME_TEXT_SIZE];
    u_format_time(w.calTime, when);
    u_msg_sink("Wave monitor calibrated %s\n", when);
    if (w.extCal) {
        const char letters[] = "ABCD";
        for (int i = 0; i < 4; ++i)
            u_msg_sink("ADC Gain %c : %f\n", letters[i], static_cast<double>(w.adcGain[i]));
        for (int i = 0; i < 4; ++i)
            u_msg_sink("ADC Offs %c : %u\n", letters[i], static_cast<unsigned>(w.adcOffs[i]));
        u_msg_sink("Phs Offs 01: %f\n", static_cast<double>(w.phsOffs[0]));
        u_msg_sink("Phs Offs 12: %f\n", static_cast<double>(w.phsOffs[1]));
        u_msg_sink("Phs Offs 23: %f\n", static_cast<double>(w.phsOffs[2]));
    }
    u_msg_sink("System Gain: %f\n", static_cast<double>(w.sysGain));
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Starts from wide defaults: no rate limits and range up to 1.5e11. Wave monitor systems narrow
// these to instr's tuning settings, and KST types narrow them further to the calibration. The
// checks then run in order: range, maximum rate, bucket count, minimum rate.
int wm_verify_ramp_in_limits(sys_info_t *instr, const wm_ramp_request_t *request)
try {
    static const char *const self = "wm_verify_ramp_in_limits";
    if (!instr || !request)
        return ERR_INVALID_PARAM;
    double minRate = 0, maxRate = std::numeric_limits<double>::infinity();
    double minRange = 0, maxRange = 150000000000.0;
    if (is_wm_system(instr->sysType)) {
        minRange = instr->wmTuneRange[0];
        maxRange = instr->wmTuneRange[1];
        minRate = instr->wmTuneRate[0];
        maxRate = instr->wmTuneRate[1];
        if (instr->sysType == SB_SYS_KST || instr->sysType == SB_SYS_KST_CAN) {
            const sb_wm_state_t &w = instr->wmState;
            if (!w.calibrated) {
                // An uncalibrated KST allows nothing. A range above 0.001 fails as too large, and
                // every other request fails as too slow.
                minRate = maxRate = minRange = maxRange = 0;
            } else {
                // The calibrated limits can only tighten the configured ones, never widen them.
                minRate = std::max(minRate, w.minRate);
                minRange = std::max(minRange, w.minRange);
                maxRange = std::min(maxRange, w.maxRange);
                maxRate = std::min(maxRate, w.maxRate);
            }
        }
    }
    (void)minRange; // the device takes any range above zero; only the upper one binds
    // The buckets come at the frame rate of the current camera mode: with none known
    // the rate is 0, and the ramp is refused as too slow below.
    const double frameRate = camera_mode_frame_rate(instr);
    const double R = request->range;
    // No buckets, or a range that is not a number, would make the rate 0/0 or NaN,
    // and a NaN passes every comparison below.
    if (request->buckets <= 0 || !std::isfinite(R)) {
        u_msg_sink("%s: invalid request: range %g, buckets %d\n", self, R, request->buckets);
        return ERR_INVALID_PARAM;
    }
    // The 0.001 tolerance lets a range equal to the limit pass despite rounding.
    if (R - maxRange > 0.001) {
        u_msg_sink("%s: req_range = %g too large\n", self, R);
        return ERR_WM_TUNE_RANGE_TOO_LARGE;
    }
    // buckets / frameRate is the ramp's duration, so rate is range per unit of time. For example,
    // R 3e9 with 400 buckets at 30 gives 3e9 / 13.33 = 2.25e8.
    const double rate = R / (request->buckets / frameRate);
    if (rate - maxRate > 0.001) {
        u_msg_sink("%s: req_rate = %g too fast\n", self, rate);
        return ERR_WM_TUNE_RANGE_TOO_LARGE;
    }
    // At most 3800 buckets. Because this check follows the maximum-rate check, a request that is
    // both too long and too fast returns ERR_WM_TUNE_RANGE_TOO_LARGE.
    if (request->buckets >= 3801) {
        u_msg_sink("%s: req_buckets = %d is too big\n", self, request->buckets);
        return ERR_WM_NUM_BUCKETS_TOO_LARGE;
    }
    if (rate - minRate < 0.001) {
        u_msg_sink("%s: req_rate = %g is too slow\n", self, rate);
        return ERR_WM_TUNE_RATE_TOO_SLOW;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int wm_request_ramp(sys_info_t *instr, const rr_ramp_info_t *ramp, int gain)
try {
    if (!instr || !ramp)
        return ERR_INVALID_PARAM;
    const double mhz = static_cast<double>(gain) * static_cast<double>(instr->wmSysGain);
    wm_ramp_request_t req{mhz * 1e6, ramp->hdr.nBuckets};
    int rc = wm_verify_ramp_in_limits(instr, &req);
    if (rc != 0)
        return rc;
    // Checked after the limits. The negated test also refuses NaN.
    if (!(std::fabs(mhz) <= std::numeric_limits<int>::max()))
        return ERR_PARAM_OUT_OF_RANGE;
    int32_t a = 0, b = 0;
    return wm_read_rr(instr->wmHandle, static_cast<int>(mhz), ramp->hdr.nBuckets, &a, &b);
} catch (...) {
    return qx::c_entry_failed();
}
