// The serial motion controller backend: the mc_ops operations in its two-letter
// command protocol.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/handle_value.h"
#include "motion/motion_internal.h"
#include "platform/clock.h"
#include "qx/devthread.h"
#include "qx/serial.h"

using namespace qx::motion;

namespace {

constexpr int kWireAll = 6;

// When position reports were last switched on, per description (monotonic ms).
std::unordered_map<const mc_info_t *, long long> report_start;

int fail(const char *format, int rc)
{
    if (rc != 0)
        u_msg_sink(format, u_error_name(rc));
    return rc;
}

int send_fmt(mc_info_t *mci, const char *format, ...) QX_PRINTF(2, 3);
int send_fmt(mc_info_t *mci, const char *format, ...)
{
    char text[MC_NOVA_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof text) - 1)
        return ERR_INVALID_PARAM;
    return mc_nova_send(mci, text);
}

int read_reply(mc_info_t *mci, const char *code, char *line)
{
    int length = MC_NOVA_LINE_MAX + 1;
    char c[3] = {code[0], code[1], 0};
    return mc_nova_recv(mci, line, &length, 1, c, &mci->state);
}

// Axis 0..6 or 8 (all); the wire number, or -1.
int wire_axis(uint16_t axis)
{
    if (axis == MC_ALL_AXES)
        return kWireAll;
    return axis <= kWireAll ? axis : -1;
}

int single_axis(mc_info_t *mci, uint16_t axis)
{
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    return mci->axis[axis].active ? 0 : ERR_MC_AXIS_INACTIVE;
}

int sleep_ms(long long ms)
{
    qx::platform::sleep_ms(ms);
    return 0;
}

// ---- Settings ----------------------------------------------------------------------

int set_code(mc_info_t *mci, uint16_t axis, uint16_t v, const char *code, long lo, long hi, const char *op)
{
    int rc = mc_check_state(mci);
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && (v < lo || v > hi))
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %hu ", code, static_cast<unsigned short>(w), v);
    if (rc != 0) {
        u_msg_sink("%s() failed - %s\n", op, u_error_name(rc));
        return rc;
    }
    return 0;
}

int set_accel(mc_info_t *mci, uint16_t axis, uint16_t v)
{
    int rc = set_code(mci, axis, v, "AA", 1, 32767, "mc_set_accel_nova");
    if (rc == 0) {
        const int w = wire_axis(axis);
        for (int a = 0; a < 6; ++a)
            if (w == kWireAll || a == w)
                mci->axis[a].prog_accel = static_cast<int16_t>(v);
    }
    return rc;
}

int set_velocity(mc_info_t *mci, uint16_t axis, uint16_t v)
{
    int rc = set_code(mci, axis, v, "AR", 1, 16383, "mc_set_velocity_nova");
    if (rc == 0) {
        const int w = wire_axis(axis);
        for (int a = 0; a < 6; ++a)
            if ((w == kWireAll && mci->axis[a].active) || a == w)
                mci->axis[a].prog_rate = v;
    }
    return rc;
}

int set_ss_vel(mc_info_t *mci, uint16_t axis, uint16_t v)
{
    return set_code(mci, axis, v, "AS", 1, 5000, "mc_set_ss_vel_nova");
}

int set_mode(mc_info_t *mci, uint16_t axis, uint16_t m)
{
    int rc = mc_check_state(mci);
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && m > 1)
        rc = ERR_PARAM_OUT_OF_RANGE;
    if (rc == 0 && w != kWireAll && w < MC_MAX_AXES && mci->axis[w].mode == static_cast<int16_t>(m))
        return 0;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %hu ", "MM", static_cast<unsigned short>(w), m);
    if (rc != 0)
        return fail("mc_set_mode_nova() failed - %s\n", rc);
    for (int a = 0; a < MC_MAX_AXES; ++a)
        if ((w == kWireAll && mci->axis[a].active) || a == w)
            mci->axis[a].mode = static_cast<int16_t>(m);
    return 0;
}

int plain_command(mc_info_t *mci, const char *code, const char *format)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", code);
    return fail(format, rc);
}

int enable_fkey(mc_info_t *mci)
{
    return plain_command(mci, "FE", "mc_enable_fkey_nova() failed - %s\n");
}
int disable_fkey(mc_info_t *mci)
{
    return plain_command(mci, "FD", "mc_disable_fkey_nova() failed - %s\n");
}

