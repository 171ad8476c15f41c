// Whole measurement sessions on the simulated instrument, in this process on the
// virtual clock: every family this build can simulate, the phase the five frames
// give back against the simulated surface, and the injected faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fgsim.h"
#include "other_user.h"
#include "platform/clock.h"
#include "preview.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "report.h"
#include "session.h"
#include "sim_instrument.h"
#include "test_support.h"

namespace {

using qx::sim::SimFamily;
using qx::sim::SimInstrument;
using qx::sim::SimModel;
constexpr double pi = 3.14159265358979323846;

int thread_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

const qx::tools::session::Step *first_failure(const qx::tools::session::Result &r)
{
    for (const auto &s : r.steps)
        if (s.result != 0)
            return &s;
    return nullptr;
}

bool ran(const qx::tools::session::Result &r, const std::string &name)
{
    for (const auto &s : r.steps)
        if (s.name == name && !s.skipped)
            return true;
    return false;
}

// One session on a simulated instrument; setup runs before it (faults), and
// at_phase while the camera is still open (the model's surface is read there).
struct SessionRun {
    qx::tools::session::Result r;
    std::string dir;   // the instrument's configuration directory
    double stageX = 0; // where the controller's X axis ended (counts)
};

SessionRun session(SimFamily f, const std::function<void(SimInstrument &)> &setup = {},
                   const std::function<void()> &at_phase = {}, bool scannerSocket = false)
{
    SessionRun out;
    SimInstrument sim({f, true, scannerSocket});
    out.dir = sim.config_dir();
    sim.attach_host();
    if (setup)
        setup(sim);
    qx::tools::session::Options o;
    o.calFile = sim.cal_file();
    o.moveX = 0.25;
    out.r = qx::tools::session::run(o, [&](const qx::tools::session::Step &s, bool done) {
        if (done && s.name == "phase" && at_phase)
            at_phase();
    });
    out.stageX = sim.stage().axis(0).pos;
    return out;
}

double wrap(double a)
{
    return std::remainder(a, 2 * pi);
}

TEST(Session, EveryAvailableFamilyRunsEndToEnd)
{
    int simulated = 0;
    for (SimFamily f : qx::sim::all_families()) {
        SCOPED_TRACE(qx::sim::family_name(f));
        const std::string why = qx::sim::family_unavailable(f);
        if (!why.empty()) {
            // Never a fake instrument: the family is refused, and says why.
            EXPECT_THROW(SimInstrument({f, true, false}), std::runtime_error);
            continue;
        }
        ++simulated;
        const SessionRun run = session(f);
        const qx::tools::session::Result &r = run.r;
        const auto *failed = first_failure(r);
        ASSERT_EQ(failed, nullptr) << failed->name << ": " << failed->error << "\n" << failed->detail;
        EXPECT_EQ(r.error, "");
        // A KST grabs the whole tuning sweep; the others their five-bucket ramp.
        ASSERT_EQ(r.frames.size(), f == SimFamily::kst ? 400u : 5u);
        EXPECT_EQ(r.width, SimModel::width);
        EXPECT_EQ(r.height, SimModel::height);
        EXPECT_NE(r.frames[0], r.frames[1]) << "the scanner moved between frames";
        EXPECT_EQ(r.phase.size(), r.frames[0].size());
        EXPECT_EQ(sysInfo[0].instrOn, 0) << "powered off";
        EXPECT_TRUE(ran(r, "close acquisition"));
        EXPECT_EQ(run.stageX, 0.25 * 16000) << "X moved to a quarter inch";
        EXPECT_NEAR(r.positionMm, 6.35, 1e-3) << "and the scale on X saw it move";
        EXPECT_FALSE(std::filesystem::exists(run.dir));
        // The light was brought to the target, and the fit of the phase gives the
        // simulated surface back.
        EXPECT_TRUE(ran(r, "light"));
        ASSERT_TRUE(r.fit.ok);
        EXPECT_NEAR(r.wavelengthNm, SimModel::wavelength * 1000, 1e-6);
        EXPECT_NEAR(r.fit.stepNm, SimModel::stepHeight * 1000, 1.0);
        EXPECT_EQ(r.fit.stepColumn, static_cast<int>(std::ceil(SimModel::stepAt * SimModel::width)));
        EXPECT_LT(r.fit.residualRmsNm, r.wavelengthNm / 100);
        EXPECT_GT(r.fit.residualRmsNm, 0.1)
            << "the camera's noise and the scanner's errors at their defaults";
        EXPECT_NEAR(r.fit.tiltX, SimModel::fringesX, 0.02);
        EXPECT_NEAR(r.fit.tiltY, SimModel::fringesY, 0.02);
        EXPECT_NEAR(r.fit.curvature, SimModel::curvature, 0.02);
        for (const auto &s : r.steps)
            EXPECT_NE(std::find(qx::tools::session::step_names().begin(),
                                qx::tools::session::step_names().end(), s.name),
                      qx::tools::session::step_names().end())
                << s.name << " is not in the step table's list";
    }
    EXPECT_GE(simulated, 7) << "xrtv, tvr, kst, jif, ftp, tundra and can are simulated";
}

// The surface the session's phase shows, against the model; the mean difference on
// the circle (the piston) left out.  In waves.
double rms_waves(const std::vector<float> &phase, const std::vector<double> &model)
{
    double s = 0, c = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        s += std::sin(phase[i] - model[i]);
        c += std::cos(phase[i] - model[i]);
    }
    const double piston = std::atan2(s, c);
    double sum = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        const double e = wrap(phase[i] - model[i] - piston);
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(model.size())) / (2 * pi);
}

