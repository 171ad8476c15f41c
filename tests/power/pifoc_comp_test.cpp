// PIFOC upkeep with ramps against the board emulator: the compensation gain and its
// limits, the compensation set-up, the deglitch and the exercise.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "qx/calibration.h"
#include "qx/power.h"
#include "qx/ramps.h"

namespace {

using namespace qx::test;
using qx::sim::BoardState;
using Names = std::vector<std::string>;

// These are globals because the abort hook is a capture-less lambda. abortAsked counts the hook's
// calls. With abortAfter n ≥ 0, every call after the nth asks to abort: with 1, the first call
// returns 0 and the second returns 1. With −1 it never aborts.
int abortAsked = 0, abortAfter = -1;
std::vector<int> progress;

// A powered XRTV board with PIFOC 88 on an expansion board and three compensated ramps. Ramp 0
// (10.2 µm) is the one deglitch looks for, and ramp 1 (25 µm) the one exercise looks for. instr
// points into this object's members, so the destructor detaches them and restores the hooks.
struct CompScanner : PoweredBoard {
    sb_pifoc_t pifoc{};
    rr_ramp_info_t ramps[3]{};
    uint16_t points[3][4] = {{100, 200, 300, 400}, {100, 200, 300, 400}, {100, 200, 300, 400}};
    std::string logPath;
    // The hooks are copied before the constructor body replaces abortHook, so the destructor can
    // put them back.
    u_host_hooks_t savedHooks = u_host_hooks;

