// The control interface: the table of the library's functions, and the functions
// and text commands (mwisim_control, the file QX_MWISIM_CONTROL names) that set the
// simulated controller up and inject faults.
#include "../control_text.h"
#include "mwi_sim_state.h"

namespace qx::sim::mwisim {
namespace {

// The control commands of text (see mwisim_control); name, when given, reports the
// refused lines on stderr.  Each command takes the lock through its control function.
int apply_control(const char *name, const char *text)
{
    using namespace qx::sim::control_text;
    // An axis word is parsed only through number with the bounds 0 and kAxes - 1, so every axis
    // command below shares this one range check.
    auto axis_of = [](const std::string &w, int &axis) { return number(w, axis, 0, kAxes - 1); };
    // Each line's words go to the lambda below. It returns true only after the matching mwisim_
    // function has run, and false for an unknown command, a wrong argument count or an argument
    // that does not parse.
    return run(
        text,
        [&](const Words &w) {
            const std::string &cmd = w[0];
            // n counts the arguments after the command word, so "position 2 150.5" gives n == 2.
            // Each command checks its own n before it reads any word.
            const std::size_t n = w.size() - 1;
            int a = 0, b = 0;
            double d = 0;
            if (cmd == "fail" && n == 3) {
                // The status may be any int32 and times may be -1 or more. A times of 0 makes
                // mwisim_fail_call remove the fault named by w[1] instead of setting one.
                if (!number(w[2], a, INT32_MIN, INT32_MAX) || !number(w[3], b, -1, INT32_MAX))
                    return false;
                mwisim_fail_call(w[1].c_str(), a, b);
            } else if (cmd == "position" && n == 2) {
                if (!axis_of(w[1], a) || !real(w[2], d))
                    return false;
                mwisim_set_position(a, d);
            } else if (cmd == "home-state" && n == 2) {
                if (!axis_of(w[1], a) || !flag(w[2], b))
                    return false;
                mwisim_set_home_state(a, b);
            } else if (cmd == "home-time" && n == 1) {
                int64_t ms = 0;
                // The upper bound keeps home_ms * 1000000, the nanosecond span FindHome adds to
                // its start time, inside int64_t; for example 1000 ms becomes 1000000000 ns.
                if (!number(w[1], ms, 0, std::numeric_limits<int64_t>::max() / 1000000))
                    return false;
                mwisim_set_home_time_ms(ms);
            } else if (cmd == "home-fault" && n == 2) {
                if (!axis_of(w[1], a))
                    return false;
                // Only ok, fails and endless are accepted, each mapped to its MWISIM_HOME_
                // constant; any other word refuses the line.
                if (w[2] == "ok")
                    b = MWISIM_HOME_OK;
                else if (w[2] == "fails")
                    b = MWISIM_HOME_FAILS;
                else if (w[2] == "endless")
                    b = MWISIM_HOME_ENDLESS;
                else
                    return false;
                mwisim_set_home_fault(a, b);
            } else if (cmd == "joystick-stuck" && n == 2) {
                if (!axis_of(w[1], a) || !flag(w[2], b))
                    return false;
                mwisim_set_joystick_stuck(a, b);
            } else if (cmd == "kill-switch" && n == 1) {
                if (!flag(w[1], a))
                    return false;
                mwisim_set_kill_switch(a);
            } else if (cmd == "amplifier-fault" && n == 2) {
                if (!axis_of(w[1], a) || !flag(w[2], b))
                    return false;
                mwisim_set_amplifier_fault(a, b);
            } else if (cmd == "dmi-status" && n == 2) {
                uint32_t now = 0, after = 0;
                // The first value is the status now and the second is the status DmiReset copies
                // in; both take the full uint32 range.
                if (!number(w[1], now, 0, UINT32_MAX) || !number(w[2], after, 0, UINT32_MAX))
                    return false;
                mwisim_set_dmi_status(now, after);
            } else if (cmd == "dmi-count" && n == 2) {
                int32_t count = 0;
                // The channel must be 1 or 2. The count may be any int32 and is stored as its
                // uint32 bit pattern, so -1 is kept as 4294967295 and GetDmiPosition casts it back
                // to -1 while nothing else is added.
                if (!number(w[1], a, 1, 2) || !number(w[2], count, INT32_MIN, INT32_MAX))
                    return false;
                mwisim_set_dmi_count(a, count);
            } else if (cmd == "dmi-follow" && n == 2) {
                // Unlike axis_of, this accepts -1, which makes mwisim_set_dmi_follow stop
                // following any axis. The real is the gain that dmi_raw multiplies the axis travel
                // by.
                if (!number(w[1], a, -1, kAxes - 1) || !real(w[2], d))
                    return false;
                mwisim_set_dmi_follow(a, d);
            } else if (cmd == "dmi-capture-lost" && n == 1) {
                uint32_t lost = 0;
                if (!number(w[1], lost, 0, UINT32_MAX))
                    return false;
                mwisim_set_dmi_capture_lost(lost);
            } else if (cmd == "null-error-text" && n == 1) {
                if (!flag(w[1], a))
                    return false;
                mwisim_set_null_error_text(a);
            } else if (cmd == "event" && n >= 1 && n <= 6) {
                // Values that are not given stay 0 from the zero initialiser, so "event 5" posts
                // {5, 0, 0, 0, 0, 0}; mwisim_post_event reads all six.
                int v[6] = {};
                for (std::size_t i = 0; i < n; ++i)
                    if (!number(w[i + 1], v[i], INT32_MIN, INT32_MAX))
                        return false;
                mwisim_post_event(v);
            } else {
                // An unknown command word, or a known one with the wrong argument count, refuses
                // the line.
                return false;
            }
            return true;
        },
        name);
}

// The control file, read at the first open after the start or a reset.
qx::sim::control_text::ControlFile control_file("QX_MWISIM_CONTROL");

} // namespace

// OpenComm calls this before SIM_BEGIN because each control command locks s.m itself. mwisim_reset
// calls control_file.reset() so that the file is applied again at the next open.
void read_control_file()
{
    control_file.read_once(apply_control);
}

} // namespace qx::sim::mwisim

