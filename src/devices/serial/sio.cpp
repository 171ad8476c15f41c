// The sio_ operations: the serial port layer the device protocols are built on.  A
// port is its handle, kept by the caller; its settings and time-outs live in the
// port itself.  The layer keeps, per open handle, only the link's exchange lock
// (link_lock.h) and the mark of a failed read (stale_input.h), forgotten when
// sio_close closes the port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/trace.h"
#include "devices/serial/link_lock.h"
#include "devices/serial/sio_settings.h"
#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace {

namespace pf = qx::platform;

// sio_init_ex writes these time-outs to every port it initialises; sio_set_timeout and
// sio_clear_buffer later change only their read total constant.
constexpr sio_timeouts_t standard_timeouts{100, 0, 2000, 0, 1000};
constexpr char xon_char = 0x11;
constexpr char xoff_char = 0x13;
constexpr uint16_t xon_lim = 100;
constexpr uint16_t xoff_lim = 3996;
// The same size is passed for both the input and the output queue in sio_open.
constexpr std::size_t queue_size = 4096; // the driver's input and output queues
// Passes of the purge loop before sio_clear_buffer gives up on a device that keeps
// talking.
constexpr int purge_pass_limit = 64;

// sio_init_ex, sio_xon_xoff_on and sio_xon_xoff_off all write these, so the flow constants are the
// same whether software flow control is on or off.
void set_flow_constants(sio_state_t &s)
{
    s.XonChar = xon_char;
    s.XoffChar = xoff_char;
    s.XonLim = xon_lim;
    s.XoffLim = xoff_lim;
}

// Reads the state, lets change() edit it and writes it back.
template <class F> int edit_state(sio_handle_t h, F change)
{
    // The change lambda always returns true, so only the read and write outcomes of the platform
    // edit map to errors; every other outcome returns 0.
    if (h == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    switch (pf::serial_edit_state(h, [&](sio_state_t &s) {
        change(s);
        return true;
    })) {
    case pf::StateEdit::not_read:
        return ERR_CANT_GET_SERIAL;
    case pf::StateEdit::not_written:
        return ERR_CANT_SET_SERIAL;
    default:
        return 0;
    }
}

} // namespace

