// The simulated motion controller behind the motion library stand-in: a stage read
// from the configuration file it is opened with, moving and homing by a settable
// time source, its events and the CAN callbacks on a thread of its own.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../control_text.h"
#include "motion/mwi_api.h"
#include "mwisim.h"

namespace {

// Simulates the motion library for tests, with one process-wide Sim behind a single mutex. The Sim
// holds up to eight axes read from a stage file at OpenComm, an event queue, an interferometer
// board, injected faults and a log of the library calls. Most entry points take the lock through
// SIM_BEGIN, which brings every move and homing up to the current time, logs the call and returns
// any injected fault before the call's own checks. Time comes from steady_clock unless a test
// installs a source, so a move ends only when that clock passes its end time. CAN deliveries
// queued by the emit functions run on a callback thread started by RegisterCanEvents, outside the
// lock; the extern C mwisim_ functions let a test drive all this state directly or through control
// text.
constexpr int kAxes = 8;
// Library calls reach only axes 0 to 5, while the stage file, the mwisim_ functions and the DMI
// follow setting accept any index below kAxes.
constexpr int kLibraryAxes = 6;

// Library statuses the simulation answers itself.
constexpr int kAxisBusy = 12, kNoHome = 17, kAtLimit = 18, kKillSwitch = 21, kJoystick = 22, kComm = 256,
              kInactive = 267, kConfig = 268, kMissing = 278, kCorrupt = 279;

// One axis: its configuration from the stage file, the motion state advance() updates, and the
// flags tests set. pos is the actual position and target the commanded one, both in counts; a move
// runs pos linearly from `from` to target between start_ns and end_ns.
struct Axis {
    // defined is set by an AXIS line; active comes from GOT_AXIS and is checked only by the
    // getters that go through axis_value.
    bool defined = false, active = false;
    char label = 0;
    // A node below zero makes axis_call refuse the axis; MOTOR_NUM stores its value minus one, so
    // MOTOR_NUM 0 gives -1.
    int16_t node = -1;
    int16_t home_type = 0;
    double steps = 0, microsteps = 1, revs_per_unit = 0;
    // Travel in stage units; Move turns min and max into counts through pitch() to clamp its
    // targets.
    float zero = 0, min = 0, max = 0;
    double accel = 0, velocity = 0;
    bool closed_loop = false, closed_loop_on = false, amp_fault = false;
    // motion
    double pos = 0, target = 0, from = 0;
    int64_t start_ns = 0, end_ns = 0;
    bool moving = false, homing = false, limit_hit = false;
    // Set to 1 only when a homing completes with MWISIM_HOME_OK, cleared when FindHome starts.
    uint8_t home = 0;
    // MWISIM_HOME_OK completes homing, MWISIM_HOME_ENDLESS never lets it end, and any other value
    // ends it with kNoHome.
    int home_fault = MWISIM_HOME_OK;
    bool joystick = false, joystick_stuck = false;
    // A finished move posts an event only when both this and Sim::reports are nonzero.
    uint8_t report = 1;
    // Move treats 1 as absolute and any other value as relative to the commanded position.
    uint16_t mode = 0;
    // kAtLimit after a clamped move ends, kNoHome after a failed homing; Move and FindHome clear
    // it.
    uint16_t error = 0;
    // Counts per travel unit; for example 200 steps, 16 microsteps and 1 rev per unit give 3200.
    double pitch() const { return steps * microsteps * revs_per_unit; }
};

// The interferometer board behind the Dmi functions: a status word, two channels of
// 32-bit counts (each its set count, plus the followed axis's travel times the gain,
// plus the preset offset, modulo 2^32) and a capture buffer.
struct DmiBoard {
    // DmiReset copies afterReset into status.
    uint32_t status = MWISIM_DMI_GOOD, afterReset = MWISIM_DMI_GOOD;
    // count holds the set counts; offset holds the preset offsets, added only when a position is
    // read.
    std::array<uint32_t, 2> count{}, offset{};
    int axis = -1;     // the followed axis (-1: none)
    double gain = 0;   // board counts per axis count
    double origin = 0; // the axis position the counts were set at
    std::vector<int32_t> capture;
    uint32_t extra = 0; // delivered counts claimed beyond those asked for
};

// times is how many more calls fail with status: a negative value fails every call, and zero means
// no fault.
struct Fault {
    int status;
    int times;
};

// The callbacks as the library declares them: the PDO's 8 data bytes are an array, the
// emergency's record (a 32-bit value and a byte) is passed by value.
struct EmcyRecord {
    uint32_t value;
    uint8_t byte;
};
using PdoCallback = void (*)(uint32_t cobId, uint32_t dataLength, const uint8_t data[8]);
using EmcyCallback = void (*)(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                              EmcyRecord record, uint8_t byte1);

// Both stay null until RegisterCanEvents; stop_callbacks clears them, and the thread copies them
// under the lock before each delivery.
struct Callbacks {
    PdoCallback pdo = nullptr;
    EmcyCallback emcy = nullptr;
};

// One queued callback. For a PDO, a is the COB-ID, b the length (at most 8) and data the bytes;
// for an emergency, a, b and c are the three values, b0 and b1 the bytes, and rvalue and rbyte the
// record.
struct Delivery {
    bool is_pdo;
    uint32_t a, b, c;
    uint8_t b0, b1, rbyte;
    uint32_t rvalue;
    std::array<uint8_t, 8> data;
};

// Every field is guarded by m, including those read by the callback thread.
struct Sim {
    std::mutex m;
    // Null means steady_clock; otherwise the function's value is taken as nanoseconds.
    mwisim_time_fn time_fn = nullptr;
    void *time_ctx = nullptr;
    std::array<Axis, kAxes> axes{};
    bool open = false;
    // The one live handle, compared by own(). next_handle grows at each open and mwisim_reset
    // leaves it alone, so a handle from an earlier open or before a reset no longer matches.
    intptr_t handle = 0;
    intptr_t next_handle = 0x4D10;
    std::string config_file;
    std::string error_text;
    // Makes GetErrorString return nullptr instead of the text.
    bool null_text = false;
    // Keyed by the library function name as logged, such as "Move".
    std::map<std::string, Fault> faults;
    std::deque<std::array<int, 6>> events;
    bool reports = false;
    bool kill = false;
    // How long FindHome takes, in milliseconds of the time source.
    int64_t home_ms = 1000;
    uint8_t align_view = 0;
    // Each entry is the function name, followed by a space and its arguments when it has any.
    std::vector<std::string> calls;
    DmiBoard dmi;
    // the callback thread
    Callbacks cb;
    std::deque<Delivery> pending;
    // True while a callback runs outside the lock; mwisim_wait_delivered waits for it to drop as
    // well as for the queue to empty.
    bool delivering = false;
    bool stop_thread = false;
    // Counts deliveries taken off the queue, including those whose callback was null; only
    // mwisim_reset zeroes it.
    int delivered = 0;
    std::condition_variable cv;
    std::thread thread;

