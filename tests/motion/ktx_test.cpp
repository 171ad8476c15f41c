// The motion library backend against the library stand-in and its simulated stage:
// the loader and the library's versions, the description fill, settings, moves,
// homing, events and the CAN pass-through.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "cansim.h"
#include "devices/can/can_events.h"
#include "ktx_fixture.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "mwisim.h"
#include "platform/clock.h"
#include "platform/utilities.h"
#include "qx/can.h"
#include "qx/devthread.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::KtxRig;
using qx::test::TempDir;
using qx::test::write_file;

// Builds the full path of a library in the build's library directory, using the platform's file
// name for it, so expected messages can quote the exact path the loader was given.
std::string lib_path(const char *name)
{
    return std::string(QX_MWI_DIR) + "/" + qx::platform::library_file_name(name);
}

// X and Y with limits at +-1 inch, a focus Z homed at set-up, a tilt T the library
// serves without a node; 16000 counts an inch.  Axis 4 carries odd speeds.
const char *kStage = "stage for the library\n"
                     "AXIS 0\nNAME X\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -1 1\n"
                     "AXIS 1\nNAME Y\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -1 1\nPROG_ACCEL 61062.5\nPROG_RATE 20000\n"
                     "AXIS 2\nNAME Z\nGOT_AXIS 1\nHOME_TYPE 5\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -0.5 0.5\nPROG_ACCEL 152656.25\n"
                     "AXIS 3\nNAME T\nGOT_AXIS 1\nMOTOR_NUM 0\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 RATIO\n"
                     "TRAVEL 0 -5 5\n"
                     "AXIS 4\nNAME P\nGOT_AXIS 1\nMOTOR_NUM 6\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 1 RATIO\n"
                     "TRAVEL 0 -5 5\nPROG_ACCEL 0.061\nPROG_RATE 0.01\n";

// Builds the single line a backend operation prints when it fails: the operation's name, the name
// of the returned code, then the library's own text and a newline; the tests compare whole output
// against it.
std::string failure(const char *op, int rc, const std::string &text)
{
    return std::string(op) + " failed: " + u_error_name(rc) + "; " + text + "\n";
}

// ---- The loader --------------------------------------------------------------------

