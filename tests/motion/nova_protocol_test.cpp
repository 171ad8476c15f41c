// The serial controller's protocol against the emulator: request bytes, ACK/NAK,
// faults within their time-outs, reports and events, moves, homing and Z homing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motion_fixture.h"

namespace {

using qx::sim::MotionFault;
using qx::test::CapturedMessages;
using qx::test::MotionRig;

// A MotionRig that has already run the host's set-up, so mci() is live for every test. Its
// constructor forwards the config and firmware version to the emulator unchanged.
struct Opened : MotionRig {
    explicit Opened(const std::string &config = qx::test::kStageConfig, uint16_t fw_major = 2,
                    uint16_t fw_minor = 3)
        : MotionRig(config, fw_major, fw_minor)
    {
        // Every test dereferences mci(); a failed set-up would leave it null.
        EXPECT_EQ(setup(), 0);
        // Dropping the set-up traffic here means host_lines() and device_lines() hold only what
        // the test itself causes.
        emu->clear_lines();
    }
    // the emulator's lines to the host, without their checksums
    std::vector<std::string> device_lines() const
    {
        // Lines from the host are skipped; only the emulator's replies and events are kept.
        std::vector<std::string> out;
        for (const auto &l : emu->lines())
            if (!l.fromHost)
                out.push_back(l.text.substr(0, l.text.size() - 1));
        return out;
    }
};

// First the pure link helpers are checked without a port. Then one status exchange is checked on
// the wire: the host's request, then the emulator's acknowledgement frame.
TEST(NovaLink, FramesAndChecksums)
{
    // The expected checksum characters are taken as given; the ACK and NAK frames below carry the
    // same values.
    EXPECT_EQ(mc_nova_checksum("RS ", 3), 'E');
    const char ack[] = {MC_NOVA_ACK};
    const char nak[] = {MC_NOVA_NAK};
    EXPECT_EQ(mc_nova_checksum(ack, 1), 'F');
    EXPECT_EQ(mc_nova_checksum(nak, 1), 'U');
    EXPECT_STREQ(mc_nova_cmd_name("RS"), "MC_GET_STATUS_CMD");
    EXPECT_STREQ(mc_nova_cmd_name("SC"), "MC_EE_STK_CROSS_CMD");
    // An unknown two-letter code maps to the invalid-command name rather than failing.
    EXPECT_STREQ(mc_nova_cmd_name("ZZ"), "MC_INVALID_CMD");

    Opened rig;
    uint16_t s[8];
    // Axis 8 asks for every axis at once, so all eight words of s are filled.
    ASSERT_EQ(mc_ops.get_status(rig.mci(), 8, s), 0);
    const auto lines = rig.emu->lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].fromHost);
    // The request text is the command and its trailing space, followed by the checksum that the
    // first assertion computed.
    EXPECT_EQ(lines[0].text, "RS E"); // then LF
    // The device answers with the ACK byte and that frame's checksum.
    EXPECT_EQ(lines[1].text, "\x06"
                             "F");
    EXPECT_EQ(s[6], 4);
    EXPECT_EQ(s[7], 4);
    EXPECT_EQ(s[0], 6); // under the joystick since the set-up
}

// Four NAKs are absorbed within five sends. Five NAKs use up the retries and give
// ERR_MC_RECV_FAILED after exactly five sends. The last call shows the injected faults are spent
// and the link works again.
TEST(NovaLink, NakIsRetriedFiveTimes)
{
    Opened rig;
    uint16_t major = 0, minor = 0;
    rig.emu->inject(MotionFault::nak, 4);
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), 0);
    EXPECT_EQ(rig.emu->host_lines().size(), 5u);
    rig.emu->clear_lines();
    rig.emu->inject(MotionFault::nak, 5);
    // The failing exchange logs messages; capturing them keeps the test output quiet.
    CapturedMessages messages;
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), ERR_MC_RECV_FAILED);
    EXPECT_EQ(rig.emu->host_lines().size(), 5u);
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), 0);
}

