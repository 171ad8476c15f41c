#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>

#include "../serial/board_fixture.h"
#include "acq_fixture.h"
#include "acquisition/views_internal.h"
#include "light/agc_frames.h"

namespace qx::test {
namespace {

constexpr double pi = 3.14159265358979323846;

std::vector<std::string> calls_named(const std::string &name)
{
    std::vector<std::string> out;
    for (const auto &c : sim::fgsim::calls())
        if (c.name == name)
            out.push_back(c.args);
    return out;
}

double wrap(double a)
{
    while (a > pi)
        a -= 2 * pi;
    while (a <= -pi)
        a += 2 * pi;
    return a;
}

using Frame = std::vector<uint8_t>;

// These tests take the camera's frames to repeat exactly every fringe: true of an
// ideal camera and scanner only (no noise, no scanner errors).
void ideal_camera()
{
    std::string why;
    ASSERT_TRUE(sim::fgsim::control("physics 0", why)) << why;
}

Frame copy_frame(int n)
{
    Frame f(64 * 48, 0xEE);
    pl_frame_buffer_t b{0, 0, 64, 48, f.data(), 0};
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, n, 1), 0);
    return f;
}

// Four frames a quarter fringe apart give back the phase by four-bucket arithmetic.
void expect_four_bucket_phase(const std::array<Frame, 4> &f, double phase)
{
    for (int y : {0, 17, 47})
        for (int x : {0, 9, 63}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const std::size_t at = static_cast<std::size_t>(y * 64 + x);
            const double got = std::atan2(double(f[3][at]) - f[1][at], double(f[0][at]) - f[2][at]);
            const double shape = 2 * pi * (3.0 * x / 64 + 1.0 * y / 48);
            EXPECT_NEAR(wrap(got - shape - phase), 0, 0.03);
        }
}

TEST(AcqFrames, FourFramesAtQuarterStepsGiveBackThePhase)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ideal_camera();
    sim::fgsim::set_phase(0.7, pi / 2);
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 4, 0), 0);
    expect_four_bucket_phase({copy_frame(0), copy_frame(1), copy_frame(2), copy_frame(3)}, 0.7);
    // The phase of a scanner position: a quarter fringe is an eighth of a wavelength.
    double z = 0;
    sim::fgsim::set_phase(0, 0);
    sim::fgsim::set_z_source([&] {
        const double v = z;
        z += 0.6 / 8;
        return v + 0.1;
    });
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 4, 0), 0);
    expect_four_bucket_phase({copy_frame(0), copy_frame(1), copy_frame(2), copy_frame(3)},
                             4 * pi * 0.1 / 0.6);
}

// Without a scanner the camera steps a quarter fringe a frame from each grab's start:
// a scan after one of three frames sees the same phases, not three quarters more.
TEST(AcqFrames, FixedStepStartsAgainWithEachGrab)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ideal_camera();
    sim::fgsim::set_phase(0.7, pi / 2);
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 3, 0), 0);
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 4, 0), 0);
    expect_four_bucket_phase({copy_frame(0), copy_frame(1), copy_frame(2), copy_frame(3)}, 0.7);
}

// The scanner position comes from the emulated board's PIFOC level: 100 level steps
// are an eighth of a wavelength, a quarter fringe.
TEST(AcqFrames, PhaseFollowsTheBoardsScannerLevel)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    sb_resetCal(&sysInfo[0]); // the board's link takes the place of the calibration's
    LinkedBoard board(Family::xrtv, 0);
    sim::fgsim::set_phase(0, 0);
    sim::fgsim::set_z_source([&] {
        const Bytes level = board.emu.state().pifocLevel;
        return level.size() == 2 ? ((level[0] << 8) | level[1]) * (0.6 / 8 / 100) : -1.0;
    });
    std::array<Frame, 4> frames;
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(uz_pifoc_level(board.instr, 100 * k + 40), 0);
        ASSERT_EQ(pl_grab_frames(&sysInfo[0], 1, 0), 0);
        frames[static_cast<std::size_t>(k)] = copy_frame(0);
    }
    expect_four_bucket_phase(frames, 4 * pi * 40 * (0.6 / 8 / 100) / 0.6);
}