// The five frames of the PMI ramp give back the simulated surface: the tilt, the
// curvature and the step, within a hundredth of a wave.
TEST(Session, FiveStepPhaseMatchesTheSurface)
{
    // A PZT scanner on a serial board (xrtv), a PIFOC one (ftp), the CAN ramp generator,
    // the Tundra board's ramp memory (points scaled into DAC counts on loading) and a
    // laser tuned through the wave monitor (kst).
    for (SimFamily f : {SimFamily::xrtv, SimFamily::ftp, SimFamily::can, SimFamily::tundra, SimFamily::kst}) {
        SCOPED_TRACE(qx::sim::family_name(f));
        std::vector<double> surface, flat;
        const qx::tools::session::Result r =
            session(f, {}, [&] {
                for (int y = 0; y < SimModel::height; ++y)
                    for (int x = 0; x < SimModel::width; ++x)
                        surface.push_back(qx::sim::fgsim::surface_phase(x, y));
            }).r;
        ASSERT_EQ(first_failure(r), nullptr);
        ASSERT_EQ(r.phase.size(), surface.size());
        // The same surface without its step: the check must see the step.
        const double stepPhase = 4 * pi * SimModel::stepHeight / SimModel::wavelength;
        for (int y = 0; y < SimModel::height; ++y)
            for (int x = 0; x < SimModel::width; ++x)
                flat.push_back(surface[static_cast<size_t>(y * SimModel::width + x)] -
                               (x >= SimModel::stepAt * SimModel::width ? stepPhase : 0));
        EXPECT_LT(rms_waves(r.phase, surface), 0.01);
        EXPECT_GT(rms_waves(r.phase, flat), 0.05);
    }
}

// A vibrating scanner leaves the ripple the five-step algorithm makes of any
// displacement z_k of frame k (k = 1..5, phase steps (k - 3) pi/2, phase error
// d_k = 4 pi z_k / wavelength).  To first order the phase atan2(2 (I2 - I4),
// 2 I3 - I1 - I5) is off by
//     cos^2 phi (d2 + d4) / 2 + sin^2 phi (d1 + 2 d3 + d5) / 4 = piston + C cos 2 phi,
//     C = ((d2 + d4) / 2 - (d1 + 2 d3 + d5) / 4) / 2.
// A vibration z_k = a sin(theta + (k - 3) D), D = 2 pi f / rate between frames and
// theta its phase at the middle frame, gives in height (nm, as the d_k)
//     C = a sin(theta) cos(D) (1 - cos(D)) / 2,
// a ripple at twice the fringe frequency, which the fit (piston, tilts, curvature,
// step) leaves in the residual: rv = |C| / sqrt 2 RMS over the fringes.  At 37 Hz
// and 25 frames a second cos D is -0.99: nearly the most the algorithm lets
// through (|C| up to a).  The camera's
// other errors leave a residual r0 (noise, and the settling lag's own 2 phi ripple);
// the RMS being a norm, the total lies between |rv - r0| and rv + r0.  Which end
// it nears depends on the ripples' signs, that is on theta: where the vibration's
// ripple opposes the lag's, a small vibration lowers the residual before it raises
// it (the CAN session's grab, theta near -0.4, stays near rv - r0; the serial
// board's, near 1.8, near rv).  So the amplitudes tested make rv a few times r0,
// where the residual grows with the amplitude as rv does.  The grab's frame 0 fixes theta:
// its time is the first of the grab's frames, rendered at once at its start.
TEST(Session, VibrationResidualFollowsTheFiveStepModel)
{
    constexpr double hz = 37; // the default frequency: near half the camera's 25 Hz
    struct Run {
        double residual, t0;
    };
    // A serial board's ramp and the CAN ramp generator, each on its own clock.
    for (SimFamily f : {SimFamily::xrtv, SimFamily::can}) {
        SCOPED_TRACE(qx::sim::family_name(f));
        auto measure = [&](double nm) {
            std::vector<double> times;
            const SessionRun run = session(f, [&](SimInstrument &) {
                std::string why;
                ASSERT_TRUE(qx::sim::fgsim::control("scanner vibration " + std::to_string(nm) + " 37", why))
                    << why;
                qx::sim::fgsim::set_time_source([&times] {
                    times.push_back(std::chrono::duration<double>(qx::platform::clock().now()).count());
                    return times.back();
                });
            });
            EXPECT_EQ(first_failure(run.r), nullptr);
            EXPECT_TRUE(run.r.fit.ok);
            const std::size_t n = run.r.frames.size();
            if (n == 0 || times.size() < n) {
                ADD_FAILURE() << "no grab seen";
                return Run{run.r.fit.residualRmsNm, 0};
            }
            // The grab's frames come last, all rendered at one instant.
            for (std::size_t i = times.size() - n; i < times.size(); ++i)
                EXPECT_EQ(times[i], times[times.size() - n]);
            return Run{run.r.fit.residualRmsNm, times[times.size() - n]};
        };
        const Run still = measure(0);
        const double r0 = still.residual;
        EXPECT_GT(r0, 0.1) << "the camera's noise and the scanner's errors are in play";
        const double step = 2 * pi * hz / SimModel::cameraRate;
        double previous = r0;
        for (double nm : {15.0, 20.0, 25.0}) {
            SCOPED_TRACE(nm);
            const Run r = measure(nm);
            EXPECT_EQ(r.t0, still.t0) << "the sessions run alike on the virtual clock";
            const double theta = 2 * pi * hz * (r.t0 + 2 / SimModel::cameraRate);
            const double rv = nm * std::fabs(std::sin(theta) * std::cos(step) * (1 - std::cos(step))) /
                              (2 * std::sqrt(2.0));
            SCOPED_TRACE("model " + std::to_string(rv) + " nm, r0 " + std::to_string(r0) + " nm");
            EXPECT_GT(rv, 3 * r0) << "the amplitude dominates the other errors";
            // The band, with room for the second order in d (up to 0.5 rad at 25 nm; it
            // moved the residual by 6 to 8 per cent at 30 nm).
            EXPECT_GE(r.residual, 0.85 * (rv - r0));
            EXPECT_LE(r.residual, 1.15 * (rv + r0));
            EXPECT_GT(r.residual, previous) << "grows with the amplitude";
            previous = r.residual;
        }
    }
}