TEST(KtxLoader, LibraryVersions)
{
    // Shared prefix of the message for both libraries rejected over their position readers; each
    // case appends its own path and a full stop.
    const std::string position_line = "Error: missing GetPosition_MWI or (GetActualPosition_MWI and "
                                      "GetCommandedPosition_MWI) functions from ";
    // One library per case: the code the load must answer, its whole printed output and which
    // optional function groups it is expected to offer.
    struct Case {
        const char *library;
        int rc;
        std::string expected; // whole output (with the path where it appears)
        bool can, closed_loop, align, config;
    } cases[] = {
        {"MotionWrapperInterface", 0, "", true, true, true, true},
        {"qx_mwi_split_position", 0, "", true, true, true, true},
        {"qx_mwi_both_position", ERR_KTX_FUNCTION_MAP,
         position_line + lib_path("qx_mwi_both_position") + ".\n", false, false, false, false},
        {"qx_mwi_no_position", ERR_KTX_FUNCTION_MAP, position_line + lib_path("qx_mwi_no_position") + ".\n",
         false, false, false, false},
        {"qx_mwi_no_move", ERR_KTX_FUNCTION_MAP,
         "Error: 0 in loading Move_MWI from " + lib_path("qx_mwi_no_move") + ".\n", false, false, false,
         false},
        {"qx_mwi_minimal", 0,
         "Warning: Motion DLL does not support CAN event notification pass-through.\n"
         "         Kaltrane may not behave as expected if CAN events are used.\n"
         "Info: Motion DLL does not support axis with external closed loop or DMI position instrument\n"
         "Info: Motion DLL does not support setting the align/view indicator on the pendent\n"
         "Info: Motion DLL does not support getting the effective motion configuration file\n",
         false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        // The library file is chosen before each load, so every case loads its own library rather
        // than reusing the last one.
        qx::motion::mwi::set_library_file(lib_path(c.library));
        CapturedMessages out;
        EXPECT_EQ(mc_mwi_load(), c.rc);
        EXPECT_EQ(out.text(), c.expected);
        // On failure the table must be emptied, not left holding pointers from an earlier load;
        // the first two cases load good libraries, so leftover pointers would show up here.
        const mwi_table_t &t = qx::motion::mwi::fn();
        if (c.rc != 0) {
            EXPECT_EQ(t.Move, nullptr);
            EXPECT_EQ(t.GetPosition, nullptr);
            continue;
        }
        EXPECT_NE(t.Move, nullptr);
        EXPECT_EQ(qx::motion::mwi::has_can_events(), c.can);
        EXPECT_EQ(t.UnregisterCanEvents != nullptr, c.can); // a group is all or nothing
        EXPECT_EQ(qx::motion::mwi::has_closed_loop(), c.closed_loop);
        // The closed-loop group is checked through one of its members, DmiReset.
        EXPECT_EQ(t.DmiReset != nullptr, c.closed_loop);
        EXPECT_EQ(qx::motion::mwi::has_align_view(), c.align);
        EXPECT_EQ(qx::motion::mwi::has_config_file(), c.config);
    }
    // Going back to an empty name restores the default library, so later tests do not load the
    // last library in the list.
    qx::motion::mwi::set_library_file("");
}

TEST(KtxLoader, MissingLibraryAndTheLibraryByItsOwnName)
{
    const std::string file = qx::platform::library_file_name("MotionWrapperInterface");
    // Names a directory that does not exist, so the load must fail with the no-library code and
    // quote the path it tried.
    qx::motion::mwi::set_library_file("/nonexistent/" + file);
    {
        CapturedMessages out;
        EXPECT_EQ(mc_mwi_load(), ERR_KTX_NO_DLL);
        EXPECT_NE(out.text().find(" in loading Kaltrane 10 Motion library /nonexistent/" + file + ".\n"),
                  std::string::npos)
            << out.text();
    }
    // By name, as on an instrument: found through the library search path.
    qx::motion::mwi::set_library_file("");
    // With an empty name the loader falls back to the bare platform file name of the default
    // library, with no directory.
    EXPECT_EQ(qx::motion::mwi::library_file(), file);
    EXPECT_EQ(mc_mwi_load(), 0);
    EXPECT_NE(qx::motion::mwi::fn().GetPosition, nullptr);
}

// ---- Open, description, close -------------------------------------------------------------

TEST(KtxOpen, SetupFillsTheDescriptionFromTheLibrary)
{
    // setup is used rather than open because the expectations include the set-up homing of the
    // focus axis and the joystick switched on.
    KtxRig rig(kStage);
    sb_can_info_t can{};
    const uint8_t ip[4] = {192, 168, 0, 50};
    std::memcpy(can.ipAddress, ip, 4);
    // The CAN info with its address is attached only for set-up; the call log must then show the
    // four bytes as dotted text among the OpenComm arguments.
    rig.si->canInfo = &can;
    CapturedMessages out;
    ASSERT_EQ(rig.setup(), 0) << out.text();
    // Detached right after set-up because can is declared after rig and is destroyed first at the
    // end of the test, which would leave the rig pointing at a dead object.
    rig.si->canInfo = nullptr;
    mc_info_t *m = rig.mci();
    EXPECT_NE(out.text().find("  Effective motion config file: " + rig.stage + "\n"), std::string::npos);
    char log[8192];
    mwisim_call_log(log, sizeof log);
    EXPECT_NE(std::string(log).find("OpenComm " + rig.stage + " 192.168.0.50 1 1\n"), std::string::npos)
        << log;

    EXPECT_EQ(m->axis[0].label, 'X');
    EXPECT_EQ(m->axis[0].motor_num, 1);
    // 200 steps a revolution times 8 microsteps times 10 revolutions an inch gives the 16000
    // counts an inch the stage file describes.
    EXPECT_FLOAT_EQ(m->axis[0].pitch, 16000.0f);
    EXPECT_FLOAT_EQ(m->axis[0].max, 1.0f);
    EXPECT_EQ(m->axis[0].prog_accel, 50);
    EXPECT_EQ(m->axis[0].prog_rate, 8000);
    // a = 1000 gives 61063, a = 400 gives 152656: both beyond the 16-bit code
    EXPECT_EQ(m->axis[1].prog_accel, 32767);
    EXPECT_EQ(m->axis[2].prog_accel, 32767);
    // Y's programmed rate is likewise held at 16383, the top of its range.
    EXPECT_EQ(m->axis[1].prog_rate, 16383);
    // a = 1.6e10 computes 0; a velocity of 0.0003 computes 0
    EXPECT_EQ(m->axis[4].prog_accel, 1);
    EXPECT_EQ(m->axis[4].prog_rate, 1);
    EXPECT_EQ(m->axis[4].motor_num, 6);
    // served without a node: -1 stays -1, which is no node
    EXPECT_EQ(m->axis[3].label, 'T');
    EXPECT_EQ(m->axis[3].active, 1);
    EXPECT_EQ(m->axis[3].motor_num, -1);
    // Axes 5 to 7 are not in the stage file: inactive, and labelled by digit, axis 5 as '6' up to
    // axis 7 as '8'.
    for (int a = 5; a < 8; ++a) {
        EXPECT_EQ(m->axis[a].active, 0);
        EXPECT_EQ(m->axis[a].label, '1' + a);
    }
    // the focus axis homes at set-up; the others do not
    EXPECT_EQ(mwisim_get_home_state(2), 1);
    EXPECT_EQ(m->axis[2].home, 1);
    EXPECT_EQ(m->axis[0].home, 0);
    // 63 sets the low six bits, one per axis up to the max_axes of 6.
    EXPECT_EQ(m->joy_mask, 63);
    EXPECT_EQ(mwisim_joystick_enabled(0), 1);
    EXPECT_EQ(m->z_axis, 2);
    EXPECT_EQ(mc_ops.controller_family(), 3);
    EXPECT_EQ(mc_ops.max_axes(), 6);
}

TEST(KtxOpen, ADescribedAxisKnowsNoPositionYet)
{
    KtxRig rig(kStage);
    // Only opened, not set up, so no axis has been read or homed yet.
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
    EXPECT_EQ(m->axis[0].pos_rep, MC_NO_VALUE);
    // an axis the library reports homed is read, not taken to stand at count 0
    mwisim_set_position(0, 1600);
    uint16_t found = 0;
    // The library now reports axis 0 homed at 1600 counts; home_state must take that in.
    mwisim_set_home_state(0, 1);
    ASSERT_EQ(mc_ops.home_state(m, 0, &found), 0);
    float p = 0;
    ASSERT_EQ(mc_get_pos(m, 0, &p), 0);
    // 1600 counts over 16000 counts an inch is 0.1 inch, so the position was read from the library
    // rather than assumed to be 0.
    EXPECT_FLOAT_EQ(p, 0.1f);
}

TEST(KtxOpen, FailedOpensAnswerTheirCodes)
{
    // Each case makes the open fail one way: removing the stage file, writing a malformed one, or
    // injecting a status into OpenComm; status is what the library reports, passed through
    // mc_mwi_error for the expected message.
    struct Case {
        const char *name;
        int injected; // into OpenComm (0: the stage file decides)
        bool stage_present;
        const char *stage_text;
        int status; // what the library answers
        int rc;
    } cases[] = {
        {"missing stage", 0, false, "", 278, ERR_MC_CONFIG_MISSING},
        {"corrupt stage", 0, true, "header\nAXIS 9\n", 279, ERR_MC_CONFIG_CORRUPT},
        {"confirm init", 277, true, kStage, 277, ERR_MC_CONFIRM_INIT},
        {"kill switch", 21, true, kStage, 21, ERR_MC_KILL_SWITCH_DURING_INIT},
        {"bridge gone", 256, true, kStage, 256, ERR_MC_COMM},
        {"axis busy", 12, true, kStage, 12, ERR_MC_COMM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KtxRig rig(c.stage_text);
        // Deletes the stage file the rig wrote, so the library finds no configuration.
        if (!c.stage_present)
            std::remove(rig.stage.c_str());
        if (c.injected)
            mwisim_fail_call("OpenComm", c.injected, 1);
        CapturedMessages out;
        EXPECT_EQ(rig.open(), c.rc);
        // A failed open must leave no handle behind, whatever the reason.
        EXPECT_EQ(rig.mci()->handle, QX_INVALID_HANDLE);
        const std::string head = "mc_open_comm_ktx() error opening " + rig.stage +
                                 " err=" + std::to_string(mc_mwi_error(c.status)) + "\n" +
                                 "mc_open_comm_ktx() error message\n";
        // rfind from position 0 can only match at the start, so the output must begin with these
        // two lines; anything after them is not checked.
        EXPECT_EQ(out.text().rfind(head, 0), 0u) << out.text();
    }
}

TEST(KtxOpen, FailedOpenOnTheCanBoardHandsCanEventsBack)
{
    KtxRig rig(kStage);
    // Board type 8 makes the open register for CAN events, which is made to fail with -2; OpenComm
    // is then made to fail as well.
    rig.si->instrBdType = 8;
    cansim_fail_call("CAN_RegisterEvents", -2, 1);
    mwisim_fail_call("OpenComm", 256, 1);
    CapturedMessages out;
    EXPECT_EQ(rig.open(), ERR_MC_COMM);
    // the system's own CAN handling was asked to take the traffic back
    EXPECT_NE(out.text().find(
                  "can_register_events canErr = -2\nError registering for KT processing of CAN events\n"),
              std::string::npos)
        << out.text();
    // Both injections are cleared and the board type restored, so later tests see a plain board
    // and a working CAN registration.
    cansim_fail_call("CAN_RegisterEvents", 0, 0);
    rig.si->instrBdType = 0;
}

TEST(KtxOpen, CloseKeepsTheHandleWhenTheLibraryRefuses)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    const qx_handle_t h = rig.mci()->handle;
    // One injected refusal of CloseComm; the retry below is not affected.
    mwisim_fail_call("CloseComm", 256, 1);
    {
        CapturedMessages out;
        EXPECT_EQ(mc_ops.close_comm(rig.si, rig.mci()), ERR_MC_COMM);
        EXPECT_EQ(out.text(), failure("mc_close_comm_ktx", ERR_MC_COMM, "simulated status 256 in CloseComm"));
    }
    // The handle survives a refused close so the caller can try again, and the library's own
    // shutdown is not called.
    EXPECT_EQ(rig.mci()->handle, h);
    EXPECT_EQ(mwisim_call_count("CloseMotionWrapperInterface"), 0);
    EXPECT_EQ(mc_ops.close_comm(rig.si, rig.mci()), 0);
    EXPECT_EQ(rig.mci()->handle, QX_INVALID_HANDLE);
    EXPECT_EQ(mwisim_call_count("CloseMotionWrapperInterface"), 1);
    // Once the handle is invalid a close returns 0 without reaching the library: CloseComm is
    // counted twice, once refused and once succeeding.
    EXPECT_EQ(mc_ops.close_comm(rig.si, rig.mci()), 0); // closed: nothing to do
    EXPECT_EQ(mwisim_call_count("CloseComm"), 2);
}

TEST(KtxOpen, OpenWithoutTheConfigurationFileExport)
{
    // The minimal library has no export for the effective configuration file and no CAN event
    // group, so the open prints the fixed text and never registers.
    KtxRig rig(kStage, "qx_mwi_minimal");
    CapturedMessages out;
    ASSERT_EQ(rig.open(), 0);
    EXPECT_NE(out.text().find("  Effective motion config file: Unknown - Look in SystemInfo.config\n"),
              std::string::npos);
    EXPECT_EQ(mwisim_call_count("RegisterCanEvents"), 0);
}

// ---- Settings, moves, status ---------------------------------------------------------------

TEST(KtxMotion, MovesRunOnTheStageAndStopAtItsLimits)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    // The joystick is switched off first because a move on an axis with the joystick on is
    // refused.
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    EXPECT_EQ(mwisim_joystick_enabled(0), 0);
    EXPECT_EQ(m->joy_mask, 0);
    ASSERT_EQ(mc_ops.set_mode(m, 0, 1), 0);
    ASSERT_EQ(mc_ops.move(m, 0, 0.5f), 0);
    uint16_t s = 0;
    ASSERT_EQ(mc_ops.get_status(m, 0, &s), 0);
    // Status 1 right after the move, 2 once the simulated second has passed and the axis has
    // arrived.
    EXPECT_EQ(s, 1);
    rig.run_ms(1000);
    ASSERT_EQ(mc_ops.get_status(m, 0, &s), 0);
    EXPECT_EQ(s, 2);
    // 0.5 inch times 16000 counts an inch gives 8000 counts, on the stage and in the cached ipos.
    EXPECT_DOUBLE_EQ(rig.sim_pos(0), 8000.0);
    EXPECT_EQ(m->axis[0].ipos, 8000);
    // relative on Y: from 0 by -0.25
    ASSERT_EQ(mc_ops.move(m, 1, -0.25f), 0);
    rig.run_ms(1000);
    // -0.25 inch times 16000 gives -4000 counts from Y's start at 0.
    EXPECT_DOUBLE_EQ(rig.sim_pos(1), -4000.0);
    // beyond the travel: the stage stops at its limit and says so
    ASSERT_EQ(mc_ops.move(m, 0, 2.0f), 0);
    rig.run_ms(5000);
    // A target of 2 inches would be 32000 counts; the travel ends at 1 inch, 16000 counts, where
    // the axis stops with status 3 and error 18.
    EXPECT_DOUBLE_EQ(rig.sim_pos(0), 16000.0);
    uint16_t all[8] = {};
    ASSERT_EQ(mc_ops.get_status(m, MC_ALL_AXES, all), 0);
    EXPECT_EQ(all[0], 3);
    EXPECT_EQ(all[3], 4); // no node
    EXPECT_EQ(all[6], 4);
    EXPECT_EQ(all[7], 4);
    uint16_t e[8] = {};
    ASSERT_EQ(mc_ops.get_error(m, MC_ALL_AXES, e), 0);
    // Error 267 for the axis served without a node and 255 for axes outside the stage file.
    EXPECT_EQ(e[0], 18);
    EXPECT_EQ(e[3], 267);
    EXPECT_EQ(e[6], 255);
    ASSERT_EQ(mc_ops.get_status(m, 5, &s), 0);
    EXPECT_EQ(s, 254); // inactive
    // Axis 10 is past the end of the axis table and is refused rather than read.
    EXPECT_EQ(mc_ops.get_status(m, 10, &s), ERR_MC_INVALID_AXIS);
}