// ---- Status, errors, positions ------------------------------------------------------

int get_status(mc_info_t *mci, uint16_t axis, uint16_t *s)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!s || axis > MC_CONTROLLER))
        rc = !s ? ERR_INVALID_PARAM : ERR_MC_INVALID_AXIS;
    if (rc != 0)
        return fail("mc_get_status_nova failed: %s\n", rc);
    const int n = axis == MC_ALL_AXES ? MC_MAX_AXES : 1;
    if (axis < 6 && !mci->axis[axis].active) {
        *s = 254;
        return 0;
    }
    for (int i = 0; i < n; ++i)
        s[i] = 255;
    unsigned short v[7] = {};
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (attempt > 1) {
            u_msg_sink("mc_get_status_nova retry\n");
            sleep_ms(mci->settle_ms);
        }
        rc = send_fmt(mci, "%2s ", "RS");
        if (rc != 0) {
            u_msg_sink("mc_get_status_nova: send error %d\n", rc);
            continue;
        }
        char line[MC_NOVA_LINE_MAX + 1];
        rc = read_reply(mci, "RS", line);
        if (rc == 0) {
            char code[3];
            if (std::sscanf(line, "%2s %hu %hu %hu %hu %hu %hu %hu", code, &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5], &v[6]) == 8)
                break;
            rc = ERR_MC_RECV_FAILED;
        }
        u_msg_sink("mc_get_status_nova: recv error %d\n", rc);
    }
    if (rc != 0)
        return fail("mc_get_status_nova failed: %s\n", ERR_MC_CANT_GET_STATUS);
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < 6; ++a)
            s[a] = v[a];
        s[6] = s[7] = 4;
    } else {
        *s = axis == MC_CONTROLLER ? v[6] : axis < 6 ? v[axis] : 4;
    }
    return 0;
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *e)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && (!e || axis > MC_CONTROLLER))
        rc = !e ? ERR_INVALID_PARAM : ERR_MC_INVALID_AXIS;
    if (rc == 0 && axis < 6 && !mci->axis[axis].active) {
        *e = 254;
        return 0;
    }
    unsigned short v[7] = {};
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "RE");
    if (rc == 0)
        rc = read_reply(mci, "RE", line);
    char code[3];
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu %hu %hu %hu %hu %hu", code, &v[0], &v[1], &v[2], &v[3],
                               &v[4], &v[5], &v[6]) != 8)
        rc = ERR_MC_RECV_FAILED;
    if (rc != 0)
        return fail("mc_get_error_nova() failed - %s\n", rc);
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < 6; ++a)
            e[a] = v[a];
        e[6] = e[7] = 255;
    } else {
        *e = axis == MC_CONTROLLER ? v[6] : axis < 6 ? v[axis] : 255;
    }
    return 0;
}

int get_ipos(mc_info_t *mci, uint16_t axis, int32_t *c)
{
    int rc = mc_check_state(mci);
    const int w = wire_axis(axis);
    if (rc == 0 && (!c || w < 0))
        rc = !c ? ERR_INVALID_PARAM : ERR_MC_INVALID_AXIS;
    if (c)
        for (int i = 0; i < (axis == MC_ALL_AXES ? MC_MAX_AXES : 1); ++i)
            c[i] = MC_IPOS_EMPTY;
    // only 8 asks for all: axis 6 is one axis, with one output
    if (rc == 0 && axis != MC_ALL_AXES) {
        if (!mci->axis[w].active)
            rc = ERR_MC_AXIS_INACTIVE;
        else if (!mci->axis[w].home)
            rc = ERR_MC_NO_HOME;
    }
    int v[6] = {};
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "RP");
    if (rc == 0)
        rc = read_reply(mci, "RP", line);
    char code[3];
    if (rc == 0 &&
        std::sscanf(line, "%2s %d %d %d %d %d %d", code, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7)
        rc = ERR_MC_RECV_FAILED;
    if (rc != 0)
        return fail("mc_get_ipos_nova() failed: %s\n", rc);
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < 6; ++a)
            c[a] = v[a];
    } else {
        *c = w < 6 ? v[w] : MC_IPOS_EMPTY; // the reply has six axes
    }
    return 0;
}

