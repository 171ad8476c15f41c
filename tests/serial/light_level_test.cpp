// Light level control per board kind: the serial boards through the board emulator,
// the other carriers through the paths their layers install.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "board_fixture.h"
#include "devices/can/can_sync.h"
#include "light/light_paths.h"
#include "qx/common.h"
#include "qx/serial.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace {

using namespace qx::test;

// A linked board with one light range on source 0, target 77 and every source's level and mode set
// to 0, so each case starts from a known state.
struct Board : LinkedBoard {
    Board(Family f, int lo, int hi) : LinkedBoard(f)
    {
        instr->llcSource = 0;
        instr->llcRange[0] = static_cast<uint16_t>(lo);
        instr->llcRange[1] = static_cast<uint16_t>(hi);
        // 77 is the target a switch to automatic mode sends to the board, as the mode tests check.
        instr->llcTarget = 77;
        for (int s = 0; s < SB_NUM_LIGHT_SOURCES; ++s)
            instr->llcLevel[s] = instr->llcPrevLevel[s] = 0, instr->llcMode[s] = 0;
    }
    // Reads only the host's copy for source 0; it changes only when a call stores a level there.
    int level() const { return instr->llcLevel[0]; }
};

// Set clamps into [lo, hi]: 5000 becomes 4095, and 3 with lo 100 becomes 100. The level before the
// set, 42, is kept as the previous one. restore clamps that too, so with lo 100 it gives max(42,
// 100) = 100.
TEST(LightLevel, SetClampsWritesAndKeepsThePreviousLevel)
{
    struct Case {
        Family family;
        int lo, hi, request, expect;
    };
    const Case cases[] = {
        {Family::xrtv, 0, 4095, 5000, 4095}, {Family::xrtv, 100, 4095, 3, 100},
        {Family::tvr, 0, 159, 90, 90},       {Family::jif, 0, 255, 300, 255},
        {Family::ftp, 0, 3685, 1234, 1234},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        Board b(c.family, c.lo, c.hi);
        b.instr->llcLevel[0] = 42;
        b.instr->llcMode[0] = 0;
        ASSERT_EQ(ac_llc_set_level(b.instr, c.request), 0);
        EXPECT_EQ(b.level(), c.expect);
        EXPECT_EQ(b.instr->llcPrevLevel[0], 42);
        // Clearing the host's copy makes the read come from the board, not from memory.
        b.instr->llcLevel[0] = 0;
        int read = -1;
        ASSERT_EQ(ac_llc_read_level(b.instr, &read), 0);
        EXPECT_EQ(read, c.expect) << "the board holds the level";
        EXPECT_EQ(b.level(), c.expect) << "a read stores the level";
        ASSERT_EQ(ac_llc_restore(b.instr), 0);
        EXPECT_EQ(b.level(), std::max(42, c.lo)) << "the previous level, within the range";
    }
}

TEST(LightLevel, XrtvDrivesOnlyTheFirstSource)
{
    Board b(Family::xrtv, 0, 4095);
    b.instr->llcSource = 1;
    // Source 1's range pair; with llcSource 1 the set still sends no request and leaves source 1's
    // level at 0.
    b.instr->llcRange[2] = 0;
    b.instr->llcRange[3] = 4095;
    ASSERT_EQ(ac_llc_set_level(b.instr, 300), 0);
    EXPECT_TRUE(b.requests().empty());
    EXPECT_EQ(b.instr->llcLevel[1], 0);
}

// Percent counts down from the top of the range: 100% is 0 and 0% is 4095. 50% gives 4095 -
// 2047.5, stored as 2047. Out-of-range percents clamp (150 gives 0, -5 gives 4095). With absolute
// 0 the percent moves the present level: 2047 - 409.5 gives 1637, and -60% overshoots to 4504 and
// clamps to 4095.
TEST(LightLevel, Percent)
{
    struct Case {
        float percent;
        int absolute;
        int from;
        int expect;
    };
    const Case cases[] = {
        {100, 1, 0, 0},   {0, 1, 0, 4095},     {50, 1, 0, 2047},     {150, 1, 0, 0},
        {-5, 1, 0, 4095}, {10, 0, 2047, 1637}, {-60, 0, 2047, 4095},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.percent);
        Board b(Family::xrtv, 0, 4095);
        b.instr->llcLevel[0] = static_cast<uint16_t>(c.from);
        ASSERT_EQ(ac_llc_set_percent(b.instr, c.percent, c.absolute), 0);
        EXPECT_EQ(b.level(), c.expect);
    }
    Board b(Family::xrtv, 0, 4095);
    b.instr->llcLevel[0] = 1024;
    float p = 0;
    ASSERT_EQ(ac_llc_get_percent(b.instr, &p), 0);
    // Level 1024 is (4095 - 1024) / 4095 of the way down from the top.
    EXPECT_FLOAT_EQ(p, 100.0f * 3071 / 4095);
    EXPECT_DOUBLE_EQ(ac_llc_percent_per_count(b.instr), 100.0 / 4095);
}

