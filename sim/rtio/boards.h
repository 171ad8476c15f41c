// The boards behind the simulated driver's units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rtiosim.h"

namespace rtiosim {

class Board {
  public:
    virtual ~Board() = default;
    // width 1, 2 or 4; registers as the board knows them.
    virtual uint32_t read(uint32_t reg, int width) = 0;
    virtual void write(uint32_t reg, int width, uint32_t value) = 0;
};

class LcdmiBoard : public Board {
  public:
    uint32_t read(uint32_t reg, int width) override;
    void write(uint32_t reg, int width, uint32_t value) override;

    std::array<int32_t, 3> count{};
    std::array<int32_t, 3> velocity{};
    std::array<uint8_t, 3> status{};
    std::array<uint16_t, 3> signal{900, 900, 900};
    uint8_t general = 0x3C; // DLL0, DLL1 and PLL locked, reference present
    std::map<uint32_t, uint32_t> written;
};

class TundraBoard : public Board {
  public:
    TundraBoard();
    uint32_t read(uint32_t reg, int width) override;
    void write(uint32_t reg, int width, uint32_t value) override;

    rtiosim_tundra_t s{};
    int zoomPolls = 3;
    int drivePolls = 0; // status A reads since the motor started
    std::vector<uint16_t> memory = std::vector<uint16_t>(65536, 0);
    std::vector<int16_t> dacValues;
    std::array<uint8_t, 32> regs{}; // bytes written, for the 16-bit registers

  private:
    uint8_t read_byte(uint32_t reg);
    void write_byte(uint32_t reg, uint8_t v);
    uint32_t window_address(uint32_t reg) const;
};

std::unique_ptr<Board> make_board(const char *kind);

} // namespace rtiosim