int get_revision(mc_info_t *mci, uint16_t *major, uint16_t *minor)
{
    int rc = mc_check_state(mci);
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0 && (!major || !minor))
        rc = ERR_INVALID_PARAM;
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "RR");
    if (rc == 0)
        rc = read_reply(mci, "RR", line);
    char code[3];
    unsigned short ma = 0, mi = 0;
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu ", code, &ma, &mi) != 3)
        rc = ERR_MC_RECV_FAILED;
    if (rc != 0)
        return fail("mc_get_revision_nova() failed - %s\n", rc);
    *major = mci->fw_major = ma;
    *minor = mci->fw_minor = mi;
    u_msg_sink("Motion Controller Firmware version: major = %hu\tminor = %hu\n", ma, mi);
    return 0;
}

int fkey_label(mc_info_t *mci, const char *labels)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !labels)
        rc = ERR_INVALID_PARAM;
    if (rc == 0) {
        // host text: a line end inside it would end the command early
        std::string text(labels, strnlen(labels, sizeof(mc_fkey_labels_t::text)));
        for (char &ch : text)
            if (ch == '\r' || ch == '\n')
                ch = ' ';
        rc = send_fmt(mci, "%2s %4s ", "FK", text.c_str());
    }
    return fail("mc_fkey_label_nova() failed - %s\n", rc);
}

int get_config(mc_info_t *mci, char *name, uint16_t *major, uint16_t *minor)
{
    int rc = mc_check_state(mci);
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0 && (!name || !major || !minor))
        rc = ERR_INVALID_PARAM;
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "RC");
    if (rc == 0)
        rc = read_reply(mci, "RC", line);
    char code[3];
    char got[MC_NOVA_LINE_MAX + 1];
    unsigned short ma = 0, mi = 0;
    if (rc == 0 && std::sscanf(line, "%2s %128s %hu %hu ", code, got, &ma, &mi) != 4)
        rc = ERR_MC_RECV_FAILED;
    if (rc != 0)
        return fail("mc_get_config_nova() failed - %s\n", rc);
    // the caller's buffer holds 16 characters and a terminator; a longer name cannot
    // match any configuration name, so it is handed back as a mismatch, never cut to
    // one
    if (std::strlen(got) > 16)
        std::strcpy(got, "?");
    std::strcpy(name, got);
    *major = ma;
    *minor = mi;
    return 0;
}

int home_state(mc_info_t *mci, uint16_t axis, uint16_t *found)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !found)
        rc = ERR_INVALID_PARAM;
    if (rc == 0)
        rc = single_axis(mci, axis);
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "HS", axis);
    if (rc == 0)
        rc = read_reply(mci, "HS", line);
    char code[3];
    unsigned short a = 0, f = 0;
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu ", code, &a, &f) != 3)
        rc = ERR_MC_RECV_FAILED;
    if (rc == 0 && a != axis) {
        sio_clear_buffer(mci->handle);
        u_msg_sink("mc_home_state_nova failed\n");
        rc = ERR_MC_MISC;
    }
    if (rc != 0)
        return fail("mc_home_state_nova() failed - %s\n", rc);
    mc_axis_t &ax = mci->axis[axis];
    if (f && ax.can_closed_loop == 1) {
        uint8_t ok = 0;
        if (int r = closed_loop().home_ok(mci, axis, &ok); r != 0 || !ok)
            f = 0;
    }
    ax.home = f ? 1 : 0;
    *found = f;
    return 0;
}

int get_axis_config(mc_info_t *mci, uint16_t axis, int16_t *cfg)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !cfg)
        rc = ERR_INVALID_PARAM;
    if (rc == 0 && axis > 5)
        rc = ERR_MC_INVALID_AXIS;
    char line[MC_NOVA_LINE_MAX + 1];
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "GC", axis);
    if (rc == 0)
        rc = read_reply(mci, "GC", line);
    char code[3];
    unsigned short a = 0, v = 0;
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu ", code, &a, &v) != 3)
        rc = ERR_MC_RECV_FAILED;
    if (rc == 0 && a != axis)
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail("mc_get_axis_config_nova() failed - %s\n", rc);
    *cfg = static_cast<int16_t>(v);
    return 0;
}

