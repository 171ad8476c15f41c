// Ramp slots, gain and slope on the simulated CAN instrument: loading into the ramp
// node and the PZT ramp nodes, eviction, starting and waiting on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "can_nodes_fixture.h"
#include "qx/ramps.h"
#include "ramps/ramp_hooks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A ramp set held by the test: n ramps of nPoints points each.
class CanRampSlots : public qx::test::CanNodesTest {
  protected:
    // Ramp i gets rampID 10 + i and points 1000 * i + j, so any point found in a node's memory
    // shows which ramp and which index it came from. Each ramp starts with instrSlot RR_NO_SLOT.
    // The set is then installed in si(), and every byte of instrRampIds is set to RR_NO_SLOT, so
    // no slot starts as held.
    void make_set(int n, int points = 100)
    {
        ramps_.assign(size_t(n), rr_ramp_info_t{});
        points_.assign(size_t(n), {});
        for (int i = 0; i < n; ++i) {
            rr_ramp_info_t &r = ramps_[size_t(i)];
            std::snprintf(r.name, sizeof r.name, "ramp%d", i);
            r.hdr.rampType = 1;
            r.hdr.rampID = 10 + i;
            r.hdr.nPoints = points;
            r.hdr.trigStartAddr = 2000;
            r.hdr.cameraRate = 30;
            r.hdr.sampleClkFreq = 100; // frame 1
            r.hdr.rampTriple[0] = 1.0f;
            r.hdr.rampTriple[1] = 0.5f;
            r.hdr.rampTriple[2] = 0.25f;
            r.instrSlot = RR_NO_SLOT;
            auto &p = points_[size_t(i)];
            p.resize(size_t(points));
            for (int j = 0; j < points; ++j)
                p[size_t(j)] = uint16_t(1000 * i + j);
            // With zero points, data is null.
            r.data = p.empty() ? nullptr : p.data();
        }
        si().rampInfo = ramps_.data();
        si().numRamps = n;
        si().acqReady = 1;
        std::memset(si().instrRampIds, RR_NO_SLOT, sizeof si().instrRampIds);
    }
    // si() is cleared before the base teardown so it keeps no pointer into ramps_, which this
    // fixture owns.
    void TearDown() override
    {
        si().rampInfo = nullptr;
        si().numRamps = 0;
        CanNodesTest::TearDown();
    }
    // Reads the i-th little-endian 16-bit value; for example, bytes {0x40, 0x1F} give 0x1F40 =
    // 8000.
    static uint16_t le16(const Bytes &b, size_t i) { return uint16_t(b[2 * i] | b[2 * i + 1] << 8); }

    std::vector<rr_ramp_info_t> ramps_;
    std::vector<std::vector<uint16_t>> points_;
};

// Ramp 1 takes the first free slot, 0, and slot 0 records its id 11. Node 127's points object is
// 32768 bytes, that is 16384 values. Points past the ramp's 100 repeat the last value, 1099.
// sampleClkFreq 100 shows up as the rate 100000.0f.
TEST_F(CanRampSlots, RampNodeGetsPaddedPointsTriggerAndRate)
{
    use("lyra", SB_SYS_LYRA60);
    make_set(2, 100);
    ASSERT_EQ(rr_load_ramp(&si(), 1), 0);
    EXPECT_EQ(ramps_[1].instrSlot, 0);
    EXPECT_EQ(si().instrRampIds[0], 11);
    Bytes block = object(127, 0x2003, 5);
    ASSERT_EQ(block.size(), 32768u);
    EXPECT_EQ(le16(block, 0), 1000);
    EXPECT_EQ(le16(block, 99), 1099);
    EXPECT_EQ(le16(block, 100), 1099); // the last point held
    EXPECT_EQ(le16(block, 16383), 1099);
    EXPECT_EQ(object(127, 0x2003, 2), (Bytes{1, 0}));
    EXPECT_EQ(object(127, 0x2003, 4), f32_bytes(100000.0f));
    EXPECT_EQ(object(127, 0x2003, 1), Bytes{1});
    // Loaded already: nothing more is sent.
    uint32_t before = transfers();
    ASSERT_EQ(rr_load_ramp(&si(), 1), 0);
    EXPECT_EQ(transfers(), before);
}

