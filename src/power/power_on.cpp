// Power-on sequences of the serial board families XRTV, TVR (with its wave-monitor
// variant for KST and WsTvr) and JIF.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/host_hooks.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "power/power_internal.h"
#include "power/power_on_table.h"
#include "qx/acquisition.h"
#include "qx/common.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

namespace qx::power {

// Each field of the std::tm from platform::local_time is formatted by hand, and %2d pads the day
// with a space. For example, tm_wday 3, tm_mon 2, tm_mday 4 and tm_year 126 give "Wed Mar  4 ...
// 2026".
std::string calendar_text(std::int64_t seconds)
{
    // The C library's fixed form, with its English names whatever locale the host has
    // set: the text goes into logs that are read back and compared.
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm parts = platform::local_time(seconds);
    const auto pick = [](const char *const *names, int n, int i) {
        return i >= 0 && i < n ? names[i] : "???";
    };
    char text[64];
    // the buffer holds the longest text
    (void)std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", pick(kDays, 7, parts.tm_wday),
                        pick(kMonths, 12, parts.tm_mon), parts.tm_mday, parts.tm_hour, parts.tm_min,
                        parts.tm_sec, parts.tm_year + 1900);
    return text;
}

// The same second count t feeds both the %d and the calendar text, so the two parts of the line
// always describe the same instant. The format must take an int and then a string, in that order.
void print_time_line(const char *format)
{
    const auto wall = platform::wall_now();
    const std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    u_msg_sink(format, static_cast<int>(t), calendar_text(t).c_str());
}

// Only these five system types count as PIFOC systems; every other type, including the two PZT
// types below, is false.
bool is_pifoc_system(int sysType)
{
    switch (sysType) {
    case SB_SYS_BRISKXR:
    case SB_SYS_BRISKXRTV:
    case SB_SYS_BRISKXRICO:
    case SB_SYS_BRISKXRTVICO:
    case SB_SYS_BRISKDELTA:
        return true;
    default:
        return false;
    }
}

// Close, open and flush the link, make sure the board reports no fault, compare
// the stored identity and read the board's software version.
int common_opening(sys_info_t *instr)
{
    // A link left open by an earlier power-on is closed before ur_initUZ opens a fresh one. Each
    // later step runs only while rc is still 0, so the first failure is what is returned.
    if (instr->instrHandle != QX_INVALID_HANDLE)
        ur_closeUZ(&instr->instrHandle);
    int rc = ur_initUZ(instr);
    if (rc == 0)
        rc = ur_flushUZ(&instr->instrHandle);
    uint8_t err = 0;
    if (rc == 0)
        rc = uz_syserr(instr, &err);
    // A nonzero fault byte becomes an error code through uz_board_error, which is given the board
    // type. A zero byte lets the sequence go on.
    if (rc == 0 && err != 0)
        rc = uz_board_error(err, instr->instrBdType, 1);
    if (rc == 0)
        rc = inst_check_identity(instr, 1);
    // The version is stored in the record, and the sequences after this one gate steps on it (4,
    // 5, 13 and 14).
    if (rc == 0)
        rc = uz_sw_version(instr, &instr->instrSwVersion);
    return rc;
}

// Any other error from rr_get_ramp_info passes through unchanged.
int load_ramps(sys_info_t *instr)
{
    const int rc = rr_get_ramp_info(instr);
    return rc == ERR_NO_RAMP_INFO ? 0 : rc;
}

int light_percent(sys_info_t *instr, float percent)
{
    return ac_llc_set_percent(instr, percent, 1);
}

void close_port(sys_info_t *instr)
{
    if (instr->instrHandle != QX_INVALID_HANDLE)
        ur_closeUZ(&instr->instrHandle);
}