namespace qx::serial {

// Parses "baud,bits,parity,stop". For example "9600,8,0,1" gives baud 9600, 8 data bits, parity 0
// and SIO_ONESTOPBIT. out is assigned only when every field passes; text after the stop bits is
// ignored.
int parse_settings(const char *text, LineSettings &out)
{
    LineSettings ls;
    const char *p = text;
    char *end = nullptr;
    long baud = std::strtol(p, &end, 10);
    static constexpr long bauds[] = {150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    bool known = false;
    // The baud must be one of the listed rates exactly; 14400, for example, is refused.
    for (long b : bauds)
        known = known || b == baud;
    if (end == p || !known)
        return ERR_INVALID_PARAM;
    ls.baud = static_cast<uint32_t>(baud);

    p = std::strchr(p, ',');
    if (!p)
        return ERR_INVALID_PARAM;
    ++p;
    long bits = std::strtol(p, &end, 10);
    if (end == p || bits < 5 || bits > 8)
        return ERR_INVALID_PARAM;
    ls.dataBits = static_cast<uint8_t>(bits);

    p = std::strchr(p, ',');
    if (!p)
        return ERR_INVALID_PARAM;
    ++p;
    // A parity field that does not start with a digit, as in "9600,8,N,1" or "-1", gets the silent
    // code, which sio_init_ex returns as ERR_PARAM_OUT_OF_RANGE with no message.
    if (*p < '0' || *p > '9')
        return ERR_PARAM_OUT_OF_RANGE_SILENT;
    long parity = std::strtol(p, &end, 10);
    if (parity < 0 || parity > 2)
        return ERR_INVALID_PARAM;
    ls.parity = static_cast<uint8_t>(parity);

    p = std::strchr(p, ',');
    if (!p)
        return ERR_INVALID_PARAM;
    ++p;
    float stop = std::strtof(p, &end);
    if (end == p)
        return ERR_PARAM_OUT_OF_RANGE;
    // Exact float comparison works here because 1, 1.5 and 2 are exact in binary, so "1.5" matches
    // 1.5f.
    if (stop == 1.0f)
        ls.stopBits = SIO_ONESTOPBIT;
    else if (stop == 1.5f)
        ls.stopBits = SIO_ONE5STOPBITS;
    else if (stop == 2.0f)
        ls.stopBits = SIO_TWOSTOPBITS;
    else
        return ERR_PARAM_OUT_OF_RANGE;
    out = ls;
    return 0;
}

} // namespace qx::serial

extern "C" {

// A null name yields the invalid handle and ERR_CANT_OPEN_SERIAL. After ERR_CANT_SET_SERIAL the
// caller still has to close the stored handle.
int sio_open(const char *name, sio_handle_t *handle)
try {
    if (!handle)
        return ERR_INVALID_PARAM;
    *handle = name ? pf::serial_open(name) : INVALID_HANDLE_VALUE;
    if (*handle == INVALID_HANDLE_VALUE)
        return ERR_CANT_OPEN_SERIAL;
    // The handle stays open and stored when the driver refuses these.
    if (!pf::serial_watch_input(*handle, true) || !pf::serial_set_queues(*handle, queue_size, queue_size))
        return ERR_CANT_SET_SERIAL;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_init(sio_handle_t handle, const char *settings)
try {
    // Software flow control is on for sio_init; sio_init_ex with xonXoff 0 selects CTS flow
    // instead.
    return sio_init_ex(handle, settings, 1);
} catch (...) {
    return qx::c_entry_failed();
}

int sio_init_ex(sio_handle_t handle, const char *settings, int xonXoff)
try {
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    int rc = 0;
    const auto edit = pf::serial_edit_state(handle, [&](sio_state_t &s) {
        qx::serial::LineSettings ls;
        static constexpr const char *file_modes[] = {"r", "r+", "w", "w+", "a", "a+"};
        bool file_mode = false;
        for (const char *m : file_modes)
            file_mode = file_mode || (settings && std::strcmp(settings, m) == 0);
        // File-mode strings such as "r+" are ignored with a message, and the port gets the
        // default-constructed line settings, the same as for a null settings.
        if (file_mode) {
            u_msg_sink("Com Settings Parameter: %s is ignored.\n", settings);
        } else if (settings) {
            rc = qx::serial::parse_settings(settings, ls);
            if (rc != 0)
                return false;
        }
        s.BaudRate = ls.baud;
        s.ByteSize = ls.dataBits;
        s.Parity = ls.parity;
        s.fParity = ls.parity != 0;
        s.StopBits = ls.stopBits;
        // A non-zero xonXoff turns on XON/XOFF in both directions. Zero turns on CTS output flow
        // and abort on error instead.
        s.fInX = s.fOutX = xonXoff ? 1 : 0;
        set_flow_constants(s);
        s.fDtrControl = SIO_DTR_CONTROL_ENABLE;
        s.fRtsControl = SIO_RTS_CONTROL_HANDSHAKE;
        s.fOutxCtsFlow = xonXoff ? 0 : 1;
        s.fAbortOnError = xonXoff ? 0 : 1;
        s.fBinary = 1;
        (void)pf::serial_set_timeouts(handle, standard_timeouts);
        return true;
    });
    if (edit == pf::StateEdit::not_read)
        rc = ERR_CANT_GET_SERIAL;
    else if (edit == pf::StateEdit::not_written)
        rc = ERR_CANT_SET_SERIAL;
    else if (edit == pf::StateEdit::written)
        (void)pf::serial_set_dtr(handle, true);
    // A parity field that is not a digit is refused without a word.
    if (rc == qx::serial::ERR_PARAM_OUT_OF_RANGE_SILENT)
        return ERR_PARAM_OUT_OF_RANGE;
    if (rc != 0)
        u_msg_sink("Com Settings Parameter: %s is Invalid.\n", settings ? settings : "(null)");
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_set_baud(sio_handle_t handle, int baud)
try {
    // Unlike parse_settings, this accepts any baud value, cast to unsigned.
    return edit_state(handle, [&](sio_state_t &s) { s.BaudRate = static_cast<uint32_t>(baud); });
} catch (...) {
    return qx::c_entry_failed();
}

int sio_set_parity(sio_handle_t handle, int parity)
try {
    return edit_state(handle, [&](sio_state_t &s) {
        s.Parity = static_cast<uint8_t>(parity);
        // fParity follows a non-zero parity, the same as in sio_init_ex.
        s.fParity = parity != 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

int sio_set_data_bits(sio_handle_t handle, uint8_t dataBits)
try {
    return edit_state(handle, [&](sio_state_t &s) { s.ByteSize = dataBits; });
} catch (...) {
    return qx::c_entry_failed();
}

int sio_xon_xoff_on(sio_handle_t handle)
try {
    return edit_state(handle, [](sio_state_t &s) {
        s.fOutX = s.fInX = 1;
        set_flow_constants(s);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int sio_xon_xoff_off(sio_handle_t handle)
try {
    return edit_state(handle, [](sio_state_t &s) {
        s.fOutX = s.fInX = 0;
        set_flow_constants(s);
    });
} catch (...) {
    return qx::c_entry_failed();
}

int sio_get_state(sio_handle_t handle, sio_state_t *state)
try {
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    if (!state)
        return ERR_INVALID_PARAM;
    return pf::serial_get_state(handle, *state) ? 0 : ERR_CANT_GET_SERIAL;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_set_state(sio_handle_t handle, const sio_state_t *state)
try {
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    if (!state)
        return ERR_INVALID_PARAM;
    return pf::serial_set_state(handle, *state) ? 0 : ERR_CANT_SET_SERIAL;
} catch (...) {
    return qx::c_entry_failed();
}

// Reports whole seconds: a read total constant of 2500 ms gives 2. *seconds is zeroed first, so a
// failed read leaves 0.
int sio_get_timeout(sio_handle_t handle, int *seconds)
try {
    if (!seconds)
        return ERR_INVALID_PARAM;
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    *seconds = 0;
    sio_timeouts_t t{};
    if (!pf::serial_get_timeouts(handle, t))
        return ERR_CANT_GET_SERIAL;
    *seconds = static_cast<int>(t.ReadTotalTimeoutConstant / 1000);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_set_timeout(sio_handle_t handle, int seconds)
try {
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    sio_timeouts_t t{};
    if (!pf::serial_get_timeouts(handle, t))
        return ERR_CANT_SET_SERIAL;
    // Only the read total constant changes, for example 5 seconds to 5000 ms; the other time-outs
    // keep their values. A failed read of the time-outs is reported as ERR_CANT_SET_SERIAL.
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(seconds) * 1000u;
    return pf::serial_set_timeouts(handle, t) ? 0 : ERR_CANT_SET_SERIAL;
} catch (...) {
    return qx::c_entry_failed();
}

// Returns 1, not an ERR_ code, for any failure or short write. *written gets the byte count even
// then, and the trace records only bytes actually written.
int sio_send_data(sio_handle_t handle, const void *data, int count, int *written)
try {
    std::size_t n = 0;
    bool ok = count >= 0 && pf::serial_write(handle, data, static_cast<std::size_t>(count), n);
    if (written)
        *written = static_cast<int>(n);
    if (n > 0 && qx::trace::on(qx::trace::serial))
        qx::trace::frame(qx::trace::serial, pf::serial_port_name(handle), qx::trace::Direction::sent,
                         {static_cast<const uint8_t *>(data), n});
    // Wait for the output queue to drain, or for a line error, but no longer than the
    // write time-out: an unplugged device must not hang the caller.
    pf::SerialStatus st;
    if (ok && pf::serial_status(handle, st) && st.outQueue > 0 && st.errors == 0) {
        sio_timeouts_t t{};
        // The limit is the write multiplier times count plus the write constant, in ms. For
        // example, 10 ms per byte times 64 bytes plus 500 gives 1140 ms. If the time-outs cannot
        // be read, the limit is 0 and the loop never runs.
        const long long limit =
            pf::serial_get_timeouts(handle, t)
                ? static_cast<long long>(t.WriteTotalTimeoutMultiplier) * count + t.WriteTotalTimeoutConstant
                : 0;
        const long long deadline = qx::platform::now_ms() + limit;
        // Sleeps 1 ms at a time, stopping when the status cannot be read, the queue is empty or a
        // line error appears.
        while (qx::platform::now_ms() < deadline) {
            qx::platform::sleep_ms(1);
            if (!pf::serial_status(handle, st) || st.outQueue == 0 || st.errors != 0)
                break;
        }
    }
    return ok && n == static_cast<std::size_t>(count) ? 0 : 1;
} catch (...) {
    // An exception also returns 1, matching this function's other failures.
    return qx::c_entry_failed(1);
}

// Errors are cleared before and after the read. It returns 0 only when the full count arrived and
// the clear succeeded, so a read time-out that delivers fewer bytes returns 1 with *read holding
// what came.
int sio_read_data(sio_handle_t handle, void *buffer, int count, int *read)
try {
    (void)pf::serial_clear_errors(handle);
    std::size_t got = 0;
    bool ok = count >= 0 && pf::serial_read(handle, buffer, static_cast<std::size_t>(count), got);
    if (read)
        *read = static_cast<int>(got);
    if (got > 0 && qx::trace::on(qx::trace::serial))
        qx::trace::frame(qx::trace::serial, pf::serial_port_name(handle), qx::trace::Direction::received,
                         {static_cast<const uint8_t *>(buffer), got});
    bool status_ok = pf::serial_clear_errors(handle);
    return ok && status_ok && got == static_cast<std::size_t>(count) ? 0 : 1;
} catch (...) {
    return qx::c_entry_failed(1);
}

int sio_input_count(sio_handle_t handle, int *count)
try {
    if (!count)
        return ERR_INVALID_PARAM;
    pf::SerialStatus st;
    // When the status cannot be read, *count is 0 and the result is 1.
    if (!pf::serial_status(handle, st)) {
        *count = 0;
        return 1;
    }
    *count = static_cast<int>(st.inQueue);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_clear_buffer(sio_handle_t handle)
try {
    if (handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    // The read total constant is cut to 100 ms so each quiet check is short. Only that field is
    // restored afterwards, onto the time-outs as they stand then.
    sio_timeouts_t saved{};
    bool have = pf::serial_get_timeouts(handle, saved);
    if (have) {
        sio_timeouts_t t = saved;
        t.ReadTotalTimeoutConstant = 100;
        (void)pf::serial_set_timeouts(handle, t);
    }
    bool purged = false;
    bool got_byte = false;
    // Purge until a quiet 100 ms follows a purge; a device that keeps streaming is
    // given up on after a bounded number of passes.
    for (int pass = 0; pass < purge_pass_limit; ++pass) {
        purged = pf::serial_purge(handle);
        if (!purged)
            break;
        unsigned char b = 0;
        int n = 0;
        // A byte within 100 ms after a purge means the device is still sending, so another pass
        // purges again.
        got_byte = sio_read_data(handle, &b, 1, &n) == 0;
        if (!got_byte)
            break;
    }
    if (have) {
        sio_timeouts_t t{};
        if (pf::serial_get_timeouts(handle, t)) {
            t.ReadTotalTimeoutConstant = saved.ReadTotalTimeoutConstant;
            (void)pf::serial_set_timeouts(handle, t);
        }
    }
    // Returns 0 only when the last purge succeeded and no byte followed it. Returns 1 when a purge
    // failed or bytes kept coming for all 64 passes.
    return purged && !got_byte ? 0 : 1;
} catch (...) {
    return qx::c_entry_failed();
}

int sio_close(sio_handle_t *handle)
try {
    // Input watching is stopped, DTR dropped and the queues purged before closing. The stale-input
    // mark and link lock are forgotten only after a successful close, so a failed close leaves
    // them and *handle as they were.
    if (!handle || *handle == INVALID_HANDLE_VALUE)
        return ERR_SERIAL_NOT_OPEN;
    (void)pf::serial_watch_input(*handle, false);
    (void)pf::serial_set_dtr(*handle, false);
    (void)pf::serial_purge(*handle);
    if (!pf::serial_close(*handle))
        return ERR_CANT_CLOSE_SERIAL;
    qx::serial::forget_port(*handle);
    qx::serial::forget_link_lock(*handle);
    *handle = INVALID_HANDLE_VALUE;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