// FTP's power-on on the simulated instrument: the PIFOC rests at the bipolar ramps'
// offset, the position interferometer was reset, and the log beside the calibration
// tells the power-on.
TEST(Session, FtpPowerOnSetsPifocResetsInterferometerAndLogs)
{
    SimInstrument *instrument = nullptr;
    qx::sim::Bytes level;
    int qdiResets = 0;
    std::string log;
    const SessionRun run = session(
        SimFamily::ftp, [&](SimInstrument &s) { instrument = &s; },
        [&] {
            instrument->board().with_state([&](qx::sim::BoardState &b) {
                level = b.pifocLevel;
                qdiResets = b.qdiResets;
            });
            std::ifstream in(instrument->config_dir() + "/FtpLog.txt");
            std::getline(in, log);
        });
    ASSERT_EQ(first_failure(run.r), nullptr);
    EXPECT_EQ(level, (qx::sim::Bytes{0x3E, 0x80})) << "16000 counts, the ramps' offset";
    EXPECT_EQ(qdiResets, 1);
    EXPECT_NE(log.find("FTP Instrument "), std::string::npos) << log;
}

// A camera in another process than the instrument asks where the scanner was through
// the socket that FGSIM_SCANNER names.  The camera's own step is set to nothing, so
// only the answers move the fringes.
TEST(Session, CameraElsewhereAsksTheScannerThroughTheSocket)
{
    std::vector<double> surface;
    const qx::tools::session::Result r =
        session(
            SimFamily::tvr,
            [](SimInstrument &) {
                qx::sim::fgsim::set_grab_z_source(nullptr);
                qx::sim::fgsim::set_phase(0, 0);
            },
            [&] {
                for (int y = 0; y < SimModel::height; ++y)
                    for (int x = 0; x < SimModel::width; ++x)
                        surface.push_back(qx::sim::fgsim::surface_phase(x, y));
            },
            true)
            .r;
    ASSERT_EQ(first_failure(r), nullptr);
    ASSERT_EQ(r.phase.size(), surface.size());
    EXPECT_NE(r.frames[0], r.frames[1]);
    EXPECT_LT(rms_waves(r.phase, surface), 0.01);
}