// ---- Joystick and reports ----------------------------------------------------------

// Axes 0..5 concerned by wire axis w that are active.
template <typename F> void each_concerned(mc_info_t *mci, int w, F f)
{
    for (int a = 0; a < 6; ++a)
        if ((w == kWireAll || a == w) && mci->axis[a].active)
            f(a);
}

int joystick_status_check(mc_info_t *mci, int w, bool want_on)
{
    uint16_t s[MC_MAX_AXES] = {};
    int rc = get_status(mci, w == kWireAll ? MC_ALL_AXES : static_cast<uint16_t>(w), s);
    if (rc != 0)
        return rc;
    bool ok = true;
    each_concerned(mci, w, [&](int a) {
        const uint16_t v = w == kWireAll ? s[a] : s[0];
        if ((v == 6) != want_on)
            ok = false;
    });
    return ok ? 0 : ERR_MC_JOYSTICK_ENABLE;
}

int enable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    const int w = axis == MC_ALL_AXES ? kWireAll : axis <= kWireAll ? axis : -1;
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && w != kWireAll && mci->axis[w].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask | (1u << w));
        return 0;
    }
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "JE", static_cast<unsigned short>(w));
    if (rc == 0 && mc_feature_supported(6, mci, 0))
        rc = joystick_status_check(mci, w, true);
    if (rc != 0)
        return fail("mc_enable_joy() failed - %s\n", rc);
    for (int a = 0; a < 6; ++a)
        if (w == kWireAll || a == w) {
            mci->axis[a].joy_on = 1;
            mci->axis[a].ipos = MC_IPOS_EMPTY;
        }
    mci->joy_mask = w == kWireAll ? 63 : static_cast<uint8_t>(mci->joy_mask | (1u << w));
    return 0;
}

int disable_joystick(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
    const int w = axis == MC_ALL_AXES ? kWireAll : axis <= kWireAll ? axis : -1;
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0 && w != kWireAll && !mci->axis[w].joy_on) {
        mci->joy_mask = static_cast<uint8_t>(mci->joy_mask & ~(1u << w));
        return 0;
    }
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu ", "JD", static_cast<unsigned short>(w));
    if (rc == 0) {
        sleep_ms(50);
        rc = joystick_status_check(mci, w, false);
    }
    if (rc != 0)
        return fail("mc_disable_joy() failed - %s\n", rc);
    for (int a = 0; a < 6; ++a)
        if (w == kWireAll || a == w)
            mci->axis[a].joy_on = 0;
    mci->joy_mask = w == kWireAll ? 0 : static_cast<uint8_t>(mci->joy_mask & ~(1u << w));
    return 0;
}

int queue_joystick(mc_info_t *mci, uint16_t axis, int op)
{
    if (op == 2 || op == 3)
        return mc_check_state(mci);
    if (op != 0 && op != 1)
        return ERR_PARAM_OUT_OF_RANGE;
    if (axis > 5)
        return ERR_MC_INVALID_AXIS;
    return op == 0 ? enable_joystick(mci, axis) : disable_joystick(mci, axis);
}

int enable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && mci->pos_report_on == 1)
        return 0;
    if (rc == 0 && !mc_feature_supported(0, mci, 0))
        rc = ERR_NOT_IMPLEMENTED;
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "PE");
    if (rc != 0)
        return fail("mc_enable_pos_report_nova() failed - %s\n", rc);
    report_start[mci] = qx::platform::now_ms();
    mci->pos_report_on = 1;
    dev_set_event_state(qx::handle_value(mci->handle), 1);
    return 0;
}

int disable_pos_report(mc_info_t *mci)
{
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "PD");
    if (rc != 0)
        return fail("mc_disable_pos_report_nova() failed - %s\n", rc);
    mci->pos_report_on = 0;
    dev_set_event_state(qx::handle_value(mci->handle), 0);
    return 0;
}

int axis_pos_report(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !mc_feature_supported(3, mci, 0))
        return 0;
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %hu ", "AP", static_cast<unsigned short>(w),
                      static_cast<unsigned short>(on));
    if (rc != 0)
        return fail("mc_axis_pos_report_nova() failed - %s\n", rc);
    if (w == kWireAll) {
        for (int a = 0; a < MC_MAX_AXES; ++a)
            mci->axis[a].pos_report = a < 6 ? on : 0;
    } else {
        mci->axis[w].pos_report = on;
    }
    return 0;
}