TEST(AcqFrames, CopiesByFrameNumber)
{
    AcqEnv env;
    CapturedMessages m;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 2, 0), 0);
    const Frame first = copy_frame(0), second = copy_frame(1);
    EXPECT_NE(first, second);
    EXPECT_EQ(copy_frame(-1), second); // the latest
    m.clear();
    Frame f(64 * 48);
    pl_frame_buffer_t b{0, 0, 64, 48, f.data(), 0};
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, -2, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(m.text(), "pl_copy_frame: invalid frame number = -2\n");
    // A time-out that does not fit the request's millisecond field is refused
    // before anything is sent.
    sim::fgsim::clear_calls();
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, 0, 3e6), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, 0, -1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(calls_named("ReadDevice").empty());
    // A sub-area.
    Frame part(4 * 3);
    pl_frame_buffer_t pb{5, 7, 4, 3, part.data(), 0};
    ASSERT_EQ(pl_copy_frame(&sysInfo[0], &pb, 1, 1), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(part[static_cast<std::size_t>(y * 4 + x)],
                      second[static_cast<std::size_t>((7 + y) * 64 + 5 + x)]);
    // pl_copy_fb reads the latest frame; a copy count of 2 is refused.
    Frame fb(64 * 48);
    pl_frame_buffer_t fbb{0, 0, 64, 48, fb.data(), 1};
    ASSERT_EQ(pl_copy_fb(&sysInfo[0], &fbb), 0);
    EXPECT_EQ(fb, second);
    fbb.copyCount = 2;
    m.clear();
    EXPECT_EQ(pl_copy_fb(&sysInfo[0], &fbb), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(m.text(), "pl_copy_fb: only one frame copy allowed\n");
    // The event was given back: the next copy does not wait for ever.
    fbb.copyCount = 0;
    EXPECT_EQ(pl_copy_fb(&sysInfo[0], &fbb), 0);
}

TEST(AcqFrames, TimeOutOnTheVirtualClockAndTheBridgeBit)
{
    AcqEnv env;
    HookRecorder hooks;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    sysInfo[0].instrBdType = SB_BD_CAN;
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 4, 0), 0);
    Frame f(64 * 48);
    pl_frame_buffer_t b{0, 0, 64, 48, f.data(), 0};
    CapturedMessages m;
    // A frame of the grab that does not come in time (the device's time-out): the
    // time-out is the device's, in milliseconds.
    sim::fgsim::clear_calls();
    sim::fgsim::fail_call("ReadDevice", 16);
    EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, 3, 2.5), ERR_ACQ_TIMEOUT);
    EXPECT_EQ(calls_named("ReadDevice"), std::vector<std::string>{"3 3 2500 0 0 64 48"});
    EXPECT_NE(m.text().find("pl_copy_frame: error reading device\n"), std::string::npos);
    EXPECT_NE(m.text().find("Acq Error: Timed Out Waiting for Frames\n"), std::string::npos);
    EXPECT_EQ(hooks.calls.back(), "bridge config bits 8192");
    // Lost frames.
    for (int n : {17, 21, 25}) {
        sim::fgsim::fail_call("ReadDevice", n);
        EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, 0, 1), ERR_LOST_FRAME);
    }
}

// A frame that no acquisition will deliver is answered at once, without waiting for
// the device's time-out: no grab or live view since the library was loaded, or a
// frame number beyond the last grab.
TEST(AcqFrames, FramesThatCannotComeAreAnsweredAtOnce)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    Frame f(64 * 48);
    pl_frame_buffer_t b{0, 0, 64, 48, f.data(), 0};
    struct Case {
        int grab;  // frames grabbed first; 0: none
        int frame; // asked for
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {0, -1, ERR_ACQ_TIMEOUT, "pl_copy_frame: no latest frame: no grab or live view was started\n"},
        {0, 0, ERR_ACQ_TIMEOUT, "pl_copy_frame: frame 0 was not grabbed: no grab was started\n"},
        {2, 2, ERR_ACQ_TIMEOUT, "pl_copy_frame: frame 2 was not grabbed: the last grab took 2 frames\n"},
        {2, 1, 0, ""},
        {2, -1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.grab) + " " + std::to_string(c.frame));
        if (c.grab > 0) {
            ASSERT_EQ(pl_grab_frames(&sysInfo[0], c.grab, 0), 0);
        }
        sim::fgsim::clear_calls();
        CapturedMessages m;
        // An hour's time-out: a wait would move the virtual clock.
        const auto before = env.clock.now();
        EXPECT_EQ(pl_copy_frame(&sysInfo[0], &b, c.frame, 3600), c.rc);
        EXPECT_EQ(m.text(), c.message);
        EXPECT_EQ(env.clock.now(), before);
        EXPECT_EQ(calls_named("ReadDevice").size(), c.rc == 0 ? 1u : 0u)
            << "the device is asked only for a frame that can come";
    }
}