// A KST tunes its laser instead of moving a scanner: the session asks the wave
// monitor for the range that steps a quarter fringe a bucket, nothing is downloaded
// (the tuning ramps live in the board), the slot's start sweeps the laser once, and
// frame 5 comes back to frame 1's fringes (four quarter fringes) while frame 3 is
// their opposite.
TEST(Session, KstSweepsTheLaserAQuarterFringeAFrame)
{
    SimInstrument *instrument = nullptr;
    qx::sim::WaveMonitorState wm;
    std::vector<qx::sim::Bytes> hostFrames;
    const SessionRun run = session(
        SimFamily::kst,
        [&](SimInstrument &s) {
            instrument = &s;
            // Frames a whole number of fringes apart alike to a count, 99 fringes on:
            // true of an ideal camera and tuning only.
            std::string why;
            ASSERT_TRUE(qx::sim::fgsim::control("physics 0", why)) << why;
        },
        [&] {
            wm = instrument->wave_monitor()->state();
            hostFrames = instrument->board().host_frames();
        });
    const qx::tools::session::Result &r = run.r;
    const auto *failed = first_failure(r);
    ASSERT_EQ(failed, nullptr) << failed->name << ": " << failed->error << "\n" << failed->detail;
    ASSERT_TRUE(ran(r, "tuning range"));
    // The board stays busy while the laser sweeps: 400 frames at 30 Hz on the qx
    // clock, the grab itself taking none of it, polled every 50 ms.
    for (const auto &s : r.steps)
        if (s.name == "wait ramp") {
            EXPECT_GE(s.ms, 400 / 30.0 * 1000);
            EXPECT_LT(s.ms, 400 / 30.0 * 1000 + 200);
        }

    // c * 400 / (4 * 0.5 m), in MHz.
    EXPECT_EQ(wm.rr[0], 59958);
    EXPECT_EQ(wm.rr[1], 400);
    EXPECT_EQ(wm.sweeps, 1);
    const auto family = qx::serial::Family::tvr;
    int loads = 0, starts = 0;
    for (const auto &f : hostFrames) {
        if (f.size() < 2)
            continue;
        loads += f[1] == qx::serial::command_code(family, "RAMP_LOAD");
        loads += f[1] == qx::serial::ramp_data_code(family);
        starts += f[1] == qx::serial::command_code(family, "RAMP_START");
    }
    EXPECT_EQ(loads, 0) << "a tuning ramp is never downloaded";
    EXPECT_EQ(starts, 1);

    ASSERT_EQ(r.frames.size(), 400u);
    auto largest_difference = [&](size_t a, size_t b) {
        int most = 0;
        for (size_t i = 0; i < r.frames[a].size(); ++i)
            most = std::max(most, std::abs(int(r.frames[a][i]) - int(r.frames[b][i])));
        return most;
    };
    EXPECT_LE(largest_difference(0, 4), 1);
    EXPECT_GT(largest_difference(0, 2), 1000);
    // 99 fringes on, the range's rounding to whole MHz (8 parts in a million) has
    // moved the phase by 5 mrad: about 8 counts of the 1638 of the fringes' swing.
    EXPECT_LE(largest_difference(0, 396), 12) << "still in step at the sweep's end";
    EXPECT_GT(largest_difference(0, 398), 1000);
}

struct FaultCase {
    const char *name;
    const char *command; // on the instrument's control channel, as a person would inject it
    const char *step;
    const char *error;
    SimFamily family = SimFamily::xrtv;
};

const std::vector<FaultCase> &fault_cases()
{
    static const std::vector<FaultCase> cases = {
        {"silent mid-scan", "scan-silence", "wait ramp", "ERR_UZ_RECV_TIMEOUT"},
        {"camera time-out", "camera-timeout", "grab frames", "ERR_ACQ_TIMEOUT"},
        {"NAK in the ramp download", "ramp-nak", "load ramp", "ERR_UZ_RECV_FAILED"},
        {"CAN bridge lost mid-scan", "can-bridge-lost", "wait ramp", "ERR_CAN_NOT_CONNECTED", SimFamily::can},
        {"KST silent mid-sweep", "scan-silence", "wait ramp", "ERR_UZ_RECV_TIMEOUT", SimFamily::kst},
        {"KST camera time-out", "camera-timeout", "grab frames", "ERR_ACQ_TIMEOUT", SimFamily::kst},
        {"KST NAK of the tuning ramp's start", "ramp-nak", "start ramp", "ERR_UZ_RECV_FAILED",
         SimFamily::kst},
        {"KST wave monitor silent at the ramp request", "wave-monitor-silent", "tuning range",
         "ERR_WM_TIMEOUT", SimFamily::kst},
        // The Tundra board's device goes away at the scan's first frame; the next
        // session powers on afresh.
        {"Tundra device gone mid-scan", "scan-silence", "wait ramp", "ERR_HW_FAIL", SimFamily::tundra},
        {"Tundra camera time-out", "camera-timeout", "grab frames", "ERR_ACQ_TIMEOUT", SimFamily::tundra},
    };
    return cases;
}

TEST(Session, InjectedFaultsEndTheSessionCleanly)
{
    // A sanitizer's run-time starts its own helper thread with the process's first
    // thread: start and join one so the count below holds ours alone.
    std::thread([] {}).join();
    const int threads = thread_count();
    for (const auto &c : fault_cases()) {
        SCOPED_TRACE(c.name);
        const SessionRun run = session(c.family, [&](SimInstrument &s) {
            std::string reply;
            EXPECT_TRUE(s.control(c.command, reply));
            EXPECT_EQ(reply, "ok\n");
        });
        const qx::tools::session::Result &r = run.r;
        const auto *failed = first_failure(r);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->name, c.step);
        EXPECT_EQ(failed->error, c.error);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(ran(r, "power off"));
        EXPECT_TRUE(ran(r, "stop device thread"));
        EXPECT_TRUE(ran(r, "close acquisition"));
        EXPECT_EQ(sysInfo[0].instrOn, 0);
        EXPECT_TRUE(ran(r, "close stage"));
        EXPECT_FALSE(std::filesystem::exists(run.dir)) << "configuration, lock and links removed";
        EXPECT_EQ(thread_count(), threads) << "no emulator or device thread left";

        // The report names the error.
        qx::test::TempDir out;
        ASSERT_EQ(qx::tools::session::write_outputs(out.path().string(), r, "test"), "");
        std::ifstream in(out.path() / "session.json");
        std::stringstream json;
        json << in.rdbuf();
        EXPECT_NE(json.str().find(std::string("\"error\": \"") + c.error + "\""), std::string::npos)
            << json.str();
        // And the page says which step failed and what its error means.
        EXPECT_EQ(r.failedStep, c.step);
        const std::string meaning = u_error_meaning(r.result);
        EXPECT_FALSE(meaning.empty()) << "every fault a user can inject has a meaning";
        std::ifstream page(out.path() / "report.html");
        std::stringstream html;
        html << page.rdbuf();
        std::string line = std::string("Failed: ") + c.step + ": " + c.error + ", ";
        for (char ch : meaning)
            line += ch == '\'' ? std::string("&apos;") : std::string(1, ch);
        EXPECT_NE(html.str().find(line), std::string::npos) << line;
    }
}

