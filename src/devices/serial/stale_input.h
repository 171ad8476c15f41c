// A reply that comes after its reader gave up must not answer the next request.  A
// link marks its port when a read fails; before its next request it clears what
// arrived in the meantime.  Only after a failure: a port with no failed read keeps
// what it holds (the board's unsolicited reports, say).
#pragma once

#include "qx/serial.h"

namespace qx::serial {

// The read of a reply on h failed (time-out, short or garbled reply).
void mark_failed_read(sio_handle_t h);
// True once after a failed read on h (the mark is taken away).
bool take_failed_read(sio_handle_t h);
// Forgets the mark of a port being closed.
void forget_port(sio_handle_t h);
// When a read on h failed since the last request: clears the port (sio_clear_buffer:
// until it has been quiet for 100 ms).
void clear_after_failed_read(sio_handle_t h);
// Reads one byte that comes within ms (the port's other time-outs kept); false when
// none came.
bool read_byte_within(sio_handle_t h, unsigned ms, unsigned char &byte);

} // namespace qx::serial