// With lo = hi = 500 nothing divides by zero: the percent and the percent per count are 0, a value
// maps to lo (500), and counts map to the low end of the value range (1.0). An empty value range
// (2.0 to 2.0) also gives lo.
TEST(LightLevel, EmptyRangeDividesByNothing)
{
    sys_info_t r{};
    r.llcRange[0] = r.llcRange[1] = 500;
    r.llcLevel[0] = 500;
    float p = -1;
    ASSERT_EQ(ac_llc_get_percent(&r, &p), 0);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(ac_llc_percent_per_count(&r), 0.0);
    int c = -1;
    ASSERT_EQ(ac_llc_value_to_counts(&r, 3.0, 1.0, 5.0, &c), 0);
    EXPECT_EQ(c, 500);
    double v = -1;
    ASSERT_EQ(ac_llc_counts_to_value(&r, 700, 1.0, 5.0, &v), 0);
    EXPECT_EQ(v, 1.0);
    r.llcRange[1] = 900;
    ASSERT_EQ(ac_llc_value_to_counts(&r, 3.0, 2.0, 2.0, &c), 0);
    EXPECT_EQ(c, 500);
}

TEST(LightLevel, RangeMapping)
{
    sys_info_t r{};
    r.llcRange[0] = 100;
    r.llcRange[1] = 1100;
    struct Case {
        double v;
        int counts;
    };
    // Range 100..1100 over 0..10 gives 100 counts per unit: 5.0 gives 600, values outside clamp,
    // 0.0015 (100.15) rounds down to 100, and 0.005 (100.5) rounds up to 101.
    for (const Case &c : {Case{0.0, 100}, Case{10.0, 1100}, Case{5.0, 600}, Case{-3.0, 100}, Case{20.0, 1100},
                          Case{0.0015, 100}, Case{0.005, 101}}) {
        SCOPED_TRACE(c.v);
        int counts = -1;
        ASSERT_EQ(ac_llc_value_to_counts(&r, c.v, 0.0, 10.0, &counts), 0);
        EXPECT_EQ(counts, c.counts);
    }
    double v = 0;
    // 350 counts is 250 above lo, so 2.5; 5000 clamps to the top value 10.0.
    ASSERT_EQ(ac_llc_counts_to_value(&r, 350, 0.0, 10.0, &v), 0);
    EXPECT_DOUBLE_EQ(v, 2.5);
    ASSERT_EQ(ac_llc_counts_to_value(&r, 5000, 0.0, 10.0, &v), 0);
    EXPECT_DOUBLE_EQ(v, 10.0);
    // The step depends on both the system type and the second argument.
    EXPECT_EQ(ac_llc_step(SB_SYS_LYRA7P, 1), 0.5);
    EXPECT_EQ(ac_llc_step(SB_SYS_LYRA60, 0), 0.01);
    EXPECT_EQ(ac_llc_step(SB_SYS_TVR, 1), 1.0);
    EXPECT_EQ(ac_llc_step(SB_SYS_TVR, 0), 0.2);
}