TEST(KtxMotion, LibraryStatusesBecomeErrorsWithTheLibraryText)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    struct Case {
        int status, rc;
    } cases[] = {{12, ERR_MC_AXIS_BUSY},        {17, ERR_MC_NO_HOME},         {19, ERR_MC_AXIS_AT_LIMIT},
                 {21, ERR_MC_KILL_SWITCH},      {22, ERR_MC_JOYSTICK_ENABLE}, {275, ERR_MC_COMM},
                 {267, ERR_MC_AXIS_INACTIVE},   {270, ERR_MC_CONFIG},         {274, ERR_MC_NEEDS_RESET},
                 {276, ERR_CAN_NODE_NOT_AVAIL}, {279, ERR_MC_CONFIG_CORRUPT}, {13, ERR_MC_MISC}};
    // Each library status injected into one Move must come back as its code, with the library's
    // text in the printed line.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        mwisim_fail_call("Move", c.status, 1);
        CapturedMessages out;
        EXPECT_EQ(mc_ops.move(m, 0, 0.1f), c.rc);
        EXPECT_EQ(out.text(),
                  failure("mc_move_ktx", c.rc, "simulated status " + std::to_string(c.status) + " in Move"));
    }
    // None of the refused moves reached the stage, so X is still at 0.
    EXPECT_DOUBLE_EQ(rig.sim_pos(0), 0.0);
    // a library without a text for its failure prints an empty one
    mwisim_set_null_error_text(1);
    // StopAxis fails with a status while the library gives no text, so the line ends in an empty
    // text after the semicolon.
    mwisim_fail_call("StopAxis", 256, 1);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.stop(m, 0), ERR_MC_COMM);
    EXPECT_EQ(out.text(), "mc_stop_ktx failed: " + std::string(u_error_name(ERR_MC_COMM)) + "; \n");
}

