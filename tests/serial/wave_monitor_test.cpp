// The wave monitor link against its emulator over a real pty.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "devices/serial/serial_devices.h"
#include "qx/common.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace {

using namespace qx::test;
using qx::sim::SerialFault;
using qx::sim::WaveMonitorEmulator;

// Fixture that opens the wave-monitor link on the emulator's pty. The handle is kept inside a
// zeroed sys_info_t, because the calibration and ramp calls take the whole record, while the
// single-command calls take h().
struct LinkedWm {
    WaveMonitorEmulator emu;
    sys_info_t rec{};
    LinkedWm()
    {
        rec.wmHandle = INVALID_HANDLE_VALUE;
        rec.sysType = SB_SYS_KST_CAN;
        EXPECT_EQ(wm_comm_open_fd(&rec.wmHandle, emu.port_path().c_str()), 0);
    }
    ~LinkedWm() { wm_comm_close(&rec.wmHandle); }
    sio_handle_t h() { return rec.wmHandle; }
};

// Each call must send exactly one request with the given bytes. Frames are cleared before each
// case, so a request from an earlier case cannot be counted.
TEST(WaveMonitor, RequestBytesPerCommand)
{
    struct Case {
        const char *what;
        std::function<int(sio_handle_t)> call;
        std::string bytes;
    };
    const Case cases[] = {
        {"laser on", [](sio_handle_t h) { return wm_set_laser(h, 1); }, "\x4C\x4F\x3D\x31\x0D"},
        {"laser off", [](sio_handle_t h) { return wm_set_laser(h, 0); }, "LO=0\r"},
        {"laser read",
         [](sio_handle_t h) {
             uint32_t s;
             return wm_read_laser(h, &s);
         },
         "LO?\r"},
        {"status",
         [](sio_handle_t h) {
             wm_status_t s;
             return wm_read_status(h, &s);
         },
         "MS?\r"},
        {"cl truncated", [](sio_handle_t h) { return wm_set_cl(h, 1.23456789); }, "CL=12345678\r"},
        {"cl negative", [](sio_handle_t h) { return wm_set_cl(h, -214.7); }, "CL=-2147000000\r"},
        {"gain", [](sio_handle_t h) { return wm_set_system_gain(h, 0.5); }, "SS=0.500000\r"},
        {"rr",
         [](sio_handle_t h) {
             int32_t a, b;
             return wm_read_rr(h, 1500, 64, &a, &b);
         },
         "RR=1500,64\r"},
    };
    // One link serves every case, so the emulator's state after the loop reflects the last set
    // commands.
    LinkedWm w;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        w.emu.clear_frames();
        EXPECT_EQ(c.call(w.h()), 0);
        auto req = request_texts(w.emu);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(req[0], c.bytes);
    }
    // CL values are scaled by 1e7 and truncated: -214.7 becomes -2147000000, and 1.23456789
    // becomes 12345678, not the rounded 12345679.
    EXPECT_EQ(w.emu.state().cl, -2147000000);
    int32_t a = 0, b = 0;
    // The test expects the two values sent with RR back in a and b, including a negative first
    // value.
    ASSERT_EQ(wm_read_rr(w.h(), -7, 3800, &a, &b), 0);
    EXPECT_EQ(a, -7);
    EXPECT_EQ(b, 3800);
}

