// The temperature controller link: framed ASCII requests with an address and a block
// check character (the exclusive-or of the bytes after STX through ETX).
#include <cstring>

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

// Control bytes of the link: EOT opens every request, a read request ends in ENQ, a write request
// wraps its text in STX and ETX, and a reply to a write that starts with nak_byte is a refusal.
constexpr uint8_t eot = 0x04, stx = 0x02, etx = 0x03, enq = 0x05, nak_byte = 0x15;
// Four characters of address follow EOT in every frame; the array's terminator is not copied.
constexpr char address[] = "0011";

} // namespace

// For TEMP_WRITE: EOT, address, STX, text, ETX and a check byte; for any other kind: EOT, address,
// text and ENQ. The check starts at index 6, just past STX, and covers the text and ETX. For "IM"
// it is 0x49 ^ 0x4D ^ 0x03 = 0x07. A write frame is text.size() + 8 bytes, which the reserve
// matches.
std::vector<uint8_t> temp_frame(std::string_view text, int kind)
{
    std::vector<uint8_t> f;
    f.reserve(text.size() + 8);
    f.push_back(eot);
    f.insert(f.end(), address, address + 4);
    if (kind == TEMP_WRITE) {
        f.push_back(stx);
        f.insert(f.end(), text.begin(), text.end());
        f.push_back(etx);
        uint8_t bcc = 0;
        for (std::size_t i = 6; i < f.size(); ++i)
            bcc ^= f[i];
        f.push_back(bcc);
    } else {
        f.insert(f.end(), text.begin(), text.end());
        f.push_back(enq);
    }
    return f;
}

// Returns 0 or an ERR_TEMP_SENSOR_* code and appends every diagnostic to detail for the caller to
// print. For a write, any first byte other than NAK is success; a read reply must be STX, text,
// ETX and a check byte computed the way temp_frame computes it.
int temp_decode(ByteSource &src, int kind, std::string &text,
                const std::function<bool(std::span<const uint8_t>)> &sendEE, std::string &detail)
{
    // Every failure below clears text again, so a failed reply never leaves partial text.
    text.clear();
    detail.clear();
    uint8_t b = 0;
    if (!src.first(b)) {
        detail += format("temp_comm_read: timeout on first byte, respType=%d\n", kind);
        return ERR_TEMP_SENSOR_TIMEOUT;
    }
    if (kind == TEMP_WRITE) {
        if (b != nak_byte)
            return 0;
        detail += "temp_comm_read: received NAK\n";
        // On NAK the controller is asked for its error code with a read-shaped "EE" request; a
        // missing sendEE counts as a failed send.
        const auto ee = temp_frame("EE", TEMP_READ);
        if (!sendEE || !sendEE(ee)) {
            detail += "temp_comm_read: EE err2 error\n";
            return ERR_TEMP_SENSOR_COMM;
        }
        // The controller's error code reply, shown byte by byte; a controller that
        // never sends ETX is not followed further than a reply can be long.
        for (int i = 0; i < TEMP_STR_MAX_LEN; ++i) {
            if (!src.read(&b, 1)) {
                detail += "temp_comm_read: EE err3 error\n";
                return ERR_TEMP_SENSOR_COMM;
            }
            detail += format("char: 0x%x\n", b);
            if (b == etx) {
                (void)src.read(&b, 1); // its check byte, so that it is not taken for the next reply
                break;
            }
        }
        return ERR_TEMP_SENSOR_COMM;
    }
    // An unknown kind is rejected only after its first byte has been taken from the port.
    if (kind != TEMP_READ) {
        detail += format("temp_comm_read: unknown response type %d\n", kind);
        return ERR_TEMP_SENSOR_COMM;
    }
    if (b == eot) {
        detail += format("temp_comm_read: received EOT, respType=%d\n", kind);
        return ERR_TEMP_SENSOR_COMM;
    }
    if (b != stx) {
        detail += format("temp_comm_read: received unknown response character 0x%x\n", b);
        return ERR_TEMP_SENSOR_COMM;
    }
    uint8_t calc = 0;
    for (int i = 0;; ++i) {
        if (!src.read(&b, 1)) {
            detail +=
                format("temp_comm_read: sio_read_data failed: %s\n", u_error_name(ERR_TEMP_SENSOR_READ));
            text.clear();
            return ERR_TEMP_SENSOR_READ;
        }
        calc ^= b;
        if (b == etx)
            break;
        // At most TEMP_STR_MAX_LEN - 1 characters are kept, so the text and its terminator fit a
        // TEMP_STR_MAX_LEN buffer; ETX may still come as the TEMP_STR_MAX_LEN-th byte.
        if (i + 1 >= TEMP_STR_MAX_LEN) {
            detail += "temp_comm_read: i=TEMP_STR_MAX_LEN\n";
            text.clear();
            return ERR_TEMP_SENSOR_READ;
        }
        text.push_back(static_cast<char>(b));
    }
    uint8_t sent = 0;
    if (!src.read(&sent, 1)) {
        detail += format("temp_comm_read: sio_read_data failed: %s\n", u_error_name(ERR_TEMP_SENSOR_READ));
        text.clear();
        return ERR_TEMP_SENSOR_READ;
    }
    if (sent != calc) {
        detail += format("temp_comm_read: checksums mismatched: sent=%d calc=%d\n", sent, calc);
        text.clear();
        return ERR_TEMP_SENSOR_CHECKSUM;
    }
    return 0;
}

} // namespace qx::serial

