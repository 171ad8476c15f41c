// The motion commands on every backend: one table of scenarios, each run on the
// serial controller emulator, on the motion library stand-in and on the PMAC
// library's simulated card, the outcome read from the simulated stage.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "cansim.h"
#include "devices/can/can_library.h"
#include "ktx_fixture.h"
#include "motion_fixture.h"
#ifdef QX_PMAC_DIR
#include "pmac_fixture.h"
#endif

namespace {

using qx::test::CapturedMessages;

// X, Y with limits at +-1 inch and a focus Z homed at set-up (16000 counts an
// inch); roll and pitch in degrees (4.4 counts a degree).
const char *kStage = "stage\n"
                     "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                     "CONFIG TSTAGE 2 1\n"
                     "AXIS 1\nNAME Y\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                     "AXIS 2\nNAME Z\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 5\nSTEPS_PER_REV 200\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                     "AXIS 3\nNAME R\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                     "PITCH_GEARRATIO 1 RATIO\nMICROSTEP 8\nTRAVEL 0 -10 10\n"
                     "AXIS 4\nNAME P\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                     "PITCH_GEARRATIO 1 RATIO\nMICROSTEP 8\nTRAVEL 0 -10 10\n";

// 200 steps a revolution × 8 microsteps × 10 revolutions an inch gives 16000 counts an inch, for
// X, Y and Z alike.
constexpr double kInch = 16000.0;

// One backend with its simulated stage.
struct Bench {
    // Each bench wraps one rig that owns its simulator. The runners build a bench per case and use
    // it only through these members.
    virtual ~Bench() = default;
    virtual int open() = 0;
    // Opens the stage and homes every axis (Z homes at set-up).
    int setup()
    {
        // Homing runs only after a successful open, and tilt homing only after the stage axes. The
        // first nonzero code is returned.
        int rc = open();
        if (rc == 0)
            rc = mc_home_stage_axes(mci());
        return rc ? rc : mc_home_tilt(mci());
    }
    virtual mc_info_t *mci() = 0;
    virtual sys_info_t *si() = 0;
    // Reads the simulator's own position in counts, so the checks see where the stage really is
    // rather than what the library last reported.
    virtual double counts(int axis) = 0;
    virtual void kill() = 0;
    // The next position read of the axis fails.
    virtual void fail_position_read(int axis) = 0;
    // A Z stop at counts ends Z's moves past it with an error; false where the
    // controller has none.
    virtual bool z_stop_at(double) { return false; }
};

struct SerialBench : Bench {
    qx::test::MotionRig rig{kStage};
    int open() override { return rig.setup(); }
    mc_info_t *mci() override { return rig.mci(); }
    sys_info_t *si() override { return rig.si; }
    double counts(int axis) override { return rig.emu->axis(axis).pos; }
    void kill() override { rig.emu->set_kill_switch(true); }
    void fail_position_read(int axis) override
    {
        // Emptying the cached count makes the next read go to the emulator, which the silence
        // fault keeps from answering.
        rig.mci()->axis[axis].ipos = MC_IPOS_EMPTY;
        rig.emu->inject(qx::sim::MotionFault::silence);
    }
    bool z_stop_at(double counts) override
    {
        // The stop is set in counts on the emulated Z.
        rig.emu->with_axis(2, [&](qx::sim::SimAxis &a) { a.z_stop = counts; });
        return true;
    }
};

// The serial controller with its Z closed through the CAN amplifier (node 20) on the
// simulated bus: a stopped Z counts as stopped once the amplifier reports its target.
struct ClosedLoopSerialBench : Bench {
    // Declared before rig, so the bus and its nodes exist before the rig sets up. Members are
    // destroyed in reverse order, so the bus is reset only after the rig is gone.
    struct Bus {
        Bus()
        {
            cansim_reset();
            CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
            EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
            EXPECT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
            cansim_add_closed_loop_nodes();
            // Node 20 reports a position error of 0 inside a window of 10, so waits on Z can
            // settle.
            cansim_set_amplifier_motion(20, 1, 10, 0);
        }
        ~Bus() { cansim_reset(); }
    } bus;
    qx::test::MotionRig rig{closed_loop_stage()};
    static std::string closed_loop_stage()
    {
        std::string text = kStage;
        const std::string z = "AXIS 2\n";
        // The first "AXIS 2\n" in kStage starts Z's block, since every GOT_AXIS line reads 1. The
        // flag therefore lands among Z's settings.
        text.insert(text.find(z) + z.size(), "CAN_CLOSED_LOOP 1\n");
        return text;
    }
    int open() override
    {
        const int rc = rig.setup();
        EXPECT_EQ(rig.si->zExternalClosedLoop, 1); // Z's waits ask the amplifier
        return rc;
    }
    mc_info_t *mci() override { return rig.mci(); }
    sys_info_t *si() override { return rig.si; }
    double counts(int axis) override { return rig.emu->axis(axis).pos; }
    void kill() override { rig.emu->set_kill_switch(true); }
    void fail_position_read(int axis) override
    {
        rig.mci()->axis[axis].ipos = MC_IPOS_EMPTY;
        rig.emu->inject(qx::sim::MotionFault::silence);
    }
    bool z_stop_at(double counts) override
    {
        rig.emu->with_axis(2, [&](qx::sim::SimAxis &a) { a.z_stop = counts; });
        return true;
    }
};

struct LibraryBench : Bench {
    qx::test::KtxRig rig{kStage};
    int open() override { return rig.setup(); }
    mc_info_t *mci() override { return rig.mci(); }
    sys_info_t *si() override { return rig.si; }
    double counts(int axis) override { return rig.sim_pos(axis); }
    void kill() override { mwisim_set_kill_switch(1); }
    // The simulated library fails its next GetPosition call.
    void fail_position_read(int) override { mwisim_fail_call("GetPosition", 256, 1); }
};

#ifdef QX_PMAC_DIR
// The same stage on a PMAC card: axis n on motor n + 1.
std::string pmac_stage()
{
    // Copies each line with its newline and adds a MOTOR_NUM line after every line that starts
    // with "AXIS "; for "AXIS 3", stoi reads 3 and MOTOR_NUM 4 is added. rfind at position 0
    // matches only at the start of a line, so GOT_AXIS lines are left alone.
    std::string out;
    std::string text = kStage;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at + 1);
        out += line;
        if (line.rfind("AXIS ", 0) == 0)
            out += "MOTOR_NUM " + std::to_string(std::stoi(line.substr(5)) + 1) + "\n";
        at = end + 1;
    }
    return out;
}

