// Set-up and initialisation of the serial controller against the emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::MotionRig;

TEST(NovaSetup, InitialisesHomesAndRegisters)
{
    MotionRig rig;
    rig.si->zAxisCal = 2;
    CapturedMessages messages;
    ASSERT_EQ(rig.setup(), 0) << messages.text();
    mc_info_t *mci = rig.mci();
    ASSERT_NE(mci, nullptr);
    EXPECT_EQ(mci->kind, MC_KIND_SERIAL);
    EXPECT_EQ(mc_ops.controller_family(), 1);
    EXPECT_TRUE(dev_is_registered(static_cast<int64_t>(mci->handle)));
    EXPECT_EQ(mci->fw_major, 2);
    EXPECT_EQ(mci->fw_minor, 3);
    EXPECT_EQ(mci->x_axis, 0);
    EXPECT_EQ(mci->y_axis, 1);
    EXPECT_EQ(mci->z_axis, 2);
    EXPECT_EQ(mci->t_axis, MC_AXIS_NOT_FOUND);
    EXPECT_EQ(mci->settle_ms, 5);
    EXPECT_FLOAT_EQ(mci->axis[2].pitch, 5.0f); // ZAxisCal 2 halves it
    EXPECT_FLOAT_EQ(mci->axis[0].pitch, 10.0f);
    EXPECT_EQ(mci->axis[2].home, 1);
    EXPECT_TRUE(rig.emu->axis(2).home); // Z went home on the emulator
    EXPECT_EQ(mci->axis[0].home, 0);    // X homes only on request
    // the firmware is known (and with it the joystick status check) from RR on
    const std::vector<std::string> expected = {"RE ",     "JE 6 ",   "RC ",   "RR ",   "JE 6 ", "RS ",
                                               "FD ",     "PD ",     "HS 0 ", "HS 1 ", "HS 2 ", "MM 0 0 ",
                                               "MM 1 0 ", "MM 2 0 ", "JD 2 ", "RS ",   "FH 2 "};
    EXPECT_EQ(rig.emu->host_lines(), expected);
    EXPECT_NE(messages.text().find("Initializing motion controller\n\tConfig file: " + rig.config_path +
                                   "\n\tDevice file: " + rig.emu->port_path() + "\n"),
              std::string::npos)
        << messages.text();
    EXPECT_NE(messages.text().find("Motion Controller Firmware version: major = 2\tminor = 3\n"),
              std::string::npos);

    const qx_handle_t h = mci->handle;
    ASSERT_EQ(mc_close(rig.si, mci), 0);
    EXPECT_FALSE(dev_is_registered(static_cast<int64_t>(h)));
    EXPECT_EQ(mci->handle, QX_INVALID_HANDLE);
    EXPECT_EQ(mc_ops.controller_family(), 0);
    // A closed controller gives no position, and says why (not "no home").
    messages.clear();
    float z = 0;
    EXPECT_EQ(mc_get_pos(mci, 2, &z), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(messages.text(), "mc_get_pos: the controller was closed (mc_close); mc_init opens it again\n"
                               "mc_get_pos() failed: ERR_MC_NOT_AVAIL\n");
    EXPECT_EQ(z, MC_NO_VALUE);
}

TEST(NovaSetup, ClosedLoopZSystemsSkipZHomeAtSetup)
{
    MotionRig rig;
    rig.si->sysType = 5; // a system type whose Z is closed-loop on such serial numbers
    rig.si->sysSerial = 65123;
    ASSERT_EQ(rig.setup(), 0);
    EXPECT_EQ(rig.mci()->axis[2].home, 0);
    for (const std::string &l : rig.emu->host_lines())
        EXPECT_NE(l, "FH 2 ");
}

int focus_zero_calls = 0;
int count_focus_zero(mc_info_t *)
{
    ++focus_zero_calls;
    return 0;
}

TEST(NovaSetup, HomedZGetsItsFocusZeroAndSmallABReportsGoOff)
{
    MotionRig rig(std::string(qx::test::kStageConfig) + "AXIS 3\nCOPY 0\nNAME a\nAXIS 4\nCOPY 0\nNAME b\n");
    rig.emu->with_axis(2, [](qx::sim::SimAxis &a) { a.home = true; }); // Z knows its home already
    focus_zero_calls = 0;
    const qx::motion::ZeroOps saved = qx::motion::current_zero_ops();
    qx::motion::set_zero_ops({saved.set_user_zero, count_focus_zero});
    const int rc = rig.setup();
    qx::motion::set_zero_ops(saved);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(focus_zero_calls, 1);
    const auto lines = rig.emu->host_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "FH 2 "), 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "AP 3 0 ");
    EXPECT_EQ(lines.back(), "AP 4 0 ");
    EXPECT_EQ(rig.mci()->a_small_axis, 3);
    EXPECT_EQ(rig.mci()->b_small_axis, 4);
    EXPECT_EQ(rig.mci()->axis[3].pos_report, 0);
}

