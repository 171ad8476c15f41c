// What the layers above use of the CAN node access besides its public operations:
// the board and system checks, the node that plays a system's ramps, and the
// polling pause and time stamp of the node operations.
#pragma once

#include <cstdint>

#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_nodes.h"

namespace qx::can {

// The record's current light source: 1 for source 1, otherwise 0.
inline int record_light_source(const sys_info_t *si)
{
    return si->llcSource == 1 ? 1 : 0;
}

constexpr uint8_t kRampNode = CAN_NODE_ID_RAMP;
constexpr int kRampSlots = 4;

// 0 when the record is a CAN instrument; ERR_INVALID_PARAM for a null record,
// otherwise wrong_board.
inline int check_can_board(const sys_info_t *si, int wrong_board = ERR_WRONG_INSTR_BOARD)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    return si->instrBdType == SB_BD_CAN ? 0 : wrong_board;
}

// A PI digital scanner: a CAN board whose PIFOC is of type 1 or 2.
inline bool has_pi_scanner(const sys_info_t *si)
{
    return si != nullptr && si->instrBdType == SB_BD_CAN && si->pifoc != nullptr &&
           (si->pifoc->pifocType == 1 || si->pifoc->pifocType == 2);
}

// Versions compare as (major, minor) pairs: 8.0 is newer than 6.6.
constexpr bool version_at_least(int major, int minor, int want_major, int want_minor)
{
    return major > want_major || (major == want_major && minor >= want_minor);
}

// Where a CAN system plays its ramps.
enum class RampPlayer {
    ramp_node,    // the bridge's ramp generator (node 127)
    pzt_node,     // the Triple PZT or Large Aperture PZT ramp node
    wave_monitor, // the wave monitor; nothing is loaded on the bus
    none,
};
RampPlayer ramp_player(const sys_info_t *si);

// One pause of a polling loop on the qx clock, then the host's idle hook.
void poll_pause(int ms);

// Sleeps of the node operations: the time stamp of the last ramp start in seconds.
int64_t now_seconds();

} // namespace qx::can
