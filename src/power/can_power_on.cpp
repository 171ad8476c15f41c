// Powering a CAN instrument on: the bridge brought up, the nodes of the system type
// found, checked and set up, the wave monitor and the light made ready, the bus
// events hooked into the device event thread and the sleep watch started.  The AGC
// is held for the whole sequence and its hold is given back on every path.
#include <cstring>

#include "devices/can/can_events.h"
#include "devices/can/can_library.h"
#include "devices/can/can_seams.h"
#include "devices/can/can_sync.h"
#include "devices/can/node_access.h"
#include "devices/can/pdo_decoder.h"
#include "light/agc_state.h"
#include "platform/c_entry.h"
#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/can_power.h"
#include "qx/common.h"
#include "qx/devthread.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

using namespace qx::can;

namespace {

// In this file the LYRA6P/LYRA7P types are kept out of this group; they go through lyra_p_system
// and the lyraP branches of lyra_on.
bool lyra_system(int t)
{
    return t == SB_SYS_BRISKXRICO || t == SB_SYS_BRISKXRTVICO || t == SB_SYS_LYRA60 || t == SB_SYS_LYRA6S ||
           t == SB_SYS_LYRA70 || t == SB_SYS_LYRA7S;
}

bool lyra_p_system(int t)
{
    return t == SB_SYS_LYRA6P || t == SB_SYS_LYRA7P;
}

bool tvr_can_system(int t)
{
    return t == SB_SYS_TVRCAN || t == SB_SYS_ARDENPH || t == SB_SYS_OPTCAN || t == SB_SYS_KST_CAN ||
           t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN;
}

// The systems with a PIFOC are the LYRA group.
bool pifoc_system(int t)
{
    return lyra_system(t);
}

// An LED node reporting any other product ID fails the power-on with ERR_CAN_INVALID_PRODUCTID.
bool led_product(uint32_t id)
{
    return id == 0x2672137D || id == 0x2672150D || id == 0x26722381;
}

bool brush_motor_product(uint32_t id)
{
    return id == kBrushMotorProductD5 || id == kBrushMotorProductD7;
}

const char *yes_no(bool b)
{
    return b ? "Yes" : "No";
}

// Node presence as CAN_EnumerateNodes lists it; a failing listing is reported for
// caller and mapped.
int enumerate(const char *caller, uint8_t nodes[CAN_NODE_TABLE_SIZE])
{
    // Zeroed first so that no stale bytes from the caller's array stay in entries the listing
    // leaves untouched.
    std::memset(nodes, 0, CAN_NODE_TABLE_SIZE);
    const int rc = CAN_EnumerateNodes(nodes);
    if (rc != CAN_OK) {
        u_print_timestamped("%s: CAN_EnumerateNodes canErr = %d\n", caller, rc);
        // The library's error is printed raw and returned as the program's own code through
        // can_err_to_err.
        return can_err_to_err(rc);
    }
    return 0;
}

// The changers on the dual brush motor: bits 0-2 of the configuration's first byte
// count the zoom positions and bit 3 marks an encoded zoom changer; the second byte
// does the same for the objective turret.  A changer with no positions is not
// configured: its reads answer so and no event of it is registered.
int read_changers(sys_info_t *si, int *zoomPositions, int *turretPositions)
{
    // Worked example: b[0] = 0x0D gives 5 zoom positions and an encoded zoom (bit 3 set), while
    // b[1] = 0x00 gives a turret of CAN_CHANGER_NONE.
    uint8_t b[2] = {0, 0};
    const int rc =
        can_sdo_read2(CAN_NODE_ID_BRUSHMOTOR, 0x2020, 1, b, 2, 1, ERR_CAN_SDO_BRMOTOR_ERROR, "can_inst_on");
    if (rc != 0)
        return rc;
    *zoomPositions = b[0] & 7;
    *turretPositions = b[1] & 7;
    const auto kind = [](uint8_t byte) {
        return (byte & 7) == 0 ? CAN_CHANGER_NONE
               : (byte & 0x08) ? CAN_CHANGER_ENCODED
                               : CAN_CHANGER_MOTORIZED;
    };
    si->canZoomType = static_cast<uint8_t>(kind(b[0]));
    si->canTurretType = static_cast<uint8_t>(kind(b[1]));
    return 0;
}

// LYRA groups, steps 2 to 8.
int lyra_on(sys_info_t *si, sb_can_info_t *ci, bool lyraP, const char *self)
{
    // nodePresent is refreshed from the bus here, before any of the presence checks below read it.
    int rc = can_init_lyra_node_availability(si);
    if (rc != 0)
        return rc;
    // Only lyraP systems fail here on a required but absent Triple PZT; the other types never
    // consult it.
    if (lyraP && si->useNode[SB_NODE_PZT] && !si->nodePresent[SB_PRESENT_TRIPLE_PZT]) {
        u_print_timestamped("Missing the CAN Triple PZT node\n");
        return ERR_CAN_NODE_MISSING;
    }
    const bool brushRequired = si->useNode[SB_NODE_DUAL_BRUSH_MOTOR] != 0;
    if (brushRequired && !si->nodePresent[SB_PRESENT_BRUSH_MOTOR]) {
        u_print_timestamped("Missing the CAN Dual Brush Motor node\n");
        return ERR_CAN_NODE_MISSING;
    }
    // Every type in this sequence needs the ramp node, and it must both be found and reach
    // operational.
    if (!find_node(CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP") ||
        !wait_for_node_operational(CAN_NODE_ID_RAMP, "CAN_NODE_ID_RAMP"))
        return ERR_CAN_RAMP_ERROR;
    // The Triple PZT plays the ramps of LYRA-P systems; one that is neither required
    // nor on the bus is left alone.
    if (lyraP && (si->useNode[SB_NODE_PZT] || si->nodePresent[SB_PRESENT_TRIPLE_PZT])) {
        if (!find_node(CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT") ||
            !wait_for_node_operational(CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT"))
            return ERR_CAN_RAMP_ERROR;
        si->nodePresent[SB_PRESENT_TRIPLE_PZT] = 1;
    }
    // Selecting ramp 1 and reading a zero amplitude back, or any failure, means no scanner. With
    // pifocType 1, at least one DDL table must also load.
    if (!lyraP && has_pi_scanner(si)) {
        static const char *const failed =
            "Scanner verification failed. Verify connections and configuration.\n";
        float amplitude = 0;
        rc = can_write_pi_ramp_select(si, 1);
        if (rc == 0)
            rc = can_read_pi_ramp_amplitude(si, &amplitude);
        if (rc != 0 || amplitude == 0.0f) {
            u_print_timestamped("%s", failed);
            return ERR_CAN_DIGITAL_SCANNER_MISSING;
        }
        if (si->pifoc->pifocType == 1) {
            int tables = 0;
            rc = can_pi_load_ddl_tables(si, &tables);
            if (rc == 0)
                u_print_timestamped("Loaded %d PI 751 digital scanner DDL tables\n", tables);
            if (rc != 0 || tables <= 0) {
                u_print_timestamped("%s", failed);
                return ERR_CAN_DIGITAL_SCANNER_MISSING;
            }
        }
    }
    uint32_t product = 0;
    // The product ID is kept in ci; can_inst_off clears it again at power-off.
    if (!get_operational_node(si, CAN_NODE_ID_LED, "CAN_NODE_ID_LED", &product))
        return ERR_CAN_LED_ERROR;
    if (!led_product(product)) {
        u_print_timestamped("%s: Invalid productID = %u for CAN_NODE_ID_LED\n", self, product);
        return ERR_CAN_INVALID_PRODUCTID;
    }
    ci->ledProductId = product;
    if (brushRequired) {
        // A brush motor that never becomes operational is no longer counted as present.
        if (!get_operational_node(si, CAN_NODE_ID_BRUSHMOTOR, "CAN_NODE_ID_BRUSHMOTOR", &product)) {
            si->nodePresent[SB_PRESENT_BRUSH_MOTOR] = 0;
            return ERR_CAN_BRMOTOR_ERROR;
        }
        if (!brush_motor_product(product)) {
            u_print_timestamped("%s: Invalid productID = %u for CAN_NODE_ID_BRUSHMOTOR\n", self, product);
            return ERR_CAN_INVALID_PRODUCTID;
        }
        ci->brushMotorProductId = product;
    }
    // Zoom tracking is reset only on non-P systems, before the light and zoom steps below that can
    // read the zoom.
    if (!lyraP)
        reset_zoom_tracking();
    // record_light_source's result picks the llcConfig entry for the LED set-up. After it the
    // light is switched on, its PWM frequency set, the LED configured and the range set, and the
    // first failure stops the sequence.
    const int source = record_light_source(si);
    if ((rc = can_write_llc(si, 0, 1)) != 0)
        return rc;
    if ((rc = can_write_llc_pwmfreq(si, si->llcFreqCur)) != 0)
        return rc;
    if ((rc = can_write_led_setup(si, si->llcConfig[source])) != 0)
        return rc;
    if ((rc = can_set_llc_range(si, -1)) != 0)
        return rc;
    if (!lyraP && brushRequired && ci->brushMotorProductId == kBrushMotorProductD7) {
        // The encoded zoom reports positions by its own numbering: learn the changers
        // and let the first zoom read seed the event decoder's zoom position.
        int zoomPositions = 0, turretPositions = 0;
        if ((rc = read_changers(si, &zoomPositions, &turretPositions)) != 0)
            return rc;
        int position = 0;
        if (si->canZoomType != CAN_CHANGER_NONE && (rc = can_read_zoom(si, &position)) != 0)
            return rc;
    }
    return 0;
}

// One row per node reported at power-on: bus ID, name for failure reports, nodePresent slot and
// status line format.
struct TvrNode {
    uint8_t id;
    const char *name;
    int present;
    const char *label;
};

constexpr TvrNode kTvrNodes[] = {
    {CAN_NODE_ID_TRIPLEPZT, "CAN_NODE_ID_TRIPLEPZT", SB_PRESENT_TRIPLE_PZT, "  Triple PZT          : %s\n"},
    {CAN_NODE_ID_LARGEAP, "CAN_NODE_ID_LARGEAP", SB_PRESENT_LARGE_AP, "  Large Aperture      : %s\n"},
    {CAN_NODE_ID_WAND, "CAN_NODE_ID_WAND", SB_PRESENT_WAND, "  Primary Wand        : %s\n"},
    {CAN_NODE_ID_WAND2, "CAN_NODE_ID_WAND2", SB_PRESENT_WAND2, "  Secondary Wand      : %s\n"},
    {CAN_NODE_ID_DD_ZOOM, "CAN_NODE_ID_DD_ZOOM", SB_PRESENT_DD_ZOOM, "  Zoom & Diffuser Disk: %s\n"},
    {CAN_NODE_ID_DD_RS, "CAN_NODE_ID_DD_RS", SB_PRESENT_DD_RS, "  RoF & Diffuser Disk : %s\n"},
    {CAN_NODE_ID_FOCUS_NDW, "CAN_NODE_ID_FOCUS_NDW", SB_PRESENT_FOCUS_NDW, "  Focus & ND Wheel    : %s\n"},
    {CAN_NODE_ID_AUX_MOTOR, "CAN_NODE_ID_AUX_MOTOR", SB_PRESENT_AUX_MOTOR, "  Auxiliary Motor     : %s\n"},
};

int tvr_sequence(sys_info_t *si, sb_can_info_t *ci)
{
    static const char *const self = "can_tvr_on";
    uint8_t nodes[CAN_NODE_TABLE_SIZE];
    int rc = enumerate(self, nodes);
    if (rc != 0)
        return rc;
    uint8_t *present = si->nodePresent;
    u_msg_sink("Instrument CAN node status:\n");
    for (const auto &n : kTvrNodes) {
        // All eight slots are rewritten from the listing, so a node that has gone since the last
        // power-on is cleared.
        present[n.present] = nodes[n.id] == CAN_NODE_PRESENT;
        u_msg_sink(n.label, yes_no(present[n.present]));
    }
    const bool optCan = si->sysType == SB_SYS_OPTCAN;
    const struct {
        bool missing;
        const char *message;
    } required[] = {
        {si->useNode[SB_NODE_PZT] && !present[SB_PRESENT_TRIPLE_PZT], "Missing the CAN Triple PZT node\n"},
        {si->useNode[SB_NODE_LAPS] && !present[SB_PRESENT_LARGE_AP], "Missing the CAN Large Aperture node\n"},
        {si->useNode[SB_NODE_ZOOM] && !present[SB_PRESENT_DD_ZOOM],
         "Missing the CAN Zoom & Diffuser Disk node\n"},
        {si->ringSpot && !present[SB_PRESENT_DD_RS], "Missing the CAN Ring/Spot & Diffuser Disk node\n"},
        {si->useNode[SB_NODE_FOCUS_NDW] && !present[SB_PRESENT_FOCUS_NDW],
         "Missing the CAN Focus & ND Wheel node\n"},
        {optCan && !present[SB_PRESENT_AUX_MOTOR], "Missing the CAN Auxiliary Motor node\n"},
    };
    // The first unmet requirement in table order fails with ERR_CAN_NODE_MISSING. Ring/spot is
    // required by si->ringSpot, and the auxiliary motor only on OPTCAN.
    for (const auto &r : required) {
        if (r.missing) {
            u_print_timestamped("%s", r.message);
            return ERR_CAN_NODE_MISSING;
        }
    }
    // Every node on the bus must become operational; one that does not is no longer
    // counted as present, and fails the power-on unless it is a wand.
    const struct {
        int present;
        int error;
    } operational[] = {
        {SB_PRESENT_TRIPLE_PZT, ERR_CAN_TRIPLEPZT_ERROR},
        {SB_PRESENT_LARGE_AP, ERR_CAN_LARGEAP_ERROR},
        {SB_PRESENT_WAND, 0},
        {SB_PRESENT_WAND2, 0},
        {SB_PRESENT_DD_ZOOM, ERR_CAN_DD_ZOOM_ERROR},
        {SB_PRESENT_DD_RS, ERR_CAN_DD_RS_ERROR},
        {SB_PRESENT_AUX_MOTOR, ERR_CAN_AUX_MOTOR_ERROR},
    };
    for (const auto &o : operational) {
        if (!present[o.present])
            continue;
        // The row is found by its nodePresent slot. Every slot in operational also appears in
        // kTvrNodes, so node is always set; the focus/ND wheel is waited for separately further
        // down.
        const TvrNode *node = nullptr;
        for (const auto &n : kTvrNodes)
            if (n.present == o.present)
                node = &n;
        if (!wait_for_node_operational(node->id, node->name)) {
            present[o.present] = 0;
            if (o.error != 0)
                return o.error;
            continue;
        }
        // largeAperture becomes 1 only once the node is operational; power_on clears it before
        // this sequence.
        if (o.present == SB_PRESENT_LARGE_AP)
            si->largeAperture = 1;
    }
    uint8_t control = 0, mode = 0;
    if (present[SB_PRESENT_DD_ZOOM]) {
        if ((rc = can_read_zoom_dd_control(si, &control)) != 0)
            return rc;
        // Bit 0 of the control byte is written only when it is clear, which saves a write when it
        // is already on.
        if (!(control & 1) && (rc = can_write_zoom_dd_control(si, uint8_t(control | 1))) != 0)
            return rc;
        if ((rc = can_read_zoom_keypress_mode(si, &mode)) != 0)
            return rc;
        // The zoom's original keypress mode is saved in slot 1 (slot 0 for ring/spot, 2 for focus)
        // before bit 1 is set; can_inst_off zeroes these slots.
        ci->keypressModes[1] = mode;
        if ((rc = can_write_zoom_keypress_mode(si, uint8_t(mode | 2))) != 0)
            return rc;
    }
    if (present[SB_PRESENT_DD_RS]) {
        // A ring/spot disk found on the bus turns si->ringSpot on even when it was not configured.
        si->ringSpot = 1;
        if ((rc = can_read_rs_dd_control(si, &control)) != 0)
            return rc;
        if (!(control & 1) && (rc = can_write_rs_dd_control(si, uint8_t(control | 1))) != 0)
            return rc;
        if ((rc = can_rs_move(si, 0, 1)) != 0)
            return rc;
        if ((rc = can_read_rs_keypress_mode(si, &mode)) != 0)
            return rc;
        ci->keypressModes[0] = mode;
        if ((rc = can_write_rs_keypress_mode(si, uint8_t(mode | 2))) != 0)
            return rc;
    }
    // This step follows useNode rather than the listing. The stopped event must exist before the
    // homing, and can_inst_off closes it.
    if (si->useNode[SB_NODE_FOCUS_NDW]) {
        if (!wait_for_node_operational(CAN_NODE_ID_FOCUS_NDW, "CAN_NODE_ID_FOCUS_NDW"))
            return ERR_CAN_FOCUS_NDW_ERROR;
        if (!create_ndwheel_stopped_event()) {
            u_print_timestamped("%s: Error creating event to signal ND wheel is stopped\n", self);
            return ERR_INTERNAL_QX;
        }
        if ((rc = can_home_ndw(si, 1, 10000)) != 0) {
            u_print_timestamped("%s: Error homing the ND wheel\n", self);
            return rc;
        }
        if ((rc = ac_llc_mode(si, 1)) != 0)
            return rc;
        if ((rc = can_read_focus_keypress_mode(si, &mode)) != 0)
            return rc;
        ci->keypressModes[2] = mode;
        if ((rc = can_write_focus_keypress_mode(si, uint8_t(mode | 1))) != 0)
            return rc;
    }
    // The zoom disk's mode and target velocity are written only after all the keypress set-ups.
    if (present[SB_PRESENT_DD_ZOOM]) {
        if ((rc = can_write_zoom_dd_mode(si, 0)) != 0)
            return rc;
        if ((rc = can_write_zoom_dd_targetVel(si, can_zoom_disk_velocity(si))) != 0)
            return rc;
    }
    if (si->ringSpot && present[SB_PRESENT_DD_RS] && (rc = can_write_rs_dd_mode(si, 1)) != 0)
        return rc;
    // The auxiliary motor's start position is the end it reaches driving back.
    if (present[SB_PRESENT_AUX_MOTOR] && optCan && (rc = can_aux_motor_start(si, 0)) != 0)
        return rc;
    // OPTCAN writes 4 to the bridge's digital output and the other case writes 1, each followed by
    // a 100 ms pause.
    if (optCan || si->cameraType == 29) {
        if ((rc = can_bridge_write_digitalout(si, optCan ? 4 : 1)) != 0)
            return rc;
        poll_pause(100);
    }
    return tvr_enc_zoom_set_backlash(si);
}

// Step 16: the changers of the dual brush motor, then the light at 25 %.
int brush_motor_report(sys_info_t *si)
{
    int zoomPositions = 0, turretPositions = 0;
    int rc = read_changers(si, &zoomPositions, &turretPositions);
    if (rc != 0)
        return rc;
    // An encoded turret's status is stored in canTurretStatus. Without bit 7 set, turretPos keeps
    // its old value and the position is reported as unknown.
    if (si->canTurretType == CAN_CHANGER_ENCODED) {
        u_print_timestamped("Encoded objective turret\n");
        uint8_t status = 0;
        if ((rc = can_read_turret_status(si, &status)) != 0)
            return rc;
        si->canTurretStatus = status;
        u_print_timestamped("Num objective turret positions = %d\n", turretPositions);
        if (status & 0x80) {
            int position = 0;
            if ((rc = can_read_turret(si, &position)) != 0)
                return rc;
            si->turretPos = uint8_t(position);
            u_print_timestamped("Current objective turret position = %d\n", position);
        } else {
            u_print_timestamped("Current objective turret position = UNKNOWN\n");
        }
    } else {
        u_print_timestamped("Motorized objective turret\n");
    }
    const bool encodedZoom = si->canZoomType == CAN_CHANGER_ENCODED;
    u_print_timestamped(encodedZoom ? "Encoded zoom changer\n" : "Motorized zoom changer\n");
    // An encoded zoom on the 0x267215D7 motor reports one position only (read at
    // the LYRA set-up); the others list every position.
    const bool listsPositions =
        !(encodedZoom && si->canInfo && si->canInfo->brushMotorProductId == kBrushMotorProductD7);
    // All zoom positions are read only on LYRA60 and LYRA70, and only when the zoom is configured
    // and lists its positions.
    if ((si->sysType == SB_SYS_LYRA60 || si->sysType == SB_SYS_LYRA70) && listsPositions &&
        si->canZoomType != CAN_CHANGER_NONE) {
        int positions[6] = {}, count = 0;
        if ((rc = can_read_all_zoom(si, positions, &count)) != 0)
            return rc;
    }
    u_print_timestamped("Num zoom changer positions = %d\n", zoomPositions);
    return ac_llc_set_percent(si, 25.0f, 1);
}

// The BRISKXRICO types always count as having one; the other lyra types count only when useNode
// marks the dual brush motor.
bool has_brush_motor(const sys_info_t *si)
{
    const int t = si->sysType;
    if (t == SB_SYS_BRISKXRICO || t == SB_SYS_BRISKXRTVICO)
        return true;
    return (t == SB_SYS_LYRA60 || t == SB_SYS_LYRA6S || t == SB_SYS_LYRA70 || t == SB_SYS_LYRA7S ||
            lyra_p_system(t)) &&
           si->useNode[SB_NODE_DUAL_BRUSH_MOTOR];
}

// Step 12: the wave monitor of KST_CAN, WsTvrCan and JIF_CAN, and the camera's
// bad-pixel list.
int wave_monitor_and_bad_pixels(sys_info_t *si)
{
    const int t = si->sysType;
    int rc = 0;
    if (t == SB_SYS_KST_CAN || t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN) {
        // An open handle is closed before the reopen, so a repeated power-on does not keep the old
        // one.
        if (si->wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&si->wmHandle);
        if ((rc = wm_comm_open_fd(&si->wmHandle, si->wmComm ? si->wmComm : "")) != 0)
            return rc;
        if ((rc = wm_flush_inp(&si->wmHandle)) != 0)
            return rc;
    }
    // On KST_CAN the laser is switched on only when the status shows it off, then the calibration
    // is read and printed and the ramp info set up.
    if (t == SB_SYS_KST_CAN) {
        wm_status_t status{};
        if ((rc = wm_read_status(si->wmHandle, &status)) != 0)
            return rc;
        if (!(status.flags & WM_FLAG_LASER_ON) && (rc = wm_set_laser_with_wait(si->wmHandle, 1)) != 0)
            return rc;
        if ((rc = wm_set_cl(si->wmHandle, si->wmMonOPD)) != 0)
            return rc;
        if ((rc = wm_read_calibration(si)) != 0)
            return rc;
        if ((rc = wm_print_calibration(si)) != 0)
            return rc;
        if ((rc = wm_init_ramp_info(si)) != 0)
            return rc;
    } else if (t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN) {
        uint32_t laser = 0;
        if ((rc = wm_read_laser(si->wmHandle, &laser)) != 0)
            return rc;
        if (!(laser & WM_FLAG_LASER_ON) && (rc = wm_set_laser_with_wait(si->wmHandle, 1)) != 0)
            return rc;
        // These two types return here, so only the other types reach the bad-pixel file name step.
        return wm_set_system_gain(si->wmHandle, si->wmSysGain);
    }
    return gen_cam_ped_filename(si, nullptr, 0);
}

// Step 15: the bridge, then each PZT ramp node present.
int check_bridge(sys_info_t *si)
{
    // rampMux picks the ramp node that the bridge check addresses: 0 for the Triple PZT, 1 for the
    // large aperture. With both present the check runs at 0 and then at 1, and the saved value is
    // restored on every path.
    const bool pzt = si->nodePresent[SB_PRESENT_TRIPLE_PZT] != 0;
    const bool lap = si->nodePresent[SB_PRESENT_LARGE_AP] != 0;
    if (!pzt && !lap)
        return can_check_bridge_status(si);
    const int saved = si->rampMux;
    int rc = 0;
    if (pzt) {
        si->rampMux = 0;
        rc = can_check_bridge_status(si);
    }
    if (rc == 0 && lap) {
        si->rampMux = 1;
        rc = can_check_bridge_status(si);
    }
    si->rampMux = saved;
    return rc;
}

// Step 19: the bridge's trigger modes (firmware newer than 1.11).
int bridge_trigger_modes(sys_info_t *si, const sb_can_info_t *ci)
{
    // Firmware 2.0 and 1.12 qualify, while 1.11 skips this step.
    if (!(ci->fwMajor > 1 || ci->fwMinor > 11))
        return 0;
    uint16_t config = 0;
    int rc = can_bridge_read_config(si, &config);
    if (rc != 0)
        return rc;
    if (has_pi_scanner(si)) {
        u_print_timestamped("Enabling PI digital scanner triggering mode\n");
        // Bit 0x0800 follows whether there is a scanner. Bits 0x0100 and 0x2000 are always set,
        // and can_inst_off clears 0x0100 again.
        config |= 0x0800;
    } else if (config & 0x0800) {
        u_print_timestamped("Disabling PI digital scanner triggering mode\n");
        config &= uint16_t(~0x0800u);
    }
    config |= 0x0100 | 0x2000;
    return can_bridge_write_config(si, config);
}

// The bridge comes up first, then the set-up for the system type. After that come the ramp info,
// the wave monitor and scanner kind, sync, the bridge check and the brush motor report. Then the
// device and its events are registered, the trigger modes set, and sleep mode started last; the
// first failure returns.
int power_on(sys_info_t *si, sb_can_info_t *ci)
{
    int rc = can_bridge_bring_up(si);
    if (rc != 0)
        return rc;
    const int t = si->sysType;
    if (tvr_can_system(t)) {
        si->largeAperture = 0;
        si->rampMux = 0;
        // These two types drop the PZT and large aperture requirements before the set-up, so their
        // absence cannot fail it.
        if (t == SB_SYS_WSTVRCAN || t == SB_SYS_JIF_CAN)
            si->useNode[SB_NODE_PZT] = si->useNode[SB_NODE_LAPS] = 0;
        rc = can_tvr_on(si, ci);
    } else if (lyra_system(t)) {
        rc = can_lyra60_lyra70_on(si, ci);
    } else if (lyra_p_system(t)) {
        rc = can_lyra6P_or_lyra7p_on(si, ci);
    } else {
        rc = ERR_WRONG_SYSTEM_TYPE;
    }
    if (rc != 0)
        return rc;
    rc = rr_get_ramp_info(si);
    // A missing ramp table is tolerated; any other failure of rr_get_ramp_info ends the power-on.
    if (rc != 0 && rc != ERR_NO_RAMP_INFO)
        return rc;
    if ((rc = wave_monitor_and_bad_pixels(si)) != 0)
        return rc;
    if (pifoc_system(t)) {
        si->scannerKind = QX_SCANNER_PIFOC;
        if ((rc = can_write_pifoc_offset(si, 0, 1)) != 0)
            return rc;
    } else {
        si->scannerKind = QX_SCANNER_PZT;
    }
    double frameRate = 0;
    auto rate_of = can_seams().camera_frame_rate;
    // The sync generator is written only when the frame rate seam exists and reports a rate.
    if (rate_of && rate_of(si, &frameRate) && (rc = can_write_syncgen(si, frameRate)) != 0)
        return rc;
    if ((rc = check_bridge(si)) != 0)
        return rc;
    if (has_brush_motor(si) && (rc = brush_motor_report(si)) != 0)
        return rc;
    // The CAN device is added to the device thread before its bus events are registered.
    if ((rc = dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, si)) != 0)
        return rc;
    if ((rc = can_register_events(si, 1)) != 0)
        return rc;
    if ((rc = bridge_trigger_modes(si, ci)) != 0)
        return rc;
    // A sleepTimeout of 0 leaves sleep mode off even on these types.
    const bool sleeps =
        t == SB_SYS_TVRCAN || t == SB_SYS_ARDENPH || t == SB_SYS_KST_CAN || t == SB_SYS_WSTVRCAN;
    if (sleeps && si->sleepTimeout != 0 && (rc = start_sleep_mode(si)) != 0)
        return rc;
    return 0;
}

} // namespace

int can_init_lyra_node_availability(sys_info_t *si)
try {
    if (int rc = check_can_board(si))
        return rc;
    uint8_t nodes[CAN_NODE_TABLE_SIZE];
    int rc = enumerate("can_init_lyra_node_availability", nodes);
    if (rc != 0)
        return rc;
    // Only the brush motor and Triple PZT presence is stored; ramp and LED presence is only
    // printed. ", Ignore" marks a node that the configuration does not use.
    const bool ramp = nodes[CAN_NODE_ID_RAMP] == CAN_NODE_PRESENT;
    const bool led = nodes[CAN_NODE_ID_LED] == CAN_NODE_PRESENT;
    si->nodePresent[SB_PRESENT_BRUSH_MOTOR] = nodes[CAN_NODE_ID_BRUSHMOTOR] == CAN_NODE_PRESENT;
    si->nodePresent[SB_PRESENT_TRIPLE_PZT] = nodes[CAN_NODE_ID_TRIPLEPZT] == CAN_NODE_PRESENT;
    const char *ignore = ", Ignore";
    u_msg_sink("Instrument CAN node status:\n");
    u_msg_sink("  Ramper           : %s  \n", yes_no(ramp));
    u_msg_sink("  LED              : %s  \n", yes_no(led));
    u_msg_sink("  Dual Brush Motor : %s%s\n", yes_no(si->nodePresent[SB_PRESENT_BRUSH_MOTOR]),
               si->useNode[SB_NODE_DUAL_BRUSH_MOTOR] ? "" : ignore);
    u_msg_sink("  Triple PZT       : %s%s\n", yes_no(si->nodePresent[SB_PRESENT_TRIPLE_PZT]),
               si->useNode[SB_NODE_PZT] ? "" : ignore);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_lyra60_lyra70_on(sys_info_t *si, sb_can_info_t *ci)
try {
    if (int rc = check_can_board(si))
        return rc;
    // A null ci is refused with ERR_HW_FAIL before any bus traffic.
    if (!ci)
        return ERR_HW_FAIL;
    return lyra_on(si, ci, false, "can_lyra60_lyra70_on");
} catch (...) {
    return qx::c_entry_failed();
}

int can_lyra6P_or_lyra7p_on(sys_info_t *si, sb_can_info_t *ci)
try {
    if (int rc = check_can_board(si))
        return rc;
    if (!ci)
        return ERR_HW_FAIL;
    return lyra_on(si, ci, true, "can_lyra6P_or_lyra7p_on");
} catch (...) {
    return qx::c_entry_failed();
}

int can_tvr_on(sys_info_t *si, sb_can_info_t *ci)
try {
    if (int rc = check_can_board(si))
        return rc;
    if (!ci)
        return ERR_HW_FAIL;
    const int rc = tvr_sequence(si, ci);
    // A failed sequence disables the diffuser disks when either disk node was seen present.
    if (rc != 0 && (si->nodePresent[SB_PRESENT_DD_ZOOM] || si->nodePresent[SB_PRESENT_DD_RS]))
        (void)can_dd_enable(si, 0);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int can_inst_on(sys_info_t *si)
try {
    static const char *const self = "can_inst_on";
    // A failure here is reported like any later one, and leaves no AGC thread running.
    const int refused = !si || si->instrBdType != SB_BD_CAN ? ERR_WRONG_INSTR_BOARD
                        : !si->canInfo                      ? ERR_HW_FAIL
                                                            : 0;
    if (refused != 0) {
        (void)can_agc_stop_thread();
        u_print_timestamped("%s: %s\n", self, u_error_name(refused));
        return refused;
    }
    sb_can_info_t *ci = si->canInfo;
    // Any CAN device left from an earlier power-on is removed, so power_on adds it afresh.
    if (dev_is_registered(DEV_CAN_HANDLE))
        dev_remove_device(DEV_CAN_HANDLE);
    // The AGC is held only on tvr systems with the focus/ND wheel in use.
    bool held = tvr_can_system(si->sysType) && si->useNode[SB_NODE_FOCUS_NDW];
    int rc = 0;
    if (held) {
        rc = can_agc_init();
        if (rc == 0)
            rc = can_agc_hold(si, 1);
    }
    if (rc == 0)
        rc = power_on(si, ci);
    if (rc == 0) {
        // If releasing the hold fails, the power-on fails too. Clearing held keeps the error path
        // from releasing the hold a second time.
        if (held && (rc = can_agc_hold(si, 0)) != 0)
            held = false;
    }
    if (rc != 0) {
        // The hold goes back without restarting the AGC on an instrument that did
        // not come up; a later power-on or AGC start finds it released.
        if (held)
            qx::light::agc_release_hold_quietly();
        (void)can_agc_stop_thread();
        u_print_timestamped("%s: %s\n", self, u_error_name(rc));
        return rc;
    }
    u_print_timestamped("Instrument ON\n");
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