TEST(AcqFrames, GrabNeedsAnOpenDevice)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{2}}), make_cal("XC77CE")), 0);
    // Selecting another input without opening leaves the device closed.
    ASSERT_EQ(pl_device_setup(&sysInfo[0], 11, 111, 0), 0);
    CapturedMessages m;
    EXPECT_EQ(pl_grab_frames(&sysInfo[0], 1, 0), ERR_ACQ_DEVICE_CLOSE);
    EXPECT_EQ(m.text(), "pl_grab_frames: acquisition device not open for grabbing\n");
}

TEST(AcqFrames, NullRecordWithTheLibraryLoaded)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    double value = -1;
    const struct {
        const char *name;
        int rc;
    } cases[] = {
        {"pl_grab_frames", pl_grab_frames(nullptr, 1, 0)},
        {"pl_device_setup", pl_device_setup(nullptr, 11, 111, 1)},
        {"pl_device_open", pl_device_open(nullptr)},
        {"pl_mode_setup", pl_mode_setup(nullptr, 0)},
        {"pl_update_sysinfo", pl_update_sysinfo(nullptr, 0)},
        {"pl_live", pl_live(nullptr, 1)},
        {"pl_get_shutter", pl_get_shutter(nullptr, &value)},
        {"pl_set_gain", pl_set_gain(nullptr, 2)},
        {"pl_set_shutter", pl_set_shutter(nullptr, 3)},
        {"pl_set_host_shutter", pl_set_host_shutter(nullptr, 3)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.rc, ERR_SYS_INFO_NOT_AVAIL) << c.name;
    EXPECT_EQ(value, 0);
    // The trigger mode reads no record.
    EXPECT_EQ(pl_set_trig(nullptr, 1), 0);
}

TEST(AcqFrames, GrabRequestCarriesCountAndValue)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    sim::fgsim::clear_calls();
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 3, 7), 0);
    EXPECT_EQ(calls_named("AcquireStart"), (std::vector<std::string>{"1 3 7 0 0 0 0"}));
    EXPECT_EQ(sim::fgsim::last_set("DATA SKIP"), "1");
}

TEST(AcqFrames, DeviceSetupTransitions)
{
    AcqEnv env;
    HookRecorder hooks;
    ASSERT_EQ(env.start(make_ini({{2, 1}}), make_cal("XC77CE")), 0);
    sys_info_t &r = sysInfo[0];
    const auto names = [] {
        std::vector<std::string> out;
        for (const auto &c : sim::fgsim::calls())
            if (c.name != "AcqDeviceSet" && c.name != "GetLastAcqError")
                out.push_back(c.name + (c.args.empty() ? "" : " " + c.args));
        return out;
    };
    sim::fgsim::clear_calls();
    ASSERT_EQ(pl_device_setup(&r, r.acq.openInput, r.acq.openMode, 1), 0);
    EXPECT_TRUE(names().empty());
    ASSERT_EQ(pl_device_setup(&r, 11, 111, 1), 0);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"AcquireStop", "CloseDevice", "SetCurrentInputMode 111",
                                        "GetCurrentInputDevice", "GetCurrentInputMode", "OpenDevice"}));
    sim::fgsim::clear_calls();
    ASSERT_EQ(pl_device_setup(&r, 12, 121, 0), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"AcquireStop", "CloseDevice", "SetCurrentInputDevice 12",
                                                 "SetCurrentInputMode 121"}));
    EXPECT_EQ(r.acq.openInput, 0);
    // Systems with an illumination diode switch it by the input in use.
    r.sysType = SB_SYS_KST_CAN;
    r.instrBdType = SB_BD_CAN;
    r.acq.usePrimary = 0;
    hooks.calls.clear();
    ASSERT_EQ(pl_device_setup(&r, 11, 111, 1), 0);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"agc hold", "zoom velocity", "diode 1", "agc resume"}));
    hooks.result = ERR_CAN_NOT_CONNECTED;
    CapturedMessages m;
    EXPECT_EQ(pl_device_setup(&r, 11, 111, 1), ERR_CAN_NOT_CONNECTED);
    EXPECT_EQ(m.text(), "pl_device_setup: ERR_CAN_NOT_CONNECTED\n");
    // A failing library call takes its code from the library.
    sim::fgsim::fail_call("SetCurrentInputMode", 10);
    hooks.result = 0;
    m.clear();
    EXPECT_EQ(pl_device_setup(&r, 11, 112, 1), ERR_ACQ_INVALID_MODE);
    EXPECT_NE(m.text().find("pl_device_setup: error setting selected input mode\n"), std::string::npos);
}