// ---- Motion ------------------------------------------------------------------------

int move(mc_info_t *mci, uint16_t axis, float x)
{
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
    const bool absolute = ax && ax->mode == 1;
    double target = x;
    if (rc == 0 && ax->cmd_comp_table) {
        double y = 0;
        if (absolute) {
            rc = mc_comp_lookup(ax->cmd_comp_table, x, &y) == 0 ? 0 : ERR_MC_RANGE;
            target = y;
        } else {
            float p = 0;
            double y0 = 0;
            if (mc_get_pos(mci, axis, &p) != 0 || mc_comp_lookup(ax->cmd_comp_table, p + x, &y) != 0 ||
                mc_comp_lookup(ax->cmd_comp_table, p, &y0) != 0)
                rc = ERR_MC_RANGE;
            target = y - y0;
        }
    }
    int32_t counts = 0;
    if (rc == 0)
        rc = checked_counts(mci, axis, target, &counts);
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %d", "MV", axis, counts);
    if (rc != 0)
        return fail("mc_move_nova() failed - %s\n", rc);
    ax->moved = 1;
    track_move(*ax, absolute, counts);
    return 0;
}

int stop(mc_info_t *mci, uint16_t axis)
{
    int rc = mc_check_state(mci);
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
        ax->home = 0;
        rc = send_fmt(mci, "%2s %hu ", "FH", axis);
    }
    const bool searching = rc == 0;
    char line[MC_NOVA_LINE_MAX + 1];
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

struct ZRange {
    long lo, hi;
    int need_type; // -1 any; 1: else find_home instead; 5: else invalid config
    double default_mm;
    int direction;
    int seconds;
};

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
    const uint16_t z = mci ? mci->z_axis : MC_AXIS_NOT_FOUND;
    if (rc == 0)
        rc = z > 5 ? ERR_MC_INVALID_AXIS : mci->axis[z].active ? 0 : ERR_MC_AXIS_INACTIVE;
    if (rc == 0 && mci->axis[z].can_closed_loop == 1 && closed_loop().amplifier_ok(mci, z, false) != 0)
        rc = ERR_MC_CAN_AMPLIFIER_FAULT;
    if (rc != 0)
        return fail("mc_z_home_nova failed: %s\n", rc);
    mc_axis_t &ax = mci->axis[z];
    const ZRange *r = z_range(system_number);
    if (mci->fw_major <= 1 || !r || (r->need_type == 1 && ax.home_type != 1))
        return find_home(mci, z);
    if (r->need_type == 5 && ax.home_type != 5)
        return fail("mc_z_home_nova failed: %s\n", ERR_MC_INVALID_CONFIG);
    const double mm = ax.home_limit_pos == MC_NO_VALUE ? r->default_mm : ax.home_limit_pos;
    const double k = static_cast<double>(ax.steps) * ax.pitch * ax.microsteps * 0.03937007874015748;
    const double d = mm * k;
    const double h = 0x7FFFFF + r->direction * std::trunc(d);
    // the home value is a 24-bit count: one outside it is a configuration fault, found
    // before anything moves
    if (!std::isfinite(h) || h < 0 || h > 0xFFFFFF)
        return fail("mc_z_home_nova failed: %s\n", ERR_MC_INVALID_CONFIG);
    if ((rc = mc_push_joystick(mci, 0)) != 0)
        return fail("mc_z_home_nova failed: %s\n", rc);
    if ((rc = mc_push_pos_report(mci, 0)) != 0) {
        mc_pop_joystick(mci);
        return fail("mc_z_home_nova failed: %s\n", rc);
    }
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
        if (a > 5 || !mci->axis[a].active || mci->axis[a].home_type == 0)
            continue;
        rc = a == mci->z_axis ? z_home(mci, system_number) : find_home(mci, a);
        if (rc == 0 && abort_requested())
            rc = ERR_SKYPORT_ABORTED;
    }
    mc_pop_pos_report(mci);
    mc_pop_joystick(mci);
    return rc;
}

// ---- Events ------------------------------------------------------------------------