    CompScanner() : PoweredBoard(Family::xrtv, SB_SYS_BRISKXR)
    {
        // The PIFOC log is written under ramps/ in the temporary directory, as pifoclog.<id>,
        // which for id 88 is pifoclog.88.
        std::filesystem::create_directories(dir.path() / "ramps");
        pifoc.id = 88;
        pifoc.coeff = 0.928655;
        pifoc.beta = 0.0144;
        instr->pifoc = &pifoc;
        instr->scannerKind = QX_SCANNER_PIFOC;
        instr->expansionBd = 1;
        instr->instrSwVersion = 14;
        logPath = dir.file("ramps/pifoclog.88");
        for (int i = 0; i < 3; ++i) {
            rr_ramp_info_t &r = ramps[i];
            r.hdr.polar = 'b';
            r.hdr.offset = 30000;
            r.hdr.rampType = 0;
            r.hdr.grabSkip = 0;
            r.hdr.nPoints = 4;
            r.hdr.compGain = 2;
            // A non-zero compFilter marks the ramp as compensated. With 0, deglitch refuses with
            // ERR_RAMP_NOT_COMP. adcMid is the numerator of the compensation gain.
            r.hdr.compFilter = 625;
            r.hdr.adcMid = 1400;
            r.data = points[i];
            r.instrSlot = RR_NO_SLOT;
            // The ramp's play time; the deglitch test checks that at least these 2000 ms pass.
            r.rampTime = 2000;
            r.sortKey = 10;
            r.hdr.rampID = i;
        }
        ramps[0].hdr.scanLen = 10.2f; // the deglitch ramp
        ramps[1].hdr.scanLen = 25.0f; // the exercise ramp
        ramps[2].hdr.scanLen = 5.0f;
        instr->rampInfo = ramps;
        instr->numRamps = 3;
        instr->curRampIndex = 0;
        for (auto &id : instr->instrRampIds)
            id = 255;
        // Deglitch is off by default, so xr_init_pifoc sends no ramps unless a test turns it on.
        // The destructor sets both switches back to 1.
        xr_set_pifoc_cook(0);
        xr_set_pifoc_deglitch(0);
        xr_set_pifoc_log_limit(1000000);
        abortAsked = 0, abortAfter = -1;
        progress.clear();
        u_host_hooks.abortHook = [](int) {
            ++abortAsked;
            return abortAfter >= 0 && abortAsked > abortAfter ? 1 : 0;
        };
    }
    ~CompScanner()
    {
        u_host_hooks = savedHooks;
        xr_set_pifoc_cook(1);
        xr_set_pifoc_deglitch(1);
        instr->pifoc = nullptr;
        instr->rampInfo = nullptr;
        instr->numRamps = 0;
        instr->expansionBd = 0;
        instr->curRampIndex = -1;
    }
    // The PIFOC levels the board was sent, in order.
    std::vector<int> levels() const
    {
        // Rebuilds each PIFOC_LEVEL request's level from frame bytes 2 and 3, high byte first. For
        // example, 40000 arrives as the bytes 0x9C and 0x40.
        std::vector<int> out;
        const int code = qx::serial::command_code(Family::xrtv, "PIFOC_LEVEL");
        for (const auto &f : board.requests())
            if (f.size() >= 4 && f[1] == code)
                out.push_back(f[2] << 8 | f[3]);
        return out;
    }
};

// The progress callback: it ignores its context pointer and records each number of seconds
// reported.
void record_progress(void *, int seconds)
{
    progress.push_back(seconds);
}

TEST(PifocCompGain, LimitsTable)
{
    struct Case {
        const char *name;
        int grabSkip;
        int adcMid, mid; // the gain is adcMid / mid (leakages 0)
        int afterStart;  // seconds since the last PIFOC start
        float scanCal;
        int rc;
        double gain;
        const char *range; // of the out-of-range message
    };
    // The gain is adcMid / mid, for example 1400 / 1000 = 1.4, and divided by scanCal when that is
    // set: 1000 / 1000 / 2 = 0.5. Early after a start, the limits are [0.8,1.5], or [0.2,3] with
    // grab skip 3. By 700 s they narrow to [0.8,1.3] or [0.2,2.2]; at 599 s the wider limits still
    // hold. A mid of 0 is refused, not divided by.
    const Case cases[] = {
        {"1.4 at once", 0, 1400, 1000, 0, 0, 0, 1.4, nullptr},
        {"1.4 after 700 s", 0, 1400, 1000, 700, 0, ERR_PIFOC_GAIN, 0, "[0.8,1.3]"},
        {"1.3 after 600 s", 0, 1300, 1000, 600, 0, 0, 1.3, nullptr},
        {"1.4 after 599 s", 0, 1400, 1000, 599, 0, 0, 1.4, nullptr},
        {"1.4 after 60 s", 0, 1400, 1000, 60, 0, 0, 1.4, nullptr},
        {"0.7", 0, 700, 1000, 0, 0, ERR_PIFOC_GAIN, 0, "[0.8,1.5]"},
        {"grab skip 3, 2.5 at once", 3, 2500, 1000, 0, 0, 0, 2.5, nullptr},
        {"grab skip 3, 2.5 after 700 s", 3, 2500, 1000, 700, 0, ERR_PIFOC_GAIN, 0, "[0.2,2.2]"},
        {"grab skip 3, 2.5 after 599 s", 3, 2500, 1000, 599, 0, 0, 2.5, nullptr},
        {"grab skip 3, 0.1", 3, 100, 1000, 0, 0, ERR_PIFOC_GAIN, 0, "[0.2,3]"},
        {"scan calibration", 0, 1000, 1000, 0, 2.0f, 0, 0.5, nullptr},
        {"mid equal to the leakage", 0, 1000, 0, 0, 0, ERR_PIFOC_GAIN, 0, "[0.8,1.5]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CompScanner s;
        ASSERT_EQ(xr_init_pifoc(s.instr), 0);
        // Time moves on after the start, so the gain's age since the last start is afterStart
        // seconds.
        s.time.vc.advance(std::chrono::seconds(c.afterStart));
        s.ramps[0].hdr.grabSkip = c.grabSkip;
        s.ramps[0].hdr.adcMid = c.adcMid;
        s.ramps[0].hdr.scanCal = c.scanCal;
        s.board.emu.set_pifoc_comp(0, 0, {0, 0, 900, c.mid, 1100});
        double gain = -1;
        CapturedMessages m;
        EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), c.rc) << m.text();
        // A refused gain is written as 0, not left at the preset −1.
        EXPECT_NEAR(gain, c.gain, 1e-9);
        const std::string log = read_file(s.logPath);
        // An out-of-range gain is reported twice: in a message and in the PIFOC log, each naming
        // the limits used.
        if (c.range) {
            EXPECT_NE(m.text().find(std::string("xr_get_pifoc_comp_gain: gain = ")), std::string::npos);
            EXPECT_NE(m.text().find(std::string("is out of range ") + c.range + "\n"), std::string::npos)
                << m.text();
            EXPECT_NE(log.find(std::string("### GAIN IS OUT OF RANGE ") + c.range + "\n"), std::string::npos)
                << log;
        } else {
            EXPECT_EQ(m.text(), "");
        }
    }
}