// Each fault must end its call with the listed code within 12 s on the virtual clock. After that,
// an ordinary revision read must succeed and report the fixture's default major version of 2.
TEST(NovaLink, FaultsEndWithinTheirTimeOutAndTheLinkRecovers)
{
    struct Case {
        MotionFault fault;
        int param;
        int rc;
    };
    const Case cases[] = {
        {MotionFault::garble, 0, ERR_MC_RECV_FAILED},
        {MotionFault::drop_byte, 0, ERR_MC_RECV_FAILED},
        {MotionFault::bad_checksum, 0, ERR_MC_RECV_FAILED},
        {MotionFault::overlong, 300, ERR_MC_RECV_FAILED},
        {MotionFault::silence, 0, ERR_MC_RECV_TIMEOUT},
        {MotionFault::slow, 100, 0}, // 0.6 s over the line: within the 2 s
        {MotionFault::stream_reports, 5, 0},
    };
    Opened rig;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.fault) << " " << c.param);
        rig.emu->inject(c.fault, c.param);
        uint16_t major = 0, minor = 0;
        CapturedMessages messages;
        const auto before = rig.clock.now();
        // For the timeout case the real grace is cut to 20 ms. The call then reaches its time-out
        // without real waiting, since no reply is coming.
        if (c.rc == ERR_MC_RECV_TIMEOUT) // nothing more is coming: no need to wait for real
            rig.clock.set_real_grace(std::chrono::milliseconds(20));
        EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), c.rc);
        // Restored after every case, so later answered exchanges get the full grace.
        rig.clock.set_real_grace(std::chrono::milliseconds(1000));
        EXPECT_LE(rig.clock.now() - before, std::chrono::seconds(12));
        // the next exchange starts clean
        rig.clock.advance(std::chrono::seconds(3));
        sio_clear_buffer(rig.mci()->handle);
        EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), 0);
        EXPECT_EQ(major, 2);
    }
}

// Three unsolicited reports and an E-stop event are queued ahead of the answer to a status
// request.
TEST(NovaLink, ReportsAndStopsMidCommand)
{
    Opened rig;
    rig.emu->inject(MotionFault::stream_reports, 3);
    rig.emu->send_event("EP");
    uint16_t status = 0;
    // the E-stop reaches the state; the answer still arrives
    EXPECT_EQ(mc_ops.get_status(rig.mci(), 0, &status), 0);
    EXPECT_EQ(rig.mci()->state, MC_STATE_ESTOP);
    // from now on every command fails at its state check, without traffic
    rig.emu->clear_lines();
    EXPECT_EQ(mc_ops.get_status(rig.mci(), 0, &status), ERR_MC_KILL_SWITCH);
    EXPECT_TRUE(rig.emu->host_lines().empty());
    // The state is reset by hand, because the commands refuse to send while the state is E-stop.
    rig.mci()->state = MC_STATE_READY;
    // A pending event with an unknown code spoils the next exchange. The exchange after it is
    // clean again.
    rig.emu->send_event("XX 1");
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), ERR_MC_RECV_FAILED);
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), 0);
}

// The length is the receive's output only: whatever it holds on entry, a line of up to
// MC_NOVA_LINE_MAX characters is received into a buffer of MC_NOVA_LINE_MAX + 1, and a
// longer one is refused without writing past that buffer, also when its last character
// is a wrong checksum (the line is then one character longer than the buffer's text).
TEST(NovaLink, ReceiveLengthIsOutputOnly)
{
    Opened rig;
    // Exactly MC_NOVA_LINE_MAX characters: three for "RF " and MC_NOVA_LINE_MAX - 3 digits.
    const std::string longest = "RF " + std::string(MC_NOVA_LINE_MAX - 3, '1');
    struct Case {
        int lengthOnEntry;
        std::string text;
        int rc;
        bool framed = true; // else sent as it is, with no checksum added
    };
    // Entry lengths of 0, -1, 4, 2 and 1 << 30 all give the same outcome for the same text, so the
    // value on entry is never read.
    const Case cases[] = {
        {0, "RF 1", 0},
        {-1, "RF 2", 0},
        {4, "RF 3", 0},
        {2, longest, 0},
        {1 << 30, longest + "1", ERR_MC_RECV_FAILED},
        {0, longest + "!", ERR_MC_RECV_FAILED, false}, // '!' is never a checksum
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        // frame() appends the checksum. Unframed cases go out exactly as written.
        rig.emu->send_raw((c.framed ? qx::sim::MotionEmulator::frame(c.text) : c.text) + "\n");
        // The buffer is a fresh zero-filled array per case, sized MC_NOVA_LINE_MAX + 1 so that the
        // longest accepted line still has room for its terminator.
        auto line = std::make_unique<char[]>(MC_NOVA_LINE_MAX + 1);
        int length = c.lengthOnEntry;
        // Two code letters and the terminator.
        char code[3] = {};
        EXPECT_EQ(mc_nova_recv(rig.mci(), line.get(), &length, 2, code, &rig.mci()->state), c.rc);
        if (c.rc == 0) {
            // On success, the buffer holds the text without its checksum, and length is that
            // text's size.
            EXPECT_EQ(std::string(line.get()), c.text);
            EXPECT_EQ(length, static_cast<int>(c.text.size()));
            EXPECT_STREQ(code, "RF");
        }
    }
}

