// The motion library's functions: connection, axis parameters, joystick, position
// reports, moves, stops, status, positions, homing and events.
#include "mwi_sim_state.h"

namespace qx::sim::mwisim {
namespace {

int lib_init()
{
    // Only the call is recorded; there is nothing to set up.
    SIM_BEGIN("InitMotionWrapperInterface", {});
    return 0;
}
int lib_close_interface()
{
    SIM_BEGIN("CloseMotionWrapperInterface", {});
    return 0;
}

int lib_open(const char *file, const char *bridge, void **h, uint8_t flag, int one)
{
    // The control file is read before SIM_BEGIN because its commands lock s.m through the control
    // functions. The call is recorded with "(null)" for a missing file or bridge.
    read_control_file();
    SIM_BEGIN("OpenComm", std::string(file ? file : "(null)") + " " + (bridge ? bridge : "(null)") + " " +
                              std::to_string(flag) + " " + std::to_string(one));
    // A null handle pointer or a null file fails with kConfig before any state changes.
    if (!h || !file)
        return fail(s, kConfig, "no configuration file given");
    int status = 0;
    // read_stage leaves its status in status on failure, and that status is returned as it is.
    if (!read_stage(s, file, status))
        return status;
    s.config_file = file;
    // Handles count up from 1 with each open and are not reused, so a handle kept from an earlier
    // open no longer matches.
    s.handle = ++s.next_handle;
    s.open = true;
    s.reports = false;
    // A new connection starts with position reports off and an empty event queue.
    s.events.clear();
    *h = reinterpret_cast<void *>(s.handle); // NOLINT(performance-no-int-to-ptr): the library's handle
    s.error_text.clear();
    return 0;
}

int lib_close(void *h)
{
    SIM_BEGIN("CloseComm", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    s.open = false;
    s.error_text.clear();
    return 0;
}

const char *lib_error_string(void *)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    // The handle is ignored. With the null-text switch on, nullptr is returned instead of the
    // text.
    record(s, "GetErrorString");
    // The text stays valid until the next failing call, as a library's buffer would.
    return s.null_text ? nullptr : s.error_text.c_str();
}

const char *lib_config_file(void *h)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "GetConfigurationFile");
    // A handle that is not the open one gets an empty string rather than a failure.
    return own(s, h) ? s.config_file.c_str() : "";
}

int lib_estop(void *h, uint8_t *estop)
{
    SIM_BEGIN("CheckForEStopEvent", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // The e-stop flag is the kill switch state set through mwisim_set_kill_switch.
    if (estop)
        *estop = s.kill ? 1 : 0;
    return 0;
}

// Reads one axis field through a member pointer, after checking the handle (kComm) and that the
// axis is below kLibraryAxes, defined and active (kInactive).
template <typename T> int axis_value(const char *name, void *h, int axis, T *out, T Axis::*field)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // axes 6 and 7 are never the library's
    if (axis < 0 || axis >= kLibraryAxes || !s.axes[axis].defined || !s.axes[axis].active)
        return fail(s, kInactive, "axis " + std::to_string(axis) + " not configured");
    if (out)
        *out = s.axes[axis].*field;
    return 0;
}

// A function name as a template argument.
template <std::size_t N> struct Name {
    // The name is copied with its terminating null, so text is a C string; N counts that null, for
    // example 9 for "GetLabel".
    char text[N];
    constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};
// MemberOf gives the field type of a pointer to an Axis member, for example double for
// &Axis::accel, so axis_getter's output pointer matches the field.
template <typename M> struct MemberOf;
template <typename T> struct MemberOf<T Axis::*> {
    using type = T;
};

// The library's getter of one axis field, recorded under its function's name.
template <Name name, auto field>
int axis_getter(void *h, int axis, typename MemberOf<decltype(field)>::type *out)
{
    // Each name and field pair instantiates its own function, so the table gets a plain function
    // pointer that records the right name.
    return axis_value(name.text, h, axis, out, field);
}