using namespace qx::sim::mwisim;

extern "C" {

MWISIM_API const mwi_table_t *mwisim_library(void)
{
    // The table is a function-local static, which C++ initialises once even with concurrent first
    // callers. An entry that none of the three fill functions sets stays null from t{}.
    static const mwi_table_t table = [] {
        mwi_table_t t{};
        fill_motion_entries(t);
        fill_can_event_entries(t);
        fill_dmi_entries(t);
        return t;
    }();
    return &table;
}

void mwisim_reset(void)
{
    Sim &s = sim();
    // stop_callbacks runs before s.m is taken, as in UnregisterCanEvents, because the callback
    // thread locks s.m between deliveries and must be able to finish.
    s.stop_callbacks();
    std::lock_guard lock(s.m);
    s.time_fn = nullptr;
    s.time_ctx = nullptr;
    s.axes = {};
    s.open = false;
    // next_handle is left as it is, so the next OpenComm hands out a handle different from those
    // given before the reset.
    s.handle = 0;
    s.config_file.clear();
    s.error_text.clear();
    s.null_text = false;
    s.faults.clear();
    s.events.clear();
    s.reports = false;
    s.kill = false;
    // The default homing time is 1000 ms, so FindHome ends one second after its start by the time
    // source.
    s.home_ms = 1000;
    s.align_view = 0;
    s.calls.clear();
    s.delivered = 0;
    s.dmi = DmiBoard{};
    control_file.reset();
}

void mwisim_set_time_source(mwisim_time_fn now, void *context)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    advance(s); // what was due by the old source ends by it
    s.time_fn = now;
    s.time_ctx = context;
}