TEST(KtxMotion, SettingsConvertCodesToLibraryUnits)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    // The call log is emptied first so only the settings below appear in it.
    mwisim_clear_calls();
    ASSERT_EQ(mc_ops.set_accel(m, 0, 100), 0);
    ASSERT_EQ(mc_ops.set_velocity(m, MC_ALL_AXES, 4096), 0);
    // An acceleration code of 0 and a velocity code of 16384 lie outside the accepted ranges and
    // are refused.
    EXPECT_EQ(mc_ops.set_accel(m, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(mc_ops.set_velocity(m, 0, 16384), ERR_PARAM_OUT_OF_RANGE);
    // Axis 7 is beyond the library's six axes; axis 5 is within them but not in the stage file.
    EXPECT_EQ(mc_ops.set_accel(m, 7, 10), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ops.set_accel(m, 5, 10), ERR_MC_AXIS_INACTIVE);
    char log[4096];
    mwisim_call_log(log, sizeof log);
    // 977000000 / (100 x 16); 4096 x 8000000 / (16 x 32768) on each active axis
    EXPECT_NE(std::string(log).find("SetAcceleration 0 610625\n"), std::string::npos) << log;
    EXPECT_NE(std::string(log).find("SetVelocity 2 62500\n"), std::string::npos) << log;
    // The accepted codes are stored on the axis, not the library units.
    EXPECT_EQ(m->axis[0].prog_accel, 100);
    EXPECT_EQ(m->axis[2].prog_rate, 4096);
    // the tilt axis has no node: kept, not sent
    EXPECT_EQ(mwisim_call_count("SetVelocity 3"), 0);
    EXPECT_EQ(m->axis[3].prog_rate, 4096);
    // Four SetVelocity calls: one each for X, Y, Z and P, the active axes with a node.
    EXPECT_EQ(mwisim_call_count("SetVelocity"), 4);
}

TEST(KtxMotion, PositionsOfNoValueStayEmpty)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    // Marked homed directly, because an axis not homed answers ERR_MC_NO_HOME instead of a
    // position.
    m->axis[0].home = 1;
    struct Case {
        double counts;
        int32_t expected;
    } cases[] = {{1234.4, 1234}, // library counts are cut to whole counts, toward zero
                 {1234.7, 1234},
                 {-1234.6, -1234},
                 {2147483647.9, 2147483647},
                 {std::numeric_limits<double>::max(), MC_IPOS_EMPTY},
                 {std::nan(""), MC_IPOS_EMPTY},
                 {3e9, MC_IPOS_EMPTY},
                 {-3e9, MC_IPOS_EMPTY}};
    // Each case puts a count into the simulation and reads it back; 2147483647.9 cuts to the
    // largest int32, while 3e9 and -3e9 lie outside int32 and, like NaN and the largest double,
    // give MC_IPOS_EMPTY.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counts);
        mwisim_set_position(0, c.counts);
        int32_t v = 0;
        ASSERT_EQ(mc_ops.get_ipos(m, 0, &v), 0);
        EXPECT_EQ(v, c.expected);
    }
    // The all-axes form fills one value per axis; node-less and inactive axes get MC_IPOS_EMPTY
    // instead of failing the call.
    int32_t all[8] = {};
    ASSERT_EQ(mc_ops.get_ipos(m, MC_ALL_AXES, all), 0);
    EXPECT_EQ(all[3], MC_IPOS_EMPTY); // no node
    EXPECT_EQ(all[7], MC_IPOS_EMPTY);
    // Y is now marked not homed, so its single read is refused.
    m->axis[1].home = 0;
    int32_t v = 0;
    EXPECT_EQ(mc_ops.get_ipos(m, 1, &v), ERR_MC_NO_HOME);
}

