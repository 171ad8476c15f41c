// QDI interferometer: ASCII command lines over a serial link, decimal replies.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "devices/serial/stale_input.h"
#include "platform/c_entry.h"
#include "position/readout_link.h"
#include "position/reply_parsers.h"
#include "qx/common.h"

namespace qx::position {
namespace {

// A reply longer than this comes back as too_long, and the query fails.
constexpr std::size_t max_reply = 79; // bytes before the line feed

// Sends one command, then reads one LF-ended line and parses it as a decimal. A failed send, a
// failed read or an unparsable reply each give ERR_POS_INSTR_COMM, and *value is then left
// unwritten.
int query(sio_handle_t h, const char *command, long *value)
{
    std::string line;
    // Runs before every command, so input left behind by an earlier read that was marked as failed
    // below is dealt with before the new reply is read.
    qx::serial::clear_after_failed_read(h);
    if (!send_text(h, command))
        return ERR_POS_INSTR_COMM;
    const LineRead got = read_line(h, LineEnd::lf, max_reply, line);
    auto v = got == LineRead::ok ? qdi_decimal(line) : std::nullopt;
    if (!v) {
        // Neither the rest of a bad reply nor a reply that comes after the time-out
        // may become the answer to the next request.
        (void)sio_clear_buffer(h);
        qx::serial::mark_failed_read(h);
        return ERR_POS_INSTR_COMM;
    }
    *value = *v;
    return 0;
}

int status_query(sio_handle_t h, int *status)
{
    long f = 0;
    // The tests run in order, and the first one that matches sets the status. For example, 0x300
    // gives OK, 0x110 gives NO_REF_SIG, and 0x100 gives NOT_STABLE. A word that matches none of
    // them, such as 0, leaves *status as the caller set it.
    if (int rc = query(h, "R? 1,G\n", &f); rc != 0)
        return rc;
    if ((f & 0x300) == 0x300)
        *status = QDI_STAT_OK;
    else if (f & 0x100)
        *status = (f & 0x10) ? QDI_STAT_NO_REF_SIG : QDI_STAT_NOT_STABLE;
    else if (f & 0x10)
        *status = QDI_STAT_REF_SIG_ERR;
    else if (f & 0x20)
        *status = (f & 0x200) ? QDI_STAT_MEAS_SIG_ERR : QDI_STAT_NO_MEAS_SIG;
    else if (f & 0x40) {
        // The overflow stays latched until it is cleared.
        if (!send_text(h, "WR 1,A,#H8\n"))
            return ERR_POS_INSTR_COMM;
        *status = QDI_STAT_OVERFLOW;
    } else if (f & 0x80)
        *status = QDI_STAT_VELOCITY;
    // This is reached both after a match and when no test matched.
    return 0;
}

int ready(sys_info_t *r)
{
    if (int rc = check_kind(r, PI_QDI); rc != 0)
        return rc;
    return r->posPort == QX_INVALID_HANDLE ? ERR_NO_POSITION_INSTR : 0;
}

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

const char *pi_qdi_stat_name(int status)
try {
    static const char *const names[] = {
        "QDI_STAT_OK",          "QDI_STAT_NOT_STABLE",   "QDI_STAT_NO_REF_SIG", "QDI_STAT_REF_SIG_ERR",
        "QDI_STAT_NO_MEAS_SIG", "QDI_STAT_MEAS_SIG_ERR", "QDI_STAT_OVERFLOW",   "QDI_STAT_VELOCITY",
        "QDI_STAT_LOW_PWR",     "QDI_STAT_UNKNOWN"};
    // Any value outside 0..QDI_STAT_UNKNOWN, such as -1, gets the UNKNOWN name. The array order
    // must follow the constants' values.
    return status >= 0 && status <= QDI_STAT_UNKNOWN ? names[status] : names[QDI_STAT_UNKNOWN];
} catch (...) {
    return qx::c_entry_failed("");
}

int pi_qdi_open(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_QDI); rc != 0)
        return rc;
    if (int rc = open_serial(r, PI_QDI); rc != 0)
        return rc;
    bool ok = sio_init(r->posPort, nullptr) == 0;
    // These are tried only after sio_init succeeds. A baud or flow-control failure also prints the
    // errno text.
    if (ok && (sio_set_baud(r->posPort, 19200) != 0 || sio_xon_xoff_off(r->posPort) != 0)) {
        u_msg_sink("serial setup failed: %s\n", std::strerror(errno));
        ok = false;
    }
    // Every setup failure closes the port, so no half-configured handle stays in the record.
    if (!ok) {
        close_serial(r);
        return ERR_POS_INSTR_COMM;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_qdi_init(sys_info_t *r, int *status)
try {
    if (int rc = ready(r); rc != 0)
        return rc;
    int s = QDI_STAT_OK;
    // Because the && short-circuits, the status is only queried when both resets were sent.
    // *status is written even on failure, and then holds OK unless the query set it.
    int rc = send_text(r->posPort, "*CLS\n") && send_text(r->posPort, "*RST\n") ? status_query(r->posPort, &s)
                                                                                : ERR_POS_INSTR_COMM;
    if (status)
        *status = s;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_qdi_pos(sys_info_t *r, int *count, int *status)
try {
    if (int rc = ready(r); rc != 0)
        return rc;
    int s = QDI_STAT_OK;
    long c = 0;
    // The position is read first and the status second; *count is written only when both succeed,
    // narrowed from long to int.
    int rc = query(r->posPort, "R? 1,M\n", &c);
    if (rc == 0)
        rc = status_query(r->posPort, &s);
    if (rc == 0 && count)
        *count = static_cast<int>(c);
    if (status)
        *status = s;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_qdi_close(sys_info_t *r)
try {
    if (int rc = check_kind(r, PI_QDI); rc != 0)
        return rc;
    return close_serial(r);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