void mwisim_fail_call(const char *name, int status, int times)
{
    if (!name)
        return;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // A times of 0 removes any fault on this name. Any other value replaces an earlier entry with
    // this status and count rather than adding to it.
    if (times == 0)
        s.faults.erase(name);
    else
        s.faults[name] = {status, times};
}

void mwisim_set_null_error_text(int on)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    s.null_text = on != 0;
}

void mwisim_set_position(int axis, double counts)
{
    // The axis is placed at counts with actual and commanded positions equal, and any move or
    // homing in flight ends, so nothing later carries the axis back toward an old target.
    with_axis(axis, [&](Sim &, Axis &a) {
        a.moving = a.homing = false;
        a.pos = a.target = counts;
    });
}

int mwisim_get_position(int axis, double *actual, double *commanded)
{
    // rc stays -1 when with_axis does not run the lambda; either output pointer may be null.
    int rc = -1;
    with_axis(axis, [&](Sim &, Axis &a) {
        if (actual)
            *actual = a.pos;
        if (commanded)
            *commanded = a.target;
        rc = 0;
    });
    return rc;
}

int mwisim_get_home_state(int axis)
{
    int found = -1;
    with_axis(axis, [&](Sim &, Axis &a) { found = a.home; });
    return found;
}
void mwisim_set_home_state(int axis, int found)
{
    with_axis(axis, [&](Sim &, Axis &a) { a.home = found ? 1 : 0; });
}
void mwisim_set_home_time_ms(int64_t ms)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // A negative time is clamped to 0, so a later FindHome gets an end time equal to its start.
    s.home_ms = ms < 0 ? 0 : ms;
}
void mwisim_set_home_fault(int axis, int fault)
{
    with_axis(axis, [&](Sim &, Axis &a) { a.home_fault = fault; });
}
void mwisim_set_joystick_stuck(int axis, int stuck)
{
    with_axis(axis, [&](Sim &, Axis &a) { a.joystick_stuck = stuck != 0; });
}
int mwisim_joystick_enabled(int axis)
{
    int on = -1;
    with_axis(axis, [&](Sim &, Axis &a) { on = a.joystick ? 1 : 0; });
    return on;
}
void mwisim_set_kill_switch(int on)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // advance runs first so each axis stops where it stands now. The stops and the event whose
    // first value is 5 happen only when the switch changes from off to on, so repeating on queues
    // nothing more, and turning it off only clears the flag.
    advance(s);
    if (on && !s.kill) {
        for (Axis &a : s.axes)
            stop_axis(a);
        s.events.push_back({5, 0, 0, 0, 0, 0});
    }
    s.kill = on != 0;
}
void mwisim_set_amplifier_fault(int axis, int fault)
{
    with_axis(axis, [&](Sim &, Axis &a) { a.amp_fault = fault != 0; });
}
void mwisim_set_dmi_status(uint32_t status, uint32_t after_reset)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    s.dmi.status = status;
    s.dmi.afterReset = after_reset;
}
void mwisim_set_dmi_count(int channel, int32_t count)
{
    if (channel != 1 && channel != 2)
        return;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // advance and dmi_rebase run first so the other channel keeps its current reading and the
    // followed axis's travel so far is not added on top of the new count. With the offset zeroed,
    // setting 100 makes GetDmiPosition read 100 until the followed axis moves.
    advance(s);
    dmi_rebase(s);
    const auto i = static_cast<std::size_t>(channel - 1);
    s.dmi.count[i] = static_cast<uint32_t>(count);
    s.dmi.offset[i] = 0;
}
void mwisim_set_dmi_follow(int axis, double counts_per_count)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // Rebasing first folds the travel under the old axis and gain into the counts, so changing
    // what is followed does not change the readings at this moment.
    advance(s);
    dmi_rebase(s);
    s.dmi.axis = axis >= 0 && axis < kAxes ? axis : -1;
    s.dmi.gain = counts_per_count;
    // The origin is the followed axis's position now, so its travel starts at 0. With gain 2 and
    // the axis at 500, a move to 510 adds 20 counts.
    if (s.dmi.axis >= 0)
        s.dmi.origin = s.axes[static_cast<std::size_t>(s.dmi.axis)].pos;
}
void mwisim_set_dmi_capture(const int32_t *counts, uint32_t n, uint32_t extra)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // A null counts gives an empty capture whatever n is; otherwise n values are copied. extra is
    // added to the delivered count that GetDmiCaptureBuffer reports.
    s.dmi.capture.assign(counts, counts ? counts + n : counts);
    s.dmi.extra = extra;
}
void mwisim_set_dmi_capture_lost(uint32_t lost)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // GetDmiCaptureBuffer withholds this many values from what it copies, but never fewer than
    // zero are copied.
    s.dmi.lost = lost;
}
int mwisim_align_view_indicator(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    return s.align_view;
}

