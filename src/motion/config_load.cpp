// The configuration's defaults, the public reader entries and the copy of the kept
// values into the controller description.
#include <cstring>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"

using namespace qx::motion;

namespace qx::motion {

void apply_config(mc_info_t *mci, const mc_config_t &cfg)
{
    // Copies exactly the size of the description's name buffer out of the configuration, then
    // replaces that buffer's last byte with a terminator, so a name that fills the whole buffer is
    // cut by one character rather than left unterminated.
    std::memcpy(mci->config_name, cfg.config_name, sizeof mci->config_name);
    mci->config_name[sizeof mci->config_name - 1] = '\0';
    mci->config_major = cfg.config_major;
    mci->config_minor = cfg.config_minor;
    mci->zt8_disable = cfg.zt8_disable;
    mci->sclk_type = cfg.sclk_type;
    mci->z_enc_type = cfg.z_enc_type;
    mci->lcdmi_x = cfg.lcdmi_x;
    mci->lcdmi_y = cfg.lcdmi_y;
    mci->eib_disable = cfg.eib_disable;
    // The firmware revision is not in the file; it starts at 0.0 for every loaded configuration.
    mci->fw_major = mci->fw_minor = 0;
    // Only the kept axis values are copied. The reader-side fields that apply_config leaves out
    // (defined, servo, comp_file, enc_axis_num, group) do not reach the description here.
    for (int i = 0; i < MC_MAX_AXES; ++i) {
        const mc_config_axis_t &c = cfg.axis[i];
        mc_axis_t &a = mci->axis[i];
        a.label = c.label;
        a.version = c.version;
        a.active = c.active;
        a.steps = c.steps;
        a.pitch = c.pitch;
        a.mult = c.mult;
        a.limit_sw = c.limit_sw;
        a.home_type = c.home_type;
        a.home_limit_pos = c.home_limit_pos;
        a.prog_accel = c.prog_accel;
        a.prog_rate = c.prog_rate;
        a.zero = c.zero;
        a.min = c.min;
        a.max = c.max;
        a.motor_num = c.motor_num;
        a.pmac_board = c.pmac_board;
        a.microsteps = c.microsteps;
        a.can_closed_loop = c.can_closed_loop;
        // From here on, the values are not taken from the file. Each axis starts in mode 0 and not
        // homed, with joystick and position report on, no backlash or user zero, home_ok set, and
        // empty cached positions.
        a.mode = 0;
        a.home = 0;
        a.joy_on = 1;
        a.pos_report = 1;
        a.backlash = 0;
        a.user_zero = 0;
        a.user_zero_set = 0;
        a.home_ok = 1;
        a.ipos = MC_IPOS_EMPTY;
        a.pos_rep = MC_NO_VALUE;
    }
}

// Reads into a local configuration and copies it into the description only when the read returned
// 0, so a failed read leaves the description as it was. Every reader error comes back as
// ERR_MC_CONFIG.
int load_config(mc_info_t *mci, const char *path, const sys_info_t *cal)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    mc_config_t cfg;
    int rc = read_config_file(path, &cfg, cal);
    if (rc == 0)
        apply_config(mci, cfg);
    // Runs whether or not the read succeeded, so compensation file names that were duplicated
    // before a failing line are released too.
    mc_config_free(&cfg);
    return rc == 0 ? 0 : ERR_MC_CONFIG;
}

} // namespace qx::motion

namespace {

// The calibration record the public reader consults: slot 0, read first when it has
// not been read yet.
int slot0_calibration(const sys_info_t **cal)
{
    // sb_readCal runs only while slot 0 has no calibration file name. A nonzero code from it is
    // returned unchanged, and *cal is then not written.
    if (!sysInfo[0].calFileName)
        if (int rc = sb_readCal(0, nullptr); rc != 0)
            return rc;
    *cal = &sysInfo[0];
    return 0;
}

} // namespace

extern "C" {

void mc_config_defaults(mc_config_t *out)
try {
    if (!out)
        return;
    // Zeroing also clears the comp_file pointers, so a configuration that still holds names must
    // go through mc_config_free first or those names are lost.
    std::memset(out, 0, sizeof *out);
    std::strcpy(out->config_name, "default");
    // The first six axes get the labels X, Y, Z, P, R, T. The last two get 0, and cal_index maps a
    // 0 label to no calibration entry.
    static const char labels[MC_MAX_AXES] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
    for (int i = 0; i < MC_MAX_AXES; ++i) {
        mc_config_axis_t &a = out->axis[i];
        a.label = labels[i];
        a.mult = 16;
        a.prog_accel = 50;
        a.prog_rate = 8000;
        a.home_limit_pos = MC_NO_VALUE;
        a.microsteps = 1;
        // 255 means no encoder axis; finish checks enc_axis_num only when it differs from 255.
        a.enc_axis_num = 255;
    }
} catch (...) {
    // An exception must not cross into the C caller, so it is reported here and the entry returns
    // nothing.
    qx::c_entry_failed();
}

void mc_config_free(mc_config_t *cfg)
try {
    if (!cfg)
        return;
    // Each freed name is set to null, so calling this twice, or on a configuration fresh from
    // mc_config_defaults, frees nothing further. The structure itself is not freed.
    for (auto &a : cfg->axis) {
        if (a.comp_file)
            u_free_hook(a.comp_file);
        a.comp_file = nullptr;
    }
} catch (...) {
    qx::c_entry_failed();
}

int mc_read_config(const char *path, mc_config_t *out)
try {
    if (!path || !out)
        return ERR_INVALID_PARAM;
    const sys_info_t *cal = nullptr;
    // Uses slot 0's calibration, reading it first if needed. A failure there returns the
    // calibration reader's own code, unlike mc_load_config.
    if (int rc = slot0_calibration(&cal); rc != 0)
        return rc;
    return read_config_file(path, out, cal);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_read_config_cal(const char *path, mc_config_t *out, const sys_info_t *cal)
try {
    // The caller's calibration may be null; close_axis then gives each axis default_servo values
    // and no calibration compensation file.
    return read_config_file(path, out, cal);
} catch (...) {
    return qx::c_entry_failed();
}

int mc_load_config(mc_info_t *mci, const char *path)
try {
    const sys_info_t *cal = nullptr;
    // Any calibration failure is reported as ERR_MC_CONFIG, the same code as a bad configuration
    // file.
    if (slot0_calibration(&cal) != 0)
        return ERR_MC_CONFIG;
    return load_config(mci, path, cal);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
