/*
 * Shared helpers for the position drivers: kind checks, holding one port in the record, opening
 * and closing serial ports, checking the air index, and serial text input and output. The record
 * holds one port at a time in posPort, with posPortKind saying which kind opened it. Opening a
 * serial port first releases any held port through the driver table's close_kind. Closing resets
 * the handle and the kind together.
 */
#include "position/readout_link.h"

#include <cmath>

#include "position/pos_drivers.h"
#include "qx/common.h"

namespace qx::position {

int check_kind(const sys_info_t *r, int kind)
{
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    return r->posInstrType == kind ? 0 : ERR_INVALID_PARAM;
}

void release_held_port(sys_info_t *r)
{
    if (r->posPort == QX_INVALID_HANDLE)
        return;
    // A kind of 0 means nobody recorded the opener, so the instrument type picks the close path
    // instead.
    drivers().close_kind(r, r->posPortKind != 0 ? r->posPortKind : r->posInstrType);
    r->posPort = QX_INVALID_HANDLE;
    r->posPortKind = 0;
}

int open_serial(sys_info_t *r, int kind)
{
    release_held_port(r);
    int rc = sio_open(r->posInstrDevice, &r->posPort);
    // On failure the handle is marked invalid; the kind is left at the 0 set by the release above.
    if (rc != 0) {
        r->posPort = QX_INVALID_HANDLE;
        return rc;
    }
    r->posPortKind = kind;
    return 0;
}

int close_serial(sys_info_t *r)
{
    r->posReady = 0; // a closed instrument is initialised again before its next reading
    if (r->posPort == QX_INVALID_HANDLE)
        return 0;
    int rc = sio_close(&r->posPort);
    r->posPort = QX_INVALID_HANDLE;
    r->posPortKind = 0;
    return rc;
}

bool air_index_ok(double air)
{
    // Rejects NaN, infinities and zero, which would otherwise reach the drivers' division by the
    // air index.
    return std::isfinite(air) && air != 0;
}

bool send_text(sio_handle_t h, std::string_view text)
{
    int written = 0;
    return sio_send_data(h, text.data(), static_cast<int>(text.size()), &written) == 0 &&
           written == static_cast<int>(text.size());
}

LineRead read_line(sio_handle_t h, LineEnd end, std::size_t max, std::string &line)
{
    line.clear();
    for (;;) {
        char c = 0;
        int got = 0;
        // Reads one byte per call, so nothing past the terminator is consumed; the terminator
        // itself is not stored. With max 3, "abc\n" is ok but "abcd" is too_long.
        if (sio_read_data(h, &c, 1, &got) != 0 || got != 1)
            return LineRead::failed;
        if (c == '\n' || (end == LineEnd::cr_or_lf && c == '\r'))
            return LineRead::ok;
        if (line.size() == max)
            return LineRead::too_long;
        line.push_back(c);
    }
}

} // namespace qx::position
