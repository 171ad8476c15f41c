// The serial motion controller backend: its operation table, and the settings,
// status, events, external closed loop and port in its two-letter command protocol
// (moves and joystick in backend_nova_*.cpp).
#include "motion/backend_nova.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "motion/backend_std.h"
#include "motion/motion_internal.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "qx/serial.h"

using namespace qx::motion;
using namespace qx::motion::nova_ops;

namespace qx::motion::nova_ops {

// ---- Settings ----------------------------------------------------------------------

int set_code(mc_info_t *mci, uint16_t axis, uint16_t v, const char *code, long lo, long hi, const char *op)
{
    // Shared by the three setters. It sends "<code> <wire axis> <value>" after checking the state,
    // the axis and lo <= v <= hi. Example: set_accel for MC_ALL_AXES with 100 sends "AA 6 100 ".
    // Errors are logged under op and returned.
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
    // 32767 is the largest value that survives the int16_t cast of prog_accel. When the wire axis
    // is kWireAll, all six axes get the cached value, active or not.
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
    // Unlike set_accel, a kWireAll velocity is cached only on active axes.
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
    // The range is 1..5000, and no value is cached in the description.
    return set_code(mci, axis, v, "AS", 1, 5000, "mc_set_ss_vel_nova");
}

int set_mode(mc_info_t *mci, uint16_t axis, uint16_t m)
{
    int rc = mc_check_state(mci);
    const int w = wire_axis(axis);
    if (rc == 0 && w < 0)
        rc = ERR_MC_INVALID_AXIS;
    // Only modes 0 and 1 are accepted.
    if (rc == 0 && m > 1)
        rc = ERR_PARAM_OUT_OF_RANGE;
    // A single axis already in mode m returns 0 without sending anything; kWireAll always sends.
    if (rc == 0 && w != kWireAll && w < MC_MAX_AXES && mci->axis[w].mode == static_cast<int16_t>(m))
        return 0;
    if (rc == 0)
        rc = send_fmt(mci, "%2s %hu %hu ", "MM", static_cast<unsigned short>(w), m);
    if (rc != 0)
        return fail("mc_set_mode_nova() failed - %s\n", rc);
    // The cached mode changes only after the controller accepted the command, and only active axes
    // take it from kWireAll.
    for (int a = 0; a < MC_MAX_AXES; ++a)
        if ((w == kWireAll && mci->axis[a].active) || a == w)
            mci->axis[a].mode = static_cast<int16_t>(m);
    return 0;
}

// Sends just the two-letter code; format only shapes the error log line.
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

// The checks of a per-axis query: the state, an output, and axis 0..7 or all.
int query_check(mc_info_t *mci, uint16_t axis, const uint16_t *out)
{
    int rc = mc_check_state(mci);
    // A null output takes priority, giving ERR_INVALID_PARAM even when the axis is also out of
    // range.
    if (rc == 0 && (!out || axis > MC_CONTROLLER))
        rc = !out ? ERR_INVALID_PARAM : ERR_MC_INVALID_AXIS;
    return rc;
}

// Reads the reply of code with the values of six axes and the controller.
int read_seven(mc_info_t *mci, const char *code, unsigned short v[7])
{
    // The reply must parse as a code plus seven unsigned values, or it is ERR_MC_RECV_FAILED. The
    // code itself is handed to mc_nova_recv by read_reply.
    char line[MC_NOVA_LINE_MAX + 1];
    int rc = read_reply(mci, code, line);
    char c[3];
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu %hu %hu %hu %hu %hu", c, &v[0], &v[1], &v[2], &v[3], &v[4],
                               &v[5], &v[6]) != 8)
        rc = ERR_MC_RECV_FAILED;
    return rc;
}

// The answer of a query for axis from the seven values: every axis (the two beyond
// the wire's six answer none), the controller, or one axis.
void spread(uint16_t axis, const unsigned short v[7], uint16_t *out, uint16_t none)
{
    // For all axes this writes eight entries, so out must hold eight. Example: axis 2 yields v[2],
    // axis 7 yields none, and MC_CONTROLLER yields v[6].
    if (axis == MC_ALL_AXES) {
        for (int a = 0; a < 6; ++a)
            out[a] = v[a];
        out[6] = out[7] = none;
    } else {
        *out = axis == MC_CONTROLLER ? v[6] : axis < 6 ? v[axis] : none;
    }
}