struct PmacBench : Bench {
    qx::test::PmacRig rig{pmac_stage()};
    int open() override { return rig.setup(); }
    mc_info_t *mci() override { return rig.mci(); }
    sys_info_t *si() override { return rig.si; }
    // Card 0, motor axis + 1, matching pmac_stage.
    double counts(int axis) override { return pmacsim_position(0, axis + 1); }
    void kill() override { pmacsim_set_kill_switch(0, 1); }
    void fail_position_read(int axis) override
    {
        rig.mci()->axis[axis].ipos = MC_IPOS_EMPTY;
        // Marks one P variable per motor unreadable after emptying the cached count; for axis 2
        // this is P367.
        pmacsim_set_unreadable(0, 'P', static_cast<unsigned>((axis + 1) * 100 + 67), 1);
    }
};
#endif

using Action = std::function<int(mc_info_t *, Bench &)>;

// One case of the motion table. An rc of -1 accepts any nonzero code, and counts lists each named
// axis's expected final counts. check runs afterwards, and waits is false where the case leaves
// the joysticks off.
struct Scenario {
    const char *name;
    Action act;
    int rc;
    std::map<int, double> counts; // axis -> final counts (within 1 count)
    std::function<void(mc_info_t *)> check = nullptr;
    bool waits = true; // the joysticks come back (a move without wait leaves them off)
};

