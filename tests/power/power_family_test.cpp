// The wave-monitor TVR, FTP and Tundra power sequences against the board, wave
// monitor and temperature controller emulators and the real-time I/O stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration/cal_reader.h"
#include "calibration/record_memory.h"
#include "control.h"
#include "devices/tundra/tundra_link.h"
#include "devices/tundra/tundra_seams.h"
#include "power_fixture.h"
#include "qx/calibration.h"
#include "qx/serial.h"
#include "rtiosim.h"
#include "serial_emulator.h"

namespace {

using namespace qx::test;
using qx::sim::BoardState;
using Names = std::vector<std::string>;

const Names kOpening = {"SYSERR",          "EE_SYSTEM_READ", "EE_CAMERA_READ",  "EE_LIGHT_READ",
                        "EE_INSTRBD_READ", "EE_SERIAL_READ", "EE_SYSDATE_READ", "SW_VERSION"};

// Unlike the end-to-end test, nothing is expanded here. These fixtures send no RAMP_DELETE, so the
// rest is appended as given.
Names opening_and(const Names &rest)
{
    Names all = kOpening;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// The caller owns the result and releases it with u_free_hook.
char *hook_text(const std::string &s)
{
    auto *p = static_cast<char *>(u_malloc_hook(s.size() + 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

void set_text(char *&field, const std::string &s)
{
    if (field)
        u_free_hook(field);
    field = hook_text(s);
}

// The last line of a power-on and the whole output of a power-off, under TZ=UTC and the fixed
// virtual wall clock the fixtures set.
const char *const kOnLine = "Instrument on at 1772600767 Wed Mar  4 05:06:07 2026\n";
const char *const kOffLine = "Instrument off at 1772600767 Wed Mar  4 05:06:07 2026\n";

// The messages after the ramp library's report of an empty ramp folder.
std::string after_ramps(const std::string &text)
{
    // Returns what follows the first report. Without a report the whole text is returned, so a
    // comparison still sees every message.
    const std::string mark = "rr_get_ramp_info: ERR_NO_RAMP_INFO\n";
    const auto at = text.find(mark);
    return at == std::string::npos ? text : text.substr(at + mark.size());
}

bool ends_with(const std::string &text, const std::string &tail)
{
    // Checking the sizes first keeps the compare offset from going below zero.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- KST and WsTvr ---------------------------------------------------------------

struct WaveMonitorBoard : PoweredBoard {
    qx::sim::WaveMonitorEmulator wm;
    // The Tundra-style seams are not used here. The record gets the wave monitor's port with an
    // invalid handle, so power-on opens it. The KST test checks the 0.25 OPD as the CL value sent.
    explicit WaveMonitorBoard(int sysType) : PoweredBoard(Family::tvr, sysType)
    {
        set_text(instr->wmComm, wm.port_path());
        instr->wmHandle = QX_INVALID_HANDLE;
        instr->wmMonOPD = 0.25;
        instr->wmSysGain = 1.5f;
    }
    ~WaveMonitorBoard()
    {
        // Closes only a handle left open, such as after a failed power-off.
        if (instr->wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&instr->wmHandle);
        if (instr->rampInfo) {
            u_free_hook(instr->rampInfo); // KST's built-in ramps own no points
            // Nulled and zeroed, so nothing later frees the array a second time.
            instr->rampInfo = nullptr;
            instr->numRamps = 0;
        }
    }
    // The wave monitor's requests as text, without their line ends.
    std::vector<std::string> wm_requests() const
    {
        std::vector<std::string> out;
        for (const auto &r : wm.requests()) {
            std::string s(r.begin(), r.end());
            // Strips every trailing CR and LF, so "\r\n" and "\n" endings compare the same.
            while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
                s.pop_back();
            out.push_back(s);
        }
        return out;
    }
};

TEST(WaveMonitorPower, KstAndWsTvrOnAndOff)
{
    struct Case {
        int sysType;
        // Compared with the first three characters only, so the value sent after the '=' does not
        // matter here.
        const char *firstWm; // the wave monitor's first request
        Names off;
    };
    // Both are TVR-family wave-monitor systems. At power-off, KST sends only the light-mode step,
    // while WsTvr also turns off PZT_POWER.
    const Case cases[] = {
        {SB_SYS_KST, "CL=", {"LLC_MODE_SET"}},
        {SB_SYS_WSTVR, "SS=", {"LLC_MODE_SET", "PZT_POWER"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sysType);
        WaveMonitorBoard p(c.sysType);
        CapturedMessages m;
        ASSERT_EQ(inst_on(p.instr), 0) << m.text();
        // The same board commands for both systems, with no ramp deletes.
        EXPECT_EQ(p.commands(),
                  opening_and({"POWER_CHK", "DD_VOLTCHK", "LLC_MODE_READ", "LLC_MODE_SET", "WAND_MODE"}));
        const auto wm = p.wm_requests();
        ASSERT_FALSE(wm.empty());
        EXPECT_EQ(wm[0].substr(0, 3), c.firstWm);
        if (c.sysType == SB_SYS_KST) {
            EXPECT_EQ(p.wm.state().cl, 2500000) << "wmMonOPD 0.25 x 10 000 000";
            EXPECT_EQ(p.instr->numRamps, 2) << "the wave monitor's two built-in tuning ramps";
        }
        EXPECT_NE(m.text().find("System Gain: "), std::string::npos) << "calibration printed: " << m.text();
        // The on line must be the last message, after the printed calibration.
        EXPECT_TRUE(ends_with(m.text(), kOnLine)) << m.text();
        EXPECT_NE(p.instr->wmHandle, QX_INVALID_HANDLE);

        // Cleared so the expected power-off list is compared on its own.
        p.board.emu.clear_frames();
        m.clear();
        ASSERT_EQ(inst_off(p.instr), 0) << m.text();
        EXPECT_EQ(p.commands(), c.off);
        // A successful power-off prints exactly the one line.
        EXPECT_EQ(m.text(), kOffLine);
        EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE);
        EXPECT_EQ(p.instr->wmHandle, QX_INVALID_HANDLE) << "the wave monitor it opened is closed";
    }
}

TEST(WaveMonitorPower, RefusedLightModeStillClosesBoardAndWaveMonitor)
{
    for (int sysType : {SB_SYS_KST, SB_SYS_WSTVR}) {
        SCOPED_TRACE(sysType);
        WaveMonitorBoard p(sysType);
        ASSERT_EQ(inst_on(p.instr), 0);
        // Marks the high voltage on, so a WsTvr power-off has something to turn off after the
        // refused step.
        p.board.emu.with_state([](BoardState &s) { s.pztPower = 1; });
        // Queues a NAK for each of the three tries, so LLC_MODE_SET fails outright.
        for (int attempt = 0; attempt < 3; ++attempt) // the link tries a request three times
            p.board.emu.inject_on(qx::serial::command_code(Family::tvr, "LLC_MODE_SET"), qx::sim::Fault::nak);
        CapturedMessages m;
        // The refusal makes inst_off fail, yet both ports must still be closed.
        EXPECT_NE(inst_off(p.instr), 0);
        EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE);
        EXPECT_EQ(p.instr->wmHandle, QX_INVALID_HANDLE);
        if (sysType == SB_SYS_WSTVR) {
            EXPECT_EQ(p.board.emu.state().pztPower, 0) << "high voltage off";
        }
        // A failed power-off prints no off line.
        EXPECT_EQ(m.text().find("Instrument off"), std::string::npos) << m.text();
    }
}

TEST(WaveMonitorPower, FailureClosesBoardAndWaveMonitor)
{
    WaveMonitorBoard p(SB_SYS_KST);
    p.board.emu.with_state([](BoardState &s) { s.ddVolt = 20; });
    // Attenuator out: no error during power-on.  A supply fault is one.
    p.board.emu.with_state([](BoardState &s) { s.powerChk = 3; });
    CapturedMessages m;
    // The supply fault refuses the power-on. The message gives the measured value and its allowed
    // range.
    EXPECT_EQ(inst_on(p.instr), ERR_INST_POWER);
    EXPECT_NE(m.text().find("+12V PS test value 204 out of range [197,210]\n"), std::string::npos)
        << m.text();
    EXPECT_TRUE(ends_with(m.text(), "kst_inst_on: ERR_INST_POWER\n")) << m.text();
    // A failed power-on leaves both ports closed and the record off.
    EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE);
    EXPECT_EQ(p.instr->wmHandle, QX_INVALID_HANDLE);
    EXPECT_EQ(p.instr->instrOn, 0);

    // A wave monitor that is not there.
    set_text(p.instr->wmComm, p.dir.file("no-such-port"));
    // Clears the supply fault, so the next failure is the wave monitor's port alone.
    p.board.emu.with_state([](BoardState &s) { s.powerChk = 0; });
    m.clear();
    // The board part could succeed, but the missing wave monitor fails the power-on with
    // ERR_WM_COMM and the board port is closed too.
    EXPECT_EQ(inst_on(p.instr), ERR_WM_COMM);
    EXPECT_TRUE(ends_with(m.text(), "kst_inst_on: ERR_WM_COMM\n")) << m.text();
    EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE);
}

// ---- The board emulator's scanner settings through its control channel -----------

TEST(BoardScannerControl, SettingsReachTheLibrary)
{
    PoweredBoard p(Family::ftp, SB_SYS_FTP);
    std::string reply;
    // Each line goes through the emulator's text control channel, as an operator would type it.
    // Each is answered "ok\n".
    for (const char *line :
         {"set qdilocked 0", "set qdimeaserr 1", "set powerchk 2", "set leakage -1000000"}) {
        ASSERT_TRUE(qx::sim::control_command(p.board.emu, line, reply));
        EXPECT_EQ(reply, "ok\n") << line;
    }
    // A value out of range is still handled, so control_command returns true, but it answers with
    // an error.
    ASSERT_TRUE(qx::sim::control_command(p.board.emu, "set qdilocked 256", reply));
    EXPECT_EQ(reply, "error: value out of range for qdilocked\n");
    const BoardState s = p.board.emu.state();
    EXPECT_EQ(s.qdiLocked, 0);
    EXPECT_EQ(s.qdiMeasErr, 1);
    // The leakage setting is stored as the raw reply for ADC read 1. The test checks the exact
    // bytes it produced.
    EXPECT_EQ(s.adcRead[1], (qx::sim::Bytes{4, 0xFF, 0xF0, 0xBD, 0xC0}));
    CapturedMessages m;
    // The powerchk 2 set above makes the FTP supply check fail with the over-voltage message.
    EXPECT_EQ(ftp_power_check(p.instr), ERR_INST_POWER);
    EXPECT_EQ(m.text(),
              "Error: Over voltage +12 volt power supply\n+12V PS test value 204 out of range [197,210]\n");
}

// ---- FTP ------------------------------------------------------------------------

struct FtpBoard : PoweredBoard {
    // Owned by the fixture and allocated with u_calloc_hook. The destructor detaches it from the
    // record before freeing it.
    sb_pifoc_t *pifoc;
    std::string logPath;

    FtpBoard() : PoweredBoard(Family::ftp, SB_SYS_FTP)
    {
        // The sample ramp library holds the b ramps of scanner 4242.
        setenv("QX_RAMPS_DIR", QX_EXAMPLES_DIR "/ramps", 1);
        // Keeps the loaded ramps in instr->rampInfo. The destructor frees them point buffer by
        // point buffer.
        setenv("KEEP_RAMPS_LOADED_IN_INSTR", "1", 1);
        // Called after the environment changes, as TearDown does too.
        qx::common::reset_directories();
        std::filesystem::create_directories(dir.path() / "ramps");
        // Copied under the name FtpMaterials.txt into the fixture's directory.
        std::filesystem::copy_file(QX_EXAMPLES_DIR "/cal/ftp_materials.txt", dir.file("FtpMaterials.txt"));
        // calloc leaves every field not set below at zero.
        pifoc = static_cast<sb_pifoc_t *>(u_calloc_hook(1, sizeof(sb_pifoc_t)));
        pifoc->id = 4242;
        pifoc->coeff = 1.0;
        pifoc->beta = 0.02;
        instr->pifoc = pifoc;
        instr->ftpInfo = qx::cal::make_ftp_info();
        // A 640 x 480 view. With no split it gives one 640-wide region; an X split at 320 gives
        // two 320-wide regions.
        instr->acq.measView.width = 640;
        instr->acq.measView.height = 480;
        // One camera, no split and no temperature sensor by default; the split and sensor tests
        // change these per case.
        instr->acq.maxCameraSel = 0;
        instr->cameraSplit = 0;
        instr->tempSensorType = 0;
        instr->tempSensorHandle = QX_INVALID_HANDLE;
        instr->llcRange[1] = 3685;
        // The path the test expects the FTP log at: the fixture's directory joined with the
        // calibration's log name.
        logPath = dir.file("FtpLog.txt");
        xr_set_pifoc_cook(0);
    }
    ~FtpBoard()
    {
        // Teardown runs in reverse order: cook setting, temperature port, FTP info, scanner,
        // ramps. The pifoc is detached before it is freed.
        xr_set_pifoc_cook(1);
        if (instr->tempSensorHandle != QX_INVALID_HANDLE)
            temp_comm_close(&instr->tempSensorHandle);
        qx::cal::free_ftp_info(&instr->ftpInfo);
        instr->pifoc = nullptr;
        u_free_hook(pifoc);
        if (instr->rampInfo) {
            // Each ramp owns its point buffer, which is freed before the array.
            for (int i = 0; i < instr->numRamps; ++i)
                u_free_hook(instr->rampInfo[i].data);
            u_free_hook(instr->rampInfo);
            instr->rampInfo = nullptr;
            instr->numRamps = 0;
        }
        unsetenv("KEEP_RAMPS_LOADED_IN_INSTR");
    }
};

// The FTP tests share the process-wide memory of an earlier FTP power-on: the first
// one of the process prints "on", every later one "reset".
TEST(FtpPower, OnResetOffAndTheLog)
{
    FtpBoard p;
    CapturedMessages m;
    // Called directly, not through inst_on, so only the FTP sequence runs.
    ASSERT_EQ(ftp_inst_on(p.instr), 0) << m.text();
    const Names on = p.commands();
    // Only the head and the last command are compared. The ramp work between them depends on the
    // sample ramp folder.
    const Names head = opening_and({"LLC_SET", "PIFOC_LEVEL", "POWER_CHK"});
    ASSERT_GE(on.size(), head.size());
    EXPECT_EQ(Names(on.begin(), on.begin() + static_cast<long>(head.size())), head);
    EXPECT_EQ(on.back(), "RESET_QDI");
    // Exactly one interferometer reset per power-on.
    EXPECT_EQ(p.board.emu.state().qdiResets, 1);
    EXPECT_EQ(p.instr->scannerKind, QX_SCANNER_PIFOC);
    ASSERT_NE(p.instr->ftpInfo, nullptr);
    EXPECT_EQ(p.instr->ftpInfo->numRegions, 1);
    EXPECT_EQ(p.instr->ftpInfo->regions[0].width, 640);
    // logFile keeps the name as read, while logPath is built from the directory and that name.
    EXPECT_STREQ(p.instr->ftpInfo->logFile, "FtpLog.txt") << "the calibration's name stays as read";
    EXPECT_EQ(std::string(p.instr->ftpInfo->logPath), p.dir.path().string() + "/FtpLog.txt");
    const std::string when = "Wed Mar  4 05:06:07 2026\n";
    const bool first = m.text().find("FTP Instrument on " + when) != std::string::npos;
    // Either line is accepted, because an earlier FTP power-on in the same process turns this one
    // into a reset.
    EXPECT_TRUE(first || m.text().find("FTP Instrument reset ") != std::string::npos) << m.text();
    // The log path is the last message of a power-on.
    EXPECT_TRUE(ends_with(m.text(), "FTP Log File: " + p.logPath + "\n")) << m.text();

    // The second power-on of the process is a reset: the interferometer is asked,
    // its answers reported and not used.
    p.board.emu.set_qdi(false, false);
    // set_qdi changes the emulated interferometer answers before each reset. The answers only
    // change the printed messages, not the result.
    p.board.emu.clear_frames();
    m.clear();
    ASSERT_EQ(ftp_inst_on(p.instr), 0) << m.text();
    EXPECT_NE(m.text().find("QDI laser unstable\n"), std::string::npos) << m.text();
    EXPECT_NE(m.text().find("FTP Instrument reset " + when), std::string::npos) << m.text();
    const Names again = p.commands();
    // A reset reads the interferometer state and then resets it, as its last two commands.
    EXPECT_EQ(Names(again.end() - 2, again.end()), (Names{"READ_QDI_LOCKEDP", "RESET_QDI"}));
    p.board.emu.set_qdi(true, true);
    m.clear();
    ASSERT_EQ(ftp_inst_on(p.instr), 0) << m.text();
    EXPECT_NE(m.text().find("QDI laser beam interrupted\n"), std::string::npos) << m.text();
    // Each reset clears the measurement error the emulator held.
    EXPECT_EQ(p.board.emu.state().qdiMeasErr, 0) << "the reset cleared it";
    EXPECT_EQ(std::string(p.instr->ftpInfo->logPath), p.dir.path().string() + "/FtpLog.txt")
        << "a reset never prefixes the name again";
    const std::string log = read_file(p.logPath);
    // The log file also receives the reset line, after two spaces.
    EXPECT_TRUE(ends_with(log, "  FTP Instrument reset " + when)) << log;
    // A calibration written now saves the name the file gave.
    int written = 0;
    // written receives a value from cal_text. Only the returned text is checked.
    const std::string cal = qx::cal::cal_text(*p.instr, written);
    // The saved calibration keeps the bare name, not the directory-prefixed path.
    EXPECT_NE(cal.find("\nFTPLog                  FtpLog.txt\n"), std::string::npos) << cal;

    p.board.emu.clear_frames();
    m.clear();
    // Marked on by hand, because ftp_inst_on was called directly rather than through inst_on.
    p.instr->instrOn = 1;
    ASSERT_EQ(inst_off(p.instr), 0) << m.text();
    // FTP power-off sends only the light setting.
    EXPECT_EQ(p.commands(), Names{"LLC_SET"});
    EXPECT_EQ(m.text(), "FTP Instrument off at 1772600767 Wed Mar  4 05:06:07 2026\n");
    // Power-off frees the FTP info, so the next power-on is refused until the calibration provides
    // it again.
    EXPECT_EQ(p.instr->ftpInfo, nullptr) << "released until the calibration is read again";
    EXPECT_EQ(p.instr->instrHandle, QX_INVALID_HANDLE);
    EXPECT_EQ(p.instr->instrOn, 0);
    m.clear();
    EXPECT_EQ(ftp_inst_on(p.instr), ERR_FTP_NO_FTP_INFO);
    // The refusal prints a single line.
    EXPECT_EQ(m.text(), "ftp_inst_on: ftpInfo is NULL\n");
}

TEST(FtpPower, SplitsCameraSelectionAndTemperatureController)
{
    struct Case {
        const char *name;
        // split is the split type, location the split position in pixels, and maxCameraSel the
        // camera selection. regions is the region count expected on success.
        int split, location, maxCameraSel;
        int rc;
        const char *message;
        int regions;
    };
    // With a 640-wide view, only an X split (type 1) at 320 is accepted. A Y split (type 2) and a
    // second camera are refused.
    const Case cases[] = {
        {"X split at the middle", 1, 320, 0, 0, "", 2},
        {"X split elsewhere", 1, 300, 0, ERR_INVALID_PARAM, "Camera split loc must be 320 instead of 300\n",
         0},
        {"Y split", 2, 240, 0, ERR_PARAM_OUT_OF_RANGE, "Invalid camera split type = 2\n", 0},
        {"second camera", 0, 0, 1, ERR_INVALID_PARAM, "Invalid maxCameraSel = 1\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FtpBoard p;
        p.instr->cameraSplit = c.split;
        p.instr->cameraSplitVal[0] = c.location;
        // The field is a byte, so the case's int is narrowed explicitly.
        p.instr->acq.maxCameraSel = static_cast<uint8_t>(c.maxCameraSel);
        CapturedMessages m;
        EXPECT_EQ(ftp_inst_on(p.instr), c.rc) << m.text();
        if (c.rc != 0) {
            // Each refusal prints its reason, then the failure line naming the error.
            EXPECT_TRUE(ends_with(m.text(), std::string(c.message) +
                                                "ftp_inst_on failed: " + u_error_name(c.rc) + "\n"))
                << m.text();
            continue;
        }
        // 640 split at 320 gives region 0 as x 0..319 and region 1 starting at x 320, both the
        // full 480 high.
        ASSERT_EQ(p.instr->ftpInfo->numRegions, c.regions);
        EXPECT_EQ(p.instr->ftpInfo->regions[0].width, 320);
        EXPECT_EQ(p.instr->ftpInfo->regions[1].x, 320);
        EXPECT_EQ(p.instr->ftpInfo->regions[1].height, 480);
    }

    // The temperature controller: one that answers, one that is not there.
    {
        FtpBoard p;
        qx::sim::TempEmulator temp;
        p.instr->tempSensorType = 1;
        set_text(p.instr->tempSensorComm, temp.port_path());
        CapturedMessages m;
        // A controller that answers is opened during power-on, and power-off closes it.
        ASSERT_EQ(ftp_inst_on(p.instr), 0) << m.text();
        EXPECT_NE(p.instr->tempSensorHandle, QX_INVALID_HANDLE);
        // Marked on by hand, because ftp_inst_on was called directly.
        p.instr->instrOn = 1;
        ASSERT_EQ(inst_off(p.instr), 0);
        EXPECT_EQ(p.instr->tempSensorHandle, QX_INVALID_HANDLE);
        // The fixture does not release tempSensorComm, so the test frees it and nulls it.
        u_free_hook(p.instr->tempSensorComm);
        p.instr->tempSensorComm = nullptr;
    }
    FtpBoard p;
    p.instr->tempSensorType = 1;
    // A port path that does not exist in the fixture directory, so opening the sensor fails.
    set_text(p.instr->tempSensorComm, p.dir.file("no-such-port"));
    CapturedMessages m;
    EXPECT_EQ(ftp_inst_on(p.instr), ERR_TEMP_SENSOR_INIT);
    EXPECT_NE(m.text().find("Error initializing temperature sensor: "), std::string::npos) << m.text();
    EXPECT_TRUE(ends_with(m.text(), "ftp_inst_on failed: ERR_TEMP_SENSOR_INIT\n")) << m.text();
    u_free_hook(p.instr->tempSensorComm);
    p.instr->tempSensorComm = nullptr;
}

TEST(FtpPower, Refusals)
{
    // A zeroed record with no FTP info.
    sys_info_t r{};
    r.instrBdType = SB_BD_FTP;
    CapturedMessages m;
    // The missing FTP info is refused before the board type is looked at.
    EXPECT_EQ(ftp_inst_on(&r), ERR_FTP_NO_FTP_INFO);
    r.ftpInfo = qx::cal::make_ftp_info();
    r.instrBdType = SB_BD_XRTV;
    // With the info present, an XRTV board is refused as the wrong board.
    EXPECT_EQ(ftp_inst_on(&r), ERR_WRONG_INSTR_BOARD);
    // Both refusals print, in order, into one capture.
    EXPECT_EQ(m.text(), "ftp_inst_on: ftpInfo is NULL\nftp_inst_on: Not an FTP instrument board\n");
    qx::cal::free_ftp_info(&r.ftpInfo);
}

// ---- Tundra ---------------------------------------------------------------------

class TundraPower : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
        (void)tundraHwDone();
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        // UTC and the fixed wall clock make the on and off lines match kOnLine and kOffLine
        // exactly.
        setenv("TZ", "UTC", 1);
        tzset();
        // The ramp folder is the empty temporary directory. That is why power-on output holds the
        // ramp library's ERR_NO_RAMP_INFO report, which after_ramps skips.
        setenv("QX_RAMPS_DIR", dir.path().c_str(), 1);
        qx::common::reset_directories();
        time.vc.set_wall(qx::platform::Clock::wall_time(std::chrono::seconds(kFixedWall)));
        // Starts from the calibration defaults, then sets only what a Tundra power-on needs.
        sb_resetCal(&instr);
        instr.acqReady = 1; // the ramp library loads once acquisition is up
        instr.instrBdType = SB_BD_TUNDRA;
        instr.sysType = SB_SYS_TUNDRA;
        instr.llcInstrType = 3;
    }
    void TearDown() override
    {
        (void)tundraHwDone();
        unsetenv("QX_RAMPS_DIR");
        qx::common::reset_directories();
    }
    // A snapshot of unit 0's simulated state. Changes to it do nothing until written back with
    // rtiosim_tundra_set.
    rtiosim_tundra_t board()
    {
        rtiosim_tundra_t s{};
        rtiosim_tundra_get(0, &s);
        return s;
    }
    // Read-modify-write, so a preset changes only the fields it touches.
    void preset(void (*change)(rtiosim_tundra_t &))
    {
        rtiosim_tundra_t s = board();
        change(s);
        rtiosim_tundra_set(0, &s);
    }

    // Declared before instr and used in SetUp, so the directory and clock exist before any
    // power-on.
    VirtualTime time;
    TempDir dir;
    sys_info_t instr{};
};

TEST_F(TundraPower, OnAndOff)
{
    rtiosim_tundra_set_zoom_polls(0, 1);
    CapturedMessages m;
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0) << m.text();
    EXPECT_TRUE(ends_with(m.text(), kOnLine)) << m.text();
    // A Tundra power-on records a PZT scanner.
    EXPECT_EQ(instr.scannerKind, QX_SCANNER_PZT);
    rtiosim_tundra_t s = board();
    // Bit 0x10 of the motor control register is the shutter, as the message states.
    EXPECT_NE(s.motorControl & 0x10, 0) << "shutter open";
    EXPECT_EQ(s.zoomAt, 0) << "zoom driven to end position 0";
    EXPECT_TRUE(rtiosim_is_open(0));

    // Powering on again releases the board first.
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0);

