/*
 * Tests that the calibration writer produces text the reader takes back unchanged, and that its
 * layout and error handling hold. Most tests read text into a FreshRecord, write it with cal_text,
 * read that back into a second record, then require record_differences to be empty and a second
 * write to give identical bytes. Others go through files using the shared sysInfo slots with
 * sb_readCal and sb_writeCal, check exact line layout, or break a record and check that a failed
 * write leaves the target and its directory untouched. Tests that use slots clear them before and
 * after, since the slots are process-wide state. CapturedMessages collects the reporter's output,
 * both to explain failures and for exact message checks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cal_test_util.h"

using namespace qx::cal;
using namespace qx::cal::test;

namespace {

// Example files resolved under QX_CAL_EXAMPLES by examples(); every one must survive both the
// in-memory and the file round trip.
const char *samples[] = {"xrtv_pifoc.cal", "tvr_wave_monitor.cal", "can_lyra.cal", "tundra.cal",
                         "ftp_system.cal"};

std::string text_of(const sys_info_t &r, int expected_result = 0)
{
    // result starts at -1, so a writer that never sets it fails the check rather than passing by
    // accident.
    int result = -1;
    std::string text = cal_text(r, result);
    EXPECT_EQ(result, expected_result);
    return text;
}

// read -> write -> read gives the same record; write -> read -> write the same bytes.
void expect_round_trip(const std::string &text)
{
    FreshRecord first, second;
    // Captures messages so that a failed read prints what the reader reported, along with the
    // written text.
    qx::test::CapturedMessages out;
    ASSERT_EQ(read_cal_text(*first, text), 0) << out.text();
    std::string written = text_of(*first);
    ASSERT_EQ(read_cal_text(*second, written), 0) << out.text() << written;
    // The written text is streamed on failure so the line that lost a value can be seen.
    EXPECT_EQ(record_differences(*first, *second), "") << written;
    // The second write must match the first byte for byte, which catches values that drift on
    // every round trip.
    EXPECT_EQ(text_of(*second), written);
}

TEST(CalWriter, SamplesRoundTrip)
{
    for (const char *name : samples) {
        SCOPED_TRACE(name);
        expect_round_trip(qx::test::read_file(examples(name)));
    }
}

// The flag is written whenever it is set, on a board whose reader passes over the
// line as well (it reads back as no ring spot there).
TEST(CalWriter, RingSpotLineWheneverTheFlagIsSet)
{
    // Both boards get the same input, differing only in the board named on the Version line.
    for (const char *board : {"XRTV", "TVR"}) {
        SCOPED_TRACE(board);
        FreshRecord r, back;
        qx::test::CapturedMessages out;
        ASSERT_EQ(
            read_cal_text(*r, std::string("BriskTV 1 1 100\nVersion None 0 ") + board +
                                  "\nInstrComm C\nCamera Type XC77\nLight HeNe 0.6328\nLLC Target 150\n"),
            0)
            << out.text();
        // The flag is set after reading, so the written line comes from the record and not from
        // the input text.
        r->ringSpot = 1;
        const std::string written = text_of(*r);
        EXPECT_NE(written.find("\nRingSpot\n"), std::string::npos) << written;
        ASSERT_EQ(read_cal_text(*back, written), 0) << out.text();
        // The expectation differs by board: "TVR" reads the line back as 1 and "XRTV" as 0,
        // although both files contain it.
        EXPECT_EQ(back->ringSpot, std::string(board) == "TVR" ? 1 : 0);
    }
}

TEST(CalWriter, SamplesRoundTripThroughFiles)
{
    // The temporary directory holds both outputs for every sample, and the listing check below
    // inspects it after each one.
    qx::test::TempDir dir;
    for (const char *name : samples) {
        SCOPED_TRACE(name);
        // Slots 2 and 3 are cleared before each sample so nothing read for the previous sample
        // carries over into this read.
        clear_slot(2);
        clear_slot(3);
        qx::test::CapturedMessages out;
        ASSERT_EQ(sb_readCal(2, examples(name).c_str()), 0);
        std::string target = dir.file(std::string(name) + ".out");
        // Writing from slot 2 to a file and reading it into slot 3 exercises the file path rather
        // than cal_text alone.
        ASSERT_EQ(sb_writeCal(2, target.c_str()), 0) << out.text();
        ASSERT_EQ(sb_readCal(3, target.c_str()), 0) << out.text();
        EXPECT_EQ(record_differences(sysInfo[2], sysInfo[3]), "");
        std::string again = dir.file(std::string(name) + ".again");
        ASSERT_EQ(sb_writeCal(3, again.c_str()), 0);
        // A second file written from the read-back slot must match the first exactly.
        EXPECT_EQ(qx::test::read_file(again), qx::test::read_file(target));
        // nothing is left beside the target
        for (auto &entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("_calfile"), std::string::npos);
    }
    // Clears the slots again so later tests do not see this test's records.
    clear_slot(2);
    clear_slot(3);
}

TEST(CalWriter, LineLayout)
{
    // The record is filled by hand rather than read, so the layout checks do not depend on the
    // reader.
    FreshRecord r;
    r->sysType = SB_SYS_BRISKTV;
    r->sysDate = 1105;
    r->sysSerial = 1234;
    r->frameGrabberType = SB_FG_MATROX;
    r->frameGrabberVersion = 2;
    r->instrBdType = SB_BD_TVR;
    r->instrComm = nullptr;
    r->cameraType = SB_CAM_XC77CE;
    std::string text = text_of(*r);
    // 140 is exactly the length of these four lines (31 + 39 + 39 + 31). Labels are padded to
    // column 24, and sysDate 1105 is written as the two fields "11  05".
    EXPECT_EQ(text.substr(0, 140), "# Kelm System Calibration File\n"
                                   "BriskTV                 11  05  1234  \n"
                                   "Version                 Matrox  2  TVR\n"
                                   "Camera Type             XC77CE\n");

    // Thirteen bad pixels, with pixel i at [i,2i], show the wrapping at six per line: lines of 6,
    // 6 and 1 entries.
    for (int i = 0; i < 13; ++i) {
        r->cameraBadPixels[i][0] = static_cast<int16_t>(i);
        r->cameraBadPixels[i][1] = static_cast<int16_t>(2 * i);
    }
    r->instrBdType = SB_BD_XRTV; // a board whose Light line is always written
    // The wavelength is held in metres and written in micrometres with six decimals, so 0.6328e-6
    // becomes 0.632800. A zero bandwidth writes the bare value.
    r->wavelengths[0] = {0.6328e-6, 0};
    // 3725 seconds is 1 h 2 min 5 s, written "1:02:05". It is the last line and carries no
    // newline: 24 label columns plus 7 characters make the 31 taken.
    r->sleepTimeout = 3725;
    text = text_of(*r);
    EXPECT_NE(text.find("Camera BPixels          [0,0] [1,2] [2,4] [3,6] [4,8] [5,10]\n"
                        "Camera BPixels          [6,12] [7,14] [8,16] [9,18] [10,20] [11,22]\n"
                        "Camera BPixels          [12,24]\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Light HeNe              0.632800\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 31), "SleepTimeout            1:02:05");

    // A nonzero bandwidth writes a [wavelength,bandwidth] pair. The second slot, with zero
    // bandwidth, follows as a bare value on the same Light line.
    r->wavelengths[0] = {0.55e-6, 0.05e-6};
    r->wavelengths[1] = {0.65e-6, 0};
    text = text_of(*r);
    EXPECT_NE(text.find("Light HeNe              [0.550000,0.050000] 0.650000\n"), std::string::npos) << text;

    // the PIFOC lines: id, then polarity, then type
    r->pifoc = new_zeroed<sb_pifoc_t>();
    // The pifoc part is only set up if the allocation succeeded, so the test stops here otherwise.
    ASSERT_NE(r->pifoc, nullptr);
    r->pifoc->id = 12;
    r->pifoc->pifocType = 2;
    r->pifoc->coeff = 0.928655;
    r->pifoc->beta = 0.0144;
    r->pifocPolarity = -1;
    text = text_of(*r);
    EXPECT_NE(text.find("Pifoc                   12\n"
                        "PifocPolarity           -1\n"
                        "PifocType               2\n"),
              std::string::npos)
        << text;
}

TEST(CalWriter, ConsistencyTestsLeaveTheTargetAlone)
{
    // Each case breaks one thing in a record read from a valid sample and gives the code and the
    // exact message sb_writeCal must produce.
    struct Case {
        void (*change)(sys_info_t &);
        int code;
        const char *message;
    } cases[] = {
        {[](sys_info_t &r) { r.sysType = SB_SYS_ARDEN; }, ERR_SB_CAL_INFO_INCOMPLETE,
         "System type undefined."},
        {[](sys_info_t &r) { r.sysType = SB_SYS_SPECIAL; }, ERR_SB_CAL_INFO_INCOMPLETE,
         "System type undefined."},
        {[](sys_info_t &r) { r.cameraType = SB_CAM_INFRACAMA; }, ERR_SB_CAL_INFO_INCOMPLETE,
         "Camera Type undefined."},
        {[](sys_info_t &r) { r.lightType = 6; }, ERR_SB_CAL_INFO_INCOMPLETE, "Light Type undefined."},
        {[](sys_info_t &r) {
             // The board becomes CAN and instrComm is freed; the expected message names canInfo.
             r.instrBdType = SB_BD_CAN;
             free_text(&r.instrComm);
         },
         ERR_INVALID_PARAM, "canInfo = NULL"},
    };
    qx::test::TempDir dir;
    std::string target = dir.file("HOST.0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // The target is rewritten for each case so that a write which touched it in an earlier
        // case cannot go unnoticed.
        qx::test::write_file(target, "old contents\n");
        clear_slot(0);
        ASSERT_EQ(read_cal_text(sysInfo[0], qx::test::read_file(examples("tvr_wave_monitor.cal"))), 0);
        c.change(sysInfo[0]);
        // The reporter is reset for each case, since the check below requires the captured output
        // to be exactly this case's report.
        qx::cal::reset_reporter();
        qx::test::CapturedMessages out;
        EXPECT_EQ(sb_writeCal(0, target.c_str()), c.code);
        EXPECT_EQ(out.text(), std::string("Error writing system calibration file:\n") + c.message + "\n");
        EXPECT_EQ(qx::test::read_file(target), "old contents\n");
        // The directory must still hold only the target, so a failed write leaves no temporary
        // file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
    clear_slot(0);
    // The header speaks of four slots, so index 4 is outside them and must be rejected with
    // ERR_PARAM_OUT_OF_RANGE.
    EXPECT_EQ(sb_writeCal(4, target.c_str()), ERR_PARAM_OUT_OF_RANGE);
}

// The record is built and checked before any file is made: an incomplete record is
// reported as such wherever it was to go, and a complete one that cannot reach its
// target fails the copy with the copy's message and code.
TEST(CalWriter, TheRecordIsCheckedBeforeItsTargetIsTried)
{
    qx::test::TempDir dir;
    // The path lies under directories that do not exist, so any attempt to put a file there fails.
    const std::string unreachable = dir.file("no/such/dir/HOST.0");
    struct Case {
        bool complete;
        int code;
        const char *message;
    } cases[] = {
        {false, ERR_SB_CAL_INFO_INCOMPLETE,
         "Error writing system calibration file:\nSystem type undefined.\n"},
        {true, ERR_CANT_WRITE_FILE, "Error writing system calibration file:\nCannot copy temp file \""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        clear_slot(0);
        ASSERT_EQ(read_cal_text(sysInfo[0], qx::test::read_file(examples("tvr_wave_monitor.cal"))), 0);
        // An ARDEN system type makes the record incomplete; that must be reported in place of any
        // failure to reach the path.
        if (!c.complete) {
            sysInfo[0].sysType = SB_SYS_ARDEN;
        }
        qx::cal::reset_reporter();
        qx::test::CapturedMessages out;
        EXPECT_EQ(sb_writeCal(0, unreachable.c_str()), c.code);
        EXPECT_NE(out.text().find(c.message), std::string::npos) << out.text();
        if (c.complete) {
            // For a complete record, the copy message must also name the target it could not
            // reach.
            EXPECT_NE(out.text().find("\" to \"" + unreachable + "\"\n"), std::string::npos) << out.text();
        }
        // In neither case may the failure be blamed on creating the temporary file.
        EXPECT_EQ(out.text().find("Cannot create temp file."), std::string::npos);
    }
    clear_slot(0);
    qx::cal::reset_reporter();
}

// Values the reader takes that a saved file used to lose or could not read back.
TEST(CalWriter, NothingTheReaderAcceptsIsLost)
{
    // Minimal headers for several boards and system types, each extended by a case with the
    // statement under test.
    const std::string tvr = "BriskTV 11 05 1234\nVersion Matrox 2 TVR\nInstrComm COM1\nCamera Type XC77\n"
                            "LLC Target 150\n";
    const std::string tundra = "Tundra 1 1 100\nVersion None 0 Tundra\nLight White 1\nCamera Type SU320\n";
    const std::string xrtv = "BriskTV 1 1 100\nVersion None 0 XRTV\nInstrComm C\nLight HeNe 1\n";
    const std::string can = "TvrCan 1 1 100\nVersion None 0 CAN\nLLC Target 99\nCamera Type PIA640\n";
    const std::string none = "BriskTV 1 1 100\nVersion None 0 None\n";
    const std::string cases[] = {
        // lines the reader requires
        "JIF 1 1 100\nVersion None 0 TVR\nInstrComm C\nLLC Target 200\nCamera Type XC77\n",
        tundra + "InvertData 0\n",
        "FTP 1 1 100\nVersion None 0 None\nInvertData 0\nPifoc 1\nMotionCtrl a b\n",
        "MicroVane 1 1 100\nVersion None 0 None\nInvertData 0\n",
        // values that were left out
        none + "LLC Target 70\n",
        tvr + "Camera File a b c d e f\n",
        tvr + "Camera File a NULL c d\n",
        tvr + "Camera Config 1 7\n",
        xrtv + "Camera Type XC77\nCamera Config 1 1 3 1 1 1 1 1\n",
        can + "MacAddress 1 2 3 4 5 6\nLight HeNe 0.5\n",
        xrtv + "Camera Type Custom 1\n",
        "BriskTV 1 1 100\nVersion None 0 FTP\nInstrComm C\nCamera Type Custom 0\n",
        tvr + "Camera Type Custom 1\n",
        can + "MacAddress 1 2 3 4 5 6\nCamera Type Custom 1\n",
        tvr + "Camera Pll 0\n",
        tvr + "Camera Bad [1,2]\nCamera Bpix 1\n",
        tvr + "LLC Range 1 2 3 4\n",
        "BriskTV 1 1 100\nVersion None 0 FTP\nInstrComm C\nCamera Type XC77\nLLC Range 5 100\n",
        can + "InstrComm host:1\nLLC Range 7 8\n",
        can + "MacAddress 1 2 3 4 5 6\nLLC Range 0 65535 1 2\n",
        none + "LLC Range 1 2 3 4\n",
        xrtv + "Camera Type XC77\nLLC Range 0 4095 0 99\n",
        "LYRA70 1 1 100\nVersion None 0 CAN\nMacAddress 1 2 3 4 5 6\nPifoc 1\nCamera Type A504K\nLLC Range 0 "
        "65535\n",
        tvr + "LLC Freq 1000\nLLC AlignModePct 55.5\n",
        tundra + "InvertData 1\nLLC Instr Tundra\n",
        tvr + "LLC AvgCurLimit 0 5 0 6\nLLC FwdVoltage 0 0 0 9\n",
        tvr + "Pifoc 5 1.5 0.05\nPifocPolarity -1\n",
        none + "PifocPolarity 1\n",
        tvr + "SysMag 0 1 0 2\nNomMag 1 0 3 0\n",
        tundra + "InvertData 1\nSysMag 1\nNomMag 2\n",
        tundra + "InvertData 1\nSysMag 1 2 3\nNomMag 2 3 4\n",
        tvr + "SysMag 1 2\nCamera Trans 5 1 2\nCamera Trans 1 3 4\n",
        none + "NomMag 1 2\nFTPSys 0.1 0.2 0.3 0.4\nFTPDisper 9 1 2\nFTPDmiCenter 12 1.25 2.5\n",
        none + "FTPDmiScale 2\n",
        tvr + "Turret 0 3\n",
        tvr + "ZAxisBacklash 0\n",
        tvr + "SdcCal 2 1 2\nSdcCal 4 1 2 3 4 5 6 0 9\n",
        tvr + "RadCrvFocCal 2\n",
        tvr + "wmTuneRange 0 5\nwmTuneRate 0 0\n",
        tvr + "wmMaxBuckets 1900 3000\n",
        tvr + "TvrEncZoomBacklash -5\n",
        // precision beyond each line's usual digits
        tvr + "SysMag 1.23456789\nScanCal 1.0123456789\nZAxisCal 0.912345678\n",
        tvr + "Light White 0.5123456789 [0.6,0.0123456789]\n",
        tvr + "XAxisBacklash 0.123456789\nDiffDiskFraction 0.123456789\nLLC AlignModePct 12.3456789\n",
        tvr + "wmSysGain 0.000000123\nwmMonOPD 1.0000001\nwmTuneRange 1.23456789 0.5\n",
        none +
            "NomMag 1\nFTPDmiCenter 0 1.23456 2.5\nFTPTemperature 0:0:0:1 0.125\nFTPZeroPtPos 1.23456789\n",
        tvr + "PidVals_A 1 2 3 4 1 5 0.123456789 0 0 0\nEncodedRadiusScale 0 0.123456789 0 0\n",
    };
    // Each case is traced by its text, so a failure names the input that lost a value.
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        expect_round_trip(text);
    }
}

TEST(CalWriter, ServoLoopLines)
{
    FreshRecord r;
    const std::string base = "BriskTV 1 1 100\nVersion None 0 None\n";
    // PidVals_X gives no set name, PidVals_Z gives only the slow set, and PidVals_T's fast set
    // holds exactly default_pid.
    ASSERT_EQ(read_cal_text(*r, base +
                                    "PidVals_X 1 2 3 4 1 5 0.5 0 0 0\nPidVals_Z Slow 9 2 3 4 1 5 0 0 0 -2\n"
                                    "PidVals_T Fast 700 0 15050 0 0 0 0 0 0 0\n"),
              0);
    std::string text = text_of(*r);
    // A line with no set name separates its values by two spaces straight after the label.
    // "PidVals_Z Slow", being 14 characters, is padded to column 24 before its values.
    EXPECT_NE(text.find("PidVals_X  1  2  3  4  1  5  0.5  0  0  0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PidVals_Z Slow          9  2  3  4  1  5  0  0  0  -2\n"), std::string::npos)
        << text;
    // Only the slow set of Z was given, and no fast line is written for it.
    EXPECT_EQ(text.find("PidVals_Z Fast"), std::string::npos);
    EXPECT_EQ(text.find("PidVals_T"), std::string::npos); // the motion defaults are not written
}

} // namespace

namespace {

// Inputs the fuzz target found, kept as regression cases: each must read, write,
// read back and write the same bytes again.
TEST(CalWriter, FuzzFindings)
{
    const std::string none = "BriskTV 1 1 100\nVersion None 0 None\n";
    // Each case is a single statement added to a minimal BriskTV header with no board.
    const std::string cases[] = {
        none + "InstrComm \"\"\n",                                     // empty text
        none + "InstrName " + std::string(81, 'n') + "\n",             // a full bare word
        none + "AxisComp_X a#" + std::string(79, 'b') + "\n",          // '#' inside a word
        none + "MotionCtrl \"" + std::string(80, 'm') + "\" second\n", // a full quoted text
        none + "PendentMenu \r\r\rx\n",                                // lone carriage returns
        none + "FTPMaterials \"\"\nFTPLog \"\" 5 6\n",                 // empty FTP names
        none + "Light LED 0.53 [0.65,0.05007777777777777]\n",          // a scaled value
    };
    // Unlike expect_round_trip, these cases check only that the read-back parses and that the
    // second write matches the first.
    for (const std::string &text : cases) {
        SCOPED_TRACE(text);
        FreshRecord first, second;
        qx::test::CapturedMessages out;
        ASSERT_EQ(read_cal_text(*first, text), 0) << out.text();
        std::string written = text_of(*first);
        ASSERT_EQ(read_cal_text(*second, written), 0) << out.text() << written;
        EXPECT_EQ(text_of(*second), written);
    }
}

} // namespace

namespace {

// Every statement at the edges of what the reader takes, on every instrument board
// and system type the writer names: what is read, written and read again is the
// same record, and writing it again gives the same bytes.
TEST(CalWriter, EdgeValuesOfEveryStatementReadBackOnEveryBoardAndSystem)
{
    // One case a line; " | " separates the statements of a case.  Camera, light and
    // light level control, magnifications and scanner, motion and stage, instrument
    // options, wave monitor, FTP.
    const std::string table = R"(Unit 0
Unit 7
InstrName ""
InstrName x
Camera Dark 0
Camera Dark 32767
Camera Align Default
Camera Align TopLeft
Camera Bad [0,0]
Camera BPixels [700,484] [0,484]
Camera Bpix 0
Camera Bpix 1 f.bpx
Camera Options 0
Camera Options 268435455
Camera Pll 0
Camera Pll 1
Camera Period
Camera SplitX 1 0
Camera SplitY 2047 10
SysMag 0 | Camera Trans 0 -2047 -2047
SysMag 100 | Camera Trans 14 2047 2047
Camera Config 0 0
Camera Config 1 15
Camera Config 0 0 0 0 0 0 0 0
Camera Config 1 1 3 1 1 1 1 1
Camera Type Custom
Camera Type Custom 0
Camera Type Custom 1
Camera File a
Camera File a NULL c d e f
Light HeNe
Light White 0.1
Light LED 15 [0.1,0] [15,1] 0.1
Light Diode [0.1,1]
LLC Range 0 0
LLC Range 65535 65535
LLC Range 0 0 0 0
LLC Range 65535 65535 4096 4096
LLC Range 1 2 3 4
LLC Range 10 159 0 100
LLC Range 0 4095 0 100
LLC Target 64
LLC Target 255
LLC Config 0
LLC Config 255 255
LLC Config 0 0
LLC Freq 0
LLC Freq 1000000
LLC AlignModePct 0
LLC AlignModePct 100
LLC AvgCurLimit 0 0
LLC AvgCurLimit 1000 1000 1000 1000
LLC AvgCurLimit 0 0 0 1
LLC FwdVoltage 0 0 0 0
LLC FwdVoltage 10000 10000 10000 10000
LLC Instr DD100MC p
LLC Instr DD100MC_B p
LLC Instr Tundra
LLC Options 0
LLC Options 268435455
NomMag 0
NomMag 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100
SysMag 0 0
SysMag 100 | NomMag 0
ScanCal 0.85
ScanCal 1.15 1.15
ScanCal 1 0.85
Pifoc 0
Pifoc 999999 0.5 0
Pifoc 1 2 0.1
Pifoc 1 2 0.005
PztID 0
PztID 99999
PifocType 0
PifocType 2
PifocPolarity -1
PifocPolarity 1
PztPwr -1
PztPwr 0
PztPwr 1000
Ramp Config r.txt
ADC Clock 0
ADC Clock 511
MotionCtrl a b
XAxisBacklash 0
XAxisBacklash 1000
YAxisBacklash 1000
ZAxisBacklash 0
ZAxisBacklash 100
ZAxisCal 0.85
ZAxisCal 1.15
ZEncoder 1
ZCanClosedLoop 1
Turret 0
Turret 255 255
Turret 0 0
Turret 1 5
Zoom 0
Zoom 255
Zoom 2
PidVals_A -8388608 -8388608 0 0 0 0 -2 -2 -2 -2
PidVals_Z Fast 8388607 8388607 8388607 8388607 1 8388607 2 2 2 2
PidVals_P Slow 700 0 15050 0 0 0 0 0 0 0
AxisComp_A a
AxisComp_Z z
PendentMenu p
TvrEncZoomConfig 0
TvrEncZoomConfig 255
TvrEncZoomBacklash -1000
TvrEncZoomBacklash 1000
TvrEncZoomProgLim 0 0
TvrEncZoomProgLim 60000 60000
TvrEncZoomWandLim 60000 0
TvrEncZoomStdMags 0
TvrEncZoomStdMags 100 100 100 100 100 100 100 100 100 100 100 100 100 100 100
TvrEncZoomCalFile z
EncodedRadiusScale 0 0 0 0
EncodedRadiusScale 1 1 1 20 1
IntfRadiusScale 0 0 0 0 0
IntfRadiusScale 1 1 1 20 1
IgnorePZT | IgnoreLAPS | IgnoreWand | IgnoreZoom | IgnoreDualBrushMotor | IgnoreFocusNDW
RingSpot
NoIntensAvg | TouchScreen
InvertData 0
InvertData 255
FtpsiInvertData 255
PosInstr LCDMI d
PosInstr Heid d c
TempSensor Euro2216e p
SdcCal 0
SdcCal 0 3.4028234e38 1
SdcCal 14 -3.4028234663852886e38 3.4028234663852886e38 0 0 0 0 0 3.4028234663852886e38
SdcCal 7 1e-45 -1e-45
RadCrvFocCal -100
RadCrvPwrCal 100
DiffDiskRate 10
DiffDiskRate 80
DiffDiskFraction 2
DiffDiskFraction 1e-45
SleepTimeout 0
SleepTimeout 5:47:44
SleepTimeout 4
Remote r
wmComm w
wmSysGain 0
wmSysGain 2147483647
wmSysGain 1e-45
wmMonOPD 0
wmMonOPD 2147483647
wmTuneRange 0 0
wmTuneRange 2147483647 2147483647
wmTuneRate 2147483647 0
wmMaxBuckets 0 0
wmMaxBuckets 2147483647 2047
wmMaxBuckets 1900 2048
wmMaxBuckets 1900 2147483647
AbsWaveMeter 0 p
AbsWaveMeter 1 p
DynWaveGen 0 0 0
DynWaveGen 2147483647 30 126
DynWaveGen -5 0 96
FTPMaterials m
FTPDmiScale 1.5
FTPDmiScale 2.5
FTPImageRot 0
FTPImageRot 1
FTPSys 0 0 -1 0
FTPSys 1 1 1 10
FTPZeroPtPos -10
FTPZeroPtPos 10 -10
NomMag 1 | FTPDisper 0 -6.283185307179586 6.283185307179586
NomMag 1 | FTPDisper 14 1 2 3 4 5 6 6.2 -6.2 0 0
NomMag 1 | FTPAvg_K0 0 0 100
NomMag 1 | FTPDmiCenter 14 -100 100
NomMag 1 | FTPTiltCenter 0 100 -100
FTPZeroGagePer 0
FTPZeroGagePer 100:0:0:0
FTPTemperature 0:0:0:0 0
FTPTemperature 1:2:3:4 5
FTPLog l
FTPLog l 0 0
FTPLog l 2147483647 2147483647)";
    // The raw table is split into one case per line, and " | " inside a line becomes a newline so
    // one case can hold several statements.
    std::vector<std::string> lines;
    for (size_t at = 0; at < table.size();) {
        size_t end = table.find('\n', at);
        // The table's last line has no newline, so find returns npos and substr takes the rest of
        // the table.
        std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (size_t bar; (bar = line.find(" | ")) != std::string::npos;)
            line.replace(bar, 3, "\n");
        lines.push_back(line);
        at = end == std::string::npos ? table.size() : end + 1;
    }
    // What these statements write depends on the system type as well as the board;
    // they go through every pair, the others through every board with one system type.
    auto on_every_system = [](const std::string &line) {
        // rfind(prefix, 0) == 0 is a starts-with test. "Pifoc " with its space leaves out
        // PifocType and PifocPolarity, and "SysMag 0 0" does not match the case "SysMag 0 | Camera
        // Trans", which after splitting starts "SysMag 0\n".
        for (const char *prefix : {"LLC Range", "LLC Target", "Light", "RingSpot", "SysMag 0 0", "NomMag 0",
                                   "NomMag 100", "Pifoc ", "RadCrv", "InvertData"})
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    // Counts, per table line, how many board and system pairs read it successfully; checked at the
    // end.
    std::vector<int> read_ok(lines.size(), 0);
    int board_read_ok[SB_BD_COUNT] = {};
    // Only the first failing pair of each line keeps its text, while the count covers all of them,
    // so one bad statement gives one report and not hundreds.
    std::map<std::string, std::pair<int, std::string>> failures; // by line: how often, the first case
    qx::test::CapturedMessages out;
    for (int board = SB_BD_NONE; board < SB_BD_COUNT; ++board) {
        // System types below 4 are not tried.
        for (int sys = 4; sys < SB_SYS_COUNT; ++sys) {
            if (sys == 9)
                continue; // a system type the writer cannot name
            // Only the BriskTV system runs every line; the other systems run just the lines
            // on_every_system selects.
            const bool few = sys == SB_SYS_BRISKTV;
            // The CAN board gets a MacAddress line, so the base text reads on CAN too; the other
            // lines are common to every pair.
            std::string base = std::string(sb_sys_type_name(sys)) + " 1 1 100\nVersion None 0 " +
                               sb_instr_board_name(board) + "\nInstrComm C\n" +
                               (board == SB_BD_CAN ? "MacAddress 1 2 3 4 5 6\n" : "") +
                               "Camera Type XC77\nLight HeNe 0.6328\nLLC Target 150\nPifoc 1\nInvertData 0\n";
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!few && !on_every_system(lines[i]))
                    continue;
                const std::string text = base + lines[i] + "\n";
                FreshRecord first, second;
                out.clear();
                // A pair whose reader rejects the case is skipped, and the check on read_ok below
                // ensures each line is still read somewhere.
                if (read_cal_text(*first, text) != 0)
                    continue; // nothing the reader took, nothing to write back
                ++read_ok[i];
                ++board_read_ok[board];
                int result = -1;
                std::string written = cal_text(*first, result);
                std::string problem;
                // The checks run in order and stop at the first problem: the write status, then
                // the read-back, the record comparison, and finally byte-identical rewriting.
                if (result != 0)
                    problem = "written with " + std::to_string(result);
                else if (int rc = read_cal_text(*second, written); rc != 0)
                    problem = "reads back with " + std::to_string(rc) + ": " + out.text();
                else if (std::string d = record_differences(*first, *second); !d.empty())
                    problem = d;
                else if (cal_text(*second, result) != written)
                    problem = "written again differently";
                // first++ == 0 is true only on a line's first failure, so the example kept is the
                // first pair that failed.
                if (!problem.empty() && failures[lines[i]].first++ == 0)
                    failures[lines[i]].second = std::string(sb_instr_board_name(board)) + " / " +
                                                sb_sys_type_name(sys) + ": " + problem + "\n" + written;
            }
        }
    }
    // A line that no pair accepts would otherwise test nothing without failing.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_GT(read_ok[i], 0) << lines[i] << ": read on no board and system";
    for (int board = SB_BD_NONE; board < SB_BD_COUNT; ++board) {
        // KV and VIREO are exempt from the per-board check; every other board must read at least
        // one case.
        const bool named = board != SB_BD_KV && board != SB_BD_VIREO; // a file cannot name the others
        EXPECT_TRUE(!named || board_read_ok[board] > 0) << sb_instr_board_name(board) << ": no case read";
    }
    // One failure per table line, giving its count and the first failing pair with the text
    // written for it.
    for (const auto &[line, f] : failures)
        ADD_FAILURE() << line << " (" << f.first << " cases), first on " << f.second;
}

} // namespace