TEST(KtxMotion, SplitReadersGiveTheCommandedPosition)
{
    // This library exports separate actual and commanded position readers instead of one.
    KtxRig rig(kStage, "qx_mwi_split_position");
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    m->axis[0].home = 1;
    // The joystick flag is cleared directly so the move is not refused for joy_on.
    m->axis[0].joy_on = 0;
    ASSERT_EQ(mc_ops.set_mode(m, 0, 1), 0);
    ASSERT_EQ(mc_ops.move(m, 0, 0.25f), 0);
    int32_t v = 0;
    ASSERT_EQ(mc_ops.get_ipos(m, 0, &v), 0);
    // 0.25 inch times 16000 is 4000 counts, the target; no simulated time has passed, so the
    // actual position is still below that.
    EXPECT_EQ(v, 4000); // still moving: the commanded, not the actual position
    EXPECT_LT(rig.sim_pos(0), 4000.0);
    EXPECT_EQ(mwisim_call_count("GetActualPosition"), 0);
}

// ---- Joystick ------------------------------------------------------------------------

TEST(KtxJoystick, AnAxisThatDoesNotFollowFailsTheSwitch)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    // Axis Y is set so its joystick never reports enabled, whatever the library is told.
    mwisim_set_joystick_stuck(1, 1);
    {
        CapturedMessages out;
        // One axis failing fails the whole switch: the mask stays 0 and X, switched in the same
        // call, is not left on.
        EXPECT_EQ(mc_ops.enable_joystick(m, MC_ALL_AXES), ERR_MC_JOYSTICK_ENABLE);
        EXPECT_EQ(out.text(), "Axis Y failed to enable joystick\n");
        EXPECT_EQ(m->joy_mask, 0);
        EXPECT_EQ(m->axis[0].joy_on, 0);
    }
    mwisim_set_joystick_stuck(1, 0);
    // Next the read of the joystick state fails once, reported with the axis name and the
    // library's text.
    mwisim_fail_call("GetIsJoystickEnabled", 256, 1);
    {
        CapturedMessages out;
        EXPECT_EQ(mc_ops.enable_joystick(m, 0), ERR_MC_COMM);
        EXPECT_EQ(out.text(),
                  "mc_enable_joy() failed getting joystick state for X - " +
                      std::string(u_error_name(ERR_MC_COMM)) +
                      "\nmc_enable_joy() error string: simulated status 256 in GetIsJoystickEnabled\n");
    }
    // The third attempt succeeds: bit 0 in the mask, and X's cached position is emptied.
    ASSERT_EQ(mc_ops.enable_joystick(m, 0), 0);
    EXPECT_EQ(m->joy_mask, 1);
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
    mwisim_clear_calls();
    ASSERT_EQ(mc_ops.enable_joystick(m, 0), 0); // already on: the mask only
    EXPECT_EQ(mwisim_call_count("EnableAxisJoystick"), 0);
    CapturedMessages out;
    // With the joystick on, the move is refused before the library, with a short line of its own
    // instead of the failure format.
    EXPECT_EQ(mc_ops.move(m, 0, 0.1f), ERR_MC_MISC);
    EXPECT_EQ(out.text(), "mc_move_ktx failed: joy_on\n");
}

// ---- Homing ------------------------------------------------------------------------