// Two hundred reports would outlast the time-out if each one restarted the wait. The call must
// give up with ERR_MC_RECV_TIMEOUT instead.
TEST(NovaLink, EndlessReportsDoNotHoldTheCaller)
{
    Opened rig;
    rig.emu->inject(MotionFault::stream_reports, 200);
    uint16_t major, minor;
    EXPECT_EQ(mc_ops.get_revision(rig.mci(), &major, &minor), ERR_MC_RECV_TIMEOUT);
}

// The first group fails or succeeds locally. Out-of-range values, a mode outside its range and
// axis 7 are all rejected before anything is written.
TEST(NovaCommands, RequestsAndLocalChecks)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    EXPECT_EQ(mc_ops.set_accel(mci, 0, 32768), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_ops.set_velocity(mci, 0, 16384), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_ops.set_ss_vel(mci, 8, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_ops.set_mode(mci, 2, 0), 0); // already relative
    EXPECT_EQ(mc_ops.set_mode(mci, 0, 2), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_ops.set_accel(mci, 7, 10), ERR_MC_INVALID_AXIS);
    EXPECT_TRUE(rig.emu->host_lines().empty());

    // Axis 8 means every axis: it goes out as axis 6 and updates the cache of each axis from 0 to
    // 5.
    ASSERT_EQ(mc_ops.set_accel(mci, 8, 100), 0);
    ASSERT_EQ(mc_ops.set_velocity(mci, 1, 2000), 0);
    ASSERT_EQ(mc_ops.set_mode(mci, 0, 1), 0);
    ASSERT_EQ(mc_ops.stop(mci, 8), 0);
    ASSERT_EQ(mc_ops.axis_pos_report(mci, 1, 0), 0);
    // In the label, CR and LF each go out as a space, as the expected "FK Home  Stop " shows.
    const char label[] = "Home\r\nStop";
    ASSERT_EQ(mc_ops.fkey_label(mci, label), 0);
    // The requests in the order issued, with checksums removed.
    EXPECT_EQ(rig.emu->host_lines(), (std::vector<std::string>{"AA 6 100 ", "AR 1 2000 ", "MM 0 1 ", "ST 6 ",
                                                               "AP 1 0 ", "FK Home  Stop "}));
    EXPECT_EQ(mci->axis[3].prog_accel, 100); // all axes 0..5
    EXPECT_EQ(mci->axis[1].prog_rate, 2000);
    EXPECT_EQ(mci->axis[0].mode, 1);
    EXPECT_EQ(mci->axis[1].pos_report, 0);
    // The emulator's own axis state confirms that the commands took effect there, not only in the
    // host's cache.
    EXPECT_EQ(rig.emu->axis(1).rate, 2000);
    EXPECT_EQ(rig.emu->axis(0).mode, 1);

    uint16_t status[8];
    ASSERT_EQ(mc_ops.get_status(mci, 4, status), 0); // inactive: no traffic
    // 254 is the value reported for an inactive axis.
    EXPECT_EQ(status[0], 254);
    int16_t cfg = 0;
    // The reply names a different axis. get_axis_config reports this as ERR_INVALID_PARAM, while
    // home_state gives ERR_MC_MISC and logs two lines.
    rig.emu->inject(MotionFault::wrong_axis);
    EXPECT_EQ(mc_ops.get_axis_config(mci, 1, &cfg), ERR_INVALID_PARAM);
    uint16_t found = 0;
    rig.emu->inject(MotionFault::wrong_axis);
    CapturedMessages messages;
    EXPECT_EQ(mc_ops.home_state(mci, 1, &found), ERR_MC_MISC);
    EXPECT_EQ(messages.text(), "mc_home_state_nova failed\nmc_home_state_nova() failed - ERR_MC_MISC\n");
    // The following exchange is unaffected. Z reports home found, since the set-up homed it.
    EXPECT_EQ(mc_ops.home_state(mci, 2, &found), 0);
    EXPECT_EQ(found, 1);
    int32_t one = 0; // axis 6 is one axis (never active here), not all six
    EXPECT_EQ(mc_ops.get_ipos(mci, 6, &one), ERR_MC_AXIS_INACTIVE);
    // Even on failure, the output is set to the empty-cache marker.
    EXPECT_EQ(one, MC_IPOS_EMPTY);
}

