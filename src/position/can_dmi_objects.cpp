// The position objects of the interferometer board on CAN node 48.
#include <vector>

#include "platform/c_entry.h"
#include "position/can_seams.h"
#include "qx/can_nodes.h"
#include "qx/common.h"
#include "qx/position.h"

namespace qx::position {
namespace {

// The motion layer's node-48 operations: the status word and the reset with its
// busy wait.
DmiNodeSeams seams{can_dmi_read_all_status, can_dmi_reset};

// Channel 1 maps to sub-index 1, and every other value, 0 and 3 included, maps to sub-index 2.
uint8_t sub_of(int channel)
{
    return channel == 1 ? 1 : 2;
}

} // namespace

// Returns the single table, set during static initialization to the motion layer's status read and
// reset; because the reference is mutable, a caller can replace either function.
DmiNodeSeams &dmi_node_seams()
{
    return seams;
}

} // namespace qx::position

extern "C" {

int can_dmi_read_pos(int channel, int32_t *count)
try {
    int32_t v = 0;
    // Reads 4 bytes from object 0x6020 at the channel's sub-index. *count is written only when the
    // read succeeds and count is non-null, and rc is returned unchanged.
    const int rc = can_sdo_read2(QDI51_NODE_ID, 0x6020, qx::position::sub_of(channel), &v, 4, 1,
                                 ERR_CAN_SDO_DMI_ERROR, "can_dmi_read_pos");
    if (rc == 0 && count)
        *count = v;
    return rc;
} catch (...) {
    // Any exception becomes c_entry_failed's code, so no exception crosses the C boundary.
    return qx::c_entry_failed();
}

int can_dmi_preset_pos(int channel, int32_t value)
try {
    return can_sdo_write2(QDI51_NODE_ID, 0x6010, qx::position::sub_of(channel), &value, 4, 1,
                          ERR_CAN_SDO_DMI_ERROR, "can_dmi_preset_pos");
} catch (...) {
    return qx::c_entry_failed();
}

int can_dmi_read_capture_buffer_count(uint32_t *count)
try {
    uint32_t v = 0;
    const int rc = can_sdo_read2(QDI51_NODE_ID, 0x2002, 3, &v, 4, 1, ERR_CAN_SDO_DMI_ERROR,
                                 "can_dmi_read_capture_buffer_count");
    if (rc == 0 && count)
        *count = v;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int can_dmi_read_capture_buffer_array(int32_t *counts, uint32_t n)
try {
    if (!counts || n == 0 || n > QDI51_CAPTURE_MAX)
        return ERR_INVALID_PARAM;
    // Reads up to QDI51_CAPTURE_MAX counts from sub-index 4 in one transfer of 4*n bytes, then
    // byte-swaps each count in place; if the read fails, the buffer is returned unswapped.
    const int rc = can_sdo_read2(QDI51_NODE_ID, 0x2002, 4, counts, 4 * n, 1, ERR_CAN_SDO_DMI_ERROR,
                                 "can_dmi_read_capture_buffer_array");
    if (rc != 0)
        return rc;
    for (uint32_t i = 0; i < n; ++i)
        u_swap_bytes(&counts[i], 4);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
