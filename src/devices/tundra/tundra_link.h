// The Tundra board's register link as the hardware layer keeps it (process-wide, one
// board).
#pragma once

#include <cstdint>

#include "qx/power.h"

namespace qx::power {

struct TundraSlot {
    uint32_t start = 0, end = 0;
    uint16_t rate = 0;
    bool loaded = false;
};

// Zoom states that must never read as an end position: not known since start-up
// (the zoom may sit anywhere), and moving (a move cut short by a failed transfer).
constexpr int TUNDRA_ZOOM_UNKNOWN = -1;
constexpr int TUNDRA_ZOOM_MOVING = -2;

struct TundraLink {
    qx_handle_t handle = QX_INVALID_HANDLE;
    bool verbose = true;
    int dacValue = -8192; // signed 14-bit
    bool dacValid = true;
    int page = 4095; // ramp-memory page last selected; 4095: none yet
    bool initialised = false;
    uint8_t shadow[2] = {0, 0}; // registers 0 and 1
    TundraSlot slots[TUNDRA_RAMP_SLOTS];
    // Zoom: the end position (0 or 1) reached, or one of the states above, or 3
    // stopped, 4 timed out, 5 over-current.
    int zoomState = TUNDRA_ZOOM_UNKNOWN;
    uint8_t rampFlags = 0;
    int llc = 0;
};

TundraLink &tundra_link();
// True once the board has been initialised (its light writes work).
inline bool tundra_initialised()
{
    return tundra_link().initialised;
}
// Register 0 or 1 written through its shadow (only the masked bits change; register
// 1's pulse bits never stay set), and one register byte read.
bool tundra_write_bits(int reg, uint8_t mask, uint8_t bits);
bool tundra_read8(int reg, uint8_t &value);
// The zoom over-current latch clears on an edge of register 0 bit 3: the bit is
// written set, then clear, so the next clear makes an edge again.
bool tundra_zoom_clear_pulse();

} // namespace qx::power