    m.clear();
    // Marked on by hand, because tundra_inst_on was called directly.
    instr.instrOn = 1;
    ASSERT_EQ(inst_off(&instr), 0) << m.text();
    EXPECT_EQ(m.text(), kOffLine);
    s = board();
    EXPECT_EQ(s.motorControl & 0x10, 0) << "shutter closed";
    // Power-off closes the shutter and releases the board.
    EXPECT_FALSE(rtiosim_is_open(0));
    EXPECT_EQ(instr.instrOn, 0);
}

TEST_F(TundraPower, SupplyAndScannerChecks)
{
    struct Case {
        const char *name;
        void (*change)(rtiosim_tundra_t &);
        // When set, the zoom motor is started before the check, with the same register write the
        // zoom test looks for.
        bool driving; // the zoom motor is driving
        // Passed to inst_power_check. A nonzero retry turns a zoom trip that clears into a pass.
        int retry;
        int rc;
        const char *message;
        // The zoom over-current latch after the check: 1 if the trip stayed, 0 if it was cleared.
        int latchAfter; // the zoom over-current latch after the check
    };
    // trip sets only the over-current latch. stall also sets the zoom stall, so the trip returns
    // after a retry.
    const auto trip = [](rtiosim_tundra_t &s) { s.overCurrent = 1; };
    const auto stall = [](rtiosim_tundra_t &s) { s.overCurrent = s.zoomStall = 1; };
    const char *tripLine = "Tundra zoom motor over current trip\n";
    // Supply faults fail, while stack and ground faults are only reported. A zoom trip fails
    // without a retry and passes with one, unless it stalls.
    const Case cases[] = {
        {"controller supply", [](rtiosim_tundra_t &s) { s.controllerSupplyFault = 1; }, false, 0,
         ERR_INST_POWER, "Controller board power supply fault\n", 0},
        {"instrument supply", [](rtiosim_tundra_t &s) { s.instrumentSupplyFault = 1; }, false, 0,
         ERR_INST_POWER, "Instrument board power supply fault\n", 0},
        {"stack fault", [](rtiosim_tundra_t &s) { s.stackFault = 1; }, false, 0, 0,
         "Tundra pzt stack fault\n", 0},
        {"ground fault, retry", [](rtiosim_tundra_t &s) { s.groundFault = 1; }, false, 1, 0,
         "Tundra pzt ground fault\n", 0},
        {"zoom trip", trip, false, 0, ERR_HW_FAIL, tripLine, 1},
        {"zoom trip, retry", trip, false, 1, 0, tripLine, 0},
        {"zoom trip while driving, retry", trip, true, 1, 0, tripLine, 0},
        {"zoom trip that stays, retry", stall, true, 1, ERR_HW_FAIL, tripLine, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (void)tundraHwDone();
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        ASSERT_EQ(tundra_init(&instr), 0);
        if (c.driving) {
            // Writes 0x01 under mask 0x03 in register 0, the drive toward end 0 that the zoom test
            // checks.
            ASSERT_TRUE(qx::power::tundra_write_bits(0, 0x03, 0x01));
        }
        // Applied after tundra_init, so the fault is in place for the check itself.
        preset(c.change);
        CapturedMessages m;
        EXPECT_EQ(inst_power_check(&instr, 0, 0, c.retry), c.rc);
        // The output must be exactly the one line for the fault, or empty.
        EXPECT_EQ(m.text(), c.message);
        EXPECT_EQ(board().overCurrent, c.latchAfter);
    }
    // Each supply has its own read and its own failure line.
    (void)tundraHwDone();
    rtiosim_reset();
    ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
    ASSERT_EQ(tundra_init(&instr), 0);
    rtiosim_fail_request(0, 2); // the instrument supply's read
    {
        CapturedMessages m;
        EXPECT_EQ(tundra_power_check(&instr, 0), ERR_HW_FAIL);
        EXPECT_EQ(m.text(), std::string("rtio_in_out failed: win_err = 31\ntundraReadInstFault returned ") +
                                std::to_string(ERR_HW_FAIL) + "\n");
    }
    // The board is gone: the supply read fails.
    rtiosim_unplug(0);
    CapturedMessages m;
    EXPECT_EQ(tundra_power_check(&instr, 0), ERR_HW_FAIL);
    // With the board unplugged, the controller supply read fails.
    EXPECT_NE(m.text().find("tundraReadCtrlrFault returned "), std::string::npos) << m.text();
    instr.instrBdType = SB_BD_XRTV;
    // The board type is also checked; a non-Tundra board is refused with ERR_WRONG_INSTR_BOARD.
    EXPECT_EQ(tundra_power_check(&instr, 0), ERR_WRONG_INSTR_BOARD);
}

TEST_F(TundraPower, ZoomBetweenItsEndsIsDrivenToEndZero)
{
    // Starts the zoom at 255, between its ends, so power-on must drive it.
    preset([](rtiosim_tundra_t &s) { s.zoomAt = 255; });
    rtiosim_tundra_set_zoom_polls(0, 2);
    CapturedMessages m;
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0) << m.text();
    EXPECT_EQ(board().zoomAt, 0) << "zoom driven to end position 0";
    // A call with a null buffer returns the transfer count. The second call fills a buffer of that
    // size.
    std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(0, nullptr, 0)));
    rtiosim_transfers(0, t.data(), static_cast<int>(t.size()));
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const rtiosim_transfer_t &x) {
        // Operation 4 on register 0 with low bits 01: the zoom drive toward end 0.
        return x.operation == 4 && x.reg == 0 && (x.value & 3) == 1;
    })) << "the motor drove toward end 0";
}

