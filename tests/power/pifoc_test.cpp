// PIFOC scanner upkeep: on-time bookkeeping, the information file, the log, the
// cook and the leakage update against the board emulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "power_fixture.h"
#include "qx/calibration.h"
#include "qx/power.h"

namespace {

using namespace qx::test;
using qx::sim::BoardState;

// Test fixture: a powered xrtv board with a PIFOC record owned by the fixture and wired into the
// instrument, so each test gets a fresh record, emulator and temporary directory.
struct Scanner : PoweredBoard {
    sb_pifoc_t pifoc{};
    // These are the paths the code under test is expected to use: ramps/pifoc.<id> and
    // ramps/pifoclog.<id> under the fixture directory, with id 77.
    std::string infoPath, logPath;

    Scanner() : PoweredBoard(Family::xrtv, SB_SYS_BRISKXR)
    {
        // The folder is created first so that info-file saves and log writes find it.
        std::filesystem::create_directories(dir.path() / "ramps");
        pifoc.id = 77;
        pifoc.coeff = 0.928655;
        pifoc.beta = 0.0144;
        instr->pifoc = &pifoc;
        instr->scannerKind = QX_SCANNER_PIFOC;
        infoPath = dir.file("ramps/pifoc.77");
        logPath = dir.file("ramps/pifoclog.77");
        // The limit takes no instrument, so it is process-wide; setting it here keeps a test that
        // changed it from affecting later fixtures.
        xr_set_pifoc_log_limit(1000000);
    }
    // Unhooks the record before it is destroyed so the instrument keeps no pointer to it.
    ~Scanner() { instr->pifoc = nullptr; }
};

TEST(PifocTime, RestAndOnState)
{
    Scanner s;
    // Trace: te 3000 with an hour (3600 s) at rest and beta 0.0144 comes out as 2707, and t1 moves
    // to the new time.
    s.pifoc.te = 3000;
    s.pifoc.t1 = 1000000;
    s.pifoc.onState = -1;
    ASSERT_EQ(xr_update_pifoc_time(s.instr, 1000000 + 3600), 0);
    EXPECT_EQ(s.pifoc.te, 2707);
    EXPECT_EQ(s.pifoc.t1, 1003600);

    // While on, the 777 elapsed seconds are added one for one.
    s.pifoc.onState = 1;
    ASSERT_EQ(xr_update_pifoc_time(s.instr, 1003600 + 777), 0);
    EXPECT_EQ(s.pifoc.te, 2707 + 777);

    // b <= 0: time at rest is subtracted, never below 1.
    s.pifoc.onState = -1;
    s.pifoc.beta = 0;
    // te is 3484 here, so taking off 5000 s would go below zero; the floor of 1 holds.
    ASSERT_EQ(xr_update_pifoc_time(s.instr, 1004377 + 5000), 0);
    EXPECT_EQ(s.pifoc.te, 1);
}

TEST(PifocTime, CalendarSetBackCountsAsNoTime)
{
    // In both states, a time earlier than t1 leaves te untouched but still moves t1 back, so the
    // next update measures from the new time.
    for (int onState : {1, -1}) {
        Scanner s;
        s.pifoc.te = 5000;
        s.pifoc.t1 = 2000000;
        s.pifoc.onState = onState;
        ASSERT_EQ(xr_update_pifoc_time(s.instr, 1999000), 0);
        EXPECT_EQ(s.pifoc.te, 5000) << onState;
        EXPECT_EQ(s.pifoc.t1, 1999000);
    }
}

TEST(PifocTime, GainLimits)
{
    struct Case {
        double c, b;
        int te;
        int rc;
        double gain;
    };
    // With te 0 the gain is exactly coeff; te 100000 gives coeff plus five times beta; the last
    // two cases are refused with ERR_PIFOC_GAIN.
    const Case cases[] = {
        {0.928655, 0.0144, 100000, 0, 0.928655 + 0.0144 * 5},
        {0.928655, 0.0144, 0, 0, 0.928655},
        {1.0, -0.1, 1000, 0, 1.0}, // raised to c
        {1.1, 0.02, 1000000, ERR_PIFOC_GAIN, 0},
        {0.7, 0.0, 10, ERR_PIFOC_GAIN, 0},
    };
    for (const auto &c : cases) {
        Scanner s;
        s.pifoc.coeff = c.c, s.pifoc.beta = c.b, s.pifoc.te = c.te;
        // Starts at -1, so the expected 0 in the failing cases shows that the function writes 0 on
        // failure rather than leaving the value alone.
        double g = -1;
        CapturedMessages m;
        EXPECT_EQ(xr_calc_pifoc_time_gain(s.instr, &g), c.rc) << c.te;
        EXPECT_NEAR(g, c.gain, 1e-12);
        // A message is printed exactly when the result is an error.
        EXPECT_EQ(m.text().empty(), c.rc == 0) << m.text();
    }
    // A valid record with no place for the gain: refused, nothing written.
    Scanner s;
    EXPECT_EQ(xr_calc_pifoc_time_gain(s.instr, nullptr), ERR_INVALID_PARAM);
}

TEST(PifocInfoFile, LoadTable)
{
    struct Case {
        const char *text;
        int rc;
        int te;
        long long t1;
        int leak;
        const char *message; // a line the load prints
    };
    const Case cases[] = {
        {"# scanner 77\n5000 1600000000\n", 0, 5000, 1600000000, 0,
         "te = 5000  t1 = 1600000000  leakage = 0 (0 uA)\n"},
        {"\n  \t\n5000\t1600000000 -1000\n", 0, 5000, 1600000000, -1000, "Pifoc info file is "},
        {"5000 4000\n", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0,
         "unreasonable te or t1 value\nte  = 5000\nt1  = 4000\n"},
        {"5000 1900000000\n", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, "unreasonable"}, // later than now
        {"0 1600000000\n", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, "unreasonable"},
        {"5000 1600000000 -40000000\n", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, "uA is out of range [-14,0]\n"},
        {"# only a comment\n", ERR_CANT_READ_FILE, 0, 0, 0, "xr_load_pifoc_info: empty file "},
        {"5000\n", ERR_CANT_READ_FILE, 0, 0, 0, "Line 1:\n5000\n"},
        {"#\n5000 16x\n", ERR_CANT_READ_FILE, 0, 0, 0, "Line 2:\n5000 16x\n"},
        {"5000 1600000000 abc\n", ERR_CANT_READ_FILE, 0, 0, 0, "error in file"},
        {"4294967297 1600000000\n", ERR_CANT_READ_FILE, 0, 0, 0, "error in file"}, // no wrap to 1
        {"5000 1600000000 4294967296\n", ERR_CANT_READ_FILE, 0, 0, 0, "error in file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Scanner s;
        write_file(s.infoPath, c.text);
        CapturedMessages m;
        EXPECT_EQ(xr_load_pifoc_info(s.instr), c.rc);
        // find is used because a load may print more than the expected line.
        EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
        // A failing load must leave te, t1 and leakage at the zeros of the fixture's
        // value-initialised record.
        EXPECT_EQ(s.pifoc.te, c.te);
        EXPECT_EQ(s.pifoc.t1, c.t1);
        EXPECT_EQ(s.pifoc.leakage, c.leak);
    }
    Scanner s;
    CapturedMessages m;
    // With no file written, the load fails to open it and prints only the path line.
    EXPECT_EQ(xr_load_pifoc_info(s.instr), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(m.text(), "Cannot open pifoc info file " + s.infoPath + "\n");
}

TEST(PifocInfoFile, SaveWritesTheLineAndFailureKeepsTheOldFile)
{
    Scanner s;
    s.pifoc.te = 2707, s.pifoc.t1 = 1600000000, s.pifoc.leakage = -1234;
    // The file holds te, t1 and leakage separated by single spaces and ended by a newline; the
    // second save replaces the whole content rather than appending.
    ASSERT_EQ(xr_save_pifoc_info(s.instr), 0);
    EXPECT_EQ(read_file(s.infoPath), "2707 1600000000 -1234\n");
    s.pifoc.te = 1;
    ASSERT_EQ(xr_save_pifoc_info(s.instr), 0);
    EXPECT_EQ(read_file(s.infoPath), "1 1600000000 -1234\n");

    // A target that cannot be replaced (a folder holding a file): refused, and the
    // folder is left as it was.
    s.pifoc.id = 78;
    const auto blocked = s.dir.path() / "ramps" / "pifoc.78";
    std::filesystem::create_directories(blocked);
    write_file((blocked / "keep").string(), "x");
    CapturedMessages m;
    EXPECT_EQ(xr_save_pifoc_info(s.instr), ERR_CANT_CREATE_FILE);
    EXPECT_EQ(m.text(), "xr_save_pifoc_info: cannot create " + blocked.string() + "\n");
    // The file inside the folder is intact.
    EXPECT_EQ(read_file((blocked / "keep").string()), "x");
}

TEST(PifocLog, HeaderDisabledAndUnlimited)
{
    // Written once, when the log is first opened.
    const std::string header =
        "#--------------------------------------------------------------------------\n"
        "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
        "# Start  Current      Len  Current Current Current                         \n"
        "# (secs)   (uA)       (um)   (uA)    (uA)    (uA)                          \n"
        "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";
    {
        Scanner s;
        CapturedMessages m;
        // A null message only opens the log: the header is written, then the path and limit are
        // announced.
        ASSERT_EQ(xr_log_pifoc_diagnostic(s.instr, nullptr), 0);
        EXPECT_EQ(read_file(s.logPath), header);
        EXPECT_EQ(m.text(),
                  "Pifoc diagnostic log file is " + s.logPath + "\n(size limited to 1000000 bytes)\n");
    }
    {
        Scanner s;
        // A limit of 0 disables the log: even a real message creates no file, and the announcement
        // appears once across both calls.
        xr_set_pifoc_log_limit(0);
        CapturedMessages m;
        ASSERT_EQ(xr_log_pifoc_diagnostic(s.instr, nullptr), 0);
        ASSERT_EQ(xr_log_pifoc_diagnostic(s.instr, "x\n"), 0);
        EXPECT_FALSE(std::filesystem::exists(s.logPath));
        EXPECT_EQ(m.text(), "Pifoc diagnostic log disabled\n");
    }
    {
        Scanner s;
        xr_set_pifoc_log_limit(-1);
        CapturedMessages m;
        ASSERT_EQ(xr_log_pifoc_diagnostic(s.instr, nullptr), 0);
        ASSERT_EQ(xr_log_pifoc_diagnostic(s.instr, "### RESET\n"), 0);
        EXPECT_EQ(read_file(s.logPath), header + "### RESET\n") << "a negative limit writes without bound";
        // A negative limit is announced as unlimited.
        EXPECT_NE(m.text().find("(size unlimited)\n"), std::string::npos);
    }
    // Restores the process-wide limit for tests run after this one.
    xr_set_pifoc_log_limit(1000000);
}

TEST(PifocTime, PrintLine)
{
    Scanner s;
    // 2 days, 3 h, 4 min and 5 s make 183845 s, printed both broken down and as raw seconds, with
    // hours, minutes and seconds padded to two digits.
    s.pifoc.te = 2 * 86400 + 3 * 3600 + 4 * 60 + 5;
    CapturedMessages m;
    ASSERT_EQ(xr_print_pifoc_time(s.instr), 0);
    EXPECT_EQ(m.text(), "Pifoc effective time on: 2 days, 03:04:05 (183845 secs)\n");
}

// The abort hook below is a lambda with no captures, so the counters it and the progress callback
// touch are globals, reset at the start of each block.
int progressCalls = 0;
int abortAsked = 0;
int abortAnswer = 0;

TEST(PifocCook, TwelveVirtualSecondsAndAbortOnlyWithCallback)
{
    // u_host_hooks is global, so a copy is kept and put back at the end; this keeps the abort hook
    // from outliving this test.
    u_host_hooks_t saved = u_host_hooks;
    u_host_hooks.abortHook = [](int) {
        ++abortAsked;
        return abortAnswer;
    };
    {
        Scanner s;
        s.pifoc.level = 33000;
        abortAsked = 0, abortAnswer = 1;
        const long long t0 = s.time.ms();
        // With no progress callback the hook is never consulted, so abortAnswer 1 has no effect
        // and the cook runs to the end.
        ASSERT_EQ(xr_cook_pifoc(s.instr, nullptr, nullptr), 0) << "no callback: no abort";
        // A full cook takes at least 12 and under 12.5 virtual seconds.
        EXPECT_GE(s.time.ms() - t0, 12000);
        EXPECT_LT(s.time.ms() - t0, 12500);
        EXPECT_EQ(abortAsked, 0);
        EXPECT_EQ(s.pifoc.cooked, 1);
        // The emulator records each level the board was sent, and a cook moves the level at least
        // twice.
        const auto levels = s.board.emu.state().pifocLevel;
        ASSERT_GE(levels.size(), 2u);
    }
    {
        Scanner s;
        abortAsked = 0, abortAnswer = 0, progressCalls = 0;
        ASSERT_EQ(xr_cook_pifoc(
                      s.instr, [](void *, int) { ++progressCalls; }, nullptr),
                  0);
        // With a callback, the callback runs 13 times over the cook, while the abort hook is
        // consulted at four steps only.
        EXPECT_EQ(progressCalls, 13);
        EXPECT_EQ(abortAsked, 4) << "steps 4 and 5 of the first stage, 6 and 7 of the second";
    }
    {
        Scanner s;
        // The first consult answers abort: the cook stops there, returns ERR_SKYPORT_ABORTED, and
        // cooked stays 0.
        abortAsked = 0, abortAnswer = 1;
        const long long t0 = s.time.ms();
        EXPECT_EQ(xr_cook_pifoc(
                      s.instr, [](void *, int) {}, nullptr),
                  ERR_SKYPORT_ABORTED);
        EXPECT_EQ(abortAsked, 1);
        EXPECT_EQ(s.pifoc.cooked, 0);
        EXPECT_LT(s.time.ms() - t0, 3500) << "ends at the fourth step";
    }
    u_host_hooks = saved;
}

TEST(PifocLeakage, OutOfRangeIsNotStored)
{
    Scanner s;
    // The expansion board and instrument-on flags are set so a measurement is made; lastLevelTime
    // far in the past keeps it from being held off after a level change.
    s.instr->expansionBd = 1;
    s.instr->instrOn = 1;
    s.pifoc.bLevel = s.pifoc.level = 30000;
    s.pifoc.leakage = -100;
    s.pifoc.lastLevelTime = -100; // long before now
    // -40 000 000 counts (about -17.9 uA), stated at 4 bits of fraction.
    s.board.emu.with_state([](BoardState &b) {
        // The emulated ADC reply is a fraction-bit count followed by the 32-bit reading, most
        // significant byte first, in two's complement for negatives.
        const uint32_t v = static_cast<uint32_t>(-40000000);
        b.adcRead[1] = qx::sim::Bytes{4, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    });
    CapturedMessages m;
    // The rejected reading leaves the stored leakage at -100, prints the range, and adds a marker
    // line to the log.
    EXPECT_EQ(xr_update_pifoc_leakage(s.instr, 0), ERR_PIFOC_LEAKAGE);
    EXPECT_EQ(s.pifoc.leakage, -100);
    EXPECT_NE(m.text().find("out of range [-14,0]"), std::string::npos) << m.text();
    const std::string log = read_file(s.logPath);
    EXPECT_NE(log.find("### LEAKAGE IS OUT OF RANGE [-14,0] uA\n"), std::string::npos) << log;
    s.instr->instrOn = 0;
}

} // namespace

namespace {

// Adds a ramp table: init takes the b-level from the 'b' ramp and the u-level from the first 'u'
// ramp after it, 45000.
struct RampedScanner : Scanner {
    rr_ramp_info_t ramps[3]{};
    RampedScanner()
    {
        ramps[0].hdr.polar = 'u', ramps[0].hdr.offset = 11111; // before the b ramp: not the u-level
        ramps[1].hdr.polar = 'b', ramps[1].hdr.offset = 30000;
        ramps[2].hdr.polar = 'u', ramps[2].hdr.offset = 45000;
        // The instrument points into the fixture's own array, so the destructor clears the pointer
        // and count before the array goes.
        instr->rampInfo = ramps;
        instr->numRamps = 3;
        instr->instrSwVersion = 14;
        // Cooking at init is a process-wide switch; tests that turn it off set it back to 1 at the
        // end.
        xr_set_pifoc_cook(1);
    }
    ~RampedScanner()
    {
        instr->rampInfo = nullptr;
        instr->numRamps = 0;
    }
};

TEST(PifocStartUp, FreshScannerStartsAfreshCooksAndHoldsTheBLevel)
{
    RampedScanner s;
    CapturedMessages m;
    const long long t0 = s.time.ms();
    // A new scanner with no info file reports that, yet init succeeds with te 1 and t1 at the
    // fixed wall clock. It cooks, then sets the level to the b-level 30000 with levelKind 1 and
    // onState 1.
    ASSERT_EQ(xr_init_pifoc(s.instr), 0) << m.text();
    EXPECT_GE(s.time.ms() - t0, 12000) << "cooked";
    EXPECT_EQ(s.pifoc.cooked, 1);
    EXPECT_EQ(s.pifoc.bLevel, 30000);
    EXPECT_EQ(s.pifoc.uLevel, 45000);
    EXPECT_EQ(s.pifoc.level, 30000);
    EXPECT_EQ(s.pifoc.levelKind, 1);
    EXPECT_EQ(s.pifoc.onState, 1);
    EXPECT_EQ(s.pifoc.te, 1);
    EXPECT_EQ(s.pifoc.t1, kFixedWall);
    EXPECT_EQ(m.text(), "Cannot open pifoc info file " + s.infoPath + "\n");

    // A second start-up in the process neither reloads nor cooks again.
    m.clear();
    const long long t1 = s.time.ms();
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    // Under a second of virtual time rules out a second cook.
    EXPECT_LT(s.time.ms() - t1, 1000);
    EXPECT_EQ(m.text(), "");
}

TEST(PifocStartUp, LoadsTheFileAndBringsItUpToDate)
{
    RampedScanner s;
    // t1 is an hour before the fixed wall clock, so init brings te from 3000 to 2707, the same
    // at-rest trace as in RestAndOnState.
    write_file(s.infoPath, "# scanner\n3000 " + std::to_string(kFixedWall - 3600) + "\n");
    xr_set_pifoc_cook(0);
    CapturedMessages m;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0) << m.text();
    EXPECT_EQ(s.pifoc.te, 2707) << "an hour at rest";
    EXPECT_EQ(s.pifoc.cooked, 0);
    // With cooking off, cooked stays 0 and init says so.
    EXPECT_NE(m.text().find("xr_init_pifoc: skipped pifoc cook\n"), std::string::npos) << m.text();
    xr_set_pifoc_cook(1);
}

TEST(PifocStartUp, Refusals)
{
    RampedScanner s;
    // Turning the only 'b' ramp into 'u' leaves no b-level.
    s.ramps[1].hdr.polar = 'u';
    EXPECT_EQ(xr_init_pifoc(s.instr), ERR_NO_RAMP_INFO) << "no b ramp";
    s.instr->numRamps = 0;
    EXPECT_EQ(xr_init_pifoc(s.instr), ERR_NO_RAMP_INFO);
    // The refusals build on each other with numRamps still 0. A null record, and then a CAN board,
    // win over the missing ramps, so both checks come before the ramp lookup.
    s.instr->pifoc = nullptr;
    EXPECT_EQ(xr_init_pifoc(s.instr), ERR_INVALID_PARAM);
    s.instr->pifoc = &s.pifoc;
    s.instr->instrBdType = SB_BD_CAN;
    EXPECT_EQ(xr_init_pifoc(s.instr), ERR_WRONG_INSTR_BOARD);
    // Restores the board type; the destructor restores rampInfo and numRamps.
    s.instr->instrBdType = SB_BD_XRTV;
}

// A CAN board has no PIFOC upkeep: the file, log and time-gain operations answer
// ERR_INVALID_PARAM, every other one ERR_WRONG_INSTR_BOARD, before any board traffic.
TEST(PifocStartUp, EveryOperationRefusesCanBoards)
{
    Scanner s;
    s.instr->instrBdType = SB_BD_CAN;
    s.instr->expansionBd = 1;
    // Clears earlier emulator frames so the no-traffic check counts only requests from the calls
    // below.
    s.board.emu.clear_frames();
    double gain = 0;
    struct Case {
        const char *name;
        int rc;
    };
    // Each call runs while the array is built, in the listed order, and its result is stored with
    // its name.
    const Case cases[] = {
        {"xr_init_pifoc", xr_init_pifoc(s.instr)},
        {"xr_set_pifoc_level", xr_set_pifoc_level(s.instr, 0, 0)},
        {"xr_update_pifoc_time", xr_update_pifoc_time(s.instr, 0)},
        {"xr_print_pifoc_time", xr_print_pifoc_time(s.instr)},
        {"xr_set_pifoc_mode", xr_set_pifoc_mode(s.instr, QX_SCANNER_PIFOC, 1)},
        {"xr_cook_pifoc", xr_cook_pifoc(s.instr, nullptr, nullptr)},
        {"xr_exercise_pifoc", xr_exercise_pifoc(s.instr, 1, nullptr, nullptr)},
        {"xr_update_pifoc_leakage", xr_update_pifoc_leakage(s.instr, 0)},
        {"xr_pifoc_comp_setup", xr_pifoc_comp_setup(s.instr)},
        {"xr_get_pifoc_comp_gain", xr_get_pifoc_comp_gain(s.instr, &gain)},
        {"xr_pifoc_comp_deglitch", xr_pifoc_comp_deglitch(s.instr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, ERR_WRONG_INSTR_BOARD) << c.name;
    EXPECT_EQ(xr_load_pifoc_info(s.instr), ERR_INVALID_PARAM);
    EXPECT_EQ(xr_save_pifoc_info(s.instr), ERR_INVALID_PARAM);
    EXPECT_EQ(xr_log_pifoc_diagnostic(s.instr, "x\n"), ERR_INVALID_PARAM);
    EXPECT_EQ(xr_calc_pifoc_time_gain(s.instr, &gain), ERR_INVALID_PARAM);
    // The comp-active query answers 0 rather than an error code.
    EXPECT_EQ(xr_pifoc_comp_active(s.instr), 0);
    EXPECT_TRUE(s.board.requests().empty()) << "no board traffic";
    s.instr->instrBdType = SB_BD_XRTV;
}

TEST(PifocMode, SwitchToPztAndBack)
{
    RampedScanner s;
    xr_set_pifoc_cook(0);
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.board.emu.clear_frames();
    ASSERT_EQ(xr_set_pifoc_mode(s.instr, QX_SCANNER_PZT, 0), 0);
    // Switching to PZT sends one level command, then power, type, power. onState -1 marks the
    // PIFOC off, the board's PZT type becomes 2, and the info file is saved with te 1, t1 at the
    // fixed clock and leakage 0.
    EXPECT_EQ(s.commands(), (std::vector<std::string>{"PIFOC_LEVEL", "PZT_POWER", "PZT_TYPE", "PZT_POWER"}));
    EXPECT_EQ(s.instr->scannerKind, QX_SCANNER_PZT);
    EXPECT_EQ(s.pifoc.onState, -1);
    EXPECT_EQ(s.board.emu.state().pztType, 2);
    EXPECT_EQ(read_file(s.infoPath), "1 " + std::to_string(kFixedWall) + " 0\n");

    s.board.emu.clear_frames();
    // Switching back reverses the command order and, with levelKind 2, sets the u-level 45000.
    ASSERT_EQ(xr_set_pifoc_mode(s.instr, QX_SCANNER_PIFOC, 2), 0);
    EXPECT_EQ(s.commands(), (std::vector<std::string>{"PZT_POWER", "PZT_TYPE", "PZT_POWER", "PIFOC_LEVEL"}));
    EXPECT_EQ(s.pifoc.level, 45000);
    EXPECT_EQ(s.pifoc.levelKind, 2);
    EXPECT_EQ(s.pifoc.onState, 1) << "the u-level is above the b-level";
    xr_set_pifoc_cook(1);
}

TEST(PifocPowerOff, BookkeepingSavesAndSupplyGoesOffEvenAfterAFailure)
{
    RampedScanner s;
    xr_set_pifoc_cook(0);
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.instr->instrOn = 1;
    s.time.vc.advance(std::chrono::seconds(100));
    ASSERT_EQ(xr_inst_off(s.instr), 0);
    // After 100 virtual seconds on, power-off saves te 1 + 100 = 101 with t1 100 s later, and
    // turns the PZT supply off.
    EXPECT_EQ(read_file(s.infoPath), "101 " + std::to_string(kFixedWall + 100) + " 0\n")
        << "held on for 100 s";
    EXPECT_EQ(s.board.emu.state().pztPower, 0);

    // The information file cannot be written: the supply still goes off and the
    // failure is the result.
    std::filesystem::remove(s.infoPath);
    std::filesystem::create_directories(s.infoPath);
    write_file(s.infoPath + "/keep", "x");
    // The emulator's supply is turned back on so the second power-off can be seen turning it off
    // again.
    s.board.emu.with_state([](BoardState &b) { b.pztPower = 1; });
    CapturedMessages m;
    // inst_off returns the save failure, yet the supply is off and instrOn is cleared.
    EXPECT_EQ(inst_off(s.instr), ERR_CANT_CREATE_FILE);
    EXPECT_EQ(s.board.emu.state().pztPower, 0);
    EXPECT_EQ(s.instr->instrOn, 0);
    xr_set_pifoc_cook(1);
}

} // namespace

namespace {

// The diagnostic log cannot be written at power-off: reported, but the power-off
// itself succeeds and says so.
TEST(PifocPowerOff, UnwritableLogDoesNotFailThePowerOff)
{
    RampedScanner s;
    xr_set_pifoc_cook(0);
    // With the expansion board, the power-off takes a leakage reading that it then tries to log.
    s.instr->expansionBd = 1;
    ASSERT_EQ(xr_init_pifoc(s.instr), 0);
    s.instr->instrOn = 1;
    s.time.vc.advance(std::chrono::seconds(100)); // a leakage measurement is due
    s.board.emu.with_state([](BoardState &b) {
        const uint32_t v = static_cast<uint32_t>(-1000000); // an accepted reading
        b.adcRead[1] = qx::sim::Bytes{4, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    });
    std::filesystem::remove(s.logPath);
    // The log path becomes a folder holding a file, so the log write fails.
    std::filesystem::create_directories(s.logPath);
    write_file(s.logPath + "/keep", "x");
    CapturedMessages m;
    // The power-off still returns 0, the log failure is printed, and the usual off message
    // follows.
    EXPECT_EQ(inst_off(s.instr), 0) << m.text();
    EXPECT_NE(m.text().find("xr_log_pifoc_diagnostic: u_log_to_file failed: "), std::string::npos)
        << m.text();
    EXPECT_NE(m.text().find("Instrument off at "), std::string::npos) << m.text();
    EXPECT_EQ(s.board.emu.state().pztPower, 0);
    xr_set_pifoc_cook(1);
}

TEST(PifocLeakage, AcceptedReadingIsStoredAndLogged)
{
    {
        Scanner s;
        s.instr->expansionBd = 1;
        s.instr->instrOn = 1;
        s.pifoc.lastLevelTime = -100;
        s.board.emu.with_state([](BoardState &b) {
            const uint32_t v = static_cast<uint32_t>(-1000000);
            b.adcRead[1] = qx::sim::Bytes{4, uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        });
        ASSERT_EQ(xr_update_pifoc_leakage(s.instr, 0), 0);
        // The stored leakage is the raw count, -1000000. The log line shows it as -0.4479 uA,
        // followed by Meas 1, scan length 0, zero currents and gain, and the fixture's fixed date
        // and time.
        EXPECT_EQ(s.pifoc.leakage, -1000000);
        const std::string log = read_file(s.logPath);
        const std::string tail = " -0.4479   1     0  0.0000  0.0000  0.0000 0.0000 03/04/26 05:06:07\n";
        // The log must also hold the 8-wide since-start field that precedes the tail.
        ASSERT_GE(log.size(), tail.size() + 8);
        EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
        s.instr->instrOn = 0;
    }
    // Too soon after a level change: nothing measured, nothing logged.
    Scanner t;
    t.instr->expansionBd = 1;
    t.instr->instrOn = 1;
    // The level change is set to the current virtual time in seconds.
    t.pifoc.lastLevelTime = static_cast<double>(t.time.ms()) / 1000.0;
    EXPECT_EQ(xr_update_pifoc_leakage(t.instr, 0), 0);
    // No log file is even created.
    EXPECT_FALSE(std::filesystem::exists(t.logPath));
    t.instr->instrOn = 0;
}

} // namespace