// A board silent from the start: power-on fails with the link's error, says so in
// words, and reports no version it never read.
TEST(Session, FailedPowerOnReportsItsMessagesNotAVersion)
{
    const SessionRun run = session(SimFamily::xrtv, [](SimInstrument &s) {
        std::string reply;
        EXPECT_TRUE(s.control("fault silence always", reply)) << reply;
    });
    const auto *failed = first_failure(run.r);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->name, "power on");
    EXPECT_EQ(failed->detail.find("software version"), std::string::npos) << failed->detail;
    EXPECT_FALSE(failed->detail.empty()) << "the library's messages of the failed power-on";
    EXPECT_EQ(qx::tools::session::failure_summary(run.r),
              "power on failed: ERR_UZ_RECV_TIMEOUT, the instrument board did not answer in time");
}

// A failed step's messages keep their lines: in the text output each line indented,
// in the report one line each (escaped, in a cell whose white-space keeps line ends).
TEST(Session, FailedStepMessagesKeepOneLineEach)
{
    const struct {
        const char *text, *want;
    } cases[] = {
        {"one", "  one\n"},
        {"a\nb\n", "  a\n  b\n"},
        {"a\r\nb\rc\n\n", "  a\n  b\n  c\n"},
        {"a\n\nb", "  a\n  \n  b\n"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qx::tools::session::indented(c.text, "  "), c.want);
    }

    qx::tools::session::Result r;
    qx::tools::session::Step ok, failed;
    ok.name = "open acquisition";
    ok.error = "NO_ERROR";
    failed.name = "power on";
    failed.result = ERR_UZ_RECV_TIMEOUT;
    failed.error = u_error_name(failed.result);
    failed.detail = "ur_readUZ: no answer <cmd 7>\r\nur_writeUZ: retry & fail\n";
    r.steps = {ok, failed};
    r.result = failed.result;
    r.error = failed.error;
    r.failedStep = failed.name;
    const std::string html = qx::tools::session::report_html(r, "test", {});
    EXPECT_NE(html.find("<td class=\"detail\">ur_readUZ: no answer &lt;cmd 7&gt;\nur_writeUZ: retry &amp; "
                        "fail</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("td.detail{white-space:pre-line}"), std::string::npos);
    EXPECT_NE(html.find("Failed: power on: ERR_UZ_RECV_TIMEOUT, the instrument board did not answer in "
                        "time</p>"),
              std::string::npos);
}

// A service engineer's round: inject a fault, see the scan fail, clear it, and the
// next scan on the same instrument succeeds (no fault outlives "clear"; a once fault
// does not strike again).
TEST(Session, EveryFaultEndsWithClearAndTheNextScanSucceeds)
{
    for (const auto &c : fault_cases()) {
        SCOPED_TRACE(c.name);
        SimInstrument sim({c.family, true, false});
        sim.attach_host();
        qx::tools::session::Options o;
        o.calFile = sim.cal_file();
        std::string reply;
        EXPECT_TRUE(sim.control(c.command, reply));
        ASSERT_EQ(reply, "ok\n");
        const qx::tools::session::Result failed = qx::tools::session::run(o);
        const auto *step = first_failure(failed);
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->name, c.step);
        EXPECT_TRUE(sim.control("clear", reply));
        ASSERT_EQ(reply, "ok\n");
        const qx::tools::session::Result again = qx::tools::session::run(o);
        step = first_failure(again);
        EXPECT_EQ(step, nullptr) << step->name << ": " << step->error << "\n" << step->detail;
        EXPECT_TRUE(again.fit.ok);
    }
}

// The Tundra board is reached through the driver library the host loads, so qx-sim
// names it; it has no serial ramp download to refuse, and its device can only go
// away under a host in the same process.
TEST(Session, TundraEnvironmentAndTheFaultsItRefuses)
{
    SimInstrument sim({SimFamily::tundra, true, true});
    std::map<std::string, std::string> env;
    for (const auto &[name, value] : sim.environment())
        env[name] = value;
    EXPECT_TRUE(std::filesystem::is_regular_file(env["QX_RTIO_LIBRARY"])) << env["QX_RTIO_LIBRARY"];
    EXPECT_EQ(env["QX_RTIOSIM_UNITS"], "0=tundra");
    EXPECT_EQ(env["QX_RTIOSIM_CLOCK"], "real") << "the host's copy of the board plays on its own clock";
    EXPECT_EQ(env.count("FGSIM_SCANNER"), 0u) << "the board plays in the host's process, not here";

    EXPECT_THROW(sim.fault_ramp_download_nak(), std::runtime_error);
    struct Case {
        const char *line;
        bool attached;
        const char *reply; // its start
    };
    const Case cases[] = {
        {"ramp-nak", false, "error: ramp-nak: the Tundra board"},
        {"scan-silence", false, "error: scan-silence needs the tundra board and its host"},
        {"fault nak", false, "error: fault is not a command"},
        {"ramp-nak", true, "error: "},
        {"scan-silence", true, "ok\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.attached ? " (attached)" : ""));
        if (c.attached)
            sim.attach_host();
        std::string reply;
        EXPECT_TRUE(sim.control(c.line, reply));
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
        EXPECT_EQ(reply.back(), '\n');
    }
}

// The light step on a board that falls silent just before it: the step fails with
// the link's error, whether it sets a level (xrtv) or runs the automatic control
// (tvr), and the session still powers off and closes.
TEST(Session, LightStepFailsCleanly)
{
    for (SimFamily f : {SimFamily::xrtv, SimFamily::tvr}) {
        SCOPED_TRACE(qx::sim::family_name(f));
        SimInstrument sim({f, true, false});
        sim.attach_host();
        qx::tools::session::Options o;
        o.calFile = sim.cal_file();
        const qx::tools::session::Result r =
            qx::tools::session::run(o, [&](const qx::tools::session::Step &s, bool done) {
                std::string reply;
                if (done && s.name == "find ramp") {
                    EXPECT_TRUE(sim.control("fault silence always", reply)) << reply;
                }
            });
        const auto *failed = first_failure(r);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->name, "light");
        EXPECT_EQ(failed->error, "ERR_UZ_RECV_TIMEOUT");
        EXPECT_FALSE(ran(r, "grab frames"));
        EXPECT_TRUE(ran(r, "power off"));
        EXPECT_TRUE(ran(r, "close acquisition"));
        EXPECT_FALSE(r.fit.ok);
    }
}

// The printed table: every step's row has its time, result and detail columns at the
// same place, whatever the step's name and whether it succeeded, failed with a long
// error name or was skipped.
TEST(Session, StepTableColumnsLineUpForEveryStep)
{
    std::vector<qx::tools::session::Step> rows;
    for (const auto &name : qx::tools::session::step_names()) {
        qx::tools::session::Step ok, failed, skipped;
        ok.name = failed.name = skipped.name = name;
        ok.error = "NO_ERROR";
        ok.ms = 12345.6;
        ok.detail = "found";
        failed.result = ERR_AUTO_LAT_CAL_REGIONS_ON_BORDER;
        failed.error = u_error_name(failed.result);
        failed.ms = 0.1;
        skipped.skipped = true;
        skipped.detail = "nothing to do";
        rows.insert(rows.end(), {ok, failed, skipped});
    }
    // And the rows of a real session.
    const qx::tools::session::Result r = session(SimFamily::xrtv).r;
    rows.insert(rows.end(), r.steps.begin(), r.steps.end());
    std::optional<std::size_t> timeEnd, resultAt, detailAt;
    for (const auto &step : rows) {
        const std::string row = qx::tools::session::step_row(step);
        SCOPED_TRACE(row);
        ASSERT_EQ(row.rfind(step.name + " ", 0), 0u) << "the whole name, then a space";
        // The time column's end: the number's last digit, or a skipped step's "-".
        const std::size_t t = step.skipped ? row.find(" - ") + 2 : row.find(" ms ");
        const std::string result = step.skipped ? "skipped" : step.error;
        const std::size_t at = row.find(" " + result + " ", t) + 1;
        ASSERT_NE(at, 0u);
        EXPECT_EQ(t, timeEnd.value_or(t));
        EXPECT_EQ(at, resultAt.value_or(at));
        timeEnd = t;
        resultAt = at;
        const std::string detail = step.skipped || step.result == 0 ? step.detail : "";
        if (!detail.empty() && result.size() < 24) {
            const std::size_t d = row.size() - detail.size();
            EXPECT_EQ(row.substr(d), detail);
            EXPECT_EQ(d, detailAt.value_or(d));
            detailAt = d;
        }
    }
}

// The camera's size and depth are settings: a session at another size fits the same
// surface (its step in the same place across the width), and its frames are written
// at the camera's full size and depth.
TEST(Session, CameraSizeAndDepthAreSettings)
{
    struct Case {
        int width, height, bits;
    };
    for (const Case c : {Case{320, 240, 12}, Case{64, 48, 8}, Case{200, 64, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.bits));
        const SessionRun run = session(SimFamily::xrtv, [&](SimInstrument &sim) {
            std::string why;
            ASSERT_TRUE(sim.camera("size " + std::to_string(c.width) + " " + std::to_string(c.height), why))
                << why;
            ASSERT_TRUE(sim.camera("bits " + std::to_string(c.bits), why)) << why;
        });
        const qx::tools::session::Result &r = run.r;
        const auto *failed = first_failure(r);
        ASSERT_EQ(failed, nullptr) << failed->name << ": " << failed->error << "\n" << failed->detail;
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.bits, c.bits);
        ASSERT_EQ(r.frames.size(), 5u);
        ASSERT_EQ(r.frames[0].size(), static_cast<std::size_t>(c.width * c.height));
        const int most = *std::max_element(r.frames[0].begin(), r.frames[0].end());
        EXPECT_LT(most, 1 << c.bits);
        EXPECT_GE(most, 1 << (c.bits - 1)) << "the light fills the depth";
        ASSERT_TRUE(r.fit.ok);
        EXPECT_NEAR(r.fit.stepNm, SimModel::stepHeight * 1000, 1.0);
        EXPECT_EQ(r.fit.stepColumn, static_cast<int>(std::ceil(SimModel::stepAt * c.width)));
        EXPECT_LT(r.fit.residualRmsNm, r.wavelengthNm / 100);
        EXPECT_NEAR(r.fit.tiltX, SimModel::fringesX, 0.05);
        EXPECT_NEAR(r.fit.tiltY, SimModel::fringesY, 0.05);

        qx::test::TempDir out;
        ASSERT_EQ(qx::tools::session::write_outputs(out.path().string(), r, "simulated xrtv"), "");
        std::ifstream in(out.path() / "frame1.pgm", std::ios::binary);
        std::string magic;
        int w = 0, h = 0, maxval = 0;
        in >> magic >> w >> h >> maxval;
        EXPECT_EQ(magic, "P5");
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(maxval, (1 << c.bits) - 1);
    }
    // Sizes and depths out of range, or not whole, are refused.
    SimInstrument sim({SimFamily::xrtv, true, false});
    for (const char *bad :
         {"size 320", "size 320.5 240", "size 4 4", "size 9000 240", "bits 7", "bits 17", "bits twelve"}) {
        std::string why;
        EXPECT_FALSE(sim.camera(bad, why)) << bad;
        EXPECT_NE(why, "") << bad;
    }
    qx::sim::fgsim::reset();
}

