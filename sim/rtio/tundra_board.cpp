// The Tundra instrument board: motor and ramp control with status bits, the zoom
// motor, the PZT DAC, the light level output and the paged ramp memory.
#include "boards.h"

namespace rtiosim {

TundraBoard::TundraBoard()
{
    s.boardType = 5;
    s.versions = 0x21;
    s.zoomAt = 0;
    s.dac = 0;
}

uint32_t TundraBoard::window_address(uint32_t reg) const
{
    // Page registers: 10 holds address bits 3..10, 11 bits 11 and up.
    const uint32_t page = static_cast<uint32_t>(regs[10]) << 3 | static_cast<uint32_t>(regs[11]) << 11;
    return (page | ((reg - 16) / 2)) & 0xFFFF;
}

uint8_t TundraBoard::read_byte(uint32_t reg)
{
    switch (reg) {
    case 0: {
        const bool driving = (s.motorControl & 3) != 0;
        if (driving) {
            ++drivePolls;
            const uint8_t target = (s.motorControl & 3) == 2 ? 1 : 0;
            if (zoomPolls > 0 && drivePolls >= zoomPolls)
                s.zoomAt = target;
        }
        uint8_t v = 0;
        if (s.zoomAt == 0)
            v |= 0x04;
        if (s.zoomAt == 1)
            v |= 0x08;
        if (s.overCurrent && driving)
            v |= 0x10;
        if (s.stateA5)
            v |= 0x20;
        if (!s.controllerSupplyFault)
            v |= 0x40;
        if (!s.instrumentSupplyFault)
            v |= 0x80;
        return v;
    }
    case 1: {
        uint8_t v = 0;
        if (s.running)
            v |= 0x02;
        if (s.stackFault)
            v |= 0x04;
        if (s.groundFault)
            v |= 0x10;
        if (s.hvOffForced || !(s.rampControl & 0x40))
            v |= 0x40;
        return v;
    }
    case 4:
        return static_cast<uint8_t>((s.running ? s.startAddress : s.endAddress) & 0xFF);
    case 5:
        return static_cast<uint8_t>((s.running ? s.startAddress : s.endAddress) >> 8);
    case 12:
        return s.versions;
    case 13:
        return s.boardType;
    case 14:
        return static_cast<uint8_t>(s.stateE & 0x06);
    default:
        if (reg >= 16 && reg < 32) {
            const uint16_t w = memory[window_address(reg)];
            return static_cast<uint8_t>(reg % 2 == 0 ? w & 0xFF : w >> 8);
        }
        return 0;
    }
}

void TundraBoard::write_byte(uint32_t reg, uint8_t v)
{
    if (reg < regs.size())
        regs[reg] = v;
    auto word = [&](uint32_t lo) { return static_cast<uint16_t>(regs[lo] | regs[lo + 1] << 8); };
    switch (reg) {
    case 0:
        if ((v & 3) != (s.motorControl & 3)) {
            drivePolls = 0;
            if (v & 3)
                s.zoomAt = 255;
        }
        // The over-current latch clears on the clear bit's rising edge.
        if ((v & 0x08) && !(s.motorControl & 0x08))
            s.overCurrent = 0;
        s.motorControl = v;
        break;
    case 1:
        if (v & 0x08)
            s.stackFault = 0;
        if (v & 0x20)
            s.groundFault = 0;
        if ((v & 0x01) && !(s.rampControl & 0x01))
            s.running = 1;
        s.rampControl = v;
        break;
    case 3:
        s.startAddress = word(2);
        break;
    case 7:
        s.endAddress = word(6);
        break;
    case 9:
        s.rate = word(8);
        break;
    case 10:
    case 11:
        s.page = static_cast<uint16_t>(regs[10] | (regs[11] << 8));
        break;
    case 13:
        s.llc = word(12);
        break;
    case 15:
        s.dac = static_cast<int16_t>(word(14));
        ++s.dacWrites;
        dacValues.push_back(s.dac);
        break;
    default:
        if (reg >= 16 && reg < 32) {
            uint16_t &w = memory[window_address(reg)];
            w = reg % 2 == 0 ? static_cast<uint16_t>((w & 0xFF00) | v)
                             : static_cast<uint16_t>((w & 0xFF) | v << 8);
        }
        break;
    }
}

uint32_t TundraBoard::read(uint32_t reg, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(read_byte(reg + static_cast<uint32_t>(i))) << (8 * i);
    return v;
}

void TundraBoard::write(uint32_t reg, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i)
        write_byte(reg + static_cast<uint32_t>(i), static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace rtiosim
