// Orbex interferometer, read through the TVR instrument board.
#include "platform/c_entry.h"
#include "position/readout_link.h"
#include "qx/common.h"
#include "qx/serial.h"

namespace {

// Only the TVR board carries the Orbex: any other board would answer 0 and leave the
// count and status bytes unset.
int orbex_ready(sys_info_t *r)
{
    if (int rc = qx::position::check_kind(r, PI_ORBEX); rc != 0)
        return rc;
    return r->instrBdType == SB_BD_TVR ? 0 : ERR_WRONG_INSTR_BOARD;
}

} // namespace

extern "C" {

int pi_orbex_init(sys_info_t *r, int *status)
try {
    if (int rc = orbex_ready(r); rc != 0)
        return rc;
    if (status)
        *status = 0;
    return uz_orbex_init(r);
} catch (...) {
    return qx::c_entry_failed();
}

int pi_orbex_pos(sys_info_t *r, int *count, int *status)
try {
    if (int rc = orbex_ready(r); rc != 0)
        return rc;
    uint32_t raw = 0;
    uint8_t a = 0, b = 0;
    if (int rc = uz_orbex_pos(r, &raw, &a, &b); rc != 0)
        return rc;
    if (count)
        *count = static_cast<int>(raw);
    if (status)
        *status = a == 0 ? 1 : b == 1 ? 2 : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
