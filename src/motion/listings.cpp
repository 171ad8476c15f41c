// Status and configuration listings, status names and the homed check.
#include <cstdio>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace {

const char *yes_no(bool b)
{
    return b ? "yes" : "no";
}

} // namespace

extern "C" {

// Writes one line per active axis to out: the axis label, the raw status number, a fixed-width
// status word, and "err=N" when the error code read as signed 16 bits is positive. Status and
// error for all axes are read first; any failure, including a failed write, is reported through
// u_msg_sink and returned.
int mc_show_status(mc_info_t *mci, FILE *out)
try {
    // Indexed by status value. Any status above 7, such as 255, prints entry 0, so a status of 9
    // shows "Unknown".
    static const char *const words[] = {"Unknown         ", "Moving          ", "Not Moving      ",
                                        "Not Moving Error", "Unavailable     ", "Invalid Move    ",
                                        "Joystick Cntrl  ", "Kill Switch     "};
    uint16_t status[MC_MAX_AXES] = {}, error[MC_MAX_AXES] = {};
    int rc = !mci || !out ? ERR_INVALID_PARAM : mc_ops.get_status(mci, MC_ALL_AXES, status);
    if (rc == 0)
        rc = mc_ops.get_error(mci, MC_ALL_AXES, error);
    if (rc == 0) {
        for (int a = 0; a < MC_MAX_AXES && rc == 0; ++a) {
            if (!mci->axis[a].active)
                continue;
            // A failed write sets the stream's error flag: checked once for the line.
            (void)std::fprintf(out, "Axis %c  %2d", mci->axis[a].label, status[a]);
            (void)std::fflush(out);
            (void)std::fprintf(out, " %s", words[status[a] > 7 ? 0 : status[a]]);
            (void)std::fflush(out);
            // The signed cast hides codes with the top bit set: 0xFFFF reads as -1 and prints no
            // err field.
            if (static_cast<int16_t>(error[a]) > 0)
                (void)std::fprintf(out, "err=%d\n", error[a]);
            else
                (void)std::fprintf(out, "\n");
            // The loop stops at the first line whose flush fails or leaves the error flag set, and
            // returns ERR_CANT_WRITE_FILE.
            if (std::fflush(out) != 0 || std::ferror(out))
                rc = ERR_CANT_WRITE_FILE;
        }
    }
    if (rc != 0)
        u_msg_sink("mc_show_status failed: %s\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Lists every axis slot through u_msg_sink, not a stream. An inactive slot gets only its index and
// "not active"; nothing happens when mci is null.
void mc_show_config(mc_info_t *mci)
try {
    if (!mci)
        return;
    for (int a = 0; a < MC_MAX_AXES; ++a) {
        const mc_axis_t &ax = mci->axis[a];
        u_msg_sink("axis %d\n", a);
        if (!ax.active) {
            u_msg_sink(" not active\n");
            continue;
        }
        u_msg_sink("     label: %c\n", ax.label);
        u_msg_sink("     steps: %d\n", ax.steps);
        u_msg_sink("microsteps: %d\n", ax.microsteps);
        u_msg_sink("     pitch: %f\n", ax.pitch);
        u_msg_sink("  limit sw: %s\n", yes_no(ax.limit_sw));
        u_msg_sink(" home type: %d\n", ax.home_type);
        u_msg_sink("       min: %f\n", ax.min);
        u_msg_sink("       max: %f\n", ax.max);
        u_msg_sink("      zero: %f\n", ax.zero);
        u_msg_sink(" user zero: %f\n", ax.user_zero);
        // Only mode 1 prints "abs"; every other value prints "rel".
        u_msg_sink("      mode: %s\n", ax.mode == 1 ? "abs" : "rel");
        u_msg_sink("      home: %s\n", yes_no(ax.home));
        u_msg_sink("     moved: %s\n", yes_no(ax.moved));
        u_msg_sink("   pos rep: %f\n", ax.pos_rep);
        u_msg_sink("    joy on: %s\n", yes_no(ax.joy_on));
    }
} catch (...) {
    qx::c_entry_failed();
}

// Turns a status code into text. Only status 5 looks at the error code, to name why the move was
// refused; errors it does not list fall to "no error ?". If an exception escapes, an empty string
// is returned.
const char *mc_status_name(uint16_t status, uint16_t error)
try {
    switch (status) {
    case 1:
        return "Axis is moving";
    case 2:
        return "Axis is not moving";
    case 3:
        return "Axis not moving error";
    case 4:
        return "Axis unavailable";
    case 5:
        switch (error) {
        case 12:
            return "Invalid axis move: axis busy";
        case 17:
            return "Invalid axis move: no home";
        case 22:
            return "Invalid axis move: joystick enabled";
        case 23:
            return "Invalid axis move: move too large";
        default:
            return "Invalid axis move: no error ?";
        }
    case 6:
        return "Axis under joystick control";
    case 7:
        return "Kill switch";
    case 255:
        return "unknown status value";
    default:
        return "bad status value";
    }
} catch (...) {
    return qx::c_entry_failed("");
}

// Goes through the active axes in index order and stops at the first one whose home state is zero
// or cannot be read. The result is 1 only when at least one axis answered and the last value kept
// is nonzero.
int mc_all_axes_homed(mc_info_t *mci)
try {
    if (!mci)
        return 1;
    bool obtained = false;
    uint16_t found = 0;
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        if (!mci->axis[a].active)
            continue;
        uint16_t f = 0;
        if (mc_ops.home_state(mci, a, &f) != 0)
            break;
        obtained = true;
        found = f;
        if (!f)
            break;
    }
    return obtained && found ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