TEST(NovaCommands, MovesTrackTheCacheAndPositionsMatchTheEmulator)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    // Joystick control is switched off on every axis first, because a move on an axis under the
    // joystick is refused, as the end of this test shows.
    ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
    ASSERT_EQ(mc_ops.set_mode(mci, 2, 1), 0);
    rig.emu->clear_lines();
    // Mode 1 makes the move absolute: 0.5 in × 16000 counts an inch gives 8000 counts.
    ASSERT_EQ(mc_ops.move(mci, 2, 0.5f), 0);
    EXPECT_EQ(rig.emu->host_lines(), std::vector<std::string>{"MV 2 8000"});
    EXPECT_EQ(mci->axis[2].ipos, 8000);
    EXPECT_EQ(mci->axis[2].moved, 1);
    // The emulator moves only as the virtual clock runs. Two seconds complete the move before the
    // status request lets it tick.
    rig.clock.advance(std::chrono::seconds(2));
    uint16_t s = 0;
    ASSERT_EQ(mc_ops.get_status(mci, 2, &s), 0);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(rig.emu->axis(2).pos, 8000);

    rig.emu->clear_lines();
    float p = 0;
    ASSERT_EQ(mc_get_pos(mci, 2, &p), 0); // from the cache
    EXPECT_FLOAT_EQ(p, 0.5f);
    EXPECT_TRUE(rig.emu->host_lines().empty());

    ASSERT_EQ(mc_ops.set_mode(mci, 2, 0), 0);
    // Mode 0 is relative: 8000 − 0.25 × 16000 gives 4000 in the cache.
    ASSERT_EQ(mc_ops.move(mci, 2, -0.25f), 0);
    EXPECT_EQ(mci->axis[2].ipos, 4000);
    // Adding 4000 counts to this value would overflow int32.
    mci->axis[2].ipos = INT32_MAX - 10;
    ASSERT_EQ(mc_ops.move(mci, 2, 0.25f), 0);
    EXPECT_EQ(mci->axis[2].ipos, MC_IPOS_EMPTY); // overflow empties the cache
    rig.clock.advance(std::chrono::seconds(2));
    // With the cache empty, the position is fetched with "RP". The emulator went 8000 → 4000 →
    // 8000, which reads back as 0.5 in.
    ASSERT_EQ(mc_get_pos(mci, 2, &p), 0); // read back from the controller
    EXPECT_FLOAT_EQ(p, 0.5f);
    EXPECT_EQ(rig.emu->host_lines().back(), "RP ");

    EXPECT_EQ(mc_ops.move(mci, 2, 1e9f), ERR_MC_RANGE);
    // Setting joy_on by hand is enough for the move to be refused and logged.
    mci->axis[1].joy_on = 1;
    CapturedMessages messages;
    EXPECT_EQ(mc_ops.move(mci, 1, 0.1f), ERR_MC_MISC);
    EXPECT_EQ(messages.text(), "mc_move_nova failed: joy_on\nmc_move_nova() failed - ERR_MC_MISC\n");
}

TEST(NovaCommands, JoystickSwitchesChecked)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
    EXPECT_EQ(mci->joy_mask, 0);
    EXPECT_EQ(mci->axis[0].joy_on, 0);
    // Axis 1 sets bit 1 of the mask, giving 2. Status 6 on the emulator is the same value the
    // first test saw for an axis under the joystick.
    ASSERT_EQ(mc_ops.enable_joystick(mci, 1), 0);
    EXPECT_EQ(mci->joy_mask, 2);
    EXPECT_EQ(rig.emu->axis(1).status, 6);
    // Under the joystick the axis can move without the host knowing, so its cached position is
    // emptied.
    EXPECT_EQ(mci->axis[1].ipos, MC_IPOS_EMPTY);
    rig.emu->clear_lines();
    ASSERT_EQ(mc_ops.enable_joystick(mci, 1), 0); // already on: no traffic
    EXPECT_TRUE(rig.emu->host_lines().empty());
    // Axis 6 is out of range for queue_joystick, while axis 0 with value 2 is accepted.
    EXPECT_EQ(mc_ops.queue_joystick(mci, 6, 0), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ops.queue_joystick(mci, 0, 2), 0);
    // an axis the controller leaves under the joystick is a failed switch
    rig.emu->with_axis(1, [](qx::sim::SimAxis &a) { a.stuck_joystick = true; });
    CapturedMessages messages;
    EXPECT_EQ(mc_ops.disable_joystick(mci, 1), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(messages.text(), "mc_disable_joy() failed - ERR_MC_JOYSTICK_ENABLE\n");
    EXPECT_EQ(mci->joy_mask, 2);
    EXPECT_EQ(mci->axis[1].joy_on, 1);
    rig.emu->with_axis(1, [](qx::sim::SimAxis &a) { a.stuck_joystick = false; });
    rig.emu->send_event("RP"); // dropped while the answer is awaited
    // With the stuck flag cleared, the switch goes through even though an event arrives while the
    // answer is awaited.
    ASSERT_EQ(mc_ops.disable_joystick(mci, 1), 0);
    EXPECT_EQ(mci->joy_mask, 0);
}

