// Closed-loop axes on the simulated CAN amplifiers and interferometer board.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cansim.h"
#include "devices/can/can_library.h"
#include "fake_backend.h"
#include "platform/clock.h"
#include "qx/can_nodes.h"
#include "test_support.h"

using qx::test::CapturedMessages;

namespace {

// Each test builds its own rig, so the simulated bus starts empty and gets its closed-loop nodes.
// The virtual clock is installed for the rig's lifetime, so settle and poll waits advance only
// when a test calls advance. Axis 2 is the one closed-loop, homed axis by default; tests that use
// another axis set its flag themselves.
struct CclRig {
    qx::platform::VirtualClock clock;
    // Must stay after clock: members are built in declaration order, so the clock exists before
    // the scope takes it, and the scope is undone before the clock goes.
    qx::platform::ScopedClock scoped{clock};
    mc_info_t mci = qx::test::make_info("XYZPRT");

    CclRig()
    {
        cansim_reset();
        CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
        // The simulator offers exactly one bridge. The reset just before clears anything an
        // earlier rig left, and the connection is made before the closed-loop nodes are added.
        EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
        EXPECT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
        cansim_add_closed_loop_nodes();
        mci.p_axis = 3;
        mci.r_axis = 4;
        mci.axis[2].can_closed_loop = 1;
        mci.axis[2].home_ok = 1;
    }
    // Resetting again on destruction leaves the shared simulator empty for the next rig, also when
    // a fatal assertion ends a test early.
    ~CclRig() { cansim_reset(); }
    // Counts every SDO read and write so far. Tests take it before and after a call, so an
    // unchanged total proves the call never reached an amplifier or the interferometer.
    static uint32_t transfers()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s.sdoReads + s.sdoWrites;
    }
    // Reads subindex 0 straight from the simulator's object dictionary, into a value that starts
    // at 0.
    static uint32_t u32(uint8_t node, uint16_t index)
    {
        uint32_t v = 0;
        cansim_get_object(node, index, 0, &v, sizeof v);
        return v;
    }
    static void set_u16(uint8_t node, uint16_t index, uint16_t v)
    {
        cansim_set_object(node, index, 0, &v, 2);
    }
};

// Axes 0 to 4 map to nodes 16 + 2 × axis; for example axis 3 gives 16 + 6 = 22. Axis 5 and beyond
// are refused.
TEST(ClosedLoop, AmplifierNodeByRole)
{
    CclRig rig;
    const struct {
        uint16_t axis;
        int rc;
        uint8_t node;
    } cases[] = {{0, 0, 16},
                 {1, 0, 18},
                 {2, 0, 20},
                 {3, 0, 22},
                 {4, 0, 24},
                 {5, ERR_MC_INVALID_AXIS, 0},
                 {6, ERR_MC_INVALID_AXIS, 0},
                 {9, ERR_MC_INVALID_AXIS, 0}};
    for (const auto &c : cases) {
        // Starting at 99 proves the call writes the node on both paths: the found node on success
        // and 0 on refusal.
        uint8_t node = 99;
        EXPECT_EQ(mc_ccl_axis_node(&rig.mci, c.axis, &node), c.rc) << c.axis;
        EXPECT_EQ(node, c.node) << c.axis;
    }
    // the T axis with the closed loop set still has no amplifier
    rig.mci.axis[5].can_closed_loop = 1;
    uint32_t sw = 0;
    // Axis 5 is refused even with its closed-loop flag set, and the unused second output may be
    // null.
    EXPECT_EQ(mc_ccl_get_amplifier_status(&rig.mci, 5, &sw, nullptr), ERR_MC_INVALID_AXIS);
}

