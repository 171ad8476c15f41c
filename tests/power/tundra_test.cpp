// The Tundra board's hardware layer and instrument operations against the simulated
// real-time I/O driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/tundra/tundra_link.h"
#include "platform/clock.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "rtiosim.h"
#if !defined(_WIN32)
#include "serial_emulator.h"
#endif
#include "test_support.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::test::CapturedMessages;

// Every test starts from the simulator reset to one tundra at unit 0 and a zeroed sys_info_t typed
// as a Tundra board in a Tundra system. Tests drive the board through the tundra_* and tundraHw*
// calls and inspect it with rtiosim_* queries on unit 0.
class Tundra : public ::testing::Test {
  protected:
    // tundraHwDone runs before rtiosim_reset so that a board left open by an earlier test is
    // released before the simulated units are replaced. Its result is ignored because nothing may
    // be open.
    void SetUp() override
    {
        ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
        (void)tundraHwDone();
        rtiosim_reset();
        // The unit list "0=tundra" puts the board at unit 0, the unit every rtiosim query in this
        // file names.
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        sb_resetCal(&instr);
        // The type fields are set after sb_resetCal. tundra_init refuses other board types, as the
        // SB_BD_TVR case shows.
        instr.instrBdType = SB_BD_TUNDRA;
        instr.sysType = SB_SYS_TUNDRA;
    }
    // Releases the board after every test so the next SetUp starts with it closed, even when a
    // test stops part way.
    void TearDown() override { (void)tundraHwDone(); }

    // Uses the simulator's count-then-copy calls: a null buffer returns how many transfers are
    // recorded, and a second call fills a vector of that size. Transfers pile up until
    // rtiosim_clear_transfers, so tests clear just before the calls they want to see.
    std::vector<rtiosim_transfer_t> transfers()
    {
        std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(0, nullptr, 0)));
        rtiosim_transfers(0, t.data(), static_cast<int>(t.size()));
        return t;
    }
    // Every value written to the PZT DAC since the reset, in order. Tests compare sizes before and
    // after a call to single out that call's writes.
    std::vector<int16_t> dac_values()
    {
        std::vector<int16_t> v(static_cast<std::size_t>(rtiosim_tundra_dac_values(0, nullptr, 0)));
        rtiosim_tundra_dac_values(0, v.data(), static_cast<int>(v.size()));
        return v;
    }
    // A copy of the simulated board state. Tests change a copy and send it back with
    // rtiosim_tundra_set to inject faults, mark a ramp running or end one.
    rtiosim_tundra_t board()
    {
        rtiosim_tundra_t s{};
        rtiosim_tundra_get(0, &s);
        return s;
    }
    // Init and then PZT power-on, the state that ramp loads and starts in these tests expect.
    void power_on()
    {
        ASSERT_EQ(tundra_init(&instr), 0);
        ASSERT_EQ(tundra_pzt_power(&instr, 1), 0);
    }

    // vc is declared before use, so the clock exists before ScopedClock installs it and is
    // destroyed after it. Swapping the two members would hand ScopedClock an unconstructed clock.
    VirtualClock vc;
    ScopedClock use{vc};
    sys_info_t instr{};
};

TEST_F(Tundra, InitWritesTheStartStateInOrder)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    // The zoom over-current clear is a pulse of register 0 bit 3: set, then clear.
    const uint32_t expected[][3] = {{4, 0, 0}, {4, 1, 0},  {4, 1, 0x08},  {4, 1, 0x20}, {4, 0, 0x08},
                                    {4, 0, 0}, {4, 14, 0}, {4, 15, 0xE0}, {4, 12, 0},   {4, 13, 0}};
    // The expected table is the whole start-up sequence. Operation 4 entries are writes, in the
    // order tundra_init issues them, and any extra or missing access fails the size check.
    const auto t = transfers();
    ASSERT_EQ(t.size(), std::size(expected));
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].operation, expected[i][0]);
        EXPECT_EQ(t[i].reg, expected[i][1]);
        EXPECT_EQ(t[i].value, expected[i][2]);
    }
    int dac = 0;
    ASSERT_EQ(tundra_get_pzt_dac(&instr, &dac), 0);
    // Init leaves the DAC at -8192, the bottom of the signed 14-bit range.
    EXPECT_EQ(dac, -8192);
    uint8_t type = 0, low = 0, high = 0;
    ASSERT_EQ(tundra_read_board_id(&instr, &type, &low, &high), 0);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 2);
}

