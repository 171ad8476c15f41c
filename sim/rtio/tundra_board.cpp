// The Tundra instrument board: motor and ramp control with status bits, the zoom
// motor, the PZT DAC, the light level output and the paged ramp memory.
#include <algorithm>

#include "boards.h"

namespace qx::sim::rtiosim {

TundraBoard::TundraBoard()
{
    s.boardType = 5;
    s.versions = 0x21;
    s.zoomAt = 0;
    s.dac = 0;
}

namespace {

// The DAC takes 14-bit two's-complement values (0x2000 is -8192); ramp words carry a
// flag in bit 15 beside them.
int32_t dac_level(uint16_t word)
{
    const int32_t v = word & 0x3FFF;
    return v & 0x2000 ? v - 0x4000 : v;
}

} // namespace

void TundraBoard::set_time(std::optional<int64_t> ns)
{
    now_ = ns;
    follow_play();
}

void TundraBoard::follow_play()
{
    if (now_ && play_ && s.running && *now_ >= play_->endNs)
        s.running = 0;
}

void TundraBoard::stop_play()
{
    if (play_ && now_ && *now_ < play_->endNs)
        play_->endNs = std::max(*now_, play_->startNs + 1);
}

uint16_t TundraBoard::Play::address_at(int64_t ns) const
{
    const int64_t i = ns <= startNs ? 0 : (ns - startNs) / pointNs;
    return static_cast<uint16_t>(from + std::min<int64_t>(i, int64_t{to} - from));
}

uint16_t TundraBoard::current_address() const
{
    if (now_ && play_)
        return play_->address_at(s.running ? *now_ : play_->endNs - 1);
    return s.running ? s.startAddress : s.endAddress;
}

bool TundraBoard::scanner_at(int64_t ns, int32_t &level, int64_t &start_ns) const
{
    start_ns = play_ ? play_->startNs : -1;
    level = dac_level(static_cast<uint16_t>(s.dac));
    if (!play_ || ns < play_->startNs)
        return false;
    if (ns < play_->endNs) {
        level = dac_level(memory[play_->address_at(ns)]);
        return true;
    }
    // After the play the scanner rests on its last word until the DAC is written.
    if (dacWrittenNs_ < play_->endNs || ns < dacWrittenNs_)
        level = dac_level(memory[play_->address_at(play_->endNs - 1)]);
    return false;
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
        if (driving && s.zoomStall) {
            // A stalled motor trips again as soon as it drives: the latch cannot stay clear.
            s.overCurrent = 1;
        } else if (driving) {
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
        // Bit 4 is the over-current latch: it shows whether or not the motor drives.
        if (s.overCurrent)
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
        return static_cast<uint8_t>(current_address() & 0xFF);
    case 5:
        return static_cast<uint8_t>(current_address() >> 8);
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
            // Driving toward the end it sits at, the zoom stays there; otherwise it
            // leaves its end.
            const uint8_t target = (v & 3) == 2 ? 1 : 0;
            if ((v & 3) != 0 && s.zoomAt != target)
                s.zoomAt = 255;
        }
        // The over-current latch clears only on the clear bit's rising edge: writing
        // the bit again while it is set clears nothing.
        if ((v & 0x08) && !(s.motorControl & 0x08))
            s.overCurrent = 0;
        s.motorControl = v;
        break;
    case 1:
        if (v & 0x08)
            s.stackFault = 0;
        if (v & 0x20)
            s.groundFault = 0;
        // Bit 0 is a pulse: every write that sets it starts the ramp.
        if (v & 0x01) {
            s.running = 1;
            if (now_) {
                // One point every (65536 - rate) x 250 ns, from the start address to
                // the end address.
                Play p;
                p.startNs = *now_;
                p.pointNs = (65536 - int64_t{s.rate}) * 250;
                p.from = s.startAddress;
                p.to = std::max(s.startAddress, s.endAddress);
                p.endNs = p.startNs + p.pointNs * (int64_t{p.to} - p.from + 1);
                play_ = p;
            }
        }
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
        dacWrittenNs_ = now_.value_or(-1);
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

} // namespace qx::sim::rtiosim
