// The supply and scanner checks of the serial board families: the board's check
// numbers, the codes they give, the board error text and the reading line.
#include <gtest/gtest.h>

#include <string>

#include "power_fixture.h"
#include "qx/calibration.h"

namespace {

using namespace qx::test;
using qx::sim::BoardState;

// Runs the full check with its three integer arguments at 0; the tests below pass them directly
// when one matters.
int run_check(sys_info_t *instr)
{
    return inst_power_check(instr, 0, 0, 0);
}

TEST(PowerCheck, SupplyNumbersGiveTheirCodeTextAndReading)
{
    // Each case sets the board's check number for a family. It expects the error text and code
    // and, for a supply with a reading, one line giving the reading and its accepted range.
    struct Case {
        Family family;
        int sysType;
        uint8_t number;
        int code;
        const char *error;
        const char *reading; // empty: no reading line
    };
    // Readings: +12 V 120, +15 V 150, -15 V 30, +200 V 200.
    const Case cases[] = {
        {Family::xrtv, SB_SYS_BRISKTV, 4, ERR_INST_POWER, "Error: Over voltage +12 volt power supply\n",
         "+12V PS test value 120 out of range [197,210]\n"},
        {Family::xrtv, SB_SYS_BRISKTV, 7, ERR_INST_POWER, "Error: Under voltage +15 volt power supply\n",
         "+15V PS test value 150 out of range [212,228]\n"},
        {Family::xrtv, SB_SYS_BRISKTV, 9, ERR_INST_POWER, "Error: Under voltage -15 volt power supply\n",
         "-15V PS test value 30 out of range [7,22]\n"},
        {Family::xrtv, SB_SYS_BRISKTV, 10, ERR_INST_POWER, "Error: Over voltage +200 volt power supply\n",
         ""},
        {Family::xrtv, SB_SYS_BRISKTV, 12, ERR_HW_FAIL, "Error: No LCA installed\n", ""},
        {Family::tvr, SB_SYS_TVR, 3, ERR_INST_POWER, "Error: Over voltage +12 volt power supply\n",
         "+12V PS test value 120 out of range [197,210]\n"},
        {Family::tvr, SB_SYS_TVR, 6, ERR_INST_POWER, "Error: Under voltage +15 volt power supply\n",
         "+15V PS test value 150 out of range [215,231]\n"},
        {Family::tvr, SB_SYS_KST, 8, ERR_INST_POWER, "Error: Under voltage -15 volt power supply\n",
         "-15V PS test value 30 out of range [7,22]\n"},
        {Family::jif, SB_SYS_JIF, 2, ERR_INST_POWER, "Error: Under voltage +12 volt power supply\n",
         "+12V PS test value 120 out of range [197,210]\n"},
        {Family::jif, SB_SYS_JIF, 3, ERR_INST_POWER, "Error: Over voltage +15 volt power supply\n",
         "+15V PS test value 150 out of range [215,231]\n"},
        {Family::jif, SB_SYS_JIF, 6, ERR_INST_POWER, "Error: Under voltage -15 volt power supply\n",
         "-15V PS test value 30 out of range [7,22]\n"},
        {Family::ftp, SB_SYS_FTP, 3, ERR_INST_POWER, "Error: Under voltage +12 volt power supply\n",
         "+12V PS test value 120 out of range [197,210]\n"},
        {Family::ftp, SB_SYS_FTP, 4, ERR_INST_POWER, "Error: Over voltage +15 volt power supply\n",
         "+15V PS test value 150 out of range [212,228]\n"},
        {Family::ftp, SB_SYS_FTP, 7, ERR_INST_POWER, "Error: Under voltage -15 volt power supply\n",
         "-15V PS test value 30 out of range [7,22]\n"},
    };
    // On XRTV number 4 is +12 V over-voltage, but on FTP 4 is the +15 V supply. The +15 V reading
    // 150 is checked against [212,228] on XRTV and FTP, and [215,231] on TVR and JIF; KST uses the
    // TVR numbers.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.family)) + " number " + std::to_string(c.number));
        PoweredBoard p(c.family, c.sysType);
        p.board.emu.with_state([&](BoardState &s) {
            // All four readings are set in every case; only the one for the named supply is
            // printed, and the +200 V and LCA cases print none.
            s.powerChk = c.number;
            s.adcP12 = 120, s.adcP15 = 150, s.adcN15 = 30, s.adcP200 = 200;
        });
        CapturedMessages m;
        EXPECT_EQ(run_check(p.instr), c.code);
        EXPECT_EQ(m.text(), std::string(c.error) + c.reading);
    }
}

TEST(PowerCheck, ReadingFailureAfterSupplyNumberPrintsNoReading)
{
    PoweredBoard p(Family::tvr, SB_SYS_TVR);
    p.board.emu.with_state([](BoardState &s) { s.powerChk = 3; });
    // The power check answers, the +12 V read is refused.
    p.board.emu.inject(Fault::none);
    for (int i = 0; i < 8; ++i)
        p.board.emu.inject(Fault::nak);
    CapturedMessages m;
    // The supply code stands, but no reading line is printed.
    EXPECT_EQ(run_check(p.instr), ERR_INST_POWER);
    EXPECT_EQ(m.text().find("PS test value"), std::string::npos) << m.text();
}

