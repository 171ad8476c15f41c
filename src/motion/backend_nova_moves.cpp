// The serial controller backend's moves, stops and homing (the Z homing ranges
// among them).
#include <cmath>
#include <cstdio>

#include "motion/backend_nova.h"
#include "motion/motion_internal.h"
#include "qx/serial.h"

namespace qx::motion::nova_ops {

int move(mc_info_t *mci, uint16_t axis, float x)
{
    // Checks run in order, and each one runs only while rc is still 0. The axis bound of 5 is
    // tested before mci->axis is indexed, so ax stays null whenever any earlier check has failed.
    int rc = mc_check_state(mci);
    if (rc == 0 && axis > 5)
        rc = ERR_MC_INVALID_AXIS;
    mc_axis_t *ax = rc == 0 ? &mci->axis[axis] : nullptr;
    if (rc == 0 && ax->joy_on) {
        u_msg_sink("mc_move_nova failed: joy_on\n");
        rc = ERR_MC_MISC;
    }
    if (rc == 0 && ax->can_closed_loop == 1 && closed_loop().amplifier_ok(mci, axis, false) != 0)
        rc = ERR_MC_CAN_AMPLIFIER_FAULT;
    // The mode is read before the move is sent and handed to track_move. When ax is null, absolute
    // is false, but that path returns before absolute is used.
    const bool absolute = ax && ax->mode == 1;
    int32_t counts = 0;
    if (rc == 0)
        rc = move_counts(mci, axis, x, &counts);
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %d", "MV", axis, counts);
    // Every failure leaves through here. Reaching the next line means every check passed, so ax is
    // non-null.
    if (rc != 0)
        return fail("mc_move_nova() failed - %s\n", rc);
    ax->moved = 1;
    track_move(*ax, absolute, counts);
    return 0;
}

int stop(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    // wire_axis gives a negative value for an axis it rejects. For every axis it gives kWireAll,
    // which is why the position is forgotten for MC_ALL_AXES.
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0) {
        // wherever the axes stop, it is not where they were sent
        forget_position(mci, w == kWireAll ? MC_ALL_AXES : static_cast<uint16_t>(w));
        rc = send_fmt(mci, "%2s %hu ", "ST", static_cast<unsigned short>(w));
    }
    return fail("mc_stop_nova() failed - %s\n", rc);
}

int abort_requested()
{
    // An unset hook means no abort. A set hook asks for an abort by returning nonzero when called
    // with 0.
    return u_host_hooks.abortHook && u_host_hooks.abortHook(0) != 0;
}

int find_home(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = single_axis(mci, axis);
    mc_axis_t *ax = rc == 0 ? &mci->axis[axis] : nullptr;
    if (rc == 0 && ax->joy_on)
        rc = disable_joystick(mci, axis);
    bool keep_zero = false;
    float u = 0, p = 0;
    // The user zero is carried over only for home_type 5 on an axis that is already homed and has
    // a user zero. For example, with user_zero 10 and a read position of 3, p is 13, and after
    // homing the user zero is set to 10 - 13 = -3.
    if (rc == 0 && ax->home_type == 5 && ax->home && ax->user_zero_set) {
        float pos = 0;
        // only a position actually read can carry the user zero over
        if (mc_get_pos(mci, axis, &pos) == 0 && pos != MC_NO_VALUE) {
            u = ax->user_zero;
            p = pos + u;
            keep_zero = true;
        }
    }
    if (rc == 0) {
        // The home flag is cleared before FH goes out, so any failure below leaves the axis
        // unhomed.
        ax->home = 0;
        rc = send_fmt(mci, "%2s %hu ", "FH", axis);
    }
    // Records whether FH was sent. The position is dropped on failure only if the axis may have
    // moved.
    const bool searching = rc == 0;
    char line[MC_NOVA_LINE_MAX + 1];
    // Each pass reads one reply, checks for an abort, then sleeps 500 ms. Only receive timeouts
    // loop again: pass 100 timing out stops the axis, so the search waits for at most about 100
    // replies. Any other reply ends the loop at the final break.
    for (int pass = 1; rc == 0; ++pass) {
        const int r = read_reply(mci, "FH", line);
        if (abort_requested()) {
            stop(mci, axis);
            sleep_ms(250);
            rc = ERR_SKYPORT_ABORTED;
            break;
        }
        sleep_ms(500);
        if (r == ERR_MC_RECV_TIMEOUT) {
            if (pass < 100)
                continue;
            stop(mci, axis);
            sleep_ms(250);
            rc = ERR_MC_CANT_FIND_HOME;
            break;
        }
        if (r != 0) {
            rc = r;
            break;
        }
        char code[3];
        unsigned short a = 0, found = 0;
        // The reply must parse as a code, an axis and a found flag.
        if (std::sscanf(line, "%2s %hu %hu ", code, &a, &found) != 3) {
            rc = ERR_MC_RECV_FAILED;
        } else if (a != axis) {
            sio_clear_buffer(mci->handle);
            u_msg_sink("mc_find_home_nova failed\n");
            rc = ERR_MC_MISC;
        } else if (!found) {
            rc = ERR_MC_CANT_FIND_HOME;
        } else {
            ax->home = 1;
            ax->ipos = MC_IPOS_EMPTY;
            if (keep_zero)
                rc = mc_set_user_zero(mci, axis, u - p);
            if (ax->home_type == 5)
                mc_free_comp_tables(mci, axis);
        }
        break;
    }
    if (rc != 0 && searching)
        ax->ipos = MC_IPOS_EMPTY; // the search moved it somewhere short of home
    return fail("mc_find_home_nova() failed - %s\n", rc);
}

