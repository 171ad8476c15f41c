// The power-up entry: the board family's power-on sequence, the identity stored on
// the instrument board against the calibration, and the camera / frame-grabber /
// light combination.
#include <cstdint>
#include <initializer_list>

#include "calibration/cal_read_state.h"
#include "platform/c_entry.h"
#include "power/power_on_table.h"
#include "power/power_sequences.h"
#include "qx/can_power.h"
#include "qx/power.h"
#include "qx/serial.h"

namespace qx::power {

// Builds the table on the first call as a function-local static and returns a reference to it.
// Every caller therefore shares the same entries, and a change made through the reference applies
// to all later power-ups.
PowerOnTable &power_on_table()
{
    static PowerOnTable table{.xrtv = xr_inst_on,
                              .tvr = tvr_inst_on,
                              .tvrWaveMonitor = kst_inst_on,
                              .tundra = tundra_power_on,
                              .jif = jif_inst_on,
                              .ftp = ftp_inst_on,
                              .can = can_inst_on,
                              .tundraBoardType = tundra_board_type};
    return table;
}

} // namespace qx::power

using qx::power::power_on_table;

namespace {

// An empty table entry yields ERR_NOT_IMPLEMENTED instead of a call through a null pointer, so an
// uninstalled sequence shows up as an ordinary error code.
int run(int (*sequence)(sys_info_t *), sys_info_t *r)
{
    return sequence ? sequence(r) : ERR_NOT_IMPLEMENTED;
}

// Prints the heading, then the calibration value and the stored value side by side, and returns
// ERR_SB_INST_CONFIG so a caller can return the mismatch directly.
int mismatch(const char *what, const char *cal, const char *stored)
{
    u_msg_sink("%s", what);
    u_msg_sink("Cal file says %s, instrument EEPROM says %s\n", cal, stored);
    return ERR_SB_INST_CONFIG;
}

// The integer form, used for the serial number and the date, which have no name lookup.
int mismatch(const char *what, int cal, int stored)
{
    u_msg_sink("%s", what);
    u_msg_sink("Cal file says %d, instrument EEPROM says %d\n", cal, stored);
    return ERR_SB_INST_CONFIG;
}

// A linear scan that returns false for an empty list. It is also used for board types despite its
// parameter name.
bool one_of(int camera, std::initializer_list<int> list)
{
    for (int c : list)
        if (c == camera)
            return true;
    return false;
}

// Names both the frame grabber and the camera, and returns the same configuration error as the
// other checks.
int incompatible(const sys_info_t *r)
{
    u_msg_sink("%s frame grabber is incompatible with camera type %s\n",
               sb_frame_grabber_name(r->frameGrabberType), sb_camera_type_name(r->cameraType));
    return ERR_SB_INST_CONFIG;
}

// The instrument software version a camera needs on boards XRTV and TVR.
int version_check(const sys_info_t *r, int xrtv, int tvr, const char *name)
{
    const int v = r->instrSwVersion;
    // Only XRTV and TVR boards have a minimum; any other board passes with any version. For
    // example, an XC7500 needs 7 on XRTV and 6 on TVR, so version 6 fails on XRTV but passes on
    // TVR.
    if (r->instrBdType == SB_BD_XRTV && v < xrtv) {
        u_msg_sink("XRTV instr software version %d is incompatible with camera type %s.\n", v, name);
        return ERR_SB_INST_CONFIG;
    }
    if (r->instrBdType == SB_BD_TVR && v < tvr) {
        u_msg_sink("TVR instr software version %d is incompatible with camera type %s.\n", v, name);
        return ERR_SB_INST_CONFIG;
    }
    return 0;
}

} // namespace