int get_status(mc_info_t *mci, uint16_t axis, uint16_t *s)
{
    int rc = query_check(mci, axis, s);
    if (rc != 0)
        return fail("mc_get_status_nova failed: %s\n", rc);
    const int n = axis == MC_ALL_AXES ? MC_MAX_AXES : 1;
    // An inactive axis below 6 answers 254 without asking the controller and without prefilling.
    if (axis < 6 && !mci->axis[axis].active) {
        *s = 254;
        return 0;
    }
    // Outputs are prefilled with 255, so a failed read never leaves them uninitialised.
    for (int i = 0; i < n; ++i)
        s[i] = 255;
    unsigned short v[7] = {};
    // Up to five attempts, waiting settle_ms before each retry. A send error moves straight to the
    // next attempt, and rc holds the last attempt's outcome.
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
        if ((rc = read_seven(mci, "RS", v)) == 0)
            break;
        u_msg_sink("mc_get_status_nova: recv error %d\n", rc);
    }
    // Whatever failed underneath, the caller gets ERR_MC_CANT_GET_STATUS.
    if (rc != 0)
        return fail("mc_get_status_nova failed: %s\n", ERR_MC_CANT_GET_STATUS);
    // The axes the wire does not report answer status 4.
    spread(axis, v, s, 4);
    return 0;
}

int get_error(mc_info_t *mci, uint16_t axis, uint16_t *e)
{
    // Same shape as get_status, but with one attempt, and unreported axes answer 255.
    int rc = query_check(mci, axis, e);
    if (rc == 0 && axis < 6 && !mci->axis[axis].active) {
        *e = 254;
        return 0;
    }
    unsigned short v[7] = {};
    if (rc == 0)
        rc = send_fmt(mci, "%2s ", "RE");
    if (rc == 0)
        rc = read_seven(mci, "RE", v);
    if (rc != 0)
        return fail("mc_get_error_nova() failed - %s\n", rc);
    spread(axis, v, e, 255);
    return 0;
}

int get_ipos(mc_info_t *mci, uint16_t axis, int32_t *c)
{
    int rc = mc_check_state(mci);
    const int w = wire_axis(axis);
    if (rc == 0 && (!c || w < 0))
        rc = !c ? ERR_INVALID_PARAM : ERR_MC_INVALID_AXIS;
    // Outputs are set to MC_IPOS_EMPTY whenever c is non-null, even when validation fails.
    if (c)
        for (int i = 0; i < (axis == MC_ALL_AXES ? MC_MAX_AXES : 1); ++i)
            c[i] = MC_IPOS_EMPTY;
    // only 8 asks for all: axis 6 is one axis, with one output
    if (rc == 0 && axis != MC_ALL_AXES) {
        // A single-axis read needs the axis active and homed; a read of all axes checks neither.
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
    // The RP reply must carry six signed counts after its code.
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

// The revision is also cached in fw_major and fw_minor and logged, but only after the reply
// parsed.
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
        // %4s pads a short label to four characters but never cuts a longer one. send_fmt rejects
        // a command too long for MC_NOVA_LINE_MAX.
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
    // The reply must give a code, a name and two numbers; major and minor are written only on
    // success.
    if (rc == 0 && std::sscanf(line, "%2s %128s %hu %hu ", code, got, &ma, &mi) != 4)
        rc = ERR_MC_RECV_FAILED;
    if (rc != 0)
        return fail("mc_get_config_nova() failed - %s\n", rc);
    // the caller's buffer holds 16 characters and a terminator; a longer name cannot
    // match any configuration name, so it is handed back as a mismatch, never cut to
    // one
    if (std::strlen(got) > 16)
        std::strcpy(got, "?");
    std::strcpy(name, got); // NOLINT(clang-analyzer-security.insecureAPI.strcpy): 16 at most
    *major = ma;
    *minor = mi;
    return 0;
}

// Asks "<code> <axis>" and reads the answer "<code> <axis> <value>" into a and v.
int ask_axis(mc_info_t *mci, const char *code, uint16_t axis, unsigned short &a, unsigned short &v)
{
    char line[MC_NOVA_LINE_MAX + 1];
    // The axis is sent as given, and the echoed axis comes back in a so the caller can compare it.
    int rc = send_fmt(mci, "%2s %hu ", code, axis);
    if (rc == 0)
        rc = read_reply(mci, code, line);
    char got[3];
    if (rc == 0 && std::sscanf(line, "%2s %hu %hu ", got, &a, &v) != 3)
        rc = ERR_MC_RECV_FAILED;
    return rc;
}

int home_state(mc_info_t *mci, uint16_t axis, uint16_t *found)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !found)
        rc = ERR_INVALID_PARAM;
    // The axis must be 0..5 and active.
    if (rc == 0)
        rc = single_axis(mci, axis);
    unsigned short a = 0, f = 0;
    if (rc == 0)
        rc = ask_axis(mci, "HS", axis, a, f);
    // An echo for another axis means replies are out of step. The serial buffer is cleared so the
    // next query starts fresh, and ERR_MC_MISC is reported.
    if (rc == 0 && a != axis) {
        sio_clear_buffer(mci->handle);
        u_msg_sink("mc_home_state_nova failed\n");
        rc = ERR_MC_MISC;
    }
    if (rc != 0)
        return fail("mc_home_state_nova() failed - %s\n", rc);
    mc_axis_t &ax = mci->axis[axis];
    // On a CAN closed-loop axis the amplifier must also confirm the home. An error from it, or a
    // no, turns found into 0 rather than failing the call.
    if (f && ax.can_closed_loop == 1) {
        uint8_t ok = 0;
        if (int r = closed_loop().home_ok(mci, axis, &ok); r != 0 || !ok)
            f = 0;
    }
    // The cached home flag follows the final answer.
    ax.home = f ? 1 : 0;
    *found = f;
    return 0;
}