// lo and hi bound an inclusive range of system numbers. default_mm is used when the axis has no
// home_limit_pos, direction is the sign of the home offset, and seconds caps the status polls in
// z_home_run.
struct ZRange {
    long lo, hi;
    int need_type; // -1 any; 1: else find_home instead; 5: else invalid config
    double default_mm;
    int direction;
    int seconds;
};

// The ranges do not overlap, so the first match is the only match. The pointer refers to static
// storage. A null result makes z_home fall back to find_home.
const ZRange *z_range(int n)
{
    static constexpr ZRange ranges[] = {
        {50000, 52999, 5, 56.584576, -1, 120}, {501000, 529999, 5, 56.584576, -1, 120},
        {59000, 59999, 5, 50, 1, 120},         {591000, 599999, 5, 50, 1, 120},
        {73000, 73999, 5, 50, 1, 120},         {731000, 739999, 5, 50, 1, 120},
        {71000, 71999, 5, 50, 1, 120},         {65000, 65999, 1, 812.7616, 1, 200},
        {651000, 659999, 1, 812.7616, 1, 200}, {680000, 689999, -1, 150, -1, 120},
    };
    for (const ZRange &r : ranges)
        if (n >= r.lo && n <= r.hi)
            return &r;
    return nullptr;
}

// Runs Z to its limit, then tells the controller where home lies from there.
int z_home_run(mc_info_t *mci, uint16_t z, const ZRange &r, int32_t h)
{
    mc_axis_t &ax = mci->axis[z];
    int rc = ax.mode != 0 ? set_mode(mci, z, 0) : 0;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %d", "MV", z, 16777215);
    if (rc != 0)
        return rc;
    ax.moved = 1;
    // Status is read before the limit is tested, so the status checked after the loop is always
    // fresh. A run ends when status leaves 1 or after r.seconds one-second waits (120 or 200).
    uint16_t status = 0;
    int pass = 0;
    for (;;) {
        if ((rc = get_status(mci, z, &status)) != 0)
            return rc;
        if (status != 1 || pass >= r.seconds)
            break;
        sleep_ms(1000);
        if (abort_requested()) {
            stop(mci, z);
            sleep_ms(250);
            return ERR_SKYPORT_ABORTED;
        }
        ++pass;
    }
    // Success needs status 3, then error 18, then a ZH reply whose error is 0. Every other outcome
    // falls through to stop and ERR_MC_CANT_FIND_Z_HOME.
    if (status == 1) {
        u_msg_sink("%s: timeout\n", "mc_z_home_nova");
    } else if (status == 3) {
        uint16_t err = 0;
        if ((rc = get_error(mci, z, &err)) != 0)
            return rc;
        if (err == 18) {
            char line[MC_NOVA_LINE_MAX + 1];
            if ((rc = send_fmt(mci, "%2s %d", "ZH", h)) != 0 || (rc = read_reply(mci, "ZH", line)) != 0)
                return rc;
            char code[3];
            unsigned short e = 0;
            if (std::sscanf(line, "%2s %hu ", code, &e) != 2)
                return ERR_MC_RECV_FAILED;
            if (e == 0)
                return 0;
            u_msg_sink("%s: mcErr != MC_ERR_NO_ERROR\n", "mc_z_home_nova");
        } else {
            u_msg_sink("%s: mcErr != MC_ERR_LIMIT_SIGNAL\n", "mc_z_home_nova");
        }
    }
    stop(mci, z);
    sleep_ms(250);
    return ERR_MC_CANT_FIND_Z_HOME;
}