// At the 1e7 scale, 214.8 gives 2148000000, beyond INT_MAX (2147483647), and -214.8 is beyond
// INT_MIN. Such values, infinities from 1e300 and NaN are all refused with no request sent.
TEST(WaveMonitor, ClBeyondIntIsRefusedBeforeSending)
{
    LinkedWm w;
    for (double v : {214.8, -214.8, 1e300, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(wm_set_cl(w.h(), v), ERR_PARAM_OUT_OF_RANGE);
    }
    EXPECT_TRUE(w.emu.requests().empty());
}

TEST(WaveMonitor, ReadsAndPrintsTheExtendedCalibration)
{
    VirtualTime t;
    LinkedWm w;
    ASSERT_EQ(wm_read_calibration(&w.rec), 0);
    // Status is read before the calibration data.
    EXPECT_EQ(request_texts(w.emu), (std::vector<std::string>{"MS?\r", "CC?\r"}));
    const sb_wm_state_t &s = w.rec.wmState;
    EXPECT_TRUE(s.calibrated);
    EXPECT_TRUE(s.extCal);
    EXPECT_EQ(s.flags, 0x40000001u);
    EXPECT_EQ(s.topFlags, 0x4);
    EXPECT_EQ(s.status7, 7);
    EXPECT_EQ(s.calAge, 3600);
    // calTime is the current time less calAge (3600 s); a 1 s margin covers the flooring.
    EXPECT_NEAR(static_cast<double>(s.calTime), std::floor(u_time_now()) - 3600, 1.0);
    EXPECT_DOUBLE_EQ(s.maxRange, 90000.0 * 1e6);
    EXPECT_DOUBLE_EQ(s.minRate, 100.0 * 1e6);
    EXPECT_DOUBLE_EQ(s.maxRate, 40000.0 * 1e6);
    EXPECT_EQ(s.minRange, 0.0);
    EXPECT_FLOAT_EQ(s.adcGain[3], 1.75f);
    EXPECT_EQ(s.adcOffs[2], 300);
    EXPECT_FLOAT_EQ(s.phsOffs[1], 1.0f);
    EXPECT_FLOAT_EQ(s.sysGain, 0.875f);

    CapturedMessages m;
    ASSERT_EQ(wm_print_calibration(&w.rec), 0);
    // The time is formatted with the same u_format_time the printer uses, so the expected text
    // does not depend on the clock's value.
    char when[QX_TIME_TEXT_SIZE];
    u_format_time(s.calTime, when);
    EXPECT_EQ(m.text(), std::string("Wave monitor calibrated ") + when +
                            "\n"
                            "ADC Gain A : 1.000000\nADC Gain B : 1.250000\nADC Gain C : 1.500000\n"
                            "ADC Gain D : 1.750000\nADC Offs A : 100\nADC Offs B : 200\nADC Offs C : 300\n"
                            "ADC Offs D : 400\nPhs Offs 01: 0.500000\nPhs Offs 12: 1.000000\n"
                            "Phs Offs 23: 1.500000\nSystem Gain: 0.875000\n");
}

// The request lists show when status is asked a second time. That happens in the flag-late and
// without-extension cases, but not in the gain-only case, where CC? follows the first MS? at once.
TEST(WaveMonitor, CalibrationVariants)
{
    struct Case {
        const char *what;
        std::function<void(qx::sim::WaveMonitorState &)> setup;
        std::vector<std::string> requests;
        bool calibrated, extended;
        std::string printed;
    };
    const Case cases[] = {
        {"not calibrated",
         [](auto &s) { s.calibrated = false; },
         {"MS?\r"},
         false,
         false,
         "Wave monitor not calibrated\n"},
        {"gain only",
         [](auto &s) { s.neverExtended = true; },
         {"MS?\r", "CC?\r"},
         true,
         false,
         "System Gain: 0.875000\n"},
        {"flag late", [](auto &s) { s.extAppearsAfter = 1; }, {"MS?\r", "MS?\r", "CC?\r"}, true, true, ""},
        {"without, asked twice",
         [](auto &s) { s.extended = false; },
         {"MS?\r", "MS?\r", "CC?\r"},
         true,
         false,
         "System Gain: 0.875000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedWm w;
        w.emu.with_state(c.setup);
        ASSERT_EQ(wm_read_calibration(&w.rec), 0);
        EXPECT_EQ(request_texts(w.emu), c.requests);
        EXPECT_EQ(w.rec.wmState.calibrated, c.calibrated);
        EXPECT_EQ(w.rec.wmState.extCal, c.extended);
        if (!c.calibrated) {
            EXPECT_EQ(w.rec.wmState.calTime, 0);
        }
        // An uncalibrated monitor keeps a zero system gain and a zero calTime.
        EXPECT_FLOAT_EQ(w.rec.wmState.sysGain, c.calibrated ? 0.875f : 0.0f);
        CapturedMessages m;
        wm_print_calibration(&w.rec);
        const std::string &out = m.text();
        if (!c.printed.empty()) {
            // Compares only the tail of the output. When the output is shorter than expected, the
            // whole output is compared, which then fails instead of calling substr with a position
            // past the end.
            EXPECT_EQ(out.substr(out.size() >= c.printed.size() ? out.size() - c.printed.size() : 0),
                      c.printed);
        }
        // The ADC lines are printed only when the extended calibration was read.
        EXPECT_EQ(out.find("ADC Gain") != std::string::npos, c.extended);
    }
}

TEST(WaveMonitor, FaultsGiveTheirCodeAndLeaveTheLinkUsable)
{
    VirtualTime t;
    struct Case {
        SerialFault fault;
        int rc;
        std::string report;
        long long minMs;
    };
    const Case cases[] = {
        {SerialFault::nak, ERR_WM_NAK, "wm_comm_read: ERR_WM_NAK: WM_RESP_READ_ACK: received NAK\n", 0},
        {SerialFault::silence, ERR_WM_TIMEOUT, "wm_comm_read: ERR_WM_TIMEOUT\n", 10000},
        {SerialFault::drop_byte, ERR_WM_READ,
         "wm_comm_read: ERR_WM_READ: WM_RESP_READ_ACK: sio_read_data failed reading response char 5 of 5\n",
         0},
        {SerialFault::garble, ERR_WM_READ,
         "wm_comm_read: ERR_WM_READ: WM_RESP_READ_ACK: invalid response 0x5C\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        LinkedWm w;
        w.emu.inject(c.fault, 150);
        CapturedMessages m;
        uint32_t status = 0;
        const long long before = t.ms();
        EXPECT_EQ(wm_read_laser(w.h(), &status), c.rc);
        EXPECT_GE(t.ms() - before, c.minMs);
        // Each fault's report must be followed by the wm_comm_write_rd line naming the command
        // "LO?" and u_error_name of the code.
        const std::string text = without_stamps(m.text());
        if (!c.report.empty()) {
            EXPECT_EQ(text, c.report + "wm_comm_write_rd: error reading response to command \"LO?\": " +
                                u_error_name(c.rc) + "\n");
        }
        EXPECT_NE(text.find("wm_comm_read: "), std::string::npos);
        // Input is flushed before the next read, so bytes left from the faulted reply are not
        // taken as its answer.
        ASSERT_EQ(wm_flush_inp(&w.rec.wmHandle), 0);
        EXPECT_EQ(wm_read_laser(w.h(), &status), 0) << "the link works again";
        int sec = 0;
        ASSERT_EQ(sio_get_timeout(w.h(), &sec), 0);
        EXPECT_EQ(sec, 2) << "the port's time-out is restored";
    }
}

// A command that expects only an acknowledgement reports a different byte as ERR_WM_READ, tagged
// WM_RESP_ACK. A NAK on the same command gives ERR_WM_NAK.
TEST(WaveMonitor, AckCommandAnsweredByOtherByte)
{
    LinkedWm w;
    w.emu.inject(SerialFault::garble);
    CapturedMessages m;
    EXPECT_EQ(wm_set_laser(w.h(), 1), ERR_WM_READ);
    EXPECT_NE(m.text().find("WM_RESP_ACK: invalid response 0x5C"), std::string::npos) << m.text();
    w.emu.inject(SerialFault::nak);
    EXPECT_EQ(wm_set_laser(w.h(), 1), ERR_WM_NAK);
}

TEST(WaveMonitor, SlowResponseOnTheRealClock)
{
    // Bytes after the first are read one at a time, each with the port's 2 s: a
    // device pausing 120 ms between bytes (more than the 100 ms allowed between the
    // bytes of one read) is still understood.
    LinkedWm w;
    // The laser is already on and at its target, so the read returns the expected status once the
    // slow bytes arrive.
    w.emu.with_state([](auto &s) { s.laserOn = s.laserTarget = true; });
    w.emu.inject(SerialFault::slow, 120);
    uint32_t status = 0;
    EXPECT_EQ(wm_read_laser(w.h(), &status), 0);
    EXPECT_EQ(status, 0x8001u);
}

// A disconnect part-way through a reply gives ERR_WM_READ, not a time-out.
TEST(WaveMonitor, DisconnectMidResponse)
{
    VirtualTime t;
    LinkedWm w;
    w.emu.inject(SerialFault::disconnect);
    wm_status_t s;
    EXPECT_EQ(wm_read_status(w.h(), &s), ERR_WM_READ);
}

TEST(WaveMonitor, LaserSwitchWaitsOnTheClock)
{
    VirtualTime t;
    {
        LinkedWm w;
        w.emu.with_state([](auto &s) { s.switchAfterPolls = 3; });
        const long long before = t.ms();
        ASSERT_EQ(wm_set_laser_with_wait(w.h(), 1), 0);
        // Three polls take 3000 ms, one second each, after the single LO=1.
        EXPECT_EQ(t.ms() - before, 3000);
        EXPECT_EQ(request_texts(w.emu), (std::vector<std::string>{"LO=1\r", "LO?\r", "LO?\r", "LO?\r"}));
    }
    {
        LinkedWm w;
        w.emu.with_state([](auto &s) { s.switchAfterPolls = -1; });
        CapturedMessages m;
        const long long before = t.ms();
        EXPECT_EQ(wm_set_laser_with_wait(w.h(), 1), ERR_WM_LASER_CONTROL_TIMEOUT);
        // A laser that never switches gives up after 10000 ms; the 11 requests are the LO=1 plus
        // ten polls.
        EXPECT_EQ(t.ms() - before, 10000);
        EXPECT_EQ(w.emu.requests().size(), 11u);
        EXPECT_EQ(m.text(), "wm_set_laser_with_wait: timeout waiting for laser to switch ON\n");
    }
    {
        LinkedWm w;
        w.emu.with_state([](auto &s) { s.switchAfterPolls = -1; });
        // Static so that the captureless lambda below can use it: a lambda that captures nothing
        // can still reach a static local.
        static int asked;
        asked = 0;
        // The hooks are saved and restored, so the abort hook does not stay installed for later
        // tests.
        auto saved = u_host_hooks;
        u_host_hooks.abortHook = [](int) { return ++asked >= 2 ? 1 : 0; };
        EXPECT_EQ(wm_set_laser_with_wait(w.h(), 1), ERR_SKYPORT_ABORTED);
        u_host_hooks = saved;
        EXPECT_EQ(asked, 2);
        // The hook answers 1 on its second call, which ends the wait after LO=1 and two polls,
        // with ERR_SKYPORT_ABORTED.
        EXPECT_EQ(w.emu.requests().size(), 3u);
    }
}

TEST(WaveMonitor, RampLimits)
{
    struct Case {
        const char *what;
        int sysType;
        bool calibrated;
        double range;
        int buckets;
        int rc;
        const char *message;
    };
    // KST: tune range 0..100 GHz, rate 0..50 GHz/s; calibration: range 90 GHz, rate
    // 0.1..40 GHz/s.  Frame rate 100 Hz: 1000 buckets take 10 s.
    const Case cases[] = {
        {"within", SB_SYS_KST, true, 80e9, 1000, 0, ""},
        {"range by calibration", SB_SYS_KST, true, 95e9, 1000, ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_range = 9.5e+10 too large\n"},
        {"range allowed elsewhere", SB_SYS_WSTVR, true, 95e9, 1000, 0, ""},
        {"too fast", SB_SYS_KST, true, 50e9, 100, ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_rate = 5e+10 too fast\n"},
        {"3801 buckets", SB_SYS_KST, true, 80e9, 3801, ERR_WM_NUM_BUCKETS_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_buckets = 3801 is too big\n"},
        {"too slow", SB_SYS_KST, true, 1e9, 3000, ERR_WM_TUNE_RATE_TOO_SLOW,
         "wm_verify_ramp_in_limits: req_rate = 3.33333e+07 is too slow\n"},
        {"not calibrated", SB_SYS_KST_CAN, false, 1e6, 100, ERR_WM_TUNE_RANGE_TOO_LARGE,
         "wm_verify_ramp_in_limits: req_range = 1e+06 too large\n"},
        {"no buckets", SB_SYS_KST, true, 1e9, 0, ERR_INVALID_PARAM, nullptr},
        {"negative buckets", SB_SYS_KST, true, 1e9, -5, ERR_INVALID_PARAM, nullptr},
        {"nan range", SB_SYS_KST, true, std::nan(""), 100, ERR_INVALID_PARAM, nullptr},
        {"other system", SB_SYS_TVR, false, 149e9, 1000, 0, ""},
        {"other system, range", SB_SYS_TVR, false, 151e9, 1000, ERR_WM_TUNE_RANGE_TOO_LARGE, nullptr},
    };
    // Worked rates at 100 Hz: "within" is 80e9 over 10 s, 8e9/s. "too fast" is 50e9 over 100
    // buckets (1 s), 5e10 > 4e10. "too slow" is 1e9 over 3000 buckets (30 s), about 3.33e7 < 1e8.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new zeroed record per case. The frame rate comes from the current camera mode's
        // dataRate, and the calibrated maxRange of 90e9 is what refuses 95e9 on KST.
        sys_info_t r{};
        r.sysType = c.sysType;
        r.wmTuneRange[0] = 0;
        r.wmTuneRange[1] = 100e9;
        r.wmTuneRate[0] = 0;
        r.wmTuneRate[1] = 50e9;
        r.wmState.calibrated = c.calibrated;
        r.wmState.maxRange = 90e9;
        r.wmState.minRate = 0.1e9;
        r.wmState.maxRate = 40e9;
        r.acq.numPrimaryModes = 1;
        r.acq.modes[0].dataRate = 100.0;
        r.acqCameraMode = 0;
        wm_ramp_request_t req{c.range, c.buckets};
        CapturedMessages m;
        EXPECT_EQ(wm_verify_ramp_in_limits(&r, &req), c.rc);
        if (c.message) {
            EXPECT_EQ(m.text(), c.message);
        }
    }
}

// Without a camera mode the buckets take no time at a rate of 0: too slow, whatever
// rate the current ramp was made for.
TEST(WaveMonitor, NoCameraModeIsTooSlow)
{
    // A ramp with a camera rate of 50 is attached, but no camera mode is known. The rate used is
    // 0, so the request is refused as too slow.
    sys_info_t r{};
    r.sysType = SB_SYS_TVR;
    rr_ramp_info_t ramp{};
    ramp.hdr.cameraRate = 50.0f;
    r.rampInfo = &ramp;
    r.numRamps = 1;
    r.curRampIndex = 0;
    wm_ramp_request_t req{1e9, 100};
    CapturedMessages m;
    EXPECT_EQ(wm_verify_ramp_in_limits(&r, &req), ERR_WM_TUNE_RATE_TOO_SLOW);
    EXPECT_EQ(m.text(), "wm_verify_ramp_in_limits: req_rate = 0 is too slow\n");
    // With a 50 Hz mode, 100 buckets take 2 s, so 1e9 gives 5e8/s, within the limits.
    r.acq.numPrimaryModes = 1;
    r.acq.modes[0].dataRate = 50.0;
    EXPECT_EQ(wm_verify_ramp_in_limits(&r, &req), 0);
}

// The rate is the range over the time the buckets take at the camera mode's frame
// rate (the acquisition's current mode), whatever rate the ramp was made for.
TEST(WaveMonitor, RateCheckTakesTheCameraModesFrameRate)
{
    struct Case {
        const char *what;
        int modes;       // primary camera modes known to the acquisition
        double modeRate; // data rate of the current mode
        float rampRate;  // the ramp's camera rate
        int rc;
    };
    // 30 GHz over 1000 buckets; at most 1 GHz/s: 10 frames/s is slow enough, 100 is not.
    const Case cases[] = {
        {"slow camera, fast ramp", 2, 10.0, 100.0f, 0},
        {"fast camera, slow ramp", 2, 100.0, 10.0f, ERR_WM_TUNE_RANGE_TOO_LARGE},
        {"no camera mode, fast ramp", 0, 10.0, 100.0f, ERR_WM_TUNE_RATE_TOO_SLOW},
        {"no camera mode, slow ramp", 0, 100.0, 10.0f, ERR_WM_TUNE_RATE_TOO_SLOW},
    };
    // 30e9 over 1000 buckets: at 10 Hz that is 100 s, 3e8/s, within 1e9/s; at 100 Hz it is 10 s,
    // 3e9/s, above the limit.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedWm w;
        ASSERT_EQ(wm_read_calibration(&w.rec), 0);
        w.rec.wmTuneRange[1] = 100e9;
        w.rec.wmTuneRate[1] = 1e9;
        w.rec.wmSysGain = 2.5f;
        w.rec.acq.numPrimaryModes = c.modes;
        // Mode 0 is given a different rate (25) and mode 1 is made current, so a check reading the
        // wrong mode would change the outcome.
        w.rec.acq.modes[0].dataRate = 25.0;
        w.rec.acq.modes[1].dataRate = c.modeRate;
        w.rec.acqCameraMode = 1;
        rr_ramp_info_t ramp{};
        ramp.hdr.nBuckets = 1000;
        ramp.hdr.cameraRate = c.rampRate;
        CapturedMessages m;
        w.emu.clear_frames();
        // 12000 times wmSysGain 2.5 gives the 30000 that RampHandOver shows as "RR=30000,1000",
        // i.e. 30 GHz.
        EXPECT_EQ(wm_request_ramp(&w.rec, &ramp, 12000), c.rc);
        EXPECT_EQ(w.emu.requests().size(), c.rc == 0 ? 1u : 0u) << "\"RR=\" only for a ramp in its limits";
        wm_ramp_request_t req{30e9, 1000};
        // The local ramp is attached only for the direct check and detached afterwards, so the
        // record never points at a ramp from a finished loop pass.
        w.rec.rampInfo = &ramp;
        w.rec.numRamps = 1;
        w.rec.curRampIndex = 0;
        EXPECT_EQ(wm_verify_ramp_in_limits(&w.rec, &req), c.rc);
        w.rec.rampInfo = nullptr;
        w.rec.numRamps = 0;
    }
}

TEST(WaveMonitor, RampHandOver)
{
    LinkedWm w;
    ASSERT_EQ(wm_read_calibration(&w.rec), 0);
    w.rec.wmTuneRange[1] = 100e9;
    w.rec.wmTuneRate[1] = 50e9;
    w.rec.wmSysGain = 2.5f;
    rr_ramp_info_t ramp{};
    ramp.hdr.nBuckets = 1000;
    ramp.hdr.cameraRate = 100.0f;
    w.rec.acq.numPrimaryModes = 1;
    w.rec.acq.modes[0].dataRate = 100.0;
    w.rec.acqCameraMode = 0;
    w.emu.clear_frames();
    // 1000 buckets at 100 Hz take 10 s, so 30 GHz gives 3e9/s, under the 50e9 limit set here.
    ASSERT_EQ(wm_request_ramp(&w.rec, &ramp, 12000), 0); // 30 GHz in 10 s
    EXPECT_EQ(request_texts(w.emu), std::vector<std::string>{"RR=30000,1000\r"});
    CapturedMessages m;
    // A ramp refused by the limits is not sent, so the emulator still holds only the earlier
    // request.
    ramp.hdr.nBuckets = 3801;
    EXPECT_EQ(wm_request_ramp(&w.rec, &ramp, 12000), ERR_WM_NUM_BUCKETS_TOO_LARGE);
    EXPECT_EQ(w.emu.requests().size(), 1u) << "a refused ramp is not sent";
}

TEST(WaveMonitor, ResponseLayoutsFromBytes)
{
    using qx::serial::MemorySource;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int length, item, kind;
        int rc;
        std::size_t kept;
        const char *detail;
    };
    // The size-read layout is a 4-byte count, the count times the item size, one more byte, then
    // the end byte. A count of 2 with item size 2 gives 4 + 4 + 1 + 1 = 10 bytes, and a count of 1
    // gives 8, as the "byte 6 of 8" case shows.
    const Case cases[] = {
        {"size read ack", {2, 0, 0, 0, 1, 2, 3, 4, 9, 0x06}, 1, 2, WM_RESP_SIZE_READ_ACK, 0, 10, ""},
        {"size read nak",
         {0, 0, 0, 0, 9, 0x15},
         1,
         2,
         WM_RESP_SIZE_READ_ACK,
         ERR_WM_NAK,
         0,
         "WM_RESP_SIZE_READ_ACK: received NAK"},
        {"size header short",
         {3, 0},
         1,
         2,
         WM_RESP_SIZE_READ_ACK,
         ERR_WM_READ,
         0,
         "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 3 of 4"},
        {"size body short",
         {1, 0, 0, 0, 7},
         1,
         2,
         WM_RESP_SIZE_READ_ACK,
         ERR_WM_READ,
         0,
         "WM_RESP_SIZE_READ_ACK: sio_read_data failed reading byte 6 of 8"},
        {"read", {1, 2, 3}, 3, 0, WM_RESP_READ, 0, 3, ""},
        {"read short",
         {1, 2},
         3,
         0,
         WM_RESP_READ,
         ERR_WM_READ,
         0,
         "WM_RESP_READ: sio_read_data failed reading response byte 3 of 3"},
        {"read no length", {1}, 0, 0, WM_RESP_READ, ERR_WM_READ, 0, "WM_RESP_READ: invalid respLen = 0"},
        {"read ack bad end",
         {1, 2, 0x41},
         2,
         0,
         WM_RESP_READ_ACK,
         ERR_WM_READ,
         0,
         "WM_RESP_READ_ACK: invalid response 0x41"},
        {"read ack no length",
         {1},
         -1,
         0,
         WM_RESP_READ_ACK,
         ERR_WM_READ,
         0,
         "WM_RESP_READ_ACK: invalid respLen = -1"},
        {"other kind", {0x41}, 0, 0, 9, 0, 1, ""},
        {"nothing", {}, 4, 0, WM_RESP_READ_ACK, ERR_WM_TIMEOUT, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource src(c.bytes);
        std::vector<uint8_t> out;
        std::string detail;
        EXPECT_EQ(qx::serial::wm_decode(src, out, c.length, c.item, c.kind, detail), c.rc);
        EXPECT_EQ(detail, c.detail);
        // On success, out holds the first kept bytes of the input, end byte included. A kind the
        // decoder does not check keeps one byte and succeeds.
        if (c.rc == 0) {
            EXPECT_EQ(out,
                      std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.kept)));
        }
    }
}

TEST(WaveMonitor, OpenFailureIsReported)
{
    sio_handle_t h = INVALID_HANDLE_VALUE;
    CapturedMessages m;
    // A failed open leaves the handle invalid and prints a message that starts with the device
    // path.
    EXPECT_EQ(wm_comm_open_fd(&h, "/nonexistent/wm"), ERR_WM_COMM);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(m.text().rfind("wm_comm_open_fd: error initializing device /nonexistent/wm: ", 0), 0u)
        << m.text();
    // A null handle pointer is refused with ERR_INVALID_PARAM for both writing and reading.
    EXPECT_EQ(wm_comm_write(nullptr, "LO?"), ERR_INVALID_PARAM) << "nothing was sent";
    wm_resp_t r{};
    EXPECT_EQ(wm_comm_read(nullptr, &r, 4, 0, WM_RESP_READ_ACK, 0), ERR_INVALID_PARAM);
}

} // namespace

namespace {

TEST(WaveMonitorRamps, SlotsFlagsAndTheBuiltInTuningRamps)
{
    // The loaded set of a wave-monitor system: each ramp in the slot of its index,
    // the second flag clear on WsTvr, WsTvrCan and JIF_CAN only.
    struct Case {
        int sysType;
        int second;
    };
    // All three system types tested here expect the second flag to be clear.
    for (const Case c : {Case{SB_SYS_WSTVR, 0}, Case{SB_SYS_WSTVRCAN, 0}, Case{SB_SYS_JIF_CAN, 0}}) {
        SCOPED_TRACE(c.sysType);
        rr_ramp_info_t ramps[3] = {};
        sys_info_t rec{};
        rec.sysType = c.sysType;
        rec.rampInfo = ramps;
        rec.numRamps = 3;
        // Slots start as RR_NO_SLOT, so the check shows that init assigned each ramp the slot of
        // its index.
        for (auto &r : ramps)
            r.instrSlot = RR_NO_SLOT;
        ASSERT_EQ(wm_init_ramp_info(&rec), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ramps[i].instrSlot, i);
            EXPECT_EQ(ramps[i].hdr.reserved188, 1);
            EXPECT_EQ(ramps[i].hdr.reserved192, c.second);
        }
    }

    // KST and KST_CAN: the loaded set is released and the two built-in ramps take its
    // place; without the extended calibration they take twice the buckets.
    for (const bool extended : {true, false}) {
        sys_info_t rec{};
        rec.sysType = SB_SYS_KST;
        rec.wmState.calibrated = 1;
        rec.wmState.extCal = extended ? 1 : 0;
        rec.numRamps = 1;
        // The loaded set is allocated through u_calloc_hook, because init releases it and replaces
        // it with two built-in ramps whose data pointer is null.
        rec.rampInfo = static_cast<rr_ramp_info_t *>(u_calloc_hook(1, sizeof(rr_ramp_info_t)));
        rec.rampInfo[0].data = static_cast<uint16_t *>(u_calloc_hook(4, sizeof(uint16_t)));
        ASSERT_EQ(wm_init_ramp_info(&rec), 0);
        ASSERT_EQ(rec.numRamps, 2);
        EXPECT_STREQ(rec.rampInfo[1].name, "wm_tune_long");
        // Without the extended calibration the first built-in ramp takes 800 buckets instead of
        // 400.
        EXPECT_EQ(rec.rampInfo[0].hdr.nBuckets, extended ? 400 : 800);
        EXPECT_EQ(rec.rampInfo[1].instrSlot, 1);
        EXPECT_EQ(rec.rampInfo[1].hdr.reserved192, 1);
        EXPECT_EQ(rec.rampInfo[0].data, nullptr);
        EXPECT_GE(rec.rampInfo[0].rampTime, 1);
        // The built-in set left in the record is freed through the matching u_free_hook.
        u_free_hook(rec.rampInfo);
    }

    sys_info_t other{};
    other.sysType = SB_SYS_TVRCAN;
    CapturedMessages m;
    // A system type without wave-monitor ramps gives ERR_UNKNOWN and prints the invalid system
    // type message.
    EXPECT_EQ(wm_init_ramp_info(&other), ERR_UNKNOWN);
    EXPECT_EQ(m.text(), "wm_init_ramp_info: invalid system type\n");
}

} // namespace
