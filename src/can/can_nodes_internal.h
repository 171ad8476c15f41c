// Shared pieces of the CAN node operations: board and system checks, the node that
// plays ramps on a system, little-endian values and the polling pause.
#pragma once

#include <cstdint>
#include <span>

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

// The PZT ramp node of the record's rampMux with its refused-transfer code, after its
// presence check (messages as the PZT ramp operations print them).  0 or an error.
int pzt_node(const sys_info_t *si, uint8_t *node, int *node_error);

inline void put_le16(uint8_t *b, uint16_t v)
{
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t *b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t *b)
{
    return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t get_le32(const uint8_t *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The bytes of a ramp download: nPoints points as little-endian 16-bit values, then
// the last point repeated up to total points.  On a little-endian host a complete
// ramp is sent from the caller's points as they are; otherwise the block is built in
// a buffer of the calling thread that lives until its next call.
std::span<const uint8_t> ramp_block(const uint16_t *points, int nPoints, int total);

// Typed transfers of one value through the SDO wrappers (activity flag set).
int write_u8(uint8_t node, uint16_t index, uint8_t sub, uint8_t v, int node_error, const char *caller);
int write_u16(uint8_t node, uint16_t index, uint8_t sub, uint16_t v, int node_error, const char *caller);
int write_u32(uint8_t node, uint16_t index, uint8_t sub, uint32_t v, int node_error, const char *caller);
int write_f32(uint8_t node, uint16_t index, uint8_t sub, float v, int node_error, const char *caller);
int read_u8(uint8_t node, uint16_t index, uint8_t sub, uint8_t *v, int node_error, const char *caller);
int read_u16(uint8_t node, uint16_t index, uint8_t sub, uint16_t *v, int node_error, const char *caller);
int read_u32(uint8_t node, uint16_t index, uint8_t sub, uint32_t *v, int node_error, const char *caller);
int read_f32(uint8_t node, uint16_t index, uint8_t sub, float *v, int node_error, const char *caller);

// One pause of a polling loop on the qx clock, then the host's idle hook.
void poll_pause(int ms);

// Sleeps of the node operations: the time stamp of the last ramp start in seconds.
int64_t now_seconds();

} // namespace qx::can