// An axis given MC_NO_VALUE is left where it is, as the Y-left-out case shows.
const float kNo = MC_NO_VALUE;

std::vector<Scenario> scenarios()
{
    return {
        {"xy absolute with wait",
         [](mc_info_t *m, Bench &) { return mc_move_xy_abs(m, 0.5, -0.25, 1); },
         0,
         {{0, 0.5 * kInch}, {1, -0.25 * kInch}}},
        {"y left out moves x alone",
         [](mc_info_t *m, Bench &) { return mc_move_xy_abs(m, 0.5, kNo, 1); },
         0,
         {{0, 0.5 * kInch}, {1, 0}}},
        {"range edge 1e-6 in",
         [](mc_info_t *m, Bench &) { return mc_move_axis_abs(m, 0, 0, 1.000001, 1); },
         0,
         {{0, kInch}}},
        {"range edge 2e-6 out",
         [](mc_info_t *m, Bench &) { return mc_move_axis_abs(m, 0, 0, 1.000002, 1); },
         ERR_MC_RANGE,
         {{0, 0}}},
        {"not a number moves nothing",
         [](mc_info_t *m, Bench &) { return mc_move_xy_abs(m, std::nan(""), 0.25, 1); },
         ERR_PARAM_OUT_OF_RANGE,
         {{0, 0}, {1, 0}}},
        {"relative not a number",
         [](mc_info_t *m, Bench &) { return mc_adjust_roll(m, std::nan(""), 0, 1); },
         ERR_PARAM_OUT_OF_RANGE,
         {{3, 0}}},
        {"min = max accepts any target, the stage stops at its limit",
         [](mc_info_t *m, Bench &) {
             // With min and max both 0 the range check is off. The 1.5 in target is accepted, and
             // the simulated limit at 1 in stops X at 16000 counts with ERR_MC_AXIS_AT_LIMIT.
             m->axis[0].min = m->axis[0].max = 0;
             return mc_move_axis_abs(m, 0, 0, 1.5, 1);
         },
         ERR_MC_AXIS_AT_LIMIT,
         {{0, kInch}}},
        {"backlash ends at the target",
         [](mc_info_t *m, Bench &) {
             // 0.001 in is 16 counts of take-up, and the move must still finish at 8000 counts.
             m->axis[0].backlash = 25.4f; // micrometres: 0.001 in
             return mc_move_axis_abs(m, 0, 0, 0.5, 1);
         },
         0,
         {{0, 0.5 * kInch}}},
        // Y's move cannot be held (its counts do not fit 32 bits): X's held move
        // is cancelled with it and nothing moves
        {"held moves cancelled on failure",
         [](mc_info_t *m, Bench &) {
             m->axis[1].min = m->axis[1].max = 0;
             // 1e6 in × 16000 is 1.6e10 counts, beyond the 32-bit range of about 2.1e9. X's 0.5
             // in, 8000 counts, would pass on its own.
             float t[8] = {0.5f, 1e6f, kNo, kNo, kNo, kNo, kNo, kNo};
             // The pop runs whatever mc_points returned, so the push is undone on failure too;
             // run_table checks that the stack ends empty.
             int rc = mc_push_joystick(m, 0);
             if (rc == 0)
                 rc = mc_points(m, t);
             mc_pop_joystick(m);
             // a later release must find nothing held
             mc_ops.delay_motion(m, 0);
             mc_wait_for_stop(m, 0);
             return rc;
         },
         ERR_MC_RANGE,
         {{0, 0}, {1, 0}}},
        {"joystick on refuses the point",
         [](mc_info_t *m, Bench &) { return mc_point(m, 0, 0.5f); },
         ERR_MC_MISC,
         {{0, 0}}},
        {"inactive axis",
         [](mc_info_t *m, Bench &) { return mc_move_axis_abs(m, 5, 0, 0.1, 1); },
         ERR_MC_AXIS_INACTIVE,
         {}},
        {"raw counts",
         [](mc_info_t *m, Bench &) { return mc_move_axis_abs(m, 2, -1, 4000, 1); },
         0,
         {{2, 4000}}},
        {"500 microinch of focus",
         [](mc_info_t *m, Bench &) {
             // 500 microinch is 0.0005 in, so Z ends at 0.2505 in, 4008 counts.
             int rc = mc_move_z_abs(m, 0.25, 1);
             return rc ? rc : mc_adjust_focus(m, 500);
         },
         0,
         {{2, 0.2505 * kInch}}},
        // roll: the take-up runs against the change and is dropped (+4); pitch: -6 then +2
        {"tilt: the take-up sign rule",
         [](mc_info_t *m, Bench &) { return mc_adjust_tilt(m, 4.0, -4.0, -2.0, -2.0, 1); },
         0,
         {{3, 18}, {4, -18}}},
        {"user zero moves the focus reference",
         [](mc_info_t *m, Bench &) {
             // With the user zero at 0.25 in, the later 0.1 in target is taken from it: 0.35 in,
             // 5600 counts.
             int rc = mc_move_z_abs(m, 0.25, 1);
             if (rc == 0)
                 rc = mc_set_focus_zero(m);
             return rc ? rc : mc_move_z_abs(m, 0.1, 1);
         },
         0,
         {{2, 0.35 * kInch}},
         [](mc_info_t *m) {
             EXPECT_NEAR(mc_get_focus_zero(m), 0.25f, 1e-6);
             EXPECT_EQ(mc_is_focus_zero_set(m), 1);
         }},
        {"a failed read makes no focus zero",
         [](mc_info_t *m, Bench &b) {
             int rc = mc_move_z_abs(m, 0.25, 1);
             if (rc == 0)
                 rc = mc_set_focus_zero_to(m, 0.125f);
             // The read fails only after the 0.125 zero is in place, and the failed
             // mc_set_focus_zero must keep that zero.
             b.fail_position_read(2);
             return rc ? rc : mc_set_focus_zero(m);
         },
         -1,
         {{2, 0.25 * kInch}},
         [](mc_info_t *m) { EXPECT_FLOAT_EQ(mc_get_focus_zero(m), 0.125f); }},
        {"kill switch mid-move",
         [](mc_info_t *m, Bench &b) {
             // There is no wait here, so the kill switch hits a move in progress. The case lists
             // no counts and waits is false, since where X stops is not fixed.
             int rc = mc_move_axis_abs(m, 0, 0, 0.75, 0);
             b.kill();
             return rc ? rc : mc_wait_for_stop(m, 0);
         },
         ERR_MC_KILL_SWITCH,
         {},
         nullptr,
         false},
        {"abort mid-wait stops the stage",
         [](mc_info_t *m, Bench &) {
             // The hook returns 1 throughout the move so the wait aborts. It is set back to 0
             // before returning so later cases are not aborted.
             u_host_hooks.abortHook = [](int) { return 1; };
             int rc = mc_move_axis_abs(m, 1, 0, 0.9, 1);
             u_host_hooks.abortHook = [](int) { return 0; };
             return rc;
         },
         ERR_SKYPORT_ABORTED,
         {}},
        {"stage homing group",
         [](mc_info_t *m, Bench &) {
             // After the move, homing brings X and Y back to 0 counts and sets both home flags.
             int rc = mc_move_xy_abs(m, 0.5, 0.5, 1);
             return rc ? rc : mc_home_stage_axes(m);
         },
         0,
         {{0, 0}, {1, 0}},
         [](mc_info_t *m) {
             EXPECT_EQ(m->axis[0].home, 1);
             EXPECT_EQ(m->axis[1].home, 1);
         }},
        {"smart Z home on a plain system sets the focus zero",
         [](mc_info_t *m, Bench &b) {
             int rc = mc_move_z_abs(m, 0.25, 1);
             // On sysType 1, smart Z home leaves Z at 0.25 in and makes that the focus zero; on
             // sysType 17 it homes Z to 0.
             b.si()->sysType = 1;
             return rc ? rc : mc_smart_z_home(b.si(), m);
         },
         0,
         {{2, 0.25 * kInch}},
         [](mc_info_t *m) { EXPECT_NEAR(mc_get_focus_zero(m), 0.25f, 1e-6); }},
        {"smart Z home on a MicroVane homes Z",
         [](mc_info_t *m, Bench &b) {
             int rc = mc_move_z_abs(m, 0.25, 1);
             b.si()->sysType = 17;
             return rc ? rc : mc_smart_z_home(b.si(), m);
         },
         0,
         {{2, 0}}},
    };
}