// Checks the camera against the frame grabber, the board's software version and the light type.
// Only when everything passes does it set instrOn, and possibly noIntensAvg; any failure returns
// before either field is touched.
int inst_check_compatibility(sys_info_t *r)
try {
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    const int cam = r->cameraType;
    if (cam == SB_CAM_UNKNOWN) {
        u_msg_sink("Unknown camera type\n");
        return ERR_SB_INST_CONFIG;
    }
    switch (r->frameGrabberType) {
    case SB_FG_MATROX:
    case SB_FG_PULSAR:
    case SB_FG_GENESIS:
    case SB_FG_BANDIT:
    case SB_FG_PC2VISION:
    case SB_FG_CORONA: {
        // For these grabbers the camera code must lie in 1..19 and must not be one of the three
        // listed cameras. Those three are accepted only by FireWire or by grabbers that take any
        // camera.
        if (cam < 1 || cam > 19 || one_of(cam, {SB_CAM_INFRACAMA, SB_CAM_DGFLY640, SB_CAM_DGFLY1024}))
            return incompatible(r);
        int rc = 0;
        if (cam == SB_CAM_XC7500 || cam == SB_CAM_XC7500S) {
            rc = version_check(r, 7, 6, "XC7500");
        } else if (cam == SB_CAM_CUSTOM) {
            rc = version_check(r, 13, 8, "CUSTOM");
            // The custom camera's extra setup runs only after its version check passes, and only
            // on the XRTV, TVR and FTP boards.
            if (rc == 0 && one_of(r->instrBdType, {SB_BD_XRTV, SB_BD_TVR, SB_BD_FTP}))
                rc = uz_custom_camera(r);
        }
        if (rc != 0)
            return rc;
        break;
    }
    case SB_FG_FIREWIRE:
        if (!one_of(cam, {SB_CAM_DGFLY640, SB_CAM_DGFLY1024, SB_CAM_A311F, SB_CAM_A312F, SB_CAM_DGFLY6200,
                          SB_CAM_SCA640}))
            return incompatible(r);
        break;
    case SB_FG_CAMERALINK:
        if (!one_of(cam, {SB_CAM_CUSTOM, SB_CAM_TM6710, SB_CAM_BASLER, SB_CAM_IMPERXVGA, SB_CAM_ADIMEC1000,
                          SB_CAM_TM6740, SB_CAM_ADIMEC4050, SB_CAM_ADIMEC4150, SB_CAM_E2V7899, SB_CAM_A504K}))
            return incompatible(r);
        break;
    case SB_FG_FLASHBUS:
        if (cam != SB_CAM_CUSTOM)
            return incompatible(r);
        break;
    case SB_FG_GIGE:
        if (!one_of(cam, {SB_CAM_CUSTOM, SB_CAM_PIA640, SB_CAM_PIA1000, SB_CAM_SCA640G}))
            return incompatible(r);
        break;
    case SB_FG_X64LVDS:
        if (!one_of(cam, {SB_CAM_CUSTOM, SB_CAM_SU320}))
            return incompatible(r);
        break;
    default: // None and RPC take any camera
        break;
    }
    // Light types 1 through 5 are accepted, whatever the grabber.
    if (r->lightType < 1 || r->lightType > 5) {
        u_msg_sink("Unknown light type\n");
        return ERR_SB_INST_CONFIG;
    }
    const int bd = r->instrBdType;
    // Intensity averaging is switched off for every Tundra board, and for XRTV, TVR and JIF boards
    // with the three listed cameras. The flag is only ever set here, never cleared, so a 1 from
    // earlier stays.
    if (bd == SB_BD_TUNDRA || (one_of(bd, {SB_BD_XRTV, SB_BD_TVR, SB_BD_JIF}) &&
                               one_of(cam, {SB_CAM_VIDICON, SB_CAM_INFRACAMA, SB_CAM_CID2250})))
        r->noIntensAvg = 1;
    r->instrOn = 1;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int inst_on(sys_info_t *r)
try {
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    auto &t = power_on_table();
    int rc;
    switch (r->instrBdType) {
    case SB_BD_XRTV:
        rc = run(t.xrtv, r);
        break;
    case SB_BD_TVR:
        // A TVR board uses the wave-monitor sequence when the system type is KST or WSTVR, and the
        // plain TVR sequence otherwise.
        rc = run(r->sysType == SB_SYS_KST || r->sysType == SB_SYS_WSTVR ? t.tvrWaveMonitor : t.tvr, r);
        break;
    case SB_BD_TUNDRA:
        rc = run(t.tundra, r);
        break;
    case SB_BD_JIF:
        rc = run(t.jif, r);
        break;
    case SB_BD_FTP:
        rc = run(t.ftp, r);
        break;
    case SB_BD_CAN:
        rc = run(t.can, r);
        break;
    // A board that needs no power-on sequence still goes through the compatibility check below.
    case SB_BD_NOTNEEDED:
        rc = 0;
        break;
    default:
        // An unrecognised board returns here, so the compatibility check is skipped and instrOn is
        // left as it was.
        return qx::cal::report_no_calibration(r, "inst_on", ERR_WRONG_INSTR_BOARD);
    }
    if (rc != 0)
        return rc;
    // The compatibility check runs only after the power-on sequence has succeeded.
    return inst_check_compatibility(r);
} catch (...) {
    return qx::c_entry_failed();
}

// With compare equal to 0, loads the identity stored on the board into r. With compare nonzero,
// checks r against the stored identity and reports the first field that differs.
int inst_check_identity(sys_info_t *r, int compare)
try {
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    // CAN boards and boards marked as not needed have no stored identity to read or check.
    if (r->instrBdType == SB_BD_CAN || r->instrBdType == SB_BD_NOTNEEDED)
        return 0;
    // For a Tundra board, only the board type is read, through the table. Without compare, nothing
    // is copied into r.
    if (r->instrBdType == SB_BD_TUNDRA) {
        auto read = power_on_table().tundraBoardType;
        int stored = 0;
        const int rc = read ? read(r, &stored) : ERR_NOT_IMPLEMENTED;
        if (rc != 0)
            return rc;
        if (compare && stored != r->instrBdType)
            return mismatch("Instrument board type mismatch\n", sb_instr_board_name(r->instrBdType),
                            sb_instr_board_name(stored));
        return 0;
    }
    if (!sb_has_instr_link(r))
        return qx::cal::report_no_calibration(r, "inst_check_identity", ERR_WRONG_INSTR_BOARD);
    uint8_t sys = 0, camera = 0, light = 0, board = 0;
    uint32_t serial = 0;
    uint16_t date = 0;
    // The reads are chained so that the first failure skips the rest. All six values are read
    // before r is touched, so a failed read leaves r unchanged.
    int rc = uz_ee_system_read(r, &sys);
    if (rc == 0)
        rc = uz_ee_camera_read(r, &camera);
    if (rc == 0)
        rc = uz_ee_light_read(r, &light);
    if (rc == 0)
        rc = uz_ee_instrbd_read(r, &board);
    if (rc == 0)
        rc = uz_ee_serial_read(r, &serial);
    if (rc == 0)
        rc = uz_ee_sysdate_read(r, &date);
    if (rc != 0)
        return rc;
    if (!compare) {
        r->sysType = sys;
        r->instrBdType = board;
        r->cameraType = camera;
        r->lightType = light;
        r->sysSerial = static_cast<int>(serial);
        // The 16-bit stored date is kept as a signed 16-bit value, so for example a stored 40000
        // becomes -25536 in r.
        r->sysDate = static_cast<int16_t>(date);
        return 0;
    }
    // Fields are compared in a fixed order: system type, board, camera, light, serial number,
    // date. Only the first mismatch is reported.
    if (r->sysType != sys)
        return mismatch("System type mismatch\n", sb_sys_type_name(r->sysType), sb_sys_type_name(sys));
    if (r->instrBdType != board)
        return mismatch("Instrument board type mismatch\n", sb_instr_board_name(r->instrBdType),
                        sb_instr_board_name(board));
    if (r->cameraType != camera)
        return mismatch("Camera type mismatch\n", sb_camera_type_name(r->cameraType),
                        sb_camera_type_name(camera));
    if (r->lightType != light)
        return mismatch("Light type mismatch\n", sb_light_type_name(r->lightType), sb_light_type_name(light));
    if (r->sysSerial != static_cast<int>(serial))
        return mismatch("System serial number mismatch\n", r->sysSerial, static_cast<int>(serial));
    // Converting back to 16 bits undoes the signed storage: -25536 becomes 40000 again, so a large
    // date does not produce a false mismatch.
    if (static_cast<uint16_t>(r->sysDate) != date)
        return mismatch("System date mismatch\n", r->sysDate, static_cast<int>(date));
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Writes r's identity in the same order it is read, narrowed to the stored widths (8-bit types,
// 32-bit serial number, 16-bit date). It stops at the first failure, so the fields before it may
// already have been written.
int inst_write_identity(sys_info_t *r)
try {
    if (!sb_has_instr_link(r))
        return ERR_WRONG_INSTR_BOARD;
    int rc = uz_ee_system_set(r, static_cast<uint8_t>(r->sysType));
    if (rc == 0)
        rc = uz_ee_camera_set(r, static_cast<uint8_t>(r->cameraType));
    if (rc == 0)
        rc = uz_ee_light_set(r, static_cast<uint8_t>(r->lightType));
    if (rc == 0)
        rc = uz_ee_instrbd_set(r, static_cast<uint8_t>(r->instrBdType));
    if (rc == 0)
        rc = uz_ee_serial_set(r, static_cast<uint32_t>(r->sysSerial));
    if (rc == 0)
        rc = uz_ee_sysdate_set(r, static_cast<uint16_t>(r->sysDate));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}
