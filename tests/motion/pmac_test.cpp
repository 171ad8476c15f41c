// The PMAC backend against the simulated card: variable maps per program version,
// the action handshake, the drain, boards, homing, joysticks, clamps, the display
// label and the card's events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "pmac_fixture.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::PmacRig;
namespace pmac = qx::motion::pmac;

// Name of an error code, used to build the exact messages the backend prints.
std::string err(int rc)
{
    return u_error_name(rc);
}

// ---- Variable maps ---------------------------------------------------------------------

TEST(PmacMaps, VariablesPerFamilyAndVersion)
{
    // Each row maps a family, id, motor and program version to the card variable's letter, number
    // and kind. defined 0 means the mapping succeeds but the variable does not exist in that
    // version. General 58 exists at 3.0 but not 1.9, while general 10 exists at 1.9 but not 2.0,
    // so version ranges close on both sides. Unknown ids fail with ERR_MC_VAR_NOT_DEFINED, and
    // motors 0 and 9 are out of range.
    const struct Case {
        int family, id, motor, major, minor;
        int rc;
        char letter;
        unsigned number;
        int kind, defined;
    } cases[] = {
        {MC_PMAC_GENERAL, 1, 0, 3, 0, 0, 'P', 27, MC_PMAC_LONG, 1},
        {MC_PMAC_GENERAL, 7, 0, 3, 0, 0, 'Q', 107, MC_PMAC_LONG, 1},
        {MC_PMAC_GENERAL, 58, 0, 1, 9, 0, 'P', 87, MC_PMAC_LONG, 0},
        {MC_PMAC_GENERAL, 58, 0, 3, 0, 0, 'P', 87, MC_PMAC_LONG, 1},
        {MC_PMAC_GENERAL, 10, 0, 1, 9, 0, 'P', 87, MC_PMAC_LONG, 1},
        {MC_PMAC_GENERAL, 10, 0, 2, 0, 0, 'P', 87, MC_PMAC_LONG, 0},
        {MC_PMAC_GENERAL, 63, 0, 3, 1, 0, 'M', 987, MC_PMAC_LONG, 0},
        {MC_PMAC_GENERAL, 63, 0, 3, 2, 0, 'M', 987, MC_PMAC_LONG, 1},
        {MC_PMAC_GENERAL, 64, 0, 3, 0, ERR_MC_VAR_NOT_DEFINED, 0, 0, 0, 0},
        {MC_PMAC_INTERRUPT, 8, 0, 1, 9, 0, 'M', 113, MC_PMAC_LONG, 0},
        {MC_PMAC_INTERRUPT, 8, 0, 2, 3, 0, 'M', 113, MC_PMAC_LONG, 1},
        {MC_PMAC_INTERRUPT, 8, 0, 2, 4, 0, 'M', 513, MC_PMAC_LONG, 1},
        {MC_PMAC_INTERRUPT, 8, 0, 3, 0, 0, 'M', 813, MC_PMAC_LONG, 1},
        {MC_PMAC_INTERRUPT, 9, 0, 1, 9, 0, 'M', 1002, MC_PMAC_LONG, 0},
        {MC_PMAC_ACTION, 6, 0, 0, 1, 0, 'P', 953, MC_PMAC_LONG, 1},
        {MC_PMAC_JOYSTICK, 2, 0, 1, 9, 0, 'P', 73, MC_PMAC_LONG, 1},
        {MC_PMAC_JOYSTICK, 2, 0, 2, 0, 0, 'P', 73, MC_PMAC_LONG, 0},
        {MC_PMAC_JOYSTICK, 21, 0, 3, 0, 0, 'P', 52, MC_PMAC_LONG, 1},
        {MC_PMAC_JOYSTICK, 12, 0, 1, 0, 0, 'P', 949, MC_PMAC_DOUBLE, 1},
        {MC_PMAC_CONFIG, 0, 0, 3, 0, 0, 'P', 3, MC_PMAC_STRING, 1},
        {MC_PMAC_CONFIG, 15, 0, 2, 4, 0, 'M', 1008, MC_PMAC_LONG, 0},
        {MC_PMAC_MOTOR_CONFIG, 1, 2, 3, 0, 0, 'P', 201, MC_PMAC_LONG, 1},
        {MC_PMAC_MOTOR_CONFIG, 49, 1, 0, 9, 0, 'P', 182, MC_PMAC_LONG, 0},
        {MC_PMAC_MOTOR_CONFIG, 50, 1, 2, 1, 0, 'P', 114, MC_PMAC_DOUBLE, 1},
        {MC_PMAC_MOTOR_CONFIG, 35, 4, 3, 0, 0, 'P', 484, MC_PMAC_LONG, 0},
        {MC_PMAC_MOTOR, 28, 1, 3, 0, 0, 'I', 912, MC_PMAC_LONG, 1},
        {MC_PMAC_MOTOR, 96, 1, 3, 0, 0, 'P', 967, MC_PMAC_LONG, 1},
        {MC_PMAC_MOTOR, 42, 1, 3, 0, 0, 'I', 116, MC_PMAC_DOUBLE, 1},
        {MC_PMAC_MOTOR, 67, 8, 3, 0, 0, 'P', 867, MC_PMAC_DOUBLE, 1},
        {MC_PMAC_MOTOR, 14, 3, 3, 0, 0, 'M', 345, MC_PMAC_LONG, 1},
        {MC_PMAC_MOTOR, 99, 1, 1, 3, 0, 'P', 107, MC_PMAC_LONG, 1},
        {MC_PMAC_MOTOR, 99, 1, 1, 4, 0, 'P', 107, MC_PMAC_LONG, 0},
        {MC_PMAC_MOTOR, 118, 1, 2, 1, 0, 'M', 197, MC_PMAC_LONG, 0},
        {MC_PMAC_MOTOR, 119, 1, 3, 0, ERR_MC_VAR_NOT_DEFINED, 0, 0, 0, 0},
        {MC_PMAC_MOTOR, 50, 9, 3, 0, ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, 0},
        {MC_PMAC_MOTOR, 50, 0, 3, 0, ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.family << "/" << c.id << " motor " << c.motor << " v" << c.major << "." << c.minor);
        mc_pmac_var_t v{};
        // Interrupt 8 moves from M113 at 2.3 to M513 at 2.4 and M813 at 3.0. The drain test
        // expects these same variables.
        const int rc = mc_pmac_map_var(c.family, c.id, c.motor, static_cast<uint16_t>(c.major),
                                       static_cast<uint16_t>(c.minor), &v);
        ASSERT_EQ(rc, c.rc);
        // A refused mapping leaves no fields to compare.
        if (rc != 0)
            continue;
        EXPECT_EQ(v.letter, c.letter);
        EXPECT_EQ(v.number, c.number);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.defined, c.defined);
    }
}

