// Shared pieces of the CAN node operations: ramp blocks, the
// PZT ramp node and the typed transfers (the checks other folders use too are in
// node_access.h).
#pragma once

#include <cstdint>
#include <span>

#include "common/byte_order.h"
#include "devices/can/node_access.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_nodes.h"

namespace qx::can {

// The PZT ramp node of the record's rampMux with its refused-transfer code, after its
// presence check (messages as the PZT ramp operations print them).  0 or an error.
int pzt_node(const sys_info_t *si, uint8_t *node, int *node_error);

// CAN payloads are little-endian.
using qx::get_le16;
using qx::get_le32;
using qx::put_le16;
using qx::put_le32;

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