TEST(PifocCompGain, EntryLineAndRefusals)
{
    CompScanner s;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.board.emu.set_pifoc_comp(0, 0, {0, 0, 900, 1000, 1100});
    s.board.emu.clear_frames();
    double gain = 0;
    ASSERT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), 0);
    // Reading the gain sends two commands: the ramp-done query, then the read.
    EXPECT_EQ(s.commands(), (Names{"PC_RAMP_DONE", "PC_READ"}));
    const std::string log = read_file(s.logPath);
    // No leakage update yet: the entry's first part is the "no measurement" form.
    const std::string line = "       0  0.0000   0    10  0.0004  0.0004  0.0005 1.4000 03/04/26 05:06:07\n";
    EXPECT_TRUE(log.size() >= line.size() && log.substr(log.size() - line.size()) == line) << log;

    // Refusals: adcMid 0, a current ramp index past the three ramps, no expansion board, no ramps
    // at all, and a non-XRTV board. Without the expansion board or on a CAN board, compensation
    // also reports itself inactive.
    s.ramps[0].hdr.adcMid = 0;
    EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), ERR_INVALID_PARAM);
    s.ramps[0].hdr.adcMid = 1400;
    s.instr->curRampIndex = 7;
    EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), ERR_INVALID_PARAM);
    s.instr->curRampIndex = 0;
    s.instr->expansionBd = 0;
    EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), ERR_INVALID_PARAM);
    EXPECT_FALSE(xr_pifoc_comp_active(s.instr));
    s.instr->expansionBd = 1;
    EXPECT_TRUE(xr_pifoc_comp_active(s.instr));
    s.instr->numRamps = 0;
    EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), ERR_NO_RAMP_INFO);
    s.instr->numRamps = 3;
    s.instr->instrBdType = SB_BD_CAN;
    EXPECT_EQ(xr_get_pifoc_comp_gain(s.instr, &gain), ERR_WRONG_INSTR_BOARD);
    EXPECT_FALSE(xr_pifoc_comp_active(s.instr));
    s.instr->instrBdType = SB_BD_XRTV;
    // The refusals leave the output at 0, not at the 1.4 of the good reading before them.
    EXPECT_EQ(gain, 0);
}

TEST(PifocDeglitch, PlaysTheCompensatedRampOnceAndMeasures)
{
    CompScanner s;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.board.emu.set_pifoc_comp(0, 0, {0, 0, 900, 1000, 1100});
    s.instr->curRampIndex = 2;
    s.board.emu.clear_frames();
    const long long t0 = s.time.ms();
    CapturedMessages m;
    ASSERT_EQ(xr_pifoc_comp_deglitch(s.instr), 0) << m.text();
    // Deglitch makes the 10.2 µm ramp current (index 0, from 2), loads it into a slot and plays it
    // once.
    EXPECT_EQ(s.instr->curRampIndex, 0) << "the 10.2 um ramp became the current one";
    EXPECT_NE(s.ramps[0].instrSlot, RR_NO_SLOT) << "loaded";
    const Names c = s.commands();
    // After loading, the ramp is started and aborted, and the board set idle. The level is then
    // restored and the gain measured, by the same two commands as xr_get_pifoc_comp_gain.
    const Names tail = {"RAMP_COMP_LOAD", "RAMP_START",   "RAMP_ABORT", "RAMP_IDLE",
                        "PIFOC_LEVEL",    "PC_RAMP_DONE", "PC_READ"};
    ASSERT_GE(c.size(), tail.size());
    EXPECT_EQ(Names(c.end() - static_cast<long>(tail.size()), c.end()), tail);
    EXPECT_GE(s.time.ms() - t0, 2000) << "waited the ramp's two seconds";
    EXPECT_EQ(s.board.emu.state().rampCompLoad.size(), 8u);
}