// Previews of a large camera are shrunk: block means, NaNs left out, phase averaged
// round the circle (a block straddling +-pi stays near pi, not near 0).
TEST(Previews, ShrinkByBlockMeans)
{
    EXPECT_EQ(qx::tools::session::shrink_factor(160, 512), 1);
    EXPECT_EQ(qx::tools::session::shrink_factor(2048, 512), 4);
    EXPECT_EQ(qx::tools::session::shrink_factor(1025, 1024), 2);
    // 3 x 2 by 2: a 2 x 1 picture, its right block one column wide.
    const std::vector<uint16_t> frame{10, 20, 100, 30, 41, 200};
    EXPECT_EQ(qx::tools::session::shrink_frame(frame, 3, 2, 2), (std::vector<uint16_t>{25, 150}));
    const float nan = std::nanf("");
    const std::vector<float> map{1, nan, nan, nan, 4, nan, nan, nan};
    const auto m = qx::tools::session::shrink_map(map, 4, 2, 2, false);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_FLOAT_EQ(m[0], 2.5) << "the NaNs left out";
    EXPECT_TRUE(std::isnan(m[1])) << "no values: no value";
    const std::vector<float> phase{3.1f, -3.1f, 3.1f, -3.1f};
    const auto p = qx::tools::session::shrink_map(phase, 2, 2, 2, true);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_NEAR(std::fabs(p[0]), pi, 1e-3);
}

