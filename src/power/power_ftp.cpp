// The FTP board's power-on and power-off: the PIFOC scanner, the camera regions of
// the measurement, the position interferometer, the temperature controller and the
// FTP log.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "calibration/record_memory.h"
#include "devices/serial/uz_link.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "power/power_internal.h"
#include "qx/common.h"
#include "qx/power.h"

using namespace qx::power;

namespace {

// An FTP power-on has succeeded in this process: later ones are resets.
std::atomic<bool> ftpOnBefore{false};

// The C library's 24-character calendar text of now, with its line feed.
std::string calendar_text()
{
    const auto wall = qx::platform::wall_now();
    return qx::power::calendar_text(
        std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count());
}

// value is assigned even when the exchange fails; callers test the code first.
int read_qdi(sys_info_t *instr, std::string_view op, uint8_t &value)
{
    uint8_t out[1] = {0};
    const int rc = qx::serial::exchange(instr, qx::serial::Family::ftp, op, {}, out);
    value = out[0];
    return rc;
}

// The camera regions from the measurement image size and the split.
int set_regions(sys_info_t *instr, sb_ftp_info_t &f)
{
    // Split 0 gives one full-frame region and clears the second. Split 1 needs the split value to
    // be exactly half the width: width 641 gives regions of 320 and 321 columns, and any value but
    // 320 is rejected.
    const int w = instr->acq.measView.width, h = instr->acq.measView.height;
    switch (instr->cameraSplit) {
    case 0:
        f.numRegions = 1;
        f.regions[0] = {0, 0, w, h};
        f.regions[1] = {};
        return 0;
    case 1: {
        const int half = w / 2, at = instr->cameraSplitVal[0];
        if (at != half) {
            u_msg_sink("Camera split loc must be %d instead of %d\n", half, at);
            return ERR_INVALID_PARAM;
        }
        f.numRegions = 2;
        f.regions[0] = {0, 0, half, h};
        f.regions[1] = {half, 0, w - half, h};
        return 0;
    }
    default:
        u_msg_sink("Invalid camera split type = %d\n", instr->cameraSplit);
        return ERR_PARAM_OUT_OF_RANGE;
    }
}

// The position interferometer's state before its reset; the answer is only reported.
void check_interferometer(sys_info_t *instr, sb_ftp_info_t &f)
{
    // The error flag is read only when the laser reports locked. The stored flags are zeroed
    // whatever was read.
    uint8_t locked = 0, measErr = 0;
    if (read_qdi(instr, "READ_QDI_LOCKEDP", locked) == 0) {
        if (locked == 0)
            u_msg_sink("QDI laser unstable\n");
        else if (read_qdi(instr, "READ_QDI_MEASERR", measErr) == 0 && measErr != 0)
            u_msg_sink("QDI laser beam interrupted\n");
    }
    f.qdiLocked = 0;
    f.qdiMeasErr = 0;
}

int open_temp_sensor(sys_info_t *instr)
{
    // An open handle is closed first, so a repeated power-on reopens it. No sensor type means
    // success with no sensor. A missing comm setting fails like an open failure, and every failure
    // closes any handle and returns ERR_TEMP_SENSOR_INIT after printing the specific error.
    if (instr->tempSensorHandle != QX_INVALID_HANDLE)
        temp_comm_close(&instr->tempSensorHandle);
    if (!instr->tempSensorType)
        return 0;
    int rc = instr->tempSensorComm ? temp_comm_open(&instr->tempSensorHandle, instr->tempSensorComm)
                                   : ERR_INVALID_PARAM;
    if (rc == 0)
        rc = temp_comm_init(instr->tempSensorHandle);
    if (rc != 0) {
        u_msg_sink("Error initializing temperature sensor: %s\n", u_error_name(rc));
        if (instr->tempSensorHandle != QX_INVALID_HANDLE)
            temp_comm_close(&instr->tempSensorHandle);
        return ERR_TEMP_SENSOR_INIT;
    }
    return 0;
}

// The log name as the calibration gives it, resolved against the configuration
// directory into the run-time field; the calibration's own name stays as read.
int resolve_log(sb_ftp_info_t &f)
{
    // The previous resolved path is freed first, so an empty name leaves logPath null.
    if (f.logPath) {
        u_free_hook(f.logPath);
        f.logPath = nullptr;
    }
    if (!f.logFile || !f.logFile[0])
        return 0;
    const char *name = f.logFile;
    std::string path;
    // A name starting with '/' or '\\', or with ':' as its second character, is used as given.
    // Otherwise it is joined to the configuration directory, or "." when that is null or empty:
    // "ftp.log" with "/etc/qx" gives "/etc/qx" + separator + "ftp.log".
    if (name[0] == '/' || name[0] == '\\' || name[1] == ':') {
        path = name;
    } else {
        const char *dir = u_config_dir();
        path = std::string(dir && dir[0] ? dir : ".") + qx::platform::kPathSeparator + name;
    }
    // Allocated with the same hook pair that frees logPath above.
    auto *copy = static_cast<char *>(u_malloc_hook(path.size() + 1));
    if (!copy)
        return ERR_NO_MEM;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    f.logPath = copy;
    return 0;
}

int ftp_sequence(sys_info_t *instr)
{
    int rc = common_opening(instr);
    if (rc != 0)
        return rc;
    instr->scannerKind = QX_SCANNER_PIFOC;
    // The expansion board is marked absent, so xr_pifoc_comp_active reports 0 on this board.
    instr->llcMode[instr->llcSource] = 0;
    instr->expansionBd = 0;
    instr->largeAperture = 0;
    // Light and scanner level go to 0 before the power check. Ramps load before xr_init_pifoc, and
    // the light returns to 100 percent only after both.
    if ((rc = light_percent(instr, 0.0f)) != 0 || (rc = xr_set_pifoc_level(instr, 0, 1)) != 0)
        return rc;
    if ((rc = ftp_power_check(instr)) != 0)
        return rc;
    if ((rc = load_ramps(instr)) != 0 || (rc = xr_init_pifoc(instr)) != 0)
        return rc;
    if ((rc = light_percent(instr, 100.0f)) != 0)
        return rc;
    instr->llcPrevLevel[instr->llcSource] = instr->llcLevel[instr->llcSource];
    if (instr->acq.maxCameraSel != 0) {
        u_msg_sink("Invalid maxCameraSel = %d\n", instr->acq.maxCameraSel);
        return ERR_INVALID_PARAM;
    }
    // ftp_inst_on has already checked ftpInfo for null.
    sb_ftp_info_t &f = *instr->ftpInfo;
    if ((rc = set_regions(instr, f)) != 0)
        return rc;
    f.lastZeroGageTime = 0;
    f.lastTempTime = 0;
    f.measCount = 0;
    if ((rc = ftp_load_materials(instr)) != 0)
        return rc;
    // The interferometer is read only on a reset, after an earlier successful power-on; the reset
    // command is sent every time.
    if (ftpOnBefore.load())
        check_interferometer(instr, f);
    if ((rc = qx::serial::exchange(instr, qx::serial::Family::ftp, "RESET_QDI", {})) != 0)
        return rc;
    if ((rc = open_temp_sensor(instr)) != 0)
        return rc;
    return resolve_log(f);
}

} // namespace