// Each scenario gets a fresh bench, so state left by one case never reaches the next.
template <typename B> void run_table()
{
    for (const Scenario &s : scenarios()) {
        SCOPED_TRACE(s.name);
        B bench;
        ASSERT_EQ(bench.setup(), 0);
        mc_info_t *m = bench.mci();
        // Only the joystick-on case keeps the joysticks as setup left them. All the others switch
        // them off first so their moves are not refused.
        if (std::string(s.name).find("joystick on") == std::string::npos) {
            ASSERT_EQ(mc_joystick_all_off(m), 0);
        }
        // Taken after the joysticks are set, to compare with the mask once the case has run.
        const uint8_t before = m->joy_mask;
        CapturedMessages out;
        const int rc = s.act(m, bench);
        // -1 in the table accepts any failure.
        if (s.rc == -1) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, s.rc) << out.text();
        }
        // The tolerance is one count because inch targets fall between whole counts; 1.000001 in,
        // for example, is 16000.016 counts.
        for (auto [axis, c] : s.counts)
            EXPECT_NEAR(bench.counts(axis), c, 1.0) << "axis " << axis;
        if (s.check)
            s.check(m);
        // every push was popped, the joysticks are as they were before
        EXPECT_EQ(m->joy_stack_index, -1);
        EXPECT_EQ(m->pos_report_stack_index, -1);
        if (s.waits) {
            EXPECT_EQ(m->joy_mask, before);
        }
    }
}