TEST_F(CanRampSlots, WritesStopAtTheFirstRefusalAndLeaveTheSlotFree)
{
    use("lyra", SB_SYS_LYRA60);
    make_set(1, 10);
    // From here on, writes to subindex 2 of 0x2003 on node 127 are refused.
    cansim_set_abort(127, 0x2003, 2, 0x06090030); // the trigger is refused
    qx::test::CapturedMessages messages;
    EXPECT_EQ(rr_load_ramp(&si(), 0), ERR_CAN_SDO_RAMP_ERROR);
    EXPECT_TRUE(messages.text().find("rr_load_ramp failed: ERR_CAN_SDO_RAMP_ERROR\n") != std::string::npos);
    // Ramp 0's first point is 0, so this value shows the points block was written before the
    // refusal.
    EXPECT_EQ(le16(object(127, 0x2003, 5), 0), 0);      // points came first
    EXPECT_EQ(object(127, 0x2003, 4), f32_bytes(0.0f)); // rate never sent
    EXPECT_EQ(ramps_[0].instrSlot, RR_NO_SLOT);
    EXPECT_EQ(si().instrRampIds[0], RR_NO_SLOT);

    // A ramp without points (a profile ramp) sends nothing.
    cansim_set_abort(127, 0x2003, 2, 0);
    ramps_[0].data = nullptr;
    uint32_t before = transfers();
    // Null point data is refused with ERR_PARAM_OUT_OF_RANGE before any transfer.
    EXPECT_EQ(rr_load_ramp(&si(), 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(transfers(), before);
}

// A rampMux of 0 sends to node 62 at 0x2003, and a rampMux of 1 sends to node 52 at 0x2004. On
// these nodes, 50 points give 100 bytes with no padding. The mux of the last load is kept in
// si().rampMux. A mux of 2 is refused without transfers, and the ramp keeps no slot.
TEST_F(CanRampSlots, PztNodeFollowsTheRampsMux)
{
    make_set(3, 50);
    ramps_[1].hdr.rampMux = 1;
    ramps_[2].hdr.rampMux = 2;
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    ASSERT_EQ(rr_load_ramp(&si(), 1), 0);
    EXPECT_EQ(si().rampMux, 1);
    EXPECT_EQ(object(62, 0x2003, 5).size(), 100u);
    EXPECT_EQ(object(52, 0x2004, 5).size(), 100u);
    EXPECT_EQ(le16(object(52, 0x2004, 5), 49), 1049);
    EXPECT_EQ(object(52, 0x2004, 2), (Bytes{1, 0}));
    uint32_t before = transfers();
    EXPECT_EQ(rr_load_ramp(&si(), 2), ERR_INVALID_PARAM);
    EXPECT_EQ(transfers(), before);
    EXPECT_EQ(ramps_[2].instrSlot, RR_NO_SLOT);
}

// On the wave monitor system, and with pifocType 2, a load sends nothing but still takes slot 0. A
// system of neither family gives ERR_INTERNAL_QX.
TEST_F(CanRampSlots, WaveMonitorAndPiSystemsSendNothing)
{
    const struct {
        const char *what;
        int sysType;
        int pifocType;
    } cases[] = {{"wave monitor", SB_SYS_KST_CAN, 0}, {"PI scanner", SB_SYS_LYRA60, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        use("lyra", c.sysType);
        sb_pifoc_t pifoc{};
        pifoc.pifocType = c.pifocType;
        si().pifoc = &pifoc;
        make_set(1);
        uint32_t before = transfers();
        ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
        EXPECT_EQ(transfers(), before);
        EXPECT_EQ(ramps_[0].instrSlot, 0);
        // pifoc is local to the loop body, so si() must drop it before the next pass.
        si().pifoc = nullptr;
    }
    use("lyra", SB_SYS_BRISKXR); // neither family on a CAN board
    make_set(1);
    EXPECT_EQ(rr_load_ramp(&si(), 0), ERR_INTERNAL_QX);
}

// The PI ramp is compared with scanLen 10 and with velocity 100000 x 30 / 1000 = 3000, negated
// because rampRising is 0. The simulated values 10.5 and -3000.5 pass, while an amplitude of 12 is
// refused.
TEST_F(CanRampSlots, PiRampCheckedBeforeItsFirstStart)
{
    use("lyra", SB_SYS_LYRA60);
    sb_pifoc_t pifoc{};
    pifoc.pifocType = 1;
    si().pifoc = &pifoc;
    canInfo_.fwMajor = 8;
    canInfo_.fwMinor = 0; // newer than 7.3 although its minor is not above 2
    make_set(1);
    rr_ramp_info_t &r = ramps_[0];
    r.hdr.rampID = 3;
    r.hdr.scanLen = 10;
    r.hdr.rampSlope = 100000;
    r.hdr.rampRising = 0; // falling: velocity -(100000 x 30 / 1000)
    cansim_set_pi_scanner(15, 0);
    ASSERT_EQ(cansim_set_pi_ramp(3, 10.5f, -3000.5f), 0);
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    // lastStartTime is still unset, so a repeat load checks again instead of trusting the slot.
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0); // held, never started: checked again
    ASSERT_EQ(cansim_set_pi_ramp(3, 12.0f, -3000.0f), 0);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(rr_load_ramp(&si(), 0), ERR_MISMATCHED_PI_DIG_RAMP_PARAMS);
    EXPECT_EQ(messages.text(), "PI ramp ramp0 amplitude = 12, expected 10 um\nrr_load_ramp failed: "
                               "ERR_MISMATCHED_PI_DIG_RAMP_PARAMS\n");
    // The start checks too, and marks the bridge's configuration word.
    r.instrSlot = 3; // the PI ramp number
    messages.clear();
    // A refused start also writes {0x00, 0x20} to subindex 2 of 0x2010 on node 127.
    EXPECT_EQ(can_start_ramp(&si(), 0), ERR_MISMATCHED_PI_DIG_RAMP_PARAMS);
    EXPECT_EQ(object(127, 0x2010, 2), (Bytes{0x00, 0x20}));
    ASSERT_EQ(cansim_set_pi_ramp(3, 10.0f, -3000.0f), 0);
    ASSERT_EQ(can_start_ramp(&si(), 0), 0);
    // A successful start sets lastStartTime, and after that, load skips the PI check, as shown
    // below.
    EXPECT_GT(r.lastStartTime, 0);
    ASSERT_EQ(cansim_set_pi_ramp(3, 12.0f, -3000.0f), 0);
    EXPECT_EQ(rr_load_ramp(&si(), 0), 0); // started once: not checked any more
    si().pifoc = nullptr;
}

// Loads 0 to 3 fill four slots, so ramp 4 must evict one. The victim has the smallest
// lastStartTime, where 0 means never started. Ties go to the lowest index: with now, now, now, now
// the victim is 0. With the clock stepped back, ramps 1 and 2 tie at now + 50, and 1 is chosen.
TEST_F(CanRampSlots, EvictionTakesTheLeastRecentlyStartedEvenInTheSameSecond)
{
    use("lyra", SB_SYS_LYRA60);
    make_set(6, 4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(rr_load_ramp(&si(), i), 0);
    const int64_t now = int64_t(u_time_now());
    const struct {
        const char *what;
        int64_t times[4];
        int victim;
    } cases[] = {
        {"never started goes first", {now - 50, 0, now - 90, 0}, 1},
        {"oldest start", {now - 50, now - 10, now - 90, now - 20}, 2},
        {"all this second: first in set order", {now, now, now, now}, 0},
        {"clock stepped back", {now + 100, now + 50, now + 50, now + 200}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) {
            ramps_[size_t(i)].lastStartTime = c.times[i];
            ASSERT_EQ(ramps_[size_t(i)].instrSlot, i);
        }
        ASSERT_EQ(rr_load_ramp(&si(), 4), 0);
        EXPECT_EQ(ramps_[4].instrSlot, c.victim);
        EXPECT_EQ(ramps_[size_t(c.victim)].instrSlot, RR_NO_SLOT);
        EXPECT_EQ(si().instrRampIds[c.victim], 14);
        // Put things back for the next case.
        ramps_[4].instrSlot = RR_NO_SLOT;
        ramps_[size_t(c.victim)].instrSlot = uint8_t(c.victim);
        si().instrRampIds[c.victim] = uint8_t(10 + c.victim);
    }
}

TEST_F(CanRampSlots, StartAndWaitOnTheVirtualClock)
{
    // 16384 points at sampleClkFreq 16.384, which is 16384 points per second, play for exactly one
    // second.
    make_set(1, 16384);
    ramps_[0].hdr.sampleClkFreq = 16.384f; // one second of play
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    ASSERT_EQ(rr_ramp_start_index(&si(), 0), 0);
    EXPECT_GT(ramps_[0].lastStartTime, 0);
    // Started while it runs: refused.
    qx::test::CapturedMessages messages;
    EXPECT_EQ(rr_ramp_start_slot(&si(), 0), ERR_RAMP_BUSY);
    // A start while the node reports status 1 is refused with ERR_RAMP_BUSY.
    EXPECT_EQ(messages.text(), "can_start_ramp/pztramp: cannot start ramp, status = 1\n");
    auto start = clock_.now();
    ASSERT_EQ(rr_wait_ramp_idle(&si(), 4), 0);
    // The wait returns as soon as play ends, after one virtual second rather than the four
    // allowed.
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(1000));

    // One that never ends: 80 polls, about four seconds; the CAN ramp is not aborted.
    ramps_[0].hdr.sampleClkFreq = 0;
    ASSERT_EQ(can_write_pztramp_rate(&si(), 0, 0.0), 0);
    ASSERT_EQ(rr_ramp_start_slot(&si(), 0), 0);
    uint32_t reads_before = 0;
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        reads_before = s.sdoReads;
    }
    start = clock_.now();
    EXPECT_EQ(rr_wait_ramp_idle(&si(), 4), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(4000));
    cansim_stats_t s{};
    cansim_get_stats(&s);
    // 80 reads in 4000 ms is one status poll every 50 ms. The timeout leaves node 62 still
    // playing.
    EXPECT_EQ(s.sdoReads - reads_before, 80u);
    EXPECT_EQ(object(62, 0x2000, 0), Bytes{1}); // still playing

    // No wait at all still looks once.
    start = clock_.now();
    // A wait of 0 still makes one poll, which costs 50 ms.
    EXPECT_EQ(rr_wait_ramp_idle(&si(), 0), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(clock_.now() - start, std::chrono::milliseconds(50));
}

TEST_F(CanRampSlots, StartingWhatNoSlotHoldsSendsNothing)
{
    make_set(2);
    uint32_t before = transfers();
    // Slot 2 does not exist, and RR_NO_SLOT is refused too, both before anything is sent.
    EXPECT_EQ(rr_ramp_start_slot(&si(), 2), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(rr_ramp_start_slot(&si(), RR_NO_SLOT), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(rr_ramp_start_index(&si(), 1), ERR_INVALID_PARAM); // slot 255 is refused by the select
    EXPECT_EQ(transfers(), before);
    // A slot whose ramp the node lost: the valid flag stops the start.
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    // Clearing subindex 1 on node 62 makes the start fail even though this side still records the
    // slot.
    set_object(62, 0x2003, 1, {0});
    EXPECT_EQ(rr_ramp_start_index(&si(), 0), ERR_INVALID_RAMP_INDEX);
}

// Each check here fails before any transfer: no ramp set, index 1 or -1 on a one-ramp set, and a
// wave-monitor system for both start and wait.
TEST_F(CanRampSlots, StartNeedsASetAndANodeThatPlaysRamps)
{
    uint32_t before = transfers();
    EXPECT_EQ(can_start_ramp(&si(), 0), ERR_NO_RAMP_INFO);
    make_set(1);
    EXPECT_EQ(can_start_ramp(&si(), 1), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(can_start_ramp(&si(), -1), ERR_INVALID_RAMP_INDEX);
    si().sysType = SB_SYS_KST_CAN; // the wave monitor plays its ramps
    EXPECT_EQ(can_start_ramp(&si(), 0), ERR_INTERNAL_QX);
    EXPECT_EQ(rr_wait_ramp_idle(&si(), 1), ERR_INTERNAL_QX);
    EXPECT_EQ(transfers(), before);
}

// Each pztramp gain is 4 x triple x gain: 2000 with the triple 1.0, 0.5, 0.25 gives 8000, 4000,
// 2000 at subindexes 6, 7, 8. Gain 4096 gives 16384, one past the top of the range. For 1 << 29,
// four times the gain is 2^31, reported as 2147483647. Each refusal sends nothing and keeps the
// gain at 2000.
TEST_F(CanRampSlots, GainOnPztNodesIsFourTimesTheTriple)
{
    make_set(1);
    si().curRampIndex = 0;
    qx::test::CapturedMessages messages;
    EXPECT_EQ(rr_setRampGain(&si(), 2000), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "rr_setRampGain: ramp not loaded\n");
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    ASSERT_EQ(rr_setRampGain(&si(), 2000), 0);
    EXPECT_EQ(object(62, 0x2003, 6), (Bytes{0x40, 0x1F})); // 8000
    EXPECT_EQ(object(62, 0x2003, 7), (Bytes{0xA0, 0x0F})); // 4000
    EXPECT_EQ(object(62, 0x2003, 8), (Bytes{0xD0, 0x07})); // 2000
    EXPECT_EQ(ramps_[0].gain, 2000);

    const struct {
        int gain;
        const char *message;
    } refused[] = {
        {4096, "rr_setRampGain: g[0]=16384 is out of range [0,16383]  gain=4096  t[0]=1.000\n"}, // not 0
        {-1, "rr_setRampGain: g[0]=-3 is out of range [0,16383]  gain=-1  t[0]=1.000\n"},
        {1 << 29, "rr_setRampGain: g[0]=2147483647 is out of range [0,16383]  gain=536870912  t[0]=1.000\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.gain);
        uint32_t before = transfers();
        messages.clear();
        EXPECT_EQ(rr_setRampGain(&si(), c.gain), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(messages.text(), c.message);
        EXPECT_EQ(transfers(), before);
        EXPECT_EQ(ramps_[0].gain, 2000);
    }
    // Other ramp types send nothing; the wave-monitor systems hand it over.
    ramps_[0].hdr.rampType = 0;
    uint32_t before = transfers();
    ASSERT_EQ(rr_setRampGain(&si(), 100), 0);
    EXPECT_EQ(transfers(), before);
    instrument_record(SB_SYS_KST_CAN);
    // rampInfo and numRamps are set again after instrument_record.
    si().rampInfo = ramps_.data();
    si().numRamps = 1;
    // handed is static so the capture-free lambda can reach it.
    static std::vector<std::string> handed;
    handed.clear();
    qx::ramps::RampHooks hooks = qx::ramps::ramp_hooks();
    hooks.wave_monitor_gain = [](sys_info_t *, const rr_ramp_info_t *r, int gain) {
        handed.push_back(std::to_string(r->hdr.nPoints) + " " + std::to_string(gain));
        return 0;
    };
    {
        qx::ramps::ScopedRampHooks scoped(hooks);
        before = transfers();
        ASSERT_EQ(rr_setRampGain(&si(), 300), 0);
        EXPECT_EQ(transfers(), before) << "nothing to the nodes";
    }
    EXPECT_EQ(handed, std::vector<std::string>{std::to_string(ramps_[0].hdr.nPoints) + " 300"});
    EXPECT_EQ(ramps_[0].gain, 300);
}

// A factor of 2.0 doubles rampSlope from 80 to 160 and sampleClkFreq from 2 to 4, and adds 1000 to
// updateRate. The trigger range is 800 - 200 = 600 points, which at 4 per ms is 150 ms. At 25
// frames/s that is 3.75 frames, so nBuckets is 3. The changed ramp gives up its slot.
TEST_F(CanRampSlots, SlopeChangeGivesUpTheCanSlot)
{
    make_set(1, 1000);
    rr_ramp_info_t &r = ramps_[0];
    r.hdr.rampType = 0;
    r.hdr.rampSlope = 80;
    r.hdr.sampleClkFreq = 2;
    r.hdr.updateRate = 63536;
    r.hdr.trigStartAddr = 200;
    r.hdr.trigEndAddr = 800;
    r.hdr.cameraRate = 25;
    ASSERT_EQ(rr_load_ramp(&si(), 0), 0);
    si().curRampIndex = 0;
    ASSERT_EQ(rr_adjust_ramp_slope(&si(), 0, 2.0), 0);
    EXPECT_EQ(r.hdr.rampSlope, 160.0f);
    EXPECT_EQ(r.hdr.sampleClkFreq, 4.0f);
    EXPECT_EQ(r.hdr.updateRate, 64536);
    EXPECT_EQ(r.hdr.nBuckets, 3); // 25 frames/s over 600 points at 4 per ms
    EXPECT_EQ(r.instrSlot, RR_NO_SLOT);
    EXPECT_EQ(si().instrRampIds[0], RR_NO_SLOT);
}

} // namespace