// The entry that the compensation gain completes is dated when its leakage update
// prepared it (before the ramp played), not when the gain was read.
TEST(PifocDeglitch, EntryIsDatedWhenItsUpdateWasPrepared)
{
    CompScanner s;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.board.emu.set_pifoc_comp(0, 0, {0, 0, 900, 1000, 1100});
    s.ramps[0].rampTime = 65000; // a ramp longer than a minute
    // Formats the platform wall clock in UTC in the log's date form; the first 14 characters run
    // to the minute.
    const auto date_now = [] {
        const auto t = static_cast<std::time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(qx::platform::wall_now().time_since_epoch())
                .count());
        std::tm parts{};
        gmtime_r(&t, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &parts);
        return std::string(text);
    };
    const std::string before = date_now();
    CapturedMessages m;
    ASSERT_EQ(xr_pifoc_comp_deglitch(s.instr), 0) << m.text();
    const std::string after = date_now();
    // A 65-second ramp guarantees that the minute changes between before and after, so the dates
    // can be told apart.
    ASSERT_NE(before.substr(0, 14), after.substr(0, 14)) << "the ramp took over a minute";
    const std::string log = read_file(s.logPath);
    const std::string tail = " 1.4000 " + before + "\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
}

TEST(PifocDeglitch, OldBoardsDeglitchAtStartUpUnlessSwitchedOff)
{
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        CompScanner s;
        // Software version 5 counts as an old board: xr_init_pifoc deglitches only when the switch
        // is on, shown by one ramp compensation load or none.
        s.instr->instrSwVersion = 5;
        xr_set_pifoc_deglitch(on);
        s.board.emu.set_pifoc_comp(0, 0, {0, 0, 900, 1000, 1100});
        s.board.emu.clear_frames();
        CapturedMessages m;
        ASSERT_EQ(xr_init_pifoc(s.instr), 0) << m.text();
        int compLoads = 0;
        for (const auto &n : s.commands())
            compLoads += n == "RAMP_COMP_LOAD";
        EXPECT_EQ(compLoads, on);
        EXPECT_EQ(m.text().find("xr_pifoc_comp_deglitch error"), std::string::npos) << m.text();
    }
    // A failing deglitch is printed and dropped.
    CompScanner s;
    s.instr->instrSwVersion = 5;
    xr_set_pifoc_deglitch(1);
    // With compFilter 0 the start-up deglitch fails with ERR_RAMP_NOT_COMP. init prints the
    // failure and still returns 0.
    s.ramps[0].hdr.compFilter = 0;
    CapturedMessages m;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    EXPECT_NE(m.text().find("xr_init_pifoc: xr_pifoc_comp_deglitch error: ERR_RAMP_NOT_COMP\n"),
              std::string::npos)
        << m.text();
}

TEST(PifocDeglitch, Refusals)
{
    CompScanner s;
    s.ramps[0].hdr.compFilter = 0;
    // The checks show their order. The expansion board is checked first: with it missing, the
    // result is ERR_INVALID_PARAM even though no 10.2 µm ramp exists. The ramp search comes next:
    // with scanLen 20 the result is ERR_NO_RAMP_INFO even though compFilter is 0. Every refusal
    // sends nothing.
    EXPECT_EQ(xr_pifoc_comp_deglitch(s.instr), ERR_RAMP_NOT_COMP);
    s.ramps[0].hdr.scanLen = 20.0f;
    EXPECT_EQ(xr_pifoc_comp_deglitch(s.instr), ERR_NO_RAMP_INFO);
    s.instr->expansionBd = 0;
    EXPECT_EQ(xr_pifoc_comp_deglitch(s.instr), ERR_INVALID_PARAM);
    EXPECT_TRUE(s.commands().empty());
    // The compensation set-up needs a compensated current ramp.
    s.instr->expansionBd = 1;
    // Ramp 0 has compFilter 0 here, so it is not compensated. No current ramp (−1) is refused the
    // same way.
    s.instr->curRampIndex = 0;
    EXPECT_EQ(xr_pifoc_comp_setup(s.instr), ERR_INVALID_PARAM);
    s.instr->curRampIndex = -1;
    EXPECT_EQ(xr_pifoc_comp_setup(s.instr), ERR_INVALID_PARAM);
}