int z_home(mc_info_t *mci, int system_number)
{
    int rc = mc_check_state(mci);
    // mci is read only when it is non-null, so the index is never used unless mc_check_state
    // passed.
    const uint16_t z = mci ? mci->z_axis : MC_AXIS_NOT_FOUND;
    if (rc == 0)
        rc = z > 5 ? ERR_MC_INVALID_AXIS : mci->axis[z].active ? 0 : ERR_MC_AXIS_INACTIVE;
    if (rc == 0 && mci->axis[z].can_closed_loop == 1 && closed_loop().amplifier_ok(mci, z, false) != 0)
        rc = ERR_MC_CAN_AMPLIFIER_FAULT;
    if (rc != 0)
        return fail("mc_z_home_nova failed: %s\n", rc);
    mc_axis_t &ax = mci->axis[z];
    const ZRange *r = z_range(system_number);
    // Plain find_home is used when firmware major is 1 or less, when the system number is
    // unlisted, or when the range needs home_type 1 and the axis has another type.
    if (mci->fw_major <= 1 || !r || (r->need_type == 1 && ax.home_type != 1))
        return find_home(mci, z);
    if (r->need_type == 5 && ax.home_type != 5)
        return fail("mc_z_home_nova failed: %s\n", ERR_MC_INVALID_CONFIG);
    // Example: steps 200, pitch 2 and microsteps 10 give k = 4000 × 0.03937007874015748 ≈ 157.48.
    // For 50 mm, d ≈ 7874.02, trunc gives 7874, and direction 1 gives h = 8388607 + 7874 =
    // 8396481.
    const double mm = ax.home_limit_pos == MC_NO_VALUE ? r->default_mm : ax.home_limit_pos;
    const double k = static_cast<double>(ax.steps) * ax.pitch * ax.microsteps * 0.03937007874015748;
    const double d = mm * k;
    const double h = 0x7FFFFF + r->direction * std::trunc(d);
    // the home value is a 24-bit count: one outside it is a configuration fault, found
    // before anything moves
    if (!std::isfinite(h) || h < 0 || h > 0xFFFFFF)
        return fail("mc_z_home_nova failed: %s\n", ERR_MC_INVALID_CONFIG);
    // Joystick and position reports are pushed off for the run and popped in reverse order. If the
    // second push fails, the first is undone before returning.
    if ((rc = mc_push_joystick(mci, 0)) != 0)
        return fail("mc_z_home_nova failed: %s\n", rc);
    if ((rc = mc_push_pos_report(mci, 0)) != 0) {
        mc_pop_joystick(mci);
        return fail("mc_z_home_nova failed: %s\n", rc);
    }
    // z_home_run sets moved. Restoring the earlier 0 keeps a homing run alone from marking the
    // axis as moved.
    const uint8_t was_moved = ax.moved;
    rc = z_home_run(mci, z, *r, static_cast<int32_t>(h));
    // the run moved Z: its old count is gone, and a run that failed found no home
    ax.ipos = MC_IPOS_EMPTY;
    if (rc == 0) {
        ax.home = 1;
        if (ax.can_closed_loop == 1)
            closed_loop().set_home_ok(mci, z, 1);
        mc_free_comp_tables(mci, z);
    } else {
        ax.home = 0;
    }
    if (!was_moved)
        ax.moved = 0;
    mc_pop_pos_report(mci);
    mc_pop_joystick(mci);
    return fail("mc_z_home_nova failed: %s\n", rc);
}

int home_multiple_axes(mc_info_t *mci, uint16_t *axes, int count, int system_number)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!axes || count < 0))
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return rc;
    // Only the axes being homed are cleared from the current joystick mask, and axes 8 and up are
    // ignored. For example, joy_mask 0b0111 with axes {0, 2} gives 0b0010.
    uint8_t mask = mci->joy_mask;
    for (int i = 0; i < count; ++i)
        if (axes[i] < 8)
            mask = static_cast<uint8_t>(mask & ~(1u << axes[i]));
    if ((rc = mc_push_joystick(mci, mask)) != 0)
        return rc;
    if ((rc = mc_push_pos_report(mci, 0)) != 0) {
        mc_pop_joystick(mci);
        return rc;
    }
    for (int i = 0; i < count && rc == 0; ++i) {
        const uint16_t a = axes[i];
        // Axes out of range, inactive, or with home_type 0 are skipped without error.
        if (a > 5 || !mci->axis[a].active || mci->axis[a].home_type == 0)
            continue;
        rc = a == mci->z_axis ? z_home(mci, system_number) : find_home(mci, a);
        // An abort is checked between axes. The first error or abort ends the loop, and the pops
        // still run.
        if (rc == 0 && abort_requested())
            rc = ERR_SKYPORT_ABORTED;
    }
    mc_pop_pos_report(mci);
    mc_pop_joystick(mci);
    return rc;
}

} // namespace qx::motion::nova_ops