using namespace qx::serial;

int temp_comm_open(sio_handle_t *handle, const char *device)
try {
    if (!handle || !device)
        return ERR_INVALID_PARAM;
    static constexpr LinkOpen temperature{{.baud = 9600, .parity = 2, .dataBits = 7},
                                          "temp_comm_open: error initializing device %s: %s\n",
                                          nullptr,
                                          ERR_TEMP_SENSOR_COMM};
    return open_link(device, handle, temperature);
} catch (...) {
    return qx::c_entry_failed();
}

// A null handle has nothing to close and counts as success; a failed close is printed and reported
// as ERR_TEMP_SENSOR_COMM.
int temp_comm_close(sio_handle_t *handle)
try {
    if (!handle)
        return 0;
    int rc = sio_close(handle);
    if (rc != 0) {
        u_msg_sink("temp_comm_close: sio_close failed: %s\n", u_error_name(rc));
        return ERR_TEMP_SENSOR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// text must hold TEMP_STR_MAX_LEN bytes and is empty unless the result is 0. A port whose time-out
// cannot be read fails before any read. The decoder's diagnostics are printed whatever its result.
int temp_comm_read(sio_handle_t handle, char *text, int kind)
try {
    if (text)
        text[0] = '\0';
    int saved = 0;
    if (sio_get_timeout(handle, &saved) != 0)
        return ERR_TEMP_SENSOR_COMM;
    PortSource src(handle, 10);
    auto send = [handle](std::span<const uint8_t> frame) {
        int written = 0;
        return sio_send_data(handle, frame.data(), static_cast<int>(frame.size()), &written) == 0;
    };
    std::string reply;
    std::string detail;
    int rc = temp_decode(src, kind, reply, send, detail);
    print_detail(detail);
    if (rc == 0 && text) {
        std::memcpy(text, reply.data(), reply.size());
        text[reply.size()] = '\0';
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int temp_comm_write(sio_handle_t handle, char *text, int length, int kind)
try {
    return temp_comm_write_n(handle, text, length, TEMP_STR_MAX_LEN, kind);
} catch (...) {
    return qx::c_entry_failed();
}

// For TEMP_READ the reply must echo the request's first two characters, and what follows them
// replaces text: request "AB1" with reply "AB42" leaves "42". For TEMP_WRITE, text is left as it
// was. length must be under TEMP_STR_MAX_LEN, and at least 2 for a read, since those two
// characters are compared.
int temp_comm_write_n(sio_handle_t handle, char *text, int length, int capacity, int kind)
try {
    // A closed port sends nothing and reads nothing: a link failure, never a success
    // that leaves the caller's text as it was.
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_TEMP_SENSOR_COMM;
    if (kind != TEMP_WRITE && kind != TEMP_READ)
        return ERR_TEMP_SENSOR_COMM;
    if (!text || length < 0 || length >= TEMP_STR_MAX_LEN || (kind == TEMP_READ && length < 2))
        return ERR_INVALID_PARAM;
    const std::string request(text, static_cast<std::size_t>(length));
    const auto frame = temp_frame(request, kind);
    // Input left over from an earlier failed read is cleared before sending, so it is not decoded
    // as this request's reply.
    clear_after_failed_read(handle);
    int written = 0;
    if (sio_send_data(handle, frame.data(), static_cast<int>(frame.size()), &written) != 0) {
        u_msg_sink("temp_comm_write: sio_send_data failed: nbytes=%d\n", static_cast<int>(frame.size()));
        return ERR_TEMP_SENSOR_COMM;
    }
    char reply[TEMP_STR_MAX_LEN];
    int rc = temp_comm_read(handle, reply, kind);
    // What is left of a garbled or endless reply would be taken for the next one.
    if (rc == ERR_TEMP_SENSOR_READ || rc == ERR_TEMP_SENSOR_CHECKSUM || rc == ERR_TEMP_SENSOR_COMM)
        (void)sio_clear_buffer(handle);
    // Every failure marks the port, a time-out included. A time-out is not cleared here, so a
    // reply that comes late is cleared before the next request.
    if (rc != 0)
        mark_failed_read(handle);
    if (rc != 0 || kind != TEMP_READ)
        return rc;
    const std::size_t n = std::strlen(reply);
    if (n < 2 || std::memcmp(reply, request.data(), 2) != 0)
        return ERR_TEMP_SENSOR_READ;
    // The caller's buffer holds capacity bytes: the value and its terminator must fit.
    const std::size_t value = n - 2;
    // With capacity 16, a 19-character reply leaves a 17-character value, more than the 15 that
    // fit, and is rejected.
    if (capacity <= 0 || value > static_cast<std::size_t>(capacity) - 1)
        return ERR_TEMP_SENSOR_READ;
    std::memcpy(text, reply + 2, value);
    text[value] = '\0';
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Sends the four setup requests in order as writes, stopping at the first failure and returning
// its code; after all four succeed it waits five seconds, then returns 0.
int temp_comm_init(sio_handle_t handle)
try {
    static const char *const steps[] = {"IM0002.", "QD0002.", "Q10000.", "IM0000."};
    for (const char *s : steps) {
        char text[16];
        std::strcpy(text, s); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): 7 characters
        int rc =
            temp_comm_write_n(handle, text, static_cast<int>(std::strlen(text)), sizeof text, TEMP_WRITE);
        if (rc != 0)
            return rc;
    }
    qx::platform::sleep_ms(5000);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