TEST(PifocExercise, WithoutItsRampTheLevelWalks)
{
    {
        CompScanner s;
        s.ramps[1].hdr.scanLen = 20.0f; // no 25 um ramp
        // With no 25 µm ramp, the level walks 10000 above and below 30000 for each cycle, then
        // goes back to 30000. The scanner is marked cooked.
        s.pifoc.level = 30000;
        ASSERT_EQ(xr_exercise_pifoc(s.instr, 2, record_progress, nullptr), 0);
        EXPECT_EQ(s.levels(), (std::vector<int>{40000, 20000, 40000, 20000, 30000}));
        EXPECT_EQ(s.pifoc.cooked, 1);
        ASSERT_EQ(progress.size(), 4u);
        // Progress is the remaining time at 2 s a half cycle: two cycles leave 8 s at the first
        // report and 6 s at the next. Each of the four half cycles asks the abort hook once.
        EXPECT_EQ(progress[0], 8) << "4 s a cycle";
        EXPECT_EQ(progress[1], 6) << "half a cycle less";
        EXPECT_EQ(abortAsked, 4);
    }

    // Aborted at the second question: the level goes back and the scanner counts
    // as cooked.
    CompScanner t;
    t.ramps[1].hdr.scanLen = 20.0f;
    t.pifoc.level = 30000;
    // The abort is asked for at the second question, so only one swing happens before the level
    // returns to 30000. A walk cut short still counts as cooked.
    abortAfter = 1;
    EXPECT_EQ(xr_exercise_pifoc(t.instr, 3, nullptr, nullptr), ERR_SKYPORT_ABORTED);
    EXPECT_EQ(t.levels(), (std::vector<int>{40000, 20000, 30000}));
    EXPECT_EQ(t.pifoc.cooked, 1);
}

TEST(PifocExercise, WithItsRampTheRampPlays)
{
    {
        CompScanner s;
        s.pifoc.level = 30000;
        const long long t0 = s.time.ms();
        ASSERT_EQ(xr_exercise_pifoc(s.instr, 2, record_progress, nullptr), 0);
        EXPECT_NE(s.ramps[1].instrSlot, RR_NO_SLOT) << "loaded first";
        // With the 25 µm ramp the first report is 16 s: two cycles of 4 s plus 8 s for the load.
        // The ramp is started once per cycle, and the level ends back at the start.
        EXPECT_EQ(progress.front(), 2 * 4 + 8) << "two cycles of 2 + 2 s, and the load";
        const Names c = s.commands();
        int starts = 0;
        for (const auto &n : c)
            starts += n == "RAMP_START";
        EXPECT_EQ(starts, 2);
        EXPECT_GE(s.time.ms() - t0, 4000);
        EXPECT_EQ(s.levels().back(), 30000);
        EXPECT_EQ(s.pifoc.cooked, 1);
    }

    // Aborted during the first cycle: the ramp is ended without settling.
    CompScanner t;
    // Aborting at the first question during the ramp ends with a level command. Unlike the walk,
    // the scanner is then not marked cooked.
    abortAfter = 0;
    EXPECT_EQ(xr_exercise_pifoc(t.instr, 2, nullptr, nullptr), ERR_SKYPORT_ABORTED);
    const Names d = t.commands();
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[d.size() - 1], "PIFOC_LEVEL");
    EXPECT_EQ(t.pifoc.cooked, 0);
}

} // namespace
