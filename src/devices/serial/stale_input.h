// A reply that comes after its reader gave up must not answer the next request.  A
// link marks its port when a read fails; before its next request it clears what
// arrived in the meantime.  Only after a failure: a port with no failed read keeps
// what it holds (the board's unsolicited reports, say).
#pragma once

#include "qx/serial.h"

namespace qx::serial {

// The read of a reply on h failed (time-out, short or garbled reply): the next
// request clears the port.
void mark_failed_read(sio_handle_t h);
// A frame read on h stopped short, missing bytes of it not yet come: the next
// request takes only those (at most that many), so frames behind them stay.
void mark_cut_frame(sio_handle_t h, int missing);
// True once after a failed read on h (the mark is taken away).
bool take_failed_read(sio_handle_t h);
// Forgets the mark of a port being closed.
void forget_port(sio_handle_t h);
// When a read on h failed since the last request: clears the port (sio_clear_buffer:
// until it has been quiet for 100 ms), or takes the rest of a cut frame.
void clear_after_failed_read(sio_handle_t h);
// Reads one byte that comes within ms (the port's other time-outs kept); false when
// none came.
bool read_byte_within(sio_handle_t h, unsigned ms, unsigned char &byte);

} // namespace qx::serial