TEST(KtxHoming, HomingRunsUntilTheAxesStop)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    // Each search takes 3000 ms of simulated time.
    mwisim_set_home_time_ms(3000);
    mwisim_clear_calls();
    // Both axes in one call; each gets one FindHome, and after the call both are homed in the
    // backend and in the simulation.
    uint16_t axes[] = {0, 1};
    ASSERT_EQ(mc_ops.home_multiple_axes(m, axes, 2, 0), 0);
    EXPECT_EQ(m->axis[0].home, 1);
    EXPECT_EQ(m->axis[1].home, 1);
    EXPECT_EQ(mwisim_get_home_state(1), 1);
    EXPECT_EQ(mwisim_call_count("FindHome"), 2);
    EXPECT_EQ(m->joy_mask, 63); // switched off for the search, back on after
    EXPECT_EQ(mwisim_joystick_enabled(0), 1);
}

TEST(KtxHoming, FailuresStopTheAxes)
{
    // Each case sets a homing fault on one axis; status_polls counts the status reads of that
    // axis, which shows how long the backend waits before giving up.
    struct Case {
        const char *name;
        int axis;
        int fault;
        bool abort;
        int rc;
        int status_polls; // status reads of the axis, -1 unchecked
        const char *line;
    } cases[] = {
        {"X never stops", 0, MWISIM_HOME_ENDLESS, false, ERR_MC_CANT_FIND_HOME, 100, nullptr},
        {"Z never stops: more time", 2, MWISIM_HOME_ENDLESS, false, ERR_MC_CANT_FIND_HOME, 240, nullptr},
        {"home not found", 1, MWISIM_HOME_FAILS, false, ERR_MC_CANT_FIND_HOME, -1,
         "mc_home_multiple_axes_ktx() failed to home axis Y\n"},
        {"aborted", 0, MWISIM_HOME_OK, true, ERR_SKYPORT_ABORTED, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KtxRig rig(kStage);
        ASSERT_EQ(rig.setup(), 0);
        mc_info_t *m = rig.mci();
        mwisim_set_home_fault(c.axis, c.fault);
        if (c.abort)
            u_host_hooks.abortHook = [](int) { return 1; };
        mwisim_clear_calls();
        CapturedMessages out;
        EXPECT_EQ(mc_ops.find_home(m, static_cast<uint16_t>(c.axis)), c.rc);
        // Restored right after the call so the cases after this one run without an abort.
        u_host_hooks.abortHook = [](int) { return 0; };
        // In every case the axis stays not homed, motion is stopped at least once and the joystick
        // mask comes back to 63.
        EXPECT_EQ(m->axis[c.axis].home, 0);
        EXPECT_GE(mwisim_call_count("Stop"), 1);
        if (c.status_polls >= 0) {
            // 100 reads for X and 240 for Z, whose search is given more time.
            EXPECT_EQ(mwisim_call_count(("GetAxisStatus " + std::to_string(c.axis)).c_str()), c.status_polls);
        }
        if (c.line) {
            EXPECT_NE(out.text().find(c.line), std::string::npos) << out.text();
        }
        // Every failure also prints the common failure line with the code's name; the library text
        // after it is not compared.
        const std::string line =
            "mc_home_multiple_axes_ktx failed: " + std::string(u_error_name(c.rc)) + "; ";
        EXPECT_NE(out.text().find(line), std::string::npos) << out.text();
        EXPECT_EQ(m->joy_mask, 63);
    }
}

TEST(KtxHoming, AxisWithoutNodeCannotHome)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mwisim_clear_calls();
    // T has no node, so homing it is refused before any library call.
    EXPECT_EQ(mc_ops.find_home(rig.mci(), 3), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mwisim_call_count("FindHome"), 0);
}

// ---- Events ------------------------------------------------------------------------

TEST(KtxEvents, EventsSetStateAndReportPositions)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    mwisim_set_position(0, 8000);
    // Position reports are switched on with X at 8000 counts.
    ASSERT_EQ(mc_ops.enable_pos_report(m), 0);
    const int report[6] = {1, 0, 0, 0, 0, 0};
    int event = -1, data = -1;
    // The report value is set to 0 so a report that is taken would show a change.
    m->axis[0].pos_rep = 0;
    mwisim_post_event(report);
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    // A report arriving right after they were switched on is not applied.
    EXPECT_EQ(m->axis[0].pos_rep, 0.0f); // reports just switched on are not taken
    // After 3000 ms of simulated time a report is taken: 8000 counts over 16000 an inch gives 0.5.
    rig.run_ms(3000);
    mwisim_post_event(report);
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    EXPECT_EQ(event, 1);
    EXPECT_FLOAT_EQ(m->axis[0].pos_rep, 0.5f);
    // Axes without a node or outside the stage file keep MC_NO_VALUE.
    EXPECT_EQ(m->axis[3].pos_rep, MC_NO_VALUE);
    EXPECT_EQ(m->axis[6].pos_rep, MC_NO_VALUE);

    // Event 5, read through process_events, puts the controller into MC_STATE_ESTOP.
    const int estop[6] = {5, 0, 0, 0, 0, 0};
    mwisim_post_event(estop);
    EXPECT_EQ(mc_ops.process_events(m), 0);
    EXPECT_EQ(m->state, MC_STATE_ESTOP);
    // the event read still works in that state; others are refused
    const int reset[6] = {3, 0, 0, 0, 0, 0};
    mwisim_post_event(reset);
    // get_event still runs in the stop state; event 3 moves the state to MC_STATE_RESET, where a
    // move is still refused as needing a reset.
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    EXPECT_EQ(event, 3);
    EXPECT_EQ(m->state, MC_STATE_RESET);
    EXPECT_EQ(mc_ops.move(m, 0, 0.1f), ERR_MC_NEEDS_RESET);
}