TEST(NovaEvents, ReportWindowFunctionKeysAndStops)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    rig.emu->set_report_period_ms(1000000); // reports only on request
    rig.emu->with_axis(0, [](qx::sim::SimAxis &a) { a.pos = 12000; });
    ASSERT_EQ(mc_ops.enable_pos_report(mci), 0);
    int event = -1, data = -1;
    rig.emu->send_event("RP");
    ASSERT_EQ(mc_ops.get_event(mci, &event, &data), 0);
    EXPECT_EQ(event, 0); // within 3 s of PE
    // After three seconds the next report falls outside the window and comes through as event 1.
    // It updates the cached positions: 12000 counts / 16000 gives 0.75 in on X.
    rig.clock.advance(std::chrono::milliseconds(3000));
    rig.emu->send_event("RP");
    ASSERT_EQ(mc_ops.get_event(mci, &event, &data), 0);
    EXPECT_EQ(event, 1);
    EXPECT_FLOAT_EQ(mci->axis[2].pos_rep, 0.0f);
    EXPECT_FLOAT_EQ(mci->axis[0].pos_rep, 0.75f); // 12000 counts from home
    // Axis 6 is not configured, so it never receives a report value.
    EXPECT_EQ(mci->axis[6].pos_rep, MC_NO_VALUE);
    // A function-key report gives event 2, with the key number in data.
    rig.emu->send_event("RF 2 ");
    ASSERT_EQ(mc_ops.get_event(mci, &event, &data), 0);
    EXPECT_EQ(event, 2);
    EXPECT_EQ(data, 2);
    rig.emu->send_event("RF 4 ");
    // The same report carrying 4 is refused.
    EXPECT_EQ(mc_ops.get_event(mci, &event, &data), ERR_MC_RECV_FAILED);
    CapturedMessages messages;
    // "EL" gives event 3, moves the state to reset and logs the change.
    rig.emu->send_event("EL");
    ASSERT_EQ(mc_ops.get_event(mci, &event, &data), 0);
    EXPECT_EQ(event, 3);
    EXPECT_EQ(mci->state, MC_STATE_RESET);
    EXPECT_EQ(messages.text(), "mc_get_event_nova *mcState = MC_STATE_RESET\n");
}

