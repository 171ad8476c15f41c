// The LCDMI interferometer card: three channels of position counts and statuses.
#include "boards.h"

namespace qx::sim::rtiosim {

// Register 0 is the general byte and 1..3 the channel statuses (byte reads). 4, 8 and 12 are the
// channel counts (32-bit reads), and 18, 20 and 22 the signal strengths (16-bit reads). Any other
// register or width reads 0.
uint32_t LcdmiBoard::read(uint32_t reg, int width)
{
    if (reg == 0 && width == 1)
        return general;
    if (reg >= 1 && reg <= 3 && width == 1)
        return status[reg - 1];
    if ((reg == 4 || reg == 8 || reg == 12) && width == 4) {
        const std::size_t c = reg / 4 - 1;
        const int32_t v = count[c];
        // Each count read returns the count, then advances it by the velocity with wrap-around.
        // For example, count 100 and velocity 5 read 100, then 105.
        count[c] = static_cast<int32_t>(static_cast<uint32_t>(count[c]) + static_cast<uint32_t>(velocity[c]));
        return static_cast<uint32_t>(v);
    }
    if ((reg == 18 || reg == 20 || reg == 22) && width == 2)
        return signal[(reg - 18) / 2];
    return 0;
}

void LcdmiBoard::write(uint32_t reg, int width, uint32_t value)
{
    // Every write is recorded, whatever its register or width; only a 32-bit write to register 0
    // is a command.
    written[reg] = value;
    if (reg != 0 || width != 4)
        return;
    switch (value) {
    case 1:
        status = {};
        break;
    case 2:
        count = {};
        break;
    // Command 4 also forgets the recorded count-register writes, then clears like 8. written[0]
    // keeps the 4.
    case 4:
        written.erase(4);
        written.erase(8);
        written.erase(12);
        [[fallthrough]];
    case 8:
        count = {};
        status = {};
        break;
    default:
        break;
    }
}

} // namespace qx::sim::rtiosim