TEST_F(Tundra, InitFailuresSayWhereAndForgetTheBoard)
{
    CapturedMessages msgs;
    // An empty unit list makes rtio_open fail. tundraHwInit then returns TUNDRA_NOT_INITIALISED,
    // and later calls such as tundraWriteLLC give the same code without touching hardware.
    ASSERT_EQ(rtiosim_set_units(""), 0);
    EXPECT_EQ(tundraHwInit(), TUNDRA_NOT_INITIALISED);
    EXPECT_EQ(msgs.text(), "rtio_open failed: win_err = 2\ntundraHwInit: rtio_open failed\n");
    EXPECT_EQ(tundraWriteLLC(1), TUNDRA_NOT_INITIALISED);

    ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
    // A failing register 15 stops init at the PZT DAC write, and the message names that step. The
    // board is then forgotten, and tundra_init reports the failure as ERR_HW_FAIL.
    rtiosim_fail_register(0, 15);
    msgs.clear();
    EXPECT_EQ(tundraHwInit(), TUNDRA_NOT_INITIALISED);
    EXPECT_EQ(msgs.text(), "rtio_in_out failed: win_err = 31\ntundraHwInit: tundraWritePztDac failed\n");
    EXPECT_EQ(tundra_init(&instr), ERR_HW_FAIL);
    // Argument checks: a board type other than Tundra and a null sys_info_t each get their own
    // code.
    instr.instrBdType = SB_BD_TVR;
    EXPECT_EQ(tundra_init(&instr), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(tundra_init(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

TEST_F(Tundra, DacWalksOnTheSigned14BitScale)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    // The DAC writes made by init are counted here so they can be cut off the front of the list.
    const std::size_t before = dac_values().size();
    ASSERT_EQ(tundra_pzt_power(&instr, 1), 0);
    auto on = dac_values();
    on.erase(on.begin(), on.begin() + static_cast<long>(before));
    // Power-on walks the DAC one step at a time from -8192 (word 0x2000) to -7692 (0x2000 + 500 =
    // 0x21F4), which is 501 writes counting both ends.
    ASSERT_EQ(on.size(), 501u);
    EXPECT_EQ(on.front(), 0x2000);
    EXPECT_EQ(on.back(), 0x21F4);
    int dac = 0;
    ASSERT_EQ(tundra_get_pzt_dac(&instr, &dac), 0);
    EXPECT_EQ(dac, -7692);
    EXPECT_EQ(board().rampControl & 0x54, 0x54); // high voltage and bits 2, 4

    ASSERT_EQ(tundra_pzt_power(&instr, 0), 0);
    auto off = dac_values();
    // Power-off walks the same 501 values back down, from 0x21F4 to 0x2000.
    off.erase(off.begin(), off.begin() + static_cast<long>(before + on.size()));
    ASSERT_EQ(off.size(), 501u);
    EXPECT_EQ(off.front(), 0x21F4);
    EXPECT_EQ(off.back(), 0x2000);
    EXPECT_EQ(board().rampControl & 0x54, 0);

    // Across zero: each value's 14-bit word.
    ASSERT_EQ(tundra_set_pzt_dac(&instr, 1), 0);
    // Going from 1 to -2 writes 0, -1 and -2. Negative values are 14-bit two's complement: -1 is
    // 0x3FFF and -2 is 0x3FFE.
    ASSERT_EQ(tundra_set_pzt_dac(&instr, -2), 0);
    auto last = dac_values();
    const std::vector<int16_t> tail(last.end() - 4, last.end());
    EXPECT_EQ(tail, (std::vector<int16_t>{1, 0, 0x3FFF, 0x3FFE}));

    const std::size_t n = dac_values().size();
    // The accepted range is -8192..8191. One past either end is refused before anything is
    // written.
    EXPECT_EQ(tundra_set_pzt_dac(&instr, 8192), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(tundra_set_pzt_dac(&instr, -8193), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(dac_values().size(), n) << "nothing written";
}

TEST_F(Tundra, RampPointsScaleIntoPagedMemory)
{
    power_on();
    std::vector<uint16_t> points(20);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<uint16_t>(i * 100);
    // Bit 15 of a point passes through while the low bits are scaled and offset. 4095 at full gain
    // becomes 4095 - 7692 = -3597, which is 0x31F3 in 14 bits, and with bit 15 set the stored word
    // is 0xB1F3.
    points[0] = 0x8000 | 4095;
    rtiosim_clear_transfers(0);
    // Slot 1 starts at word 16384 (slot x 16384). A gain of 4095 is full scale, so points are not
    // changed by the gain.
    ASSERT_EQ(tundra_ramp_load(&instr, 1, 4095, 1234, 20, points.data()), 0);
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, 16384), 0xB1F3);
    // The last point is 19 x 100 = 1900, stored as 1900 - 7692 masked to 14 bits.
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, 16384 + 19), ((1900 - 7692) & 0x3FFF));
    int pageWrites = 0;
    for (const auto &t : transfers())
        pageWrites += t.reg == 10 || t.reg == 11;
    EXPECT_EQ(pageWrites, 6); // pages 2048, 2049 and 2050, two registers each

    // Half gain: trunc(0.5 x 4095 + 0.5) = 2048.
    const uint16_t half[] = {4095};
    // tundraRampLoad takes slot, gain as a fraction, count, rate and points, so this loads one
    // point into slot 2 at half gain.
    ASSERT_EQ(tundraRampLoad(2, 0.5, 1, 1, half), 0);
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, 2 * 16384), ((2048 - 7692) & 0x3FFF));

    // A new power-on does not trust the page register any more.
    ASSERT_EQ(tundraHwDone(), 0);
    power_on();
    rtiosim_clear_transfers(0);
    ASSERT_EQ(tundraRampLoad(2, 0.5, 1, 1, half), 0);
    // After tundraHwDone and a new power-on, the load begins with a register 10 write even though
    // page 4096 was selected before.
    EXPECT_EQ(transfers().front().reg, 10u);
}