TEST(NovaEvents, AReportWakesTheDeviceThread)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    dev_info_t info{};
    // This report is sent while position reports are still off.
    rig.emu->send_event("RF 1 ");
    // position reports off (as the set-up leaves them): the thread does not look
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &info, 0), DEV_NO_DATA);
    rig.emu->set_report_period_ms(1000000);
    ASSERT_EQ(mc_ops.enable_pos_report(mci), 0);
    rig.emu->send_event("RF 1 ");
    // the line discipline hands the bytes on a moment after the write
    int waiting = 0;
    // Up to two seconds of real time, in 1 ms steps, waiting for the report to arrive at the
    // host's port.
    for (int i = 0; i < 2000 && waiting == 0; ++i) {
        sio_input_count(mci->handle, &waiting);
        if (waiting == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The device thread has seen the waiting bytes and queued a motion entry whose context is this
    // controller.
    const int type = dev_data_read(DEV_ALL_TYPES, &info, 0);
    EXPECT_EQ(type, DEV_TYPE_MOTION);
    EXPECT_EQ(info.context, mci);
    // process_events handles the one report and drains the port, so no input is left.
    EXPECT_EQ(mc_ops.process_events(mci), 1);
    int count = -1;
    EXPECT_EQ(sio_input_count(mci->handle, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(NovaHoming, FindHomeAbortAndNeverFound)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    rig.emu->with_axis(0, [](qx::sim::SimAxis &a) { a.pos = 12000; });
    // The home search drives X from 12000 counts back to 0 and marks it homed.
    ASSERT_EQ(mc_ops.find_home(mci, 0), 0);
    EXPECT_EQ(mci->axis[0].home, 1);
    EXPECT_EQ(rig.emu->axis(0).pos, 0);
    rig.clock.set_real_grace(std::chrono::milliseconds(100)); // silent passes from here on

    rig.emu->inject(MotionFault::home_never_found);
    // A captureless lambda converts to the hook's function pointer only if it uses no captures, so
    // the counter is a static instead.
    static int asked = 0;
    asked = 0;
    // The third poll asks to abort. The search then stops the axis with "ST 1" and leaves it
    // unhomed.
    u_host_hooks.abortHook = [](int) { return ++asked >= 3 ? 1 : 0; };
    CapturedMessages messages;
    EXPECT_EQ(mc_ops.find_home(mci, 1), ERR_SKYPORT_ABORTED);
    EXPECT_EQ(rig.emu->host_lines().back(), "ST 1 ");
    EXPECT_EQ(mci->axis[1].home, 0);
    u_host_hooks.abortHook = [](int) { return 0; };

    rig.emu->inject(MotionFault::home_never_found);
    const auto before = rig.clock.now();
    // Without an abort, the search runs all its passes and then gives up with
    // ERR_MC_CANT_FIND_HOME.
    EXPECT_EQ(mc_ops.find_home(mci, 1), ERR_MC_CANT_FIND_HOME);
    // a hundred passes of at most the read time-out and the pause, on the virtual clock
    EXPECT_LE(rig.clock.now() - before, std::chrono::seconds(100 * 3));
    // Axis 5 is not configured in the stage file.
    EXPECT_EQ(mc_ops.find_home(mci, 5), ERR_MC_AXIS_INACTIVE);
}

TEST(NovaHoming, AHomeReplyForAnotherAxisIsRefused)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
    rig.emu->inject(MotionFault::wrong_axis);
    CapturedMessages messages;
    // The emulator answers the axis 0 home request with a reply for axis 1. The reply is refused,
    // and X is not marked homed.
    EXPECT_EQ(mc_ops.find_home(mci, 0), ERR_MC_MISC);
    EXPECT_EQ(messages.text(), "mc_find_home_nova failed\nmc_find_home_nova() failed - ERR_MC_MISC\n");
    EXPECT_EQ(mci->axis[0].home, 0);
    EXPECT_NE(std::find(rig.device_lines().begin(), rig.device_lines().end(), "FH 1 1 "),
              rig.device_lines().end());
    uint16_t found = 0;
    ASSERT_EQ(mc_ops.home_state(mci, 0, &found), 0); // the next exchange is its own
    EXPECT_EQ(found, 1);
}

TEST(NovaHoming, UserZeroSurvivesRehomeOnlyFromAGoodRead)
{
    Opened rig;
    mc_info_t *mci = rig.mci();
    mc_axis_t &z = mci->axis[2];
    // The set-up homed Z.
    ASSERT_EQ(z.home, 1);
    ASSERT_EQ(mc_set_user_zero(mci, 2, 0.25f), 0);
    rig.emu->with_axis(2, [](qx::sim::SimAxis &a) { a.pos = 4000; });
    // Emptying the cache means the position used during re-homing has to come from the controller.
    z.ipos = MC_IPOS_EMPTY;
    ASSERT_EQ(mc_ops.find_home(mci, 2), 0);
    // 0.25 in below the zero before; home is 0.25 in further down, so the user zero
    // keeps its place: u - p = 0.25 - 0.25
    EXPECT_NEAR(z.user_zero, 0.0f, 1e-6);

    ASSERT_EQ(mc_set_user_zero(mci, 2, 0.5f), 0);
    z.ipos = MC_IPOS_EMPTY;
    rig.emu->inject(MotionFault::silence); // the position read fails
    ASSERT_EQ(mc_ops.find_home(mci, 2), 0);
    EXPECT_FLOAT_EQ(z.user_zero, 0.5f); // never built from a failed read
}

// A one-axis Z stage file. The home type and an optional extra line, such as HOME_LIMIT_POS, are
// placed before the CONFIG line.
const std::string kZConfig(int home_type, const char *limit = "")
{
    return std::string("stage\nAXIS 2\nNAME Z\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE ") +
           std::to_string(home_type) +
           "\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n" + limit +
           "CONFIG TSTAGE 2 1\n";
}

TEST(NovaHoming, ZHomeRunsToTheLimitBySystemNumber)
{
    Opened rig(kZConfig(5, "HOME_LIMIT_POS 10\n"));
    mc_info_t *mci = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
    rig.emu->with_axis(2, [](qx::sim::SimAxis &a) {
        a.home = false;
        a.velocity = 1000; // 16000 counts to the limit: 16 s
    });
    mci->axis[2].home = 0;
    rig.emu->clear_lines();
    // The run takes 16 s on the emulator's virtual clock. Measuring real time shows the test does
    // not wait for that in reality.
    const auto real_start = std::chrono::steady_clock::now();
    // 59123 is passed as the system number that selects the Z home run.
    ASSERT_EQ(mc_ops.z_home(mci, 59123), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(10));
    EXPECT_EQ(mci->axis[2].home, 1);
    EXPECT_EQ(mci->axis[2].moved, 0);
    // The limit offset in counts: 10 × 16000 counts an inch × 0.03937… inch per unit gives 6299.2,
    // which truncates to 6299.
    const int32_t d = static_cast<int32_t>(10 * 200 * 10 * 8 * 0.03937007874015748);
    const auto lines = rig.emu->host_lines();
    ASSERT_GE(lines.size(), 4u);
    // The run toward the limit is a move to the largest 24-bit count.
    EXPECT_EQ(lines[1], "MV 2 16777215");
    // The home value sent is the 24-bit midpoint 0x7FFFFF plus the offset.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ZH " + std::to_string(0x7FFFFF + d)), lines.end());
    EXPECT_EQ(lines.back(), "PD "); // the report state put back
    EXPECT_EQ(rig.emu->axis(2).pos, d);
    EXPECT_TRUE(rig.emu->axis(2).home);
    // Both the joystick and report states pushed for the run were popped again.
    EXPECT_EQ(mci->joy_stack_index, -1);
    EXPECT_EQ(mci->pos_report_stack_index, -1);
}

TEST(NovaHoming, ZHomeChoicesAndConfigurationFaults)
{
    {
        Opened rig(kZConfig(2, "HOME_LIMIT_POS 1e9\n"));
        rig.emu->clear_lines();
        // a home value outside 24 bits is refused before anything moves
        EXPECT_EQ(mc_ops.z_home(rig.mci(), 59000), ERR_MC_INVALID_CONFIG);
        EXPECT_TRUE(rig.emu->host_lines().empty());
        // With home type 5, the same oversized limit is still refused.
        rig.mci()->axis[2].home_type = 5;
        EXPECT_EQ(mc_ops.z_home(rig.mci(), 59000), ERR_MC_INVALID_CONFIG);
        EXPECT_TRUE(rig.emu->host_lines().empty());
    }
    {
        Opened rig(kZConfig(2));
        rig.emu->clear_lines();
        // outside the ranges, and 65xxx without home type 1: the plain home search
        EXPECT_EQ(mc_ops.z_home(rig.mci(), 1000), 0);
        EXPECT_EQ(rig.emu->host_lines().back(), "FH 2 ");
        rig.emu->clear_lines();
        EXPECT_EQ(mc_ops.z_home(rig.mci(), 65500), 0);
        EXPECT_EQ(rig.emu->host_lines().back(), "FH 2 ");
    }
    {
        // With firmware 1.9, system number 59000 still gets only the plain search.
        Opened rig(kZConfig(5), 1, 9); // old firmware: the plain home search
        rig.emu->clear_lines();
        EXPECT_EQ(mc_ops.z_home(rig.mci(), 59000), 0);
        EXPECT_EQ(rig.emu->host_lines().back(), "FH 2 ");
    }
}

TEST(NovaHoming, AFailedOrAbortedZHomeLeavesNoHomeAndNoCount)
{
    // Both ways of ending the run early must clear home and the cached count. A new rig for each
    // pass also puts the abort hook back through its destructor.
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "at the Z stop");
        Opened rig(kZConfig(5));
        mc_info_t *mci = rig.mci();
        mc_axis_t &z = mci->axis[2];
        ASSERT_EQ(z.home, 1);
        ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
        ASSERT_EQ(mc_ops.set_mode(mci, 2, 1), 0);
        // An absolute move to 0.25 in puts Z at 4000 counts, so a later change from that position
        // proves the run moved.
        ASSERT_EQ(mc_ops.move(mci, 2, 0.25f), 0);
        rig.clock.advance(std::chrono::seconds(1));
        ASSERT_EQ(z.ipos, 4000);
        rig.emu->with_axis(2, [](qx::sim::SimAxis &a) {
            a.velocity = 1000;
            // A Z stop at 6000 ends the run before it reaches any limit.
            a.z_stop = 6000;
        });
        if (abort)
            u_host_hooks.abortHook = [](int) { return 1; };
        EXPECT_EQ(mc_ops.z_home(mci, 71000), abort ? ERR_SKYPORT_ABORTED : ERR_MC_CANT_FIND_Z_HOME);
        EXPECT_EQ(z.home, 0);
        EXPECT_EQ(z.ipos, MC_IPOS_EMPTY);
        EXPECT_NE(rig.emu->axis(2).pos, 4000); // it did move
    }
}

