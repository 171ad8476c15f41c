// Power-off sequences, the dispatch table of the power-up entry and the link
// re-connection.
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "power/power_internal.h"
#include "power/power_on_table.h"
#include "power/power_sequences.h"
#include "qx/can_power.h"
#include "qx/power.h"
#include "qx/serial.h"

using namespace qx::power;

int xr_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (instr->instrBdType != SB_BD_XRTV)
        return ERR_WRONG_INSTR_BOARD;
    // Every step runs, so that a failure part-way never leaves the scanner supply
    // on; the first failure is the result.
    int first = 0;
    auto keep = [&first](int rc) {
        if (first == 0)
            first = rc;
    };
    keep(ac_llc_set_percent(instr, 0.0f, 1));
    if (instr->scannerKind == QX_SCANNER_PIFOC && instr->pifoc && !instr->pifoc->bookkeepingOff) {
        keep(pifoc_power_off(instr));
        keep(xr_set_pifoc_level(instr, 0, 1));
    }
    keep(uz_pzt_power(instr, 0));
    const int version = instr->instrSwVersion;
    if (instr->turret[0] == 2 && version >= 14)
        keep(uz_turretpos_report(instr, 0));
    if (instr->zoom == 1 && version >= 14)
        keep(uz_zoompos_report(instr, 0));
    if (first == 0)
        print_time_line("Instrument off at %d %s");
    return first;
} catch (...) {
    return qx::c_entry_failed();
}

// The TVR, KST and JIF power-offs run every step even after a failure, as XRTV's
// does: a failed light-mode or shutter step must not leave the scanner's high voltage
// on or the links open.  The first failure is the result; "Instrument off" follows
// only a clean power-off.
namespace {

struct FirstFailure {
    int rc = 0;
    void keep(int r)
    {
        if (rc == 0)
            rc = r;
    }
};

// The wave monitor that the wave-monitor power-on (KST and WsTvr) opened.
void close_wave_monitor(sys_info_t *instr)
{
    if (instr->wmHandle != QX_INVALID_HANDLE)
        wm_comm_close(&instr->wmHandle);
}

int finish_off(FirstFailure f)
{
    if (f.rc == 0)
        print_time_line("Instrument off at %d %s");
    return f.rc;
}

} // namespace

int tvr_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    FirstFailure f;
    f.keep(ac_llc_mode(instr, 1));
    if (instr->pztPwr >= 0)
        f.keep(uz_pzt_power(instr, 0));
    close_port(instr);
    // WsTvr powers on through the wave-monitor sequence and off through this one.
    close_wave_monitor(instr);
    return finish_off(f);
} catch (...) {
    return qx::c_entry_failed();
}

int kst_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    FirstFailure f;
    f.keep(ac_llc_mode(instr, 1));
    close_port(instr);
    close_wave_monitor(instr);
    return finish_off(f);
} catch (...) {
    return qx::c_entry_failed();
}

int jif_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    u_msg_sink("Disabling shutter gate\n");
    FirstFailure f;
    f.keep(uz_shutter_state(instr, 0));
    close_port(instr);
    return finish_off(f);
} catch (...) {
    return qx::c_entry_failed();
}

int inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!instr->instrOn)
        return 0;
    int rc;
    switch (instr->instrBdType) {
    case SB_BD_XRTV:
        rc = xr_inst_off(instr);
        break;
    case SB_BD_TVR:
        rc = instr->sysType == SB_SYS_KST ? kst_inst_off(instr) : tvr_inst_off(instr);
        break;
    case SB_BD_JIF:
        rc = jif_inst_off(instr);
        break;
    case SB_BD_NOTNEEDED:
        rc = 0;
        break;
    case SB_BD_TUNDRA:
        rc = tundra_inst_off(instr);
        break;
    case SB_BD_FTP:
        rc = ftp_inst_off(instr);
        break;
    case SB_BD_CAN:
        rc = can_inst_off(instr);
        break;
    default:
        rc = ERR_WRONG_INSTR_BOARD;
        break;
    }
    instr->instrOn = 0;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int inst_reconnect(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    switch (instr->instrBdType) {
    case SB_BD_NOTNEEDED:
        return 0;
    case SB_BD_CAN: {
        const int rc = can_reset_bridge(instr);
        if (rc != 0)
            return rc;
        qx::platform::sleep_ms(6000);
        auto on = qx::power::power_on_table().can;
        return on ? on(instr) : ERR_NOT_IMPLEMENTED;
    }
    default:
        close_port(instr);
        return ur_initUZ(instr);
    }
} catch (...) {
    return qx::c_entry_failed();
}

namespace qx::power {

int tundra_power_on(sys_info_t *r)
{
    return tundra_inst_on(r, 0);
}

int tundra_board_type(sys_info_t *r, int *type)
{
    uint8_t t = 0;
    const int rc = tundra_read_board_id(r, &t, nullptr, nullptr);
    *type = t;
    return rc;
}

} // namespace qx::power