struct CanRateCase {
    const char *camera;
    double rate;
    int base;
    int rc;
    int outputs; // -1: nothing written
};

TEST(AcqRates, CanBridgeRateCodes)
{
    const CanRateCase cases[] = {
        {"TM6705", 221.6, 8, 0, 6},
        {"TM6705", 130.4, 8, 0, 2},
        {"TM6705", 120.5, 8, 0, 10},
        {"TM6705", 60, 8, 0, 14},
        {"TM6705", 100, 8, ERR_ACQ_INVALID_MODE, -1},
        {"XC7500S", 59.82, 4, 0, 13},
        {"XC7500S", 29.97, 4, 0, 5},
        {"XC7500S", 25, 4, ERR_ACQ_INVALID_MODE, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.rate));
        AcqEnv env;
        HookRecorder hooks;
        ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "DATA RATE=" + std::to_string(c.rate)}}),
                            make_cal(c.camera)),
                  0);
        sysInfo[0].instrBdType = SB_BD_CAN;
        sysInfo[0].acq.cameraRateBase = c.base;
        hooks.calls.clear();
        EXPECT_EQ(pl_can_setup(&sysInfo[0]), c.rc);
        if (c.outputs < 0) {
            EXPECT_TRUE(hooks.calls.empty());
        } else {
            EXPECT_EQ(hooks.calls,
                      (std::vector<std::string>{"digital outputs " + std::to_string(c.outputs)}));
        }
        acq_mgrclose(&sysInfo[0]);
    }
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("TM6705")), 0);
    EXPECT_EQ(pl_can_setup(&sysInfo[0]), ERR_WRONG_INSTR_BOARD);
}

TEST(AcqRates, BoardRegistersCachedAndForced)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "DATA RATE=120"}}), make_cal("TM6705")), 0);
    sb_resetCal(&sysInfo[0]); // the board's link takes the place of the calibration's
    LinkedBoard board(Family::xrtv, 0);
    sys_info_t &r = sysInfo[0];
    r.cameraType = SB_CAM_TM6705;
    r.acq.cameraRateBase = 2;
    board.emu.clear_frames();
    ASSERT_EQ(pl_uz_setup(&r, 0, 0), 0);
    EXPECT_EQ(board.emu.state().io.at(4222), 240);
    EXPECT_EQ(board.emu.state().io.at(4223), 3 * 16);
    const auto sent = board.requests().size();
    EXPECT_EQ(sent, 2u);
    ASSERT_EQ(pl_uz_setup(&r, 0, 0), 0); // cached: nothing sent
    EXPECT_EQ(board.requests().size(), sent);
    ASSERT_EQ(pl_uz_setup(&r, 0, 1), 0); // forced
    EXPECT_EQ(board.requests().size(), sent + 2);
    // A code whose register value does not fit a byte is refused before sending.
    r.acq.cameraRateBase = 0x20;
    CapturedMessages m;
    EXPECT_EQ(pl_uz_setup(&r, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(board.requests().size(), sent + 2);
    EXPECT_EQ(m.text(), "pl_uz_setup: ERR_PARAM_OUT_OF_RANGE\n");
}

TEST(AcqRates, Xc77ceSelectionPausesOnXrtv)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "DATA RATE=25"}}), make_cal("XC77CE")), 0);
    sb_resetCal(&sysInfo[0]); // the board's link takes the place of the calibration's
    LinkedBoard board(Family::xrtv, 0);
    sys_info_t &r = sysInfo[0];
    r.cameraType = SB_CAM_XC77CE;
    r.acq.cameraRateCode = -1;
    board.emu.clear_frames();
    const auto before = env.clock.now();
    ASSERT_EQ(pl_uz_setup(&r, 1, 0), 0);
    EXPECT_EQ(r.acq.cameraRateCode, 1); // 25 is not above 25
    EXPECT_EQ(board.emu.state().cameraRes, 1);
    EXPECT_GE(env.clock.now() - before, std::chrono::milliseconds(240));
    const auto sent = board.requests().size();
    ASSERT_EQ(pl_uz_setup(&r, 1, 0), 0);
    EXPECT_EQ(board.requests().size(), sent);
}