TEST(KtxEvents, WaitingEventWakesTheDeviceThread)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.setup(), 0);
    dev_info_t info{};
    // With nothing waiting, a read with no wait returns DEV_NO_DATA.
    EXPECT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_NO_DATA);
    const int ev[6] = {2, 0, 0, 0, 0, 0};
    mwisim_post_event(ev);
    // A posted event makes the motion device ready, with the rig's controller description as
    // context.
    ASSERT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_TYPE_MOTION);
    EXPECT_EQ(info.context, rig.mci());
    int event = -1, data = -1;
    ASSERT_EQ(mc_ops.get_event(rig.mci(), &event, &data), 0);
    EXPECT_EQ(event, 0); // event 2 is reported as none
    // Reading the event clears the readiness, so the next read finds nothing.
    EXPECT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_NO_DATA);
}

TEST(KtxEvents, PassedThroughCanTrafficReachesTheQueuesUntilClose)
{
    // The CAN event queues are shared across the process, so they are cleared before and after the
    // test.
    qx::can::clear_event_queues();
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each emit returns 1 when the library's registered callback took the frame: one PDO on
    // identifier 0x181 and one emergency for 0x81.
    ASSERT_EQ(mwisim_emit_pdo(0x181, 8, data), 1);
    ASSERT_EQ(mwisim_emit_emcy(0x81, 2, 3, 4, 0x11223344, 5, 6), 1);
    // The queues are checked only after the simulation reports the frames delivered.
    ASSERT_EQ(mwisim_wait_delivered(10000), 1);
    const auto sizes = qx::can::queue_sizes();
    EXPECT_EQ(sizes.rawPdo, 1u);
    EXPECT_EQ(sizes.rawEmcy, 1u);
    // The emergency's record came by value, as the library passes it: its value and
    // byte arrive between the other arguments.
    can_process_events(rig.si);
    can_event_rec_t e{};
    bool found = false;
    // Processed records are read one at a time until the emergency is found; the PDO's record is
    // skipped.
    while (!found && can_get_can_event(&e) == 0)
        found = e.kind == CAN_EVENT_KIND_EMCY;
    ASSERT_TRUE(found);
    EXPECT_EQ(e.emcy.field[0], 0x81u);
    EXPECT_EQ(e.emcy.field[1], 2u);
    EXPECT_EQ(e.emcy.field[2], 3u);
    // 4, then 0x11223344 low byte first, then 5 and 6: seven bytes packed from field 3 onward.
    const uint8_t packed[7] = {4, 0x44, 0x33, 0x22, 0x11, 5, 6};
    EXPECT_EQ(std::memcmp(&e.emcy.field[3], packed, sizeof packed), 0);
    // Closing unregisters the callbacks once; a later emit is not delivered and returns 0.
    ASSERT_EQ(mc_ops.close_comm(rig.si, rig.mci()), 0);
    EXPECT_EQ(mwisim_call_count("UnregisterCanEvents"), 1);
    EXPECT_EQ(mwisim_emit_pdo(0x181, 8, data), 0);
    EXPECT_EQ(qx::can::queue_sizes().rawPdo, 0u); // the one before was processed
    qx::can::clear_event_queues();
}

// ---- External closed loop, align/view indicator ----------------------------------------

TEST(KtxExtras, AlignViewOncePerAxisWithNode)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mwisim_clear_calls();
    // Indicator value 2 goes once to each axis with a node, and the simulation reports that value
    // back.
    ASSERT_EQ(mc_ops.set_align_view_indicator(rig.mci(), 2), 0);
    EXPECT_EQ(mwisim_call_count("SetAlignViewIndicator"), 4); // X, Y, Z, P; not T
    EXPECT_EQ(mwisim_align_view_indicator(), 2);
}

TEST(KtxExtras, OlderLibraryLacksClosedLoopAndIndicator)
{
    KtxRig rig(kStage, "qx_mwi_minimal");
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    uint8_t v = 9;
    // Without the closed-loop group the support query still succeeds and answers 0.
    EXPECT_EQ(mc_ops.get_supports_external_closed_loop(m, 2, &v), 0);
    EXPECT_EQ(v, 0);
    CapturedMessages out;
    // The other two calls are refused, each with a line naming the library version it needs.
    EXPECT_EQ(mc_ops.get_external_closed_loop_amp_fault(m, 2, &v), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(mc_ops.set_align_view_indicator(m, 1), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(out.text(),
              "Support for motion axes with external closed loop requires v1.5.1.17780 or later of the "
              "motion DLL\n"
              "Support for setting the align/view indicator requires v1.5.1.17787 or later of the "
              "motion DLL\n");
    // Axis 6 is past the library's six axes and is refused before the support check, so the code
    // differs from the one above.
    EXPECT_EQ(mc_ops.get_external_closed_loop_amp_fault(m, 6, &v), ERR_MC_INVALID_AXIS);
}

// A one-axis query with an answer refuses, in this order, no place for the answer, an
// axis past the library's six and an inactive axis.
TEST(KtxExtras, OneAxisQueriesCheckTheirArguments)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    int16_t cfg = 0;
    uint16_t found = 0;
    uint8_t v = 0;
    struct Case {
        uint16_t axis;
        bool out;
        int rc;
    };
    // The case of axis 7 without a place shows the missing place is refused even on an axis that
    // would also be out of range.
    const Case cases[] = {{0, false, ERR_INVALID_PARAM},
                          {7, false, ERR_INVALID_PARAM},
                          {6, true, ERR_MC_INVALID_AXIS},
                          {5, true, ERR_MC_AXIS_INACTIVE},
                          {0, true, 0}};
    CapturedMessages out;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.axis) + (c.out ? " with" : " without") + " an answer place");
        // The same case table applies to all three queries.
        EXPECT_EQ(mc_ops.get_axis_config(m, c.axis, c.out ? &cfg : nullptr), c.rc);
        EXPECT_EQ(mc_ops.home_state(m, c.axis, c.out ? &found : nullptr), c.rc);
        EXPECT_EQ(mc_ops.get_supports_external_closed_loop(m, c.axis, c.out ? &v : nullptr), c.rc);
    }
}