int ftp_inst_on(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!instr->ftpInfo) {
        u_msg_sink("ftp_inst_on: ftpInfo is NULL\n");
        return ERR_FTP_NO_FTP_INFO;
    }
    if (instr->instrBdType != SB_BD_FTP) {
        u_msg_sink("ftp_inst_on: Not an FTP instrument board\n");
        return ERR_WRONG_INSTR_BOARD;
    }
    const int rc = ftp_sequence(instr);
    if (rc != 0) {
        u_msg_sink("ftp_inst_on failed: %s\n", u_error_name(rc));
        return rc;
    }
    const std::string when = calendar_text();
    // exchange sets the flag and returns its old value in one step. Only the first successful
    // power-on in the process reports "on"; failed ones never set it.
    const bool reset = ftpOnBefore.exchange(true);
    // The calendar text's own line feed ends this message.
    u_msg_sink(reset ? "FTP Instrument reset %s" : "FTP Instrument on %s", when.c_str());
    const sb_ftp_info_t &f = *instr->ftpInfo;
    if (f.logPath) {
        u_msg_sink("FTP Log File: %s\n", f.logPath);
        const std::string line =
            std::string("  ") + (reset ? "FTP Instrument reset " : "FTP Instrument on ") + when;
        (void)u_log_to_file(f.logPath, line.c_str(), f.logLimits[0], f.logLimits[1]);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ftp_inst_off(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (instr->instrBdType != SB_BD_FTP)
        return ERR_WRONG_INSTR_BOARD;
    // Every step runs; the first failure is the result.
    int first = ac_llc_set_percent(instr, 0.0f, 0);
    auto keep = [&first](int rc) {
        if (first == 0)
            first = rc;
    };
    if (instr->tempSensorHandle != QX_INVALID_HANDLE)
        keep(temp_comm_close(&instr->tempSensorHandle));
    if (instr->instrHandle != QX_INVALID_HANDLE)
        keep(ur_closeUZ(&instr->instrHandle));
    qx::cal::free_ftp_info(&instr->ftpInfo);
    print_time_line("FTP Instrument off at %d %s");
    return first;
} catch (...) {
    return qx::c_entry_failed();
}
