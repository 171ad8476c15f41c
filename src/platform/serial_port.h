// Serial devices as the platform offers them.  The records are those of the public
// serial header (line settings and time-outs).  On POSIX the platform keeps the full
// settings of every open port, applies what the line driver can do and refuses what
// it cannot (1.5 stop bits, a rate the driver does not know); on Windows the driver
// keeps them and decides.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "qx/serial.h"

namespace qx::platform {

// The device a port name stands for: COMn is looked up in the environment variable
// QX_COMn, else /dev/ttyS<n-1>; "\\.\COMn" is the same as COMn; anything else is a
// path used as given.
std::string serial_device_path(std::string_view name);
// n of a name "COMn" or "\\.\COMn" (either case of COM, n from 1 to 9999); 0 for any
// other name.
int com_port_number(std::string_view name);

// Opens the device for exclusive read/write use; INVALID_HANDLE_VALUE on failure.
sio_handle_t serial_open(std::string_view name);
// Asks the driver to report arriving input (on) or nothing (off); sets the sizes of
// its input and output queues.  (Nothing to do on POSIX: true for an open port.)
bool serial_watch_input(sio_handle_t h, bool on);
bool serial_set_queues(sio_handle_t h, std::size_t input, std::size_t output);
// The device path an open port was opened on (empty for a handle that is not one).
std::string serial_port_name(sio_handle_t h);
bool serial_close(sio_handle_t h);
bool serial_get_state(sio_handle_t h, sio_state_t &state);
bool serial_set_state(sio_handle_t h, const sio_state_t &state);
// Reads the settings, lets change() edit them and writes them back, unless change()
// answers false.  Settings the record does not name keep the driver's values.
enum class StateEdit { written, not_read, not_written, left };
StateEdit serial_edit_state(sio_handle_t h, const std::function<bool(sio_state_t &)> &change);
bool serial_get_timeouts(sio_handle_t h, sio_timeouts_t &timeouts);
bool serial_set_timeouts(sio_handle_t h, const sio_timeouts_t &timeouts);
bool serial_set_dtr(sio_handle_t h, bool on);

// Writes count bytes within the write time-out; written says how many went.
bool serial_write(sio_handle_t h, const void *data, std::size_t count, std::size_t &written);
// Reads up to count bytes within the read time-outs; false on an error of the
// device (a time-out is not one: got then says how many arrived).
bool serial_read(sio_handle_t h, void *buffer, std::size_t count, std::size_t &got);

struct SerialStatus {
    std::size_t inQueue = 0;
    std::size_t outQueue = 0;
    unsigned errors = 0; // line errors flagged since the last look (none on POSIX)
};
bool serial_status(sio_handle_t h, SerialStatus &status);
// Clears any latched line error; false for a handle that is not an open port.
// (The POSIX line driver latches none.)
bool serial_clear_errors(sio_handle_t h);
// Discards queued input and output.
bool serial_purge(sio_handle_t h);

} // namespace qx::platform