// ---- Control from outside ----------------------------------------------------------------

TEST(KtxControl, CommandsReachTheLibrary)
{
    KtxRig rig(kStage);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    m->axis[0].home = 1;
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    struct Case {
        const char *text;
        // check runs after the text is applied and must see its effect.
        std::function<void()> check;
    } cases[] = {
        {"position 0 1234.4  # counts",
         [&] {
             int32_t v = 0;
             ASSERT_EQ(mc_ops.get_ipos(m, 0, &v), 0);
             EXPECT_EQ(v, 1234);
         }},
        {"amplifier-fault 1 1",
         [&] {
             uint8_t v = 0;
             ASSERT_EQ(mc_ops.get_external_closed_loop_amp_fault(m, 1, &v), 0);
             EXPECT_EQ(v, 1);
         }},
        {"fail Move 0x113 1", // 275
         [&] {
             CapturedMessages out;
             EXPECT_EQ(mc_ops.move(m, 0, 0.1f), ERR_MC_COMM);
             EXPECT_EQ(out.text(), failure("mc_move_ktx", ERR_MC_COMM, "simulated status 275 in Move"));
         }},
        {"event 3",
         [&] {
             int event = -1, data = -1;
             ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
             EXPECT_EQ(event, 3);
         }},
        {"\n# the operator's kill switch\nkill-switch 1\n",
         [&] {
             EXPECT_EQ(mc_ops.process_events(m), 0);
             EXPECT_EQ(m->state, MC_STATE_ESTOP);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // mwisim_control answers 0 when every line was accepted; blank lines, lines starting with
        // # and trailing # remarks count as accepted.
        ASSERT_EQ(mwisim_control(c.text), 0);
        c.check();
    }
}

TEST(KtxControl, RefusedLinesChangeNothingAndTheRestApplies)
{
    KtxRig rig(kStage);
    // Each line is wrong in its own way: unknown command, axis out of range, too few or too many
    // values, a malformed number or a value out of range.
    const char *bad[] = {"teleport 0 5",  "position 8 100",   "position 0",     "position 0 1 2",
                         "position 0 1e", "home-fault 0 9",   "home-state 0 2", "kill-switch on",
                         "fail Move x 1", "fail Move 1 -2",   "dmi-count 3 5",  "event 1 2 3 4 5 6 7",
                         "home-time -5",  "dmi-status 0x1 -1"};
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        // A refused line answers 1.
        EXPECT_EQ(mwisim_control(line), 1);
    }
    // None of the refused lines left an event, a home state or a position behind.
    EXPECT_EQ(mwisim_events_waiting(), 0);
    EXPECT_EQ(mwisim_get_home_state(0), 0);
    EXPECT_DOUBLE_EQ(rig.sim_pos(0), 0.0);
    ASSERT_EQ(rig.open(), 0);
    ASSERT_EQ(mc_ops.disable_joystick(rig.mci(), MC_ALL_AXES), 0);
    // The refused fail lines armed no injection, so a move still succeeds.
    EXPECT_EQ(mc_ops.move(rig.mci(), 0, 0.1f), 0);
    // a refused line does not stop the lines after it
    EXPECT_EQ(mwisim_control("position 1 100\nposition 1 x\nhome-state 1 1\n"), 1);
    EXPECT_DOUBLE_EQ(rig.sim_pos(1), 100.0);
    EXPECT_EQ(mwisim_get_home_state(1), 1);
}

TEST(KtxControl, FileFromTheEnvironmentIsReadAtTheFirstOpen)
{
    TempDir dir;
    const std::string control = dir.file("control.txt");
    // The file holds a line that is not a command, an injected OpenComm failure and a position;
    // the open still fails, so a refused line does not stop the file.
    write_file(control, "not a command\n"
                        "fail OpenComm 21 1   # the kill switch pressed during the open\n"
                        "position 0 4000\n");
    ::setenv("QX_MWISIM_CONTROL", control.c_str(), 1);
    {
        KtxRig rig(kStage);
        CapturedMessages out;
        EXPECT_EQ(rig.open(), ERR_MC_KILL_SWITCH_DURING_INIT);
        // The position line applied too, after the injected failure.
        EXPECT_DOUBLE_EQ(rig.sim_pos(0), 4000.0);
        mwisim_set_position(0, 0);
        // read once: the next open neither fails nor moves the axis again
        EXPECT_EQ(mc_ops.open_comm(rig.si, rig.stage.c_str(), 1, 0), 0);
        EXPECT_DOUBLE_EQ(rig.sim_pos(0), 0.0);
    }
    {
        // A new rig resets the simulation, so its first open reads the file again and fails the
        // same way.
        KtxRig rig(kStage); // after a reset the file is read again
        CapturedMessages out;
        EXPECT_EQ(rig.open(), ERR_MC_KILL_SWITCH_DURING_INIT);
    }
    ::setenv("QX_MWISIM_CONTROL", dir.file("missing.txt").c_str(), 1);
    {
        // An unreadable file is passed over and the open succeeds.
        KtxRig rig(kStage); // a file that cannot be read leaves the open alone
        EXPECT_EQ(rig.open(), 0);
    }
    ::unsetenv("QX_MWISIM_CONTROL");
}

} // namespace
