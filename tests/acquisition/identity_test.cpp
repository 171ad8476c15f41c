/*
 * Tests how an instrument record is checked against, and written to, the identity stored on an
 * emulated linked board, how camera, frame grabber, board software version and light types are
 * checked for compatibility, and how power-up picks a per-board routine from a replaceable table.
 * agree fills a record that matches the board, and each case changes fields from there. Tests that
 * change the power-on table keep a scoped copy, so hooks set in one test do not reach the next.
 * CapturedMessages collects the text the checks print, which is compared in full.
 */
#include <functional>

#include "../serial/board_fixture.h"
#include "power/power_on_table.h"
#include "test_support.h"

namespace qx::test {
namespace {

// A record that agrees with the emulated board's stored identity.
void agree(sys_info_t *r)
{
    // These values equal what the emulated board stores, as CompareOffCopiesTheStoredIdentity
    // reads back (serial 123456, date 2310, system type 5, light 1).
    r->sysType = 5;
    r->instrBdType = SB_BD_XRTV;
    r->cameraType = 1;
    r->lightType = 1;
    r->sysSerial = 123456;
    r->sysDate = 2310;
}

TEST(Identity, EachMismatchInOrder)
{
    // change is applied after agree; an empty message means the check must pass with 0 and print
    // nothing.
    struct Case {
        const char *name;
        std::function<void(sys_info_t *)> change;
        const char *message;
    };
    // The checks stop at the first mismatch, in the order system, camera, light, serial, date: the
    // camera and light case changes both fields but only the camera line is printed. Each message
    // gives the record's value first and the board's second.
    const Case cases[] = {
        {"agree", [](sys_info_t *) {}, ""},
        {"system", [](sys_info_t *r) { r->sysType = 7; },
         "System type mismatch\nCal file says BriskXRTV, instrument EEPROM says BriskXR\n"},
        {"camera and light",
         [](sys_info_t *r) {
             r->cameraType = 6;
             r->lightType = 2;
         },
         "Camera type mismatch\nCal file says TM6705, instrument EEPROM says XC77CE\n"},
        {"light", [](sys_info_t *r) { r->lightType = 2; },
         "Light type mismatch\nCal file says Diode, instrument EEPROM says HeNe\n"},
        {"serial", [](sys_info_t *r) { r->sysSerial = 99; },
         "System serial number mismatch\nCal file says 99, instrument EEPROM says 123456\n"},
        {"date", [](sys_info_t *r) { r->sysDate = 2201; },
         "System date mismatch\nCal file says 2201, instrument EEPROM says 2310\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board for every case, so one case's change cannot leak into the next.
        LinkedBoard b(Family::xrtv);
        agree(b.instr);
        c.change(b.instr);
        CapturedMessages m;
        // Any non-empty expected message means ERR_SB_INST_CONFIG; otherwise the check returns 0.
        EXPECT_EQ(inst_check_identity(b.instr, 1), *c.message ? ERR_SB_INST_CONFIG : 0);
        EXPECT_EQ(m.text(), c.message);
    }
}

TEST(Identity, CompareOffCopiesTheStoredIdentity)
{
    LinkedBoard b(Family::xrtv);
    // With comparison off, differing fields raise no error and are overwritten with the board's
    // stored values.
    b.instr->sysSerial = 1;
    b.instr->lightType = 3;
    EXPECT_EQ(inst_check_identity(b.instr, 0), 0);
    EXPECT_EQ(b.instr->sysSerial, 123456);
    EXPECT_EQ(b.instr->lightType, 1);
    EXPECT_EQ(b.instr->sysDate, 2310);
    EXPECT_EQ(b.instr->sysType, 5);
}

TEST(Identity, WriteOrderAndBoardsWithoutALink)
{
    LinkedBoard b(Family::xrtv);
    agree(b.instr);
    b.instr->sysSerial = 777;
    b.instr->cameraType = SB_CAM_TM6710;
    // Earlier traffic is cleared so only the identity write's requests are counted.
    b.emu.clear_frames();
    ASSERT_EQ(inst_write_identity(b.instr), 0);
    const auto frames = b.requests();
    ASSERT_EQ(frames.size(), 6u);
    std::vector<std::string> names;
    for (const auto &f : frames)
        names.push_back(ur_cmd_str(b.instr->instrHandle, f[1]));
    EXPECT_EQ(names, (std::vector<std::string>{"UZ1_EE_SYSTEM_SET_CMD", "UZ1_EE_CAMERA_SET_CMD",
                                               "UZ1_EE_LIGHT_SET_CMD", "UZ1_EE_INSTRBD_SET_CMD",
                                               "UZ1_EE_SERIAL_SET_CMD", "UZ1_EE_SYSDATE_SET_CMD"}));
    EXPECT_EQ(b.emu.state().serial, 777u);
    EXPECT_EQ(b.emu.state().camera, SB_CAM_TM6710);
    // Once written, the board holds the record's values, so a compare-on check passes.
    EXPECT_EQ(inst_check_identity(b.instr, 1), 0);
    // A CAN board record has nothing to compare and passes, while a KV board is refused by both
    // the check and the write.
    sys_info_t can{};
    can.instrBdType = SB_BD_CAN;
    EXPECT_EQ(inst_check_identity(&can, 1), 0);
    can.instrBdType = SB_BD_KV;
    EXPECT_EQ(inst_check_identity(&can, 1), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(inst_write_identity(&can), ERR_WRONG_INSTR_BOARD);
}

TEST(Identity, TundraBoardType)
{
    // Saves the power-on table and restores it when the test ends, since the Tundra reader is
    // replaced below.
    power::ScopedPowerOnTable keep(power::power_on_table());
    auto &t = power::power_on_table();
    sys_info_t r{};
    r.instrBdType = SB_BD_TUNDRA;
    // Without a reader the check cannot get the board type and returns ERR_NOT_IMPLEMENTED.
    t.tundraBoardType = nullptr; // no board-type reader installed
    EXPECT_EQ(inst_check_identity(&r, 1), ERR_NOT_IMPLEMENTED);
    // The reader reports a type other than the Tundra board's, so the check fails and the message
    // prints that type as None.
    t.tundraBoardType = [](sys_info_t *, int *type) {
        *type = 12;
        return 0;
    };
    CapturedMessages m;
    EXPECT_EQ(inst_check_identity(&r, 1), ERR_SB_INST_CONFIG);
    EXPECT_EQ(m.text(),
              "Instrument board type mismatch\nCal file says Tundra, instrument EEPROM says None\n");
}

// One row of the compatibility table: the record's grabber, camera, board and board software
// version, light type, the expected return, and the expected text, where null means the text is
// not checked.
struct CompatCase {
    const char *name;
    int grabber, camera, board, version, light;
    int rc;
    const char *message;
};

TEST(Identity, CompatibilityTable)
{
    // On XRTV boards software version 6 is refused and 7 accepted with this camera; on TVR the S
    // variant is reported under the plain camera name; the custom camera is refused on a TVR board
    // even at version 7. A grabber of none or RPC accepts any known camera.
    const CompatCase cases[] = {
        {"unknown camera", SB_FG_NONE, 0, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG, "Unknown camera type\n"},
        {"FireWire refuses TM6710", SB_FG_FIREWIRE, SB_CAM_TM6710, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG,
         "FireWire frame grabber is incompatible with camera type TM6710\n"},
        {"FireWire takes SCA640", SB_FG_FIREWIRE, SB_CAM_SCA640, SB_BD_NOTNEEDED, 0, 1, 0, ""},
        {"Matrox refuses DGFLY640", SB_FG_MATROX, SB_CAM_DGFLY640, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG,
         "Matrox frame grabber is incompatible with camera type DGFLY640\n"},
        {"Matrox refuses camera 20", SB_FG_MATROX, 20, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG, nullptr},
        {"XC7500 on XRTV 6", SB_FG_MATROX, SB_CAM_XC7500, SB_BD_XRTV, 6, 1, ERR_SB_INST_CONFIG,
         "XRTV instr software version 6 is incompatible with camera type XC7500.\n"},
        {"XC7500 on XRTV 7", SB_FG_MATROX, SB_CAM_XC7500, SB_BD_XRTV, 7, 1, 0, ""},
        {"XC7500S on TVR 5", SB_FG_PULSAR, SB_CAM_XC7500S, SB_BD_TVR, 5, 1, ERR_SB_INST_CONFIG,
         "TVR instr software version 5 is incompatible with camera type XC7500.\n"},
        {"Custom on TVR 7", SB_FG_CORONA, SB_CAM_CUSTOM, SB_BD_TVR, 7, 1, ERR_SB_INST_CONFIG,
         "TVR instr software version 7 is incompatible with camera type CUSTOM.\n"},
        {"CameraLink ADIMEC1000", SB_FG_CAMERALINK, SB_CAM_ADIMEC1000, SB_BD_NOTNEEDED, 0, 1, 0, ""},
        {"GigE refuses ADIMEC1000", SB_FG_GIGE, SB_CAM_ADIMEC1000, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG,
         "GigE frame grabber is incompatible with camera type ADIMEC1000\n"},
        {"X64LVDS SU320", SB_FG_X64LVDS, SB_CAM_SU320, SB_BD_NOTNEEDED, 0, 1, 0, ""},
        {"FlashBus PIA640", SB_FG_FLASHBUS, SB_CAM_PIA640, SB_BD_NOTNEEDED, 0, 1, ERR_SB_INST_CONFIG,
         nullptr},
        {"None takes anything", SB_FG_NONE, SB_CAM_A504K, SB_BD_NOTNEEDED, 0, 1, 0, ""},
        {"RPC takes anything", SB_FG_RPC, SB_CAM_DGFLY640, SB_BD_NOTNEEDED, 0, 1, 0, ""},
        {"unknown light", SB_FG_NONE, SB_CAM_XC77CE, SB_BD_NOTNEEDED, 0, 6, ERR_SB_INST_CONFIG,
         "Unknown light type\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sys_info_t r{};
        r.frameGrabberType = c.grabber;
        r.cameraType = c.camera;
        r.instrBdType = c.board;
        r.instrSwVersion = static_cast<uint8_t>(c.version);
        r.lightType = c.light;
        CapturedMessages m;
        EXPECT_EQ(inst_check_compatibility(&r), c.rc);
        // Rows whose text is null check only the return and instrOn.
        if (c.message) {
            EXPECT_EQ(m.text(), c.message);
        }
        // instrOn is set to 1 exactly when the record is compatible and to 0 otherwise.
        EXPECT_EQ(r.instrOn, c.rc == 0 ? 1 : 0);
    }
}

TEST(Identity, PowerUpEntryDispatch)
{
    power::ScopedPowerOnTable keep(power::power_on_table());
    auto &t = power::power_on_table();
    sys_info_t r{};
    r.cameraType = SB_CAM_VIDICON;
    r.lightType = 1;
    r.instrBdType = SB_BD_KV;
    // A KV board is refused before any table entry is consulted.
    EXPECT_EQ(inst_on(&r), ERR_WRONG_INSTR_BOARD);
    t.ftp = nullptr;
    r.instrBdType = SB_BD_FTP; // a family whose sequence is not installed
    // A board family whose table entry is null returns ERR_NOT_IMPLEMENTED and leaves instrOn at
    // 0.
    EXPECT_EQ(inst_on(&r), ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(r.instrOn, 0);
    r.instrBdType = SB_BD_XRTV;
    // Static so the captureless lambdas stored in the table can record into it; cleared so a rerun
    // starts empty.
    static std::vector<std::string> ran;
    ran.clear();
    t.xrtv = [](sys_info_t *) -> int {
        ran.push_back("xrtv");
        return 0;
    };
    t.tvr = [](sys_info_t *) -> int {
        ran.push_back("tvr");
        return 0;
    };
    t.tvrWaveMonitor = [](sys_info_t *) -> int {
        ran.push_back("tvr wave monitor");
        return 0;
    };
    t.can = [](sys_info_t *) -> int {
        ran.push_back("can");
        return ERR_CAN_NOT_CONNECTED;
    };
    EXPECT_EQ(inst_on(&r), 0);
    EXPECT_EQ(r.instrOn, 1);
    // Power-up on an XRTV board with a VIDICON camera also sets noIntensAvg.
    EXPECT_EQ(r.noIntensAvg, 1); // VIDICON on XRTV
    r.instrBdType = SB_BD_TVR;
    // On a TVR board the system type picks the routine: SB_SYS_WSTVR runs the wave-monitor entry
    // and SB_SYS_TVR the plain one, in the order the final check expects.
    r.sysType = SB_SYS_WSTVR;
    EXPECT_EQ(inst_on(&r), 0);
    r.sysType = SB_SYS_TVR;
    EXPECT_EQ(inst_on(&r), 0);
    // instrOn is reset first so the test shows that the CAN routine's error comes back unchanged
    // and leaves instrOn at 0.
    r.instrOn = 0;
    r.instrBdType = SB_BD_CAN;
    EXPECT_EQ(inst_on(&r), ERR_CAN_NOT_CONNECTED);
    EXPECT_EQ(r.instrOn, 0);
    // A board that is not needed runs no routine and returns 0, so ran ends with the four entries
    // above.
    r.instrBdType = SB_BD_NOTNEEDED;
    EXPECT_EQ(inst_on(&r), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"xrtv", "tvr wave monitor", "tvr", "can"}));
}

TEST(Identity, ShippedCalibrationSamplesPassTheCompatibilityChecks)
{
    for (const char *name : {"xrtv_pifoc.cal", "tvr_wave_monitor.cal", "can_lyra.cal", "tundra.cal",
                             "ftp_system.cal", "tvr.cal", "jif.cal"}) {
        SCOPED_TRACE(name);
        // Each calibration is read into slot 1 and copied, so changes made below leave sysInfo
        // untouched.
        ASSERT_EQ(sb_readCal(1, (std::string(QX_CAL_EXAMPLES) + "/" + name).c_str()), 0);
        sys_info_t r = sysInfo[1];
        // Set high enough to pass the version limits seen in CompatibilityTable, where 7 already
        // passes.
        r.instrSwVersion = 14;
        if (r.cameraType == SB_CAM_CUSTOM)
            r.instrBdType = SB_BD_NOTNEEDED; // no custom-camera set-up over a link here
        CapturedMessages m;
        EXPECT_EQ(inst_check_compatibility(&r), 0) << m.text();
    }
}

} // namespace
} // namespace qx::test