// On a card running 1.9, undefined and wrongly typed variables are refused. The accessor and the
// operation that called it each print their own line.
TEST(PmacMaps, AccessorsRefuseUndefinedAndWronglyTypedVariables)
{
    PmacRig rig(qx::test::kPmacStage, 1, 9);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    CapturedMessages out;
    EXPECT_EQ(mc_ops.enable_auto_focus(m), ERR_MC_WRONG_VERSION);
    EXPECT_EQ(out.text(), "mc_pmac_put_general_var_long() failed - " + err(ERR_MC_WRONG_VERSION) +
                              "\nmc_enable_auto_focus() failed - " + err(ERR_MC_WRONG_VERSION) + "\n");
    int32_t v = 0;
    out.clear();
    // Motor variable 67 is a double in the map, so the long accessor refuses it.
    EXPECT_EQ(mc_pmac_get_motor_var_long(m, 67, 1, &v), ERR_PMAC_WRONG_VAR_TYPE);
    EXPECT_EQ(out.text(), "mc_pmac_get_motor_var_long() failed - " + err(ERR_PMAC_WRONG_VAR_TYPE) + "\n");
    // a variable the card cannot deliver answers the caller's default
    pmacsim_set_unreadable(0, 'P', 27, 1);
    v = 1234;
    EXPECT_EQ(mc_pmac_get_general_var_long(m, 1, &v), 0);
    EXPECT_EQ(v, 1234);
    char name[5] = "????";
    // Config 0 is the string P3. The five-byte buffer receives the first four letters of TSTAGE
    // from the stage's CONFIG line, plus a terminator.
    ASSERT_EQ(mc_pmac_get_config_var_string(m, 0, name), 0);
    EXPECT_STREQ(name, "TSTA");
}

// ---- Opening, boards and the loader ---------------------------------------------------------------

TEST(PmacOpen, SetUpOpensChecksAndHomesZThenCloseRestoresHostMode)
{
    // After setup the card runs version 3.0, with P12 at 0, M1002 at 1 and its interrupt hooked. Z
    // (axis 2) is homed and the event handle is set. Close puts P12 and M1002 back, unhooks the
    // interrupt, closes the device once and unloads the library.
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    // The handle is the one the simulated library hands out for card 0.
    EXPECT_EQ(m->handle, static_cast<qx_handle_t>(0x504D4143));
    EXPECT_EQ(m->fw_major, 3);
    EXPECT_EQ(m->fw_minor, 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 12), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'M', 1002), 1);
    EXPECT_EQ(pmacsim_interrupt_hooked(0), 1);
    EXPECT_NE(m->event_handle, QX_INVALID_HANDLE);
    EXPECT_EQ(m->axis[2].home, 1);
    EXPECT_EQ(pmacsim_get_var(0, 'M', 345), 1);
    // the joysticks are on, the display shows the host's (blank) label
    EXPECT_EQ(pmacsim_get_var(0, 'P', 151), 2);
    char shown[100];
    // The display holds 80 characters, two lines of 40.
    EXPECT_EQ(pmacsim_display(0, shown, sizeof shown), 80);
    EXPECT_EQ(std::string(shown), std::string(80, ' '));
    ASSERT_EQ(mc_close(rig.si, m), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 12), 1);
    EXPECT_EQ(pmacsim_get_var(0, 'M', 1002), 0);
    EXPECT_EQ(pmacsim_interrupt_hooked(0), 0);
    EXPECT_EQ(pmacsim_call_count("ClosePmacDevice"), 1);
    EXPECT_FALSE(pmac::library_loaded());
}

// The PMAC prefix is optional and matched without regard to case. A name with no digits, or an
// empty one, is card 0. A number too big, or a null name, gives -1.
TEST(PmacOpen, DeviceNames)
{
    const struct {
        const char *name;
        int device;
    } cases[] = {{"PMAC1", 1}, {"pmac1", 1}, {"PmAc", 0}, {"3", 3}, {"PMAC12", 12}, {"PMAC99999999999", -1},
                 {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mc_pmac_device_number(c.name), c.device);
    }
    EXPECT_EQ(mc_pmac_device_number(nullptr), -1);
}

// Defaults are written only when a card's use count goes from 0 to 1, and again when it returns to
// 0. P87 is set to 0 between the opens and survives the second open and the first close; only the
// last close writes 1 again.
TEST(PmacOpen, PowerUpDefaultsAreWrittenAtFirstOpenAndLastClose)
{
    PmacRig rig;
    pmacsim_set_var(0, 'M', 1008, 2); // auto focus on, auto clamp off
    int state = 0;
    ASSERT_EQ(pmac::open_board(0, &state), 0);
    // With M1008 at 2, the first open writes P87 as 1, P93 as 0 and I64 as 0.
    EXPECT_EQ(pmacsim_get_var(0, 'P', 87), 1);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 93), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'I', 64), 0);
    pmacsim_set_var(0, 'P', 87, 0);
    ASSERT_EQ(pmac::open_board(0, &state), 0); // shared: nothing written
    EXPECT_EQ(pmacsim_get_var(0, 'P', 87), 0);
    ASSERT_EQ(pmac::close_board(0), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 87), 0);
    ASSERT_EQ(pmac::close_board(0), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 87), 1);
}