// At a real camera's size the PGM files keep every pixel, and the previews and the
// page stay small: noisy 2048 x 2048 16-bit frames, a phase and a noisy residual.
TEST(Previews, LargeCameraKeepsTheReportSmall)
{
    constexpr int w = 2048, h = 2048;
    qx::tools::session::Result r;
    r.width = w;
    r.height = h;
    r.bits = 16;
    r.wavelengthNm = 632.8;
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    };
    const std::size_t n = static_cast<std::size_t>(w) * h;
    for (int f = 0; f < 5; ++f) {
        std::vector<uint16_t> px(n);
        for (std::size_t i = 0; i < n; ++i)
            px[i] = static_cast<uint16_t>(
                30000 + 20000 * std::cos(0.02 * static_cast<double>(i % w) + f * pi / 2) + 2000 * noise());
        r.frames.push_back(std::move(px));
    }
    r.phase.resize(n);
    r.fit.residual.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        r.phase[i] = static_cast<float>(std::remainder(0.02 * static_cast<double>(i % w), 2 * pi));
        r.fit.residual[i] = static_cast<float>(3 * noise());
    }
    r.fit.ok = true;
    qx::test::TempDir out;
    ASSERT_EQ(qx::tools::session::write_outputs(out.path().string(), r, "synthetic"), "");
    auto read = [&](const std::string &name) {
        std::ifstream in(out.path() / name, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    const std::string pgm = read("frame1.pgm");
    EXPECT_EQ(pgm.substr(0, 19), "P5\n2048 2048\n65535\n");
    EXPECT_GE(pgm.size(), n * 2);
    auto png_width = [](const std::string &png) {
        return png.size() > 24
                   ? static_cast<unsigned char>(png[16]) << 24 | static_cast<unsigned char>(png[17]) << 16 |
                         static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19])
                   : 0;
    };
    for (const char *name : {"frame1.png", "frame5.png", "phase.png", "residual.png"}) {
        const int pw = png_width(read(name));
        EXPECT_GT(pw, 0) << name;
        EXPECT_LE(pw, 1024) << name;
    }
    EXPECT_LT(std::filesystem::file_size(out.path() / "report.html"), 2u * 1024 * 1024);
}

