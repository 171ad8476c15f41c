/*
 * Opens and configures a serial link step by step, each step running only if every earlier one
 * returned 0. On any failure it prints how.failure, closes whatever sio_open left open, and
 * returns how.error instead of the step's own code.
 */
#include "devices/serial/link_open.h"

#include <cerrno>
#include <cstring>

#include "qx/common.h"

namespace qx::serial {

int open_link(const char *device, sio_handle_t *handle, const LinkOpen &how,
              const std::function<int(sio_handle_t)> &after)
{
    const LinkSettings &s = how.line;
    int rc = sio_open(device, handle);
    if (rc == 0)
        rc = sio_init(*handle, nullptr);
    if (rc == 0) {
        rc = sio_set_baud(*handle, s.baud);
        if (rc == 0 && s.parity >= 0)
            rc = sio_set_parity(*handle, s.parity);
        if (rc == 0 && s.dataBits >= 0)
            rc = sio_set_data_bits(*handle, static_cast<uint8_t>(s.dataBits));
        if (rc == 0)
            rc = sio_xon_xoff_off(*handle);
        // settingFailure covers only sio_init through flow control; a failing time-out or after
        // step prints only how.failure.
        if (rc != 0 && how.settingFailure)
            u_msg_sink(how.settingFailure, std::strerror(errno));
    }
    if (rc == 0 && s.readTimeout >= 0)
        rc = sio_set_timeout(*handle, s.readTimeout);
    if (rc == 0 && after)
        rc = after(*handle);
    if (rc == 0)
        return 0;
    if (how.failure)
        u_msg_sink(how.failure, device ? device : "(null)", u_error_name(rc));
    // sio_open can fail with *handle already invalid, and then there is nothing to close.
    if (*handle != INVALID_HANDLE_VALUE)
        (void)sio_close(handle);
    *handle = INVALID_HANDLE_VALUE;
    return how.error;
}

} // namespace qx::serial