// The rig's card is PMAC3. Cards 0, 1 and 2 take three library opens, and card 1 opened again
// makes no fourth. With those three held, opening card 3 fails with ERR_PMAC_TOO_MANY_PMAC_BOARDS,
// which open reports as ERR_MC_COMM.
TEST(PmacOpen, FourBoardsAndASharedOne)
{
    PmacRig rig(qx::test::kPmacStage, 3, 0, "PMAC3");
    int state = 0;
    for (int d = 0; d < 3; ++d)
        ASSERT_EQ(pmac::open_board(d, &state), 0);
    EXPECT_EQ(pmac::open_board(1, &state), 0); // the same card again: shared
    EXPECT_EQ(pmacsim_call_count("OpenPmacDevice"), 3);
    CapturedMessages out;
    EXPECT_EQ(rig.open(), ERR_MC_COMM);
    EXPECT_EQ(out.text(), "mc_open_comm_pmac() error opening PMAC3 err=" +
                              std::to_string(ERR_PMAC_TOO_MANY_PMAC_BOARDS) + "\n");
    // closing a share releases it and leaves the card open for the other
    EXPECT_EQ(pmac::close_board(1), 0);
    EXPECT_EQ(pmacsim_call_count("ClosePmacDevice"), 0);
    EXPECT_EQ(pmac::close_board(1), 0);
    EXPECT_EQ(pmacsim_call_count("ClosePmacDevice"), 1);
    // A card never opened is refused.
    EXPECT_EQ(pmac::close_board(7), ERR_PMAC_DEVICE_NOT_OPENED);
    EXPECT_EQ(pmac::close_board(0), 0);
    // Card 2 still holds the library.
    EXPECT_TRUE(pmac::library_loaded());
    EXPECT_EQ(pmac::close_board(2), 0);
    EXPECT_FALSE(pmac::library_loaded()); // unloaded with the last board
    EXPECT_EQ(pmac::close_board(2), 0);   // nothing loaded: nothing to close
}

// A second description naming "pmac" (card 0) gets the same handle. Closing it clears only its own
// handle and makes no device close, and the first description can still read the card.
TEST(PmacOpen, TwoDescriptionsShareACard)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    mc_info_t other{};
    other.handle = QX_INVALID_HANDLE;
    other.kind = MC_KIND_PMAC;
    sys_info_t si2{};
    si2.motionCtrlInfo = &other;
    ASSERT_EQ(mc_ops.open_comm(&si2, "pmac", 0, 0), 0);
    EXPECT_EQ(other.handle, rig.mci()->handle);
    ASSERT_EQ(mc_ops.close_comm(&si2, &other), 0);
    EXPECT_EQ(other.handle, QX_INVALID_HANDLE);
    EXPECT_EQ(pmacsim_call_count("ClosePmacDevice"), 0);
    int32_t v = 0;
    EXPECT_EQ(mc_pmac_get_general_var_long(rig.mci(), 33, &v), 0);
    EXPECT_EQ(v, 3);
}

// A failed device open prints both lines and unloads the library. A failed interrupt setup still
// opens, only without an event handle.
TEST(PmacOpen, OpenFailuresAndAMissingInterrupt)
{
    {
        PmacRig rig;
        pmacsim_fail_call("OpenPmacDevice", 1);
        CapturedMessages out;
        EXPECT_EQ(rig.open(), ERR_MC_COMM);
        EXPECT_EQ(out.text(), "Failed to open PMAC Device 0\nmc_open_comm_pmac() error opening PMAC0 err=" +
                                  std::to_string(ERR_PMAC_OPEN_DEVICE) + "\n");
        EXPECT_FALSE(pmac::library_loaded());
    }
    {
        PmacRig rig;
        pmacsim_fail_call("PmacINTRFireEventInit", 1);
        ASSERT_EQ(rig.open(), 0);
        EXPECT_EQ(rig.mci()->event_handle, QX_INVALID_HANDLE);
        pmacsim_fail_call("ClosePmacDevice", 1);
        CapturedMessages out;
        // A failed device close returns its own code and prints a line.
        EXPECT_EQ(mc_ops.close_comm(rig.si, rig.mci()), ERR_PMAC_CLOSE_DEVICE);
        EXPECT_EQ(out.text(), "Failed to close PMAC Device 0\n");
        EXPECT_NE(rig.mci()->handle, QX_INVALID_HANDLE); // still ours to close
    }
}

// Each message is checked only by its start and end; the text between them is not fixed by the
// test.
TEST(PmacOpen, LoaderRefusesAMissingLibraryOrFunction)
{
    PmacRig rig;
    int state = 0;
    {
        pmac::set_library_file("/nonexistent/libPComm32.so");
        CapturedMessages out;
        EXPECT_EQ(pmac::open_board(0, &state), ERR_PMAC_NO_DLL);
        EXPECT_EQ(out.text().rfind("Error: ", 0), 0u);
        const std::string tail = " in loading PMAC library /nonexistent/libPComm32.so.";
        EXPECT_EQ(out.text().substr(out.text().size() - tail.size()), tail);
    }
    {
        // The no_flush variant library opens but fails the function mapping, and is unloaded
        // again.
        const std::string variant = std::string(QX_PMAC_DIR) + "/libqx_pcomm_no_flush.so";
        pmac::set_library_file(variant);
        CapturedMessages out;
        EXPECT_EQ(pmac::open_board(0, &state), ERR_PMAC_FUNCTION_MAP);
        const std::string tail = " in loading PMAC library functions from " + variant + ".";
        ASSERT_GE(out.text().size(), tail.size());
        EXPECT_EQ(out.text().substr(out.text().size() - tail.size()), tail);
        EXPECT_FALSE(pmac::library_loaded());
    }
}

// ---- Drain and actions ---------------------------------------------------------------------------------

TEST(PmacDrain, AcknowledgeOnlyWhereDefined)
{
    // A character emitted before a variable read is drained by that read. From 2.3 on, the drain
    // answers by writing 0 to the interrupt variable the map gives for that version. At 1.9 that
    // variable is undefined, so nothing is written. In every case no output is left waiting.
    const struct {
        int major, minor;
        const char *ack;
    } cases[] = {{1, 9, nullptr}, {2, 3, "M113"}, {2, 4, "M513"}, {3, 0, "M813"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        PmacRig rig(qx::test::kPmacStage, c.major, c.minor);
        ASSERT_EQ(rig.open(), 0);
        pmacsim_clear_calls();
        pmacsim_emit(0, 0x04);
        int32_t v = 0;
        ASSERT_EQ(mc_pmac_get_general_var_long(rig.mci(), 1, &v), 0);
        const std::string calls = rig.calls();
        if (c.ack) {
            EXPECT_NE(calls.find(std::string("PmacSetVariableLong 0 ") + c.ack + " 0\n"), std::string::npos)
                << calls;
        } else {
            EXPECT_EQ(calls.find("PmacSetVariableLong"), std::string::npos) << calls;
        }
        EXPECT_EQ(pmacsim_output_waiting(0), 0);
    }
}

// With a card that never stops sending, the drain stops after kDrainRounds times kDrainChars line
// reads, and the variable read still happens exactly once.
TEST(PmacDrain, ACardThatNeverStopsTalkingDoesNotHoldTheHost)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    pmacsim_set_endless_output(0, 1);
    pmacsim_clear_calls();
    int32_t v = 0;
    ASSERT_EQ(mc_pmac_get_general_var_long(rig.mci(), 1, &v), 0);
    EXPECT_EQ(pmacsim_call_count("PmacGetLineA"), pmac::kDrainRounds * pmac::kDrainChars);
    EXPECT_EQ(pmacsim_call_count("PmacGetVariableLong"), 1);
}

