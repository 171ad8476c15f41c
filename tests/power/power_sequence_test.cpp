// The power-on and power-off sequences of the serial board families against the
// board emulator: the commands the board receives, in order, and the messages.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "power_fixture.h"
#include "qx/calibration.h"

namespace {

using namespace qx::test;
using qx::sim::BoardState;
using Names = std::vector<std::string>;

// Checks the serial power-on and power-off sequences of the TVR, JIF, BriskTV (XRTV) and FTP
// families against the board emulator. Each check builds a PoweredBoard, changes the emulator
// state or the record, and calls inst_on, inst_off or inst_reconnect. It then compares the command
// names the board received, the captured messages and the resulting record and emulator fields.
// kOpening is the eight-command start that the per-family expectations in the first test share,
// and after_ramps removes the ramp library's report so the comparisons see only the sequence's own
// lines.
const Names kOpening = {"SYSERR",          "EE_SYSTEM_READ", "EE_CAMERA_READ",  "EE_LIGHT_READ",
                        "EE_INSTRBD_READ", "EE_SERIAL_READ", "EE_SYSDATE_READ", "SW_VERSION"};

// Builds a family's expected power-on list: the shared opening followed by that family's own
// commands, in order.
Names opening_and(const Names &rest)
{
    Names all = kOpening;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// The epoch and calendar text both match kFixedWall, and they only match because the fixture sets
// TZ to UTC.
const char *const kOnLine = "Instrument on at 1772600767 Wed Mar  4 05:06:07 2026\n";
const char *const kOffLine = "Instrument off at 1772600767 Wed Mar  4 05:06:07 2026\n";
// After the scanner supply's one-second settling.
const char *const kOnLate = "Instrument on at 1772600768 Wed Mar  4 05:06:08 2026\n";
const char *const kOffLate = "Instrument off at 1772600768 Wed Mar  4 05:06:08 2026\n";

// The messages after the ramp library's report of an empty ramp folder.
std::string after_ramps(const std::string &text)
{
    const std::string mark = "rr_get_ramp_info: ERR_NO_RAMP_INFO\n";
    const auto at = text.find(mark);
    // With no report present the whole text is returned; otherwise only what follows the first
    // report is kept.
    return at == std::string::npos ? text : text.substr(at + mark.size());
}

struct Family_case {
    const char *name;
    Family family;
    int sysType;
    Names on, off;
    std::string onText, offText;
};

// For each family, powers on, powers off, then powers off a second time, checking the commands,
// the messages and instrOn after each call.
TEST(PowerSequence, CommandsAndMessagesPerFamily)
{
    const Family_case cases[] = {
        {"TVR",
         Family::tvr,
         SB_SYS_TVR,
         opening_and({"PZT_POWER", "POWER_CHK", "DD_VOLTCHK", "PZT_CHK", "ADC_P200_READ", "PZT3",
                      "LLC_MODE_READ", "LLC_MODE_SET", "WAND_MODE"}),
         {"LLC_MODE_SET", "PZT_POWER"},
         kOnLate,
         kOffLate},
        {"JIF",
         Family::jif,
         SB_SYS_JIF,
         opening_and({"LOCK_POS", "SHUTTER_STATE", "POWER_CHK"}),
         {"SHUTTER_STATE"},
         kOnLine,
         std::string("Disabling shutter gate\n") + kOffLine},
        {"BriskTV",
         Family::xrtv,
         SB_SYS_BRISKTV,
         opening_and({"PZT_TYPE", "EXPANSION_BD", "PZT_POWER", "PZT_CHK", "POWER_CHK", "ZOOMPOS_REPORT",
                      "MOTOR_READ", "TURRETPOS_REPORT", "ADC_P200_READ", "LLC_SET"}),
         {"LLC_SET", "PZT_POWER", "TURRETPOS_REPORT", "ZOOMPOS_REPORT"},
         kOnLate,
         kOffLate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PoweredBoard p(c.family, c.sysType);
        p.instr->zoom = 1;
        p.instr->turret[0] = 2;
        CapturedMessages m;
        // ASSERT stops this family's case if power-on fails and prints the captured messages.
        ASSERT_EQ(inst_on(p.instr), 0) << m.text();
        EXPECT_EQ(p.commands(), c.on);
        EXPECT_EQ(after_ramps(m.text()), c.onText);
        EXPECT_EQ(p.instr->instrOn, 1);
        // The fixture starts scannerKind at QX_SCANNER_NONE, so this shows that power-on sets it
        // for every family checked here.
        EXPECT_EQ(p.instr->scannerKind, QX_SCANNER_PZT);
        // Clearing both frames and messages keeps the power-off expectations apart from what
        // power-on produced.
        p.board.emu.clear_frames();
        m.clear();
        ASSERT_EQ(inst_off(p.instr), 0) << m.text();
        EXPECT_EQ(p.commands(), c.off);
        // Compared whole, not through after_ramps: power-off output is expected to contain no
        // ramp-library report.
        EXPECT_EQ(m.text(), c.offText);
        EXPECT_EQ(p.instr->instrOn, 0);
        // Off again: nothing is touched.
        p.board.emu.clear_frames();
        m.clear();
        EXPECT_EQ(inst_off(p.instr), 0);
        EXPECT_TRUE(p.commands().empty());
        EXPECT_EQ(m.text(), "");
    }
}

// A host that sets its own locale still gets the English calendar text; a locale
// whose abbreviated names are long (Tamil: 17 bytes for "%a %b") must neither be cut
// nor read past its end.
TEST(PowerSequence, TimeTextIgnoresTheHostLocale)
{
    // Copied into a std::string because later setlocale calls may overwrite the buffer the
    // returned pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    int tried = 0;
    for (const char *name : {"de_DE.UTF-8", "ta_IN.UTF-8", "fr_FR.UTF-8"}) {
        // Locales that are not installed are skipped; tried counts those actually exercised.
        if (!std::setlocale(LC_ALL, name))
            continue;
        ++tried;
        SCOPED_TRACE(name);
        // The fixture and both power calls run after setlocale, so the time text is produced under
        // the chosen locale.
        PoweredBoard p(Family::jif, SB_SYS_JIF);
        CapturedMessages m;
        ASSERT_EQ(inst_on(p.instr), 0) << m.text();
        EXPECT_EQ(after_ramps(m.text()), kOnLine);
        m.clear();
        ASSERT_EQ(inst_off(p.instr), 0);
        EXPECT_EQ(m.text(), std::string("Disabling shutter gate\n") + kOffLine);
    }
    // The locale is restored before any skip, so later tests do not run under a changed locale.
    std::setlocale(LC_ALL, before.c_str());
    if (tried == 0)
        GTEST_SKIP() << "none of de_DE.UTF-8, ta_IN.UTF-8, fr_FR.UTF-8 is installed (localedef makes them)";
}

TEST(PowerSequence, XrtvBoardStateAfterPowerOn)
{
    // Emulator state is set before power-on; the expectations then tie the record's expansionBd
    // and turretPos to these emulator values.
    PoweredBoard p(Family::xrtv, SB_SYS_BRISKTV);
    p.instr->turret[0] = 1;
    p.board.emu.with_state([](BoardState &s) {
        s.expansionBd = 1;
        s.motor[0] = 3;
    });
    ASSERT_EQ(inst_on(p.instr), 0);
    const BoardState s = p.board.emu.state();
    EXPECT_EQ(s.pztType, 2);
    EXPECT_EQ(s.pztPower, 1);
    EXPECT_EQ(p.instr->expansionBd, 1);
    EXPECT_EQ(p.instr->turretPos, 3);
    // Power-on leaves the previous light level equal to the current one; with the fixture's range
    // of 0 to 4095, 25 % is about 1023, though only a positive value is checked.
    EXPECT_EQ(p.instr->llcPrevLevel[0], p.instr->llcLevel[0]);
    EXPECT_GT(p.instr->llcLevel[0], 0) << "25 % of the range";
    ASSERT_EQ(inst_off(p.instr), 0);
    EXPECT_EQ(p.board.emu.state().pztPower, 0);
    EXPECT_NE(p.instr->instrHandle, QX_INVALID_HANDLE) << "the XRTV link stays open";
}

TEST(PowerSequence, PifocSystemWithoutPifocRecordFailsBeforeTheLink)
{
    // BriskXR needs a pifoc record, and the fixture leaves pifoc null; the call fails with
    // ERR_WRONG_SYSTEM_TYPE before any command reaches the board.
    PoweredBoard p(Family::xrtv, SB_SYS_BRISKXR);
    CapturedMessages m;
    EXPECT_EQ(inst_on(p.instr), ERR_WRONG_SYSTEM_TYPE);
    EXPECT_EQ(m.text(), "No pifoc info\n");
    EXPECT_TRUE(p.commands().empty());
}

TEST(PowerSequence, PlusTwoHundredBounds)
{
    struct Case {
        Family family;
        int sysType;
        int pztPwr;
        uint8_t reading;
        bool ok;
        const char *line;
    };
    // Each supply range is probed one below its lower bound, at both bounds and one above: XRTV
    // [159,228], TVR at 250 [162,211], and TVR at 200 [159,207].
    const Case cases[] = {
        {Family::xrtv, SB_SYS_BRISKTV, 0, 158, false, "+200 PS test value 158 out of range [159,228]\n"},
        {Family::xrtv, SB_SYS_BRISKTV, 0, 159, true, ""},
        {Family::xrtv, SB_SYS_BRISKTV, 0, 228, true, ""},
        {Family::xrtv, SB_SYS_BRISKTV, 0, 229, false, "+200 PS test value 229 out of range [159,228]\n"},
        {Family::tvr, SB_SYS_TVR, 250, 161, false, "+250 PS test value 161 out of range [162,211]\n"},
        {Family::tvr, SB_SYS_TVR, 250, 162, true, ""},
        {Family::tvr, SB_SYS_TVR, 250, 211, true, ""},
        {Family::tvr, SB_SYS_TVR, 250, 212, false, "+250 PS test value 212 out of range [162,211]\n"},
        {Family::tvr, SB_SYS_TVR, 200, 158, false, "+200 PS test value 158 out of range [159,207]\n"},
        {Family::tvr, SB_SYS_TVR, 200, 159, true, ""},
        {Family::tvr, SB_SYS_TVR, 200, 207, true, ""},
        {Family::tvr, SB_SYS_TVR, 200, 208, false, "+200 PS test value 208 out of range [159,207]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pztPwr) + " " + std::to_string(c.reading));
        PoweredBoard p(c.family, c.sysType);
        p.instr->pztPwr = c.pztPwr;
        p.board.emu.with_state([&](BoardState &s) { s.adcP200 = c.reading; });
        CapturedMessages m;
        const int rc = inst_on(p.instr);
        // An out-of-range reading gives ERR_INST_POWER, and the range line is the only message
        // after the ramp report.
        EXPECT_EQ(rc, c.ok ? 0 : ERR_INST_POWER);
        EXPECT_EQ(after_ramps(m.text()), c.ok ? std::string(kOnLate) : std::string(c.line))
            << "no failure message after the supply test";
        EXPECT_EQ(p.instr->instrOn, c.ok ? 1 : 0);
        // Only successful cases power off again; failed ones already end with instrOn at 0.
        if (c.ok)
            inst_off(p.instr);
    }
}

TEST(PowerSequence, FailuresReportAndCloseThePort)
{
    struct Case {
        Family family;
        int sysType;
        const char *prefix;
        bool closes;
        const char *error; // board error 12 of the family
    };
    // The same board error 12 produces different text per family; TVR and JIF close the port on
    // failure, while XRTV keeps its handle valid.
    const Case cases[] = {
        {Family::tvr, SB_SYS_TVR, "tvr_inst_on: ", true, "LCA INIT* stuck high"},
        {Family::jif, SB_SYS_JIF, "jif_inst_on: ", true, "LCA no done"},
        {Family::xrtv, SB_SYS_BRISKTV, "xr_inst_on failed: ", false, "No LCA installed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        PoweredBoard p(c.family, c.sysType);
        p.board.emu.with_state([](BoardState &s) { s.sysErr = 12; });
        CapturedMessages m;
        EXPECT_EQ(inst_on(p.instr), ERR_HW_FAIL);
        // Failure output is always two lines: the board's error text, then the family prefix with
        // ERR_HW_FAIL.
        EXPECT_EQ(m.text(), std::string("Error: ") + c.error + "\n" + c.prefix + "ERR_HW_FAIL\n");
        EXPECT_EQ(p.instr->instrHandle == QX_INVALID_HANDLE, c.closes);
        EXPECT_EQ(p.instr->instrOn, 0);
    }
}

// A refused step part-way through a power-off: the later steps still run, so the
// scanner's high voltage goes off and the link is closed; the refusal is the result
// and no "Instrument off" follows.
TEST(PowerSequence, PowerOffGoesOnPastARefusedStep)
{
    struct Case {
        const char *name;
        Family family;
        int sysType;
        const char *refused;
        Names sent;
    };
    const Case cases[] = {
        {"TVR, light mode refused",
         Family::tvr,
         SB_SYS_TVR,
         "LLC_MODE_SET",
         {"LLC_MODE_SET", "LLC_MODE_SET", "LLC_MODE_SET", "PZT_POWER"}},
        {"JIF, shutter refused",
         Family::jif,
         SB_SYS_JIF,
         "SHUTTER_STATE",
         {"SHUTTER_STATE", "SHUTTER_STATE", "SHUTTER_STATE"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PoweredBoard p(c.family, c.sysType);
        ASSERT_EQ(inst_on(p.instr), 0);
        // High voltage is forced on in the emulator after power-on, so the TVR check below shows
        // that power-off turned it off despite the refusal.
        p.board.emu.with_state([](BoardState &s) { s.pztPower = 1; });
        p.board.emu.clear_frames();
        for (int attempt = 0; attempt < 3; ++attempt) // the link tries a request three times
            p.board.emu.inject_on(qx::serial::command_code(c.family, c.refused), qx::sim::Fault::nak);
        CapturedMessages m;
        const int rc = inst_off(p.instr);
        // Only a nonzero result is required, not a particular error code.
        EXPECT_NE(rc, 0);
        EXPECT_EQ(p.commands(), c.sent);
        if (c.family == Family::tvr) {
            EXPECT_EQ(p.board.emu.state().pztPower, 0) << "high voltage off";
        }
        EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE) << "link closed";
        EXPECT_EQ(m.text().find("Instrument off"), std::string::npos) << m.text();
        EXPECT_EQ(p.instr->instrOn, 0);
    }
}

TEST(PowerSequence, TvrLargeApertureAndSecondReset)
{
    PoweredBoard p(Family::tvr, SB_SYS_TVR);
    // With both pzt3 flags set, power-on sets largeAperture; the same board is then powered on a
    // second time from the off state.
    p.board.emu.with_state([](BoardState &s) { s.pzt3 = 1, s.pzt3PwrChk = 1; });
    ASSERT_EQ(inst_on(p.instr), 0);
    EXPECT_EQ(p.instr->largeAperture, 1);
    ASSERT_EQ(inst_off(p.instr), 0);
    // A tripped drive: the power-on fails and the flag stays clear.
    p.board.emu.with_state([](BoardState &s) { s.pzt3Status = 1; });
    CapturedMessages m;
    // Setting pzt3Status makes power-on fail with ERR_PZT_TRIP and clears largeAperture, which the
    // first power-on had set to 1.
    EXPECT_EQ(inst_on(p.instr), ERR_PZT_TRIP);
    EXPECT_EQ(p.instr->largeAperture, 0);
    EXPECT_EQ(m.text(), "Large Aperture PZT Overcurrent Trip #1\ntvr_inst_on: ERR_PZT_TRIP\n");
}

TEST(PowerSequence, OldTvrBoardClearsRingSpot)
{
    PoweredBoard p(Family::tvr, SB_SYS_TVR);
    // A software version of 12 makes power-on clear ringSpot and copy the version into the record.
    p.board.emu.with_state([](BoardState &s) { s.swVersion = 12; });
    p.instr->ringSpot = 1;
    ASSERT_EQ(inst_on(p.instr), 0);
    EXPECT_EQ(p.instr->ringSpot, 0);
    EXPECT_EQ(p.instr->instrSwVersion, 12);
    inst_off(p.instr);
}

TEST(PowerSequence, Reconnect)
{
    // Each family is mapped to its system type; FTP appears only in this test.
    for (Family f : {Family::xrtv, Family::tvr, Family::jif, Family::ftp}) {
        PoweredBoard p(f, f == Family::xrtv  ? SB_SYS_BRISKTV
                          : f == Family::tvr ? SB_SYS_TVR
                          : f == Family::jif ? SB_SYS_JIF
                                             : SB_SYS_FTP);
        const qx_handle_t before = p.instr->instrHandle;
        ASSERT_NE(before, QX_INVALID_HANDLE);
        ASSERT_EQ(inst_reconnect(p.instr), 0);
        ASSERT_NE(p.instr->instrHandle, QX_INVALID_HANDLE);
        uint8_t v = 0;
        EXPECT_EQ(uz_sw_version(p.instr, &v), 0) << "the re-opened link answers";
        // With no emulator state changed, the re-opened link answers version 14.
        EXPECT_EQ(v, 14);
    }
    // A zero-initialised record whose board type is SB_BD_NOTNEEDED reconnects successfully
    // without any board link.
    sys_info_t r{};
    r.instrBdType = SB_BD_NOTNEEDED;
    EXPECT_EQ(inst_reconnect(&r), 0);
}

} // namespace
