// The node-48 operations the motion layer owns (status word and reset with its busy
// wait), reached through one seam so that the QDI51 driver does not depend on where
// they are built.  Until connected they answer ERR_NOT_IMPLEMENTED.
#pragma once

#include <cstdint>

namespace qx::position {

struct DmiNodeSeams {
    int (*read_all_status)(uint32_t *status);
    int (*reset)();
};
DmiNodeSeams &dmi_node_seams();

} // namespace qx::position