TEST_F(Tundra, RefusedLoadsWriteNothingAndKeepTheSlot)
{
    power_on();
    const uint16_t good[] = {100, 200, 300};
    // A valid three-point ramp in slot 2 at rate 7. Every refused load below must leave it as it
    // is.
    ASSERT_EQ(tundra_ramp_load(&instr, 2, 4095, 7, 3, good), 0);
    std::vector<uint16_t> bad(50, 100);
    bad.back() = 0x3FFF; // 16383 > 15883
    struct Case {
        int slot, gain, rate, count;
        const uint16_t *points;
        int status;
    };
    // Each case breaks one rule: a point above 15883, zero points or more than 16384, a rate of -1
    // or 65536, slot 4 or -1, or a negative gain.
    const Case cases[] = {
        {2, 4095, 7, 50, bad.data(), TUNDRA_LOAD_REFUSED}, {2, 4095, 7, 0, good, TUNDRA_LOAD_REFUSED},
        {2, 4095, 7, 16385, good, TUNDRA_LOAD_REFUSED},    {2, 4095, 65536, 3, good, TUNDRA_LOAD_REFUSED},
        {2, 4095, -1, 3, good, TUNDRA_LOAD_REFUSED},       {4, 4095, 7, 3, good, TUNDRA_INVALID_SLOT},
        {-1, 4095, 7, 3, good, TUNDRA_INVALID_SLOT},       {2, -4095, 7, 3, good, TUNDRA_LOAD_REFUSED},
    };
    for (const auto &c : cases) {
        // Count and slot are folded into one number to tell the cases apart in failure output.
        SCOPED_TRACE(c.count * 10 + c.slot);
        CapturedMessages msgs;
        rtiosim_clear_transfers(0);
        // Dividing by 4095.0 turns the integer gain into the fraction tundraRampLoad takes, so
        // -4095 becomes -1.0.
        EXPECT_EQ(tundraRampLoad(c.slot, c.gain / 4095.0, c.count, c.rate, c.points), c.status);
        // The refusal comes before any register access, page selection included.
        EXPECT_TRUE(transfers().empty());
        if (c.points == bad.data()) {
            EXPECT_EQ(msgs.text(), "tundraRampLoad: scaledValue = 16383 out of range [0,15883]\n");
        }
    }
    // Through tundra_ramp_load the same refusal is reported as ERR_RAMP_LOAD.
    EXPECT_EQ(tundra_ramp_load(&instr, 2, 4095, 7, 50, bad.data()), ERR_RAMP_LOAD);
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, 2 * 16384), (100 - 7692) & 0x3FFF) << "the loaded ramp is intact";
    // Starting slot 2 uses the first load's figures: the end address is base + count - 1 = 32768 +
    // 2, and the rate is 7.
    ASSERT_EQ(tundra_ramp_start(&instr, 2), 0);
    const auto s = board();
    EXPECT_EQ(s.startAddress, 2 * 16384);
    EXPECT_EQ(s.endAddress, 2 * 16384 + 2);
    EXPECT_EQ(s.rate, 7);
    EXPECT_EQ(s.running, 1);
}