TEST(PowerCheck, AttenuatorOutIsAnErrorOnlyWithTheAttenuatorFlag)
{
    for (int sysType : {SB_SYS_TVR, SB_SYS_KST}) {
        PoweredBoard p(Family::tvr, sysType);
        // ddVolt 20 reads as the attenuator out, which is an error only when the third argument is
        // 1; ddVolt 19 fails even without it.
        p.board.emu.with_state([](BoardState &s) { s.ddVolt = 20; });
        CapturedMessages m;
        EXPECT_EQ(inst_power_check(p.instr, 0, 0, 0), 0) << sysType;
        EXPECT_EQ(m.text(), "");
        EXPECT_EQ(inst_power_check(p.instr, 0, 1, 0), ERR_HW_FAIL) << sysType;
        // m is not cleared, so this being the whole text also shows that the first call printed
        // nothing.
        EXPECT_EQ(m.text(), "Error: Attenuator in out position\n");
        p.board.emu.with_state([](BoardState &s) { s.ddVolt = 19; });
        EXPECT_EQ(inst_power_check(p.instr, 0, 0, 0), ERR_HW_FAIL) << "other numbers fail without the flag";
    }
}

TEST(PowerCheck, LargeApertureStatesAndTripBits)
{
    struct Case {
        uint8_t pzt3, pwrChk, status;
        int retry;
        int code;
        const char *text;
        int resets; // pzt3 reset requests expected
    };
    // Status bits 1, 2 and 4 name trips #1, #2 and #3, so 5 gives #1 #3; a missing connection or
    // switch gives ERR_INST_POWER.
    const Case cases[] = {
        {0, 1, 0, 0, ERR_INST_POWER, "Large Aperture PZT Not Connected\n", 0},
        {1, 0, 0, 0, ERR_INST_POWER, "Large Aperture PZT Switch Not On\n", 0},
        {1, 1, 0, 0, 0, "", 0},
        {1, 1, 5, 0, ERR_PZT_TRIP, "Large Aperture PZT Overcurrent Trip #1 #3\n", 0},
        {1, 1, 2, 0, ERR_PZT_TRIP, "Large Aperture PZT Overcurrent Trip #2\n", 0},
        {1, 1, 7, 1, ERR_HW_FAIL, "Large Aperture PZT Overcurrent Trip #1 #2 #3\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " retry " + std::to_string(c.retry));
        PoweredBoard p(Family::tvr, SB_SYS_TVR);
        p.board.emu.with_state(
            [&](BoardState &s) { s.pzt3 = c.pzt3, s.pzt3PwrChk = c.pwrChk, s.pzt3Status = c.status; });
        CapturedMessages m;
        // With retry, a trip sends one PZT3_RESET and the result becomes ERR_HW_FAIL instead of
        // ERR_PZT_TRIP.
        EXPECT_EQ(tvr_power_check(p.instr, 1, 0, c.retry), c.code);
        EXPECT_EQ(m.text(), c.text);
        int resets = 0;
        for (const auto &name : p.commands())
            resets += name == "PZT3_RESET";
        EXPECT_EQ(resets, c.resets);
    }
}

TEST(PowerCheck, StackFaultWithRetryRepowersTheScanner)
{
    // Number 2 on XRTV and 1 on TVR is the PZT stack fault.
    struct Case {
        Family family;
        int sysType;
        uint8_t number;
        int retry;
        int code;
        int powerOns;
    };
    // On XRTV the fault is only printed, while on TVR without retry it is returned. With retry,
    // both families send one PZT_POWER and end with the supply on and result 0.
    const Case cases[] = {
        {Family::xrtv, SB_SYS_BRISKTV, 2, 0, 0, 0}, // reported, not returned
        {Family::xrtv, SB_SYS_BRISKTV, 2, 1, 0, 1},
        {Family::xrtv, SB_SYS_BRISKTV, 3, 1, 0, 1}, // ground fault
        {Family::tvr, SB_SYS_TVR, 1, 0, ERR_PZT_STACK_FAULT, 0},
        {Family::tvr, SB_SYS_TVR, 1, 1, 0, 1}, // the power-on's result replaces it
        {Family::tvr, SB_SYS_TVR, 2, 1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " retry " + std::to_string(c.retry));
        PoweredBoard p(c.family, c.sysType);
        p.instr->scannerKind = QX_SCANNER_PZT;
        p.board.emu.with_state([&](BoardState &s) { s.pztChk = c.number; });
        CapturedMessages m;
        EXPECT_EQ(inst_power_check(p.instr, 0, 0, c.retry), c.code);
        EXPECT_NE(m.text().find("PZT"), std::string::npos) << m.text();
        int ons = 0;
        for (const auto &name : p.commands())
            ons += name == "PZT_POWER";
        EXPECT_EQ(ons, c.powerOns);
        // The supply state is checked only when a power-on was expected.
        if (c.powerOns) {
            EXPECT_EQ(p.board.emu.state().pztPower, 1);
        }
    }
}

TEST(PowerCheck, WrongBoards)
{
    PoweredBoard p(Family::jif, SB_SYS_JIF);
    // The XRTV check refuses a JIF board.
    EXPECT_EQ(xr_power_check(p.instr, 0), ERR_WRONG_INSTR_BOARD);
    p.instr->instrBdType = SB_BD_NOTNEEDED;
    // A board type that needs no instrument board passes with 0, while KV is refused.
    EXPECT_EQ(inst_power_check(p.instr, 0, 0, 0), 0);
    p.instr->instrBdType = SB_BD_KV;
    EXPECT_EQ(inst_power_check(p.instr, 0, 0, 0), ERR_WRONG_INSTR_BOARD);
    // Restores the board type the fixture was built with.
    p.instr->instrBdType = SB_BD_JIF;
}

} // namespace