void mwisim_post_event(const int *v)
{
    // v must point to six ints, and a null v is ignored. GetEvent hands events out in the order
    // they were posted.
    if (!v)
        return;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    s.events.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
}
int mwisim_events_waiting(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // advance runs first, so the count covers the state as of the current time.
    advance(s);
    return static_cast<int>(s.events.size());
}

int mwisim_emit_pdo(uint32_t cobId, uint32_t length, const uint8_t *data)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    if (!s.cb.pdo)
        return 0;
    // The length is capped at 8, so a length of 12 copies 8 bytes and the callback receives 8. A
    // null data leaves the zeroed bytes.
    Delivery d{true, cobId, std::min<uint32_t>(length, 8), 0, 0, 0, 0, 0, {}};
    if (data)
        std::memcpy(d.data.data(), data, d.b);
    // The callback thread pops the item after this notify, so the callback may run after this
    // function returns; callers that need it done wait with mwisim_wait_delivered.
    s.pending.push_back(d);
    s.cv.notify_all();
    return 1;
}
int mwisim_emit_emcy(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0, uint32_t recordValue,
                     uint8_t recordByte, uint8_t byte1)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // With no emergency callback registered, nothing is queued and 0 is returned. Otherwise
    // delivery happens later on the callback thread, as for PDOs.
    if (!s.cb.emcy)
        return 0;
    s.pending.push_back(Delivery{false, value0, value1, value2, byte0, byte1, recordByte, recordValue, {}});
    s.cv.notify_all();
    return 1;
}
int mwisim_wait_delivered(int timeout_ms)
{
    Sim &s = sim();
    std::unique_lock lock(s.m);
    // Both conditions are needed because the callback thread pops an item before it runs the
    // callback, so an empty queue alone would return while the last callback is still running. The
    // result is 1 when everything was delivered in time and 0 on timeout.
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return s.pending.empty() && !s.delivering; })
               ? 1
               : 0;
}
int mwisim_delivered(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // Every item the callback thread pops is counted, including one whose callback was not set
    // when it was delivered.
    return s.delivered;
}

int mwisim_call_count(const char *name)
{
    if (!name)
        return 0;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    const std::string n = name;
    // An entry matches when it equals name or starts with name and a space, so "Move" counts "Move
    // 0 100" but not "MoveAll 1".
    return static_cast<int>(std::count_if(s.calls.begin(), s.calls.end(), [&](const std::string &c) {
        return c == n || c.rfind(n + " ", 0) == 0;
    }));
}
int mwisim_call_log(char *buffer, int size)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    return qx::sim::control_text::copy_call_log(s.calls, buffer, size);
}
int mwisim_control(const char *text)
{
    // No name is given, so refused lines are not reported on stderr.
    return apply_control(nullptr, text);
}

void mwisim_clear_calls(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    s.calls.clear();
}

} // extern "C"