namespace {

// These two system types carry a PZT scanner on an XRTV board, as opposed to the PIFOC types.
bool is_pzt_xrtv_system(int sysType)
{
    return sysType == SB_SYS_BRISKTV || sysType == SB_SYS_BRISKTVICO;
}

// The board shows the secondary camera input: the live view follows it when the
// acquisition has one.
int select_secondary_input(sys_info_t *instr)
{
    // With fewer than two cameras nothing is changed and the result is 0. Otherwise usePrimary is
    // cleared, and pl_update_sysinfo runs only if pl_device_setup succeeded.
    sb_acq_info_t &a = instr->acq;
    if (a.numCameras < 2)
        return 0;
    a.usePrimary = 0;
    int rc = pl_device_setup(instr, a.secondaryInput, a.secondaryModeId, 1);
    if (rc == 0)
        rc = pl_update_sysinfo(instr, 1);
    return rc;
}

// Steps 2 to 11 of the XRTV power-on; *supply is set when the +200 V test failed.
int xr_sequence(sys_info_t *instr, bool &supply)
{
    // The sequence stops at the first failing step and returns its code. The caller does the
    // reporting.
    int rc = common_opening(instr);
    if (rc != 0)
        return rc;
    const bool pifoc = is_pifoc_system(instr->sysType);
    const bool pzt = is_pzt_xrtv_system(instr->sysType);
    const int version = instr->instrSwVersion;
    // The current light source's mode is reset to 0 before anything else touches the light.
    instr->llcMode[instr->llcSource] = 0;
    instr->scannerKind = QX_SCANNER_NONE;
    if (pifoc) {
        instr->scannerKind = QX_SCANNER_PIFOC;
        // The scanner type is sent only from board version 4 on: 1 for PIFOC, 2 for PZT.
        if (version >= 4 && (rc = uz_pzt_type(instr, 1)) != 0)
            return rc;
        // Both the light and the PIFOC level are brought to 0 before the scanner supply is
        // switched on further down.
        if ((rc = light_percent(instr, 0.0f)) != 0)
            return rc;
        if ((rc = xr_set_pifoc_level(instr, 0, 1)) != 0)
            return rc;
    } else if (pzt) {
        instr->scannerKind = QX_SCANNER_PZT;
        if (version >= 4 && (rc = uz_pzt_type(instr, 2)) != 0)
            return rc;
    }
    // The field is cleared first, so systems without a scanner, and boards below version 5, keep
    // 0.
    instr->expansionBd = 0;
    if ((pifoc || pzt) && version >= 5 && (rc = uz_expansion_bd(instr, &instr->expansionBd)) != 0)
        return rc;
    // After the scanner supply is switched on, the sequence waits 1000 ms and gives the host a
    // turn before the power check reads the board.
    if (instr->scannerKind != QX_SCANNER_NONE) {
        if ((rc = uz_pzt_power(instr, 1)) != 0)
            return rc;
        platform::sleep_ms(1000);
        host_idle();
    }
    if ((rc = xr_power_check(instr, 1)) != 0)
        return rc;
    if (instr->zoom == 1 && version >= 14 && (rc = uz_zoompos_report(instr, 1)) != 0)
        return rc;
    // Turret types 1 and 2 have their position read from motor 0. Only type 2 on version 14 or
    // later also gets position reporting.
    if (instr->turret[0] == 1 || instr->turret[0] == 2) {
        uint8_t pos = 0;
        if ((rc = uz_motor_read(instr, 0, &pos)) != 0)
            return rc;
        instr->turretPos = pos;
        if (instr->turret[0] == 2 && version >= 14 && (rc = uz_turretpos_report(instr, 1)) != 0)
            return rc;
    }
    // The raw +200 V reading is accepted only within 159..228 inclusive, so 158 or 229 fails.
    // supply is set so the caller does not print a second, generic message.
    if (instr->scannerKind != QX_SCANNER_NONE) {
        uint8_t v = 0;
        if ((rc = uz_adc_p200_read(instr, &v)) != 0)
            return rc;
        if (v < 159 || v > 228) {
            u_msg_sink("+200 PS test value %d out of range [%d,%d]\n", v, 159, 228);
            supply = true;
            return ERR_INST_POWER;
        }
        // Ramps are loaded only when a scanner is present.
        if ((rc = load_ramps(instr)) != 0)
            return rc;
    }
    if (instr->scannerKind == QX_SCANNER_PIFOC) {
        if ((rc = xr_init_pifoc(instr)) != 0)
            return rc;
    }
    // The power-on ends with the light at 25%. The level now held for the current source is then
    // copied into llcPrevLevel.
    if ((rc = light_percent(instr, 25.0f)) != 0)
        return rc;
    instr->llcPrevLevel[instr->llcSource] = instr->llcLevel[instr->llcSource];
    return 0;
}

} // namespace
} // namespace qx::power

