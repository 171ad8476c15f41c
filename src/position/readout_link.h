// What the serial readout drivers share: the record checks, opening a port over a
// connection held before, and line reads one byte at a time.
#pragma once

#include <string>
#include <string_view>

#include "qx/position.h"
#include "qx/serial.h"

namespace qx::position {

// ERR_SYS_INFO_NOT_AVAIL for no record, ERR_INVALID_PARAM for another kind, else 0.
int check_kind(const sys_info_t *r, int kind);
// Closes the connection the record holds (as its opener's kind) so that a re-open
// neither fails on an unshared device nor leaks the handle.
void release_held_port(sys_info_t *r);
// Opens posInstrDevice into posPort and records kind as its opener.
int open_serial(sys_info_t *r, int kind);
// Closes posPort when open (0 when already closed).
int close_serial(sys_info_t *r);

bool send_text(sio_handle_t h, std::string_view text);

// A refractive index of air the wavelength can be divided by: finite and not 0 (0
// or NaN would make every position infinite or not a number, and +infinity is the
// readers' own "no value").
bool air_index_ok(double air);

enum class LineEnd { lf, cr_or_lf };
enum class LineRead { ok, failed, too_long };
// Reads bytes until a line end (not kept in line), at most max bytes before it.
LineRead read_line(sio_handle_t h, LineEnd end, std::size_t max, std::string &line);

} // namespace qx::position
