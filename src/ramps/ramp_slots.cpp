// Instrument ramp slots: how many a board has, loading a ramp into one, starting,
// deleting, and waiting for the instrument's ramp to end.
#include "calibration/cal_read_state.h"
#include "common/host_hooks.h"
#include "common/numeric.h"
#include "devices/can/node_access.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/can_nodes.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramps/board_slots.h"
#include "ramps/ramp_hooks.h"

extern "C" QX_API int rr_get_max_num_instr_ramps(const sys_info_t *sysInfo)
try {
    if (sysInfo == nullptr)
        return 0;
    switch (sysInfo->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_FTP:
        return 12;
    case SB_BD_TVR:
    case SB_BD_TUNDRA:
    case SB_BD_JIF:
        return 4;
    case SB_BD_CAN: {
        const int type = sysInfo->pifoc != nullptr ? sysInfo->pifoc->pifocType : 0;
        return type == 1 ? 15 : type == 2 ? 100 : 4;
    }
    default:
        qx::cal::report_no_calibration(sysInfo, "rr_get_max_num_instr_ramps", 0);
        u_msg_sink("%s: unknown instrBdType %d\n", "rr_get_max_num_instr_ramps", sysInfo->instrBdType);
        return 0;
    }
} catch (...) {
    return qx::c_entry_failed(0);
}

extern "C" QX_API int rr_ramp_delete(sys_info_t *sysInfo, int slot)
try {
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    switch (sysInfo->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_TVR:
    case SB_BD_JIF:
    case SB_BD_FTP:
        return qx::ramps::board_slot_ops().remove(sysInfo, slot);
    default:
        return 0;
    }
} catch (...) {
    return qx::c_entry_failed();
}

namespace {

using qx::can::RampPlayer;

bool serial_board(int board)
{
    return board == SB_BD_XRTV || board == SB_BD_TVR || board == SB_BD_JIF || board == SB_BD_FTP;
}

// The slot that gives way when all are taken: the ramp holding a slot that was
// started least recently (never started counts as earliest), the first in set order
// on a tie.  -1 when no ramp of the set holds one of the n slots.
int eviction_victim(const sys_info_t &si, int n)
{
    int victim = -1;
    for (int i = 0; i < si.numRamps; ++i) {
        const rr_ramp_info_t &r = si.rampInfo[i];
        if (r.instrSlot >= n)
            continue;
        if (victim < 0 || r.lastStartTime < si.rampInfo[victim].lastStartTime)
            victim = i;
    }
    return victim;
}

// Writes one ramp into a slot of the instrument.
int put_into_slot(sys_info_t &si, rr_ramp_info_t &r, int slot)
{
    const rr_ramp_hdr_t &h = r.hdr;
    if (si.instrBdType == SB_BD_CAN) {
        switch (qx::can::ramp_player(&si)) {
        case RampPlayer::ramp_node: {
            if (qx::can::has_pi_scanner(&si))
                return 0; // the PI controller keeps its own ramps
            if (int err = can_write_ramp_data(&si, slot, r.data, h.nPoints))
                return err;
            if (int err = can_write_ramp_trigger(&si, slot, &h))
                return err;
            return can_write_ramp_rate(&si, slot, h.sampleClkFreq);
        }
        case RampPlayer::pzt_node: {
            if (h.rampMux != 0 && h.rampMux != 1)
                return ERR_INVALID_PARAM;
            si.rampMux = h.rampMux;
            if (int err = can_write_pztramp_data(&si, slot, r.data, h.nPoints))
                return err;
            if (int err = can_write_pztramp_trigger(&si, slot, &h))
                return err;
            return can_write_pztramp_rate(&si, slot, h.sampleClkFreq);
        }
        case RampPlayer::wave_monitor:
            return 0;
        case RampPlayer::none:
            break;
        }
        return ERR_INTERNAL_QX;
    }
    if (si.instrBdType == SB_BD_TUNDRA)
        return qx::ramps::ramp_hooks().tundra_load(&si, slot, r.gain, h.updateRate, h.nPoints, r.data);
    return uz_download_ramp(&si, slot, &h, r.data);
}

int load(sys_info_t *si, int index)
{
    const int n = rr_get_max_num_instr_ramps(si);
    if (n <= 0)
        return ERR_INVALID_PARAM;
    if (si->rampInfo == nullptr || si->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= si->numRamps)
        return ERR_INVALID_RAMP_INDEX;
    rr_ramp_info_t &r = si->rampInfo[index];
    if (r.instrSlot != RR_NO_SLOT) {
        if (r.lastStartTime == 0 && qx::can::has_pi_scanner(si) && can_bridge_fw_at_least(si, 7, 3))
            return rr_check_pi_ramp(si, &r);
        return 0;
    }
    int slot = -1;
    for (int s = 0; s < n && slot < 0; ++s)
        if (si->instrRampIds[s] == RR_NO_SLOT)
            slot = s;
    if (slot < 0) {
        int victim = eviction_victim(*si, n);
        slot = victim >= 0 ? si->rampInfo[victim].instrSlot : 0; // no holder: the table was stale
        if (victim >= 0)
            si->rampInfo[victim].instrSlot = RR_NO_SLOT;
        si->instrRampIds[slot] = RR_NO_SLOT;
    }
    if (int err = put_into_slot(*si, r, slot))
        return err;
    r.instrSlot = uint8_t(slot);
    si->instrRampIds[slot] = uint8_t(r.hdr.rampID & 0xFF);
    return 0;
}

// Starts the ramp at index of the set in its slot; serial and Tundra boards record
// the start as the CAN start does, so that eviction knows the least recently used.
int start_index(sys_info_t *si, int index, const char *caller)
{
    rr_ramp_info_t &r = si->rampInfo[index];
    int err = 0;
    if (si->instrBdType == SB_BD_CAN)
        return can_start_ramp(si, index);
    if (r.instrSlot == RR_NO_SLOT)
        return ERR_INVALID_RAMP_INDEX;
    if (serial_board(si->instrBdType))
        err = uz_ramp_start(si, r.instrSlot);
    else if (si->instrBdType == SB_BD_TUNDRA)
        err = qx::ramps::ramp_hooks().tundra_start(si, r.instrSlot);
    else {
        u_msg_sink("%s: invalid instrBdType %d\n", caller, si->instrBdType);
        return ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0)
        r.lastStartTime = qx::can::now_seconds();
    return err;
}

} // namespace