int get_event(mc_info_t *mci, int *event, int *data)
{
    if (!event || !data)
        return ERR_INVALID_PARAM;
    *event = *data = 0;
    int rc = mci ? 0 : ERR_MC_NOT_AVAIL;
    char line[MC_NOVA_LINE_MAX + 1];
    char code[3] = {};
    int length = sizeof line;
    if (rc == 0)
        rc = mc_nova_recv(mci, line, &length, 2, code, &mci->state);
    if (rc != 0)
        return rc;
    if (std::strcmp(code, "RP") == 0) {
        auto it = report_start.find(mci);
        if (it != report_start.end() && qx::platform::now_ms() - it->second < 3000)
            return 0;
        int v[6];
        char c[3];
        if (std::sscanf(line, "%2s %d %d %d %d %d %d", c, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7)
            return ERR_MC_RECV_FAILED;
        *event = 1;
        for (int a = 0; a < MC_MAX_AXES; ++a)
            mci->axis[a].pos_rep = a < 6 && v[a] != MC_IPOS_EMPTY
                                       ? mc_counts_to_units(mci, static_cast<uint16_t>(a), v[a])
                                       : MC_NO_VALUE;
    } else if (std::strcmp(code, "RF") == 0) {
        char c[3];
        unsigned short n = 0;
        if (std::sscanf(line, "%2s %hu ", c, &n) != 2)
            return ERR_MC_RECV_FAILED;
        *data = n;
        if (n < 1 || n > 3)
            return ERR_MC_RECV_FAILED;
        *event = 2;
    } else if (std::strcmp(code, "EP") == 0) {
        *event = 5;
        mci->state = MC_STATE_ESTOP;
        forget_unfinished_moves(mci); // the kill switch stopped them where they were
        u_msg_sink("mc_get_event_nova *mcState = MC_STATE_ESTOP\n");
    } else {
        *event = 3;
        mci->state = MC_STATE_RESET;
        u_msg_sink("mc_get_event_nova *mcState = MC_STATE_RESET\n");
    }
    return 0;
}

int process_events(mc_info_t *mci)
{
    if (!mci)
        return 0;
    // bounded: a controller streaming without pause cannot keep the caller here
    for (int n = 0; n < 1000; ++n) {
        int count = 0;
        if (sio_input_count(mci->handle, &count) != 0)
            return 0;
        if (count <= 0)
            return 1;
        int event = 0, data = 0;
        get_event(mci, &event, &data);
    }
    return 1;
}

// ---- External closed loop -----------------------------------------------------------

int ecl_check(mc_info_t *mci, uint16_t axis, const void *out)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !out)
        rc = ERR_INVALID_PARAM;
    if (rc == 0)
        rc = single_axis(mci, axis);
    return rc;
}

int supports_ecl(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    int rc = ecl_check(mci, axis, out);
    if (rc == 0)
        *out = mci->axis[axis].can_closed_loop;
    return fail("mc_get_supports_external_closed_loop_nova() failed - %s\n", rc);
}

int ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    int rc = ecl_check(mci, axis, out);
    if (rc == 0) {
        *out = 0;
        if (mci->axis[axis].can_closed_loop == 1)
            rc = closed_loop().enabled(mci, axis, out);
    }
    return fail("mc_get_external_closed_loop_enabled_nova() failed - %s\n", rc);
}

int set_ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    int rc = ecl_check(mci, axis, &on);
    if (rc == 0 && mci->axis[axis].can_closed_loop == 1)
        rc = closed_loop().set_enabled(mci, axis, on);
    return fail("mc_set_external_closed_loop_enabled_nova() failed - %s\n", rc);
}

int ecl_amp_fault(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    int rc = ecl_check(mci, axis, out);
    if (rc == 0) {
        *out = 0;
        if (mci->axis[axis].can_closed_loop == 1)
            rc = closed_loop().amp_fault(mci, axis, out);
    }
    return fail("mc_get_external_closed_loop_amp_fault_nova() failed - %s\n", rc);
}

// ---- Port --------------------------------------------------------------------------