// On a BRISKXR system a mode request returns 0 but changes nothing and sends nothing. On tvr mode
// 1 keeps 30 as the previous level and sends the target 77, which becomes the host's level; mode 3
// is refused.
TEST(LightLevel, ModeOnTvrAndWithoutAutomaticControl)
{
    {
        Board b(Family::xrtv, 0, 4095);
        b.instr->sysType = SB_SYS_BRISKXR;
        ASSERT_EQ(ac_llc_mode(b.instr, 1), 0);
        EXPECT_EQ(b.instr->llcMode[0], 0);
        EXPECT_TRUE(b.requests().empty());
    }
    Board b(Family::tvr, 0, 159);
    b.instr->llcLevel[0] = 30;
    ASSERT_EQ(ac_llc_mode(b.instr, 1), 0);
    EXPECT_EQ(b.instr->llcMode[0], 1);
    EXPECT_EQ(b.level(), 77) << "the AGC target";
    EXPECT_EQ(b.instr->llcPrevLevel[0], 30);
    EXPECT_EQ(b.emu.state().llcMode, 1);
    EXPECT_EQ(b.emu.state().llcModeValue, 77);
    int level = 0, mode = -1;
    ASSERT_EQ(ac_llc_read_mode(b.instr, &level, &mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(ac_llc_mode(b.instr, 3), ERR_INVALID_PARAM);

    // A level set in automatic mode goes out as a mode-0 write.
    b.emu.clear_frames();
    // The board drops back to mode 0 with the new value, and so does the host's mode.
    ASSERT_EQ(ac_llc_set_level(b.instr, 40), 0);
    EXPECT_EQ(b.emu.state().llcMode, 0);
    EXPECT_EQ(b.emu.state().llcModeValue, 40);
    EXPECT_EQ(b.instr->llcMode[0], 0);

    // Back to manual: the level is read from the board first.
    b.emu.with_state([](auto &s) { s.llcRaw = 55; });
    // Leaving automatic mode reads the level back from the board, so the host holds 55, not the 40
    // set earlier.
    ASSERT_EQ(ac_llc_mode(b.instr, 0), 0);
    EXPECT_EQ(b.level(), 55);
}

// The board reads back the level it drives: the one a manual-mode write gave it, or,
// in an automatic mode, the one its regulation reached; switching the regulation off
// keeps the picture where it stood.
TEST(LightLevel, TheBoardReadsBackTheLevelItDrives)
{
    // Both families are given the 0..159 range, so 123 lies within it.
    for (Family f : {Family::xrtv, Family::tvr}) {
        SCOPED_TRACE(static_cast<int>(f));
        Board b(f, 0, 159);
        ASSERT_EQ(uz_write_llcMode(b.instr, 0, 123), 0);
        int read = -1;
        ASSERT_EQ(ac_llc_read_level(b.instr, &read), 0);
        EXPECT_EQ(read, 123) << "a manual-mode write holds its level";
    }
    VirtualTime vt;
    {
        // A board that cannot see a picture leaves its light where it stood.
        Board b(Family::tvr, 0, 159);
        // No regulation is set on this board, so mode 1 leaves the level at 90.
        ASSERT_EQ(ac_llc_set_level(b.instr, 90), 0);
        ASSERT_EQ(ac_llc_mode(b.instr, 1), 0);
        int read = -1;
        ASSERT_EQ(ac_llc_read_level(b.instr, &read), 0);
        EXPECT_EQ(read, 90);
    }
    Board b(Family::tvr, 0, 159);
    // With the target 77 the regulated level is 77 / 2 + 10 = 48 in integer arithmetic.
    b.emu.set_light_regulation([](int target) { return target / 2 + 10; });
    ASSERT_EQ(ac_llc_mode(b.instr, 1), 0);
    EXPECT_EQ(b.emu.state().llcModeValue, 77) << "the target goes to the board";
    // Waits until the board reports stable before reading the regulated level.
    ASSERT_EQ(ac_llc_wait(b.instr), 0);
    int read = -1;
    ASSERT_EQ(ac_llc_read_level(b.instr, &read), 0);
    EXPECT_EQ(read, 48) << "the regulated level";
    ASSERT_EQ(ac_llc_mode(b.instr, 0), 0);
    EXPECT_EQ(b.level(), 48);
    EXPECT_EQ(b.emu.state().llcMode, 0);
    EXPECT_EQ(b.emu.state().llcOutput, 48) << "manual control holds the regulated level";
    // A level set in automatic mode (a mode-0 write) is the board's level from then on.
    ASSERT_EQ(ac_llc_mode(b.instr, 2), 0);
    ASSERT_EQ(ac_llc_set_level(b.instr, 40), 0);
    ASSERT_EQ(ac_llc_read_level(b.instr, &read), 0);
    EXPECT_EQ(read, 40);
}

TEST(LightLevel, WaitOnTheBoards)
{
    VirtualTime vt;
    {
        Board b(Family::tvr, 0, 159);
        // With drift 5 the wait gives up after 250 ms plus 80 more steps of 250 ms (20250 ms) and
        // prints the unstable message; with drift 2 it is done after two steps (500 ms).
        b.instr->llcMode[0] = 1;
        b.emu.with_state([](auto &s) { s.llcDrift = 5; });
        CapturedMessages m;
        const long long before = vt.ms();
        EXPECT_EQ(ac_llc_wait(b.instr), ERR_HW_FAIL);
        EXPECT_EQ(vt.ms() - before, 250 + 80 * 250);
        EXPECT_EQ(m.text(), "ac_llc_wait: LLC unstable\n");
    }
    {
        Board b(Family::tvr, 0, 159);
        b.instr->llcMode[0] = 1;
        b.emu.with_state([](auto &s) { s.llcDrift = 2; });
        const long long before = vt.ms();
        EXPECT_EQ(ac_llc_wait(b.instr), 0);
        EXPECT_EQ(vt.ms() - before, 500);
    }
    {
        // The jif board says stable itself, so one 250 ms step is enough; with llcStable 0 the
        // wait fails.
        Board b(Family::jif, 0, 255);
        const long long before = vt.ms();
        EXPECT_EQ(ac_llc_wait(b.instr), 0) << "the board says stable";
        EXPECT_EQ(vt.ms() - before, 250);
        b.emu.with_state([](auto &s) { s.llcStable = 0; });
        CapturedMessages m;
        EXPECT_EQ(ac_llc_wait(b.instr), ERR_HW_FAIL);
        EXPECT_EQ(m.text(), "ac_llc_wait: LLC unstable\n");
    }
    // Rows with no emulator behind them: for each, the expected return code and the virtual time
    // the wait takes, 0 ms for every refusal.
    struct Fixed {
        int board, sysType, camera, mode;
        int rc;
        long long ms;
    };
    const Fixed fixed[] = {
        {SB_BD_XRTV, 0, 0, 0, 0, 700},
        {SB_BD_XRTV, 0, 0, 1, ERR_INVALID_PARAM, 0},
        {SB_BD_FTP, 0, 0, 0, 0, 1000},
        {SB_BD_FTP, 0, 0, 2, ERR_INVALID_PARAM, 0},
        {SB_BD_TUNDRA, SB_SYS_TVR, 0, 0, 0, 50},
        {SB_BD_NOTNEEDED, 21, 17, 0, 0, 200},
        {SB_BD_NOTNEEDED, 21, 3, 0, 0, 0},
        {SB_BD_NOTNEEDED, 21, 3, 1, ERR_INVALID_PARAM, 0},
        {SB_BD_CAN, SB_SYS_LYRA60, 0, 0, 0, 250},
        {SB_BD_VIREO, 0, 0, 0, ERR_WRONG_INSTR_BOARD, 0},
    };
    for (const auto &f : fixed) {
        // The trace label combines board and system type so a failing row can be told apart.
        SCOPED_TRACE(f.board * 100 + f.sysType);
        sys_info_t r{};
        r.instrBdType = f.board;
        r.sysType = f.sysType;
        r.cameraType = f.camera;
        r.llcMode[0] = f.mode;
        const long long before = vt.ms();
        EXPECT_EQ(ac_llc_wait(&r), f.rc);
        EXPECT_EQ(vt.ms() - before, f.ms);
    }
}

// ftp: 9000 clamps to 3685, the level already held, so nothing is sent and no time passes. tvr
// with 100 again still sends the set and a stability query, two requests.
TEST(LightLevel, SetAndWaitSkipsAnUnchangedLevelExceptOnSomeBoards)
{
    VirtualTime vt;
    {
        Board b(Family::ftp, 0, 3685);
        b.instr->llcLevel[0] = 3685;
        const long long before = vt.ms();
        ASSERT_EQ(ac_llc_set_level_wait(b.instr, 9000), 0);
        EXPECT_TRUE(b.requests().empty());
        EXPECT_EQ(vt.ms(), before);
    }
    {
        Board b(Family::tvr, 0, 159);
        b.instr->llcLevel[0] = 100;
        ASSERT_EQ(ac_llc_set_level_wait(b.instr, 100), 0);
        EXPECT_EQ(b.requests().size(), 2u) << "set, then ask whether it is stable";
    }
}

TEST(LightLevel, NdWheelWaitFollowsTheStoppedEvent)
{
    VirtualTime vt;
    // A 1 ms real grace keeps the real time spent small while the virtual pauses run.
    vt.vc.set_real_grace(std::chrono::milliseconds(1));
    sys_info_t r{};
    r.instrBdType = SB_BD_CAN;
    r.sysType = SB_SYS_KST_CAN;
    // Closed first so the case without an event holds whatever earlier tests left.
    qx::can::close_ndwheel_stopped_event();
    long long before = vt.ms();
    EXPECT_EQ(ac_llc_wait(&r), 0);
    EXPECT_EQ(vt.ms() - before, 1300) << "no event: a fixed pause";
    // The next wait takes 0 ms, so the newly created event starts set.
    ASSERT_TRUE(qx::can::create_ndwheel_stopped_event());
    before = vt.ms();
    EXPECT_EQ(ac_llc_wait(&r), 0);
    EXPECT_EQ(vt.ms() - before, 0) << "the wheel rests";
    // A reset event makes the wait run out after 3000 ms and return ERR_HW_FAIL.
    qx::can::ndwheel_stopped_event()->reset();
    before = vt.ms();
    EXPECT_EQ(ac_llc_wait(&r), ERR_HW_FAIL);
    EXPECT_EQ(vt.ms() - before, 3000);
    // Closed again so the event does not reach later tests.
    qx::can::close_ndwheel_stopped_event();
}

} // namespace
