// The motion library backend's moves, stops and homing.
#include <vector>

#include "motion/backend_ktx.h"
#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "platform/clock.h"

namespace qx::motion::ktx_ops {

int move(mc_info_t *mci, uint16_t axis, float x)
{
    int rc = check(mci);
    if (rc == 0 && axis >= kLibraryAxes)
        rc = ERR_MC_INVALID_AXIS;
    // ax stays null whenever an earlier check failed, so every later use of ax is guarded by rc ==
    // 0, or by a direct null test as on the absolute line.
    mc_axis_t *ax = rc == 0 ? &mci->axis[axis] : nullptr;
    // A joystick-driven axis is refused with ERR_MC_MISC, returned directly rather than through
    // fail.
    if (rc == 0 && ax->joy_on) {
        u_msg_sink("mc_move_ktx failed: joy_on\n");
        return ERR_MC_MISC;
    }
    // The absolute flag is taken from mode 1 before the counts are computed and handed to
    // track_move with them.
    const bool absolute = ax && ax->mode == 1;
    int32_t counts = 0;
    if (rc == 0)
        rc = move_counts(mci, axis, x, &counts);
    if (rc == 0)
        rc = mc_mwi_error(fn().Move(lib_handle(mci), axis, counts));
    if (rc != 0)
        return fail(mci, "mc_move_ktx", rc);
    // Reached only after a successful Move, so ax is non-null here.
    ax->moved = 1;
    track_move(*ax, absolute, counts);
    return 0;
}

// forget_position runs before the stop is sent, so the cached position is dropped even when the
// library Stop or StopAxis then fails. MC_ALL_AXES sends the one Stop for the whole controller,
// and any other valid axis sends StopAxis.
int stop(mc_info_t *mci, uint16_t axis)
{
    int rc = check(mci);
    if (rc == 0 && !axis_or_all(axis))
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0)
        forget_position(mci, axis);
    if (rc == 0)
        rc = mc_mwi_error(axis == MC_ALL_AXES ? fn().Stop(lib_handle(mci))
                                              : fn().StopAxis(lib_handle(mci), axis));
    // fail is called even when rc is 0, and whatever it returns is the result.
    return fail(mci, "mc_stop_ktx", rc);
}

// ---- Homing ------------------------------------------------------------------------