// The frame grabber has no light output: RDX25's light (Tundra board or none) is the
// level kept in the record, so both directions of power work on an RDX25.
TEST_F(TundraPower, Rdx25PowersOnAndOffWithTheAcquisitionLight)
{
    instr.sysType = SB_SYS_RDX25;
    instr.llcRange[0] = 0;
    // The light range is 0..4095.
    instr.llcRange[1] = 4095;
    CapturedMessages m;
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0) << m.text();
    EXPECT_EQ(after_ramps(m.text()), kOnLine);
    // The level goes to the record, not the board. The read returns 1234 while the board's own
    // light output stays 0.
    ASSERT_EQ(ac_llc_set_level(&instr, 1234), 0);
    int level = -1;
    ASSERT_EQ(tundra_read_llc(&instr, &level), 0);
    EXPECT_EQ(level, 1234);
    EXPECT_EQ(board().llc, 0) << "the board's own output is not RDX25's light";
    // Both values are out of range and refused without writing.
    EXPECT_EQ(tundra_write_llc(&instr, 65536), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(tundra_write_llc(&instr, -1), ERR_PARAM_OUT_OF_RANGE);

    m.clear();
    instr.instrOn = 1;
    ASSERT_EQ(inst_off(&instr), 0) << m.text();
    EXPECT_EQ(m.text(), kOffLine);
    EXPECT_FALSE(rtiosim_is_open(0)) << "board released";
    ASSERT_EQ(tundra_read_llc(&instr, &level), 0);
    // Power-off leaves the kept level at 0.
    EXPECT_EQ(level, 0) << "light off";

    // A release that fails (the board's light write) is reported by the hardware layer
    // and does not hold up the power-off: the board is closed either way.
    instr.instrBdType = SB_BD_TUNDRA;
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0);
    // Fails every access to register 12, the light register, so the release's light write fails.
    rtiosim_fail_register(0, 12);
    m.clear();
    instr.instrOn = 1;
    // The light failure is printed by the hardware layer, but inst_off still succeeds and prints
    // its off line.
    EXPECT_EQ(inst_off(&instr), 0);
    EXPECT_EQ(m.text(),
              std::string("rtio_in_out failed: win_err = 31\ntundraHwDone: tundraWriteLLC(0) failed\n") +
                  kOffLine);
    EXPECT_FALSE(qx::power::tundra_link().initialised);
    // -1 removes the register failure for the rest of the test.
    rtiosim_fail_register(0, -1);

    // The same light without an instrument board (board type NOTNEEDED).
    instr.instrBdType = SB_BD_NOTNEEDED;
    // With board type NOTNEEDED the same level is kept in the record. Setting light mode 0 leaves
    // llcLevel[0] at 777.
    ASSERT_EQ(ac_llc_set_level(&instr, 777), 0);
    level = -1;
    ASSERT_EQ(ac_llc_read_level(&instr, &level), 0);
    EXPECT_EQ(level, 777);
    ASSERT_EQ(ac_llc_mode(&instr, 0), 0);
    EXPECT_EQ(instr.llcLevel[0], 777);
}