extern "C" {

QX_API int rr_load_ramp(sys_info_t *sysInfo, int index)
try {
    int err = load(sysInfo, index);
    if (err != 0)
        u_msg_sink("rr_load_ramp failed: %s\n", u_error_name(err));
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int rr_ramp_start_slot(sys_info_t *sysInfo, int slot)
try {
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    const int board = sysInfo->instrBdType;
    if (slot < 0 || slot >= RR_NO_SLOT)
        return ERR_INVALID_RAMP_INDEX; // 255 names no slot: it must not match a ramp without one
    if (board == SB_BD_CAN) {
        for (int i = 0; sysInfo->rampInfo != nullptr && i < sysInfo->numRamps; ++i)
            if (sysInfo->rampInfo[i].instrSlot == slot)
                return can_start_ramp(sysInfo, i);
        return ERR_INVALID_RAMP_INDEX; // no ramp of the set in that slot: nothing to start
    }
    int err = 0;
    if (serial_board(board) || board == SB_BD_TUNDRA) {
        // A slot the board does not have would reach it and fail as a link fault.
        if (const int slots = rr_get_max_num_instr_ramps(sysInfo); slot >= slots) {
            u_msg_sink("rr_ramp_start_slot: slot %d: the %s board has %d slots\n", slot,
                       sb_instr_board_name(board), slots);
            return ERR_INVALID_RAMP_INDEX;
        }
    }
    if (serial_board(board))
        err = uz_ramp_start(sysInfo, slot);
    else if (board == SB_BD_TUNDRA)
        err = qx::ramps::ramp_hooks().tundra_start(sysInfo, slot);
    else {
        qx::cal::report_no_calibration(sysInfo, "rr_ramp_start_slot", 0);
        u_msg_sink("%s: invalid instrBdType %d\n", "rr_ramp_start_slot", board);
        return ERR_WRONG_INSTR_BOARD;
    }
    if (err == 0)
        for (int i = 0; sysInfo->rampInfo != nullptr && i < sysInfo->numRamps; ++i)
            if (sysInfo->rampInfo[i].instrSlot == slot)
                sysInfo->rampInfo[i].lastStartTime = qx::can::now_seconds();
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int rr_ramp_start_index(sys_info_t *sysInfo, int index)
try {
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (sysInfo->rampInfo == nullptr || sysInfo->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= sysInfo->numRamps)
        return ERR_INVALID_RAMP_INDEX;
    return start_index(sysInfo, index, "rr_ramp_start_index");
} catch (...) {
    return qx::c_entry_failed();
}

QX_API int rr_wait_ramp_idle(sys_info_t *sysInfo, double seconds)
try {
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    const int board = sysInfo->instrBdType;
    // At least one look: a wait of no time must not stop a ramp it never asked about.
    int polls = seconds > 0 ? qx::to_i32(20.0 * seconds) : 1;
    if (polls < 1)
        polls = 1;
    RampPlayer player = board == SB_BD_CAN ? qx::can::ramp_player(sysInfo) : RampPlayer::none;
    if (board == SB_BD_CAN && player != RampPlayer::ramp_node && player != RampPlayer::pzt_node)
        return ERR_INTERNAL_QX;
    for (int i = 0; i < polls; ++i) {
        bool idle = false;
        int err = 0;
        if (board == SB_BD_CAN) {
            int status = 0;
            err = player == RampPlayer::ramp_node ? can_read_ramp_status(sysInfo, &status)
                                                  : can_read_pztramp_status(sysInfo, &status);
            idle = status == 0;
        } else if (board == SB_BD_TUNDRA) {
            int v = 0;
            err = qx::ramps::ramp_hooks().tundra_idle(sysInfo, &v);
            idle = v != 0;
        } else {
            uint8_t v = 0;
            err = uz_ramp_idle(sysInfo, &v);
            idle = v != 0;
        }
        if (err != 0)
            return err;
        if (idle)
            return 0;
        qx::platform::sleep_ms(50);
        qx::host_idle();
    }
    if (board != SB_BD_TUNDRA && board != SB_BD_CAN)
        uz_write_io(sysInfo, 4240, 255); // stop the ramp that would not end
    return ERR_RAMP_WAIT_TIMEOUT;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