TEST(AcqRates, JifIntegrationCodes)
{
    struct Case {
        double t;
        int rc, code;
    };
    const Case cases[] = {
        {3.3376e-4, 0, 0},
        {6.6752e-4, 0, 32},
        {1e-3, 0, 48},
        {1e-4, 0, 0},
        {0, ERR_ACQ_INVALID_MODE, -1},
        {-1, ERR_ACQ_INVALID_MODE, -1},
        {NAN, ERR_ACQ_INVALID_MODE, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        int code = -1;
        EXPECT_EQ(acquisition::jif_integration_code(c.t, &code), c.rc);
        EXPECT_EQ(code, c.code);
    }
}

TEST(AcqRates, JifLiveProgramsTheIntegrationCode)
{
    AcqEnv env;
    HookRecorder hooks;
    // Live on a JIF board: t = readout clocks / pixel clock.
    ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "READOUT CLOCKS=1000"}}), make_cal("P62505")), 0);
    sysInfo[0].instrBdType = SB_BD_JIF;
    hooks.calls.clear();
    ASSERT_EQ(pl_live(&sysInfo[0], 1), 0);
    int code = 0;
    ASSERT_EQ(acquisition::jif_integration_code(1000 / 14318000.0, &code), 0);
    EXPECT_EQ(hooks.calls,
              (std::vector<std::string>{"jif integration " + std::to_string(code), "jif camera enable 1"}));
    EXPECT_EQ(sysInfo[0].acq.liveRunning, 1);
}

// The board has no command for the JIF camera's integration code or its enable: the
// library as shipped skips them with a message, and the live view, the grab and the
// rate set-up go on.
TEST(AcqRates, JifViewsAndGrabsWorkWithTheShippedHooks)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}},
                                 {{"1 1 1", "READOUT CLOCKS=1000"}, {"1 1 1", "MEAS INTEGRATION PERIOD=10"}}),
                        make_cal("SMD4M15", "JIF")),
              0);
    sys_info_t &r = sysInfo[0];
    r.instrBdType = SB_BD_JIF;
    r.cameraType = SB_CAM_SMD4M15;
    int code = 0;
    ASSERT_EQ(acquisition::jif_integration_code(1000 / 14318000.0, &code), 0);
    CapturedMessages m;
    ASSERT_EQ(pl_live(&r, 1), 0) << m.text();
    EXPECT_EQ(r.acq.liveRunning, 1);
    EXPECT_NE(m.text().find("JIF integration code " + std::to_string(code) + " not sent"), std::string::npos)
        << m.text();
    EXPECT_NE(m.text().find("JIF camera enable 1 not sent"), std::string::npos) << m.text();
    m.clear();
    EXPECT_EQ(pl_uz_setup(&r, 1, 0), 0) << m.text();
    EXPECT_NE(m.text().find("JIF camera enable 0 not sent"), std::string::npos) << m.text();
    ASSERT_EQ(pl_live(&r, 0), 0);
    m.clear();
    ASSERT_EQ(pl_grab_frames(&r, 1, 0), 0) << m.text();
    EXPECT_EQ(sim::fgsim::last_set("INTEGRATION PERIOD"), "10");
    ASSERT_EQ(acquisition::jif_integration_code(0.010, &code), 0);
    EXPECT_NE(m.text().find("JIF integration code " + std::to_string(code) + " not sent"), std::string::npos)
        << m.text();
}