TEST_F(Tundra, RampStartChecksFlagsAndSlots)
{
    CapturedMessages msgs;
    ASSERT_EQ(tundra_init(&instr), 0);
    // High voltage is off until the PZT is powered.
    EXPECT_EQ(tundra_ramp_start(&instr, 0), ERR_HW_FAIL);
    EXPECT_EQ(msgs.text(), "tundra_ramp_start: ramp high voltage off\n");
    ASSERT_EQ(tundra_pzt_power(&instr, 1), 0);

    rtiosim_tundra_t s = board();
    // Both faults set together are both reported in one refused start, stack fault first.
    s.stackFault = 1;
    s.instrumentSupplyFault = 1;
    rtiosim_tundra_set(0, &s);
    msgs.clear();
    EXPECT_EQ(tundra_ramp_start(&instr, 0), ERR_HW_FAIL);
    EXPECT_EQ(msgs.text(),
              "tundra_ramp_start: pzt stack fault\ntundra_ramp_start: instrument power supply fault\n");
    int stack = 0, ground = 0;
    msgs.clear();
    // This call reports only the stack fault; the instrument supply fault set above does not set
    // its second output.
    ASSERT_EQ(tundra_read_pzt_faults(&instr, &stack, &ground), 0);
    EXPECT_EQ(stack, 1);
    EXPECT_EQ(ground, 0);
    EXPECT_EQ(msgs.text(), "Tundra pzt stack fault\n");
    ASSERT_EQ(tundra_clear_pzt_faults(&instr), 0);
    EXPECT_EQ(board().stackFault, 0);

    s = board();
    s.instrumentSupplyFault = 0;
    // Marking the board running makes start fail with ERR_RAMP_BUSY and idle read 0. running is
    // cleared again before the slot checks so that those checks are what fails.
    s.running = 1;
    rtiosim_tundra_set(0, &s);
    msgs.clear();
    EXPECT_EQ(tundra_ramp_start(&instr, 0), ERR_RAMP_BUSY);
    EXPECT_EQ(msgs.text(), "tundra_ramp_start: ramp already in progress\n");
    int idle = 1;
    ASSERT_EQ(tundra_ramp_idle(&instr, &idle), 0);
    EXPECT_EQ(idle, 0);
    s.running = 0;
    rtiosim_tundra_set(0, &s);

    msgs.clear();
    // Slot 1 was never loaded in this test and 9 is outside the slots; each case has its own
    // message.
    EXPECT_EQ(tundra_ramp_start(&instr, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(tundra_ramp_start(&instr, 9), ERR_INVALID_PARAM);
    EXPECT_EQ(msgs.text(), "tundra_ramp_start: slot 1 not initialized\ntundra_ramp_start: invalid slot 9\n");
}

TEST_F(Tundra, AfterARampTheDacWalksFromTheRampWord)
{
    power_on();
    const uint16_t points[] = {0, 4095};
    // Slot 0 at rate 1 holding 0 and 4095, so the ramp ends on the word for 4095 - 7692 = -3597.
    ASSERT_EQ(tundra_ramp_load(&instr, 0, 4095, 1, 2, points), 0);
    ASSERT_EQ(tundra_ramp_start(&instr, 0), 0);
    rtiosim_tundra_t s = board();
    s.running = 0; // the ramp has ended on its last word
    rtiosim_tundra_set(0, &s);
    const std::size_t n = dac_values().size();
    // The DAC walk starts from the ramp's last word, not from -7692. That makes eight writes,
    // -3597 up to -3590, the first being 0x31F3.
    ASSERT_EQ(tundra_set_pzt_dac(&instr, -3590), 0);
    const auto v = dac_values();
    ASSERT_EQ(v.size() - n, 8u); // from (4095 - 7692) = -3597 up to -3590
    EXPECT_EQ(v[n], 0x31F3);
    int dac = 0;
    ASSERT_EQ(tundra_get_pzt_dac(&instr, &dac), 0);
    EXPECT_EQ(dac, -3590);
}

// With a time source the board plays a started ramp by itself, one word every
// (65536 - rate) x 250 ns: the running bit, the current address and the scanner's
// level follow the play, and after it the board rests on the last word.
TEST_F(Tundra, AStartedRampPlaysInTimeAndEnds)
{
    // The simulator reads the virtual clock, so play moves only when the test advances vc.
    rtiosim_set_time_source([](void *c) { return static_cast<VirtualClock *>(c)->now().count(); }, &vc);
    power_on();
    const uint16_t points[] = {100, 0x8000 | 200, 300};
    // At rate 61536 a word lasts (65536 - 61536) x 250 ns = 1 ms, so three words play for 3 ms.
    ASSERT_EQ(tundra_ramp_load(&instr, 1, 4095, 61536, 3, points), 0); // 1 ms a word
    const int64_t t0 = vc.now().count();
    ASSERT_EQ(tundra_ramp_start(&instr, 1), 0);
    int32_t level = 0;
    int64_t start = 0;
    // Asking for t0 + 1.5 ms before the clock gets there still gives the second word's level. The
    // return of 1 marks a play, and start gives its start time.
    EXPECT_EQ(rtiosim_tundra_scanner_at(0, t0 + 1500000, &level, &start), 1) << "asked ahead of the board";
    EXPECT_EQ(start, t0);
    EXPECT_EQ(level, 200 - 7692);

    constexpr int64_t us = 1000;
    struct Case {
        int64_t at; // after the start
        int idle;
        uint32_t address;
        int32_t level;
    };
    // The first word (16384) holds until 1 ms and the third (16386) from 2 ms. From 3 ms on, the
    // board is idle on 16386 with its level, however long after.
    const Case cases[] = {
        {500 * us, 0, 16384, 100 - 7692},    {1500 * us, 0, 16385, 200 - 7692},
        {2999 * us, 0, 16386, 300 - 7692},   {3000 * us, 1, 16386, 300 - 7692},
        {900000 * us, 1, 16386, 300 - 7692},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at);
        // Advances to t0 + at from wherever the last case left the clock; the cases are in rising
        // order, so the step is never negative.
        vc.advance(std::chrono::nanoseconds(t0 + c.at - vc.now().count()));
        int idle = -1;
        ASSERT_EQ(tundra_ramp_idle(&instr, &idle), 0);
        EXPECT_EQ(idle, c.idle);
        EXPECT_EQ(board().running, !c.idle);
        uint8_t lo = 0, hi = 0;
        // Registers 4 and 5 give the low and high bytes of the current ramp address.
        ASSERT_TRUE(qx::power::tundra_read8(4, lo) && qx::power::tundra_read8(5, hi));
        EXPECT_EQ(lo | hi << 8, c.address);
        EXPECT_EQ(rtiosim_tundra_scanner_at(0, vc.now().count(), &level, &start), !c.idle);
        EXPECT_EQ(level, c.level);
    }
    // The ramp set's wait sees the next ramp end on this clock.
    ASSERT_EQ(tundra_ramp_start(&instr, 1), 0);
    EXPECT_EQ(board().running, 1);
    // With a time source set only the clock can end the ramp, so running drops to 0 because the
    // wait itself moves vc.
    EXPECT_EQ(rr_wait_ramp_idle(&instr, 1), 0);
    EXPECT_EQ(board().running, 0);

    // A DAC write after the play moves the scanner from the ramp's last word; the
    // play is still known at its own time.
    ASSERT_EQ(tundra_set_pzt_dac(&instr, -7000), 0);
    // The return of 0 shows the DAC write has replaced the play as the scanner's source.
    EXPECT_EQ(rtiosim_tundra_scanner_at(0, vc.now().count(), &level, nullptr), 0);
    EXPECT_EQ(level, -7000);
    EXPECT_EQ(rtiosim_tundra_scanner_at(0, t0 + 1500 * us, &level, nullptr), 0) << "before the last start";

    // A reset forgets the time source: a started ramp runs until cleared again.
    ASSERT_EQ(tundraHwDone(), 0);
    // rtiosim_reset drops the time source. The ramp then stays running whatever vc does, and
    // scanner_at reports no play, with start -1.
    rtiosim_reset();
    power_on();
    ASSERT_EQ(tundra_ramp_load(&instr, 1, 4095, 61536, 3, points), 0);
    ASSERT_EQ(tundra_ramp_start(&instr, 1), 0);
    vc.advance(std::chrono::seconds(10));
    int idle = -1;
    ASSERT_EQ(tundra_ramp_idle(&instr, &idle), 0);
    EXPECT_EQ(idle, 0);
    EXPECT_EQ(rtiosim_tundra_scanner_at(0, vc.now().count(), &level, &start), 0) << "no play without time";
    EXPECT_EQ(start, -1);
}

TEST_F(Tundra, ZoomReachesTimesOutOrTrips)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    // After start-up the zoom's place is not known: the first move drives even toward
    // end 0, where the board starts, and stops polling as soon as the end shows.
    rtiosim_clear_transfers(0);
    // Right after init the zoom's place is unknown. Moving to end 0 writes register 0 with drive
    // value 1 and then reads status once, which already shows end 0.
    ASSERT_EQ(tundraZoomCtrl(0), 0);
    auto t = transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].operation, 4u);
    EXPECT_EQ(t[0].reg, 0u);
    EXPECT_EQ(t[0].value & 3, 1u) << "driven toward end 0";
    EXPECT_EQ(t[1].operation, 1u);
    EXPECT_EQ(t[1].reg, 0u);
    // Toward the end it already holds: no register access.
    rtiosim_clear_transfers(0);
    ASSERT_EQ(tundraZoomCtrl(0), 0);
    EXPECT_TRUE(transfers().empty());

    // A move toward end 1 cut short by a failed status read leaves the zoom moving,
    // not at end 1: the next move toward end 1 drives.
    rtiosim_tundra_set_zoom_polls(0, 0);
    rtiosim_fail_request(0, 2);
    EXPECT_EQ(tundraZoomCtrl(1), TUNDRA_TRANSFER_FAILED);
    rtiosim_tundra_set_zoom_polls(0, 1);
    // With one poll allowed, the retried move reaches end 1; the move back to 0 then restores the
    // starting end.
    ASSERT_EQ(tundraZoomCtrl(1), 0);
    EXPECT_EQ(board().zoomAt, 1);
    ASSERT_EQ(tundraZoomCtrl(0), 0);

    rtiosim_tundra_set_zoom_polls(0, 3);
    auto t0 = vc.now();
    ASSERT_EQ(tundra_change_zoom(&instr, 1), 0);
    // Three polls with 250 ms between them take 500 ms on the virtual clock.
    EXPECT_EQ(vc.now() - t0, std::chrono::milliseconds(500));
    int at = -2;
    ASSERT_EQ(tundra_read_zoom_sensors(&instr, &at), 0);
    EXPECT_EQ(at, 1);

    CapturedMessages msgs;
    rtiosim_tundra_set_zoom_polls(0, 0);
    t0 = vc.now();
    // With no end ever showing, the wait runs 19 x 250 ms = 4750 ms. The motor is then stopped,
    // and the sensors read -1, neither end.
    EXPECT_EQ(tundraZoomCtrl(0), TUNDRA_ZOOM_TIMEOUT);
    EXPECT_EQ(vc.now() - t0, std::chrono::milliseconds(19 * 250));
    EXPECT_EQ(board().motorControl & 3, 0) << "the motor is stopped";
    ASSERT_EQ(tundra_read_zoom_sensors(&instr, &at), 0);
    EXPECT_EQ(at, -1);
    // Polls are still 0, so the instrument call times out too and reports it as ERR_HW_FAIL with a
    // message.
    EXPECT_EQ(tundra_change_zoom(&instr, 1), ERR_HW_FAIL);
    EXPECT_EQ(msgs.text(), "tundra_change_zoom: time out error\n");

    rtiosim_tundra_t s = board();
    // A set over-current latch makes the next move fail with its own message.
    s.overCurrent = 1;
    rtiosim_tundra_set(0, &s);
    msgs.clear();
    EXPECT_EQ(tundra_change_zoom(&instr, 0), ERR_HW_FAIL);
    EXPECT_EQ(msgs.text(), "tundra_change_zoom: over current error\n");
    int tripped = 0;
    msgs.clear();
    ASSERT_EQ(tundra_read_zoom_trip(&instr, &tripped), 0);
    EXPECT_EQ(tripped, 1);
    EXPECT_EQ(msgs.text(), "Tundra zoom motor over current trip\n");
}

