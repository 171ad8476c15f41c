// The Orbex interferometer through the emulated TVR instrument board.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "control.h"
#include "platform/clock.h"
#include "qx/position.h"
#include "qx/ramps.h"
#include "qx/serial.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::serial::Family;
using qx::test::LinkedBoard;

TEST(Orbex, CountAndStatusBytes)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::tvr);
    link.instr->posInstrType = PI_ORBEX;
    struct Case {
        uint32_t count;
        uint8_t a, b;
        int status;
    };
    // Each row sets a count and status bytes a and b, then expects the count back and the status
    // derived from them. (1,0) gives 0, (0,0) and (0,1) give 1, (1,1) gives 2, and (2,3) gives 0.
    const Case cases[] = {
        {0x7FFFFFF0, 1, 0, 0}, {12345, 0, 0, 1}, {12345, 0, 1, 1}, {7, 1, 1, 2}, {7, 2, 3, 0},
    };
    for (const auto &c : cases) {
        // The trace value mixes the count and both bytes so each row is told apart.
        SCOPED_TRACE(c.count + c.a * 10 + c.b);
        link.emu.set_orbex_count(c.count);
        link.emu.set_orbex_status(c.a, c.b);
        int count = 0, status = -1;
        ASSERT_EQ(pi_orbex_pos(link.instr, &count, &status), 0);
        EXPECT_EQ(count, static_cast<int>(c.count));
        EXPECT_EQ(status, c.status);
    }
    int status = -1;
    ASSERT_EQ(pi_orbex_init(link.instr, &status), 0);
    EXPECT_EQ(status, 0);
    // Setting orbexInit in the emulated board state makes the next init fail with ERR_ORBEX_INIT.
    link.emu.with_state([](qx::sim::BoardState &s) { s.orbexInit = 1; });
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_ORBEX_INIT);
    link.instr->posInstrType = PI_QDI;
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_INVALID_PARAM);
}

// The board's counter runs on the qx clock and wraps at 31 bits, up and down; the
// dispatch follows it across the wrap both ways.
TEST(Orbex, DispatchFollowsTheLiveCounterAcrossItsWrap)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::tvr);
    sys_info_t *r = link.instr;
    r->posInstrType = PI_ORBEX;
    r->posWavelenSel = PI_WAVELEN_B;
    ASSERT_EQ(pi_dmiCtrl_initDmi(r, 0), 0);
    // 2^31 - 10 is read as -10, so the dispatched value is signed across the 31-bit wrap.
    link.emu.set_orbex_count(0x7FFFFFF6); // 2^31 - 10
    ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
    EXPECT_EQ(r->posValue, -10);

    link.emu.set_orbex_rate(1000);
    // At 1000 counts a second, 15 ms add 15 counts: -10 + 15 = 5, passing through the wrap. One
    // more second gives 1005.
    vc.advance(std::chrono::milliseconds(15)); // up through the wrap to 5
    EXPECT_EQ(link.emu.orbex_count(), 5u);
    ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
    EXPECT_EQ(r->posValue, 5);
    vc.advance(std::chrono::seconds(1));
    ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
    EXPECT_EQ(r->posValue, 1005);

    link.emu.set_orbex_rate(-1000);
    // At -1000 a second, 1015 ms take 1005 down to -10, which the board holds as 2^31 - 10.
    // Another 500 ms give -510.
    vc.advance(std::chrono::milliseconds(1015)); // down through the wrap to 2^31 - 10
    EXPECT_EQ(link.emu.orbex_count(), 0x7FFFFFF6u);
    ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
    EXPECT_EQ(r->posValue, -10);
    vc.advance(std::chrono::milliseconds(500)); // half-seconds count too
    ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
    EXPECT_EQ(r->posValue, -510);
}