int lib_pitch(void *h, int axis, float *v)
{
    SIM_BEGIN("GetPitch", std::to_string(axis));
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Unlike axis_value, GetPitch needs the axis defined but not active.
    if (axis < 0 || axis >= kLibraryAxes || !s.axes[axis].defined)
        return fail(s, kInactive, "axis " + std::to_string(axis) + " not configured");
    if (v)
        *v = static_cast<float>(s.axes[axis].pitch());
    return 0;
}

int lib_get_error(void *h, uint16_t *e)
{
    SIM_BEGIN("GetError", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // The library error is the kill-switch code while the kill switch is on, and 0 otherwise.
    if (e)
        *e = s.kill ? kKillSwitch : 0;
    return 0;
}

int lib_set_double(const char *name, void *h, int axis, double v, double Axis::*field)
{
    // The value is stored as given, without a range check; fmt_double formats it for the call
    // record.
    SIM_BEGIN(name, std::to_string(axis) + " " + fmt_double(v));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    s.axes[axis].*field = v;
    return 0;
}
int lib_set_accel(void *h, int axis, double v)
{
    return lib_set_double("SetAcceleration", h, axis, v, &Axis::accel);
}
int lib_set_velocity(void *h, int axis, double v)
{
    return lib_set_double("SetVelocity", h, axis, v, &Axis::velocity);
}
int lib_set_mode(void *h, int axis, uint16_t mode)
{
    SIM_BEGIN("SetMoveMode", std::to_string(axis) + " " + std::to_string(mode));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // Move reads mode 1 as absolute and any other value as relative.
    s.axes[axis].mode = mode;
    return 0;
}

void set_joystick(Sim &s, int axis, bool on)
{
    Axis &a = s.axes[axis];
    // A stuck joystick, an undefined axis or a negative node id leaves the joystick as it is,
    // while the calling functions still return 0.
    if (a.joystick_stuck || !a.defined || a.node < 0)
        return;
    a.joystick = on;
    if (on) {
        a.moving = false; // the stick takes over: a running move ends where it is
        a.target = a.pos;
    }
}

int lib_joystick_all(const char *name, void *h, bool on)
{
    SIM_BEGIN(name, {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Every library axis is tried in turn, and each one may be skipped silently by set_joystick.
    for (int i = 0; i < kLibraryAxes; ++i)
        set_joystick(s, i, on);
    return 0;
}
int lib_enable_joystick(void *h)
{
    return lib_joystick_all("EnableJoystick", h, true);
}
int lib_disable_joystick(void *h)
{
    return lib_joystick_all("DisableJoystick", h, false);
}
int lib_joystick_axis(const char *name, void *h, int axis, bool on)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    set_joystick(s, axis, on);
    return 0;
}
int lib_enable_axis_joystick(void *h, int axis)
{
    return lib_joystick_axis("EnableAxisJoystick", h, axis, true);
}
int lib_disable_axis_joystick(void *h, int axis)
{
    return lib_joystick_axis("DisableAxisJoystick", h, axis, false);
}
int lib_is_joystick(void *h, int axis, uint8_t *on)
{
    SIM_BEGIN("GetIsJoystickEnabled", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (on)
        *on = s.axes[axis].joystick ? 1 : 0;
    return 0;
}

int lib_reports(const char *name, void *h, bool on)
{
    SIM_BEGIN(name, {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Reports are switched for the whole connection; OpenComm turns them off again.
    s.reports = on;
    return 0;
}
int lib_enable_reports(void *h)
{
    return lib_reports("EnablePositionReports", h, true);
}
int lib_disable_reports(void *h)
{
    return lib_reports("DisablePositionReports", h, false);
}
int lib_axis_report(void *h, int axis, uint8_t on)
{
    SIM_BEGIN("SetPositionReport", std::to_string(axis) + " " + std::to_string(on));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    s.axes[axis].report = on;
    return 0;
}

int lib_move(void *h, int axis, int32_t counts)
{
    SIM_BEGIN("Move", std::to_string(axis) + " " + std::to_string(counts));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    Axis &a = s.axes[axis];
    // The checks run in this order, so an axis under the joystick fails with kKillSwitch while the
    // kill switch is on.
    if (s.kill)
        return fail(s, kKillSwitch, "kill switch active");
    if (a.joystick)
        return fail(s, kJoystick, "joystick enabled");
    if (a.moving || a.homing)
        return fail(s, kAxisBusy, "axis busy");
    // mode 1 absolute, 0 relative to the commanded position
    const double base = std::isfinite(a.target) ? a.target : 0.0;
    // A relative move starts from the commanded position, not the actual one. With a target of
    // 100, an actual position of 80 and counts of 50, the new target is 150.
    double target = a.mode == 1 ? static_cast<double>(counts) : base + counts;
    const double lo = static_cast<double>(a.min) * a.pitch(), hi = static_cast<double>(a.max) * a.pitch();
    a.limit_hit = false;
    a.error = 0;
    // Limits apply only when max times pitch exceeds min times pitch. A target outside them is
    // clamped to the nearer limit and limit_hit is set, and this call still returns success.
    if (hi > lo && (target < lo || target > hi)) {
        target = std::clamp(target, lo, hi);
        a.limit_hit = true;
    }
    const double v = a.velocity > 0 ? a.velocity : 1.0;
    // The time is distance over velocity, and a velocity of 0 or less counts as 1. Moving 500
    // counts at velocity 250 takes 2000 ms, so end_ns is start_ns plus 2000000000.
    const double ms = std::fabs(target - (std::isfinite(a.pos) ? a.pos : 0.0)) / v * 1000.0;
    a.from = std::isfinite(a.pos) ? a.pos : 0.0;
    a.target = target;
    a.start_ns = now_ns(s);
    a.end_ns = a.start_ns + static_cast<int64_t>(ms * 1e6);
    a.moving = true;
    advance(s);
    return 0;
}

int lib_stop(void *h)
{
    SIM_BEGIN("Stop", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Stop halts every axis in s.axes, including those beyond the library's axes.
    for (Axis &a : s.axes)
        stop_axis(a);
    return 0;
}
int lib_stop_axis(void *h, int axis)
{
    SIM_BEGIN("StopAxis", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    stop_axis(s.axes[axis]);
    return 0;
}

uint16_t status_of(const Sim &s, const Axis &a)
{
    // The order decides which state wins: the kill switch first, then a move or homing, then the
    // joystick, then an axis error. For example, a homing axis with its joystick on reports 1.
    if (s.kill)
        return 7;
    if (a.moving || a.homing)
        return 1;
    if (a.joystick)
        return 6;
    if (a.error != 0)
        return 3;
    return 2;
}

int lib_axis_status(void *h, int axis, uint16_t *st)
{
    SIM_BEGIN("GetAxisStatus", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (st)
        *st = status_of(s, s.axes[axis]);
    return 0;
}
int lib_status(void *h, uint16_t *st)
{
    SIM_BEGIN("GetStatus", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // The controller status depends only on the kill switch.
    if (st)
        *st = s.kill ? 7 : 2;
    return 0;
}
int lib_axis_error(void *h, int axis, uint16_t *e)
{
    SIM_BEGIN("GetAxisError", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // While the kill switch is on, its code overrides the axis's own error.
    if (e)
        *e = s.kill ? kKillSwitch : s.axes[axis].error;
    return 0;
}

int position(const char *name, void *h, int axis, double *c, bool commanded)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (c)
        *c = commanded ? s.axes[axis].target : s.axes[axis].pos;
    return 0;
}
int lib_position(void *h, int axis, double *c)
{
    // GetPosition and GetActualPosition both report the actual position; only GetCommandedPosition
    // reports the target.
    return position("GetPosition", h, axis, c, false);
}
int lib_actual_position(void *h, int axis, double *c)
{
    return position("GetActualPosition", h, axis, c, false);
}
int lib_commanded_position(void *h, int axis, double *c)
{
    return position("GetCommandedPosition", h, axis, c, true);
}

int lib_find_home(void *h, int axis)
{
    SIM_BEGIN("FindHome", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // Unlike Move, FindHome is not refused for a busy or joystick axis, and it ends any running
    // move.
    if (s.kill)
        return fail(s, kKillSwitch, "kill switch active");
    Axis &a = s.axes[axis];
    a.home = 0;
    a.error = 0;
    a.homing = true;
    a.moving = false;
    a.start_ns = now_ns(s);
    // home_ms is in milliseconds and end_ns in nanoseconds, so 1000 ms ends 1000000000 ns after
    // the start.
    a.end_ns = a.start_ns + s.home_ms * 1000000;
    return 0;
}
int lib_home_state(void *h, int axis, uint8_t *found)
{
    SIM_BEGIN("GetHomeState", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (found)
        *found = s.axes[axis].home;
    return 0;
}

int lib_has_event(void *h)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "HasEvent");
    // A handle that is not the open one answers 0 rather than failing, and no error text is set.
    return own(s, h) && !s.events.empty() ? 1 : 0;
}
int lib_get_event(void *h, int *v)
{
    SIM_BEGIN("GetEvent", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    std::array<int, 6> e{};
    // An empty queue still succeeds and hands back six zeros.
    if (!s.events.empty()) {
        e = s.events.front();
        s.events.pop_front();
    }
    if (v)
        std::copy(e.begin(), e.end(), v);
    return 0;
}

} // namespace

// Ends a move or homing where the axis is now by making the commanded position the actual one;
// joystick and home state are untouched. Stop, StopAxis and the kill switch all use it.
void stop_axis(Axis &a)
{
    a.moving = false;
    a.homing = false;
    a.target = a.pos;
}

void fill_motion_entries(mwi_table_t &t)
{
    t.CheckForEStopEvent = lib_estop;
    t.CloseComm = lib_close;
    t.CloseMotionWrapperInterface = lib_close_interface;
    t.DisableAxisJoystick = lib_disable_axis_joystick;
    t.DisableJoystick = lib_disable_joystick;
    t.DisablePositionReports = lib_disable_reports;
    t.EnableAxisJoystick = lib_enable_axis_joystick;
    t.EnableJoystick = lib_enable_joystick;
    t.EnablePositionReports = lib_enable_reports;
    t.FindHome = lib_find_home;
    t.GetAcceleration = axis_getter<"GetAcceleration", &Axis::accel>;
    t.GetAxisError = lib_axis_error;
    t.GetAxisStatus = lib_axis_status;
    t.GetError = lib_get_error;
    t.GetErrorString = lib_error_string;
    t.GetEvent = lib_get_event;
    t.GetHomeState = lib_home_state;
    t.GetHomeType = axis_getter<"GetHomeType", &Axis::home_type>;
    t.GetIsJoystickEnabled = lib_is_joystick;
    t.GetLabel = axis_getter<"GetLabel", &Axis::label>;
    t.GetNodeId = axis_getter<"GetNodeId", &Axis::node>;
    t.GetPitch = lib_pitch;
    t.GetStatus = lib_status;
    t.GetTravelMax = axis_getter<"GetTravelMax", &Axis::max>;
    t.GetTravelMin = axis_getter<"GetTravelMin", &Axis::min>;
    t.GetTravelZero = axis_getter<"GetTravelZero", &Axis::zero>;
    t.GetVelocity = axis_getter<"GetVelocity", &Axis::velocity>;
    t.HasEvent = lib_has_event;
    t.InitMotionWrapperInterface = lib_init;
    t.Move = lib_move;
    t.OpenComm = lib_open;
    t.SetAcceleration = lib_set_accel;
    t.SetMoveMode = lib_set_mode;
    t.SetPositionReport = lib_axis_report;
    t.SetVelocity = lib_set_velocity;
    t.Stop = lib_stop;
    t.StopAxis = lib_stop_axis;
    t.GetPosition = lib_position;
    t.GetActualPosition = lib_actual_position;
    t.GetCommandedPosition = lib_commanded_position;
    t.GetConfigurationFile = lib_config_file;
}

} // namespace qx::sim::mwisim