TEST(PmacDrain, AKillSwitchCharacterMidAccessFailsTheNextOperation)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    pmacsim_emit_after(0, 0x05, 0); // arrives during the next variable access
    uint16_t s = 0;
    ASSERT_EQ(mc_ops.get_status(m, 0, &s), 0);
    // The character has not changed the state by the time get_status returns.
    EXPECT_EQ(m->state, MC_STATE_READY);
    EXPECT_EQ(mc_ops.set_velocity(m, 0, 100), 0); // its drain reads the character
    EXPECT_EQ(m->state, MC_STATE_ESTOP);
    CapturedMessages out;
    // Once the state is ESTOP, the operation is refused and prints its own name.
    EXPECT_EQ(mc_ops.set_velocity(m, 0, 100), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(out.text(), "mc_set_velocity_pmac() failed - " + err(ERR_MC_KILL_SWITCH) + "\n");
}

// Action 9 runs with a 5000 ms limit on the virtual clock, so timeouts measure exactly 5000. A
// stuck toggle times out even without waiting for the action. A zero toggle fails at once with
// ERR_MC_COMM and makes no request. A stuck busy flag times out in the wait and is reported twice.
// A working card prints nothing and takes no time.
TEST(PmacActions, HandshakeFaults)
{
    const std::string timeout = err(ERR_MC_RECV_TIMEOUT);
    const struct {
        int fault;
        uint8_t wait;
        int rc;
        long long ms;
        std::string text;
    } cases[] = {
        {PMACSIM_TOGGLE_STUCK, 0, ERR_MC_RECV_TIMEOUT, 5000,
         "mc_pmac_run_action(9) failed - " + timeout +
             "\n\t5000 msec\nmc_pmac_run_action(9) failed - Toggle Flag 1, 1\n"},
        {PMACSIM_TOGGLE_ZERO, 1, ERR_MC_COMM, 0,
         "mc_pmac_run_action(9) failed - " + err(ERR_MC_COMM) +
             "\n\t5000 msec\nmc_pmac_run_action(9) failed - Toggle Flag 0, 0\n"},
        {PMACSIM_BUSY_STUCK, 1, ERR_MC_RECV_TIMEOUT, 5000,
         "mc_pmac_wait_for_action() failed - " + timeout + "\n\t5000 msec\nmc_pmac_run_action(9) failed - " +
             timeout + "\n\t5000 msec\n"},
        {PMACSIM_ACTION_OK, 1, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        PmacRig rig;
        ASSERT_EQ(rig.open(), 0);
        pmacsim_set_action_fault(0, c.fault);
        pmacsim_clear_calls();
        const long long t0 = rig.now_ms();
        CapturedMessages out;
        EXPECT_EQ(mc_pmac_run_action(rig.mci(), 9, 1, c.wait, 5000), c.rc);
        EXPECT_EQ(rig.now_ms() - t0, c.ms);
        EXPECT_EQ(out.text(), c.text);
        // no request is made without a handshake
        EXPECT_EQ(rig.calls().find("P950") == std::string::npos, c.fault == PMACSIM_TOGGLE_ZERO);
    }
}

// ---- Settings and moves ----------------------------------------------------------------------------

TEST(PmacSettings, VelocityAccelerationAndModeCodes)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    // 16383 is the largest velocity accepted. It is written to I116 as 16383 × 8000 / 524288,
    // about 249.98.
    EXPECT_EQ(mc_ops.set_velocity(m, 0, 16384), ERR_PARAM_OUT_OF_RANGE);
    ASSERT_EQ(mc_ops.set_velocity(m, 0, 16383), 0);
    EXPECT_NEAR(pmacsim_get_var(0, 'I', 116), 16383.0 * 8000 / 524288, 1e-9);
    EXPECT_EQ(m->axis[0].prog_rate, 16383);
    // Acceleration 400 on all axes writes I517 for motor 5 as 977 / 6400, about 0.1527.
    ASSERT_EQ(mc_ops.set_accel(m, MC_ALL_AXES, 400), 0);
    EXPECT_NEAR(pmacsim_get_var(0, 'I', 517), 977.0 / 6400, 1e-12);
    EXPECT_EQ(mc_ops.set_accel(m, 0, 0), ERR_PARAM_OUT_OF_RANGE);
    // Axis 6 has no motor in the stage and is inactive; axis 9 lies past the 8 axes.
    EXPECT_EQ(mc_ops.set_accel(m, 6, 10), ERR_MC_AXIS_INACTIVE);
    EXPECT_EQ(mc_ops.set_accel(m, 9, 10), ERR_MC_INVALID_AXIS);
    // Mode 1 on axis 1 lands in P252.
    ASSERT_EQ(mc_ops.set_mode(m, 1, 1), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 252), 1);
    pmacsim_clear_calls();
    ASSERT_EQ(mc_ops.set_mode(m, 1, 1), 0); // already so: nothing written
    EXPECT_EQ(pmacsim_call_count("PmacSetVariableLong"), 0);
}