TEST(AcqFrames, ThreadCopyingBesideTheHostGetsWholeFrames)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ideal_camera();
    ASSERT_EQ(pl_grab_frames(&sysInfo[0], 4, 0), 0);
    const std::array<Frame, 4> refs{copy_frame(0), copy_frame(1), copy_frame(2), copy_frame(3)};
    ASSERT_EQ(pl_live(&sysInfo[0], 1), 0); // every latest-frame read is a new frame
    auto copies = [&](bool fb, int *bad) {
        for (int i = 0; i < 200; ++i) {
            Frame f(64 * 48, 0xEE);
            pl_frame_buffer_t b{0, 0, 64, 48, f.data(), 0};
            const int rc = fb ? pl_copy_fb(&sysInfo[0], &b) : pl_copy_frame(&sysInfo[0], &b, -1, 1);
            if (rc != 0 || std::find(refs.begin(), refs.end(), f) == refs.end()) {
                ++*bad;
                ADD_FAILURE() << rc << " " << int(f[0]) << " " << int(f[1]);
            }
        }
    };
    int badHost = 0, badThread = 0;
    std::thread other(copies, false, &badThread);
    copies(true, &badHost);
    other.join();
    EXPECT_EQ(badHost, 0);
    EXPECT_EQ(badThread, 0);
}

TEST(AcqFrames, OnboardProcessingOnItsOwnThread)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}, {{"1", "ONBOARD PROC=1"}}), make_cal("XC77CE")), 0);
    ASSERT_EQ(onboardProc, 1);
    pl_onboard_thread_t *t = nullptr;
    ASSERT_EQ(pl_start_onboard(0, 0, 64, 48, 5, &t), 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(pl_onboard_wait(t), 0);
    zd_read_request_t req{};
    double mean = -1;
    req.type = 5;
    req.one = 1;
    req.destination = reinterpret_cast<uintptr_t>(&mean);
    EXPECT_EQ(pl_read_onboard_result(&req), 0);
    EXPECT_NEAR(mean, 0.45 * 255, 3);
    req.type = 2;
    EXPECT_EQ(pl_read_onboard_result(&req), ERR_INVALID_PARAM);

    // The library gets the caller's block itself: what it writes there reaches the caller.
    qx::acquisition::Library &lib = qx::acquisition::manager().lib;
    const auto saved = lib.ReadDevice;
    static zd_read_request_t *seen = nullptr;
    lib.ReadDevice = [](zd_read_request_t *r) {
        seen = r;
        r->reserved[0] = 4321;
        return 1;
    };
    req.type = 6;
    EXPECT_EQ(pl_read_onboard_result(&req), 0);
    lib.ReadDevice = saved;
    EXPECT_EQ(seen, &req);
    EXPECT_EQ(req.reserved[0], 4321);
    onboardProc = 0;
    EXPECT_EQ(pl_start_onboard(0, 0, 64, 48, 5, nullptr), ERR_INVALID_PARAM);
}

TEST(AcqViews, LiveOffSendsTheOverlayCommand)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{2}}), make_cal("TM6710")), 0);
    sysInfo[0].acq.measView.frameSkip = 2;
    ASSERT_EQ(pl_live(&sysInfo[0], 1), 0);
    ASSERT_EQ(pl_live(&sysInfo[0], 0), 0);
    EXPECT_EQ(sysInfo[0].acq.liveRunning, 0);
    EXPECT_EQ(sim::fgsim::last_set("GRAPHICS COMMAND"), "10 2");
    EXPECT_EQ(sim::fgsim::last_set("DATA SKIP"), "3");
}

