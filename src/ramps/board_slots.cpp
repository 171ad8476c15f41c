#include "ramps/board_slots.h"

namespace qx::ramps {

BoardSlotOps &board_slot_ops()
{
    // Filled in with the board link's commands once they exist.
    static BoardSlotOps ops{nullptr, nullptr};
    return ops;
}

} // namespace qx::ramps
