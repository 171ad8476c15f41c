// The one way a serial device link is opened: the port, then its line settings, then
// whatever the device adds (a registration, say).  Every link states its settings as
// data and shares the clean-up rule.
#pragma once

#include <cstdint>
#include <functional>

#include "qx/serial.h"

namespace qx::serial {

struct LinkSettings {
    int baud;
    int parity = -1;      // sio_set_parity after sio_init; -1: as sio_init sets it
    int dataBits = -1;    // sio_set_data_bits; -1: as sio_init sets it
    int readTimeout = -1; // sio_set_timeout last; -1: left alone
};

struct LinkOpen {
    LinkSettings line;
    // Printed on any failure with the device name and the error's name (two %s), or
    // null for a link that prints nothing.
    const char *failure;
    // Printed with the system's text of errno when a line setting (baud to flow
    // control) is refused, or null.
    const char *settingFailure;
    int error; // returned on any failure
};

// Opens device into *handle: sio_open, sio_init with the defaults, the line settings,
// software flow control off, the read time-out, then after(handle) when given.
// Returns 0, or how.error when any step fails; then the port is closed whenever
// sio_open left it open (also when sio_open itself refused a setting with
// ERR_CANT_SET_SERIAL) and *handle is the invalid handle.
int open_link(const char *device, sio_handle_t *handle, const LinkOpen &how,
              const std::function<int(sio_handle_t)> &after = {});

} // namespace qx::serial