TEST(AcqViews, ShutterAndGainNeedTheInstrumentOn)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("A311F", "XRTV", "FireWire")), 0);
    sys_info_t &r = sysInfo[0];
    r.instrOn = 0;
    sim::fgsim::clear_calls();
    EXPECT_EQ(pl_set_host_shutter(&r, 100), 0);
    EXPECT_EQ(pl_set_gain(&r, 2), 0);
    EXPECT_TRUE(calls_named("AcqDeviceSet").empty());
    r.instrOn = 1;
    EXPECT_EQ(pl_set_host_shutter(&r, 100), 0);
    EXPECT_EQ(sim::fgsim::last_set("MAN SHUTTER"), "5");
    double v = 0;
    EXPECT_EQ(pl_get_host_shutter(&r, &v), 0);
    EXPECT_EQ(v, 60); // the mode's 3, times 20
    sim::fgsim::fail_call("AcqDeviceSet", 12);
    CapturedMessages m;
    EXPECT_EQ(pl_set_gain(&r, 2.5), ERR_ACQ_CMD);
    EXPECT_NE(m.text().find("pl_set_gain: error setting camera gain value = 2.5\n"), std::string::npos);
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST(AcqViews, LiveRateProgrammingPerBoard)
{
    struct Case {
        int board;
        int version;
        int on;
        bool programmed; // the TM6710's shutter takes the rate base
    };
    const Case cases[] = {
        {SB_BD_TVR, 0, 1, true},  {SB_BD_TVR, 0, 0, true},   {SB_BD_XRTV, 3, 1, false},
        {SB_BD_XRTV, 4, 1, true}, {SB_BD_XRTV, 3, 0, false}, {SB_BD_XRTV, 4, 0, true},
        {SB_BD_JIF, 0, 1, false}, {SB_BD_JIF, 0, 0, true},   {SB_BD_CAN, 0, 1, true},
        {SB_BD_CAN, 0, 0, true},  {SB_BD_FTP, 0, 1, false},  {SB_BD_FTP, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(sb_instr_board_name(c.board)) + " v" + std::to_string(c.version) +
                     (c.on ? " on" : " off"));
        AcqEnv env;
        HookRecorder hooks;
        ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "READOUT CLOCKS=1000"}}), make_cal("TM6710")), 0);
        sys_info_t &r = sysInfo[0];
        r.instrBdType = c.board;
        r.instrSwVersion = static_cast<uint8_t>(c.version);
        r.acq.cameraRateBase = 77;
        CapturedMessages m;
        EXPECT_EQ(pl_live(&r, c.on), 0) << m.text();
        EXPECT_EQ(sim::fgsim::last_set("MAN SHUTTER"), c.programmed ? "77" : "");
        EXPECT_EQ(r.acq.liveRunning, c.on);
        acq_mgrclose(&r);
    }
}

TEST(AcqViews, SyncGeneratorFollowsTheDataRate)
{
    AcqEnv env;
    HookRecorder hooks;
    ASSERT_EQ(env.start(make_ini({{2}}, {{"1 1 1", "DATA RATE=30"}}), make_cal("XC77CE")), 0);
    sys_info_t &r = sysInfo[0];
    r.instrBdType = SB_BD_CAN;
    r.instrOn = 1;
    hooks.calls.clear();
    ASSERT_EQ(pl_update_sysinfo(&r, 0), 0); // same rate as recorded at start-up
    EXPECT_TRUE(hooks.calls.empty());
    ASSERT_EQ(pl_device_setup(&r, 11, 111, 1), 0);
    hooks.calls.clear();
    hooks.result = ERR_CAN_NOT_CONNECTED; // a bridge not connected is no failure
    ASSERT_EQ(pl_update_sysinfo(&r, 0), 0);
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"sync gen rate 30"}));
    ASSERT_EQ(pl_device_setup(&r, 11, 112, 1), 0);
    hooks.result = ERR_CAN_TIMEOUT;
    CapturedMessages m;
    EXPECT_EQ(pl_update_sysinfo(&r, 0), ERR_CAN_TIMEOUT);
    EXPECT_EQ(m.text(), "pl_update_sysinfo: error writing sync gen rate: ERR_CAN_TIMEOUT\n");
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST(AcqViews, GainControlHeldOnceForTheWholeSwitch)
{
    AcqEnv env;
    HookRecorder hooks;
    ASSERT_EQ(env.start(make_ini({{2}}), make_cal("P62505")), 0);
    sys_info_t &r = sysInfo[0];
    r.instrBdType = SB_BD_CAN; // live and measurement use different modes: nested holds
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        hooks.calls.clear();
        ASSERT_EQ(pl_live(&r, on), 0);
        ASSERT_FALSE(hooks.calls.empty());
        EXPECT_EQ(hooks.calls.front(), "agc hold");
        EXPECT_EQ(hooks.calls.back(), "agc resume");
        EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), "agc hold"), 1);
        EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), "agc resume"), 1);
    }
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