// Only the two end positions are zoom positions: a zoom state's number (3 "stopped"
// after a time-out, say) is refused without a register access.
TEST_F(Tundra, ZoomRefusesPositionsOtherThanItsEnds)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    rtiosim_tundra_set_zoom_polls(0, 0);
    // After the time-out, each value other than 0 and 1 is refused before any register access.
    ASSERT_EQ(tundraZoomCtrl(1), TUNDRA_ZOOM_TIMEOUT); // the zoom state is now 4
    for (int e : {-1, 2, 3, 4, 5}) {
        SCOPED_TRACE(e);
        rtiosim_clear_transfers(0);
        EXPECT_EQ(tundra_change_zoom(&instr, e), ERR_INVALID_PARAM);
        EXPECT_TRUE(transfers().empty());
    }
}

// Register 0 bit 3 clears the zoom over-current latch (status A bit 4) on its edge: the
// clear is a pulse, so every clear clears, and the latch is read again after it.
TEST_F(Tundra, ZoomTripClearIsAPulseAndChecked)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    EXPECT_EQ(board().motorControl & 0x08, 0) << "start-up leaves the clear bit low";
    // Two rounds show that a second clear works after the first: each must raise bit 3, drop it,
    // and read status A again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rtiosim_tundra_t s = board();
        s.overCurrent = 1;
        rtiosim_tundra_set(0, &s);
        int tripped = 0;
        CapturedMessages msgs;
        ASSERT_EQ(tundra_read_zoom_trip(&instr, &tripped), 0);
        ASSERT_EQ(tripped, 1);
        rtiosim_clear_transfers(0);
        EXPECT_EQ(tundra_clear_zoom_trip(&instr), 0);
        EXPECT_EQ(board().overCurrent, 0) << "latch cleared";
        EXPECT_EQ(board().motorControl & 0x08, 0) << "clear bit low again";
        const auto t = transfers();
        // Exactly three accesses: two writes of register 0 and one status read.
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].operation, 4u);
        EXPECT_EQ(t[0].value & 0x08, 0x08u);
        EXPECT_EQ(t[1].operation, 4u);
        EXPECT_EQ(t[1].value & 0x08, 0u);
        EXPECT_EQ(t[2].operation, 1u) << "status A read back";
        EXPECT_EQ(t[2].reg, 0u);
        ASSERT_EQ(tundra_read_zoom_trip(&instr, &tripped), 0);
        EXPECT_EQ(tripped, 0);
    }
    // A stalled motor that is driving trips again at once: the clear does not hold.
    rtiosim_tundra_t s = board();
    // A stall while the drive bits are set, to the same value 1 as the first move toward end 0,
    // sets the latch again right after the pulse. The check then fails with ERR_HW_FAIL and the
    // latch stays 1.
    s.zoomStall = 1;
    rtiosim_tundra_set(0, &s);
    ASSERT_TRUE(qx::power::tundra_write_bits(0, 0x03, 0x01));
    int tripped = 0;
    CapturedMessages msgs;
    ASSERT_EQ(tundra_read_zoom_trip(&instr, &tripped), 0);
    ASSERT_EQ(tripped, 1);
    EXPECT_EQ(tundra_clear_zoom_trip(&instr), ERR_HW_FAIL);
    EXPECT_EQ(board().overCurrent, 1);
}