using namespace qx::power;

int xr_inst_on(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // A PIFOC system type without its pifoc record is refused before the board type is checked,
    // with ERR_WRONG_SYSTEM_TYPE.
    if (is_pifoc_system(instr->sysType) && !instr->pifoc) {
        u_msg_sink("No pifoc info\n");
        return ERR_WRONG_SYSTEM_TYPE;
    }
    if (instr->instrBdType != SB_BD_XRTV)
        return ERR_WRONG_INSTR_BOARD;
    instr->largeAperture = 0;
    bool supply = false;
    const int rc = xr_sequence(instr, supply);
    // A failed +200 V test has already printed its range message, so only other failures print the
    // error name.
    if (rc != 0) {
        if (!supply)
            u_msg_sink("xr_inst_on failed: %s\n", u_error_name(rc));
        return rc;
    }
    print_time_line("Instrument on at %d %s");
    // The PIFOC time follows the "Instrument on" line.
    if (instr->scannerKind == QX_SCANNER_PIFOC)
        xr_print_pifoc_time(instr);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int tvr_inst_on(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    bool supply = false;
    // The lambda lets each step return early while the code after it does the reporting and
    // cleanup in one place.
    int rc = [&]() -> int {
        int rc = common_opening(instr);
        if (rc != 0)
            return rc;
        // Boards older than version 13 have ringSpot cleared.
        if (instr->instrSwVersion < 13)
            instr->ringSpot = 0;
        // A negative pztPwr means no scanner supply is switched. Otherwise the supply goes on and
        // the sequence waits 1000 ms.
        if (instr->pztPwr >= 0) {
            if ((rc = uz_pzt_power(instr, 1)) != 0)
                return rc;
            qx::platform::sleep_ms(1000);
        }
        instr->scannerKind = QX_SCANNER_PZT;
        if ((rc = tvr_power_check(instr, 0, 0, 1)) != 0)
            return rc;
        if (instr->pztPwr >= 0) {
            uint8_t v = 0;
            if ((rc = uz_adc_p200_read(instr, &v)) != 0)
                return rc;
            // A pztPwr above 200 selects the 250 V limits 162..211; otherwise the 200 V limits
            // 159..207 apply. For example, pztPwr 250 with a reading of 160 prints "+250 PS test
            // value 160 out of range [162,211]" and fails.
            const bool high = instr->pztPwr > 200;
            const int nominal = high ? 250 : 200, low = high ? 162 : 159, top = high ? 211 : 207;
            if (v < low || v > top) {
                u_msg_sink("+%3d PS test value %d out of range [%d,%d]\n", nominal, v, low, top);
                supply = true;
                return ERR_INST_POWER;
            }
        }
        instr->largeAperture = 0;
        uint8_t s = 0;
        if ((rc = uz_pzt3(instr, &s)) != 0)
            return rc;
        // A nonzero status triggers a reset and a second power check with that status.
        // largeAperture becomes 1 only if both succeed.
        if (s != 0) {
            if ((rc = uz_pzt3_reset(instr)) != 0)
                return rc;
            if ((rc = tvr_power_check(instr, s, 0, 0)) != 0)
                return rc;
            instr->largeAperture = 1;
        }
        // The mode read from the board is stored for the current source before ac_llc_mode is
        // called.
        uint8_t mode = 0;
        if ((rc = uz_read_llcMode(instr, &mode)) != 0)
            return rc;
        instr->llcMode[instr->llcSource] = mode;
        if ((rc = ac_llc_mode(instr, 1)) != 0)
            return rc;
        if ((rc = load_ramps(instr)) != 0)
            return rc;
        uint8_t av = 0;
        if ((rc = uz_av_mode(instr, &av)) != 0)
            return rc;
        // AV mode 1 switches the live view to the secondary camera input.
        if (av == 1 && (rc = select_secondary_input(instr)) != 0)
            return rc;
        return 0;
    }();
    // After a failed supply test the port is not closed and no error name is printed. Any other
    // failure prints the name and closes the port.
    if (rc != 0) {
        if (!supply) {
            u_msg_sink("tvr_inst_on: %s\n", u_error_name(rc));
            close_port(instr);
        }
        return rc;
    }
    print_time_line("Instrument on at %d %s");
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int jif_inst_on(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // The result of uz_lock_pos is ignored; opening the shutter (state 1) is what can fail this
    // step.
    int rc = common_opening(instr);
    if (rc == 0) {
        (void)uz_lock_pos(instr, 3);
        rc = uz_shutter_state(instr, 1);
    }
    // The scanner kind, aperture and light mode are set only after the shutter opened, just before
    // jif_power_check.
    if (rc == 0) {
        instr->scannerKind = QX_SCANNER_PZT;
        instr->largeAperture = 0;
        instr->llcMode[instr->llcSource] = 0;
        rc = jif_power_check(instr);
    }
    if (rc == 0)
        rc = load_ramps(instr);
    // Any failure in the sequence prints the error name and closes the board port.
    if (rc != 0) {
        u_msg_sink("jif_inst_on: %s\n", u_error_name(rc));
        close_port(instr);
        return rc;
    }
    print_time_line("Instrument on at %d %s");
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int kst_inst_on(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // KST and WsTvr share this sequence; the flag picks the wave-monitor setting below and the
    // KST-only gen_cam_ped_filename call.
    const bool kst = instr->sysType == SB_SYS_KST;
    int rc = [&]() -> int {
        int rc = common_opening(instr);
        if (rc != 0)
            return rc;
        // An open wave-monitor link is closed, then reopened from wmComm and its input flushed.
        if (instr->wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&instr->wmHandle);
        if ((rc = wm_comm_open_fd(&instr->wmHandle, instr->wmComm)) != 0 ||
            (rc = wm_flush_inp(&instr->wmHandle)) != 0)
            return rc;
        if ((rc = kst_power_check(instr, 0)) != 0)
            return rc;
        // KST sets the monitor's OPD ("CL="), WsTvr its system gain ("SS=").
        rc = kst ? wm_set_cl(instr->wmHandle, instr->wmMonOPD)
                 : wm_set_system_gain(instr->wmHandle, instr->wmSysGain);
        if (rc != 0)
            return rc;
        // The calibration is printed only if reading it succeeded.
        if ((rc = wm_read_calibration(instr)) != 0 || (rc = wm_print_calibration(instr)) != 0)
            return rc;
        uint8_t mode = 0;
        if ((rc = uz_read_llcMode(instr, &mode)) != 0)
            return rc;
        instr->llcMode[instr->llcSource] = mode;
        if ((rc = ac_llc_mode(instr, 1)) != 0)
            return rc;
        // Wave-monitor ramp information is set up only after the board's ramps have loaded.
        if ((rc = load_ramps(instr)) != 0 || (rc = wm_init_ramp_info(instr)) != 0)
            return rc;
        if (kst && (rc = gen_cam_ped_filename(instr, nullptr, 0)) != 0)
            return rc;
        uint8_t av = 0;
        if ((rc = uz_av_mode(instr, &av)) != 0)
            return rc;
        if (av == 1 && (rc = select_secondary_input(instr)) != 0)
            return rc;
        return 0;
    }();
    // A failure closes both the board port and the wave-monitor link, so a retry reopens both from
    // scratch.
    if (rc != 0) {
        u_msg_sink("kst_inst_on: %s\n", u_error_name(rc));
        close_port(instr);
        if (instr->wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&instr->wmHandle);
        return rc;
    }
    print_time_line("Instrument on at %d %s");
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
