// An instrument record whose identity matches an emulated board, on the virtual
// clock with a fixed calendar time, for the power sequences.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "common/directories.h"
#include "devices/serial/uz_commands.h"
#include "platform/clock.h"
#include "qx/power.h"
#include "test_support.h"

namespace qx::test {

// Builds an instrument record wired to an emulated serial board, running on a virtual clock with a
// fixed calendar time, for the power-sequence tests. VirtualTime installs its VirtualClock through
// ScopedClock for its own lifetime. PoweredBoard then sets TZ to UTC, points the ramp and config
// directories at a temporary folder, fixes the wall time at kFixedWall and fills the record's
// fields. It copies the system and board types into the emulator state and clears the recorded
// frames, so commands() later turns only the test's own request frames into command names.
struct VirtualTime {
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use{vc};
    VirtualTime() { vc.set_real_grace(std::chrono::milliseconds(400)); }
    long long ms() const { return qx::platform::now_ms(); }
};

// 2026-03-04 05:06:07 UTC
constexpr long long kFixedWall = 1772600767;

struct PoweredBoard {
    // Members are built in declaration order, so the virtual clock is in use before LinkedBoard is
    // constructed, and it is destroyed after the board.
    VirtualTime time;
    TempDir dir;
    LinkedBoard board;
    sys_info_t *instr;

    PoweredBoard(Family f, int sysType) : board(f), instr(board.instr)
    {
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("QX_RAMPS_DIR", dir.path().c_str(), 1);
        setenv("QX_CONFIG_DIR", dir.path().c_str(), 1);
        // Called after both variables are set and again in the destructor after they are unset, so
        // the directory settings follow the environment each time.
        qx::common::reset_directories();
        time.vc.set_wall(qx::platform::Clock::wall_time(std::chrono::seconds(kFixedWall)));
        instr->sysType = sysType;
        instr->sysSerial = 123456;
        instr->sysDate = 2310;
        instr->cameraType = 1;
        instr->lightType = 1;
        instr->instrOn = 0;
        instr->acqReady = 1;
        instr->pztPwr = 200;
        instr->zoom = 0;
        instr->turret[0] = 0;
        instr->llcSource = 0;
        instr->llcRange[0] = 0;
        instr->llcRange[1] = 4095;
        instr->pifoc = nullptr;
        instr->expansionBd = 0;
        instr->scannerKind = QX_SCANNER_NONE;
        instr->largeAperture = 0;
        // The board type comes from the record that LinkedBoard filled; it is copied into the
        // emulator's instrBd so the emulator reports the same board as the record.
        const int board_type = instr->instrBdType;
        board.emu.with_state([&](qx::sim::BoardState &s) {
            s.system = static_cast<uint8_t>(sysType);
            s.instrBd = static_cast<uint8_t>(board_type);
        });
        // Drops any frames recorded during setup, so commands() returns only the requests made
        // after construction.
        board.emu.clear_frames();
    }
    ~PoweredBoard()
    {
        unsetenv("QX_RAMPS_DIR");
        unsetenv("QX_CONFIG_DIR");
        qx::common::reset_directories();
    }

    // The names of the commands the board received, without the family prefix.
    std::vector<std::string> commands() const
    {
        std::vector<std::string> out;
        const auto list = qx::serial::command_list(board.emu.family());
        for (const auto &f : board.requests()) {
            // Frame byte 1 indexes the family's command list; short frames, codes past the list
            // and unnamed entries are skipped rather than reported.
            if (f.size() < 2 || f[1] >= list.size() || !list[f[1]].name)
                continue;
            std::string name = list[f[1]].name;
            // Drops everything up to and including the first underscore; with no underscore, find
            // returns npos and npos + 1 wraps to 0, so the whole name is kept.
            name = name.substr(name.find('_') + 1);
            // Only a name longer than four characters that ends in "_CMD" is trimmed, so a name
            // that is exactly "_CMD" is left as it is.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, "_CMD") == 0)
                name.resize(name.size() - 4);
            out.push_back(name);
        }
        return out;
    }
};

} // namespace qx::test