TEST(MotionCommands, ScenariosOnTheSerialController)
{
    run_table<SerialBench>();
}

TEST(MotionCommands, ScenariosOnTheSerialControllerWithAClosedLoopZ)
{
    run_table<ClosedLoopSerialBench>();
}

TEST(MotionCommands, ScenariosOnTheMotionLibrary)
{
    run_table<LibraryBench>();
}

#ifdef QX_PMAC_DIR
TEST(MotionCommands, ScenariosOnThePmacCard)
{
    run_table<PmacBench>();
}
#endif

// Moves that end short of their targets: afterwards no cached count holds the
// commanded target, so the position read is where the stage stopped.
struct ShortEnding {
    const char *name;
    std::function<int(mc_info_t *, Bench &)> act;
    int rc;
    double target; // inches
};

// Returned instead of a motion code where a bench has no Z stop; the runner then skips the case.
constexpr int kNotOnThisController = -999;

std::vector<ShortEnding> short_endings()
{
    return {
        {"stopped",
         [](mc_info_t *m, Bench &) {
             // The move starts without waiting, so the stop on axis 2 catches it in progress
             // before the wait.
             int rc = mc_move_z_abs(m, 0.75, 0);
             if (rc == 0)
                 rc = mc_ops.stop(m, 2);
             return rc ? rc : mc_wait_z(m);
         },
         0, 0.75},
        {"aborted",
         [](mc_info_t *m, Bench &) {
             u_host_hooks.abortHook = [](int) { return 1; };
             int rc = mc_move_z_abs(m, 0.75, 1);
             u_host_hooks.abortHook = [](int) { return 0; };
             return rc;
         },
         ERR_SKYPORT_ABORTED, 0.75},
        {"at the limit",
         [](mc_info_t *m, Bench &) {
             // As in the X limit case, the range check is off and the limit at 1 in, 16000 counts,
             // stops Z 8000 counts short of 1.5 in.
             m->axis[2].min = m->axis[2].max = 0;
             return mc_move_z_abs(m, 1.5, 1);
         },
         ERR_MC_AXIS_AT_LIMIT, 1.5},
        {"at the Z stop",
         [](mc_info_t *m, Bench &b) {
             // 0.3 in is 4800 counts, far short of the 12000 counts of 0.75 in.
             return b.z_stop_at(0.3 * kInch) ? mc_move_z_abs(m, 0.75, 1) : kNotOnThisController;
         },
         ERR_MC_Z_AXIS_HIT_Z_STOP, 0.75},
        {"kill switch",
         [](mc_info_t *m, Bench &b) {
             int rc = mc_move_z_abs(m, 0.75, 0);
             b.kill();
             return rc ? rc : mc_wait_z(m);
         },
         ERR_MC_KILL_SWITCH, 0.75},
    };
}

