// The Orbex interferometer through the emulated TVR instrument board.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/clock.h"
#include "qx/position.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::serial::Family;
using qx::sim::Bytes;
using qx::test::LinkedBoard;

Bytes count_bytes(uint32_t count, uint8_t a, uint8_t b)
{
    return {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), a, b};
}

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
    const Case cases[] = {
        {0x7FFFFFF0, 1, 0, 0}, {12345, 0, 0, 1}, {12345, 0, 1, 1}, {7, 1, 1, 2}, {7, 2, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count + c.a * 10 + c.b);
        link.emu.with_state([&](qx::sim::BoardState &s) { s.orbexPos = count_bytes(c.count, c.a, c.b); });
        int count = 0, status = -1;
        ASSERT_EQ(pi_orbex_pos(link.instr, &count, &status), 0);
        EXPECT_EQ(count, static_cast<int>(c.count));
        EXPECT_EQ(status, c.status);
    }
    int status = -1;
    ASSERT_EQ(pi_orbex_init(link.instr, &status), 0);
    EXPECT_EQ(status, 0);
    link.emu.with_state([](qx::sim::BoardState &s) { s.orbexInit = 1; });
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_ORBEX_INIT);
    link.instr->posInstrType = PI_QDI;
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_INVALID_PARAM);
}

TEST(Orbex, DispatchFollowsTheCounterAcrossItsWrap)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::tvr);
    sys_info_t *r = link.instr;
    r->posInstrType = PI_ORBEX;
    r->posWavelenSel = PI_WAVELEN_B;
    ASSERT_EQ(pi_dmiCtrl_initDmi(r, 0), 0);
    const uint32_t counts[] = {0x7FFFFFF6, 5, 1005};
    double expected[] = {-10, 5, 1005}; // 2^31 - 10 up through 0 to 5 is 15
    for (std::size_t i = 0; i < 3; ++i) {
        link.emu.with_state([&](qx::sim::BoardState &s) { s.orbexPos = count_bytes(counts[i], 1, 0); });
        ASSERT_EQ(pi_dmiCtrl_readPos(r), 0);
        EXPECT_EQ(r->posValue, expected[i]) << i;
    }
}

TEST(Orbex, OnlyTheTvrBoardCarriesIt)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard link(Family::xrtv);
    link.instr->posInstrType = PI_ORBEX;
    link.emu.clear_frames();
    int count = 99, status = 99;
    EXPECT_EQ(pi_orbex_pos(link.instr, &count, &status), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(pi_orbex_init(link.instr, &status), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(count, 99);
    EXPECT_TRUE(link.requests().empty());
}

} // namespace