// Whether the library lock was free at each hold and resume (another thread could
// take it), recorded by the hold hook that note_lock_at_holds installs.
std::vector<bool> lockFree;

void note_lock_at_holds()
{
    lockFree.clear();
    acquisition::hooks().agc_hold = [](sys_info_t *, int) {
        bool free = false;
        std::thread other([&] {
            if (acquisition::manager().calls.try_lock()) {
                free = true;
                acquisition::manager().calls.unlock();
            }
        });
        other.join();
        lockFree.push_back(free);
    };
}

// The gain control's thread copies frames under the library lock, and a hold waits
// for that thread to end: every hold and resume is made with the lock free.
TEST(AcqViews, GainControlHeldOutsideTheLibraryLock)
{
    AcqEnv env;
    HookRecorder hooks;
    ASSERT_EQ(env.start(make_ini({{2}}), make_cal("P62505")), 0);
    sys_info_t &r = sysInfo[0];
    r.instrBdType = SB_BD_CAN;
    note_lock_at_holds();
    ASSERT_EQ(pl_live(&r, 1), 0);
    ASSERT_EQ(pl_live(&r, 0), 0);
    ASSERT_EQ(pl_device_setup(&r, 11, 111, 1), 0);
    ASSERT_EQ(pl_device_setup(&r, 11, 112, 1), 0);
    EXPECT_GE(lockFree.size(), 6u); // a hold and a resume for each switch
    EXPECT_EQ(std::count(lockFree.begin(), lockFree.end(), false), 0);
}

// Start-up sets the device up twice on a CAN system: its gain-control hold is taken
// before the library lock as well.
TEST(AcqViews, StartUpHoldsTheGainControlOutsideTheLibraryLock)
{
    AcqEnv env;
    HookRecorder hooks;
    note_lock_at_holds();
    ASSERT_EQ(env.start(make_ini({{2}}), make_cal("P62505", "CAN")), 0);
    ASSERT_EQ(sysInfo[0].instrBdType, SB_BD_CAN);
    EXPECT_EQ(lockFree.size(), 2u); // one hold and its resume for the whole start-up
    EXPECT_EQ(std::count(lockFree.begin(), lockFree.end(), false), 0);
}

// The automatic gain control takes its frames through the acquisition: the view in
// use, the grab and its frames, and the live frame.
TEST(AcqAgcFrames, TheGainControlTakesItsFramesFromTheGrabber)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}), make_cal("XC77CE")), 0);
    ideal_camera();
    sys_info_t &r = sysInfo[0];
    const light::AgcFrameSource &fs = light::agc_frame_source();
    ASSERT_TRUE(fs.view && fs.copy_fb && fs.grab_frames && fs.copy_frame);
    light::AgcView v;
    ASSERT_EQ(fs.view(&r, &v), 0);
    EXPECT_FALSE(v.live);
    EXPECT_EQ(v.width, 64);
    EXPECT_EQ(v.height, 48);
    EXPECT_EQ(v.binning, 1);
    EXPECT_EQ(v.depth, 8);

    Frame f(64 * 48, 0xEE);
    ASSERT_EQ(fs.grab_frames(&r, 4), 0);
    ASSERT_EQ(fs.copy_frame(&r, 2, f.data(), f.size()), 0);
    EXPECT_EQ(f, copy_frame(2));
    const std::array<Frame, 4> refs{copy_frame(0), copy_frame(1), copy_frame(2), copy_frame(3)};
    EXPECT_EQ(fs.copy_frame(&r, 0, f.data(), f.size() - 1), ERR_INVALID_PARAM) << "a buffer too small";

    ASSERT_EQ(pl_live(&r, 1), 0);
    ASSERT_EQ(fs.view(&r, &v), 0);
    EXPECT_TRUE(v.live);
    EXPECT_EQ(v.width, r.acq.liveView.width);
    EXPECT_EQ(v.height, r.acq.liveView.height);
    Frame live(static_cast<std::size_t>(v.width * v.height), 0xEE);
    ASSERT_EQ(fs.copy_fb(&r, live.data(), live.size()), 0);
    EXPECT_NE(std::find(refs.begin(), refs.end(), live), refs.end()) << "a whole frame of the camera";
}

} // namespace
} // namespace qx::test
