/*
 * Tests the system calibration reader end to end. read_cal_text parses text into a fresh record,
 * and sb_readCal fills a numbered slot of the global sysInfo table from a file path, from a "+"
 * statement, or from the default file when the name is null. Cases check the return code, the
 * captured messages and the resulting fields, including values derived after the last line. A bad
 * statement is reported with its line and reading goes on. An unrecognized keyword, or ten
 * messages, stops the read. Tests that use a slot clear it before and after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "cal_test_util.h"

using namespace qx::cal;
using namespace qx::cal::test;

namespace {

// Five lines that make a complete TVR record.
const std::string base = "# Kelm System Calibration File\n"
                         "BriskTV  11  05  1234\n"
                         "Version  Matrox  2  TVR\n"
                         "InstrComm  COM1\n"
                         "Camera Type XC77\n"
                         "LLC Target 150\n";
// Without a file name, as with read_cal_text, every error block begins with this header.
const std::string header = "Error(s) reading system calibration info:\n";

struct Read {
    int rc;
    std::string messages;
};

// Captures everything printed during one read_cal_text call, so a case compares the whole message
// text together with the code.
Read read(FreshRecord &r, const std::string &text)
{
    qx::test::CapturedMessages out;
    int rc = read_cal_text(*r, text);
    return {rc, out.text()};
}

// Each sample file reads into slot 0 with only its opening line printed, and the slot then holds
// that path as calFileName.
TEST(CalReader, SampleFilesReadWithoutMessages)
{
    for (const char *name :
         {"xrtv_pifoc.cal", "tvr_wave_monitor.cal", "can_lyra.cal", "tundra.cal", "ftp_system.cal"}) {
        SCOPED_TRACE(name);
        clear_slot(0);
        qx::test::CapturedMessages out;
        std::string path = examples(name);
        EXPECT_EQ(sb_readCal(0, path.c_str()), 0);
        EXPECT_EQ(out.text(), "Reading system calibration file: \"" + path + "\"\n");
        EXPECT_STREQ(sysInfo[0].calFileName, path.c_str());
    }
    clear_slot(0);
}

// The base text passes every completeness check. The date fields 11 05 are stored as 1105, the
// camera token maps to SB_CAM_XC77CE, and because no LLC Range is given the TVR board gets 10 to
// 159.
TEST(CalReader, BaseIsComplete)
{
    FreshRecord r;
    Read res = read(r, base);
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.messages, "");
    EXPECT_EQ(r->sysType, SB_SYS_BRISKTV);
    EXPECT_EQ(r->sysDate, 1105);
    EXPECT_EQ(r->instrBdType, SB_BD_TVR);
    EXPECT_EQ(r->cameraType, SB_CAM_XC77CE);
    EXPECT_EQ(r->llcRange[0], 10); // derived for TVR boards
    EXPECT_EQ(r->llcRange[1], 159);
}

// Each bad statement on line 7, followed by a good line that must still be read.
TEST(CalReader, BadStatementsReportTheirMessageAndLine)
{
    // lineMessage is false for the checks that need a NomMag or SysMag line first; their message
    // is printed without a line report. An empty messages string means the statement fails with
    // only the line report.
    struct Case {
        const char *statement;
        const char *messages; // before "Error in line 7."
        bool lineMessage;
    } cases[] = {
        {"Unit 9", "9 out of range [0,7]\n", true},
        {"Unit x", "", true},
        {"Camera", "Unexpected end-of-line.\n", true},
        {"Camera Foo", "Unrecognized token \"Foo\"\n", true},
        {"Camera Zoom", "Unexpected token.\n", true},
        {"Camera Type", "Unexpected token.\n", true},
        {"Camera Type Hene", "Unexpected token.\n", true},
        {"Camera Align", "Unexpected end-of-line.\n", true},
        {"Camera File a b c d e f g", "Too many camera file names.\n", true},
        {"Camera File a 5", "Expected non-numeric string.\n", true},
        {"Camera Bad [1,2] (3,4)", "Syntax error.\n", true},
        {"Camera BPixels [1;2]", "Syntax error.\n", true},
        {"Camera Bad [701,2]", "701 out of range [0,700]\n", true},
        {"Camera Bpix 1 7", "Expected non-numeric string.\n", true},
        {"Camera Config 1 16", "16 out of range [0,15]\n", true},
        {"Camera Trans 0 1 1",
         "A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.\n", false},
        {"BriskTV 11 05 1234 Q", "Unrecognized string.\n", true},
        {"BriskTV 11 05 1234 5", "Expected non-numeric string.\n", true},
        {"BriskTV 11 53 1234", "53 out of range [1,52]\n", true},
        {"Version Matrox 2", "Unexpected end-of-line.\n", true},
        {"Version Hene 2 TVR", "Unexpected token.\n", true},
        {"Light", "Unexpected end-of-line.\n", true},
        {"Light Diode", "At least one wavelength value required.\n", true},
        {"Light White 0.5 x", "Syntax error.\n", true},
        {"Light White [0.5 0.1]", "Syntax error.\n", true},
        {"Light White 16", "16 out of range [0.1,15]\n", true},
        {"LLC", "Unexpected end-of-line.\n", true},
        {"LLC Target 63", "63 out of range [64,255]\n", true},
        {"LLC Range 1 2 x", "Expected number.\n", true},
        {"LLC Instr Hene COM2", "", true},
        {"NomMag", "Expected number.\n", true},
        {"NomMag 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", "Too many NomMag or SysMag values.\n", true},
        {"Pifoc 12 1.0 0.004", "Beta = 0.004 is non-zero and is not in range [0.005,0.1]\n", true},
        {"Ramp Clock x", "Unexpected token.\n", true},
        {"ADC", "Unexpected end-of-line.\n", true},
        {"Turret 1 x", "", true},
        {"PidVals_X Medium 1 2 3 4 0 5 0 0 0 0", "Unrecognized string.\n", true},
        {"PidVals_X Camera 1 2 3 4 0 5 0 0 0 0", "Unrecognized string.\n", true},
        {"PidVals_X 1 2 3 4 2 5 0 0 0 0", "2 out of range [0,1]\n", true},
        {"TempSensor Orbex COM3", "", true},
        {"SdcCal 1 2 x", "", true},
        {"SleepTimeout 5:47:45", "Value out-of-range.\n", true},
        {"SleepTimeout 5;47", "Syntax error.\n", true},
        {"DiffDiskFraction 0", "0 out of range (0,2]\n", true},
        {"wmTuneRange 1", "Expected number.\n", true},
        {"wmMaxBuckets 1 2147483648", "2147483647 out of range [0,2147483647]\n", true},
        {"DynWaveGen 1 2 95", "95 out of range [96,126] and 0\n", true},
        {"FTPDisper 0 1 2",
         "A NomMag or SysMag specification must appear\nbefore an FTPDisper or FTPAvg_K0 specification.\n",
         false},
        {"FTPDmiCenter 0 1 2",
         "A NomMag or SysMag specification must appear\nbefore an FTPDmiCenter specification.\n", false},
        {"FTPTiltCenter 0 1 2",
         "A NomMag or SysMag specification must appear\nbefore an FTPTiltCenter specification.\n", false},
        {"FTPZeroGagePer 100:0:0:1", "Value out-of-range.\n", true},
        {"PosInstr", "Unexpected end-of-line.\n", true},
        {"Type 1", "Unexpected token.\n", true},
        {"af_gain 1", "Unexpected token.\n", true},
        {"InstrName \"open", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        FreshRecord r;
        Read res = read(r, base + c.statement + "\nUnit 3\n");
        EXPECT_EQ(res.rc, ERR_SB_CALFILE_INVALID);
        std::string expected = header + c.messages + (c.lineMessage ? "Error in line 7.\n" : "");
        EXPECT_EQ(res.messages, expected);
        EXPECT_EQ(r->unitNumber, 3); // the next line was still read
    }
}

TEST(CalReader, FtpStatementsAfterMagnifications)
{
    struct Case {
        const char *statement;
        const char *message;
        int rc;
    } cases[] = {
        {"FTPDisper 0 1", "Not enough FTPDisper or FTPAvg_K0 values.\n", ERR_SB_CALFILE_SYNTAX},
        {"FTPAvg_K0 0 1 2 3 4 5 6 7 8 9 10 11", "Too many FTPDisper or FTPAvg_K0 values.\n",
         ERR_SB_CALFILE_SYNTAX},
        {"FTPDisper 0 7 1", "7 out of range [-6.28319,6.28319]\n", ERR_SB_CALFILE_VALUE_RANGE},
        {"FTPAvgK0 14 1 2", "", 0},
        {"FTPSysInitPer 100:0:0:0", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        FreshRecord r;
        // no trailing line end: the read returns the last statement's status
        Read res = read(r, base + "NomMag 1 2\n" + c.statement);
        EXPECT_EQ(res.rc, c.rc);
        if (c.rc != 0)
            EXPECT_EQ(res.messages, header + c.message + "Error in line 8.\n");
        else
            EXPECT_EQ(res.messages, "");
    }
}

// An unrecognized keyword ends the read at once with the syntax status and no line report. Values
// from earlier lines stay set, including the quoted name with its blank, and the later Unit 5 is
// never applied.
TEST(CalReader, UnrecognizedKeywordStopsAtOnce)
{
    FreshRecord r;
    Read res = read(r, "Unit 4\nInstrName \"A B\"\nBogus 1\nUnit 5\n");
    EXPECT_EQ(res.rc, ERR_SB_CALFILE_SYNTAX);
    EXPECT_EQ(res.messages, header + "Unrecognized token \"Bogus\"\n");
    EXPECT_EQ(r->unitNumber, 4);
    EXPECT_STREQ(r->instrName, "A B");
}

TEST(CalReader, TenMessagesStopTheRead)
{
    FreshRecord r;
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += "Unit 9\n";
    Read res = read(r, text + "InstrName X\n");
    EXPECT_EQ(res.rc, ERR_SB_CALFILE_VALUE_RANGE); // the fifth line's status
    std::string expected = header;
    for (int line = 1; line <= 5; ++line)
        expected += "9 out of range [0,7]\nError in line " + std::to_string(line) + ".\n";
    EXPECT_EQ(res.messages, expected);
    EXPECT_EQ(r->instrName, nullptr);
}

// A statement cut off by the end of the text returns ERR_EOF without a message.
TEST(CalReader, EndOfFileInsideAValue)
{
    FreshRecord r;
    Read res = read(r, "Unit 2\nUnit");
    EXPECT_EQ(res.rc, ERR_EOF);
    EXPECT_EQ(res.messages, "");
    // an integer is found on the next line
    res = read(r, base + "Unit\n6\n");
    // The integer reader skips line ends while it looks for the value, as the lexer's Numbers test
    // shows, so the split statement succeeds.
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(r->unitNumber, 6);
}

TEST(CalReader, FileEndWhereABadPixelShouldStart)
{
    FreshRecord r;
    Read res = read(r, base + "Camera Bad");
    EXPECT_EQ(res.rc, ERR_SB_CALFILE_SYNTAX);
    EXPECT_EQ(res.messages, header + "Syntax error.\nError in line 7.\n");
    // inside an item the file end is still the end of an open value
    res = read(r, base + "Camera Bad [1,");
    EXPECT_EQ(res.rc, ERR_EOF);

    qx::test::CapturedMessages out;
    clear_slot(1);
    EXPECT_EQ(sb_readCal(1, "+Camera Bad"), ERR_SB_CALFILE_SYNTAX);
    EXPECT_EQ(out.text(), "Error(s) reading system calibration info\n\"+Camera Bad\":\nSyntax error.\n");
    clear_slot(1);
}

// Builds count items of the form [i,i+1] starting at from; bad_pixels(0, 2) gives " [0,1] [1,2]".
std::string bad_pixels(int from, int count)
{
    std::string items;
    for (int i = from; i < from + count; ++i)
        items += " [" + std::to_string(i) + "," + std::to_string(i + 1) + "]";
    return items;
}

// The record holds forty bad pixels; the forty-first is refused, whether it comes in
// the file or in a "+" statement appending to pixels already held.
TEST(CalReader, FortyFirstBadPixelIsRefused)
{
    {
        FreshRecord r;
        Read res = read(r, base + "Camera Bad" + bad_pixels(0, 40) + "\n");
        EXPECT_EQ(res.rc, 0) << res.messages;
        EXPECT_EQ(r->cameraBadPixels[39][0], 39);
        EXPECT_EQ(r->cameraBadPixels[39][1], 40);

        res = read(r, base + "Camera Bad" + bad_pixels(0, 20) + "\nCamera BPixels" + bad_pixels(20, 21) +
                          "\nUnit 3\n");
        EXPECT_EQ(res.rc, ERR_SB_CALFILE_INVALID);
        EXPECT_EQ(res.messages, header + "Too many camera bad pixels.\nError in line 8.\n");
        EXPECT_EQ(r->cameraBadPixels[39][0], 39);
        EXPECT_EQ(r->unitNumber, 3);
    }

    // Slot 1 is read from a file holding held pixels, then a "+" statement adds items starting at
    // 100. With 39 held and 1 added, the item fits at index 39. With 39 held and 2 added, the
    // first item still lands at index 39 before the second is refused. With 40 held and 1 added,
    // the item is refused and index 39 keeps 39.
    struct Case {
        int held;
        int added;
        int rc;
    } cases[] = {{39, 1, 0}, {39, 2, ERR_SB_CALFILE_VALUE_RANGE}, {40, 1, ERR_SB_CALFILE_VALUE_RANGE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.added) + " added");
        clear_slot(1);
        std::string file_text = base + "Camera Bad" + bad_pixels(0, c.held) + "\n";
        qx::test::TempDir dir;
        std::string path = dir.file("pixels.cal");
        qx::test::write_file(path, file_text);
        ASSERT_EQ(sb_readCal(1, path.c_str()), 0);
        qx::test::CapturedMessages out;
        std::string statement = "+Camera Bad" + bad_pixels(100, c.added);
        EXPECT_EQ(sb_readCal(1, statement.c_str()), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(out.text(), "");
            EXPECT_EQ(sysInfo[1].cameraBadPixels[c.held][0], 100);
        } else {
            EXPECT_NE(out.text().find("Too many camera bad pixels.\n"), std::string::npos) << out.text();
        }
        // nothing is written past the fortieth entry
        EXPECT_EQ(sysInfo[1].cameraBadPixels[SB_MAX_BAD_PIXELS - 1][0], c.held == 40 ? 39 : 100);
    }
    clear_slot(1);
}

// Each text stops short of a complete record for its system type. message is printed under the
// header with the incomplete status, or with the invalid status for bad pixels given twice. sink
// holds warnings printed earlier without the header. Some warning-only cases still fail, such as
// the wave monitor texts missing comm or OPD info, and others succeed with only a warning, such as
// a missing MotionCtrl or system gain.
TEST(CalReader, CompletenessChecks)
{
    struct Case {
        std::string text;
        const char *message;
        int rc;
        const char *sink; // warnings that go straight to the sink
    } cases[] = {
        {"", "Missing system type info.", ERR_SB_CALFILE_INCOMPLETE, ""},
        {"BriskTV 1 1 100\n", "Missing frame grabber and instrument board Version info.",
         ERR_SB_CALFILE_INCOMPLETE, ""},
        {"BriskTV 1 1 100\nVersion None 0 TVR\n", "Missing InstrComm info.", ERR_SB_CALFILE_INCOMPLETE, ""},
        {"Tundra 1 1 100\nVersion None 0 Tundra\n", "Missing InvertData info.", ERR_SB_CALFILE_INCOMPLETE,
         ""},
        {"TvrCan 1 1 100\nVersion None 0 CAN\n", "Missing MAC Address for CAN bus.",
         ERR_SB_CALFILE_INCOMPLETE, ""},
        {"TvrCan 1 1 100\nVersion None 0 CAN\nMacAddress 1 2 3 4 5 6\n", "Missing LLCTarget info.",
         ERR_SB_CALFILE_INCOMPLETE, ""},
        {"BriskTV 1 1 100\nVersion Matrox 0 None\n", "Missing Camera Type info.", ERR_SB_CALFILE_INCOMPLETE,
         ""},
        {"BriskTV 1 1 100\nVersion None 0 XRTV\nInstrComm C\n", "Missing Light info.",
         ERR_SB_CALFILE_INCOMPLETE, ""},
        {"BriskXR 1 1 100\nVersion None 0 None\n", "Missing PIFOC info.", ERR_SB_CALFILE_INCOMPLETE, ""},
        {"BriskTV 1 1 100\nVersion None 0 None\nCamera Bad [1,1]\nCamera Bpix 1 bp.txt\n",
         "Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix",
         ERR_SB_CALFILE_INVALID, ""},
        {"FTP 1 1 100\nVersion None 0 None\nInvertData 0\nPifoc 1\n", nullptr, 0,
         "Missing MotionCtrl info.\n"},
        {"KST 1 1 100\nVersion None 0 None\n", nullptr, ERR_SB_CALFILE_INCOMPLETE,
         "Calibration file missing wave monitor comm info\nCalibration file missing wave monitor OPD info\n"},
        {"KST 1 1 100\nVersion None 0 None\nWmComm COM3\n", nullptr, ERR_SB_CALFILE_INCOMPLETE,
         "Calibration file missing wave monitor OPD info\n"},
        {"KST_CAN 1 1 100\nVersion None 0 CAN\nMacAddress 1 2 3 4 5 6\nWmMonOPD 0.25\n", nullptr,
         ERR_SB_CALFILE_INCOMPLETE, "Calibration file missing wave monitor comm info\n"},
        {"KST 1 1 100\nVersion None 0 None\nWmComm COM3\nWmMonOPD 0.25\n", nullptr, 0, ""},
        {"WsTvr 1 1 100\nVersion None 0 None\n", nullptr, 0, "Calibration file missing system gain.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FreshRecord r;
        Read res = read(r, c.text);
        EXPECT_EQ(res.rc, c.rc);
        std::string expected = c.sink;
        if (c.message != nullptr)
            expected += header + c.message + "\n";
        EXPECT_EQ(res.messages, expected);
    }
}

// After the last line, llcRange is filled from the board, light and camera. A given LLC Range is
// kept for JIF, XRTV and a board of None, but is replaced for the Tundra board with LED light and
// for NotNeeded. An XRTV board with HeNe light gets 0 to 100 as its second pair unless four values
// are given. A CAN board gets 0 to 65535 for both pairs.
TEST(CalReader, DerivedLlcRanges)
{
    struct Case {
        const char *text;
        int range[4];
    } cases[] = {
        {"JIF 1 1 100\nVersion None 0 JIF\nInstrComm C\n", {10, 159, 0, 0}},
        {"JIF 1 1 100\nVersion None 0 JIF\nInstrComm C\nLLC Range 1 2\n", {1, 2, 0, 0}},
        {"RDX25 1 1 100\nVersion None 0 Tundra\nLight LED 0.5\nLLC Range 1 2\n", {2, 532, 0, 0}},
        {"RDX25 1 1 100\nVersion Matrox 0 Tundra\nLight LED 0.5\nCamera Type DGFLY1024\n", {2, 800, 0, 0}},
        {"MicroVane 1 1 100\nVersion None 0 Tundra\nInvertData 1\nLight White 1\n", {0, 4095, 0, 0}},
        {"BriskTV 1 1 100\nVersion None 0 NotNeeded\nLLC Range 1 2\n", {10, 159, 0, 0}},
        {"BriskTV 1 1 100\nVersion None 0 FTP\nInstrComm C\n", {0, 3685, 0, 0}},
        {"BriskTV 1 1 100\nVersion None 0 XRTV\nInstrComm C\nLight HeNe 1\nLLC Range 5 6\n", {5, 6, 0, 100}},
        {"BriskTV 1 1 100\nVersion None 0 XRTV\nInstrComm C\nLight HeNe 1\nLLC Range 5 6 7 8\n",
         {5, 6, 7, 8}},
        {"TvrCan 1 1 100\nVersion None 0 CAN\nInstrComm C\nLLC Target 99\n", {0, 65535, 0, 65535}},
        {"BriskTV 1 1 100\nVersion None 0 None\nLLC Range 1 2 3 4\n", {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FreshRecord r;
        Read res = read(r, c.text);
        ASSERT_EQ(res.rc, 0) << res.messages;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r->llcRange[i], c.range[i]) << i;
    }
}

// On the base TVR record, Zoom is refused with a message, yet the read returns 0 and zoom ends at
// 0. On the CAN record in lyra, IgnoreDualBrushMotor makes Turret and Zoom refused, leaving turret
// at 0 and 1 and zoom at 0. Without that line both values stand.
TEST(CalReader, MotorCorrections)
{
    FreshRecord r;
    Read res = read(r, base + "Zoom 2\n");
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.messages, header + "This instrument cannot have a motorized zoom.\n");
    EXPECT_EQ(r->zoom, 0);

    const std::string lyra = "LYRA70 1 1 100\nVersion None 0 CAN\nMacAddress 1 2 3 4 5 6\nPifoc 1\n";
    res = read(r, lyra + "Turret 3 4\nZoom 2\nIgnoreDualBrushMotor\n");
    EXPECT_EQ(res.rc, 0);
    EXPECT_EQ(res.messages, header +
                                "This instrument cannot have a motorized turret, no dual brush motor board.\n"
                                "This instrument cannot have a motorized zoom, no dual brush motor board.\n");
    EXPECT_EQ(r->turret[0], 0);
    EXPECT_EQ(r->turret[1], 1);
    EXPECT_EQ(r->zoom, 0);
    res = read(r, lyra + "Turret 3 4\nZoom 2\n");
    EXPECT_EQ(res.messages, "");
    EXPECT_EQ(r->turret[1], 4);
    EXPECT_EQ(r->zoom, 2);
}

// Wavelengths are written in micrometres and stored in metres, so 0.55 becomes 0.55e-6. For the
// TVR base, slots that are not given hold the 0.6328e-6 value, and a bracketed pair sets both
// wavelength and bandwidth. For the other boards shown, slots after those given stay 0.
TEST(CalReader, Light)
{
    struct Case {
        std::string text;
        double wl[4];
        double bw[4];
    } cases[] = {
        {base + "Light HeNe\n", {0.6328e-6, 0.6328e-6, 0.6328e-6, 0.6328e-6}, {0, 0, 0, 0}},
        {base + "Light White 0.55 [0.65,0.05]\n",
         {0.55e-6, 0.65e-6, 0.6328e-6, 0.6328e-6},
         {0, 0.05e-6, 0, 0}},
        {"RDX25 1 1 100\nVersion None 0 Tundra\nLight LED 0.5\n", {0.5e-6, 0, 0, 0}, {0, 0, 0, 0}},
        {"BriskTV 1 1 100\nVersion None 0 Tundra\nLight Diode 10\n", {10e-6, 0, 0, 0}, {0, 0, 0, 0}},
        {"BriskTV 1 1 100\nVersion None 0 CAN\nInstrComm C\nLight HeNe\n", {6.328e-7, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FreshRecord r;
        Read res = read(r, c.text);
        ASSERT_EQ(res.rc, 0) << res.messages;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(r->wavelengths[i].wavelength, c.wl[i], 1e-15) << i;
            EXPECT_NEAR(r->wavelengths[i].bandwidth, c.bw[i], 1e-15) << i;
        }
    }
}

TEST(CalReader, StatementValues)
{
    FreshRecord r;
    // SleepTimeout 5:47:44 gives 5*3600 + 47*60 + 44 = 20864 seconds, and the FTPTemperature
    // period is read as days, hours, minutes and seconds. SysMag and NomMag come before Camera
    // Trans so that it passes the ordering check.
    Read res = read(r, base + "SleepTimeout 5:47:44\nFTPTemperature 1:2:3:4 0.5\nwmMaxBuckets 10 4096\n"
                              "SysMag 1 2\nNomMag 1 2\nCamera Trans 14 -2047 2047\n"
                              "PidVals_Y Slow -1 2 3 4 1 5 0.5 -0.5 1 -1\nMacAddress ff 0a 1 x 0100 7F\n"
                              "Camera File a NULL c\nPosInstr Heid COM4 123\nPosInstr Orbex COM5\n"
                              "XAxisBacklash 0.1\nDynWaveGen 42 30 0\n");
    ASSERT_EQ(res.rc, 0) << res.messages;
    EXPECT_EQ(r->sleepTimeout, 20864);
    EXPECT_EQ(r->ftpInfo->tempPeriod, 86400 + 2 * 3600 + 3 * 60 + 4);
    EXPECT_EQ(r->ftpInfo->tempThreshold, 0.5);
    // two ints: a second limit beyond the largest int is held as that int
    EXPECT_EQ(sizeof r->wmMaxBuckets, 2 * sizeof(int32_t));
    EXPECT_EQ(r->wmMaxBuckets[1], 2147483647);
    EXPECT_EQ(r->cameraTrans[14][0], -2047);
    ASSERT_NE(r->pidVals[6], nullptr);
    // PidVals_Y Slow writes only the slow set of entry 6, and MacAddress reads ff, 0a and 7F as
    // hex while x and 0100 both give 0.
    EXPECT_EQ(r->pidVals[6]->slow.propGain, -1);
    EXPECT_EQ(r->pidVals[6]->fast.propGain, 700); // the set left out holds the defaults
    EXPECT_FLOAT_EQ(r->pidVals[6]->slow.filterD2, -1.0f);
    const uint8_t mac[6] = {0xFF, 0x0A, 0x01, 0x00, 0x00, 0x7F};
    EXPECT_EQ(std::memcmp(r->canInfo->macAddress, mac, 6), 0);
    EXPECT_STREQ(r->cameraFile[0], "a");
    // The word NULL as a camera file name leaves that entry null.
    EXPECT_EQ(r->cameraFile[1], nullptr);
    EXPECT_STREQ(r->cameraFile[2], "c");
    // A second PosInstr replaces the first and clears the configuration the first one set.
    EXPECT_EQ(r->posInstrType, SB_POS_ORBEX);
    EXPECT_EQ(r->posInstrConfig, nullptr); // the earlier configuration is gone
    // XAxisBacklash is held with float precision, so 0.1 compares equal only to 0.1f widened to
    // double.
    EXPECT_EQ(r->xAxisBacklash, static_cast<double>(0.1f));
    // DynWaveGen gives three values, and the fourth slot holds -1.
    EXPECT_EQ(r->dynWaveGen->val[0], 42);
    EXPECT_EQ(r->dynWaveGen->val[3], -1);
    // A second wmMaxBuckets value that fits is scaled by 1048576: 2047 gives 2146435072, while
    // 4096 above would pass the int maximum.
    ASSERT_EQ(read(r, base + "wmMaxBuckets 10 2047\n").rc, 0);
    EXPECT_EQ(r->wmMaxBuckets[1], 2047 * 1048576);
}

TEST(CalReader, MagnificationCountsMustAgree)
{
    FreshRecord r;
    Read res = read(r, base + "SysMag 1 2 3\nNomMag 1 2");
    EXPECT_EQ(res.rc, ERR_SB_CALFILE_INCONSISTENT);
    EXPECT_EQ(res.messages,
              header + "The number of NomMag values and\nthe number of SysMag values are mismatched.\n"
                       "Error in line 8.\n");
    EXPECT_EQ(r->numMags, 3);
}

// The R after the date sets sysRFlag, and a later read of the same record without it clears the
// flag.
TEST(CalReader, SystemFlagRDoesNotOutliveItsFile)
{
    FreshRecord r;
    ASSERT_EQ(read(r, "BriskTV 11 05 1234 R\nVersion None 0 None\n").rc, 0);
    EXPECT_EQ(r->sysRFlag, 1);
    ASSERT_EQ(read(r, "BriskTV 11 05 1234\nVersion None 0 None\n").rc, 0);
    EXPECT_EQ(r->sysRFlag, 0);
}

// Puts a CR before each LF and checks that the CR LF text reads into the same record as the LF
// text, field by field, including the quoted name with a blank.
TEST(CalReader, WindowsLineEndsReadTheSame)
{
    std::string crlf;
    for (char c : base + "Camera File \"a b\" x\nSysMag 1 2\n") {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    FreshRecord a, b;
    ASSERT_EQ(read(a, base + "Camera File \"a b\" x\nSysMag 1 2\n").rc, 0);
    Read res = read(b, crlf);
    ASSERT_EQ(res.rc, 0) << res.messages;
    EXPECT_EQ(record_differences(*a, *b), "");
}

// Slot 1 is read from the sample file, and a fresh record read from the same text serves for
// comparison.
TEST(CalReader, SingleStatementForm)
{
    clear_slot(1);
    ASSERT_EQ(sb_readCal(1, examples("xrtv_pifoc.cal").c_str()), 0);
    FreshRecord before;
    ASSERT_EQ(read(before, qx::test::read_file(examples("xrtv_pifoc.cal"))).rc, 0);

    qx::test::CapturedMessages out;
    EXPECT_EQ(sb_readCal(1, "+Unit 5"), 0);
    EXPECT_EQ(sysInfo[1].unitNumber, 5);
    // unitNumber is put back so the comparison shows that "+Unit 5" changed nothing else in the
    // slot.
    sysInfo[1].unitNumber = before->unitNumber;
    EXPECT_EQ(record_differences(sysInfo[1], *before), "");

    // bad pixels are appended after the ones already held
    EXPECT_EQ(sb_readCal(1, "+Camera Bad [1,1]"), 0);
    // The sample holds three bad pixels, so the appended item lands at index 3.
    EXPECT_EQ(sysInfo[1].cameraBadPixels[3][0], 1);
    EXPECT_EQ(out.text(), "");

    EXPECT_EQ(sb_readCal(1, "+Unit 8"), ERR_SB_CALFILE_VALUE_RANGE);
    EXPECT_EQ(out.text(), "Error(s) reading system calibration info\n\"+Unit 8\":\n8 out of range [0,7]\n");
    EXPECT_EQ(sb_readCal(1, "+Nonsense"), ERR_SB_CALFILE_SYNTAX);

    // "+DEFAULTS" resets the slot: system type 0, no comm string, -1 in the first bad pixel, the
    // 6.328e-7 wavelength and an llcRange upper bound of 0.
    EXPECT_EQ(sb_readCal(1, "+DEFAULTS"), 0);
    EXPECT_EQ(sysInfo[1].sysType, 0);
    EXPECT_EQ(sysInfo[1].instrComm, nullptr);
    EXPECT_EQ(sysInfo[1].cameraBadPixels[0][0], -1);
    EXPECT_DOUBLE_EQ(sysInfo[1].wavelengths[0].wavelength, 6.328e-7);
    EXPECT_EQ(sysInfo[1].llcRange[1], 0);
    clear_slot(1);
}

TEST(CalReader, SlotsAndFiles)
{
    qx::test::CapturedMessages out;
    // Slots 4 and -1 are refused before anything is printed.
    EXPECT_EQ(sb_readCal(4, "x"), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(sb_readCal(-1, "x"), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(out.text(), "");
    qx::test::TempDir dir;
    std::string missing = dir.file("nothing.cal");
    // A missing file gives a non-zero code, and the header names the file.
    EXPECT_NE(sb_readCal(0, missing.c_str()), 0);
    EXPECT_EQ(out.text(),
              "Error(s) reading system calibration file \"" + missing + "\":\nCannot access file.\n");
}

} // namespace

namespace {

TEST(CalReader, CustomCameraByBoard)
{
    struct Case {
        const char *board;
        const char *value;
        uint8_t cfg[10];
        const char *sink;
        bool ok;
    } cases[] = {
        {"XRTV", "", {0, 0, 0, 1, 0, 1, 1, 0, 1, 1}, "Setting interlaceFlag to 0\n", true},
        {"FTP", "1", {1, 0, 0, 1, 0, 1, 1, 0, 1, 1}, "Setting interlaceFlag to 1\n", true},
        {"TVR", "", {1, 5, 0, 0, 0, 0, 0, 0, 0, 0}, "Setting fieldCtrl to 0\n", true},
        {"JIF", "1", {1, 5, 0, 0, 0, 0, 0, 0, 0, 1}, "Setting fieldCtrl to 1\n", true},
        {"CAN", "1", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", true},
        {"NotNeeded", "", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", true},
        {"Tundra",
         "",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Error(s) reading system calibration info:\nUnexpected token.\nError in line 3.\n",
         false},
        {"TVR",
         "x",
         {1, 5, 0, 0, 0, 0, 0, 0, 0, 0},
         "Error(s) reading system calibration info:\nError in line 3.\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + c.value);
        FreshRecord r;
        qx::test::CapturedMessages out;
        std::string text = std::string("BriskTV 1 1 100\nVersion None 0 ") + c.board +
                           "\nCamera Type Custom " + c.value +
                           "\nInstrComm C\nLLC Target 100\nLight HeNe 1\n";
        EXPECT_EQ(read_cal_text(*r, text), c.ok ? 0 : ERR_SB_CALFILE_INVALID);
        EXPECT_EQ(r->cameraType, SB_CAM_CUSTOM);
        EXPECT_EQ(out.text(), c.sink);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(r->cameraConfig[i], c.cfg[i]) << i;
    }
}

// Installed as u_calloc_hook to make every allocation fail.
void *no_memory(size_t, size_t)
{
    return nullptr;
}

// With allocation failing, each statement that needs a separately allocated sub-record ends the
// read with ERR_NO_MEM, so the following Unit 1 is never applied. PidVals_A instead fails with the
// invalid status.
TEST(CalReader, SubRecordsThatCannotBeAllocated)
{
    const std::string base = "BriskTV 1 1 100\nVersion None 0 None\n";
    struct Case {
        const char *statement;
        int rc;
    } cases[] = {
        {"MacAddress 1 2 3 4 5 6\nUnit 1\n", ERR_NO_MEM},
        {"FTPDmiScale 2\nUnit 1\n", ERR_NO_MEM},
        {"TvrEncZoomConfig 1\nUnit 1\n", ERR_NO_MEM},
        {"DynWaveGen 1 2 0\nUnit 1\n", ERR_NO_MEM},
        {"Pifoc 1\nUnit 1\n", ERR_NO_MEM},
        {"PifocType 1\nUnit 1\n", ERR_NO_MEM},
        {"PidVals_A 1 2 3 4 0 5 0 0 0 0\nUnit 1\n",
         ERR_SB_CALFILE_INVALID}, // that statement fails; reading goes on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        FreshRecord r;
        qx::test::CapturedMessages out;
        u_calloc_fn saved = u_calloc_hook;
        u_calloc_hook = no_memory;
        int rc = read_cal_text(*r, base + c.statement);
        // The hook is restored before any assertion runs, so a failing case cannot leave
        // allocation failing for later tests.
        u_calloc_hook = saved;
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(r->unitNumber, c.rc == ERR_NO_MEM ? 0 : 1);
    }
}

// Adds 60-character directory names until the path passes 300 characters. The file is still read,
// while calFileName and the opening message hold only the first SB_CAL_NAME_MAX characters of its
// name.
TEST(CalReader, LongFileNamesAreCutNotOverrun)
{
    qx::test::TempDir dir;
    std::filesystem::path deep = dir.path();
    while (deep.string().size() < 300)
        deep /= std::string(60, 'd');
    std::filesystem::create_directories(deep);
    std::string file = (deep / "HOST.0").string();
    qx::test::write_file(file, "BriskTV 1 1 100\nVersion None 0 None\n");
    clear_slot(0);
    qx::test::CapturedMessages out;
    EXPECT_EQ(sb_readCal(0, file.c_str()), 0);
    EXPECT_EQ(std::string(sysInfo[0].calFileName), file.substr(0, SB_CAL_NAME_MAX));
    EXPECT_EQ(out.text(), "Reading system calibration file: \"" + file.substr(0, SB_CAL_NAME_MAX) + "\"\n");
    clear_slot(0);
}

} // namespace

namespace {

// With a null name, sb_readCal looks for a file named after the computer name and the slot's
// calSlot digit, finds it in the current directory, and reports it with a ./ prefix. The working
// directory is changed only around each call and restored before any assertion. Setting calSlot to
// 1 then reads the .1 file, giving unit 5.
TEST(CalReader, DefaultFileNameIsTheComputerNameAndSlotDigit)
{
    char computer[32] = "";
    ASSERT_EQ(u_computer_name(computer, 16), 0);
    qx::test::TempDir dir;
    std::string name = std::string(computer) + ".0";
    qx::test::write_file(dir.file(name), "BriskTV 1 1 100\nVersion None 0 None\nUnit 6\n");
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path()); // the current directory is searched first
    clear_slot(0);
    sysInfo[0].calSlot = 0;
    qx::test::CapturedMessages out;
    int rc = sb_readCal(0, nullptr);
    std::filesystem::current_path(previous);
    EXPECT_EQ(rc, 0) << out.text();
    EXPECT_EQ(sysInfo[0].unitNumber, 6);
    EXPECT_EQ(out.text(), "Reading system calibration file: \"./" + name + "\"\n");

    // A later start-up with another slot digit reads that slot's file, not the first one.
    qx::test::write_file(dir.file(std::string(computer) + ".1"),
                         "BriskTV 1 1 100\nVersion None 0 None\nUnit 5\n");
    std::filesystem::current_path(dir.path());
    sysInfo[0].calSlot = 1;
    rc = sb_readCal(0, nullptr);
    std::filesystem::current_path(previous);
    EXPECT_EQ(rc, 0) << out.text();
    EXPECT_EQ(sysInfo[0].unitNumber, 5);
    clear_slot(0);
}

} // namespace