int get_axis_config(mc_info_t *mci, uint16_t axis, int16_t *cfg)
{
    int rc = mc_check_state(mci);
    if (rc == 0 && !cfg)
        rc = ERR_INVALID_PARAM;
    // Axes 0..5 only, but unlike home_state no active axis is required, and an echo mismatch gives
    // ERR_INVALID_PARAM without clearing the buffer.
    if (rc == 0 && axis > 5)
        rc = ERR_MC_INVALID_AXIS;
    unsigned short a = 0, v = 0;
    if (rc == 0)
        rc = ask_axis(mci, "GC", axis, a, v);
    if (rc == 0 && a != axis)
        rc = ERR_INVALID_PARAM;
    if (rc != 0)
        return fail("mc_get_axis_config_nova() failed - %s\n", rc);
    *cfg = static_cast<int16_t>(v);
    return 0;
}

// ---- Events ------------------------------------------------------------------------

int get_event(mc_info_t *mci, int *event, int *data)
{
    // Outputs are zeroed before the description is checked, so a null description still leaves
    // event 0. That case returns ERR_MC_NOT_AVAIL without logging.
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
        // Position reports within 3000 ms of enable_pos_report are dropped with event 0. With no
        // recorded start, none are dropped.
        if (it != report_start.end() && qx::platform::now_ms() - it->second < 3000)
            return 0;
        int v[6];
        char c[3];
        if (std::sscanf(line, "%2s %d %d %d %d %d %d", c, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 7)
            return ERR_MC_RECV_FAILED;
        *event = 1;
        // Positions are converted to units; an empty count, and axes 6 and 7, become MC_NO_VALUE.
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
    // Returns 0 for a null description or an unreadable port status, otherwise 1. The results of
    // get_event are ignored.
    if (!mci)
        return 0;
    // bounded: a controller streaming without pause cannot keep the caller here
    for (int n = 0; n < 1000; ++n) {
        // Read while bytes wait and the port reports no line error (the device
        // thread's test for a waiting message is the same).
        qx::platform::SerialStatus st;
        if (!qx::platform::serial_status(mci->handle, st))
            return 0;
        if (st.inQueue == 0 || st.errors != 0)
            return 1;
        int event = 0, data = 0;
        get_event(mci, &event, &data);
    }
    return 1;
}

// ---- External closed loop -----------------------------------------------------------

int ecl_check(mc_info_t *mci, uint16_t axis, const void *out)
{
    // Checks the state, a non-null output, and an active axis 0..5.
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
    // Reports the cached capability flag with no controller exchange.
    if (rc == 0)
        *out = mci->axis[axis].can_closed_loop;
    return fail("mc_get_supports_external_closed_loop_nova() failed - %s\n", rc);
}

// A closed-loop reading of an axis: the amplifier's answer on a CAN closed-loop axis,
// 0 on any other.
int ecl_read(mc_info_t *mci, uint16_t axis, uint8_t *out,
             int (*ClosedLoopOps::*read)(mc_info_t *, uint16_t, uint8_t *), const char *format)
{
    // read points to a ClosedLoopOps member that is itself a function pointer, hence the .* call.
    // out is zeroed first, so axes without CAN closed loop read 0.
    int rc = ecl_check(mci, axis, out);
    if (rc == 0) {
        *out = 0;
        if (mci->axis[axis].can_closed_loop == 1)
            rc = (closed_loop().*read)(mci, axis, out);
    }
    return fail(format, rc);
}

int ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    return ecl_read(mci, axis, out, &ClosedLoopOps::enabled,
                    "mc_get_external_closed_loop_enabled_nova() failed - %s\n");
}