// The outputs of a session: PNG previews of the five frames, the phase and the
// residual, and a report page that holds them all inline and nothing from outside.
TEST(Session, WritesPreviewsAndASelfContainedReport)
{
    const qx::tools::session::Result r = session(SimFamily::xrtv).r;
    ASSERT_EQ(first_failure(r), nullptr);
    qx::test::TempDir out;
    ASSERT_EQ(qx::tools::session::write_outputs(out.path().string(), r, "simulated xrtv"), "");
    auto read = [&](const std::string &name) {
        std::ifstream in(out.path() / name, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        return b.str();
    };
    ASSERT_TRUE(qx::tools::session::png_available()) << "the build finds the distribution's libpng";
    // Width and height from the header chunk: the frames as the camera gave them,
    // the maps wider by their colour bar.
    auto png_size = [](const std::string &png) {
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        auto u32 = [&](std::size_t at) {
            return static_cast<int>(
                static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
                static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
        };
        return std::pair{png.size() > 24 ? u32(16) : 0, png.size() > 24 ? u32(20) : 0};
    };
    std::vector<std::string> pngs;
    for (int n = 1; n <= 5; ++n) {
        pngs.push_back(read("frame" + std::to_string(n) + ".png"));
        EXPECT_EQ(png_size(pngs.back()), (std::pair{SimModel::width, SimModel::height}));
    }
    for (const char *map : {"phase.png", "residual.png"}) {
        pngs.push_back(read(map));
        const auto [w, h] = png_size(pngs.back());
        EXPECT_GT(w, SimModel::width) << map;
        EXPECT_EQ(h, SimModel::height) << map;
    }
    EXPECT_NE(pngs[0], pngs[1]) << "frames differ";

    const std::string html = read("report.html");
    // Every reference the page makes is a data: URI.
    std::size_t refs = 0;
    for (const char *attr : {"src=\"", "href=\"", "url("}) {
        for (std::size_t at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
            ++refs;
            EXPECT_EQ(html.compare(at + std::strlen(attr), 5, "data:"), 0) << html.substr(at, 60);
        }
    }
    EXPECT_EQ(refs, 8u) << "five frames, phase, residual, ramp";
    for (const auto &png : pngs)
        EXPECT_NE(html.find("data:image/png;base64," + qx::tools::session::base64(png) + "\""),
                  std::string::npos);
    EXPECT_NE(html.find("data:image/svg+xml;base64,"), std::string::npos) << "the ramp played";
    for (const auto &s : r.steps)
        EXPECT_NE(html.find("<td>" + s.name + "</td>"), std::string::npos) << s.name;
    EXPECT_NE(html.find(r.rampName), std::string::npos);
    char step[64];
    std::snprintf(step, sizeof step, "%.2f</td><td>nm", r.fit.stepNm);
    EXPECT_NE(html.find(step), std::string::npos) << "the fit's step height";

    const std::string json = read("session.json");
    for (const char *field :
         {"\"fit\": {\"tilt_x_fringes\": ", "\"step_nm\": ", "\"residual_rms_nm\": ",
          "\"wavelength_nm\": 632.8", "\"report\": \"report.html\"", "\"png\": true",
          "\"previews\": [\"frame1.png\", \"frame2.png\", \"frame3.png\", \"frame4.png\", "
          "\"frame5.png\", \"phase.png\", \"residual.png\"]"})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
}

TEST(Session, Base64)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(qx::tools::session::base64(in), out) << in;
}

TEST(Session, FiveStepFormula)
{
    // Frames a quarter fringe apart from -pi: the formula gives the phase back.
    for (double phi : {-3.0, -1.0, 0.0, 0.5, 2.9}) {
        std::vector<std::vector<uint16_t>> f;
        for (int k = 0; k < 5; ++k)
            f.push_back({static_cast<uint16_t>(std::lround(2000 + 1500 * std::cos(phi + (k - 2) * pi / 2)))});
        const auto got = qx::tools::session::five_step_phase(f);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NEAR(wrap(got[0] - phi), 0, 1e-3) << phi;
    }
}

} // namespace

namespace {

// The output folder may be one every user can write (/tmp): a link another user put
// there, under an output's name or any name beside it, never leads a root session's
// outputs into another file.
TEST(SessionOutputs, AnotherUsersLinksInASharedFolderAreNotWrittenThrough)
{
    std::string why;
    const auto nobody = qx::test::other_user(why);
    if (!nobody)
        GTEST_SKIP() << why;
    qx::test::TempDir dir;
    const std::string shared = qx::test::shared_folder(dir, "out");
    const std::string victim = dir.file("victim");
    qx::test::write_file(victim, "secret");
    for (const char *name : {"report.html", "report.html.tmp", "session.json.tmp"}) {
        const std::string link = shared + "/" + name;
        ASSERT_EQ(qx::test::run_as(*nobody, [&] { return symlink(victim.c_str(), link.c_str()); }), 0);
    }
    qx::test::CapturedMessages quiet;
    EXPECT_NE(qx::tools::session::write_outputs(shared, qx::tools::session::Result{}, "test"), "");
    EXPECT_EQ(qx::test::read_file(victim), "secret");
}

} // namespace