// After each ending the stage must be at least 100 counts short of the target. The cached count
// must be empty or within one count of the stage. Except after the kill switch, a fresh read must
// report where Z stopped.
template <typename B> void run_short_endings()
{
    for (const ShortEnding &e : short_endings()) {
        SCOPED_TRACE(e.name);
        B bench;
        ASSERT_EQ(bench.setup(), 0);
        mc_info_t *m = bench.mci();
        CapturedMessages out;
        const int rc = e.act(m, bench);
        if (rc == kNotOnThisController)
            continue;
        EXPECT_EQ(rc, e.rc) << out.text();
        const double stage = bench.counts(2);
        // 100 counts is 0.00625 in; a stage closer than that to the target counts as having
        // reached it.
        if (std::fabs(e.target * kInch - stage) < 100.0) {
            ADD_FAILURE() << "the move was not cut short";
            continue;
        }
        const int32_t cached = m->axis[2].ipos;
        // Either the cache was emptied or it holds the real position; a cache still holding the
        // target fails here.
        EXPECT_TRUE(cached == MC_IPOS_EMPTY || std::fabs(cached - stage) <= 1.0) << "cached " << cached;
        if (e.rc == ERR_MC_KILL_SWITCH)
            continue; // no read passes the kill switch
        float pos = 0;
        // pos is in inches, so it is scaled by 16000 to compare with the stage's counts.
        EXPECT_EQ(mc_get_pos(m, 2, &pos), 0) << out.text();
        EXPECT_NEAR(pos * kInch, stage, 1.0);
    }
}

TEST(MotionCommands, MovesCutShortOnTheSerialController)
{
    run_short_endings<SerialBench>();
}

TEST(MotionCommands, MovesCutShortOnTheSerialControllerWithAClosedLoopZ)
{
    run_short_endings<ClosedLoopSerialBench>();
}

TEST(MotionCommands, MovesCutShortOnTheMotionLibrary)
{
    run_short_endings<LibraryBench>();
}

#ifdef QX_PMAC_DIR
TEST(MotionCommands, MovesCutShortOnThePmacCard)
{
    run_short_endings<PmacBench>();
}
#endif

// Eight MC_NO_VALUE targets give mc_points nothing to move. Clearing the call log after setup's
// homing leaves only this call's traffic, which must contain no Move.
TEST(MotionCommands, PointsWithNothingToMoveOnlyHoldsAndReleases)
{
    LibraryBench b;
    ASSERT_EQ(b.setup(), 0);
    float t[8] = {kNo, kNo, kNo, kNo, kNo, kNo, kNo, kNo};
    mwisim_clear_calls();
    EXPECT_EQ(mc_points(b.mci(), t), 0);
    EXPECT_EQ(mwisim_call_count("Move"), 0);
}