int set_ecl_enabled(mc_info_t *mci, uint16_t axis, uint8_t on)
{
    // &on only satisfies the non-null check. Axes without CAN closed loop succeed without doing
    // anything.
    int rc = ecl_check(mci, axis, &on);
    if (rc == 0 && mci->axis[axis].can_closed_loop == 1)
        rc = closed_loop().set_enabled(mci, axis, on);
    return fail("mc_set_external_closed_loop_enabled_nova() failed - %s\n", rc);
}

int ecl_amp_fault(mc_info_t *mci, uint16_t axis, uint8_t *out)
{
    return ecl_read(mci, axis, out, &ClosedLoopOps::amp_fault,
                    "mc_get_external_closed_loop_amp_fault_nova() failed - %s\n");
}

// ---- Port --------------------------------------------------------------------------

int open_comm(sys_info_t *si, const char *name, uint8_t, uint8_t)
{
    // The two trailing arguments are ignored.
    mc_info_t *mci = si ? si->motionCtrlInfo : nullptr;
    if (!mci || !name)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_SERIAL)
        return ERR_MC_WRONG_MC;
    // Any port already open on this description is closed before the new one opens.
    if (mci->handle != QX_INVALID_HANDLE) {
        sio_close(&mci->handle);
        mci->handle = QX_INVALID_HANDLE;
    }
    int rc = sio_open(name, &mci->handle);
    if (rc == 0)
        rc = sio_init(mci->handle, nullptr);
    // On failure the handle is closed unless the open itself failed, and the caller always sees
    // ERR_MC_COMM.
    if (rc != 0) {
        u_msg_sink("mc_open_comm_nova() error opening %s err=%d\n", name, rc);
        if (rc != ERR_CANT_OPEN_SERIAL && mci->handle != QX_INVALID_HANDLE)
            sio_close(&mci->handle);
        mci->handle = QX_INVALID_HANDLE;
        return ERR_MC_COMM;
    }
    // Dropping the recorded report start means reports are not suppressed until position reports
    // are enabled again.
    report_start.erase(mci);
    return 0;
}

int close_comm(sys_info_t *, mc_info_t *mci)
{
    if (!mci)
        return ERR_INVALID_PARAM;
    if (mci->kind != MC_KIND_SERIAL)
        return ERR_MC_WRONG_MC;
    // The report start is dropped even when no port is open; an open port's close result is
    // returned.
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
    // Any nonzero result from clearing the buffer becomes ERR_MC_COMM.
    return sio_clear_buffer(handle) == 0 ? 0 : ERR_MC_COMM;
}

// ---- What the table says of the controller ---------------------------------------------

int family()
{
    return MC_KIND_SERIAL;
}
int six_axes()
{
    return 6;
}

} // namespace qx::motion::nova_ops

namespace qx::motion {

void fill_nova_ops(mc_ops_t &o)
{
    // Starts from the standard table, so entries not overridden below keep the standard backend's
    // functions.
    o = standard::backend_ops();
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
    o.queue_joystick = queue_joystick;
    o.home_multiple_axes = home_multiple_axes;
    o.max_axes = six_axes;
    o.get_supports_external_closed_loop = supports_ecl;
    o.get_external_closed_loop_enabled = ecl_enabled;
    o.set_external_closed_loop_enabled = set_ecl_enabled;
    o.get_external_closed_loop_amp_fault = ecl_amp_fault;
    o.close_comm = close_comm;
    o.open_comm = open_comm;
    o.clear_comm = clear_comm;
}

} // namespace qx::motion