TEST_F(TundraPower, ShutterFailureTolerantOrNot)
{
    // Where the shutter write falls among the requests of a power-on.
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0);
    // The count-then-fetch pair from the zoom test, here over a whole healthy power-on.
    std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(0, nullptr, 0)));
    rtiosim_transfers(0, t.data(), static_cast<int>(t.size()));
    int shutter = -1;
    // Finds the first register-0 write that sets the shutter bit. Adding 1 turns its index into
    // the request count passed to rtiosim_fail_request below.
    for (std::size_t i = 0; i < t.size() && shutter < 0; ++i)
        if (t[i].operation == 4 && t[i].reg == 0 && (t[i].value & 0x10))
            shutter = static_cast<int>(i) + 1;
    ASSERT_GT(shutter, 0);

    for (int tolerant : {0, 1}) {
        SCOPED_TRACE(tolerant);
        (void)tundraHwDone();
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        // Fails exactly the shutter write of the next power-on.
        rtiosim_fail_request(0, shutter);
        CapturedMessages m;
        if (!tolerant) {
            // Without tolerance the shutter failure fails the power-on, and the board is released.
            EXPECT_EQ(tundra_inst_on(&instr, 0), ERR_HW_FAIL);
            EXPECT_EQ(m.text(), "rtio_in_out failed: win_err = 31\ntundra_inst_on: ERR_HW_FAIL\n");
            EXPECT_FALSE(rtiosim_is_open(0)) << "released";
        } else {
            // With tolerance the failure is reported first, and the power-on still ends with the
            // on line.
            ASSERT_EQ(tundra_inst_on(&instr, 1), 0) << m.text();
            const std::string failed = "rtio_in_out failed: win_err = 31\ntundra_inst_on: "
                                       "tundra_change_shutter failed: ERR_HW_FAIL\n";
            EXPECT_EQ(m.text().substr(0, failed.size()), failed);
            EXPECT_EQ(after_ramps(m.text()), kOnLine);
        }
    }
}