TEST(MotionCommands, InTravelRange)
{
    qx::test::KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    struct Case {
        uint16_t axis;
        float v;
        int in;
    } cases[] = {{0, 1.0f, 1},       {0, 1.000001f, 1}, {0, 1.000002f, 0},
                 {0, -1.000002f, 0}, {0, FLT_MAX, 1},   {0, std::numeric_limits<float>::quiet_NaN(), 0},
                 {1, 5.0f, 0}};
    // 1.000001 in is inside and 1.000002 outside on either side; NaN is outside, and Y at 5 in is
    // outside its ±1 in travel.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(mc_in_travel_range(m, c.axis, c.v), c.in);
    }
    // Home type 5, Z's type in kStage, puts any value in range; min = max = 0 does the same for
    // type 1.
    m->axis[1].home_type = 5;
    EXPECT_EQ(mc_in_travel_range(m, 1, 5.0f), 1);
    m->axis[1].home_type = 1;
    m->axis[1].min = m->axis[1].max = 0;
    EXPECT_EQ(mc_in_travel_range(m, 1, 5.0f), 1);
}

TEST(MotionCommands, TiltZerosAndTheirChecks)
{
    qx::test::KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    // The test names axes 3 and 4 as roll and pitch and marks both homed, as setting the tilt
    // zeros requires.
    m->r_axis = 3;
    m->p_axis = 4;
    m->axis[3].home = m->axis[4].home = 1;
    // The first argument becomes the pitch zero, the second the roll zero.
    ASSERT_EQ(mc_set_tilt_zero_to(m, 1.5f, -0.5f), 0);
    EXPECT_FLOAT_EQ(mc_get_pitch_zero(m), 1.5f);
    EXPECT_FLOAT_EQ(mc_get_roll_zero(m), -0.5f);
    // Un-homing pitch alone is enough for the refusal.
    m->axis[4].home = 0;
    CapturedMessages out;
    EXPECT_EQ(mc_set_tilt_zero_to(m, 0, 0), ERR_MC_AXIS_NOT_HOMED);
    EXPECT_EQ(out.text(), "mc_set_tilt_zero_to: The Roll and/or Pitch axis has not been homed\n");
    // mc_unset_tilt_zero clears both flags.
    ASSERT_EQ(mc_unset_tilt_zero(m), 0);
    EXPECT_EQ(mc_is_pitch_zero_set(m), 0);
    EXPECT_EQ(mc_is_roll_zero_set(m), 0);
}

TEST(MotionCommands, SmartZHomeWaitsForThePositionInstrument)
{
    qx::test::KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    sys_info_t *si = rig.si;
    si->sysType = 1;
    si->posInstrType = 1;
    si->encodedRadiusScale.flag = 1;
    ASSERT_EQ(mc_set_focus_zero_to(rig.mci(), 0.125f), 0);
    CapturedMessages out;
    // The record's Orbex interferometer is read through the TVR board, which this
    // record does not have: no reading, so only the homing's zero (Z at 0) is made.
    EXPECT_EQ(mc_smart_z_home(si, rig.mci()), ERR_WRONG_INSTR_BOARD);
    // The homing still ran and left the focus zero at 0 in place of 0.125.
    EXPECT_NEAR(mc_get_focus_zero(rig.mci()), 0.0f, 1e-6);
    EXPECT_NE(out.text().find("mc_smart_z_home failed: ERR_WRONG_INSTR_BOARD\n"), std::string::npos)
        << out.text();
    si->posInstrType = 0;
    si->encodedRadiusScale.flag = 0;
    // The position instrument's flags are cleared while the reader is swapped in and set again
    // before the call. The installed reader returns 0.2 for unit 14 and 0 for any other.
    qx::motion::set_position_read([](sys_info_t *, int unit, double *r) {
        *r = unit == 14 ? 0.2 : 0;
        return 0;
    });
    si->posInstrType = 1;
    si->encodedRadiusScale.flag = 1;
    EXPECT_EQ(mc_smart_z_home(si, rig.mci()), 0);
    // The instrument's 0.2 becomes a focus zero of -0.2.
    EXPECT_NEAR(mc_get_focus_zero(rig.mci()), -0.2f, 1e-6);
    // Removes the reader and clears the flags again before the test ends.
    qx::motion::set_position_read(nullptr);
    si->posInstrType = 0;
    si->encodedRadiusScale.flag = 0;
}

} // namespace
