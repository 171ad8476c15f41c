// The uz_ commands of the four instrument board families.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/byte_order.h"
#include "devices/serial/uz_link.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/common.h"

namespace qx::serial {
namespace {

// Family bits for the masks given to on(). A command that only XRTV and TVR boards have passes X |
// T; one that all four families have passes ALL, which is 15.
constexpr unsigned X = 1, T = 2, J = 4, F = 8, ALL = X | T | J | F;
// This is the usual answer when the board's family lacks the command. Commands that other families
// simply skip pass 0 instead.
constexpr int wrong = ERR_WRONG_INSTR_BOARD;

// Maps a family to its bit in those masks. The switch covers every enumerator, so the 0 below,
// which no mask contains, is only a fallback.
unsigned bit_of(Family f)
{
    switch (f) {
    case Family::xrtv:
        return X;
    case Family::tvr:
        return T;
    case Family::jif:
        return J;
    case Family::ftp:
        return F;
    }
    return 0;
}

// Runs fn(family) when the instrument's board is one of mask; any other board gets
// others (ERR_WRONG_INSTR_BOARD, or 0 for commands that other families skip).
template <class Fn> int on(sys_info_t *instr, unsigned mask, int others, Fn fn)
{
    // A null instrument is refused before any family lookup. An unknown board type yields no
    // family and falls through to others, as a known family outside mask does. Example: a JIF
    // board (bit 4) under mask X | T (3) gets others.
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    auto f = family_of_board(instr->instrBdType);
    if (f && (bit_of(*f) & mask))
        return fn(*f);
    return others;
}

// A request payload under construction; every multi-byte field is big-endian.
struct Payload {
    // Sixteen bytes hold the largest payload built here, RAMP_LOAD's 13 bytes (three single bytes
    // and five 16-bit fields). n counts the bytes appended so far and is the length span() hands
    // to exchange.
    uint8_t b[16] = {};
    std::size_t n = 0;
    Payload &u8(unsigned v)
    {
        // Only the low byte of v is kept, so u8(0x1234) appends 0x34.
        b[n++] = static_cast<uint8_t>(v);
        return *this;
    }
    // The high byte goes first: u16(0x1234) appends 0x12 and then 0x34.
    Payload &u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
    // Four bytes go out, most significant first: u32(0x12345678) appends 12 34 56 78.
    Payload &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    std::span<const uint8_t> span() const { return {b, n}; }
};

int32_t get_be32s(const uint8_t *p)
{
    // Reads the same four big-endian bytes as a signed value, so FF FF FF FE gives -2. The PIFOC
    // readings below are signed.
    return static_cast<int32_t>(get_be32(p));
}

// The family's number for the board error of that text, or -1.
int board_error_number(Family f, std::string_view text)
{
    // Compares text with each of the family's error rows, and the first equal row gives its
    // number. A uint8_t status byte never equals -1, so a caller comparing against a text the
    // family lacks never matches.
    for (const auto &e : family_info(f).errors)
        if (text == e.text)
            return e.number;
    return -1;
}

bool fits_u8(long long v)
{
    // Taking long long lets any int argument be tested without wrap-around, so both -1 and 256
    // fail.
    return v >= 0 && v <= 0xFF;
}
bool fits_u16(long long v)
{
    // The same test for a 16-bit frame field: 0 through 65535 pass.
    return v >= 0 && v <= 0xFFFF;
}

// Sends a command answered with ACK, so exchange gets no output span. The default empty Payload
// suits commands without parameter bytes. exchange refuses the call when the command's request
// length in the family table differs from the payload's.
int send(sys_info_t *i, Family f, std::string_view op, const Payload &p = {})
{
    return exchange(i, f, op, p.span());
}

template <class T> int read_u8(sys_info_t *i, Family f, std::string_view op, T *out, const Payload &p = {})
{
    // exchange copies at most out.size() answer bytes, so only the first payload byte reaches v.
    // The exchange runs even when out is null.
    uint8_t v = 0;
    int rc = exchange(i, f, op, p.span(), {&v, 1});
    if (rc == 0 && out)
        *out = static_cast<T>(v);
    return rc;
}

int ack_all(sys_info_t *i, std::string_view op, const Payload &p = {})
{
    // Used for commands all four families have. The board decides the family, and the op name then
    // selects that family's own command code.
    return on(i, ALL, wrong, [&](Family f) -> int { return send(i, f, op, p); });
}

int u8_all(sys_info_t *i, std::string_view op, uint8_t *out)
{
    // Same as ack_all, but for a command whose answer is one byte, stored through out when out is
    // given.
    return on(i, ALL, wrong, [&](Family f) -> int { return read_u8(i, f, op, out); });
}

bool io_address_ok(int address)
{
    // Both ends are included: 0x1000 through 0x17FF, 2048 addresses. Any other address is refused
    // before anything is sent.
    return address >= 0x1000 && address <= 0x17FF;
}

// This is the cameraType the camera commands treat as a custom camera. EE_CAMERA_SET and
// CAMERA_RES refuse it, and CUSTOM_CAMERA requires it.
constexpr int camera_custom = 12;

bool pifoc_x_system(int sysType)
{
    // These are the sysType values for which the XRTV PIFOC level and reset commands are sent. On
    // any other system those commands return 0 without an exchange.
    return sysType == 5 || sysType == 7 || sysType == 11 || sysType == 13 || sysType == 20;
}

// A 24-bit conversion that saturated.
bool saturated(int32_t v)
{
    // 0x7FFFFF is the largest 24-bit value, and 0xFF800000 is the smallest one sign-extended to 32
    // bits. A reading pinned at either end is refused before its shift.
    return v == 0x7FFFFF || static_cast<uint32_t>(v) == 0xFF800000u;
}

// Reports a bad PIFOC reading to the sink and to the PIFOC diagnostic log.
void pifoc_diagnostic(sys_info_t *instr, const char *format, ...) QX_PRINTF(2, 3);
void pifoc_diagnostic(sys_info_t *instr, const char *format, ...)
{
    // 256 bytes hold 255 characters plus the terminator.
    char text[256];
    va_list ap;
    va_start(ap, format);
    // a longer message is cut at the buffer's end
    (void)std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The text goes to the sink as a "%s" argument, so a percent sign inside it is not read as a
    // format again. The PIFOC log receives the same text, but only when a seam is installed.
    u_msg_sink("%s", text);
    if (auto log = board_seams().pifoc_log)
        log(instr, text);
}

// The readings arrive at a resolution the board states as a shift count d; they are
// brought to 4 bits of fraction.  A count above 4 cannot be honoured.
int apply_shift(int32_t &v, int d)
{
    // Example: with d = 2, a reading of 5 becomes 5 << 2 = 20, which is 1.25 with 4 fraction bits,
    // and d = 4 leaves a reading unchanged. Shifting the unsigned form keeps negative readings
    // well defined: -3 with d = 3 becomes -6.
    if (d < 0 || d > 4)
        return ERR_PIFOC_COMP;
    v = static_cast<int32_t>(static_cast<uint32_t>(v) << (4 - d));
    return 0;
}

int change_with_wait(sys_info_t *i, std::string_view change, std::string_view moving, int position, int wait,
                     int timeout_code)
{
    // Only TVR boards run this; every other family returns 0 without sending. The checks run in
    // order: position, board software version, then an absent ring spot, which turns the ring spot
    // change into a no-op.
    return on(i, T, 0, [&](Family f) -> int {
        if (position != 0 && position != 1)
            return ERR_INVALID_PARAM;
        if (i->instrSwVersion < 13)
            return ERR_NOT_IMPLEMENTED;
        if (change == "CHANGE_RINGSPOT" && !i->ringSpot)
            return 0;
        // The position goes out as a single byte, 0 or 1.
        if (int rc = send(i, f, change, Payload().u8(static_cast<unsigned>(position))); rc != 0)
            return rc;
        // Without wait, the call returns as soon as the board acknowledges the change, while the
        // part may still be moving.
        if (!wait)
            return 0;
        // Polls up to 501 times, each after a 250 ms sleep, so about 125 s pass before
        // timeout_code. A failed poll ends the wait with its own error, and the first answer of 0
        // ends it with success.
        for (int n = 0; n < 501; ++n) {
            platform::sleep_ms(250);
            uint8_t still = 0;
            if (int rc = read_u8(i, f, moving, &still); rc != 0)
                return rc;
            if (!still)
                return 0;
        }
        return timeout_code;
    });
}

// Reads one unsolicited report; a NAK or a corrupt frame is a failed receive, not
// one of the unrelated error codes that share the statuses' numbers.
int read_report_frame(sys_info_t *i, uint8_t *frame, int *len)
{
    // Reads with the report kind, so the frame decoder skips frames whose codes are not reports
    // before it gives up.
    int rc = ur_readUZ(&i->instrHandle, frame, UZ_RESP_REPORT, len);
    if (rc == UZ_NAK_STATUS || rc == UZ_CHECKSUM_STATUS)
        return ERR_UZ_RECV_FAILED;
    // A report frame holds a code, a payload and a checksum. With fewer than 3 bytes, fr[1] would
    // be the checksum, so such a frame is refused.
    if (rc == 0 && *len < 3)
        return ERR_UZ_RECV_FAILED; // no payload byte
    return rc;
}

// One kind of board event: the report code that carries it, the kind number the
// caller gets, and the values the report may hold.
struct EventReport {
    // Compared with the frame's first byte; the first event with an equal code handles the frame.
    uint8_t code;
    // The number read_event_report stores through kind for this event.
    int kind;
    // The accepted payload byte values. The frame's value is looked up in this list, and a value
    // outside it fails the read.
    std::initializer_list<int> values;
};

// Reads one report and gives its kind and value; a report that is not one of events,
// or holds a value its event does not have, is a failed receive.
int read_event_report(sys_info_t *i, std::initializer_list<EventReport> events, int *kind, int *value)
{
    uint8_t fr[UZ_FRAME_SIZE];
    int len = 0;
    if (int rc = read_report_frame(i, fr, &len); rc != 0)
        return rc;
    // The payload byte the report carries; read_report_frame has made sure it exists.
    const int v = fr[1];
    // Example with the TVR table: frame 155, 1 gives kind 1 and value 1. Frame 135, 5 fails, since
    // 5 is not in {2, 8, 9, 12}. A code that matches no event reaches the failure below, and that
    // frame is consumed either way.
    for (const EventReport &e : events) {
        if (e.code != fr[0])
            continue;
        if (std::find(e.values.begin(), e.values.end(), v) == e.values.end())
            return ERR_UZ_RECV_FAILED;
        if (kind)
            *kind = e.kind;
        if (value)
            *value = v;
        return 0;
    }
    return ERR_UZ_RECV_FAILED;
}

// Every field of the ramp load record narrowed to its frame field fits it (a wrapped
// value would load a different ramp than the caller's).
bool load_record_fits(int slot, const rr_ramp_hdr_t &h)
{
    // rampID is not among the checked fields; uz_ramp_load sends only its low byte. Example:
    // nPoints of 70000 fails fits_u16, so no frame goes out.
    return fits_u8(slot) && fits_u8(h.polar) && fits_u16(h.nPoints) && fits_u16(h.offset) &&
           fits_u16(h.trigStartAddr) && fits_u16(h.trigEndAddr) && fits_u16(h.updateRate);
}

} // namespace

} // namespace qx::serial

