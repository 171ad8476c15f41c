// What the light-level instrument's link asks of the board beside it: whether the
// Tundra board is up, as its light writes need it.  Filled in wiring.cpp; an empty
// entry (a test's override) makes the write report ERR_HW_FAIL.
#pragma once

#include "common/scoped_table.h"

namespace qx::serial {

struct LlcSeams {
    // True once the Tundra board has been initialised.
    bool (*tundra_initialised)() = nullptr;
};

// The table in force (process-wide).
LlcSeams &llc_seams();

// Installs another table for its lifetime (tests).
using ScopedLlcSeams = ScopedTable<LlcSeams, llc_seams>;

} // namespace qx::serial