// With a gain per scanner step, the counter follows the scanner through a playing ramp.
TEST(Orbex, CounterFollowsThePlayingRamp)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::tvr);
    rr_ramp_hdr_t h{};
    h.nPoints = 100;
    // A ramp of 100 points rising by 10 each, played at one point a millisecond, so the scanner
    // climbs 10 steps every millisecond.
    h.updateRate = 65536 - 4000; // one point a millisecond
    std::vector<uint16_t> points(100);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<uint16_t>(2000 + 10 * i);
    ASSERT_EQ(uz_download_ramp(link.instr, 2, &h, points.data()), 0);
    link.emu.set_orbex_count(100);
    // Each scanner step moves the counter by -3, so 400 steps lower it by 1200.
    link.emu.set_orbex_scanner_gain(-3);
    ASSERT_EQ(uz_start_ramp(link.instr, 2), 0);
    const int first = link.emu.scanner_position();
    const uint32_t atFirst = link.emu.orbex_count();
    vc.advance(std::chrono::milliseconds(40));
    const int moved = link.emu.scanner_position() - first;
    EXPECT_EQ(moved, 400);
    uint32_t count = 0;
    // b starts at 9 so that the read visibly overwrites it with 0.
    uint8_t a = 0, b = 9;
    ASSERT_EQ(uz_orbex_pos(link.instr, &count, &a, &b), 0);
    EXPECT_EQ(count, atFirst - 3u * 400u);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    vc.advance(std::chrono::seconds(1)); // played out: the scanner and the count stay
    const uint32_t end = link.emu.orbex_count();
    vc.advance(std::chrono::seconds(1));
    EXPECT_EQ(link.emu.orbex_count(), end);
    // Once played out the scanner rests on the last point, 2990, and the count has fallen by 3 for
    // every step from the first position.
    EXPECT_EQ(end, atFirst - 3u * static_cast<uint32_t>(2990 - first));
}

// Host developers drive the counter through the control channel.
TEST(Orbex, ControlChannelSetsTheCounter)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::tvr);
    std::string reply;
    struct Case {
        const char *line, *reply;
    };
    // Counts are accepted only from 0 to 2^31 - 1, and each setting needs its exact number of
    // values. Status bytes above 255 are refused.
    const Case cases[] = {
        {"orbex count 2147483647", "ok\n"},
        {"orbex", "orbex 2147483647\nok\n"},
        {"orbex rate 250", "ok\n"},
        {"orbex count 2147483648", "error: orbex count out of range (0 .. 2147483647)\n"},
        {"orbex count -1", "error: orbex count out of range (0 .. 2147483647)\n"},
        {"orbex rate", "error: orbex rate needs one value\n"},
        {"orbex speed 3", "error: unknown orbex setting speed\n"},
        {"orbex status 0 1", "ok\n"},
        {"orbex status 0 256", "error: orbex status needs two bytes\n"},
        {"orbex scanner 5", "ok\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_TRUE(qx::sim::control_command(link.emu, c.line, reply));
        EXPECT_EQ(reply, c.reply);
    }
    // Rate 250 for 2 seconds adds 500 counts to 2^31 - 1, which wraps to 499.
    vc.advance(std::chrono::seconds(2)); // 500 counts on from 2^31 - 1
    ASSERT_TRUE(qx::sim::control_command(link.emu, "orbex", reply));
    EXPECT_EQ(reply, "orbex 499\nok\n");
    link.instr->posInstrType = PI_ORBEX;
    int count = 0, status = -1;
    ASSERT_EQ(pi_orbex_pos(link.instr, &count, &status), 0);
    EXPECT_EQ(count, 499);
    // Status bytes a = 0 and b = 1, set above, give status 1 as in the first test.
    EXPECT_EQ(status, 1) << "status byte a is 0";
}

TEST(Orbex, OnlyTheTvrBoardCarriesIt)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::xrtv);
    link.instr->posInstrType = PI_ORBEX;
    // Frames are cleared first so that requests() shows the refused calls sent nothing to the
    // board.
    link.emu.clear_frames();
    int count = 99, status = 99;
    EXPECT_EQ(pi_orbex_pos(link.instr, &count, &status), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_WRONG_INSTR_BOARD);
    // The outputs keep their starting 99s because the calls return before writing them.
    EXPECT_EQ(count, 99);
    EXPECT_TRUE(link.requests().empty());
}

} // namespace