TEST_F(Tundra, LightShutterAndSystemsWithoutBoardExtras)
{
    ASSERT_EQ(tundra_init(&instr), 0);
    ASSERT_EQ(tundra_write_llc(&instr, 100), 0);
    // The board holds the light level inverted, 4095 - 100 = 3995, and the read undoes this to
    // give 100.
    EXPECT_EQ(board().llc, 3995);
    int level = 0;
    ASSERT_EQ(tundra_read_llc(&instr, &level), 0);
    EXPECT_EQ(level, 100);
    // Board light levels run from 0 to 4095.
    EXPECT_EQ(tundra_write_llc(&instr, 4096), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(tundra_write_llc(&instr, -1), ERR_PARAM_OUT_OF_RANGE);
    ASSERT_EQ(tundra_change_shutter(&instr, 1), 0);
    EXPECT_EQ(board().motorControl & 0x10, 0x10);
    ASSERT_EQ(tundra_set_control_bit7(&instr, 1), 0);
    EXPECT_EQ(board().rampControl & 0x80, 0x80);

    rtiosim_tundra_t s = board();
    s.stateA5 = 0;
    s.stateE = 0x02;
    rtiosim_tundra_set(0, &s);
    int a5 = 0, e1 = 0, e2 = 0;
    ASSERT_EQ(tundra_read_state_a5(&instr, &a5), 0);
    ASSERT_EQ(tundra_read_state_e1(&instr, &e1), 0);
    ASSERT_EQ(tundra_read_state_e2(&instr, &e2), 0);
    EXPECT_EQ(a5, 2);
    EXPECT_EQ(e1, 2);
    EXPECT_EQ(e2, 0);

    // MicroVane with its own light instrument, and RDX25: no board access for these.
    for (int sys : {SB_SYS_MICROVANE, SB_SYS_RDX25}) {
        SCOPED_TRACE(sys);
        instr.sysType = sys;
        instr.llcInstrType = 1;
        rtiosim_clear_transfers(0);
        EXPECT_EQ(tundra_change_zoom(&instr, 1), 0);
        EXPECT_EQ(tundra_change_shutter(&instr, 0), 0);
        EXPECT_EQ(tundra_read_state_a5(&instr, &a5), 0);
        EXPECT_TRUE(transfers().empty());
    }
    // Their light goes elsewhere: MicroVane's over its own instrument link (not open
    // here), RDX25's through the acquisition light path, never to the board.
    instr.sysType = SB_SYS_MICROVANE;
    // MicroVane takes levels up to 10000, so 10001 is refused. 5000 is in range but fails because
    // the instrument link is not open here.
    EXPECT_EQ(tundra_write_llc(&instr, 10001), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(tundra_write_llc(&instr, 5000), ERR_HW_FAIL);
    instr.sysType = SB_SYS_RDX25;
    rtiosim_clear_transfers(0);
    // For RDX25 the level is kept in acqLightLevel.
    EXPECT_EQ(tundra_write_llc(&instr, 5), 0);
    EXPECT_EQ(instr.acqLightLevel, 5);
    EXPECT_TRUE(transfers().empty());
}

} // namespace

namespace {

// A MicroVane system's light instrument is opened with the board and takes the
// board's light levels; releasing the board darkens it.
#if defined(_WIN32)
TEST_F(Tundra, MicroVaneLightGoesOverItsOwnLink)
{
    GTEST_SKIP() << "the light instrument's emulator speaks on a pseudo-terminal (POSIX only)";
}
#else
TEST_F(Tundra, MicroVaneLightGoesOverItsOwnLink)
{
    // The emulator serves a pseudo-terminal, and its path becomes the light instrument's port. The
    // handle starts invalid so that tundra_init opens the link.
    qx::sim::LlcEmulator emu(1);
    std::string port = emu.port_path();
    instr.sysType = SB_SYS_MICROVANE;
    instr.llcInstrType = 1;
    instr.llcInstrHandle = INVALID_HANDLE_VALUE;
    instr.llcInstrComm = port.data();
    // On opening, the instrument is set to llcRange[0], 120.
    instr.llcRange[0] = 120;
    instr.llcRange[1] = 4000;
    ASSERT_EQ(tundra_init(&instr), 0);
    ASSERT_NE(instr.llcInstrHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(emu.state().level, 120);
    ASSERT_EQ(tundra_write_llc(&instr, 5000), 0);
    EXPECT_EQ(emu.state().level, 5000);
    // vane_llc_output reports the last level sent over the link.
    EXPECT_EQ(vane_llc_output(), 5000);
    rtiosim_clear_transfers(0);
    ASSERT_EQ(tundra_write_llc(&instr, 7000), 0);
    EXPECT_TRUE(transfers().empty()) << "not the board's own light";
    int level = -1;
    ASSERT_EQ(tundra_read_llc(&instr, &level), 0);
    EXPECT_EQ(level, 7000) << "the level written reads back";
    // tundra_release sets the instrument to 0. The link is then closed and llcInstrComm cleared,
    // since it points into port, which ends with the test.
    ASSERT_EQ(tundra_release(&instr), 0);
    EXPECT_EQ(emu.state().level, 0);
    vane_llc_close(&instr);
    instr.llcInstrComm = nullptr;
}
#endif

} // namespace

namespace {

// The ramp set's loads, starts and gain changes reach the board.
TEST_F(Tundra, TheRampSetLoadsStartsAndRegainsOnTheBoard)
{
    power_on();
    std::vector<uint16_t> points{100, 200, 300};
    std::vector<rr_ramp_info_t> ramps(1);
    // A single ramp with no slot yet. instrRampIds is filled with RR_NO_SLOT so that every board
    // slot starts free.
    ramps[0].instrSlot = RR_NO_SLOT;
    ramps[0].gain = 4095;
    ramps[0].hdr.nPoints = 3;
    ramps[0].hdr.updateRate = 60000;
    ramps[0].hdr.rampID = 7;
    ramps[0].data = points.data();
    instr.rampInfo = ramps.data();
    instr.numRamps = 1;
    instr.curRampIndex = 0;
    std::memset(instr.instrRampIds, RR_NO_SLOT, sizeof instr.instrRampIds);

    // rr_load_ramp picks a slot and records it in instrSlot, and the base address follows as slot
    // x 16384.
    ASSERT_EQ(rr_load_ramp(&instr, 0), 0);
    const int slot = ramps[0].instrSlot;
    ASSERT_NE(slot, RR_NO_SLOT);
    const uint32_t base = static_cast<uint32_t>(slot) * 16384;
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, base + 2), (300 - 7692) & 0x3FFF);
    ASSERT_EQ(rr_ramp_start_index(&instr, 0), 0);
    EXPECT_EQ(board().running, 1);
    EXPECT_EQ(board().startAddress, base);
    EXPECT_EQ(board().rate, 60000);

    // A new gain waits for the ramp to end, then reloads the slot.
    rtiosim_tundra_t st = board();
    st.running = 0;
    rtiosim_tundra_set(0, &st);
    // With running cleared the gain change need not wait. Points are rescaled: 300 x 2048/4095 +
    // 0.5 = 150.54, truncated to 150, and stored as 150 - 7692.
    ASSERT_EQ(rr_setRampGain(&instr, 2048), 0);
    EXPECT_EQ(ramps[0].gain, 2048);
    EXPECT_EQ(rtiosim_tundra_ramp_word(0, base + 2),
              (static_cast<int>(300 * (2048 / 4095.0) + 0.5) - 7692) & 0x3FFF);
    // rampInfo points into the local vector, so it is cleared before the vector is destroyed.
    instr.rampInfo = nullptr;
    instr.numRamps = 0;
}

} // namespace