// While motion is delayed, moves are only recorded, and releasing the delay starts both together.
// At 16000 counts an inch, 0.5 in is 8000 counts and -0.25 in is -4000, which the cached ipos then
// holds.
TEST(PmacMoves, HeldMovesStartTogetherOrNotAtAll)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    ASSERT_EQ(mc_ops.set_mode(m, 0, 1), 0);
    ASSERT_EQ(mc_ops.set_mode(m, 1, 1), 0);
    ASSERT_EQ(mc_ops.delay_motion(m, 1), 0);
    ASSERT_EQ(mc_ops.move(m, 0, 0.5f), 0);
    ASSERT_EQ(mc_ops.move(m, 1, -0.25f), 0);
    EXPECT_EQ(pmacsim_moving(0, 1), 0); // held
    uint8_t on = 0;
    ASSERT_EQ(mc_ops.get_delay_motion(m, &on), 0);
    EXPECT_EQ(on, 1);
    ASSERT_EQ(mc_ops.delay_motion(m, 0), 0);
    EXPECT_EQ(pmacsim_moving(0, 1), 1);
    EXPECT_EQ(pmacsim_moving(0, 2), 1);
    ASSERT_EQ(mc_wait_for_stop(m, MC_ALL_AXES), 0);
    EXPECT_EQ(pmacsim_position(0, 1), 8000);
    EXPECT_EQ(pmacsim_position(0, 2), -4000);
    EXPECT_EQ(m->axis[0].ipos, 8000);
    // cancelled: nothing moves when released
    ASSERT_EQ(mc_ops.delay_motion(m, 1), 0);
    ASSERT_EQ(mc_ops.move(m, 0, 0.0f), 0);
    ASSERT_EQ(mc_ops.cancel_delayed_motion(m), 0);
    EXPECT_EQ(pmacsim_moving(0, 1), 0);
    EXPECT_EQ(pmacsim_position(0, 1), 8000);
    // the cancelled target is no position
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
    // a relative move the cache cannot add up empties it
    ASSERT_EQ(mc_ops.set_mode(m, 0, 0), 0);
    // INT32_MAX - 10 plus 0.25 in (4000 counts) would overflow int32, so the cache is emptied
    // rather than wrapped.
    m->axis[0].ipos = INT32_MAX - 10;
    ASSERT_EQ(mc_ops.move(m, 0, 0.25f), 0);
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
    ASSERT_EQ(mc_wait_for_stop(m, 0), 0);
    m->axis[0].ipos = MC_IPOS_EMPTY - 4000;
    ASSERT_EQ(mc_ops.move(m, 0, 0.25f), 0); // a sum that is the empty mark stays empty
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
    ASSERT_EQ(mc_wait_for_stop(m, 0), 0);
    ASSERT_EQ(mc_ops.set_mode(m, 0, 1), 0);
    CapturedMessages out;
    // 1e6 inches lies far outside the travel of -1 to 1 inch.
    EXPECT_EQ(mc_ops.move(m, 0, 1e6f), ERR_MC_RANGE);
    // A move on an axis whose joystick is on is refused with its own message before ERR_MC_MISC.
    m->axis[0].joy_on = 1;
    EXPECT_EQ(mc_ops.move(m, 0, 0.1f), ERR_MC_MISC);
    EXPECT_EQ(out.text(), "mc_move_pmac() failed - " + err(ERR_MC_RANGE) +
                              "\nmc_move_pmac failed: joy_on\nmc_move_pmac() failed - " + err(ERR_MC_MISC) +
                              "\n");
}

// NaN, -2147483648 and values past the int32 range all read as the empty mark. 1234.9 counts is
// truncated to 1234. Axis 4 has no motor and reads empty in the all-axes list. An unhomed axis is
// refused with ERR_MC_NO_HOME.
TEST(PmacMoves, PositionsThatTheCardCannotGiveAreEmpty)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    const double bad[] = {std::nan(""), -2147483648.0, 1e12, -1e12};
    for (double c : bad) {
        SCOPED_TRACE(c);
        // Motor 3 drives axis 2 (Z).
        pmacsim_set_position(0, 3, c);
        int32_t counts = 0;
        ASSERT_EQ(mc_ops.get_ipos(m, 2, &counts), 0);
        EXPECT_EQ(counts, MC_IPOS_EMPTY);
    }
    pmacsim_set_position(0, 3, 1234.9);
    int32_t all[8];
    ASSERT_EQ(mc_ops.get_ipos(m, MC_ALL_AXES, all), 0);
    EXPECT_EQ(all[2], 1234);
    EXPECT_EQ(all[4], MC_IPOS_EMPTY);
    m->axis[0].home = 0;
    EXPECT_EQ(mc_ops.get_ipos(m, 0, all), ERR_MC_NO_HOME);
}

// With P162 at 2, stopping X sends &2 A to coordinate system 2 and then action 6 through P950.
TEST(PmacStop, CoordinateSystemsAndAFailedRead)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    pmacsim_set_var(0, 'P', 162, 2);
    pmacsim_clear_calls();
    ASSERT_EQ(mc_ops.stop(m, 0), 0);
    EXPECT_NE(rig.calls().find("PmacGetResponseA 0 &2 A\n"), std::string::npos);
    EXPECT_NE(rig.calls().find("PmacSetVariableLong 0 P950 6\n"), std::string::npos);
    // With no motor on Y, its coordinate system cannot be found. A warning is printed and the stop
    // goes to all axes as a single control character.
    m->axis[1].motor_num = 0;
    pmacsim_clear_calls();
    CapturedMessages out;
    ASSERT_EQ(mc_ops.stop(m, 1), 0);
    EXPECT_EQ(out.text(),
              "mc_stop_pmac() warning - Failed to get C.S. for axis Y.  Stopping all axes.  Error: " +
                  err(ERR_MC_AXIS_INACTIVE) + "\n");
    EXPECT_NE(rig.calls().find("PmacGetResponseA 0 \x01\n"), std::string::npos);
}

// ---- Homing -----------------------------------------------------------------------------------------

TEST(PmacHoming, PollLimitsWithAndWithoutZ)
{
    // When homing never ends, X gives up after 100 polls (50250 ms) and Z after 240 (120250 ms).
    // The motor is then stopped and its joystick variable, motor × 100 + 51, is back at 2.
    const struct {
        uint16_t axis;
        int motor;
        long long polls;
    } cases[] = {{0, 1, 100}, {2, 3, 240}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.axis);
        PmacRig rig;
        ASSERT_EQ(rig.setup(), 0);
        pmacsim_set_home_fault(0, c.motor, PMACSIM_HOME_ENDLESS);
        const long long t0 = rig.now_ms();
        EXPECT_EQ(mc_ops.find_home(rig.mci(), c.axis), ERR_MC_CANT_FIND_HOME);
        // each poll sleeps 500 ms; the stop after the last adds 250 ms
        EXPECT_EQ(rig.now_ms() - t0, c.polls * 500 + 250);
        EXPECT_EQ(pmacsim_moving(0, c.motor), 0);
        EXPECT_EQ(pmacsim_get_var(0, 'P', static_cast<unsigned>(c.motor * 100 + 51)), 2); // joystick back
    }
}