// Every per-axis call on axis 0, whose closed-loop flag is clear, must fail before any SDO
// transfer and log the failed condition under the name in the table.
TEST(ClosedLoop, OpenLoopAxesAreRefusedWithoutAmplifierTraffic)
{
    CclRig rig;
    mc_info_t *m = &rig.mci;
    uint32_t u = 0;
    int32_t i = 0;
    uint8_t b = 0;
    int64_t start = 0;
    struct Case {
        const char *name;
        std::function<int()> call;
    };
    // The name is the prefix expected in the log, so the mc_ccl_amplifier_ok and
    // mc_ccl_check_settled entries carry the names their messages are logged under.
    const Case cases[] = {
        {"mc_ccl_get_amplifier_status", [&] { return mc_ccl_get_amplifier_status(m, 0, &u, &u); }},
        {"mc_ccl_get_amplifier_position_window",
         [&] { return mc_ccl_get_amplifier_position_window(m, 0, &i); }},
        {"mc_ccl_get_amplifier_position_error",
         [&] { return mc_ccl_get_amplifier_position_error(m, 0, &i); }},
        {"mc_ccl_reset_amplifier", [&] { return mc_ccl_reset_amplifier(m, 0); }},
        {"mc_ccl_get_closed_loop", [&] { return mc_ccl_get_closed_loop(m, 0, &b); }},
        {"mc_ccl_set_closed_loop", [&] { return mc_ccl_set_closed_loop(m, 0, 1); }},
        {"mc_ccl_set_home_ok", [&] { return mc_ccl_set_home_ok(m, 0, 1); }},
        {"mc_ccl_get_home_ok", [&] { return mc_ccl_get_home_ok(m, 0, &b); }},
        {"mc_ccl_get_amplifier_status", [&] { return mc_ccl_amplifier_ok(m, 0, 1, &b); }},
        {"mc_ccl_set_closed_loop",
         [&] {
             // A nonzero start marks a settle already begun; SettleDecision shows the first call
             // storing one.
             start = 1;
             rig.clock.advance(std::chrono::hours(1)); // past the settle time
             return mc_ccl_check_settled(m, 0, &start, &b);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CapturedMessages messages;
        const uint32_t before = CclRig::transfers();
        EXPECT_EQ(c.call(), ERR_INTERNAL_QX);
        EXPECT_EQ(CclRig::transfers(), before);
        std::string expected = std::string(c.name) + ": mci->axis[axis].can_closed_loop == FALSE\n";
        // Only the home_ok calls add a second line with the error name.
        if (std::string(c.name).find("home_ok") != std::string::npos)
            expected += std::string(c.name) + ": ERR_INTERNAL_QX\n";
        EXPECT_EQ(messages.text(), expected);
    }
    // the initialisation reads the interferometer first
    CapturedMessages messages;
    const uint32_t before = CclRig::transfers();
    EXPECT_EQ(mc_ccl_init(m, 0), ERR_INTERNAL_QX);
    // Unlike the other calls, mc_ccl_init makes exactly one transfer before it refuses axis 0.
    EXPECT_EQ(CclRig::transfers(), before + 1);
}

// The closed-loop switch is object 0x21D6 on node 20, which is axis 2's amplifier. A request
// through axis 0 writes there and leaves node 16, axis 0's own amplifier, at 0.
TEST(ClosedLoop, SwitchLivesOnTheZAmplifier)
{
    CclRig rig;
    rig.mci.axis[0].can_closed_loop = 1;
    ASSERT_EQ(mc_ccl_set_closed_loop(&rig.mci, 0, 1), 0);
    // Switching on stores 2 in the object, not the requested 1.
    EXPECT_EQ(CclRig::u32(20, 0x21D6), 2u);
    EXPECT_EQ(CclRig::u32(16, 0x21D6), 0u);
    uint8_t on = 0;
    ASSERT_EQ(mc_ccl_get_closed_loop(&rig.mci, 0, &on), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(mc_ccl_set_closed_loop(&rig.mci, 0, 7), 0); // anything but 1 is off
    EXPECT_EQ(CclRig::u32(20, 0x21D6), 0u);
    // Axis 2 reads the same object the axis 0 calls wrote, so it now reads off.
    ASSERT_EQ(mc_ccl_get_closed_loop(&rig.mci, 2, &on), 0);
    EXPECT_EQ(on, 0);
}

// Each case sets the interferometer's error, stuck and busy flags. The switch ends at 2 only where
// initialisation succeeds, so a failed initialisation never leaves the loop closed.
TEST(ClosedLoop, InitialisationWithInterferometerStates)
{
    struct Case {
        const char *what;
        int error, stuck, busy;
        int rc;
        uint32_t loop; // the switch afterwards
    };
    const Case cases[] = {
        {"ready", 0, 0, 0, 0, 2},
        {"error cleared by a reset", 1, 0, 3, 0, 2},
        {"error that stays", 1, 1, 0, ERR_MC_CAN_CLOSED_LOOP_DMI_INIT, 0},
        {"busy for ever", 1, 0, 11, ERR_HW_FAIL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig per case resets the bus, its nodes and the clock.
        CclRig rig;
        cansim_set_dmi(c.error, c.stuck, 0, c.busy);
        CapturedMessages messages;
        const auto before = rig.clock.now();
        EXPECT_EQ(mc_ccl_init(&rig.mci, 2), c.rc);
        EXPECT_EQ(CclRig::u32(20, 0x21D6), c.loop);
        if (c.rc != 0) {
            EXPECT_NE(messages.text().find(std::string("mc_ccl_init failed: ") + u_error_name(c.rc) + "\n"),
                      std::string::npos)
                << messages.text();
        }
        // The reset polls at most 10 times. A busy count of 3 clears within them; 11 outlasts them
        // and gives ERR_HW_FAIL with this message.
        if (c.rc == ERR_HW_FAIL) {
            EXPECT_NE(messages.text().find("can_dmi_reset: not ready after 10 iterations\n"),
                      std::string::npos);
        }
        if (c.error && c.rc != ERR_HW_FAIL) { // the reset's polls, then a second before the new look
            EXPECT_GE(rig.clock.now() - before, std::chrono::milliseconds(1050));
        }
    }
}

// Runs once with a fault that a reset clears and once with one that stays. Either way the fault
// costs the axis its home and its cached position, and initialisation takes at least 2 s.
TEST(ClosedLoop, FaultedAmplifierAtInitialisation)
{
    for (int clears : {1, 0}) {
        SCOPED_TRACE(clears);
        CclRig rig;
        // bit 7 already set: only a cleared-then-set sequence makes the rising edge
        CclRig::set_u16(20, 0x6040, 0x008F);
        ASSERT_EQ(cansim_set_amplifier_fault(20, 1, clears), 0);
        // Any value but MC_IPOS_EMPTY will do; the check below proves initialisation empties it.
        rig.mci.axis[2].ipos = 1234;
        CapturedMessages messages;
        const auto before = rig.clock.now();
        EXPECT_EQ(mc_ccl_init(&rig.mci, 2), clears ? 0 : ERR_MC_CAN_CLOSED_LOOP_AMP_INIT);
        EXPECT_EQ(rig.mci.axis[2].home_ok, 0);          // lost with the fault
        EXPECT_EQ(rig.mci.axis[2].ipos, MC_IPOS_EMPTY); // and the position it held
        EXPECT_GE(rig.clock.now() - before, std::chrono::seconds(2));
        // The controlword ends as it began, at 0x008F, so the cleared write was followed by the
        // set one.
        EXPECT_EQ(CclRig::u32(20, 0x6040), 0x008Fu);
        EXPECT_EQ(CclRig::u32(20, 0x21D6), clears ? 2u : 0u);
        // Bit 3 of the cached statusword stays set only while the fault remains.
        EXPECT_EQ(rig.mci.axis[2].amp_statusword & 0x8, clears ? 0u : 8u);
    }
}

// The reset writes the controlword (0x6040) before the position (0x6063) and stops at the first
// refused SDO write.
TEST(ClosedLoop, ResetWritesThePositionLast)
{
    CclRig rig;
    ASSERT_EQ(cansim_set_amplifier_fault(20, 1, 1), 0);
    cansim_set_abort(20, 0x6063, 0, 0x06010002);
    CapturedMessages messages;
    // An abort on the position write still fails the reset, yet by then the fault has been
    // cleared.
    EXPECT_EQ(mc_ccl_reset_amplifier(&rig.mci, 2), ERR_CAN_SDO_CLM_ERROR);
    uint8_t ok = 0;
    ASSERT_EQ(mc_ccl_amplifier_ok(&rig.mci, 2, 0, &ok), 0);
    EXPECT_EQ(ok, 1); // both controlword writes had been made
    // Abort code 0 removes the earlier abort before one is put on the controlword.
    cansim_set_abort(20, 0x6063, 0, 0);
    cansim_set_abort(20, 0x6040, 0, 0x06010002);
    // The first reset cleared the fault, so it is raised again.
    ASSERT_EQ(cansim_set_amplifier_fault(20, 1, 1), 0);
    const int32_t marker = 77;
    cansim_set_object(20, 0x6063, 0, &marker, 4);
    EXPECT_EQ(mc_ccl_reset_amplifier(&rig.mci, 2), ERR_CAN_SDO_CLM_ERROR);
    EXPECT_EQ(CclRig::u32(20, 0x6063), 77u); // the first refusal ends it
}

// The first call only starts the timer. Five seconds are not enough for a decision, six are. At
// that point an error of -20 with a window of 10 counts as settled, while 21 times out.
TEST(ClosedLoop, SettleDecision)
{
    struct Case {
        int32_t window, error;
        int rc;
        uint8_t settled;
    };
    const Case cases[] = {{10, -20, 0, 1}, {10, 21, ERR_MC_CAN_CLOSED_LOOP_TIMEOUT, 0}, {0, 0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        CclRig rig;
        ASSERT_EQ(mc_ccl_set_closed_loop(&rig.mci, 2, 1), 0);
        ASSERT_EQ(cansim_set_amplifier_motion(20, 0, c.window, c.error), 0);
        int64_t start = 0;
        uint8_t settled = 9;
        ASSERT_EQ(mc_ccl_check_settled(&rig.mci, 2, &start, &settled), 0);
        EXPECT_EQ(settled, 0);
        // The first call stores the start time through the pointer, and later calls pass it back.
        EXPECT_NE(start, 0);
        rig.clock.advance(std::chrono::seconds(5));
        ASSERT_EQ(mc_ccl_check_settled(&rig.mci, 2, &start, &settled), 0);
        EXPECT_EQ(settled, 0); // five whole seconds are not enough
        rig.clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(mc_ccl_check_settled(&rig.mci, 2, &start, &settled), c.rc);
        EXPECT_EQ(settled, c.settled);
        EXPECT_EQ(CclRig::u32(20, 0x21D6), 2u); // on again in every case
    }
}

// home_ok trusts the cached flag first and asks the interferometer (node 48) only while that flag
// is set.
TEST(ClosedLoop, HomeOkFollowsTheInterferometer)
{
    CclRig rig;
    mc_info_t *m = &rig.mci;
    m->axis[2].home_ok = 0;
    uint8_t ok = 9;
    const uint32_t before = CclRig::transfers();
    ASSERT_EQ(mc_ccl_get_home_ok(m, 2, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(CclRig::transfers(), before); // no bus traffic while not trusted

    cansim_set_dmi(0, 0, 1, 0);
    // set_home_ok must leave bit 0x400000 of node 48's object 0x1002 clear.
    ASSERT_EQ(mc_ccl_set_home_ok(m, 2, 1), 0); // clears home required
    EXPECT_EQ(CclRig::u32(48, 0x1002) & 0x400000u, 0u);
    ASSERT_EQ(mc_ccl_get_home_ok(m, 2, &ok), 0);
    EXPECT_EQ(ok, 1);
    // Applying the same interferometer state again makes the next read report not homed and drops
    // the cached flag.
    cansim_set_dmi(0, 0, 1, 0);
    ASSERT_EQ(mc_ccl_get_home_ok(m, 2, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(m->axis[2].home_ok, 0);
    cansim_set_dmi(0, 0, 0, 0);
    ASSERT_EQ(mc_ccl_get_home_ok(m, 2, &ok), 0);
    EXPECT_EQ(ok, 0); // stays down until the next home

    // An abort on node 48's object 0x2100 makes set_home_ok fail with the interferometer's SDO
    // error and keeps the cached flag down.
    cansim_set_abort(48, 0x2100, 0, 0x06010002);
    CapturedMessages messages;
    EXPECT_EQ(mc_ccl_set_home_ok(m, 2, 1), ERR_CAN_SDO_DMI_ERROR);
    EXPECT_EQ(m->axis[2].home_ok, 0);
    EXPECT_NE(messages.text().find("mc_ccl_set_home_ok: ERR_CAN_SDO_DMI_ERROR\n"), std::string::npos);
}

// mc_ccl_set_z_closed_loop checks its preconditions in a fixed order. Each case repairs the
// previous failure, so the next check is the one that trips. The switch is written only when all
// of them pass.
TEST(ClosedLoop, ZClosedLoopFromTheHost)
{
    CclRig rig;
    sys_info_t si{};
    struct Case {
        std::function<void()> arrange;
        const char *line;
    };
    const Case cases[] = {
        {[&] {}, "sip->zExternalClosedLoop == FALSE\n"},
        {[&] { si.zExternalClosedLoop = 1; }, "sip->motionCtrlInfo == NULL\n"},
        {[&] {
             si.motionCtrlInfo = &rig.mci;
             rig.mci.z_axis = MC_AXIS_NOT_FOUND;
         },
         "mci->z_axis == MC_AXIS_NOT_FOUND\n"},
        {[&] {
             rig.mci.z_axis = 2;
             rig.mci.axis[2].can_closed_loop = 0;
         },
         "mci->axis[mci->z_axis].can_closed_loop == FALSE\n"},
    };
    for (const Case &c : cases) {
        // The arrangements change the shared si and rig in turn, so the cases depend on their
        // order.
        c.arrange();
        CapturedMessages messages;
        EXPECT_EQ(mc_ccl_set_z_closed_loop(&si, 1), ERR_INTERNAL_QX);
        EXPECT_EQ(messages.text(), std::string(c.line) + "mc_ccl_set_z_closed_loop: ERR_INTERNAL_QX\n");
        // No refusal reaches the amplifier's switch.
        EXPECT_EQ(CclRig::u32(20, 0x21D6), 0u);
    }
    rig.mci.axis[2].can_closed_loop = 1;
    ASSERT_EQ(mc_ccl_set_z_closed_loop(&si, 1), 0);
    EXPECT_EQ(CclRig::u32(20, 0x21D6), 2u);
}

} // namespace