TEST(NovaSetup, FailuresLeaveNothingOpen)
{
    struct Case {
        const char *what;
        std::function<void(MotionRig &)> arrange;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {"name", [](MotionRig &r) { r.emu->set_config("OTHER", 2, 1); }, ERR_MC_CONFIG, "file name\n"},
        {"long name", [](MotionRig &r) { r.emu->set_config("TSTAGEXXXXXXXXXXXXXXXX", 2, 1); }, ERR_MC_CONFIG,
         "file name\n"},
        {"version", [](MotionRig &r) { r.emu->set_config("TSTAGE", 2, 2); }, ERR_MC_CONFIG, "vers number\n"},
        {"kill switch", [](MotionRig &r) { r.emu->set_kill_switch(true); }, ERR_MC_KILL_SWITCH, ""},
        {"config file", [](MotionRig &r) { qx::test::write_file(r.config_path, "AXIS 0\nMULT 1\n"); },
         ERR_MC_CONFIG, "-***- ERR_PARAM_OUT_OF_RANGE in Line 2 of configuration file -***-\n"},
        {"home never found", [](MotionRig &r) { r.emu->inject(qx::sim::MotionFault::home_never_found); },
         ERR_MC_CANT_FIND_HOME, "mc_find_home_nova() failed - ERR_MC_CANT_FIND_HOME\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MotionRig rig;
        c.arrange(rig);
        // a hundred silent passes; the grace still has to cover every answered
        // exchange of the set-up on a loaded machine
        if (c.rc == ERR_MC_CANT_FIND_HOME)
            rig.clock.set_real_grace(std::chrono::milliseconds(100));
        CapturedMessages messages;
        EXPECT_EQ(rig.setup(), c.rc);
        EXPECT_NE(messages.text().find(c.message), std::string::npos) << messages.text();
        EXPECT_NE(messages.text().find(std::string("mc_setup failed: ") + u_error_name(c.rc) + "\n"),
                  std::string::npos);
        EXPECT_EQ(rig.mci(), nullptr);
        EXPECT_EQ(mc_ops.controller_family(), 0);
        EXPECT_EQ(mc_ops.max_axes(), 8);
        // the port is free again: the emulator's line can be opened and nobody else
        // is registered
        qx_handle_t h = QX_INVALID_HANDLE;
        ASSERT_EQ(sio_open(rig.emu->port_path().c_str(), &h), 0);
        EXPECT_FALSE(dev_is_registered(static_cast<int64_t>(h)));
        sio_close(&h);
    }
}

TEST(NovaSetup, MissingNamesAndFiles)
{
    MotionRig rig;
    CapturedMessages messages;
    u_free_hook(rig.si->motionCtrlFile[1]);
    rig.si->motionCtrlFile[1] = nullptr;
    EXPECT_EQ(rig.setup(), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "Missing motion controller config file or device file specification\n");
    rig.si->motionCtrlFile[1] = MotionRig::dup(rig.emu->port_path());
    u_free_hook(rig.si->motionCtrlFile[0]);
    rig.si->motionCtrlFile[0] = MotionRig::dup("/no/such/stage.cfg");
    messages.clear();
    EXPECT_EQ(rig.setup(), ERR_MC_CONFIG);
    EXPECT_NE(messages.text().find("-***- ERROR: Can't open file /no/such/stage.cfg -***-\n"),
              std::string::npos);
    EXPECT_EQ(rig.mci(), nullptr);
    sys_info_t none{};
    EXPECT_EQ(mc_init(&none, "x", "COM1", 1, 0), ERR_INVALID_PARAM);
}

// The host's own record, never zero-filled: what its fields hold is not ours to
// close or free; a record qx set up is closed before it is set up again.
TEST(NovaSetup, InitOnARecordThatIsNotZeroFilled)
{
    MotionRig rig;
    auto *m = static_cast<mc_info_t *>(std::malloc(sizeof(mc_info_t)));
    ASSERT_NE(m, nullptr);
    rig.si->motionCtrlInfo = m;
    const std::string port = rig.emu->port_path();
    for (int kind : {static_cast<int>(0xABABABABu), MC_KIND_SERIAL}) {
        SCOPED_TRACE(kind);
        std::memset(m, 0xAB, sizeof *m);
        m->kind = kind;
        ASSERT_EQ(mc_init(rig.si, rig.config_path.c_str(), port.c_str(), 1, 0), 0);
        EXPECT_EQ(m->kind, MC_KIND_SERIAL);
        EXPECT_EQ(m->axis[0].label, 'X');
        EXPECT_EQ(m->joystick_stack, nullptr);
        // the record is now one qx set up: a second initialisation closes it first
        ASSERT_EQ(mc_push_joystick(m, 0), 0);
        const qx_handle_t first = m->handle;
        ASSERT_EQ(mc_init(rig.si, rig.config_path.c_str(), port.c_str(), 1, 0), 0);
        EXPECT_TRUE(first == m->handle || !dev_is_registered(static_cast<int64_t>(first)));
        EXPECT_EQ(m->joystick_stack, nullptr); // released, not leaked
        EXPECT_EQ(mc_close(rig.si, m), 0);
        mc_release_info(m); // the host's release: the record is no longer ours
    }
    std::free(m);
    rig.si->motionCtrlInfo = nullptr;
}

TEST(NovaSetup, OpenFailureIsACommError)
{
    MotionRig rig;
    u_free_hook(rig.si->motionCtrlFile[1]);
    rig.si->motionCtrlFile[1] = MotionRig::dup(rig.dir.file("no-such-port"));
    CapturedMessages messages;
    EXPECT_EQ(rig.setup(), ERR_MC_COMM);
    EXPECT_NE(
        messages.text().find("mc_open_comm_nova() error opening " + rig.dir.file("no-such-port") + " err="),
        std::string::npos)
        << messages.text();
}

} // namespace