TEST_F(TundraPower, MicroVaneAndRdx25HaveNeitherShutterNorZoom)
{
    qx::power::ScopedTundraSeams keep(qx::power::tundra_seams());
    auto &seams = qx::power::tundra_seams();
    // Static, so the captureless lambda below can reach it. It is cleared because it persists
    // across runs.
    static std::vector<int> vaneWrites;
    vaneWrites.clear();
    // The vane seams succeed without hardware and record each light level written.
    seams.vane_init_llc = [](sys_info_t *) { return 0; };
    seams.vane_llc_write = [](sys_info_t *, int level) {
        vaneWrites.push_back(level);
        return 0;
    };
    struct Case {
        int sysType, llcInstrType;
    };
    // MicroVane with light type 1 and RDX25 with type 3. Neither should touch the shutter or zoom.
    for (const Case c : {Case{SB_SYS_MICROVANE, 1}, Case{SB_SYS_RDX25, 3}}) {
        SCOPED_TRACE(c.sysType);
        (void)tundraHwDone();
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        // The zoom starts between its ends, so a drive would show in the motor bits.
        preset([](rtiosim_tundra_t &s) { s.zoomAt = 255; });
        instr.sysType = c.sysType;
        instr.llcInstrType = c.llcInstrType;
        // 9000 is the maximum that the MicroVane's first vane light write must carry.
        instr.llcRange[1] = 9000;
        CapturedMessages m;
        ASSERT_EQ(tundra_inst_on(&instr, 0), 0) << m.text();
        // Mask 0x13 covers the shutter bit 0x10 and the two zoom drive bits 0x03.
        EXPECT_EQ(board().motorControl & 0x13, 0) << "no shutter opened, no zoom driven";
        EXPECT_EQ(after_ramps(m.text()), kOnLine);
        instr.instrOn = 1;
        EXPECT_EQ(inst_off(&instr), 0);
    }
    // The MicroVane light goes to its first source's maximum at power-off.
    ASSERT_FALSE(vaneWrites.empty());
    EXPECT_EQ(vaneWrites.front(), 9000);
}

