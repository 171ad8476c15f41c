// Starting a ramp on a CAN system: the slot is selected on the node that plays it, a
// PI scanner's first start checks the ramp, and the node must hold the slot and be
// idle.
#include "devices/can/node_access.h"
#include "platform/c_entry.h"
#include "qx/can.h"
#include "qx/can_nodes.h"
#include "qx/common.h"
#include "qx/ramps.h"

using namespace qx::can;

extern "C" {

QX_API int can_start_ramp(sys_info_t *si, int index)
try {
    if (int err = check_can_board(si))
        return err;
    if (si->rampInfo == nullptr || si->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    if (index < 0 || index >= si->numRamps)
        return ERR_INVALID_RAMP_INDEX;
    rr_ramp_info_t &ramp = si->rampInfo[index];
    RampPlayer player = ramp_player(si);
    if (player != RampPlayer::ramp_node && player != RampPlayer::pzt_node)
        return ERR_INTERNAL_QX;
    const bool on_ramp_node = player == RampPlayer::ramp_node;
    if (!on_ramp_node && (ramp.hdr.rampMux == 0 || ramp.hdr.rampMux == 1))
        si->rampMux = ramp.hdr.rampMux; // the node that holds this ramp
    const int slot = ramp.instrSlot;

    int err = on_ramp_node ? can_write_ramp_select(si, slot) : can_write_pztramp_select(si, slot);
    if (err != 0)
        return err;
    if (on_ramp_node && has_pi_scanner(si) && can_bridge_fw_at_least(si, 7, 3) && ramp.lastStartTime == 0) {
        err = rr_check_pi_ramp(si, &ramp);
        if (err != 0) {
            uint16_t config = 0;
            if (can_bridge_read_config(si, &config) == 0)
                can_bridge_write_config(si, uint16_t(config | 0x2000));
            return err;
        }
    }
    int valid = 0;
    err = on_ramp_node ? can_read_ramp_valid(si, slot, &valid) : can_read_pztramp_valid(si, slot, &valid);
    if (err != 0)
        return err;
    if (valid == 0)
        return ERR_INVALID_RAMP_INDEX;
    int status = 0;
    err = on_ramp_node ? can_read_ramp_status(si, &status) : can_read_pztramp_status(si, &status);
    if (err != 0)
        return err;
    if (status != 0) {
        u_msg_sink("can_start_ramp/pztramp: cannot start ramp, status = %d\n", status);
        return ERR_RAMP_BUSY;
    }
    err = on_ramp_node ? can_ramp_start(si) : can_pztramp_start(si);
    if (err == 0)
        ramp.lastStartTime = now_seconds();
    return err;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