// A motor that never homes is tried three times, each try printing its bit masks. The run then
// fails, printing the axis status and leaving home at 0.
TEST(PmacHoming, ThreeTriesThenFailure)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    pmacsim_set_home_fault(0, 1, PMACSIM_HOME_FAILS);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.find_home(rig.mci(), 0), ERR_MC_CANT_FIND_HOME);
    const std::string text = out.text();
    for (int t = 1; t <= 3; ++t)
        EXPECT_NE(text.find("mc_find_home_pmac after try #" + std::to_string(t) +
                            ": find_home_bits 0x00000001, home_ok_bits 0x00000004\n"),
                  std::string::npos)
            << text;
    EXPECT_NE(text.find("\tAxis X status: Axis is not moving\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mc_find_home_pmac failed: find_home_bits 0x00000001, home_ok_bits 0x00000004\n"),
              std::string::npos);
    EXPECT_EQ(rig.mci()->axis[0].home, 0);
    // the motor's own flag rescues a run whose summary lost it
    pmacsim_set_home_fault(0, 1, PMACSIM_HOME_OK);
    // With P23 unreadable and the motor homing, success comes from the motor's own flag and home
    // is set.
    pmacsim_set_unreadable(0, 'P', 23, 1);
    EXPECT_EQ(mc_ops.find_home(rig.mci(), 0), 0);
    EXPECT_EQ(rig.mci()->axis[0].home, 1);
}

// A homing run of 60 s outlasts the three times the hook is asked, so the run is aborted midway.
TEST(PmacHoming, AbortStopsTheRunAndEndsIt)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    pmacsim_set_home_time_ms(60000);
    // The counter is static because the hook is a capture-free lambda and cannot hold it. It is
    // reset here because statics outlive a single test.
    static int asks;
    asks = 0;
    u_host_hooks.abortHook = [](int) { return ++asks >= 3 ? 1 : 0; };
    uint16_t axes[] = {0, 1};
    EXPECT_EQ(mc_ops.home_multiple_axes(rig.mci(), axes, 2, 0), ERR_SKYPORT_ABORTED);
    EXPECT_EQ(pmacsim_moving(0, 1), 0);
    EXPECT_EQ(pmacsim_moving(0, 2), 0);
    // After the abort both motors are stopped, the I125 and P31 bits are clear, P22 marks both
    // runs ended and P30 is 0.
    EXPECT_EQ(static_cast<int>(pmacsim_get_var(0, 'I', 125)) & 0x20000, 0);
    EXPECT_EQ(static_cast<int>(pmacsim_get_var(0, 'P', 22)) & 3, 3); // both runs marked ended
    EXPECT_EQ(pmacsim_get_var(0, 'P', 30), 0);
    EXPECT_EQ(static_cast<int>(pmacsim_get_var(0, 'P', 31)) & 0x800, 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 151), 2); // joysticks given back
}

// The hook sets the kill switch the first time homing asks it. find_home then returns
// ERR_MC_KILL_SWITCH, and P251, the joystick variable of motor 2, stays 0 rather than being given
// back.
TEST(PmacHoming, KillSwitchLeavesTheJoysticksOff)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    pmacsim_set_home_time_ms(60000);
    u_host_hooks.abortHook = [](int) {
        pmacsim_set_kill_switch(0, 1);
        return 0;
    };
    EXPECT_EQ(mc_ops.find_home(rig.mci(), 1), ERR_MC_KILL_SWITCH);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 251), 0);
}

TEST(PmacHoming, AFocusZeroIsCarriedOnlyFromARealPosition)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_set_focus_zero_to(m, 0.125f), 0);
    m->axis[2].ipos = MC_IPOS_EMPTY;
    // With P367 unreadable no current Z position is known, so the focus zero is left at 0.125.
    pmacsim_set_unreadable(0, 'P', 367, 1);
    ASSERT_EQ(mc_ops.find_home(m, 2), 0);
    EXPECT_FLOAT_EQ(mc_get_focus_zero(m), 0.125f); // no zero from a failed read
    pmacsim_set_unreadable(0, 'P', 367, 0);
    pmacsim_set_position(0, 3, 4000); // 0.25 in
    m->axis[2].ipos = MC_IPOS_EMPTY;
    ASSERT_EQ(mc_ops.find_home(m, 2), 0);
    // the old zero less where the axis was: the position the user saw stays
    EXPECT_FLOAT_EQ(mc_get_focus_zero(m), 0.125f - 0.25f);
    EXPECT_EQ(pmacsim_position(0, 3), 0);
}

// ---- Joysticks and clamps ----------------------------------------------------------------------------

TEST(PmacJoystick, EnableDisableAndTheirChecks)
{
    // Disabling all joysticks clears joy_mask and shows the host-control banner. A joystick stuck
    // on motor 2 makes enabling Y fail and leaves its joy_on at 0. Enabling X sets bit 0 of
    // joy_mask and empties X's cached position.
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_ops.disable_joystick(m, MC_ALL_AXES), 0);
    EXPECT_EQ(m->joy_mask, 0);
    char shown[100];
    pmacsim_display(0, shown, sizeof shown);
    EXPECT_STREQ(shown, "************* HOST CONTROL ************************** HOST CONTROL *************");
    pmacsim_set_joystick_stuck(0, 2, 1);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.enable_joystick(m, 1), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(out.text(), "Axis Y failed to enable joystick\nmc_enable_joy() failed - " +
                              err(ERR_MC_JOYSTICK_ENABLE) + "\n");
    EXPECT_EQ(m->axis[1].joy_on, 0);
    ASSERT_EQ(mc_ops.enable_joystick(m, 0), 0);
    EXPECT_EQ(m->joy_mask, 1);
    EXPECT_EQ(m->axis[0].ipos, MC_IPOS_EMPTY);
}

// A third argument of 1 queues the axis and 2 carries the queue out. A failure on a queued axis
// clears the queue mask, and X's P151 ends at 0.
TEST(PmacJoystick, QueueNamesTheAxisOrTheMotor)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    pmacsim_set_joystick_stuck(0, 2, 1);
    ASSERT_EQ(mc_ops.queue_joystick(m, 0, 1), 0);
    ASSERT_EQ(mc_ops.queue_joystick(m, 1, 1), 0);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.queue_joystick(m, 0, 2), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(out.text(), "Axis Y failed to disable joystick\nmc_queue_joystick_pmac() failed - " +
                              err(ERR_MC_JOYSTICK_ENABLE) + "\n");
    EXPECT_EQ(pmac::module().queued_mask, 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 151), 0);
    // a motor that no axis drives any more
    ASSERT_EQ(mc_ops.queue_joystick(m, 1, 1), 0);
    // Axis 1 now drives motor 6, so the failing motor 2 belongs to no axis and the message names
    // the motor instead.
    m->axis[1].motor_num = 6;
    out.clear();
    EXPECT_EQ(mc_ops.queue_joystick(m, 0, 2), ERR_MC_JOYSTICK_ENABLE);
    EXPECT_EQ(out.text().rfind("Motor #2 failed to disable joystick\n", 0), 0u);
    EXPECT_EQ(mc_ops.queue_joystick(m, 8, 0), ERR_MC_INVALID_AXIS);
    // Axis 8 is past the axes, and mode 4 is past the accepted modes.
    EXPECT_EQ(mc_ops.queue_joystick(m, 0, 4), ERR_PARAM_OUT_OF_RANGE);
}

