// Heidenhain digital readout: one request byte, one text line in millimetres.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "position/readout_link.h"
#include "position/reply_parsers.h"
#include "qx/common.h"

namespace qx::position {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// One reading; *value stays +infinity unless the reply holds a number.
int heid_read_val(sio_handle_t h, double *value)
{
    *value = infinity;
    qx::serial::clear_after_failed_read(h);
    const char request = 0x02;
    int written = 0;
    if (sio_send_data(h, &request, 1, &written) != 0 || written != 1) {
        u_msg_sink("heid_read_val() sio_send_data() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    std::string line;
    const LineRead got = read_line(h, LineEnd::cr_or_lf, 79, line);
    if (got == LineRead::failed)
        u_msg_sink("heid_read_val() sio_read_data() failed\n");
    // Whatever the read gave, the readout gets its 100 ms and the port is cleared, so
    // that the rest of a reply, or one that came late, is not the next reading.
    qx::platform::sleep_ms(100);
    const int cleared = sio_clear_buffer(h);
    if (got != LineRead::ok) {
        qx::serial::mark_failed_read(h);
        return ERR_POS_INSTR_COMM;
    }
    if (cleared != 0)
        return cleared;
    // A reply without a number ("", "ERR") is a failed reading, never 0 mm.
    const auto v = heid_value(line);
    if (!v)
        return ERR_POS_INSTR_COMM;
    *value = *v;
    return 0;
}

int reading(sys_info_t *r, double *position, int *status)
{
    if (int rc = check_kind(r, PI_HEID); rc != 0)
        return rc;
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    double v = infinity;
    const int rc = heid_read_val(r->posPort, &v);
    if (position)
        *position = v;
    if (status)
        *status = rc == 0 ? 0 : 1;
    return 0;
}

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

int pi_heid_open(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_HEID); rc != 0)
        return rc;
    if (int rc = open_serial(r, PI_HEID); rc != 0)
        return rc;
    bool ok = true;
    if (sio_init(r->posPort, nullptr) != 0) {
        u_msg_sink("pi_heid_open() failed\n");
        ok = false;
    } else if (sio_set_baud(r->posPort, 2400) != 0 || sio_set_parity(r->posPort, 2) != 0 ||
               sio_set_data_bits(r->posPort, 7) != 0) {
        ok = false;
    }
    if (!ok) {
        close_serial(r);
        return ERR_POS_INSTR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_heid_init(sys_info_t *r, int *status)
try {
    return reading(r, nullptr, status);
} catch (...) {
    return qx::c_entry_failed();
}

int pi_heid_pos(sys_info_t *r, double *position, int *status)
try {
    return reading(r, position, status);
} catch (...) {
    return qx::c_entry_failed();
}

int pi_heid_close(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_HEID); rc != 0)
        return rc;
    return close_serial(r);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
