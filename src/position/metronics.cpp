// Metronics digital readout: "KEY 1" asks for the display, which answers in
// millimetres or inches.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "position/readout_link.h"
#include "position/reply_parsers.h"
#include "qx/common.h"

namespace qx::position {
namespace {

// Name put at the start of the reader's failure messages.
constexpr const char *self = "metronics_read_pos";

// Sends the request, reads one reply line of at most 79 characters and parses it with
// metronics_value. *position is set to infinity first, so any earlier return leaves it there.
int metronics_read_pos(sio_handle_t h, double *position)
{
    *position = std::numeric_limits<double>::infinity();
    // Discards input left behind by an earlier failed read before sending. A read that fails or
    // runs too long marks the port with mark_failed_read, so the next call does this.
    qx::serial::clear_after_failed_read(h);
    if (!send_text(h, "KEY 1\n")) {
        u_msg_sink("%s: sio_send_data failed\n", self);
        return ERR_POS_INSTR_COMM;
    }
    std::string line;
    const LineRead got = read_line(h, LineEnd::cr_or_lf, 79, line);
    if (got == LineRead::failed)
        u_msg_sink("%s: sio_read_data failed\n", self);
    // A failed read too: the rest of the reply, or one that comes late, must not be
    // the next reading.
    qx::platform::sleep_ms(100);
    (void)sio_clear_buffer(h);
    if (got != LineRead::ok)
        qx::serial::mark_failed_read(h);
    if (got == LineRead::failed)
        return ERR_POS_INSTR_COMM;
    if (got == LineRead::too_long) {
        u_msg_sink("%s: received more than %d chars\n", self, 79);
        return ERR_POS_INSTR_COMM;
    }
    return metronics_value(line, self, *position);
}

// Both init and pos need the kind to be Metronics and the port to be open; otherwise the result is
// ERR_NO_POSITION_INSTR.
int ready(sys_info_t *r)
{
    if (int rc = check_kind(r, PI_METRONICS); rc != 0)
        return rc;
    return r->posPort == QX_INVALID_HANDLE ? ERR_NO_POSITION_INSTR : 0;
}

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

int pi_metronics_open(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_METRONICS); rc != 0)
        return rc;
    if (int rc = open_serial(r, PI_METRONICS); rc != 0) {
        u_msg_sink("sio_open() failed: %d\n", rc);
        u_msg_sink("pi_metronics_open() failed\n");
        return rc;
    }
    if (int rc = sio_init_ex(r->posPort, nullptr, 0); rc != 0) {
        u_msg_sink("sio_init() failed: %d\n", rc);
        u_msg_sink("pi_metronics_open() failed\n");
        close_serial(r);
        return ERR_POS_INSTR_COMM;
    }
    // 115200 baud, parity setting 0 and 8 data bits; if any setting fails, the port is closed
    // again and the open fails.
    if (sio_set_baud(r->posPort, 115200) != 0 || sio_set_parity(r->posPort, 0) != 0 ||
        sio_set_data_bits(r->posPort, 8) != 0) {
        close_serial(r);
        return ERR_POS_INSTR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Takes one reading and throws it away, so init fails if the readout does not answer.
int pi_metronics_init(sys_info_t *r)
try {
    if (int rc = ready(r); rc != 0)
        return rc;
    double discarded = 0;
    return metronics_read_pos(r->posPort, &discarded);
} catch (...) {
    return qx::c_entry_failed();
}

// position receives the value when non-null, infinity after a failed read; a null position still
// takes the reading.
int pi_metronics_pos(sys_info_t *r, double *position)
try {
    if (int rc = ready(r); rc != 0)
        return rc;
    double v = 0;
    const int rc = metronics_read_pos(r->posPort, &v);
    if (position)
        *position = v;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_metronics_close(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_METRONICS); rc != 0)
        return rc;
    return close_serial(r);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