// Lets the emulated stage run for seconds and has it tick (a status request).
void run_for(Opened &rig, int seconds)
{
    rig.clock.advance(std::chrono::seconds(seconds));
    uint16_t s = 0;
    // The ASSERT returns only from this helper, not from the calling test.
    ASSERT_EQ(mc_ops.get_status(rig.mci(), 2, &s), 0);
}

TEST(NovaHoming, AfterItsZHomeTheStageKeepsItsLimitWhereItFoundIt)
{
    Opened rig(kZConfig(5));
    mc_info_t *mci = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(mci, 8), 0);
    // With no HOME_LIMIT_POS in the file, the home run leaves Z 50 mm from its limit.
    ASSERT_EQ(mc_ops.z_home(mci, 71000), 0);
    // 50 mm from the limit, above it: the limit now lies at +d
    const double limit = std::trunc(50 * 200 * 10 * 8 * 0.03937007874015748);
    ASSERT_EQ(rig.emu->axis(2).pos, limit);
    // Moves are relative after the set-up, so this takes Z 8000 counts down.
    ASSERT_EQ(mc_ops.move(mci, 2, -0.5f), 0); // away from the limit
    run_for(rig, 2);
    qx::sim::SimAxis z = rig.emu->axis(2);
    EXPECT_EQ(z.pos, limit - 8000);
    EXPECT_EQ(z.status, 2);
    // The move of +16000 would pass the limit by 8000. Z stops at the limit with status 3 and
    // error 18.
    ASSERT_EQ(mc_ops.move(mci, 2, 1.0f), 0); // back through it
    run_for(rig, 2);
    z = rig.emu->axis(2);
    EXPECT_EQ(z.pos, limit);
    EXPECT_EQ(z.status, 3);
    EXPECT_EQ(z.error, 18);
    // a stage beyond its limit may leave it, not pass it further
    rig.emu->with_axis(2, [&](qx::sim::SimAxis &a) { a.pos = limit + 100; });
    // Moving down from beyond the limit is allowed: 100 + 4000 below it… starting at limit + 100,
    // Z ends 4000 counts lower.
    ASSERT_EQ(mc_ops.move(mci, 2, -0.25f), 0);
    run_for(rig, 2);
    EXPECT_EQ(rig.emu->axis(2).pos, limit + 100 - 4000);
    // Moving up again stops at the limit, not at the requested target.
    ASSERT_EQ(mc_ops.move(mci, 2, 0.5f), 0);
    run_for(rig, 2);
    EXPECT_EQ(rig.emu->axis(2).pos, limit);
}

TEST(NovaHoming, ZStopEndsTheHomeRun)
{
    Opened rig(kZConfig(5));
    mc_info_t *mci = rig.mci();
    // A Z stop at 14000 is met before the limit.
    rig.emu->with_axis(2, [](qx::sim::SimAxis &a) { a.z_stop = 14000; });
    CapturedMessages messages;
    // A run that ends without the limit signal fails with ERR_MC_CANT_FIND_Z_HOME and logs why.
    EXPECT_EQ(mc_ops.z_home(mci, 71000), ERR_MC_CANT_FIND_Z_HOME);
    EXPECT_NE(messages.text().find("mc_z_home_nova: mcErr != MC_ERR_LIMIT_SIGNAL\n"), std::string::npos)
        << messages.text();
    const auto lines = rig.emu->host_lines();
    // The axis is stopped explicitly, the emulator records error 19, and the joystick state is
    // popped.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ST 2 "), lines.end());
    EXPECT_EQ(rig.emu->axis(2).error, 19);
    EXPECT_EQ(mci->joy_stack_index, -1);
}

} // namespace
