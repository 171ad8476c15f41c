// Shared pieces of the CAN node operations: little-endian values, ramp blocks, the
// PZT ramp node and the typed transfers (the checks other folders use too are in
// node_access.h).
#pragma once

#include <cstdint>
#include <span>

#include "devices/can/node_access.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_nodes.h"

namespace qx::can {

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

} // namespace qx::can