    ~Sim() { stop_callbacks(); }
    // Clears the callbacks and the queue so nothing more is delivered, then signals the thread.
    // The lock is released before joining because the thread needs m to see stop_thread or to
    // finish a delivery in progress. Called from the callback thread itself (a callback
    // unregistering), it detaches instead, since a thread cannot join itself. stop_thread is reset
    // afterwards so a later registration can start a fresh thread.
    void stop_callbacks()
    {
        std::unique_lock lock(m);
        cb = {};
        pending.clear();
        stop_thread = true;
        cv.notify_all();
        lock.unlock();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        lock.lock();
        stop_thread = false;
    }
};

Sim &sim()
{
    // Built on first use; every entry point shares this one instance.
    static Sim s;
    return s;
}

int64_t now_ns(Sim &s)
{
    if (s.time_fn)
        return s.time_fn(s.time_ctx);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Brings every motion up to now.
void advance(Sim &s)
{
    // Homing is checked first and a homing axis skips the move logic, so an axis is never both
    // moving and homing here.
    const int64_t t = now_ns(s);
    for (Axis &a : s.axes) {
        if (a.homing) {
            // An endless homing stays busy until Stop or StopAxis clears it.
            if (a.home_fault == MWISIM_HOME_ENDLESS || t < a.end_ns)
                continue;
            a.homing = false;
            a.moving = false;
            if (a.home_fault == MWISIM_HOME_OK) {
                a.home = 1;
                // A completed homing puts the axis at position 0, both actual and commanded.
                a.pos = a.target = 0;
            } else {
                a.error = kNoHome;
            }
            continue;
        }
        if (!a.moving)
            continue;
        if (t >= a.end_ns) {
            a.pos = a.target;
            a.moving = false;
            if (a.limit_hit)
                a.error = kAtLimit;
            // The six-value event is queued only when the move actually ends here, not on Stop.
            if (s.reports && a.report)
                s.events.push_back({1, 0, 0, 0, 0, 0});
        } else {
            // Linear progress: with start 0, end 1e9 ns and t 2.5e8, f is 0.25, so a move from 0
            // to 1000 reads 250.
            const double f = static_cast<double>(t - a.start_ns) / static_cast<double>(a.end_ns - a.start_ns);
            a.pos = a.from + (a.target - a.from) * f;
        }
    }
}

// The fault set for name, if any is due (counted down).
int injected(Sim &s, const char *name)
{
    // A count of zero is kept in the map but treated as no fault. A positive count is decremented,
    // so times 2 fails two calls and passes the third. A negative count is never decremented and
    // fails every call.
    auto it = s.faults.find(name);
    if (it == s.faults.end() || it->second.times == 0)
        return 0;
    if (it->second.times > 0)
        --it->second.times;
    const int st = it->second.status;
    s.error_text = "simulated status " + std::to_string(st) + " in " + name;
    return st;
}

void record(Sim &s, const char *name, const std::string &args = {})
{
    // Each logged call is kept until mwisim_clear_calls or mwisim_reset.
    s.calls.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
}

std::string fmt_double(double v)
{
    char b[64];
    // Ten significant digits, so 0.1 logs as "0.1" and 1234567.5 as "1234567.5".
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

int fail(Sim &s, int status, const std::string &text)
{
    s.error_text = text;
    return status;
}

// ---- The stage file ---------------------------------------------------------------

bool read_stage(Sim &s, const std::string &path, int &status)
{
    // Every failure leaves s.axes untouched, since the file is parsed into a local copy first.
    std::ifstream in(path);
    if (!in) {
        status = fail(s, kMissing, "motion configuration file " + path + " not found");
        return false;
    }
    std::array<Axis, kAxes> axes{};
    // Unless the file says otherwise, axis i gets the default label and node i.
    const char defaults[kAxes] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
    for (int i = 0; i < kAxes; ++i) {
        axes[i].label = defaults[i];
        axes[i].node = static_cast<int16_t>(i);
        // The same formulas as PROG_ACCEL 50 and PROG_RATE 8000 below.
        axes[i].accel = 977000000.0 / (50.0 * 16.0);
        axes[i].velocity = 8000.0 * 8000000.0 / (16.0 * 32768.0);
    }
    std::string line;
    // Lines before the first AXIS line are skipped, as is any line whose key starts with '#'.
    int current = -1;
    int number = 0;
    bool any = false;
    auto corrupt = [&](const std::string &why) {
        status = fail(s, kCorrupt, "line " + std::to_string(number) + ": " + why);
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream ws(line);
        std::string key;
        // Blank lines before the first AXIS are skipped; the first blank line after one ends the
        // file's body.
        if (!(ws >> key)) {
            if (any)
                break; // a blank line ends the body
            continue;
        }
        // Keys are matched case-insensitively; values are read as written.
        for (char &c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "AXIS") {
            int n = -1;
            // The index must be 0 to 7 and may appear only once; a repeat makes the file corrupt.
            if (!(ws >> n) || n < 0 || n >= kAxes || axes[n].defined)
                return corrupt("bad AXIS");
            current = n;
            axes[n].defined = true;
            any = true;
            continue;
        }
        // Keys not listed below leave ok true and are ignored.
        if (current < 0 || key[0] == '#')
            continue;
        Axis &a = axes[current];
        bool ok = true;
        if (key == "NAME") {
            // Reads a single character.
            ok = static_cast<bool>(ws >> a.label);
        } else if (key == "GOT_AXIS") {
            int v = 0;
            ok = static_cast<bool>(ws >> v);
            a.active = v != 0;
        } else if (key == "HOME_TYPE") {
            ok = static_cast<bool>(ws >> a.home_type);
        } else if (key == "STEPS_PER_REV") {
            ok = static_cast<bool>(ws >> a.steps);
        } else if (key == "MICROSTEP") {
            ok = static_cast<bool>(ws >> a.microsteps);
        } else if (key == "PITCH_GEARRATIO") {
            std::string unit;
            // The unit word is required, and a missing one makes the line corrupt; only
            // REVS_PER_MM (in either case) scales, so 0.5 REVS_PER_MM becomes 12.7.
            ok = static_cast<bool>(ws >> a.revs_per_unit >> unit);
            if (ok && (unit == "REVS_PER_MM" || unit == "revs_per_mm"))
                a.revs_per_unit *= 25.4;
        } else if (key == "TRAVEL") {
            // TRAVEL takes zero, min and max; min greater than max is corrupt.
            ok = static_cast<bool>(ws >> a.zero >> a.min >> a.max) && a.min <= a.max;
        } else if (key == "MOTOR_NUM") {
            int v = 0;
            // Accepts 0 to 8 and stores it minus one, so 1 gives node 0.
            ok = static_cast<bool>(ws >> v) && v >= 0 && v <= 8;
            a.node = static_cast<int16_t>(v - 1);
        } else if (key == "PROG_ACCEL") {
            double v = 0;
            // For example, 50 gives 977000000 / 800 = 1221250.
            ok = static_cast<bool>(ws >> v) && v > 0;
            if (ok)
                a.accel = 977000000.0 / (v * 16.0);
        } else if (key == "PROG_RATE") {
            double v = 0;
            // For example, 8000 gives 64e9 / 524288 = 122070.3125, which Move uses as counts per
            // second.
            ok = static_cast<bool>(ws >> v) && v > 0;
            if (ok)
                a.velocity = v * 8000000.0 / (16.0 * 32768.0);
        } else if (key == "CAN_CLOSED_LOOP") {
            int v = 0;
            ok = static_cast<bool>(ws >> v);
            a.closed_loop = v != 0;
        }
        if (!ok)
            return corrupt("bad " + key);
    }
    // A file with no AXIS line is corrupt, and the reported line number is the last line read.
    if (!any)
        return corrupt("no axis");
    // Replaces all eight axes, so axes absent from the file become undefined and any motion state
    // is dropped.
    s.axes = axes;
    return true;
}

// ---- The library's functions --------------------------------------------------------

Sim &lock_sim(std::unique_lock<std::mutex> &lock)
{
    Sim &s = sim();
    lock = std::unique_lock(s.m);
    // Advancing under the lock means every call sees positions and finished moves as of now.
    advance(s);
    return s;
}

bool own(Sim &s, void *h)
{
    return s.open && reinterpret_cast<intptr_t>(h) == s.handle;
}

// The checks of an axis call: open handle, library axis with a node.
int axis_call(Sim &s, void *h, int axis)
{
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Requires a defined axis with a node but not an active one, unlike axis_value.
    if (axis < 0 || axis >= kLibraryAxes || !s.axes[axis].defined || s.axes[axis].node < 0)
        return fail(s, kInactive, "axis " + std::to_string(axis) + " not configured");
    return 0;
}

// Declares lock and s in the caller's scope. The call is logged before any injected fault, so
// failed calls still count, and the fault is returned before any handle check, so it applies even
// when not connected.
#define SIM_BEGIN(name, args)                                                                                \
    std::unique_lock<std::mutex> lock;                                                                       \
    Sim &s = lock_sim(lock);                                                                                 \
    record(s, name, args);                                                                                   \
    if (int st = injected(s, name); st != 0)                                                                 \
        return st;

int lib_init()
{
    SIM_BEGIN("InitMotionWrapperInterface", {});
    return 0;
}
int lib_close_interface()
{
    SIM_BEGIN("CloseMotionWrapperInterface", {});
    return 0;
}

// The control commands of text (see mwisim_control); name, when given, reports the
// refused lines on stderr.  Each command takes the lock through its control function.
int apply_control(const char *name, const char *text)
{
    using namespace qx::sim_control;
    // Accepts any axis 0 to 7, including the two the library cannot reach.
    auto axis_of = [](const std::string &w, int &axis) { return number(w, axis, 0, kAxes - 1); };
    return run(
        text,
        [&](const Words &w) {
            const std::string &cmd = w[0];
            const std::size_t n = w.size() - 1;
            int a = 0, b = 0;
            double d = 0;
            if (cmd == "fail" && n == 3) {
                // times may be -1 (every call) or 0 (removes the fault).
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
                // The upper bound keeps the milliseconds times 1000000 within int64 when FindHome
                // computes its end time.
                if (!number(w[1], ms, 0, std::numeric_limits<int64_t>::max() / 1000000))
                    return false;
                mwisim_set_home_time_ms(ms);
            } else if (cmd == "home-fault" && n == 2) {
                if (!axis_of(w[1], a))
                    return false;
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
                if (!number(w[1], now, 0, UINT32_MAX) || !number(w[2], after, 0, UINT32_MAX))
                    return false;
                mwisim_set_dmi_status(now, after);
            } else if (cmd == "dmi-count" && n == 2) {
                int32_t count = 0;
                if (!number(w[1], a, 1, 2) || !number(w[2], count, INT32_MIN, INT32_MAX))
                    return false;
                mwisim_set_dmi_count(a, count);
            } else if (cmd == "dmi-follow" && n == 2) {
                // An axis of -1 stops following.
                if (!number(w[1], a, -1, kAxes - 1) || !real(w[2], d))
                    return false;
                mwisim_set_dmi_follow(a, d);
            } else if (cmd == "null-error-text" && n == 1) {
                if (!flag(w[1], a))
                    return false;
                mwisim_set_null_error_text(a);
            } else if (cmd == "event" && n >= 1 && n <= 6) {
                // One to six values; those not given stay zero.
                int v[6] = {};
                for (std::size_t i = 0; i < n; ++i)
                    if (!number(w[i + 1], v[i], INT32_MIN, INT32_MAX))
                        return false;
                mwisim_post_event(v);
            } else {
                // An unknown command, or a known one with the wrong number of words, is refused.
                return false;
            }
            return true;
        },
        name);
}

// The control file, read at the first open after the start or a reset.
qx::sim_control::ControlFile control_file("QX_MWISIM_CONTROL");

int lib_open(const char *file, const char *bridge, void **h, uint8_t flag, int one)
{
    // Runs before SIM_BEGIN takes the lock, because the control commands call mwisim_ functions
    // that lock s.m themselves and std::mutex is not recursive.
    control_file.read_once(apply_control);
    SIM_BEGIN("OpenComm", std::string(file ? file : "(null)") + " " + (bridge ? bridge : "(null)") + " " +
                              std::to_string(flag) + " " + std::to_string(one));
    // Both the handle pointer and the file name are required.
    if (!h || !file)
        return fail(s, kConfig, "no configuration file given");
    int status = 0;
    // On failure an open connection and its handle stay as they were.
    if (!read_stage(s, file, status))
        return status;
    s.config_file = file;
    // Reopening while open succeeds and issues a new handle, so the old one stops matching.
    s.handle = ++s.next_handle;
    s.open = true;
    // Each open turns position reports off and drops queued events.
    s.reports = false;
    s.events.clear();
    *h = reinterpret_cast<void *>(s.handle);
    s.error_text.clear();
    return 0;
}

int lib_close(void *h)
{
    SIM_BEGIN("CloseComm", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Only the connection closes; the axes and configuration stay until the next open or reset.
    s.open = false;
    s.error_text.clear();
    return 0;
}

const char *lib_error_string(void *)
{
    // Not subject to injected faults.
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "GetErrorString");
    // The text stays valid until the next failing call, as a library's buffer would.
    return s.null_text ? nullptr : s.error_text.c_str();
}

const char *lib_config_file(void *h)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "GetConfigurationFile");
    // Returns "" for a handle that does not match; the pointer refers to config_file and is valid
    // until it changes at the next open or reset.
    return own(s, h) ? s.config_file.c_str() : "";
}

int lib_estop(void *h, uint8_t *estop)
{
    SIM_BEGIN("CheckForEStopEvent", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // A null estop is allowed; only the status is returned.
    if (estop)
        *estop = s.kill ? 1 : 0;
    return 0;
}

// Reads one Axis field through a pointer to member. It requires the axis to be active as well as
// defined, but does not check its node.
template <typename T> int axis_value(const char *name, void *h, int axis, T *out, T Axis::*field)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // axes 6 and 7 are never the library's
    if (axis < 0 || axis >= kLibraryAxes || !s.axes[axis].defined || !s.axes[axis].active)
        return fail(s, kInactive, "axis " + std::to_string(axis) + " not configured");
    // A null out is allowed, and the checks still run.
    if (out)
        *out = s.axes[axis].*field;
    return 0;
}

int lib_label(void *h, int axis, char *label)
{
    return axis_value("GetLabel", h, axis, label, &Axis::label);
}
int lib_node(void *h, int axis, int16_t *node)
{
    return axis_value("GetNodeId", h, axis, node, &Axis::node);
}
int lib_home_type(void *h, int axis, int16_t *type)
{
    return axis_value("GetHomeType", h, axis, type, &Axis::home_type);
}
int lib_travel_zero(void *h, int axis, float *v)
{
    return axis_value("GetTravelZero", h, axis, v, &Axis::zero);
}
int lib_travel_min(void *h, int axis, float *v)
{
    return axis_value("GetTravelMin", h, axis, v, &Axis::min);
}
int lib_travel_max(void *h, int axis, float *v)
{
    return axis_value("GetTravelMax", h, axis, v, &Axis::max);
}
int lib_accel(void *h, int axis, double *v)
{
    return axis_value("GetAcceleration", h, axis, v, &Axis::accel);
}
int lib_velocity(void *h, int axis, double *v)
{
    return axis_value("GetVelocity", h, axis, v, &Axis::velocity);
}
int lib_pitch(void *h, int axis, float *v)
{
    SIM_BEGIN("GetPitch", std::to_string(axis));
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Checks only that the axis is defined, not whether it is active or has a node.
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
    // Only the kill switch shows here; per-axis errors come from GetAxisError.
    if (e)
        *e = s.kill ? kKillSwitch : 0;
    return 0;
}

int lib_set_double(const char *name, void *h, int axis, double v, double Axis::*field)
{
    SIM_BEGIN(name, std::to_string(axis) + " " + fmt_double(v));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // Stored as given with no range check; Move treats a velocity of zero or less as one count per
    // second.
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
    s.axes[axis].mode = mode;
    return 0;
}

void set_joystick(Sim &s, int axis, bool on)
{
    Axis &a = s.axes[axis];
    // A stuck joystick keeps its state in both directions. Undefined axes and axes without a node
    // are skipped, so lib_joystick_all can loop over all six.
    if (a.joystick_stuck || !a.defined || a.node < 0)
        return;
    a.joystick = on;
    if (on) {
        a.moving = false; // the stick takes over: a running move ends where it is
        // A homing in progress is left running.
        a.target = a.pos;
    }
}

int lib_joystick_all(const char *name, void *h, bool on)
{
    SIM_BEGIN(name, {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Axes 6 and 7 are never touched.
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
    // The global switch; SetPositionReport sets each axis, and both must be on for a finished move
    // to post an event.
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
    // Refusals come in order: kill switch, then joystick, then a move or homing in progress.
    if (s.kill)
        return fail(s, kKillSwitch, "kill switch active");
    if (a.joystick)
        return fail(s, kJoystick, "joystick enabled");
    if (a.moving || a.homing)
        return fail(s, kAxisBusy, "axis busy");
    // mode 1 absolute, 0 relative to the commanded position
    const double base = std::isfinite(a.target) ? a.target : 0.0;
    // With target 1000 and counts -200, mode 0 gives 800 and mode 1 gives -200.
    double target = a.mode == 1 ? static_cast<double>(counts) : base + counts;
    // With min -10, max 10 and pitch 3200, the limits are -32000 and 32000; when hi is not above
    // lo (for example with zero travel or zero pitch) no clamping happens.
    const double lo = static_cast<double>(a.min) * a.pitch(), hi = static_cast<double>(a.max) * a.pitch();
    // The error is cleared at each accepted move; kAtLimit is set only when a clamped move ends in
    // advance().
    a.limit_hit = false;
    a.error = 0;
    if (hi > lo && (target < lo || target > hi)) {
        target = std::clamp(target, lo, hi);
        a.limit_hit = true;
    }
    const double v = a.velocity > 0 ? a.velocity : 1.0;
    // Duration is distance over velocity in counts per second: 32000 counts at 122070.3125 take
    // 262.144 ms, so end_ns is start plus 262144000.
    const double ms = std::fabs(target - (std::isfinite(a.pos) ? a.pos : 0.0)) / v * 1000.0;
    a.from = std::isfinite(a.pos) ? a.pos : 0.0;
    a.target = target;
    a.start_ns = now_ns(s);
    a.end_ns = a.start_ns + static_cast<int64_t>(ms * 1e6);
    a.moving = true;
    // Advancing here lets a zero-length move end, and post its event, before the call returns.
    advance(s);
    return 0;
}

// The axis stays wherever advance() last put it; an abandoned homing sets neither home nor error.
void stop_axis(Axis &a)
{
    a.moving = false;
    a.homing = false;
    a.target = a.pos;
}

int lib_stop(void *h)
{
    SIM_BEGIN("Stop", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Stops all eight axes, including 6 and 7, and posts no event.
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
    // The kill switch wins, then a move or homing, then the joystick, then a stored error; the
    // remaining case is idle.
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
    // Ignores the axes and reports only the kill switch.
    if (st)
        *st = s.kill ? 7 : 2;
    return 0;
}
int lib_axis_error(void *h, int axis, uint16_t *e)
{
    SIM_BEGIN("GetAxisError", std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // The kill switch overrides the axis's own error.
    if (e)
        *e = s.kill ? kKillSwitch : s.axes[axis].error;
    return 0;
}

int position(const char *name, void *h, int axis, double *c, bool commanded)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // GetPosition and GetActualPosition both return pos; during a move the commanded position is
    // already the destination.
    if (c)
        *c = commanded ? s.axes[axis].target : s.axes[axis].pos;
    return 0;
}
int lib_position(void *h, int axis, double *c)
{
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
    // Unlike Move, it does not refuse an axis that is busy or under the joystick; a running move
    // is cancelled and pos stays put until homing completes.
    if (s.kill)
        return fail(s, kKillSwitch, "kill switch active");
    Axis &a = s.axes[axis];
    a.home = 0;
    a.error = 0;
    a.homing = true;
    a.moving = false;
    a.start_ns = now_ns(s);
    // home_ms is converted to nanoseconds; a zero time lets the next advance complete the homing.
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
    // Returns 1 or 0 rather than a status, takes no injected fault, and reports 0 when not
    // connected.
    return own(s, h) && !s.events.empty() ? 1 : 0;
}
int lib_get_event(void *h, int *v)
{
    SIM_BEGIN("GetEvent", {});
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // An empty queue yields six zeros and still returns 0.
    std::array<int, 6> e{};
    if (!s.events.empty()) {
        e = s.events.front();
        s.events.pop_front();
    }
    if (v)
        std::copy(e.begin(), e.end(), v);
    return 0;
}

// ---- CAN pass-through: the callbacks run on the library's own thread ------------------

void callback_thread()
{
    Sim &s = sim();
    std::unique_lock lock(s.m);
    for (;;) {
        // stop_thread is checked first, so a stop takes effect even with deliveries queued.
        s.cv.wait(lock, [&] { return s.stop_thread || !s.pending.empty(); });
        if (s.stop_thread)
            return;
        Delivery d = s.pending.front();
        s.pending.pop_front();
        // The callbacks are copied under the lock, so clearing them during a delivery cannot
        // change the one in progress.
        Callbacks cb = s.cb;
        s.delivering = true;
        // The lock is released while the callback runs, so the callback may call library
        // functions, which take m, without deadlock.
        lock.unlock();
        if (d.is_pdo && cb.pdo) {
            cb.pdo(d.a, d.b, d.data.data());
        } else if (!d.is_pdo && cb.emcy) {
            cb.emcy(d.a, d.b, d.c, d.b0, EmcyRecord{d.rvalue, d.rbyte}, d.b1);
        }
        lock.lock();
        s.delivering = false;
        ++s.delivered;
        // Wakes mwisim_wait_delivered, which waits on the same condition variable.
        s.cv.notify_all();
    }
}

int lib_register(void *h, PdoCallback pdo, EmcyCallback emcy)
{
    std::unique_lock<std::mutex> lock;
    Sim &s = lock_sim(lock);
    record(s, "RegisterCanEvents");
    // Returns 1 on success and 0 for an injected fault or a wrong handle; the injected status
    // itself is discarded.
    if (injected(s, "RegisterCanEvents") != 0 || !own(s, h))
        return 0;
    s.cb = {pdo, emcy};
    // Registering again replaces the callbacks and keeps the running thread.
    if (!s.thread.joinable())
        s.thread = std::thread(callback_thread);
    return 1;
}

int lib_unregister(void *h)
{
    {
        // The scope releases the lock before stop_callbacks, which takes m itself.
        std::unique_lock<std::mutex> lock;
        Sim &s = lock_sim(lock);
        record(s, "UnregisterCanEvents");
        if (int st = injected(s, "UnregisterCanEvents"); st != 0)
            return st;
        if (!own(s, h))
            return fail(s, kComm, "not connected");
        s.error_text.clear();
    }
    // No callback runs once this returns: the thread is stopped and joined.
    sim().stop_callbacks();
    return 0;
}

// ---- External closed loop and position instrument ----------------------------------

int dmi_call(Sim &s, void *h)
{
    return own(s, h) ? 0 : fail(s, kComm, "not connected");
}
int dmi_channel(Sim &s, void *h, int channel)
{
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // Only channels 1 and 2 exist; any other gets kConfig.
    return channel == 1 || channel == 2 ? 0 : fail(s, kConfig, "no DMI channel " + std::to_string(channel));
}
// A channel's count now, before its preset offset.
uint32_t dmi_raw(const Sim &s, int channel)
{
    const DmiBoard &d = s.dmi;
    // The caller must pass channel 1 or 2.
    uint32_t c = d.count[static_cast<std::size_t>(channel - 1)];
    if (d.axis >= 0 && d.axis < kAxes) {
        const double travel = (s.axes[static_cast<std::size_t>(d.axis)].pos - d.origin) * d.gain;
        // The bound keeps llround within int64; beyond it the travel is ignored. The casts wrap
        // modulo 2^32, so a travel of -3 subtracts 3. For example, count 100, gain 2, origin 0 and
        // pos 50 read 200.
        if (std::isfinite(travel) && std::fabs(travel) < 9e18)
            c += static_cast<uint32_t>(static_cast<uint64_t>(std::llround(travel)));
    }
    return c;
}
// Makes the counts read now the set counts (the followed axis's travel so far folded in).
void dmi_rebase(Sim &s)
{
    // Called before the count or the follow setting changes, so travel gained under the old
    // settings is kept; with no followed axis the counts and origin are left as they are.
    for (int ch = 1; ch <= 2; ++ch)
        s.dmi.count[static_cast<std::size_t>(ch - 1)] = dmi_raw(s, ch);
    if (s.dmi.axis >= 0 && s.dmi.axis < kAxes)
        s.dmi.origin = s.axes[static_cast<std::size_t>(s.dmi.axis)].pos;
}

int lib_dmi_reset(void *h)
{
    SIM_BEGIN("DmiReset", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // Offsets are dropped; counts and the follow setting stay.
    s.dmi.status = s.dmi.afterReset;
    s.dmi.offset = {};
    return 0;
}
int lib_dmi_buffer_size(void *h, uint32_t *n)
{
    SIM_BEGIN("GetDmiCaptureBufferSize", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    if (n)
        *n = static_cast<uint32_t>(s.dmi.capture.size());
    return 0;
}
int lib_dmi_buffer(void *h, int32_t *counts, uint32_t n, uint32_t *delivered)
{
    SIM_BEGIN("GetDmiCaptureBuffer", std::to_string(n));
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // Copies at most n values and leaves the buffer in place; delivered adds extra, so it can
    // exceed n, and it is reported even when counts is null.
    const std::size_t k = std::min<std::size_t>(n, s.dmi.capture.size());
    for (std::size_t i = 0; counts && i < k; ++i)
        counts[i] = s.dmi.capture[i];
    if (delivered)
        *delivered = static_cast<uint32_t>(k) + s.dmi.extra;
    return 0;
}
int lib_dmi_position(void *h, int channel, int32_t *c)
{
    SIM_BEGIN("GetDmiPosition", std::to_string(channel));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    if (c)
        *c = static_cast<int32_t>(dmi_raw(s, channel) + s.dmi.offset[static_cast<std::size_t>(channel - 1)]);
    return 0;
}
int lib_dmi_preset(void *h, int channel, int32_t *c)
{
    SIM_BEGIN("GetDmiPreset", std::to_string(channel));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    if (c)
        *c = static_cast<int32_t>(s.dmi.offset[static_cast<std::size_t>(channel - 1)]);
    return 0;
}
int lib_dmi_status(void *h, uint32_t *st)
{
    SIM_BEGIN("GetDmiStatus", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    if (st)
        *st = s.dmi.status;
    return 0;
}
int lib_flag(const char *name, void *h, int axis, uint8_t *on, bool Axis::*field)
{
    SIM_BEGIN(name, std::to_string(axis));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    if (on)
        *on = s.axes[axis].*field ? 1 : 0;
    return 0;
}
int lib_amp_fault(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetExternalClosedLoopAmplifierFault", h, axis, on, &Axis::amp_fault);
}
int lib_cl_enabled(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetExternalClosedLoopEnabled", h, axis, on, &Axis::closed_loop_on);
}
int lib_buffer_ready(void *h, uint8_t *on)
{
    SIM_BEGIN("GetIsDmiBufferReady", {});
    if (int rc = dmi_call(s, h); rc != 0)
        return rc;
    // Ready whenever the capture buffer holds any values.
    if (on)
        *on = s.dmi.capture.empty() ? 0 : 1;
    return 0;
}
int lib_cl_supported(void *h, int axis, uint8_t *on)
{
    return lib_flag("GetSupportsExternalClosedLoop", h, axis, on, &Axis::closed_loop);
}
int lib_dmi_trigger(void *h, int32_t count)
{
    SIM_BEGIN("SetDmiCaptureTrigger", std::to_string(count));
    // The trigger count is only logged.
    return dmi_call(s, h);
}
// The channel reads the preset value from now on.
int lib_set_dmi_preset(void *h, int channel, int32_t c)
{
    SIM_BEGIN("SetDmiPreset", std::to_string(channel) + " " + std::to_string(c));
    if (int rc = dmi_channel(s, h, channel); rc != 0)
        return rc;
    // With raw 1000 and c 0, the offset is -1000 modulo 2^32, so the channel reads 0 now and reads
    // 50 once raw reaches 1050.
    s.dmi.offset[static_cast<std::size_t>(channel - 1)] = static_cast<uint32_t>(c) - dmi_raw(s, channel);
    return 0;
}
int lib_set_cl_enabled(void *h, int axis, uint8_t on)
{
    SIM_BEGIN("SetExternalClosedLoopEnabled", std::to_string(axis) + " " + std::to_string(on));
    if (int rc = axis_call(s, h, axis); rc != 0)
        return rc;
    // Only axes with CAN_CLOSED_LOOP set can have the loop turned on.
    if (!s.axes[axis].closed_loop)
        return fail(s, kConfig, "axis has no external closed loop");
    s.axes[axis].closed_loop_on = on != 0;
    return 0;
}
int lib_align_view(void *h, uint8_t indicator)
{
    SIM_BEGIN("SetAlignViewIndicator", std::to_string(indicator));
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    s.align_view = indicator;
    return 0;
}

#undef SIM_BEGIN

// Runs f under the lock after advancing, so f must not call functions that lock m. For an axis
// outside 0 to 7, f is not called and callers return their own -1 defaults.
template <typename F> void with_axis(int axis, F f)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    advance(s);
    if (axis >= 0 && axis < kAxes)
        f(s, s.axes[axis]);
}

} // namespace

extern "C" {

MWISIM_API const mwi_table_t *mwisim_library(void)
{
    // Filled once; static local initialization is thread-safe.
    static const mwi_table_t table = [] {
        mwi_table_t t{};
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
        t.GetAcceleration = lib_accel;
        t.GetAxisError = lib_axis_error;
        t.GetAxisStatus = lib_axis_status;
        t.GetError = lib_get_error;
        t.GetErrorString = lib_error_string;
        t.GetEvent = lib_get_event;
        t.GetHomeState = lib_home_state;
        t.GetHomeType = lib_home_type;
        t.GetIsJoystickEnabled = lib_is_joystick;
        t.GetLabel = lib_label;
        t.GetNodeId = lib_node;
        t.GetPitch = lib_pitch;
        t.GetStatus = lib_status;
        t.GetTravelMax = lib_travel_max;
        t.GetTravelMin = lib_travel_min;
        t.GetTravelZero = lib_travel_zero;
        t.GetVelocity = lib_velocity;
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
        // Declared from the library's own callback forms, which qx's must match.
        t.RegisterCanEvents = reinterpret_cast<decltype(t.RegisterCanEvents)>(lib_register);
        t.UnregisterCanEvents = lib_unregister;
        t.DmiReset = lib_dmi_reset;
        t.GetDmiCaptureBufferSize = lib_dmi_buffer_size;
        t.GetDmiCaptureBuffer = lib_dmi_buffer;
        t.GetDmiPosition = lib_dmi_position;
        t.GetDmiPreset = lib_dmi_preset;
        t.GetDmiStatus = lib_dmi_status;
        t.GetExternalClosedLoopAmplifierFault = lib_amp_fault;
        t.GetExternalClosedLoopEnabled = lib_cl_enabled;
        t.GetIsDmiBufferReady = lib_buffer_ready;
        t.GetSupportsExternalClosedLoop = lib_cl_supported;
        t.SetDmiCaptureTrigger = lib_dmi_trigger;
        t.SetDmiPreset = lib_set_dmi_preset;
        t.SetExternalClosedLoopEnabled = lib_set_cl_enabled;
        t.SetAlignViewIndicator = lib_align_view;
        t.GetConfigurationFile = lib_config_file;
        return t;
    }();
    return &table;
}

void mwisim_reset(void)
{
    Sim &s = sim();
    // Stops the callback thread before taking the lock, since stop_callbacks locks m itself.
    s.stop_callbacks();
    std::lock_guard lock(s.m);
    s.time_fn = nullptr;
    s.time_ctx = nullptr;
    // Every axis is undefined until the next open reads a stage file.
    s.axes = {};
    s.open = false;
    s.handle = 0;
    s.config_file.clear();
    s.error_text.clear();
    s.null_text = false;
    s.faults.clear();
    s.events.clear();
    s.reports = false;
    s.kill = false;
    s.home_ms = 1000;
    s.align_view = 0;
    s.calls.clear();
    s.delivered = 0;
    s.dmi = DmiBoard{};
    // The control file is read again at the next open.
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
    // Zero removes the fault, and any other count replaces an existing entry for that name.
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
    with_axis(axis, [&](Sim &, Axis &a) {
        // Cancels a move or homing without setting an error, and sets the actual and commanded
        // positions alike.
        a.moving = a.homing = false;
        a.pos = a.target = counts;
    });
}

int mwisim_get_position(int axis, double *actual, double *commanded)
{
    // Stays -1 for an axis outside 0 to 7; an undefined axis still reports its values.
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
    // A negative time is taken as 0.
    s.home_ms = ms < 0 ? 0 : ms;
}
void mwisim_set_home_fault(int axis, int fault)
{
    // Also governs a homing already running, since the fault is read only when the homing time
    // runs out.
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
    advance(s);
    // Only the change from off to on stops the axes and posts the event; switching it off restarts
    // nothing.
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
    advance(s);
    // The rebase keeps the other channel's accrued travel and restarts following from the current
    // position before this channel is set.
    dmi_rebase(s);
    const auto i = static_cast<std::size_t>(channel - 1);
    s.dmi.count[i] = static_cast<uint32_t>(count);
    s.dmi.offset[i] = 0;
}
void mwisim_set_dmi_follow(int axis, double counts_per_count)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    advance(s);
    dmi_rebase(s);
    // An out-of-range axis stops following; the gain is stored either way.
    s.dmi.axis = axis >= 0 && axis < kAxes ? axis : -1;
    s.dmi.gain = counts_per_count;
    if (s.dmi.axis >= 0)
        s.dmi.origin = s.axes[static_cast<std::size_t>(s.dmi.axis)].pos;
}
void mwisim_set_dmi_capture(const int32_t *counts, uint32_t n, uint32_t extra)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // A null counts pointer leaves the capture empty; otherwise n values are copied.
    s.dmi.capture.assign(counts, counts ? counts + n : counts);
    s.dmi.extra = extra;
}
int mwisim_align_view_indicator(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    return s.align_view;
}

void mwisim_post_event(const int *v)
{
    if (!v)
        return;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // Reads six values from v; no advance() is done.
    s.events.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
}
int mwisim_events_waiting(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // Advancing first counts the events of moves that have just ended.
    advance(s);
    return static_cast<int>(s.events.size());
}

int mwisim_emit_pdo(uint32_t cobId, uint32_t length, const uint8_t *data)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    // Returns 0 without queuing when no PDO callback is registered.
    if (!s.cb.pdo)
        return 0;
    // The length is capped at 8; bytes past it stay zero.
    Delivery d{true, cobId, std::min<uint32_t>(length, 8), 0, 0, 0, 0, 0, {}};
    if (data)
        std::memcpy(d.data.data(), data, d.b);
    s.pending.push_back(d);
    s.cv.notify_all();
    return 1;
}
int mwisim_emit_emcy(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0, uint32_t recordValue,
                     uint8_t recordByte, uint8_t byte1)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    if (!s.cb.emcy)
        return 0;
    // Maps the arguments onto Delivery: the three values to a, b and c, then byte0, byte1, the
    // record byte and the record value.
    s.pending.push_back(Delivery{false, value0, value1, value2, byte0, byte1, recordByte, recordValue, {}});
    s.cv.notify_all();
    return 1;
}
int mwisim_wait_delivered(int timeout_ms)
{
    Sim &s = sim();
    std::unique_lock lock(s.m);
    // Returns 1 once the queue is empty and no callback is running, at once if nothing is pending,
    // and 0 if the timeout passes first.
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return s.pending.empty() && !s.delivering; })
               ? 1
               : 0;
}
int mwisim_delivered(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    return s.delivered;
}

int mwisim_call_count(const char *name)
{
    if (!name)
        return 0;
    Sim &s = sim();
    std::lock_guard lock(s.m);
    const std::string n = name;
    return static_cast<int>(std::count_if(s.calls.begin(), s.calls.end(), [&](const std::string &c) {
        // Matches the bare name or the name followed by a space, so "Move" counts "Move 0 100" but
        // not "MoveX".
        return c == n || c.rfind(n + " ", 0) == 0;
    }));
}
int mwisim_call_log(char *buffer, int size)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    std::string all;
    for (const std::string &c : s.calls)
        all += c + "\n";
    if (buffer && size > 0) {
        // Copies at most size - 1 characters and always ends them with a NUL; the return value is
        // the full length without it, so a caller can size a second attempt.
        const size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, all.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(all.size());
}
int mwisim_control(const char *text)
{
    // Without a name, refused lines are not reported on stderr.
    return apply_control(nullptr, text);
}

void mwisim_clear_calls(void)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    s.calls.clear();
}

} // extern "C"