// Clamping writes 0 to M197 and then reads back as clamped; unclamping all axes reads back as
// unclamped.
TEST(PmacClamp, ClampUnclampAndTheParkCheck)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    pmacsim_set_var(0, 'P', 182, 0x400);
    ASSERT_EQ(mc_ops.clamp_stage(m, 0), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'M', 197), 0);
    uint8_t clamped = 0;
    ASSERT_EQ(mc_ops.is_stage_clamped(m, 0, &clamped), 0);
    EXPECT_EQ(clamped, 1);
    ASSERT_EQ(mc_ops.unclamp_stage(m, MC_ALL_AXES), 0);
    ASSERT_EQ(mc_ops.is_stage_clamped(m, 0, &clamped), 0);
    EXPECT_EQ(clamped, 0);
    // the park state cannot be read: its default says clamped after an unclamp
    pmacsim_set_unreadable(0, 'M', 197, 1);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.unclamp_stage(m, 0), ERR_MC_CLAMP_STAGE);
    EXPECT_EQ(out.text(),
              "Axis X failed to unclamp\nmc_clamp_stage() failed - " + err(ERR_MC_CLAMP_STAGE) + "\n");
    EXPECT_EQ(mc_ops.is_stage_clamped(m, 8, &clamped), ERR_MC_INVALID_AXIS);
}

// ---- Label --------------------------------------------------------------------------------------------

TEST(PmacLabel, CentredOnTwoLinesOfFortyColumns)
{
    // The label becomes two 40-column lines of 80 characters plus a terminator, each trimmed and
    // centred with the odd space on the right. The lambda puts (40 - length) / 2 spaces before the
    // text, so TOP gets 18 spaces before it and 19 after.
    const std::string blank(40, ' ');
    auto line = [](const std::string &s) {
        std::string l(40, ' ');
        l.replace((40 - s.size()) / 2, s.size(), s);
        return l;
    };
    const std::string forty_a(40, 'a');
    // A null label is all blanks, and a newline forces the break. A word past 40 columns is cut at
    // 40, so the 50 x's lose 10 and "a" starts the second line. Quotes and tabs become spaces, so
    // "say  hi  now" (12 columns) starts at column 14. An 80-character text fills both lines as it
    // stands, with its final quote turned into a space.
    const struct {
        const char *text;
        std::string out;
    } cases[] = {
        {nullptr, blank + blank},
        {"ABCDEFGH", std::string(16, ' ') + "ABCDEFGH" + std::string(16, ' ') + blank},
        {"TOP\nBOTTOM", line("TOP") + line("BOTTOM")},
        {"  one two three four five six seven eight nine  ",
         line("one two three four five") + line("six seven eight nine")},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx a", std::string(40, 'x') + line("a")},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", forty_a + blank},
        {"say \"hi\"\tnow", line("say  hi  now") + blank},
        {"0123456789012345678901234567890123456789012345678901234567890123456789012345678\"",
         "0123456789012345678901234567890123456789012345678901234567890123456789012345678 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        char out[81];
        ASSERT_EQ(mc_pmac_format_label(c.text, out), 0);
        EXPECT_EQ(std::string(out), c.out);
    }
}

// With P27 at 21 no label is sent at all. At 0 the label goes out as a DISPLAY command, with HELLO
// centred after (40 - 5) / 2 = 17 spaces.
TEST(PmacLabel, KillSwitchSendsNoLabel)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    pmacsim_set_var(0, 'P', 27, 21);
    pmacsim_clear_calls();
    ASSERT_EQ(mc_ops.fkey_label(rig.mci(), "HELLO"), 0);
    EXPECT_EQ(pmacsim_call_count("PmacGetResponseA"), 0);
    pmacsim_set_var(0, 'P', 27, 0);
    ASSERT_EQ(mc_ops.fkey_label(rig.mci(), "HELLO"), 0);
    EXPECT_NE(rig.calls().find("PmacGetResponseA 0 DISPLAY \"" + std::string(17, ' ') + "HELLO"),
              std::string::npos);
}

// ---- Events -----------------------------------------------------------------------------------------------

TEST(PmacEvents, TheInterruptWakesTheDeviceThread)
{
    // Position reports turn the device's events on. With P996 at 4, the emitted character wakes
    // the device thread with the rig's description as context. get_event then gives event 2 with
    // data 4, and no further data is pending.
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    ASSERT_EQ(mc_ops.enable_pos_report(rig.mci()), 0); // the device's events on
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_NO_DATA);
    pmacsim_set_var(0, 'P', 996, 4);
    pmacsim_emit(0, 0x0E);
    ASSERT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_TYPE_MOTION);
    EXPECT_EQ(info.context, rig.mci());
    int event = -1, data = -1;
    ASSERT_EQ(mc_ops.get_event(rig.mci(), &event, &data), 0);
    EXPECT_EQ(event, 2);
    EXPECT_EQ(data, 4);
    EXPECT_EQ(dev_data_read(DEV_TYPE_MOTION, &info, 0), DEV_NO_DATA);
}

TEST(PmacEvents, CharactersByProgramVersionAndPositionReports)
{
    PmacRig rig;
    ASSERT_EQ(rig.setup(), 0);
    mc_info_t *m = rig.mci();
    int event = -1, data = -1;
    pmacsim_emit(0, 0x02); // a function key of older programs only
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    EXPECT_EQ(event, 0);
    pmacsim_set_var(0, 'P', 996, 9);
    pmacsim_emit(0, 0x0E);
    // P996 at 9 is not accepted as event data, and the read fails.
    EXPECT_EQ(mc_ops.get_event(m, &event, &data), ERR_MC_RECV_FAILED);
    ASSERT_EQ(mc_ops.enable_pos_report(m), 0);
    pmacsim_set_position(0, 1, 8000);
    pmacsim_emit(0, 0x01);
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    EXPECT_EQ(event, 1);
    EXPECT_NE(m->axis[0].pos_rep, 0.5f); // reports just switched on are not trusted yet
    // After 3 s on the virtual clock the reports are used: 8000 counts is 0.5 in.
    rig.clock.advance(std::chrono::seconds(3));
    pmacsim_emit(0, 0x01);
    ASSERT_EQ(mc_ops.get_event(m, &event, &data), 0);
    EXPECT_FLOAT_EQ(m->axis[0].pos_rep, 0.5f);
    pmacsim_emit(0, 0x03);
    // Processing the next character sets the state to RESET.
    ASSERT_EQ(mc_ops.process_events(m), 0);
    EXPECT_EQ(m->state, MC_STATE_RESET);
}

