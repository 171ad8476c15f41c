// The simulated PMAC card behind the communication library stand-in: the card
// variables of the instrument's program, motors that move and home by a settable
// time source, the action handshake, the unsolicited characters and the interrupt.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../control_text.h"
#include "motion/pmac_api.h"
#include "pmacsim.h"

namespace {

using Key = std::pair<char, unsigned>;

// One motor's simulated state. A move interpolates pos linearly from `from` to `target` between
// start_ns and end_ns, and a homing run ends once the time source passes end_ns.
struct Motor {
    double pos = 0, from = 0, target = 0;
    int64_t start_ns = 0, end_ns = 0;
    bool moving = false, homing = false, limit_hit = false;
    bool halted = false; // an aborted homing motor: still in the run, not moving
    // Decides how the homing run ends when its time is up: OK zeroes the position and sets the
    // motor's P23 bit, FAILS sets only the P22 bit, and ENDLESS never ends the run.
    int home_fault = PMACSIM_HOME_OK;
    bool joystick_stuck = false;
    // Travel limits in counts, set only by pmacsim_load_stage. A move beyond them is clamped and
    // flagged limit_hit, which leaves error 18 in Pn58 when the move ends.
    bool has_limits = false;
    double lo = 0, hi = 0;
};

// One card per device number, made on its first mention by card(), whether or not it is ever
// opened.
struct Card {
    // Every card variable, keyed by letter and number; get answers 0 for a variable never written,
    // without inserting it.
    std::map<Key, double> vars;
    // Index 0 is never used, so motor m is motors[m].
    std::array<Motor, 9> motors{}; // 1..8
    std::set<Key> unreadable;
    std::deque<char> output;
    bool endless = false;
    // The descriptor that signal writes to; -1 means no interrupt is hooked.
    intptr_t event = -1;
    bool open = false;
    bool kill = false;
    int action_fault = PMACSIM_ACTION_OK;
    char pending_char = 0;
    // -1 means no character is due; otherwise accessed counts it down once per variable access.
    int pending_count = -1;
    std::string display;
};

// State shared by every card and every library entry point, guarded by the one recursive mutex.
struct Sim {
    std::recursive_mutex m;
    pmacsim_time_fn time_fn = nullptr;
    void *time_ctx = nullptr;
    std::map<int, Card> cards;
    // The length of every homing run started by action 14 from now on; a run's end time is fixed
    // when it starts.
    int64_t home_ms = 1000;
    // Forced failures left for each function name; a negative count never runs out.
    std::map<std::string, int> fail;
    std::map<std::string, int> counts;
    std::vector<std::string> calls;
};

Sim &sim()
{
    static Sim s;
    return s;
}

int64_t now_ns(Sim &s)
{
    return qx::sim::control_text::now_ns(s.time_fn, s.time_ctx);
}

// The number of a motor's variable: motor 3 with offset 63 gives 363, so P363 is motor 3's move
// trigger.
unsigned mv(int motor, unsigned offset)
{
    return static_cast<unsigned>(motor) * 100 + offset;
}

double get(Card &c, char l, unsigned n)
{
    auto it = c.vars.find({l, n});
    return it == c.vars.end() ? 0 : it->second;
}
void put(Card &c, char l, unsigned n, double v)
{
    c.vars[{l, n}] = v;
}
// Truncates toward zero, so a stored 2.9 reads as 2.
int32_t geti(Card &c, char l, unsigned n)
{
    return static_cast<int32_t>(get(c, l, n));
}

// Writes an 8-byte value of 1 to the hooked descriptor; the write's result is discarded.
void signal(Card &c)
{
    if (c.event >= 0) {
        const uint64_t one = 1;
        (void)!write(static_cast<int>(c.event), &one, sizeof one);
    }
}

void emit(Card &c, char ch)
{
    c.output.push_back(ch);
    signal(c);
}

// A new card gets program version 3.0 (P1, P2) and P953 at 1, so the first action flips it to 2.
// Each motor gets the per-motor defaults below.
Card &card(Sim &s, int device)
{
    auto [it, made] = s.cards.try_emplace(device);
    Card &c = it->second;
    if (made) {
        put(c, 'P', 1, 3);
        put(c, 'P', 2, 0);
        put(c, 'P', 953, 1);
        for (int m = 1; m <= 8; ++m) {
            put(c, 'I', mv(m, 16), 32); // counts per millisecond
            put(c, 'M', mv(m, 97), 2);  // not clamped
            put(c, 'P', mv(m, 59), 2);  // not moving
            put(c, 'P', mv(m, 52), 0);  // relative
        }
    }
    return c;
}

// Pn52 == 1 makes Pn50 an absolute target; otherwise it is a distance. Example: pos 100, Pn50 64,
// relative, In16 32 gives target 164 and a 2 ms move.
void start_move(Sim &s, Card &c, int m)
{
    Motor &mo = c.motors[static_cast<size_t>(m)];
    const double d = get(c, 'P', mv(m, 50));
    double target = geti(c, 'P', mv(m, 52)) == 1 ? d : mo.pos + d;
    put(c, 'P', mv(m, 63), 0);
    // The trigger Pn63 is cleared before this check, so a move requested under the kill switch, or
    // to a non-finite target, is used up without moving.
    if (c.kill || !std::isfinite(target))
        return;
    mo.limit_hit = false;
    // Example: with lo 0 and hi 1000, a target of 1200 becomes 1000 and the move will end with
    // error 18.
    if (mo.has_limits && (target < mo.lo || target > mo.hi)) {
        target = target < mo.lo ? mo.lo : mo.hi;
        mo.limit_hit = true;
    }
    double v = get(c, 'I', mv(m, 16));
    // !(v > 0) also catches NaN; a zero or negative In16 falls back to 32 counts per millisecond.
    if (!(v > 0))
        v = 32;
    mo.from = mo.pos;
    mo.target = target;
    mo.start_ns = now_ns(s);
    // The duration in ns is distance / (counts per ms) × 1e6: 64 counts at 32 gives 2,000,000 ns.
    // A zero-distance move ends at its start and finishes at the next advance.
    mo.end_ns = mo.start_ns + static_cast<int64_t>(std::fabs(target - mo.pos) / v * 1e6);
    mo.moving = true;
    put(c, 'P', mv(m, 58), 0);
}

// Stops a motor where it is.  An abort (homing_too) also halts a homing motor: its
// run stays open until the host ends it (action 5).
void stop_motor(Card &c, int m, bool homing_too)
{
    // Setting target to pos keeps a later advance from jumping the motor. The homing flag is kept,
    // so P30 stays 11 while a halted motor's run is open.
    Motor &mo = c.motors[static_cast<size_t>(m)];
    mo.moving = false;
    mo.target = mo.pos;
    if (homing_too && mo.homing)
        mo.halted = true;
}

// Brings the card's motors and their variables up to now.
void advance(Sim &s, Card &c)
{
    // Nothing changes between calls. Every library access and query calls this first, so the state
    // catches up with the time source's now.
    const int64_t t = now_ns(s);
    bool any_homing = false;
    for (int m = 1; m <= 8; ++m) {
        Motor &mo = c.motors[static_cast<size_t>(m)];
        // Motor m's bit in the P21, P22 and P23 masks: motor 1 is 0x1, motor 8 is 0x80.
        const int bit = 1 << (m - 1);
        // A run ends only when not halted and not ENDLESS. Its done bit in P22 is set and In25 bit
        // 17 (0x20000) cleared whatever the outcome.
        if (mo.homing && !mo.halted && mo.home_fault != PMACSIM_HOME_ENDLESS && t >= mo.end_ns) {
            mo.homing = false;
            put(c, 'P', 22, geti(c, 'P', 22) | bit);
            put(c, 'I', mv(m, 25), geti(c, 'I', mv(m, 25)) & ~0x20000);
            if (mo.home_fault == PMACSIM_HOME_OK) {
                mo.pos = mo.target = 0;
                put(c, 'P', 23, geti(c, 'P', 23) | bit);
                put(c, 'M', mv(m, 45), 1);
            }
        }
        // Halted motors still count as homing, so their run keeps P30 at 11 until action 5.
        any_homing = any_homing || mo.homing;
        if (mo.moving) {
            // The end_ns - start_ns division below is reached only when t < end_ns, so a
            // zero-length move never divides by zero.
            if (t >= mo.end_ns) {
                mo.pos = mo.target;
                mo.moving = false;
                put(c, 'P', mv(m, 58), mo.limit_hit ? 18 : 0);
            } else {
                const double f =
                    static_cast<double>(t - mo.start_ns) / static_cast<double>(mo.end_ns - mo.start_ns);
                // Example: from 100 to 164 over 0..2 ms, at t = 1 ms f is 0.5 and pos is 132.
                mo.pos = mo.from + (mo.target - mo.from) * f;
            }
        }
        // Precedence: kill (7) over a clamped stop (3) over joystick mode (6) over moving or
        // homing (1) or idle (2).
        int status = mo.moving || (mo.homing && !mo.halted) ? 1 : 2;
        if (c.kill)
            status = 7;
        else if (!mo.moving && geti(c, 'P', mv(m, 58)) == 18)
            status = 3;
        else if (!mo.moving && geti(c, 'P', mv(m, 51)) >= 2)
            status = 6;
        put(c, 'P', mv(m, 59), status);
        put(c, 'P', mv(m, 67), mo.pos);
    }
    // When no motor is homing and a run is marked (P30 = 11), the run ends: P30 is cleared and the
    // busy bit 0x800 in P31 is dropped.
    if (!any_homing && geti(c, 'P', 30) == 11) {
        put(c, 'P', 30, 0);
        put(c, 'P', 31, geti(c, 'P', 31) & ~0x800);
    }
    // BUSY_STUCK sets P31 bit 0 again at every advance, so the busy flag never reads clear.
    if (c.action_fault == PMACSIM_BUSY_STUCK)
        put(c, 'P', 31, geti(c, 'P', 31) | 1);
}

// P27 is set before the action: 21 under the kill switch, else 0. The joystick masks P72 (select)
// and P71 (enable) are read once for action 9.
void run_action(Sim &s, Card &c, int code)
{
    put(c, 'P', 27, c.kill ? 21 : 0);
    const int32_t sel = geti(c, 'P', 72), en = geti(c, 'P', 71);
    switch (code) {
    case 5: // end the homing run
        for (int m = 1; m <= 8; ++m) {
            Motor &mo = c.motors[static_cast<size_t>(m)];
            mo.homing = mo.halted = false;
        }
        put(c, 'P', 30, 0);
        put(c, 'P', 31, geti(c, 'P', 31) & ~0x800);
        break;
    // Action 6 stops moves but leaves homing runs going.
    case 6:
        for (int m = 1; m <= 8; ++m)
            stop_motor(c, m, false);
        break;
    // Only selected, non-stuck motors change. Example: P72 = 5 and P71 = 1 give motor 1 Pn51 = 2
    // and motor 3 Pn51 = 0; the others keep theirs.
    case 9:
        for (int m = 1; m <= 8; ++m)
            if ((sel & (1 << (m - 1))) && !c.motors[static_cast<size_t>(m)].joystick_stuck)
                put(c, 'P', mv(m, 51), (en & (1 << (m - 1))) ? 2 : 0);
        break;
    case 14: {
        // The P22/P23 bits of the P21 motors are cleared even under the kill switch. With kill on,
        // no motor starts, so the advance after the action ends the run at once.
        const int32_t bits = geti(c, 'P', 21);
        put(c, 'P', 22, geti(c, 'P', 22) & ~bits);
        put(c, 'P', 23, geti(c, 'P', 23) & ~bits);
        for (int m = 1; m <= 8; ++m) {
            if (!(bits & (1 << (m - 1))) || c.kill)
                continue;
            Motor &mo = c.motors[static_cast<size_t>(m)];
            mo.moving = false;
            mo.homing = true;
            mo.halted = false;
            // With the default 1000 ms, the run ends 1e9 ns after the action.
            mo.end_ns = now_ns(s) + s.home_ms * 1000000;
            put(c, 'M', mv(m, 45), 0);
            put(c, 'I', mv(m, 25), geti(c, 'I', mv(m, 25)) | 0x20000);
        }
        put(c, 'P', 30, 11);
        put(c, 'P', 31, geti(c, 'P', 31) | 0x800);
        break;
    }
    case 24: {
        // Only motors selected in P74 whose Pn82 has bit 10 (0x400) change. Mn97 becomes 0 when
        // their P73 bit is set, else 2, the value card() starts with.
        const int32_t request = geti(c, 'P', 73), select = geti(c, 'P', 74);
        for (int m = 1; m <= 8; ++m)
            if ((select & (1 << (m - 1))) && (geti(c, 'P', mv(m, 82)) & 0x400))
                put(c, 'M', mv(m, 97), (request & (1 << (m - 1))) ? 0 : 2);
        break;
    }
    default: // 4 and the program's others: nothing to simulate
        break;
    }
}

// A write as the card's program sees it.
void written(Sim &s, Card &c, char l, unsigned n, double v)
{
    put(c, l, n, v);
    if (l != 'P')
        return;
    // A nonzero Pn63 write starts motor n/100's move at once unless P28 is holding moves; held
    // triggers stay set.
    if (n >= 100 && n % 100 == 63 && v != 0 && geti(c, 'P', 28) == 0)
        start_move(s, c, static_cast<int>(n / 100));
    // Writing 0 to P28 releases every motor whose trigger is still set.
    if (n == 28 && v == 0)
        for (int m = 1; m <= 8; ++m)
            if (geti(c, 'P', mv(m, 63)) != 0)
                start_move(s, c, m);
    // The request P952 must be 1 before P950 is written. Then the request is cleared, the action
    // runs, P953 flips 1↔2 and the state advances. Under TOGGLE_STUCK or TOGGLE_ZERO, P952 stays 1
    // and nothing runs.
    if (n == 950 && geti(c, 'P', 952) == 1 && c.action_fault != PMACSIM_TOGGLE_STUCK &&
        c.action_fault != PMACSIM_TOGGLE_ZERO) {
        put(c, 'P', 952, 0);
        run_action(s, c, static_cast<int>(v));
        put(c, 'P', 953, geti(c, 'P', 953) == 1 ? 2 : 1);
        advance(s, c);
    }
}

// The count-down of a character due during a variable access.
void accessed(Card &c)
{
    if (c.pending_count < 0)
        return;
    // Count 0 emits on the very next access. Count 2 emits on the third access: 2→1, 1→0, then 0
    // emits and the count goes to -1, so nothing repeats.
    if (c.pending_count-- == 0)
        emit(c, c.pending_char);
}

void record(Sim &s, const char *name, const std::string &args)
{
    // Every call is counted, but PmacReadReady stays out of the logged lines.
    ++s.counts[name];
    if (std::strcmp(name, "PmacReadReady") != 0)
        s.calls.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
}

// Example: times 2 makes the next two calls fail and the third succeed. A negative count is never
// decremented, so every call fails.
bool failing(Sim &s, const char *name)
{
    auto it = s.fail.find(name);
    if (it == s.fail.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

std::string var_text(int dev, char l, unsigned n)
{
    return std::to_string(dev) + " " + l + std::to_string(n);
}

// %.10g gives 0.5 as "0.5" and 1e20 as "1e+20".
std::string num(double v)
{
    char b[64];
    (void)std::snprintf(b, sizeof b, "%.10g", v); // any %.10g number fits
    return b;
}

// The lock is recursive because entry points already holding it call other pmacsim_* functions, as
// open_device → pmacsim_control → pmacsim_load_stage.
#define SIM_LOCK                                                                                             \
    Sim &s = sim();                                                                                          \
    std::lock_guard lock(s.m)

// ---- The library's functions ---------------------------------------------------------------------

// The control file, read at the first open after the start or a reset.
qx::sim::control_text::ControlFile control_file("QX_PMACSIM_CONTROL");

int open_device(uint32_t dev)
{
    // Under the card's lock (it is recursive: pmacsim_control takes it too), so that
    // an open in another thread cannot run before the file's presets are in.
    SIM_LOCK;
    control_file.read_once([](const char *, const char *text) { pmacsim_control(text); });
    record(s, "OpenPmacDevice", std::to_string(dev));
    // The call is recorded even when it is made to fail, and a failed open leaves the card closed.
    if (failing(s, "OpenPmacDevice"))
        return 0;
    card(s, static_cast<int>(dev)).open = true;
    return 1;
}

int close_device(uint32_t dev)
{
    SIM_LOCK;
    record(s, "ClosePmacDevice", std::to_string(dev));
    if (failing(s, "ClosePmacDevice"))
        return 0;
    // The card and its variables outlive the close, so a later open sees the same state. The
    // hooked event is dropped with it.
    Card &c = card(s, static_cast<int>(dev));
    c.open = false;
    c.event = -1;
    return 1;
}

int32_t get_long(uint32_t dev, char l, uint32_t n, int32_t def)
{
    SIM_LOCK;
    record(s, "PmacGetVariableLong", var_text(static_cast<int>(dev), l, n));
    Card &c = card(s, static_cast<int>(dev));
    // The count-down and the advance run even when the card is closed or the variable unreadable,
    // so such reads still move time and the pending character along.
    accessed(c);
    advance(s, c);
    if (!c.open || c.unreadable.count({l, n}))
        return def;
    // TOGGLE_ZERO shows only through this reader; get_double still answers P953's value.
    if (l == 'P' && n == 953 && c.action_fault == PMACSIM_TOGGLE_ZERO)
        return 0;
    return static_cast<int32_t>(get(c, l, n));
}

double get_double(uint32_t dev, char l, uint32_t n, double def)
{
    SIM_LOCK;
    record(s, "PmacGetVariableDouble", var_text(static_cast<int>(dev), l, n));
    Card &c = card(s, static_cast<int>(dev));
    accessed(c);
    advance(s, c);
    if (!c.open || c.unreadable.count({l, n}))
        return def;
    return get(c, l, n);
}

void set_long(uint32_t dev, char l, uint32_t n, int32_t v)
{
    SIM_LOCK;
    record(s, "PmacSetVariableLong", var_text(static_cast<int>(dev), l, n) + " " + std::to_string(v));
    Card &c = card(s, static_cast<int>(dev));
    accessed(c);
    advance(s, c);
    // Writes to a closed card are recorded but dropped.
    if (c.open)
        written(s, c, l, n, v);
}

void set_double(uint32_t dev, char l, uint32_t n, double v)
{
    SIM_LOCK;
    record(s, "PmacSetVariableDouble", var_text(static_cast<int>(dev), l, n) + " " + num(v));
    Card &c = card(s, static_cast<int>(dev));
    accessed(c);
    advance(s, c);
    if (c.open)
        written(s, c, l, n, v);
}

int get_response(uint32_t dev, char *resp, uint32_t max, const char *cmd)
{
    SIM_LOCK;
    const std::string text = cmd ? cmd : "";
    record(s, "PmacGetResponseA", std::to_string(dev) + " " + text);
    Card &c = card(s, static_cast<int>(dev));
    advance(s, c);
    if (resp && max > 0)
        resp[0] = 0;
    if (!c.open)
        return 0;
    // Always returns 0 with an empty reply. The 0x01 character aborts every motor, including
    // halting homing runs.
    if (text == "\x01") {
        for (int m = 1; m <= 8; ++m)
            stop_motor(c, m, true);
    } else if (text.size() > 1 && text[0] == '&' && text.back() == 'A') {
        // atoi stops at the first non-digit, so "&2 A" picks coordinate system 2 and "&A" picks 0,
        // matching every motor whose Pn62 was never set.
        const int cs = std::atoi(text.c_str() + 1);
        for (int m = 1; m <= 8; ++m)
            if (geti(c, 'P', mv(m, 62)) == cs)
                stop_motor(c, m, true);
    } else if (text.rfind("DISPLAY \"", 0) == 0 && text.size() >= 10 && text.back() == '"') {
        // Example: DISPLAY "HELLO" is 15 characters; substr(9, 5) keeps HELLO.
        c.display = text.substr(9, text.size() - 10);
    }
    return 0;
}

int read_ready(uint32_t dev)
{
    SIM_LOCK;
    record(s, "PmacReadReady", "");
    Card &c = card(s, static_cast<int>(dev));
    // Endless output makes a character always ready on an open card.
    return c.open && (c.endless || !c.output.empty()) ? 1 : 0;
}

// Hands out one character per call, oldest first, or 'x' under endless output with an empty queue.
// Unlike read_ready, it does not require the card open.
int get_line(uint32_t dev, char *buf, uint32_t max)
{
    SIM_LOCK;
    record(s, "PmacGetLineA", std::to_string(dev));
    Card &c = card(s, static_cast<int>(dev));
    char ch = 0;
    if (!c.output.empty()) {
        ch = c.output.front();
        c.output.pop_front();
    } else if (c.endless) {
        ch = 'x';
    }
    if (buf && max >= 2) {
        buf[0] = ch;
        buf[1] = 0;
    }
    return ch ? 1 : 0;
}

int intr_event_init(uint32_t dev, intptr_t event, uint32_t mask)
{
    SIM_LOCK;
    record(s, "PmacINTRFireEventInit", std::to_string(dev) + " " + std::to_string(mask));
    if (failing(s, "PmacINTRFireEventInit"))
        return 0;
    Card &c = card(s, static_cast<int>(dev));
    c.event = event;
    // Characters queued before the hook signal at once, so they are not missed.
    if (!c.output.empty())
        signal(c);
    return 1;
}

void intr_terminate(uint32_t dev)
{
    SIM_LOCK;
    record(s, "PmacINTRTerminate", std::to_string(dev));
    card(s, static_cast<int>(dev)).event = -1;
}

int flush(uint32_t dev)
{
    SIM_LOCK;
    record(s, "PmacFlush", std::to_string(dev));
    // Only the queue is dropped; a pending character and endless output stay.
    card(s, static_cast<int>(dev)).output.clear();
    return 1;
}

// These entry points only record the call; they return 0 and change nothing.
int intr_func_init(uint32_t dev, pmac_intr_fn, uint32_t, uint32_t)
{
    SIM_LOCK;
    record(s, "PmacINTRFuncCallInit", std::to_string(dev));
    return 0;
}
int download(uint32_t dev, void *, void *, void *, const char *, int, int, int, int)
{
    SIM_LOCK;
    record(s, "PmacDownloadA", std::to_string(dev));
    return 0;
}
void abort_download(uint32_t dev)
{
    SIM_LOCK;
    record(s, "PmacAbortDownload", std::to_string(dev));
}
void set_max_download_errors(uint32_t)
{
    SIM_LOCK;
    record(s, "PmacSetMaxDownloadErrors", "");
}
int configure(void *, uint32_t dev)
{
    SIM_LOCK;
    record(s, "PmacConfigure", std::to_string(dev));
    return 0;
}

} // namespace

extern "C" {

PMACSIM_API const pmac_table_t *pmacsim_library(void)
{
    // Aggregate initialization is positional, so this order must follow pmac_table_t's members.
    static const pmac_table_t table = {
        open_device,    close_device,    get_long,       get_double,
        set_long,       set_double,      get_response,   read_ready,
        get_line,       intr_event_init, intr_terminate, flush,
        intr_func_init, download,        abort_download, set_max_download_errors,
        configure};
    return &table;
}

void pmacsim_reset(void)
{
    SIM_LOCK;
    // The control file is marked unread, so the next open reads it again.
    control_file.reset();
    s.cards.clear();
    s.time_fn = nullptr;
    s.time_ctx = nullptr;
    s.home_ms = 1000;
    s.fail.clear();
    s.counts.clear();
    s.calls.clear();
}

void pmacsim_set_time_source(pmacsim_time_fn now, void *context)
{
    SIM_LOCK;
    s.time_fn = now;
    s.time_ctx = context;
}

int pmacsim_load_stage(int device, const char *path)
{
    // The file is opened before taking the lock; -1 when it cannot be read.
    std::ifstream in(path ? path : "");
    if (!in)
        return -1;
    SIM_LOCK;
    Card &c = card(s, device);
    struct Axis {
        int motor = 0;
        double steps = 0, micro = 1, revs = 0, min = 0, max = 0;
        bool travel = false;
    };
    std::map<int, Axis> axes;
    int current = -1;
    std::string line, name;
    int major = 0, minor = 0;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string key;
        if (!(ws >> key))
            continue;
        // Keys are case-insensitive. Lines before the first AXIS are ignored except CONFIG, and a
        // repeated key overwrites the earlier value.
        for (char &ch : key)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (key == "AXIS") {
            ws >> current;
            continue;
        }
        if (key == "CONFIG") {
            ws >> name >> major >> minor;
            continue;
        }
        if (current < 0)
            continue;
        Axis &a = axes[current];
        if (key == "MOTOR_NUM") {
            ws >> a.motor;
        } else if (key == "STEPS_PER_REV") {
            ws >> a.steps;
        } else if (key == "MICROSTEP") {
            ws >> a.micro;
        } else if (key == "PITCH_GEARRATIO") {
            std::string unit;
            ws >> a.revs >> unit;
            // Revolutions per millimetre become revolutions per inch: 2 becomes 50.8.
            if (unit == "REVS_PER_MM" || unit == "revs_per_mm")
                a.revs *= 25.4;
        } else if (key == "TRAVEL") {
            double zero = 0;
            // TRAVEL needs three numbers, the first ignored; the axis counts only when all three
            // parse.
            a.travel = static_cast<bool>(ws >> zero >> a.min >> a.max);
        }
    }
    for (auto &[index, a] : axes) {
        // Axes without a motor from 1 to 8 or without TRAVEL are skipped. A later axis on the same
        // motor overwrites an earlier one.
        if (a.motor < 1 || a.motor > 8 || !a.travel)
            continue;
        Motor &mo = c.motors[static_cast<size_t>(a.motor)];
        // Example: 200 steps, microstep 16 and 50.8 revs give 162560 counts per unit, so TRAVEL 0
        // -1 2 sets lo -162560 and hi 325120. min >= max leaves the motor without limits.
        const double pitch = a.steps * a.micro * a.revs;
        mo.has_limits = a.min < a.max;
        mo.lo = a.min * pitch;
        mo.hi = a.max * pitch;
    }
    // The CONFIG name is packed four bytes per variable into P3..P6, first byte lowest,
    // zero-padded; past 16 bytes it is dropped.
    for (int i = 0; i < 4; ++i) {
        uint32_t packed = 0;
        for (int k = 0; k < 4; ++k) {
            const size_t at = 4 * static_cast<size_t>(i) + static_cast<size_t>(k);
            const auto ch = static_cast<unsigned char>(at < name.size() ? name[at] : 0);
            packed |= static_cast<uint32_t>(ch) << (8 * k);
        }
        put(c, 'P', static_cast<unsigned>(3 + i), static_cast<int32_t>(packed));
    }
    // Without a CONFIG line these are 0.
    put(c, 'P', 7, major);
    put(c, 'P', 8, minor);
    return 0;
}

void pmacsim_set_program_version(int device, int major, int minor)
{
    SIM_LOCK;
    Card &c = card(s, device);
    put(c, 'P', 1, major);
    put(c, 'P', 2, minor);
}

void pmacsim_set_var(int device, char letter, unsigned number, double value)
{
    SIM_LOCK;
    // Stores directly: no move, action or advance follows, and open and unreadable are ignored.
    put(card(s, device), letter, number, value);
}

double pmacsim_get_var(int device, char letter, unsigned number)
{
    SIM_LOCK;
    Card &c = card(s, device);
    advance(s, c);
    return get(c, letter, number);
}

void pmacsim_set_position(int device, int motor, double counts)
{
    SIM_LOCK;
    if (motor < 1 || motor > 8)
        return;
    Card &c = card(s, device);
    Motor &mo = c.motors[static_cast<size_t>(motor)];
    // Stops any move but leaves a homing run alone.
    mo.pos = mo.target = counts;
    mo.moving = false;
    put(c, 'P', mv(motor, 67), counts);
}

double pmacsim_position(int device, int motor)
{
    SIM_LOCK;
    if (motor < 1 || motor > 8)
        return 0;
    Card &c = card(s, device);
    advance(s, c);
    return c.motors[static_cast<size_t>(motor)].pos;
}

int pmacsim_moving(int device, int motor)
{
    SIM_LOCK;
    if (motor < 1 || motor > 8)
        return 0;
    Card &c = card(s, device);
    advance(s, c);
    const Motor &mo = c.motors[static_cast<size_t>(motor)];
    // A homing run that is not halted counts as moving.
    return mo.moving || (mo.homing && !mo.halted) ? 1 : 0;
}

void pmacsim_set_home_time_ms(int64_t ms)
{
    SIM_LOCK;
    s.home_ms = ms;
}

void pmacsim_set_home_fault(int device, int motor, int fault)
{
    SIM_LOCK;
    // The fault is read when the run's time is up, so changing it mid-run changes that run's
    // outcome.
    if (motor >= 1 && motor <= 8)
        card(s, device).motors[static_cast<size_t>(motor)].home_fault = fault;
}

void pmacsim_set_joystick_stuck(int device, int motor, int stuck)
{
    SIM_LOCK;
    if (motor >= 1 && motor <= 8)
        card(s, device).motors[static_cast<size_t>(motor)].joystick_stuck = stuck != 0;
}

void pmacsim_set_kill_switch(int device, int on)
{
    SIM_LOCK;
    Card &c = card(s, device);
    // The first advance credits progress up to now before the stop; the second writes status 7
    // into every Pn59. Turning the switch off clears Pn58 and P27 but restarts nothing.
    advance(s, c);
    c.kill = on != 0;
    for (int m = 1; m <= 8; ++m) {
        if (on)
            stop_motor(c, m, true);
        put(c, 'P', mv(m, 58), on ? 21 : 0);
    }
    put(c, 'P', 27, on ? 21 : 0);
    advance(s, c);
    if (on)
        emit(c, 0x05);
}

void pmacsim_emit(int device, char c)
{
    SIM_LOCK;
    emit(card(s, device), c);
}

void pmacsim_emit_after(int device, char c, int count)
{
    SIM_LOCK;
    Card &cd = card(s, device);
    // Replaces any earlier pending character; a negative count cancels it.
    cd.pending_char = c;
    cd.pending_count = count;
}

void pmacsim_set_endless_output(int device, int on)
{
    SIM_LOCK;
    card(s, device).endless = on != 0;
}

int pmacsim_output_waiting(int device)
{
    SIM_LOCK;
    // Counts queued characters only; endless output is not included.
    return static_cast<int>(card(s, device).output.size());
}

int pmacsim_interrupt_hooked(int device)
{
    SIM_LOCK;
    return card(s, device).event >= 0 ? 1 : 0;
}

int pmacsim_display(int device, char *buffer, int size)
{
    SIM_LOCK;
    const std::string &d = card(s, device).display;
    if (buffer && size > 0) {
        // Copies at most size - 1 characters; a return of size or more means the text was cut.
        const size_t n = std::min(d.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, d.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(d.size());
}

void pmacsim_set_unreadable(int device, char letter, unsigned number, int on)
{
    SIM_LOCK;
    Card &c = card(s, device);
    if (on)
        c.unreadable.insert({letter, number});
    else
        c.unreadable.erase({letter, number});
}

void pmacsim_set_action_fault(int device, int fault)
{
    SIM_LOCK;
    card(s, device).action_fault = fault;
}

void pmacsim_fail_call(const char *name, int times)
{
    SIM_LOCK;
    // A null name is ignored.
    if (name)
        s.fail[name] = times;
}

int pmacsim_call_count(const char *name)
{
    SIM_LOCK;
    // A null name is looked up as the empty name.
    auto it = s.counts.find(name ? name : "");
    return it == s.counts.end() ? 0 : it->second;
}

int pmacsim_call_log(char *buffer, int size)
{
    SIM_LOCK;
    return qx::sim::control_text::copy_call_log(s.calls, buffer, size);
}

int pmacsim_control(const char *text)
{
    SIM_LOCK;
    // Blank and '#' lines are skipped, unknown commands count as refused, and words after a
    // command's arguments are ignored. Example: "fail OpenPmacDevice 1" makes the next open fail.
    std::istringstream lines(text ? text : "");
    std::string line;
    int bad = 0;
    // The index of the word in the list, which matches the PMACSIM_* value of that name:
    // "busy-stuck" gives 3 and "endless" gives 2; -1 when absent.
    auto pick = [](const std::string &word, std::initializer_list<const char *> names) {
        int i = 0;
        for (const char *n : names) {
            if (word == n)
                return i;
            ++i;
        }
        return -1;
    };
    while (std::getline(lines, line)) {
        std::istringstream ws(line);
        std::string cmd, word;
        int device = 0, a = 0, b = 0;
        char letter = 0;
        unsigned number = 0;
        double value = 0;
        if (!(ws >> cmd) || cmd[0] == '#')
            continue;
        bool ok = false;
        if (cmd == "stage") {
            // The path is one word, so it cannot hold spaces.
            ok = static_cast<bool>(ws >> device >> word) && pmacsim_load_stage(device, word.c_str()) == 0;
        } else if (cmd == "version") {
            ok = static_cast<bool>(ws >> device >> a >> b);
            if (ok)
                pmacsim_set_program_version(device, a, b);
        } else if (cmd == "var") {
            ok = static_cast<bool>(ws >> device >> letter >> number >> value);
            if (ok)
                pmacsim_set_var(device, letter, number, value);
        } else if (cmd == "unreadable") {
            // The command can only mark a variable unreadable, never clear it.
            ok = static_cast<bool>(ws >> device >> letter >> number);
            if (ok)
                pmacsim_set_unreadable(device, letter, number, 1);
        } else if (cmd == "action-fault") {
            ok = static_cast<bool>(ws >> device >> word) &&
                 (a = pick(word, {"ok", "toggle-zero", "toggle-stuck", "busy-stuck"})) >= 0;
            if (ok)
                pmacsim_set_action_fault(device, a);
        } else if (cmd == "home-fault") {
            ok = static_cast<bool>(ws >> device >> b >> word) &&
                 (a = pick(word, {"ok", "fails", "endless"})) >= 0;
            if (ok)
                pmacsim_set_home_fault(device, b, a);
        } else if (cmd == "home-time") {
            // Negative times are refused.
            ok = static_cast<bool>(ws >> a) && a >= 0;
            if (ok)
                s.home_ms = a;
        } else if (cmd == "kill") {
            ok = static_cast<bool>(ws >> device >> a);
            if (ok)
                pmacsim_set_kill_switch(device, a);
        } else if (cmd == "endless-output") {
            ok = static_cast<bool>(ws >> device >> a);
            if (ok)
                pmacsim_set_endless_output(device, a);
        } else if (cmd == "fail") {
            ok = static_cast<bool>(ws >> word >> a);
            if (ok)
                s.fail[word] = a;
        }
        if (!ok)
            ++bad;
    }
    return bad;
}

void pmacsim_clear_calls(void)
{
    SIM_LOCK;
    // Only the call record is cleared; cards, faults and timing stay.
    s.counts.clear();
    s.calls.clear();
}

} // extern "C"