using namespace qx::serial;
using qx::get_be16;
using qx::get_be32;
using qx::serial::Family;

extern "C" {

int uz_power_chk(sys_info_t *i, uint8_t *e)
try {
    // Each extern "C" entry catches any exception at the boundary and returns the code from
    // c_entry_failed instead of letting the exception reach C callers.
    return u8_all(i, "POWER_CHK", e);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_syserr(sys_info_t *i, uint8_t *e)
try {
    return u8_all(i, "SYSERR", e);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_sw_version(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "SW_VERSION", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_reset_uart(sys_info_t *i)
try {
    return ack_all(i, "RESET_UART");
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ee_serial_set(sys_info_t *i, uint32_t serial)
try {
    // The serial number goes out as four big-endian bytes.
    return ack_all(i, "EE_SERIAL_SET", Payload().u32(serial));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_serial_read(sys_info_t *i, uint32_t *serial)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        uint8_t b[4];
        // The answer's payload is four bytes read big-endian: 00 01 E2 40 gives 123456. serial may
        // be null, and the exchange still runs.
        int rc = exchange(i, f, "EE_SERIAL_READ", {}, b);
        if (rc == 0 && serial)
            *serial = get_be32(b);
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_camera_set(sys_info_t *i, uint8_t v)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        // A configured custom camera is refused with ERR_INVALID_PARAM on every board family,
        // before anything is sent.
        if (i->cameraType == camera_custom)
            return ERR_INVALID_PARAM;
        return send(i, f, "EE_CAMERA_SET", Payload().u8(v));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_camera_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "EE_CAMERA_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_light_set(sys_info_t *i, uint8_t v)
try {
    return ack_all(i, "EE_LIGHT_SET", Payload().u8(v));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_light_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "EE_LIGHT_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_system_set(sys_info_t *i, uint8_t v)
try {
    return ack_all(i, "EE_SYSTEM_SET", Payload().u8(v));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_system_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "EE_SYSTEM_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_sysdate_set(sys_info_t *i, uint16_t v)
try {
    // Sent as two big-endian bytes.
    return ack_all(i, "EE_SYSDATE_SET", Payload().u16(v));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_sysdate_read(sys_info_t *i, uint16_t *v)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        uint8_t b[2];
        // The two answer bytes are read big-endian, so 01 02 gives 258.
        int rc = exchange(i, f, "EE_SYSDATE_READ", {}, b);
        if (rc == 0 && v)
            *v = get_be16(b);
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_instrbd_set(sys_info_t *i, uint8_t v)
try {
    return ack_all(i, "EE_INSTRBD_SET", Payload().u8(v));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ee_instrbd_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "EE_INSTRBD_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_adc_p12_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "ADC_P12_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_adc_n15_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "ADC_N15_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_adc_p15_read(sys_info_t *i, uint8_t *v)
try {
    return u8_all(i, "ADC_P15_READ", v);
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_io(sys_info_t *i, int address, uint8_t *value)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        // The address is checked only after the family lookup, so an unknown board reports the
        // wrong board even for a bad address.
        if (!io_address_ok(address))
            return ERR_PARAM_OUT_OF_RANGE;
        uint8_t b[3];
        // The request carries the address as two big-endian bytes. The value returned is the third
        // byte of the answer's payload.
        int rc = exchange(i, f, "READ_IO", Payload().u16(static_cast<unsigned>(address)).span(), b);
        if (rc == 0 && value)
            *value = b[2];
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_write_io(sys_info_t *i, int address, uint8_t value)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        if (!io_address_ok(address))
            return ERR_PARAM_OUT_OF_RANGE;
        // The address pair comes first, then the value byte: address 0x1010 with value 0x5A sends
        // 10 10 5A.
        return send(i, f, "WRITE_IO", Payload().u16(static_cast<unsigned>(address)).u8(value));
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_llc_set(sys_info_t *i, int v)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        const FamilyInfo &row = family_info(f);
        // Levels run from 0 to llcLevels-1, taken from the family's row, and are checked before
        // anything is sent.
        if (v < 0 || v >= row.llcLevels)
            return ERR_PARAM_OUT_OF_RANGE;
        // On an inverted family the wire value counts from the top: with 256 levels, level 10 goes
        // out as 245.
        const auto wire = static_cast<unsigned>(row.llcInverted ? row.llcLevels - 1 - v : v);
        Payload p;
        // More than 256 levels do not fit in a byte, so the field widens to two big-endian bytes.
        // With 1024 inverted levels, level 10 goes out as 1013, bytes 03 F5.
        if (row.llcLevels > 256)
            p.u16(wire);
        else
            p.u8(wire);
        return send(i, f, "LLC_SET", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_llc_read(sys_info_t *i, int *v)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        const FamilyInfo &row = family_info(f);
        uint8_t b[2] = {};
        const bool wide = row.llcLevels > 256;
        // The answer span is sized to the family's field, one or two bytes, so exchange copies
        // exactly that much.
        int rc = exchange(i, f, "LLC_READ", {}, std::span<uint8_t>(b, wide ? 2 : 1));
        if (rc != 0 || !v)
            return rc;
        // Undoes the inversion of uz_llc_set: a wire value of 245 with 256 inverted levels reads
        // back as level 10.
        const int wire = wide ? get_be16(b) : b[0];
        *v = row.llcInverted ? row.llcLevels - 1 - wire : wire;
        return 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_load(sys_info_t *i, int slot, const rr_ramp_hdr_t *h)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        if (!h)
            return ERR_INVALID_PARAM;
        // Every narrowed field is checked before the frame is built, so a value that would wrap is
        // refused rather than sent.
        if (!load_record_fits(slot, *h))
            return ERR_PARAM_OUT_OF_RANGE;
        Payload p;
        // Frame order: slot, rampID and polar as single bytes, then nPoints, offset,
        // trigStartAddr, trigEndAddr and updateRate as big-endian pairs.
        p.u8(static_cast<unsigned>(slot))
            .u8(static_cast<unsigned>(h->rampID) & 0xFF)
            .u8(static_cast<unsigned>(h->polar))
            .u16(static_cast<unsigned>(h->nPoints))
            .u16(static_cast<unsigned>(h->offset))
            .u16(static_cast<unsigned>(h->trigStartAddr))
            .u16(static_cast<unsigned>(h->trigEndAddr))
            .u16(static_cast<unsigned>(h->updateRate));
        return send(i, f, "RAMP_LOAD", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_data(sys_info_t *i, int n, const uint16_t *points, uint8_t *status)
try {
    return on(i, ALL, wrong, [&](Family f) -> int {
        // n is the number of points in this block, 1 through UZ_RAMP_BLOCK. A null points array is
        // refused with the same code.
        if (n < 1 || n > UZ_RAMP_BLOCK || !points)
            return ERR_PARAM_OUT_OF_RANGE;
        // Count, header checksum, points and a checksum over the point bytes.
        uint8_t frame[6 + 2 * UZ_RAMP_BLOCK];
        // The leading count covers only the header: the code, the two bytes of n and the header
        // checksum. The points that follow carry their own checksum, so the whole frame is built
        // here and ur_writeUZ gets noChecksum set.
        frame[0] = 4;
        // The code comes from ramp_data_code, not command_code, because this frame has its own
        // layout.
        frame[1] = static_cast<uint8_t>(ramp_data_code(f));
        frame[2] = static_cast<uint8_t>(n >> 8);
        frame[3] = static_cast<uint8_t>(n);
        // Checksum over bytes 1 to 3: the code and the two bytes of n.
        frame[4] = checksum(frame + 1, 3);
        for (int k = 0; k < n; ++k) {
            // Each point is stored big-endian at 5 + 2k. For n = 2 the points fill bytes 5 to 8,
            // the data checksum lands at byte 9, and ten bytes are sent.
            frame[5 + 2 * k] = static_cast<uint8_t>(points[k] >> 8);
            frame[6 + 2 * k] = static_cast<uint8_t>(points[k]);
        }
        const std::size_t data_end = 5 + 2 * static_cast<std::size_t>(n);
        frame[data_end] = checksum(frame + 5, 2 * static_cast<std::size_t>(n));
        // Sent with expectData set. ur_writeUZ checks the answer's code and length and copies the
        // answer over frame, so afterwards frame[1] holds the answer byte after its code, not the
        // code that was sent.
        int rc = ur_writeUZ(&i->instrHandle, static_cast<int>(data_end + 1), frame, 1, 1);
        if (rc == 0 && status)
            *status = frame[1];
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_complete(sys_info_t *i)
try {
    return ack_all(i, "RAMP_COMPLETE");
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ramp_idle(sys_info_t *i, uint8_t *idle)
try {
    return u8_all(i, "RAMP_IDLE", idle);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ramp_start(sys_info_t *i, int slot)
try {
    if (!fits_u8(slot))
        return ERR_PARAM_OUT_OF_RANGE;
    return ack_all(i, "RAMP_START", Payload().u8(static_cast<unsigned>(slot)));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ramp_delete(sys_info_t *i, int slot)
try {
    if (!fits_u8(slot))
        return ERR_PARAM_OUT_OF_RANGE;
    return ack_all(i, "RAMP_DELETE", Payload().u8(static_cast<unsigned>(slot)));
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ramp_dac(sys_info_t *i, int value)
try {
    if (!fits_u16(value))
        return ERR_PARAM_OUT_OF_RANGE;
    return ack_all(i, "RAMP_DAC", Payload().u16(static_cast<unsigned>(value)));
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_request(sys_info_t *i, uint8_t *buffer)
try {
    // Prefilled with 0xFF, so a failed or skipped exchange leaves a recognisable buffer. On
    // success only the first n bytes are overwritten.
    if (buffer)
        std::memset(buffer, 0xFF, 12);
    return on(i, ALL, wrong, [&](Family f) -> int {
        // The answer's N counts the code and checksum bytes besides the data.
        const std::size_t n =
            static_cast<std::size_t>(find_command(f, command_code(f, "RAMP_REQUEST"))->respN - 2);
        uint8_t b[12];
        int rc = exchange(i, f, "RAMP_REQUEST", {}, std::span<uint8_t>(b, n));
        // n depends on the family's answer length, so on a family with a shorter answer the rest
        // of buffer stays 0xFF.
        if (rc == 0 && buffer)
            std::memcpy(buffer, b, n);
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pzt_set(sys_info_t *i, int a, int b, int c)
try {
    return on(i, X | T | J, wrong, [&](Family f) -> int {
        // JIF takes only the first value; b and c are neither checked nor sent for it. XRTV and
        // TVR send all three as big-endian pairs, and FTP boards get ERR_WRONG_INSTR_BOARD.
        if (!fits_u16(a) || (f != Family::jif && (!fits_u16(b) || !fits_u16(c))))
            return ERR_PARAM_OUT_OF_RANGE;
        Payload p;
        p.u16(static_cast<unsigned>(a));
        if (f != Family::jif)
            p.u16(static_cast<unsigned>(b)).u16(static_cast<unsigned>(c));
        return send(i, f, "PZT_SET", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pzt_power(sys_info_t *i, uint8_t on_)
try {
    // Only XRTV and TVR boards have this command; the flag goes out as one byte.
    return on(i, X | T, wrong, [&](Family f) -> int { return send(i, f, "PZT_POWER", Payload().u8(on_)); });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_write_llcMode(sys_info_t *i, uint8_t mode, int value)
try {
    return on(i, X | T, wrong, [&](Family f) -> int {
        Payload p;
        p.u8(mode);
        // The value field differs by family: two bytes on XRTV, one on TVR. A value too large for
        // the family's field is refused before sending.
        if (f == Family::xrtv) {
            if (!fits_u16(value))
                return ERR_PARAM_OUT_OF_RANGE;
            p.u16(static_cast<unsigned>(value));
        } else {
            if (!fits_u8(value))
                return ERR_PARAM_OUT_OF_RANGE;
            p.u8(static_cast<unsigned>(value));
        }
        return send(i, f, "LLC_MODE_SET", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_llcMode(sys_info_t *i, uint8_t *mode)
try {
    // Only XRTV and TVR boards have this command; the mode is the first answer byte.
    return on(i, X | T, wrong, [&](Family f) -> int { return read_u8(i, f, "LLC_MODE_READ", mode); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_adc_p200_read(sys_info_t *i, uint8_t *v)
try {
    return on(i, X | T, wrong, [&](Family f) -> int { return read_u8(i, f, "ADC_P200_READ", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt_chk(sys_info_t *i, uint8_t *v)
try {
    return on(i, X | T, wrong, [&](Family f) -> int { return read_u8(i, f, "PZT_CHK", v); });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_camera_res(sys_info_t *i, uint8_t v)
try {
    return on(i, X | T, wrong, [&](Family f) -> int {
        // As in uz_ee_camera_set, a custom camera is refused before anything is sent.
        if (i->cameraType == camera_custom)
            return ERR_INVALID_PARAM;
        return send(i, f, "CAMERA_RES", Payload().u8(v));
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_custom_camera(sys_info_t *i)
try {
    return on(i, X | T | F, wrong, [&](Family f) -> int {
        // The reverse rule from CAMERA_RES applies: this call needs the custom camera type and
        // sends bytes from the instrument's cameraConfig.
        if (i->cameraType != camera_custom)
            return ERR_INVALID_PARAM;
        Payload p;
        const uint8_t *c = i->cameraConfig;
        // TVR takes only the first two configuration bytes. XRTV and FTP take eight, from indices
        // 2 through 9.
        if (f == Family::tvr) {
            p.u8(c[0]).u8(c[1]);
        } else {
            // The board takes the eight values in the order 1, 2, 3, 4, 5, 7, 6, 8.
            static constexpr int order[] = {2, 3, 4, 5, 6, 8, 7, 9};
            // Index 8 goes out before index 7; every other index is in ascending order.
            for (int k : order)
                p.u8(c[k]);
        }
        return send(i, f, "CUSTOM_CAMERA", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_updaterate(sys_info_t *i, int slot, int updateRate, uint8_t *status)
try {
    return on(i, X | F, wrong, [&](Family f) -> int {
        // Both values are checked before sending: slot as one byte, updateRate as a big-endian
        // pair.
        if (!fits_u8(slot) || !fits_u16(updateRate))
            return ERR_PARAM_OUT_OF_RANGE;
        uint8_t s = 0;
        int rc = read_u8(i, f, "RAMP_UPDATERATE", &s,
                         Payload().u8(static_cast<unsigned>(slot)).u16(static_cast<unsigned>(updateRate)));
        if (rc != 0)
            return rc;
        if (status)
            *status = s;
        // The status byte is handed back in every case. Only the family's number for an invalid
        // ramp index becomes an error. If the family's table lacks that text, the number is -1,
        // which no status byte equals, so the call returns 0.
        return s == board_error_number(f, "Invalid ramp index") ? ERR_INVALID_RAMP_INDEX : 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_ramp_abort(sys_info_t *i)
try {
    // Only XRTV and FTP send an abort; every other board returns 0 without an exchange.
    return on(i, X | F, 0, [&](Family f) -> int { return send(i, f, "RAMP_ABORT"); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_wand(sys_info_t *i, uint8_t v)
try {
    // The wand, lock and video commands exist on TVR and JIF. Other families return 0 and leave
    // their outputs unwritten.
    return on(i, T | J, 0, [&](Family f) -> int { return send(i, f, "WAND", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_wand_motion(sys_info_t *i, uint8_t *v)
try {
    return on(i, T | J, 0, [&](Family f) -> int { return read_u8(i, f, "WAND_MOTION", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_av_mode(sys_info_t *i, uint8_t *v)
try {
    return on(i, T | J, 0, [&](Family f) -> int { return read_u8(i, f, "WAND_MODE", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_llc_stable(sys_info_t *i, uint8_t *v)
try {
    return on(i, T | J, 0, [&](Family f) -> int { return read_u8(i, f, "LLC_STABLE", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_lock_pos(sys_info_t *i, uint8_t v)
try {
    return on(i, T | J, 0, [&](Family f) -> int { return send(i, f, "LOCK_POS", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_video_pr(sys_info_t *i)
try {
    return on(i, T | J, 0, [&](Family f) -> int { return send(i, f, "VIDEO_PR"); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_orbex_init(sys_info_t *i)
try {
    return on(i, T, 0, [&](Family f) -> int {
        uint8_t v = 0;
        int rc = read_u8(i, f, "ORBEX_INIT", &v);
        // Any nonzero answer byte means the initialisation failed, and 0 means success. The byte
        // itself is not handed back.
        return rc != 0 ? rc : v != 0 ? ERR_ORBEX_INIT : 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_orbex_pos(sys_info_t *i, uint32_t *position, uint8_t *a, uint8_t *b)
try {
    return on(i, T, 0, [&](Family f) -> int {
        uint8_t r[6];
        // The answer has six payload bytes: a four-byte big-endian position, then two single
        // bytes. Each output pointer is optional.
        int rc = exchange(i, f, "ORBEX_POS", {}, r);
        if (rc == 0) {
            if (position)
                *position = get_be32(r);
            if (a)
                *a = r[4];
            if (b)
                *b = r[5];
        }
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_orbex(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int { return read_u8(i, f, "ORBEX", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int { return read_u8(i, f, "PZT3", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3_reset(sys_info_t *i)
try {
    return on(i, T, 0, [&](Family f) -> int { return send(i, f, "PZT3_RESET"); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3_status(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int { return read_u8(i, f, "PZT3_STATUS", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3_pwrchk(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int { return read_u8(i, f, "PZT3_PWRCHK", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3_ramp(sys_info_t *i, int a, int b, int c)
try {
    return on(i, T, 0, [&](Family f) -> int {
        // All three values are two-byte fields and are checked before the frame is sent.
        if (!fits_u16(a) || !fits_u16(b) || !fits_u16(c))
            return ERR_PARAM_OUT_OF_RANGE;
        return send(i, f, "PZT3_RAMP",
                    Payload()
                        .u16(static_cast<unsigned>(a))
                        .u16(static_cast<unsigned>(b))
                        .u16(static_cast<unsigned>(c)));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_dd_voltchk(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int {
        // On sysType 18 the check is skipped with 0, and v is left as it was.
        if (i->sysType == 18)
            return 0;
        return read_u8(i, f, "DD_VOLTCHK", v);
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_av_moving(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int {
        // Board software below version 13 is refused with ERR_NOT_IMPLEMENTED before anything is
        // sent.
        if (i->instrSwVersion < 13)
            return ERR_NOT_IMPLEMENTED;
        return read_u8(i, f, "AV_MOVING", v);
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_rs_moving(sys_info_t *i, uint8_t *v)
try {
    // Cleared before the family check, so every path that returns without an answer leaves 0 in v
    // rather than earlier data.
    if (v)
        *v = 0;
    return on(i, T, 0, [&](Family f) -> int {
        if (i->instrSwVersion < 13)
            return ERR_NOT_IMPLEMENTED;
        if (!i->ringSpot)
            return 0;
        return read_u8(i, f, "RS_MOVING", v);
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_wand_mode2(sys_info_t *i, uint8_t *v)
try {
    return on(i, T, 0, [&](Family f) -> int {
        // An instrument without a ring spot returns 0 and leaves v as it was.
        if (!i->ringSpot)
            return 0;
        return read_u8(i, f, "WAND_MODE2", v);
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_change_alignview(sys_info_t *i, int position, int wait)
try {
    // With wait set, the change is followed by polling AV_MOVING, and a part still moving after
    // the last poll gives ERR_AV_TIMEOUT.
    return change_with_wait(i, "CHANGE_ALIGNVIEW", "AV_MOVING", position, wait, ERR_AV_TIMEOUT);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_change_ringspot(sys_info_t *i, int position, int wait)
try {
    // On an instrument without a ring spot, change_with_wait returns 0 without sending, even with
    // wait set.
    return change_with_wait(i, "CHANGE_RINGSPOT", "RS_MOVING", position, wait, ERR_RS_TIMEOUT);
} catch (...) {
    return qx::c_entry_failed();
}
int uz_shutter_state(sys_info_t *i, uint8_t v)
try {
    // The shutter commands exist only on JIF boards; the others return 0.
    return on(i, J, 0, [&](Family f) -> int { return send(i, f, "SHUTTER_STATE", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_shutter_output(sys_info_t *i, uint8_t v)
try {
    return on(i, J, 0, [&](Family f) -> int { return send(i, f, "SHUTTER_OUTPUT", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_motor_move(sys_info_t *i, int motor, uint8_t setting, int position)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // motor must be 0 or 1 and position 1 to 5. The request is three single bytes: motor,
        // setting, position.
        if (motor < 0 || motor > 1 || position < 1 || position > 5)
            return ERR_PARAM_OUT_OF_RANGE;
        return send(
            i, f, "MOTOR_MOVE",
            Payload().u8(static_cast<unsigned>(motor)).u8(setting).u8(static_cast<unsigned>(position)));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_motor_read(sys_info_t *i, int motor, uint8_t *position)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // A bad motor number gives ERR_INVALID_PARAM here, unlike the out-of-range code of
        // uz_motor_move.
        if (motor < 0 || motor > 1)
            return ERR_INVALID_PARAM;
        return read_u8(i, f, "MOTOR_READ", position, Payload().u8(static_cast<unsigned>(motor)));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_zoompos_report(sys_info_t *i, int on_)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // on_ must be exactly 0 or 1; any other value is refused before sending.
        if (on_ != 0 && on_ != 1)
            return ERR_INVALID_PARAM;
        return send(i, f, "ZOOMPOS_REPORT", Payload().u8(static_cast<unsigned>(on_)));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_turretpos_report(sys_info_t *i, int on_)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        if (on_ != 0 && on_ != 1)
            return ERR_INVALID_PARAM;
        return send(i, f, "TURRETPOS_REPORT", Payload().u8(static_cast<unsigned>(on_)));
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_lczdrive(sys_info_t *i, uint8_t v)
try {
    return on(i, X, wrong, [&](Family f) -> int { return send(i, f, "LCZDRIVE", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_expansion_bd(sys_info_t *i, uint8_t *v)
try {
    return on(i, X, wrong, [&](Family f) -> int { return read_u8(i, f, "EXPANSION_BD", v); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt_type(sys_info_t *i, uint8_t v)
try {
    return on(i, X, wrong, [&](Family f) -> int { return send(i, f, "PZT_TYPE", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pzt3_disconnect(sys_info_t *i, uint8_t v)
try {
    return on(i, X, wrong, [&](Family f) -> int { return send(i, f, "PZT3_DISCONNECT", Payload().u8(v)); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pc_ramp_done(sys_info_t *i)
try {
    return on(i, X, wrong, [&](Family f) -> int { return send(i, f, "PC_RAMP_DONE"); });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_ramp_comp_load(sys_info_t *i, int slot, const rr_ramp_hdr_t *h)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        if (!h)
            return ERR_INVALID_PARAM;
        // compGain and cameraInterlace must fit a byte, and compFilter and nBuckets must fit a
        // pair, since that is how they go out.
        if (!fits_u8(slot) || !fits_u8(h->compGain) || !fits_u8(h->cameraInterlace) ||
            !fits_u16(h->compFilter) || !fits_u16(h->nBuckets))
            return ERR_PARAM_OUT_OF_RANGE;
        Payload p;
        // The fourth byte is the instrument's acqCameraMode, not a field of the ramp header.
        p.u8(static_cast<unsigned>(slot))
            .u8(static_cast<unsigned>(h->compGain))
            .u8(static_cast<unsigned>(h->cameraInterlace))
            .u8(i->acqCameraMode)
            .u16(static_cast<unsigned>(h->compFilter))
            .u16(static_cast<unsigned>(h->nBuckets));
        return send(i, f, "RAMP_COMP_LOAD", p);
    });
} catch (...) {
    return qx::c_entry_failed();
}
int uz_pc_adc_set(sys_info_t *i, int a, int b, int c, int value)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // Accepted values: a is 0, 1, 5, 6 or 7; b is 0 to 3; c is 0 or 1; value must fit 16 bits.
        // Five payload bytes go out in all.
        if (!(a == 0 || a == 1 || a == 5 || a == 6 || a == 7) || b < 0 || b > 3 || c < 0 || c > 1 ||
            !fits_u16(value))
            return ERR_PARAM_OUT_OF_RANGE;
        return send(i, f, "PC_ADC_SET",
                    Payload()
                        .u8(static_cast<unsigned>(a))
                        .u8(static_cast<unsigned>(b))
                        .u8(static_cast<unsigned>(c))
                        .u16(static_cast<unsigned>(value)));
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pifoc_comp(sys_info_t *i, int16_t *a, int16_t *b, int32_t readings[5])
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // The answer has 25 payload bytes: a and b as signed big-endian pairs at 0 and 2, five
        // 32-bit readings at 4 through 23, and the shift count at 24.
        uint8_t r[25];
        int rc = exchange(i, f, "PC_READ", {}, r);
        if (rc != 0)
            return rc;
        // Indexed in the same order as the readings and used only in the diagnostic text.
        static constexpr const char *names[] = {"min", "max", "first", "mid", "last"};
        int32_t v[5];
        for (std::size_t k = 0; k < 5; ++k)
            v[k] = get_be32s(r + 4 + 4 * k);
        // All five readings are tested for saturation before any is shifted. The outputs are
        // written only after every check passes, so a failure leaves a, b and readings untouched.
        for (int k = 0; k < 5; ++k) {
            if (saturated(v[k])) {
                pifoc_diagnostic(i, "### uz_pifoc_comp: bad %s value 0x%8.8x\n", names[k],
                                 static_cast<unsigned>(v[k]));
                return ERR_PIFOC_COMP;
            }
        }
        // The single shift count in r[24] applies to all five readings, and a count above 4 fails
        // the whole call.
        for (auto &x : v)
            if (int s = apply_shift(x, r[24]); s != 0)
                return s;
        if (a)
            *a = static_cast<int16_t>(get_be16(r));
        if (b)
            *b = static_cast<int16_t>(get_be16(r + 2));
        if (readings)
            std::memcpy(readings, v, sizeof v);
        return 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pifoc_adcRead(sys_info_t *i, int channel, int32_t *value)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        if (channel != 0 && channel != 1)
            return ERR_PARAM_OUT_OF_RANGE;
        // The answer has five payload bytes: the shift count, then the reading as a signed
        // big-endian 32-bit value.
        uint8_t r[5];
        int rc = exchange(i, f, "PC_ADC_READ", Payload().u8(static_cast<unsigned>(channel)).span(), r);
        if (rc != 0)
            return rc;
        int32_t v = get_be32s(r + 1);
        // Only channel 1 is checked and shifted; a channel 0 reading is returned as received.
        if (channel == 1) {
            // 0x80000000 is the most negative 32-bit value. It is refused together with the two
            // saturated 24-bit values.
            if (static_cast<uint32_t>(v) == 0x80000000u || saturated(v)) {
                pifoc_diagnostic(i, "### uz_pifoc_adcRead: invalid ADC value = 0x%8.8x\n",
                                 static_cast<unsigned>(v));
                return ERR_PIFOC_COMP;
            }
            if (int s = apply_shift(v, r[0]); s != 0)
                return s;
        }
        if (value)
            *value = v;
        return 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pifoc_level(sys_info_t *i, int value)
try {
    return on(i, X | F, wrong, [&](Family f) -> int {
        // The gate depends on the family: XRTV sends only on the pifoc_x_system types, FTP only on
        // sysType 16. A skipped system returns 0 before the value is checked, so even an
        // out-of-range value succeeds there.
        if (f == Family::xrtv ? !pifoc_x_system(i->sysType) : i->sysType != 16)
            return 0;
        if (!fits_u16(value))
            return ERR_PARAM_OUT_OF_RANGE;
        return send(i, f, "PIFOC_LEVEL", Payload().u16(static_cast<unsigned>(value)));
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pifoc_reset(sys_info_t *i, int value, uint8_t b)
try {
    return on(i, X, wrong, [&](Family f) -> int {
        // The same system gate as uz_pifoc_level on XRTV. The request is value as a big-endian
        // pair, then b.
        if (!pifoc_x_system(i->sysType))
            return 0;
        if (!fits_u16(value))
            return ERR_PARAM_OUT_OF_RANGE;
        return send(i, f, "PIFOC_RESET", Payload().u16(static_cast<unsigned>(value)).u8(b));
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_pifoc_leakage(sys_info_t *i, const rr_ramp_hdr_t *h, int32_t *value)
try {
    // Without a header, gain 2 and filter 625 are used. They go to uz_pc_adc_set, which checks
    // them and refuses every board but XRTV.
    int g = h ? h->compGain : 2;
    int f = h ? h->compFilter : 625;
    // The selector is set to a = 1 first and to a = 0 below. The single channel 1 reading between
    // them is overwritten, so only its failure matters.
    if (int rc = uz_pc_adc_set(i, 1, g, 1, f); rc != 0)
        return rc;
    // The wait scales with the filter: 625 gives 625 * 9000 / 15625 = 360 ms. The product is taken
    // in long long so a large filter value cannot overflow int.
    qx::platform::sleep_ms(static_cast<long long>(f) * 9000 / 15625);
    int32_t v = 0;
    if (int rc = uz_pifoc_adcRead(i, 1, &v); rc != 0)
        return rc;
    if (int rc = uz_pc_adc_set(i, 0, g, 1, f); rc != 0)
        return rc;
    long long sum = 0;
    // Ten channel 1 readings are averaged. Any failed read ends the call with its error and leaves
    // value untouched.
    for (int k = 0; k < 10; ++k) {
        if (int rc = uz_pifoc_adcRead(i, 1, &v); rc != 0)
            return rc;
        sum += v;
    }
    // Ten 32-bit readings fit in the long long sum. The division truncates toward zero, so a sum
    // of -15 gives -1.
    if (value)
        *value = static_cast<int32_t>(sum / 10);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_position_report(sys_info_t *i, int *kind, int *position)
try {
    // Nothing is sent; this only reads the next report the board has queued.
    return on(i, X, wrong, [&](Family) -> int {
        uint8_t fr[UZ_FRAME_SIZE];
        int len = 0;
        int rc = read_report_frame(i, fr, &len);
        if (rc != 0)
            return rc;
        // Only report codes 155 and 156 are handled here. Any other accepted report is a failed
        // receive, and its frame is consumed.
        if (fr[0] != 155 && fr[0] != 156)
            return ERR_UZ_RECV_FAILED;
        if (kind)
            *kind = fr[0] == 155 ? 0 : 1;
        // The payload counts from 1 while the caller's position counts from 0, so a payload of 1
        // becomes 0.
        if (position)
            *position = fr[1] - 1;
        return 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_tvr_event(sys_info_t *i, int *kind, int *value)
try {
    return on(i, T, wrong, [&](Family) -> int {
        // The three TVR events: code 135 is kind 0, 155 is kind 1 and 157 is kind 2, each with its
        // own accepted values.
        return read_event_report(i, {{135, 0, {2, 8, 9, 12}}, {155, 1, {0, 1}}, {157, 2, {0, 1}}}, kind,
                                 value);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_jif_event(sys_info_t *i, int *kind, int *value)
try {
    return on(i, J, wrong, [&](Family) -> int {
        // JIF event kinds start at 10: code 129 gives kind 10 and code 139 gives kind 11.
        return read_event_report(i, {{129, 10, {102, 108, 109, 112}}, {139, 11, {0, 1}}}, kind, value);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_read_report(sys_info_t *i, uint8_t *value)
try {
    // Any code the family's report reader accepts is taken. Only the payload byte, not the code,
    // reaches the caller.
    return on(i, ALL, wrong, [&](Family) -> int {
        uint8_t fr[UZ_FRAME_SIZE];
        int len = 0;
        int rc = read_report_frame(i, fr, &len);
        if (rc == 0 && value)
            *value = fr[1];
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_download_ramp(sys_info_t *i, int slot, const rr_ramp_hdr_t *h, const uint16_t *points)
try {
    return on(i, ALL, wrong, [&](Family) -> int {
        // The points array may be null only when the header holds no points.
        if (!h || (h->nPoints > 0 && !points))
            return ERR_INVALID_PARAM;
        // Refused before the first frame: the board's slot is left as it was, and no
        // completion is sent for a load that never began.
        if (!load_record_fits(slot, *h))
            return ERR_PARAM_OUT_OF_RANGE;
        // uz_ramp_load repeats the range check and sends the header. If it fails, no data frame is
        // sent.
        int rc = uz_ramp_load(i, slot, h);
        if (rc == 0) {
            uint8_t status = 0;
            // Points go out in blocks of UZ_RAMP_BLOCK, with the last block holding the rest. So
            // nPoints = 2 * UZ_RAMP_BLOCK + 1 sends three data frames, the last with one point,
            // and nPoints of 0 sends none. The loop stops at the first failure.
            for (int start = 0; start < h->nPoints && rc == 0; start += UZ_RAMP_BLOCK) {
                const int n = std::min(UZ_RAMP_BLOCK, h->nPoints - start);
                uint8_t s = 0;
                rc = uz_ramp_data(i, n, points + start, &s);
                // A failed block is sent once more while the recorded status is still 0: before
                // any block has succeeded, or after one whose status byte was 0. A second failure
                // ends the loop.
                if (rc != 0 && status == 0)
                    rc = uz_ramp_data(i, n, points + start, &s);
                if (rc == 0)
                    status = s;
            }
        }
        (void)uz_ramp_complete(i);
        // Completion has already been sent, even after a failed load, and its result ignored. On
        // any failure the slot is then deleted, again ignoring that result, and the first error is
        // returned.
        if (rc != 0)
            (void)uz_ramp_delete(i, slot);
        return rc;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int uz_start_ramp(sys_info_t *i, int slot)
try {
    return on(i, ALL, wrong, [&](Family) -> int {
        uint8_t idle = 0;
        // These are two separate exchanges. RAMP_START follows only a nonzero idle answer, and the
        // slot's range is checked inside uz_ramp_start, after the idle query.
        if (int rc = uz_ramp_idle(i, &idle); rc != 0)
            return rc;
        return idle ? uz_ramp_start(i, slot) : ERR_RAMP_BUSY;
    });
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