int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int)
{
    // The trailing system number is ignored. The steps are: collect the axes, switch the joystick
    // off, start every search, poll until none moves, confirm each home state, mark the axes
    // homed, put user zeros back, then switch the joystick on again. A count of 0 yields an empty
    // list and returns 0 without any library call.
    const char *op = "mc_home_multiple_axes_ktx";
    int rc = check(mci);
    if (rc == 0 && (!axes || count < 0))
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail(mci, op, rc);
    // One axis being homed; remembered says a user zero is to be restored from u and p.
    struct Homing {
        int axis;
        bool remembered;
        float u, p;
    };
    std::vector<Homing> list;
    // Polls are 500 ms apart, so 100 polls allow about 50 s; a batch containing the z axis gets
    // 240, about 120 s.
    int limit = 100;
    for (int i = 0; i < count && rc == 0; ++i) {
        const uint16_t a = axes[i];
        // Axes beyond the library's range are skipped without error, here and again when marking.
        if (a >= kLibraryAxes)
            continue;
        mc_axis_t &ax = mci->axis[a];
        // An inactive or nodeless axis ends collection; axes already listed keep home cleared, and
        // the failure path empties their ipos.
        if (!ax.active || !has_node(ax)) {
            rc = ERR_MC_AXIS_INACTIVE;
            break;
        }
        Homing h{a, false, 0, 0};
        // Worked example: user_zero 2 and a read position of 3 give p = 5, so the restore later
        // sets 2 - 5 = -3, the negated pre-homing position.
        if (ax.home_type == 5 && ax.home && ax.user_zero_set) {
            float pos = 0;
            // only a position actually read carries the user zero over
            if (mc_get_pos(mci, a, &pos) == 0 && pos != MC_NO_VALUE) {
                h.remembered = true;
                h.u = ax.user_zero;
                h.p = pos + ax.user_zero;
            }
        }
        list.push_back(h);
        // home is cleared before any search starts, so any failure below leaves these axes
        // unhomed.
        ax.home = 0;
        if (a == mci->z_axis)
            limit = 240;
    }
    void *lh = lib_handle(mci);
    bool joystick_off = false;
    if (rc == 0 && !list.empty()) {
        // The joystick is switched off only when there is something to home; joystick_off records
        // that it must be switched back on.
        if (int e = disable_joystick(mci, MC_ALL_AXES); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx: error executing mc_disable_joystick\n");
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            rc = e;
        } else {
            joystick_off = true;
        }
    }
    // Searches start in list order, and the first library error stops the rest from being started.
    for (size_t i = 0; i < list.size() && rc == 0; ++i)
        rc = mc_mwi_error(fn().FindHome(lh, list[i].axis));
    if (rc == 0 && !list.empty()) {
        bool moving = true;
        int polls = 0;
        // Each pass reads statuses until one axis reports 1, which counts as still moving. The
        // loop leaves on an error, on abort, or once a pass finds no axis moving; polls is counted
        // only after the 500 ms wait.
        while (rc == 0 && moving && polls < limit) {
            moving = false;
            for (size_t i = 0; i < list.size() && rc == 0 && !moving; ++i) {
                uint16_t s = 0;
                rc = mc_mwi_error(fn().GetAxisStatus(lh, list[i].axis, &s));
                moving = s == 1;
            }
            if (rc != 0)
                break;
            if (abort_requested()) {
                fn().Stop(lh);
                qx::platform::sleep_ms(250);
                rc = ERR_SKYPORT_ABORTED;
                break;
            }
            if (!moving)
                break;
            qx::platform::sleep_ms(500);
            if (u_host_hooks.idleHook)
                u_host_hooks.idleHook();
            ++polls;
        }
        // Still moving after limit polls: everything is stopped and the search reported as failed.
        if (rc == 0 && moving) {
            fn().Stop(lh);
            qx::platform::sleep_ms(250);
            rc = ERR_MC_CANT_FIND_HOME;
        }
    }
    // Every axis must report its home found; the first lookup error or miss stops the checks.
    for (size_t i = 0; i < list.size() && rc == 0; ++i) {
        const int a = list[i].axis;
        const char label = mci->axis[a].label;
        uint8_t found = 0;
        if (int e = mc_mwi_error(fn().GetHomeState(lh, a, &found)); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx() failed getting home state for %c - %s\n", label,
                       u_error_name(e));
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            rc = e;
        } else if (!found) {
            u_msg_sink("mc_home_multiple_axes_ktx() failed to home axis %c\n", label);
            rc = ERR_MC_CANT_FIND_HOME;
        }
    }
    if (rc == 0) {
        // Marking walks the caller's array, not the list, so repeated entries are simply marked
        // again. The cached ipos is emptied, and compensation tables are freed for home type 5.
        for (int i = 0; i < count; ++i) {
            const uint16_t a = axes[i];
            if (a >= kLibraryAxes)
                continue;
            mci->axis[a].home = 1;
            mci->axis[a].ipos = MC_IPOS_EMPTY;
            if (mci->axis[a].home_type == 5)
                mc_free_comp_tables(mci, a);
        }
        // User zeros are restored in list order; the first error stops the rest.
        for (const Homing &h : list)
            if (h.remembered && rc == 0)
                rc = mc_set_user_zero(mci, static_cast<uint16_t>(h.axis), h.u - h.p);
    }
    if (joystick_off) {
        // A re-enable error becomes the result only when nothing failed earlier; an earlier error
        // is kept.
        if (int e = enable_joystick(mci, MC_ALL_AXES); e != 0) {
            u_msg_sink("mc_home_multiple_axes_ktx: error executing mc_enable_joystick\n");
            u_msg_sink("mc_home_multiple_axes_ktx() error string: %s\n", lib_text(mci));
            if (rc == 0)
                rc = e;
        }
    }
    // On any failure everything is stopped and the listed axes lose their cached ipos. home stays
    // 0 for them.
    if (rc != 0) {
        fail(mci, op, rc);
        fn().Stop(lh);
        // the searches and any other move were stopped short
        for (const Homing &h : list)
            mci->axis[h.axis].ipos = MC_IPOS_EMPTY;
        forget_unfinished_moves(mci);
    }
    return rc;
}

// A null description is refused here, since taking z_axis needs it; the z axis is then homed
// alone.
int z_home(mc_info_t *mci, int system_number)
{
    if (!mci)
        return ERR_MC_NOT_AVAIL;
    uint16_t z = mci->z_axis;
    return home_multiple_axes(mci, &z, 1, system_number);
}

// A single axis with system number 0, which home_multiple_axes ignores anyway.
int find_home(mc_info_t *mci, uint16_t axis)
{
    return home_multiple_axes(mci, &axis, 1, 0);
}

} // namespace qx::motion::ktx_ops
