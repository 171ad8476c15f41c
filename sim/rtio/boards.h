// The boards behind the simulated driver's units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "rtiosim.h"

namespace qx::sim::rtiosim {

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

    // Time in ns for the requests that follow; nullopt: the board has no time and a
    // started ramp runs until its running flag is cleared.
    void set_time(std::optional<int64_t> ns);
    // The scanner's DAC level at ns: the ramp word playing then, the end word after
    // the play, else the last DAC write.  True while a ramp plays at ns; start_ns
    // gets the start of the last ramp (-1 when none played since the last reset).
    bool scanner_at(int64_t ns, int32_t &level, int64_t &start_ns) const;
    // The ramp playing (or the last one played) ends here on its own.
    void stop_play();

    rtiosim_tundra_t s{};
    int zoomPolls = 3;
    int drivePolls = 0; // status A reads since the motor started
    std::vector<uint16_t> memory = std::vector<uint16_t>(65536, 0);
    std::vector<int16_t> dacValues;
    std::array<uint8_t, 32> regs{}; // bytes written, for the 16-bit registers

  private:
    struct Play {
        int64_t startNs = 0;
        int64_t pointNs = 0; // each point's time on the DAC
        uint16_t from = 0, to = 0;
        int64_t endNs = 0; // after the last point, or where the play was stopped
        uint16_t address_at(int64_t ns) const;
    };
    uint16_t current_address() const;
    void follow_play(); // ends the play whose time is over
    uint8_t read_byte(uint32_t reg);
    void write_byte(uint32_t reg, uint8_t v);
    uint32_t window_address(uint32_t reg) const;

    std::optional<int64_t> now_;
    std::optional<Play> play_; // on a board with time: the last ramp started
    int64_t dacWrittenNs_ = -1;
};

std::unique_ptr<Board> make_board(const char *kind);

} // namespace qx::sim::rtiosim