// Reports on all axes write P168 and P568, for motors 1 and 5, and flag the axes those motors
// drive. Axis 6 has no motor and stays off.
TEST(PmacEvents, AxisPositionReports)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    ASSERT_EQ(mc_ops.axis_pos_report(m, MC_ALL_AXES, 1), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 168), 1);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 568), 1);
    EXPECT_EQ(m->axis[3].pos_report, 1);
    EXPECT_EQ(m->axis[6].pos_report, 0); // no motor
    ASSERT_EQ(mc_ops.axis_pos_report(m, 1, 0), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 268), 0);
    EXPECT_EQ(m->axis[1].pos_report, 0);
    CapturedMessages out;
    EXPECT_EQ(mc_ops.axis_pos_report(m, 9, 1), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(out.text(), "axis 9\nmc_axis_pos_report_pmac() failed - " + err(ERR_MC_INVALID_AXIS) + "\n");
}

// At 1.7 the event code is read from P995. The same code read again at once gives 0 and is
// returned again 600 ms later, while a new code is returned at once. Code 5 also sets the state to
// ESTOP.
TEST(PmacEvents, OlderProgramsDebounceTheEventCode)
{
    PmacRig rig(qx::test::kPmacStage, 1, 7);
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    pmacsim_set_var(0, 'P', 995, 4);
    int event = -1;
    ASSERT_EQ(mc_pmac_read_event(m, &event), 0);
    EXPECT_EQ(event, 4);
    ASSERT_EQ(mc_pmac_read_event(m, &event), 0);
    EXPECT_EQ(event, 0);
    rig.clock.advance(std::chrono::milliseconds(600));
    ASSERT_EQ(mc_pmac_read_event(m, &event), 0);
    EXPECT_EQ(event, 4);
    pmacsim_set_var(0, 'P', 995, 5);
    ASSERT_EQ(mc_pmac_read_event(m, &event), 0);
    EXPECT_EQ(event, 5);
    EXPECT_EQ(m->state, MC_STATE_ESTOP);
}

// The file named by QX_PMACSIM_CONTROL is read on the reset after the rig's own setup. It sets
// card 0 to version 2.4, P182 to 1024 and a stuck toggle, and the nonsense line does not stop the
// open. The variable is unset right after the open so later resets do not read it.
TEST(PmacSimulator, ControlFileFromTheEnvironment)
{
    PmacRig rig;
    const std::string control = rig.dir.file("control.txt");
    qx::test::write_file(control, "# a card running an older program\n"
                                  "version 0 2 4\n"
                                  "var 0 P 182 1024\n"
                                  "action-fault 0 toggle-stuck\n"
                                  "nonsense\n");
    ::setenv("QX_PMACSIM_CONTROL", control.c_str(), 1);
    pmacsim_reset();
    pmacsim_set_time_source(qx::test::pmac_now, nullptr);
    ASSERT_EQ(rig.open(), 0);
    ::unsetenv("QX_PMACSIM_CONTROL");
    EXPECT_EQ(rig.mci()->fw_major, 2);
    EXPECT_EQ(rig.mci()->fw_minor, 4);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 182), 1024);
    // The stuck toggle from the file makes action 4 time out after its 500 ms.
    EXPECT_EQ(mc_pmac_run_action(rig.mci(), 4, 1, 0, 500), ERR_MC_RECV_TIMEOUT);
    // Control text can also be passed directly: "kill 0 1" sets P27 to 21, the value the label
    // test sees as the kill switch.
    EXPECT_EQ(pmacsim_control("kill 0 1\nhome-fault 0 9\n"), 1);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 27), 21);
}

TEST(PmacMisc, FixedAnswersAndTheClosedLoopQueries)
{
    PmacRig rig;
    ASSERT_EQ(rig.open(), 0);
    mc_info_t *m = rig.mci();
    // Fixed answers: family 2 and 8 axes. No external closed loop is reported on the axes asked,
    // though enabling it is accepted.
    EXPECT_EQ(mc_ops.controller_family(), 2);
    EXPECT_EQ(mc_ops.max_axes(), 8);
    uint8_t v = 9;
    EXPECT_EQ(mc_ops.get_supports_external_closed_loop(m, 2, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(mc_ops.get_external_closed_loop_amp_fault(m, 8, &v), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_ops.set_external_closed_loop_enabled(m, 2, 1), 0);
    // Vector motion is stored in P29 and read back from it.
    ASSERT_EQ(mc_ops.vect_motion(m, 1), 0);
    EXPECT_EQ(pmacsim_get_var(0, 'P', 29), 1);
    ASSERT_EQ(mc_ops.get_vect_motion(m, &v), 0);
    EXPECT_EQ(v, 1);
    // With P86 at 5, auto focus and its zero both read as set.
    pmacsim_set_var(0, 'P', 86, 5);
    ASSERT_EQ(mc_ops.is_auto_focus_enabled(m, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(mc_ops.is_auto_focus_zero_set(m, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(mc_ops.auto_focus_zero_clear(m), ERR_MC_WRONG_VERSION); // 3.2 and later
    char name[64] = {};
    uint16_t major = 0, minor = 0;
    // The name TSTAGE and the version 2.1 match the stage's CONFIG TSTAGE 2 1 line.
    ASSERT_EQ(mc_ops.get_config(m, name, &major, &minor), 0);
    EXPECT_STREQ(name, "TSTAGE");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 1);
    pmacsim_clear_calls();
    // Only the low part of the handle reaches the flush call: 0x100000005 flushes 5.
    EXPECT_EQ(mc_ops.clear_comm(static_cast<qx_handle_t>(0x100000005LL)), 0);
    EXPECT_NE(rig.calls().find("PmacFlush 5\n"), std::string::npos);
}

} // namespace
