// Operations that take time on the simulated instrument, on the virtual clock that is
// also the nodes' time: ramps playing, the ND wheel's home search, the PI scanner,
// the ring-spot changer and the auxiliary motor.
#include <gtest/gtest.h>

#include <functional>

#include "can_nodes_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Adds a stopwatch on the fixture's virtual clock and a count of SDO reads, so that each test can
// check both how long an operation waited and how often it polled.
class CanNodeSim : public qx::test::CanNodesTest {
  protected:
    long long elapsed_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
    }
    void restart_watch() { start_ = clock_.now(); }
    // Tests compare differences of this counter to count polls.
    uint32_t reads()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s.sdoReads;
    }
    qx::platform::Clock::duration start_{};
};

TEST_F(CanNodeSim, RampNodePlaysItsSlotForPointsOverRate)
{
    uint16_t points[3] = {10, 20, 30};
    ASSERT_EQ(can_write_ramp_data(&si(), 1, points, 3), 0);
    // 16384 points at 1000 per second means the ramp ends at 16384 ms.
    ASSERT_EQ(can_write_ramp_rate(&si(), 1, 1.0), 0); // 16384 points at 1000 per second
    ASSERT_EQ(can_write_ramp_select(&si(), 1), 0);
    int valid = 0;
    ASSERT_EQ(can_read_ramp_valid(&si(), 1, &valid), 0);
    EXPECT_EQ(valid, 1);
    ASSERT_EQ(can_ramp_start(&si()), 0);
    int status = 0;
    // One millisecond before the end the ramp still reports as running.
    pass_ms(16383);
    ASSERT_EQ(can_read_ramp_status(&si(), &status), 0);
    EXPECT_NE(status, 0);
    pass_ms(2);
    ASSERT_EQ(can_read_ramp_status(&si(), &status), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(CanNodeSim, EmptyAndAbortedSlotsAreRefused)
{
    // Slot 2 was never written, so the node aborts the start, and the abort code appears in the
    // message.
    ASSERT_EQ(can_write_ramp_select(&si(), 2), 0);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(can_ramp_start(&si()), ERR_CAN_SDO_RAMP_ERROR);
    EXPECT_NE(messages.text().find("abortcode=08000022"), std::string::npos) << messages.text();

    uint16_t points[2] = {1, 2};
    ASSERT_EQ(can_write_pztramp_data(&si(), 0, points, 2), 0);
    int valid = 0;
    ASSERT_EQ(can_read_pztramp_valid(&si(), 0, &valid), 0);
    ASSERT_EQ(valid, 1);
    // Arms an abort on the download to node 62. The failed write clears the slot's valid flag, so
    // starting that slot is refused as well.
    cansim_set_abort(62, 0x2003, 5, 0x05040000); // the download breaks off
    EXPECT_EQ(can_write_pztramp_data(&si(), 0, points, 2), ERR_CAN_SDO_PZT_ERROR);
    ASSERT_EQ(can_read_pztramp_valid(&si(), 0, &valid), 0);
    EXPECT_EQ(valid, 0);
    ASSERT_EQ(can_write_pztramp_select(&si(), 0), 0);
    EXPECT_EQ(can_pztramp_start(&si()), ERR_CAN_SDO_PZT_ERROR);
}

TEST_F(CanNodeSim, PifocWaitPollsUntilTheRampEnds)
{
    uint16_t points[1] = {5};
    ASSERT_EQ(can_write_ramp_data(&si(), 0, points, 1), 0);
    ASSERT_EQ(can_write_ramp_rate(&si(), 0, 16.384), 0); // one second
    ASSERT_EQ(can_write_ramp_select(&si(), 0), 0);
    ASSERT_EQ(can_ramp_start(&si()), 0);
    restart_watch();
    ASSERT_EQ(can_write_pifoc_offset(&si(), 1234, 1), 0);
    // The offset write waited for the running one-second ramp to end.
    EXPECT_EQ(elapsed_ms(), 1000);
    EXPECT_GT(si().pifocOffsetTime, 0.0);

    ASSERT_EQ(can_write_ramp_rate(&si(), 0, 0.0), 0); // plays for ever
    ASSERT_EQ(can_ramp_start(&si()), 0);
    restart_watch();
    uint32_t before = reads();
    EXPECT_EQ(can_pifoc_wait(&si()), ERR_RAMP_WAIT_TIMEOUT);
    // A ramp that never ends makes the wait poll 20 times, 100 ms apart, and give up: 19 gaps of
    // 100 ms give the 1900 ms.
    EXPECT_EQ(reads() - before, 20u);
    EXPECT_EQ(elapsed_ms(), 1900);
}

// Polled waits read the node every 100 ms, so the read count is the elapsed time over 100. For
// example, a 300 ms search plus a 400 ms move takes 700 ms and 7 reads. PDO waits read nothing.
TEST_F(CanNodeSim, NdWheelHomeSearchByPollingAndByPdo)
{
    struct Case {
        const char *what;
        int poll;
        int outcome;
        uint32_t search_ms, move_ms;
        int limit_ms;
        int code;
        const char *message;
        long long elapsed;
    };
    const Case cases[] = {
        {"found, polled", 1, CANSIM_HOME_FOUND, 300, 400, 10000, 0, "", 700},
        {"found, by PDO", 0, CANSIM_HOME_FOUND, 300, 400, 10000, 0, "", 700},
        {"found at once", 1, CANSIM_HOME_FOUND, 0, 0, 10000, 0, "", 200}, // one look each step
        {"failed, polled", 1, CANSIM_HOME_FAILS, 250, 0, 10000, ERR_CAN_NDW_HOME_ERROR,
         "can_home_ndw: llcHomeStatus=16\n", 300},
        {"failed, by PDO", 0, CANSIM_HOME_FAILS, 250, 0, 10000, ERR_CAN_NDW_HOME_ERROR,
         "can_home_ndw: llcHomeStatus=16\n", 300},
        {"never found", 1, CANSIM_HOME_NEVER, 0, 0, 10000, ERR_CAN_NDW_HOME_ERROR,
         "can_home_ndw: timeout waiting for home search, time=10000 ms\n", 10000},
        {"never found, by PDO", 0, CANSIM_HOME_NEVER, 0, 0, 1000, ERR_CAN_NDW_HOME_ERROR,
         "can_home_ndw: timeout waiting for home search, time=1000 ms\n", 1000},
        {"never at rest", 1, CANSIM_HOME_FOUND, 200, 5000, 1000, ERR_CAN_NDW_HOME_ERROR,
         "can_home_ndw: timeout waiting for move to initial position, time=1000 ms\n", 1000},
    };
    // u_host_hooks is global; the copy lets each case restore it.
    const u_host_hooks_t saved_hooks = u_host_hooks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use("tvr", SB_SYS_TVRCAN);
        if (!c.poll) {
            ASSERT_EQ(can_register_events(&si(), 1), 0);
            // Each pause ends with the node's PDOs handed over, so the decoder is current.
            u_host_hooks.idleHook = [] { cansim_wait_idle(); };
        }
        cansim_set_home_search(64, c.outcome, c.search_ms, c.move_ms);
        restart_watch();
        uint32_t before = reads();
        qx::test::CapturedMessages messages;
        EXPECT_EQ(can_home_ndw(&si(), c.poll, c.limit_ms), c.code);
        EXPECT_EQ(messages.text(), c.message);
        EXPECT_EQ(elapsed_ms(), c.elapsed);
        if (c.poll)
            EXPECT_EQ(reads() - before, uint32_t(c.elapsed / 100));
        else
            EXPECT_EQ(reads(), before); // the decoder, not the bus, was asked
        u_host_hooks = saved_hooks;
        // Polled cases never registered; the result is ignored.
        can_register_events(&si(), 0);
    }
}

TEST_F(CanNodeSim, PiScannerKeepsNumberedRampsAndLoadsItsTables)
{
    sb_pifoc_t pifoc{};
    pifoc.pifocType = 1;
    si().pifoc = &pifoc;
    canInfo_.fwMajor = 7;
    canInfo_.fwMinor = 3;
    // A PI scanner with numbered ramps; ramp 3 is given amplitude 10 and velocity -500.
    cansim_set_pi_scanner(15, 4);
    ASSERT_EQ(cansim_set_pi_ramp(3, 10.0f, -500.0f), 0);
    ASSERT_EQ(can_write_ramp_select(&si(), 3), 0);
    float amplitude = 0, velocity = 0;
    ASSERT_EQ(can_read_pi_ramp_amplitude(&si(), &amplitude), 0);
    ASSERT_EQ(can_read_pi_ramp_velocity(&si(), &velocity), 0);
    EXPECT_EQ(amplitude, 10.0f);
    EXPECT_EQ(velocity, -500.0f);
    ASSERT_EQ(can_ramp_start(&si()), 0);
    int status = 0;
    pass_ms(19999);
    ASSERT_EQ(can_read_ramp_status(&si(), &status), 0);
    // While running, the status holds the ramp number, 3; it drops to 0 at 20000 ms.
    EXPECT_EQ(status, 3);
    pass_ms(1);
    ASSERT_EQ(can_read_ramp_status(&si(), &status), 0);
    EXPECT_EQ(status, 0);

    // A select the scanner refuses is reported by it, not guessed by us.
    pifoc.pifocType = 2;
    EXPECT_EQ(can_write_ramp_select(&si(), 16), ERR_CAN_SDO_RAMP_ERROR);

    restart_watch();
    int tables = -1;
    // Static so that the captureless idle hook can reach it, and reset in case the test runs
    // again.
    static int idles = 0;
    idles = 0;
    const u_host_hooks_t saved_hooks = u_host_hooks;
    u_host_hooks.idleHook = [] { ++idles; };
    ASSERT_EQ(can_pi_load_ddl_tables(&si(), &tables), 0);
    u_host_hooks = saved_hooks;
    EXPECT_EQ(tables, 4);
    EXPECT_EQ(elapsed_ms(), 2000);
    EXPECT_EQ(idles, 1) << "the host's idle work runs after the 2 s pause";
}

TEST_F(CanNodeSim, RingSpotMoveDrivesTheMotorAndRestoresTheKeys)
{
    si().ringSpot = 1;
    set_object(68, 0x2044, 8, {0x07});
    ASSERT_EQ(can_rs_move(&si(), 1, 1), 0);
    // 0xFCE0 is -800 as a little-endian int16.
    EXPECT_EQ(object(68, 0x2034, 0), (Bytes{0xE0, 0xFC})); // -800: the maximum, negated
    EXPECT_EQ(object(68, 0x2044, 8), Bytes{0x07});
    int position = -1;
    ASSERT_EQ(can_read_rs_pos(&si(), &position), 0);
    EXPECT_EQ(position, 1);
    uint32_t before = reads();
    // Already at the target: a single position read and no move.
    ASSERT_EQ(can_rs_move(&si(), 1, 1), 0); // already there: one read
    EXPECT_EQ(reads() - before, 1u);
    EXPECT_EQ(can_rs_move(&si(), 2, 1), ERR_INVALID_PARAM);

    set_object(68, 0x2021, 0, {0x02}); // stuck moving
    restart_watch();
    EXPECT_EQ(can_rs_move(&si(), 0, 1), ERR_RS_TIMEOUT);
    // The move polls a node stuck moving until it gives up after 500 polls 250 ms apart (125000
    // ms), and the keys are still restored.
    EXPECT_EQ(elapsed_ms(), 500 * 250);
    EXPECT_EQ(object(68, 0x2044, 8), Bytes{0x07});

    si().ringSpot = 0;
    before = reads();
    EXPECT_EQ(can_rs_move(&si(), 1, 1), 0);
    // Without a ring-spot the move does nothing on the bus.
    EXPECT_EQ(reads(), before);
}

TEST_F(CanNodeSim, AuxiliaryMotorStartsAndWaits)
{
    use("optcan", SB_SYS_OPTCAN);
    ASSERT_EQ(can_aux_motor_start(&si(), 1), 0);
    // 0x01F4 is 500; 0xFE0C, written for the other direction, is -500.
    EXPECT_EQ(object(66, 0x2034, 0), (Bytes{0xF4, 0x01}));
    ASSERT_EQ(can_aux_motor_start(&si(), 0), 0);
    EXPECT_EQ(object(66, 0x2034, 0), (Bytes{0x0C, 0xFE}));

    set_object(66, 0x2021, 0, {0x02});
    restart_watch();
    EXPECT_EQ(can_aux_motor_start(&si(), 1), ERR_AV_TIMEOUT);
    // A node stuck moving times out after 21 polls 250 ms apart, which is 5250 ms.
    EXPECT_EQ(elapsed_ms(), 21 * 250);
    cansim_set_abort(66, 0x2021, 0, 0x06020000);
    // An abort on the status object and an abort on the speed object map to two different errors.
    EXPECT_EQ(can_aux_motor_start(&si(), 1), ERR_CAN_SDO_AUX_MOTOR_ERROR);
    cansim_set_abort(66, 0x2034, 0, 0x06020000);
    EXPECT_EQ(can_aux_motor_start(&si(), 1), ERR_CAN_AUX_MOTOR_ERROR);
    // A TVRCAN instrument has no auxiliary motor to start.
    instrument_record(SB_SYS_TVRCAN);
    EXPECT_EQ(can_aux_motor_start(&si(), 1), ERR_INVALID_PARAM);
}

// The auxiliary motor asks for 500 either way; a node whose maximum is lower drives
// at its maximum instead of refusing the start.
TEST_F(CanNodeSim, AuxiliaryMotorBelowFiveHundredDrivesAtItsMaximum)
{
    use("optcan", SB_SYS_OPTCAN);
    ASSERT_EQ(cansim_control("object 66 0x2036 0 2 400\n"), 0);
    ASSERT_EQ(can_aux_motor_start(&si(), 1), 0);
    // 0x0190 is 400 and 0xFE70 is -400, both capped at the node's maximum. 0xFED4 is -300, below
    // the cap, so it is written unchanged.
    EXPECT_EQ(object(66, 0x2034, 0), (Bytes{0x90, 0x01}));
    ASSERT_EQ(can_aux_motor_start(&si(), 0), 0);
    EXPECT_EQ(object(66, 0x2034, 0), (Bytes{0x70, 0xFE}));
    ASSERT_EQ(can_write_dmd_motor2_current(&si(), 66, -300), 0);
    EXPECT_EQ(object(66, 0x2034, 0), (Bytes{0xD4, 0xFE})) << "within the maximum: as asked";
}

TEST_F(CanNodeSim, DiffuserDisksFollowTheRingSpotFlag)
{
    set_object(70, 0x2000, 0, {0x80});
    set_object(68, 0x2000, 0, {0x80});
    si().ringSpot = 0;
    // Node 70 always follows the enable, and node 68 only when ringSpot is set. Bit 0 is switched,
    // and the 0x80 bit already set is kept.
    ASSERT_EQ(can_dd_enable(&si(), 1), 0);
    EXPECT_EQ(object(70, 0x2000, 0), Bytes{0x81});
    EXPECT_EQ(object(68, 0x2000, 0), Bytes{0x80});
    si().ringSpot = 1;
    ASSERT_EQ(can_dd_enable(&si(), 1), 0);
    EXPECT_EQ(object(68, 0x2000, 0), Bytes{0x81});
    ASSERT_EQ(can_dd_enable(&si(), 0), 0);
    EXPECT_EQ(object(70, 0x2000, 0), Bytes{0x80});
    EXPECT_EQ(object(68, 0x2000, 0), Bytes{0x80});
}

TEST_F(CanNodeSim, EncodedZoomSetUpNeedsFirmware43)
{
    sb_enc_zoom_config_t zoom{};
    zoom.config = 1;
    zoom.progLim[0] = 100;
    zoom.progLim[1] = 50000;
    zoom.wandLim[0] = 200; // the soft limits are the wand limits
    zoom.wandLim[1] = 40000;
    zoom.backlash = -20;
    char missing[] = "no_such_enc_zoom_file.cal";
    zoom.calFile = missing;
    si().encZoomConfig = &zoom;
    qx::test::CapturedMessages messages;
    ASSERT_EQ(tvr_enc_zoom_set_backlash(&si()), 0); // a missing calibration file is no error
    EXPECT_EQ(object(64, 0x2002, 0), Bytes{3});
    // The soft limits come from wandLim, not progLim: 200, and 40000 as 0x9C40. The backlash -20
    // is stored as 0xFFFFFFEC.
    EXPECT_EQ(object(64, 0x607D, 1), (Bytes{200, 0, 0, 0}));
    EXPECT_EQ(object(64, 0x607D, 2), (Bytes{0x40, 0x9C, 0, 0}));
    EXPECT_EQ(object(64, 0x2019, 0), (Bytes{0xEC, 0xFF, 0xFF, 0xFF}));

    cansim_add_node(64, 0x26720040, 0x00040002);
    messages.clear();
    // After the node is re-added with the identity given, the version check refuses the set-up and
    // names both versions.
    EXPECT_EQ(tvr_enc_zoom_set_backlash(&si()), ERR_TVR_ENC_ZOOM_FIRMWARE_VERSION_OLD);
    EXPECT_EQ(messages.text(),
              "TVR encoded zoom firmware version 4.2 is old; version 4.3 or later is required\n");
    zoom.config = 0;
    // With config 0 the set-up is skipped, and no version check applies.
    EXPECT_EQ(tvr_enc_zoom_set_backlash(&si()), 0);
}

// Counts SDO segments from the simulator. An expedited transfer of up to four bytes counts as one
// segment, while larger transfers add seven-byte segments.
TEST_F(CanNodeSim, SegmentsCountExpeditedAndSegmentedTransfers)
{
    auto segments = [] {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s.sdoSegments;
    };
    const struct {
        const char *what;
        std::function<int(sys_info_t &)> op;
        uint32_t segments;
    } cases[] = {
        {"one byte", [](sys_info_t &s) { return can_write_ramp_select(&s, 1); }, 1},
        {"four bytes", [](sys_info_t &s) { return can_write_ramp_rate(&s, 1, 2.0); }, 1},
        {"six-byte read",
         [](sys_info_t &s) {
             int all[6], n = 0;
             s.canZoomType = CAN_CHANGER_MOTORIZED;
             return can_read_all_zoom(&s, all, &n);
         },
         1 + 2}, // the configuration word, then 6 bytes in one segment
        {"full ramp block",
         [](sys_info_t &s) {
             // Writing a single point still sends the whole ramp block, 32768 bytes: 1 initiate
             // plus 4681 full seven-byte segments plus 1 for the remaining byte gives 4683.
             uint16_t p = 1;
             return can_write_ramp_data(&s, 0, &p, 1);
         },
         1 + 32768 / 7 + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the zoom read case expects 3 segments, and it alone runs on the "lyra" model.
        use(c.segments == 3 ? "lyra" : "tvr", SB_SYS_TVRCAN);
        uint32_t before = segments();
        ASSERT_EQ(c.op(si()), 0);
        EXPECT_EQ(segments() - before, c.segments);
    }
}

} // namespace