int open_comm(sys_info_t *si, const char *name, uint8_t, uint8_t)
{
    mc_info_t *mci = si ? si->motionCtrlInfo : nullptr;
    if (!mci || !name)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_SERIAL)
        return ERR_MC_WRONG_MC;
    if (mci->handle != QX_INVALID_HANDLE) {
        sio_close(&mci->handle);
        mci->handle = QX_INVALID_HANDLE;
    }
    int rc = sio_open(name, &mci->handle);
    if (rc == 0)
        rc = sio_init(mci->handle, nullptr);
    if (rc != 0) {
        u_msg_sink("mc_open_comm_nova() error opening %s err=%d\n", name, rc);
        if (rc != ERR_CANT_OPEN_SERIAL && mci->handle != QX_INVALID_HANDLE)
            sio_close(&mci->handle);
        mci->handle = QX_INVALID_HANDLE;
        return ERR_MC_COMM;
    }
    report_start.erase(mci);
    return 0;
}

int close_comm(sys_info_t *, mc_info_t *mci)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_SERIAL)
        return ERR_MC_WRONG_MC;
    report_start.erase(mci);
    if (mci->handle != QX_INVALID_HANDLE) {
        int rc = sio_close(&mci->handle);
        mci->handle = QX_INVALID_HANDLE;
        return rc;
    }
    return 0;
}

int clear_comm(qx_handle_t handle)
{
    return sio_clear_buffer(handle) == 0 ? 0 : ERR_MC_COMM;
}

// ---- Stubs of the operations this controller does not have --------------------------

int zero_stub(mc_info_t *)
{
    return 0;
}
int zero_stub_u8(mc_info_t *, uint8_t)
{
    return 0;
}
int zero_out_u8(mc_info_t *, uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}
int zero_stub_axis(mc_info_t *, uint16_t)
{
    return 0;
}
int zero_out_axis_u8(mc_info_t *, uint16_t, uint8_t *out)
{
    if (out)
        *out = 0;
    return 0;
}
int zero_stub_int(mc_info_t *, int)
{
    return 0;
}
int family()
{
    return MC_KIND_SERIAL;
}
int six_axes()
{
    return 6;
}

} // namespace

namespace qx::motion {

void fill_nova_ops(mc_ops_t &o)
{
    o.get_axis_config = get_axis_config;
    o.set_accel = set_accel;
    o.set_velocity = set_velocity;
    o.set_ss_vel = set_ss_vel;
    o.set_mode = set_mode;
    o.enable_fkey = enable_fkey;
    o.disable_fkey = disable_fkey;
    o.enable_joystick = enable_joystick;
    o.disable_joystick = disable_joystick;
    o.enable_pos_report = enable_pos_report;
    o.disable_pos_report = disable_pos_report;
    o.move = move;
    o.stop = stop;
    o.get_status = get_status;
    o.get_error = get_error;
    o.get_ipos = get_ipos;
    o.get_revision = get_revision;
    o.fkey_label = fkey_label;
    o.z_home = z_home;
    o.find_home = find_home;
    o.get_event = get_event;
    o.process_events = process_events;
    o.get_config = get_config;
    o.home_state = home_state;
    o.axis_pos_report = axis_pos_report;
    o.controller_family = family;
    o.vect_motion = o.delay_motion = zero_stub_u8;
    o.get_vect_motion = o.get_delay_motion = o.is_auto_focus_enabled = o.is_auto_focus_zero_set = zero_out_u8;
    o.queue_joystick = queue_joystick;
    o.home_multiple_axes = home_multiple_axes;
    o.cancel_delayed_motion = o.enable_auto_clamp = o.disable_auto_clamp = o.enable_auto_focus =
        o.disable_auto_focus = o.auto_focus_zero_set = o.auto_focus_zero_clear = zero_stub;
    o.clamp_stage = o.unclamp_stage = zero_stub_axis;
    o.is_stage_clamped = zero_out_axis_u8;
    o.max_axes = six_axes;
    o.get_supports_external_closed_loop = supports_ecl;
    o.get_external_closed_loop_enabled = ecl_enabled;
    o.set_external_closed_loop_enabled = set_ecl_enabled;
    o.get_external_closed_loop_amp_fault = ecl_amp_fault;
    o.set_align_view_indicator = zero_stub_int;
    o.close_comm = close_comm;
    o.open_comm = open_comm;
    o.clear_comm = clear_comm;
}

} // namespace qx::motion
