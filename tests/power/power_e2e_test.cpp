// Whole power-ups against the simulators, as the host runs them: acquisition start-up
// reads a shipped sample calibration, inst_on runs the family's sequence and the
// compatibility checks, inst_off powers the instrument down.  Then the same with a
// supply or scanner fault set in the simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "acq_fixture.h"
#include "board_emulator.h"
#include "devices/serial/uz_commands.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/power.h"
#include "qx/serial.h"
#include "rtiosim.h"
#include "serial_emulator.h"

namespace {

using namespace qx::test;
using qx::serial::Family;
using qx::sim::BoardState;
using Names = std::vector<std::string>;

// Reads the named sample from QX_CAL_EXAMPLES whole, then applies each edit to the first match
// only. An edit whose text is not found records a non-fatal failure and leaves the text as it was.
// If the file cannot be opened, the text is empty and every edit fails. For example, {"BriskXRTV",
// "BriskTV"} rewrites one occurrence, so a later match is kept.
std::string sample(const std::string &name, const std::vector<std::pair<std::string, std::string>> &edits)
{
    std::ifstream in(std::string(QX_CAL_EXAMPLES) + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (const auto &[from, to] : edits) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// Replaces a hook-allocated C string. The old value must be null or come from u_malloc_hook,
// because it is released with u_free_hook. The copy includes the terminator, hence size() + 1.
void set_text(char *&field, const std::string &s)
{
    if (field)
        u_free_hook(field);
    field = static_cast<char *>(u_malloc_hook(s.size() + 1));
    std::memcpy(field, s.c_str(), s.size() + 1);
}

// The command names a board received, without the family prefix and "_CMD".
Names commands(const qx::sim::BoardEmulator &emu)
{
    // Decodes every frame the host sent, in order, so the result can be compared with a case's
    // expected list exactly.
    Names out;
    const auto list = qx::serial::command_list(emu.family());
    for (const auto &f : emu.host_frames()) {
        // The command code is the second byte. Frames too short to carry one, codes past the
        // family's list and unnamed entries are skipped, not reported.
        if (f.size() < 2 || f[1] >= list.size() || !list[f[1]].name)
            continue;
        std::string n = list[f[1]].name;
        // Drops everything up to and including the first underscore. A name with no underscore
        // keeps its start, since npos + 1 wraps to 0.
        n = n.substr(n.find('_') + 1);
        // Removes the four characters of "_CMD". For example, "<prefix>_POWER_CHK_CMD" becomes
        // "POWER_CHK".
        n.resize(n.size() - 4);
        out.push_back(n);
    }
    return out;
}

// Used only to print a received list in a failure message; every name is followed by a space.
std::string joined(const Names &names)
{
    std::string s;
    for (const auto &n : names)
        s += n + " ";
    return s;
}

// A serial instrument: acquisition up from a sample calibration, the board (and the
// wave monitor, when the system has one) emulated.
struct SerialInstrument {
    AcqEnv env;
    qx::sim::BoardEmulator board;
    std::unique_ptr<qx::sim::WaveMonitorEmulator> wm;
    // A reference to the first process-wide record that env.start fills from the calibration. Each
    // instrument in a run uses the same record.
    sys_info_t &r = sysInfo[0];

    // Environment, time zone and files are set before env.start, because reading the calibration
    // and the ramp folder depends on them.
    SerialInstrument(Family f, const std::string &cal, bool waveMonitor) : board(f)
    {
        env.set_env("TZ", std::string("UTC"));
        tzset();
        env.set_env("QX_RAMPS_DIR", std::string(QX_EXAMPLES_DIR) + "/ramps");
        env.set_env("KEEP_RAMPS_LOADED_IN_INSTR", std::nullopt);
        std::filesystem::create_directories(env.dir.path() / "ramps");
        std::filesystem::copy_file(std::string(QX_CAL_EXAMPLES) + "/ftp_materials.txt",
                                   env.dir.file("ftp_materials.txt"));
        // With the wall clock fixed, the power-off line always carries the same seconds, which the
        // test matches as "Instrument off at 1772600".
        env.clock.set_wall(qx::platform::Clock::wall_time(std::chrono::seconds(1772600767)));
        // The 0 set here is returned to 1 in the destructor, so later tests see the usual setting.
        xr_set_pifoc_cook(0);
        // Paired with dev_free_cntrl in the destructor.
        EXPECT_EQ(dev_init_cntrl(1), 0);
        CapturedMessages m;
        // A constructor cannot use ASSERT, so the result is kept in started and the test asserts
        // on it.
        started = env.start(make_ini({{1}}), cal);
        EXPECT_EQ(started, 0) << m.text();
        // Points the record at the emulator's port. The handle is marked invalid, so power-on
        // opens the port itself.
        set_text(r.instrComm, board.port_path());
        r.instrHandle = QX_INVALID_HANDLE;
        if (waveMonitor) {
            wm = std::make_unique<qx::sim::WaveMonitorEmulator>();
            set_text(r.wmComm, wm->port_path());
            r.wmHandle = QX_INVALID_HANDLE;
        }
        // The board's stored identity is the calibration's.
        board.with_state([&](BoardState &s) {
            s.system = static_cast<uint8_t>(r.sysType);
            s.camera = static_cast<uint8_t>(r.cameraType);
            s.light = static_cast<uint8_t>(r.lightType);
            s.instrBd = static_cast<uint8_t>(r.instrBdType);
            s.serial = static_cast<uint32_t>(r.sysSerial);
            s.sysDate = static_cast<uint16_t>(r.sysDate);
        });
        // Discards frames sent so far, so commands() lists only what the test's own calls send.
        board.clear_frames();
    }
    ~SerialInstrument()
    {
        (void)inst_off(&r);
        // Closes only the handles left open, such as after a power-on that failed partway.
        if (r.instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&r.instrHandle);
        if (r.wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&r.wmHandle);
        if (r.pifoc)
            r.pifoc->te = 0, r.pifoc->cooked = 0;
        dev_free_cntrl();
        xr_set_pifoc_cook(1);
    }
    // Stays -1 until env.start has run.
    int started = -1;
};

// One serial family under test: the calibration and edits to read, the exact command lists for
// power-on and power-off, and two faults. The supply fault is always expected to fail with
// ERR_INST_POWER. The scanner fault fails with scannerRc.
struct Family_case {
    const char *name;
    Family family;
    const char *cal;
    std::vector<std::pair<std::string, std::string>> edits;
    bool waveMonitor;
    Names on, off; // the commands the board receives
    std::function<void(BoardState &)> supplyFault, scannerFault;
    int scannerRc;
};

// The opening requests each family's power-on sends before its own sequence: an error query, the
// stored identity reads and the firmware version.
const Names kOpening = {"SYSERR",          "EE_SYSTEM_READ", "EE_CAMERA_READ",  "EE_LIGHT_READ",
                        "EE_INSTRBD_READ", "EE_SERIAL_READ", "EE_SYSDATE_READ", "SW_VERSION"};

// The opening, then rest with "RAMPS" standing for the ramp library's load, which
// empties the board's twelve slots.
Names opening_and(const Names &rest)
{
    // Each "RAMPS" entry becomes twelve RAMP_DELETE names. For example, {"POWER_CHK", "RAMPS"}
    // gives 8 + 1 + 12 = 21 names.
    Names all = kOpening;
    for (const auto &n : rest) {
        if (n == "RAMPS")
            all.insert(all.end(), 12, "RAMP_DELETE");
        else
            all.push_back(n);
    }
    return all;
}

std::vector<Family_case> serial_cases()
{
    // The edits switch a sample to another system type of the same file (BriskTV, KST). For FTP,
    // the edit sets the scanner id to 4242, the id the sample ramp folder is read for.
    return {
        {"XRTV PIFOC",
         Family::xrtv,
         "xrtv_pifoc.cal",
         {},
         false,
         opening_and({"PZT_TYPE", "LLC_SET", "PIFOC_LEVEL", "EXPANSION_BD", "PZT_POWER", "PZT_CHK",
                      "POWER_CHK", "MOTOR_READ", "ADC_P200_READ", "RAMPS", "PIFOC_LEVEL", "LLC_SET"}),
         {"LLC_SET", "PIFOC_LEVEL", "PZT_POWER"},
         [](BoardState &s) { s.powerChk = 4; },
         [](BoardState &s) { s.adcP200 = 150; },
         ERR_INST_POWER},
        {"XRTV PZT",
         Family::xrtv,
         "xrtv_pifoc.cal",
         {{"BriskXRTV", "BriskTV"}},
         false,
         opening_and({"PZT_TYPE", "EXPANSION_BD", "PZT_POWER", "PZT_CHK", "POWER_CHK", "MOTOR_READ",
                      "ADC_P200_READ", "RAMPS", "LLC_SET"}),
         {"LLC_SET", "PZT_POWER"},
         [](BoardState &s) { s.powerChk = 6; },
         [](BoardState &s) { s.adcP200 = 240; },
         ERR_INST_POWER},
        {"TVR",
         Family::tvr,
         "tvr.cal",
         {},
         false,
         opening_and({"PZT_POWER", "POWER_CHK", "DD_VOLTCHK", "PZT_CHK", "ADC_P200_READ", "PZT3",
                      "LLC_MODE_READ", "LLC_MODE_SET", "RAMPS", "WAND_MODE"}),
         {"LLC_MODE_SET", "PZT_POWER"},
         [](BoardState &s) { s.powerChk = 7; },
         [](BoardState &s) { s.pzt3 = 1, s.pzt3PwrChk = 0; },
         ERR_INST_POWER},
        {"KST",
         Family::tvr,
         "tvr_wave_monitor.cal",
         {{"WsTvr ", "KST   "}},
         true,
         opening_and({"POWER_CHK", "DD_VOLTCHK", "LLC_MODE_READ", "LLC_MODE_SET", "RAMPS", "WAND_MODE"}),
         {"LLC_MODE_SET"},
         [](BoardState &s) { s.powerChk = 5; },
         [](BoardState &s) { s.ddVolt = 9; },
         ERR_INST_POWER},
        {"WsTvr",
         Family::tvr,
         "tvr_wave_monitor.cal",
         {},
         true,
         opening_and({"POWER_CHK", "DD_VOLTCHK", "LLC_MODE_READ", "LLC_MODE_SET", "RAMPS", "WAND_MODE"}),
         {"LLC_MODE_SET"}, // no PztPwr: the scanner supply is left alone
         [](BoardState &s) { s.powerChk = 8; },
         [](BoardState &s) { s.ddVolt = 10; },
         ERR_INST_POWER},
        {"JIF",
         Family::jif,
         "jif.cal",
         {},
         false,
         opening_and({"LOCK_POS", "SHUTTER_STATE", "POWER_CHK", "RAMPS"}),
         {"SHUTTER_STATE"},
         [](BoardState &s) { s.powerChk = 1; },
         [](BoardState &s) { s.powerChk = 5; },
         ERR_INST_POWER},
        {"FTP",
         Family::ftp,
         "ftp_system.cal",
         {{"Pifoc                 777", "Pifoc                 4242"}},
         false,
         opening_and({"LLC_SET", "PIFOC_LEVEL", "POWER_CHK", "RAMPS", "PIFOC_LEVEL", "LLC_SET", "RESET_QDI"}),
         {"LLC_SET"},
         [](BoardState &s) { s.powerChk = 2; },
         [](BoardState &s) { s.sysErr = 12; },
         ERR_HW_FAIL},
    };
}

TEST(PowerEndToEnd, SerialFamiliesOnOffAndFaults)
{
    // Each case runs once healthy and once for each fault, every time on a new instrument.
    for (const auto &c : serial_cases()) {
        SCOPED_TRACE(c.name);
        {
            // Scoped so that the destructor powers off and closes the ports before the fault runs
            // build their own instrument.
            SerialInstrument in(c.family, sample(c.cal, c.edits), c.waveMonitor);
            ASSERT_EQ(in.started, 0);
            CapturedMessages m;
            ASSERT_EQ(inst_on(&in.r), 0) << m.text();
            EXPECT_EQ(in.r.instrOn, 1);
            const Names on = commands(in.board);
            // Checks the order and the count, not just which commands appear.
            EXPECT_EQ(on, c.on) << joined(on);
            EXPECT_NE(m.text().find("Instrument on "), std::string::npos) << m.text();
            // Frames and messages are cleared so that the power-off checks see only what inst_off
            // produced.
            in.board.clear_frames();
            m.clear();
            ASSERT_EQ(inst_off(&in.r), 0) << m.text();
            EXPECT_EQ(in.r.instrOn, 0);
            const Names off = commands(in.board);
            EXPECT_EQ(off, c.off) << joined(off);
            EXPECT_NE(m.text().find("Instrument off at 1772600"), std::string::npos) << m.text();
        }
        // k == 0 applies the supply fault, k == 1 the scanner fault. The state is changed before
        // inst_on, so the fault is present from the first request.
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "supply fault" : "scanner fault");
            SerialInstrument in(c.family, sample(c.cal, c.edits), c.waveMonitor);
            in.board.with_state(k == 0 ? c.supplyFault : c.scannerFault);
            CapturedMessages m;
            // The FTP case expects ERR_HW_FAIL for its scanner fault; the other families expect
            // ERR_INST_POWER.
            EXPECT_EQ(inst_on(&in.r), k == 0 ? ERR_INST_POWER : c.scannerRc) << m.text();
            // A refused power-on must leave the record marked off.
            EXPECT_EQ(in.r.instrOn, 0);
        }
    }
}

TEST(PowerEndToEnd, TundraOnOffAndFaults)
{
    struct Case {
        const char *name;
        void (*fault)(rtiosim_tundra_t &);
        int rc;
    };
    // A stack fault is reported but does not refuse the power-on, so it is expected to behave like
    // the healthy case.
    const Case cases[] = {
        {"healthy", nullptr, 0},
        {"controller supply", [](rtiosim_tundra_t &s) { s.controllerSupplyFault = 1; }, ERR_INST_POWER},
        {"instrument supply", [](rtiosim_tundra_t &s) { s.instrumentSupplyFault = 1; }, ERR_INST_POWER},
        {"stack fault (reported)", [](rtiosim_tundra_t &s) { s.stackFault = 1; }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AcqEnv env;
        env.set_env("QX_RTIO_LIBRARY", std::string(QX_RTIO_STAND_IN));
        env.set_env("QX_RAMPS_DIR", env.dir.path().string());
        (void)tundraHwDone();
        rtiosim_reset();
        // Declares unit 0 a Tundra board. Without this the power-on has no board to open.
        ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
        if (c.fault) {
            // Read-modify-write of the simulator state, so the case changes one fault flag and
            // keeps the other defaults.
            rtiosim_tundra_t s{};
            rtiosim_tundra_get(0, &s);
            c.fault(s);
            rtiosim_tundra_set(0, &s);
        }
        CapturedMessages m;
        ASSERT_EQ(env.start(make_ini({{1}}), sample("tundra.cal", {})), 0) << m.text();
        sys_info_t &r = sysInfo[0];
        EXPECT_EQ(inst_on(&r), c.rc) << m.text();
        EXPECT_EQ(r.instrOn, c.rc == 0 ? 1 : 0);
        // On success the board stays open. On failure, power-on must have released it.
        EXPECT_EQ(rtiosim_is_open(0), c.rc == 0) << "a failed power-on releases the board";
        if (c.rc == 0) {
            m.clear();
            EXPECT_EQ(inst_off(&r), 0) << m.text();
            EXPECT_FALSE(rtiosim_is_open(0));
        }
        (void)tundraHwDone();
    }
}

} // namespace