// The high-voltage step fails: the light, the shutter and the release still run.
TEST_F(TundraPower, PowerOffGoesOnPastAFailedStep)
{
    rtiosim_tundra_set_zoom_polls(0, 1);
    ASSERT_EQ(tundra_inst_on(&instr, 0), 0);
    // The light is set, so power-off has a nonzero level to lower.
    ASSERT_EQ(tundra_write_llc(&instr, 1000), 0);
    ASSERT_NE(board().motorControl & 0x10, 0) << "shutter open";
    rtiosim_fail_register(0, 1); // the ramp control register: PZT power
    // Only the power-off's transfers are recorded from here on.
    rtiosim_clear_transfers(0);
    CapturedMessages m;
    instr.instrOn = 1;
    // The failed high-voltage step makes inst_off return ERR_HW_FAIL, but the later steps still
    // run.
    EXPECT_EQ(inst_off(&instr), ERR_HW_FAIL);
    rtiosim_fail_register(0, -1);
    EXPECT_EQ(board().motorControl & 0x10, 0) << "shutter closed";
    std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(0, nullptr, 0)));
    rtiosim_transfers(0, t.data(), static_cast<int>(t.size()));
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const rtiosim_transfer_t &x) {
        // The light register is written inverted: level 0 is sent as 4095 - 0 = 0xFFF, whose low
        // byte is 0xFF.
        return x.operation >= 4 && x.reg == 12 && (x.value & 0xFF) == 0xFF;
    })) << "light set to 0 (written as 4095 - 0) before the release";
    EXPECT_FALSE(rtiosim_is_open(0)) << "board released";
    EXPECT_FALSE(qx::power::tundra_link().initialised);
    // A power-off with a failed step prints no off line.
    EXPECT_EQ(m.text().find("Instrument off"), std::string::npos) << m.text();
}

TEST_F(TundraPower, WrongBoard)
{
    instr.instrBdType = SB_BD_TVR;
    CapturedMessages m;
    // A TVR board type is refused before any board is opened.
    EXPECT_EQ(tundra_inst_on(&instr, 0), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(m.text(), "tundra_inst_on: ERR_WRONG_INSTR_BOARD\n");
    // Power-off refuses the wrong board type the same way.
    EXPECT_EQ(tundra_inst_off(&instr), ERR_WRONG_INSTR_BOARD);
    EXPECT_FALSE(rtiosim_is_open(0));
}

} // namespace
