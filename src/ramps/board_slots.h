// The two instrument-board slot commands that ramp loading needs, behind one
// replaceable table so that the loading can be driven without a board link.
#pragma once

#include <cstdint>

#include "common/scoped_table.h"
#include "qx/calibration.h"

namespace qx::ramps {

inline constexpr int board_slot_count = 12;

struct BoardSlotOps {
    // Fills ids with the ramp IDs of the board's slots (255: empty).
    int (*request)(sys_info_t *record, uint8_t ids[board_slot_count]);
    // Deletes one slot of the board.
    int (*remove)(sys_info_t *record, int slot);
};

// The table in use; the board link's commands unless a test replaced them.
BoardSlotOps &board_slot_ops();

// Installs other slot commands for its lifetime.
using ScopedBoardSlotOps = ScopedTable<BoardSlotOps, board_slot_ops>;

} // namespace qx::ramps
