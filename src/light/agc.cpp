// Automatic gain control: a thread that keeps the image brightness at the AGC target
// by moving the ND wheel.  Every wait of the thread ends on its stop event, the
// thread is joined by whoever stops it, and a thread that would not stop blocks new
// ones until it has ended, so two threads never drive the wheel.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/manual_event.h"
#include "light/agc_frames.h"
#include "light/agc_state.h"
#include "light/light_paths.h"
#include "platform/c_entry.h"
#include "platform/owned_thread.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/common.h"

namespace qx::light {

namespace {

constexpr long long stop_wait_ms = 5000;

struct AgcState {
    std::mutex m; // the thread object, the remembered mode and the hold count
    std::unique_ptr<ManualEvent> stop;
    ManualEvent done; // set when the thread's body has ended
    std::atomic<int> mode{0};
    std::atomic<bool> running{false};
    int remembered = 0;
    int holdCount = 0;
    // Last, so that it is stopped and joined before the events go.  A host that
    // exits without stopping the AGC has the thread stopped (its stop event set, on
    // which every wait ends) and joined by the library's teardown.
    qx::platform::OwnedThread thread;
};

AgcState &agc()
{
    static AgcState state;
    return state;
}

bool agc_system(const sys_info_t *si)
{
    return nd_wheel_system(si) && si->useNode[SB_NODE_FOCUS_NDW];
}

bool camera_live(sys_info_t *si)
{
    auto view = agc_frame_source().view;
    AgcView v;
    return view && view(si, &v) == 0 && v.live;
}

int fail(const char *fmt, const char *name, int rc)
{
    u_print_timestamped(fmt, name, u_error_name(rc));
    return rc;
}

// One frame into buffer; every failure is reported (a lost frame too).
int get_frame(sys_info_t *si, const AgcView &v, std::vector<uint8_t> &buffer)
{
    static const char *const self = "can_agc_thread";
    const AgcFrameSource &fs = agc_frame_source();
    int rc = 0;
    if (v.live) {
        rc = fs.copy_fb ? fs.copy_fb(si, buffer.data(), buffer.size()) : ERR_HW_FAIL;
        return rc != 0 ? fail("%s: Error copying frame: %s\n", self, rc) : 0;
    }
    rc = fs.grab_frames ? fs.grab_frames(si, 1) : ERR_HW_FAIL;
    if (rc != 0)
        return fail("%s: Error grabbing frame: %s\n", self, rc);
    rc = fs.copy_frame ? fs.copy_frame(si, 0, buffer.data(), buffer.size()) : ERR_HW_FAIL;
    return rc != 0 ? fail("%s: Error copying frame: %s\n", self, rc) : 0;
}

// The bin below which fewer than 100 pixels lie, counted from the top.
int level_bin(const std::vector<uint32_t> &hist)
{
    uint64_t sum = 0;
    for (int b = static_cast<int>(hist.size()) - 1; b >= 0; --b) {
        sum += hist[static_cast<std::size_t>(b)];
        if (sum > 99)
            return b;
    }
    return 0;
}

int run_agc(sys_info_t *si, ManualEvent *stopEvent)
{
    static const char *const self = "can_agc_thread";
    AgcView v;
    auto viewFn = agc_frame_source().view;
    int rc = viewFn ? viewFn(si, &v) : ERR_HW_FAIL;
    if (rc != 0)
        return rc;
    // Checked before anything is allocated: a zero binning would divide by zero and
    // a depth beyond 16 bits ask for a histogram of any size.
    if (v.binning <= 0 || v.depth < 1 || v.depth > 16 || v.width <= 0 || v.height <= 0 ||
        v.width / v.binning <= 0 || v.height / v.binning <= 0) {
        u_print_timestamped("%s: invalid view: %dx%d, binning %d, depth %d\n", self, v.width, v.height,
                            v.binning, v.depth);
        return ERR_INVALID_PARAM;
    }
    const std::size_t pixels =
        static_cast<std::size_t>(v.width / v.binning) * static_cast<std::size_t>(v.height / v.binning);
    const std::size_t bpp = v.depth > 8 ? 2 : 1;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> hist;
    try {
        frame.resize(pixels * bpp);
    } catch (const std::bad_alloc &) {
        return fail("%s: Error allocating frame buffer: %s\n", self, ERR_NO_MEM);
    }
    try {
        hist.resize(std::size_t{1} << v.depth);
    } catch (const std::bad_alloc &) {
        return fail("%s: Error allocating histogram: %s\n", self, ERR_NO_MEM);
    }
    int start = 0;
    rc = can_read_ndw_llcLevel(si, &start, 1);
    if (rc != 0)
        return fail("%s: Error reading ND wheel light level: %s\n", self, rc);
    if (!stopEvent) {
        u_print_timestamped("%s: can_agc_stop_event = NULL\n", self);
        return ERR_INTERNAL_QX;
    }
    ManualEvent &stop = *stopEvent;
    const int top = static_cast<int>(hist.size()) - 1;
    const double targetFraction = (si->llcTarget + 1) / 256.0;
    double L = start;
    int current = start;
    double E = 0;
    int k = 0, skip = 0, failures = 0, lastError = 0;
    auto failed = [&](int code) {
        lastError = code;
        return ++failures >= 10;
    };
    while (!stop.is_set()) {
        rc = get_frame(si, v, frame);
        if (rc != 0) {
            // A lost frame also asks for a skip, and counts like any failure.
            if (rc == ERR_LOST_FRAME && skip == 0)
                skip = 1;
            if (failed(rc))
                return lastError;
            continue;
        }
        if (stop.is_set())
            break;
        if (skip > 0) {
            --skip;
            if (v.live && v.frameRate > 0 && stop.wait_ms(static_cast<long long>(1000 / v.frameRate)))
                break;
            failures = 0;
            continue;
        }
        std::fill(hist.begin(), hist.end(), 0u);
        for (std::size_t i = 0; i < pixels; ++i) {
            unsigned value = frame[i * bpp];
            if (bpp == 2) {
                uint16_t w;
                std::memcpy(&w, &frame[i * 2], 2);
                value = w;
            }
            ++hist[std::min<std::size_t>(value, static_cast<std::size_t>(top))];
        }
        const int B = level_bin(hist);
        const double e = (B + 1) / static_cast<double>(top + 1) - targetFraction;
        if (std::fabs(e) <= 1.0 / 32) {
            if (stop.wait_ms(100))
                break;
            k = 0;
            failures = 0;
            continue;
        }
        ++k;
        double P = 3000 * e;
        double D = 3000 * (e - E);
        if (k % 10 == 0) {
            if (P > 1000)
                P -= 1000;
            if (D > 1000)
                D -= 1000;
        }
        L = std::clamp(L + P + D, 0.0, 65535.0);
        E = e;
        const int next = static_cast<int>(L);
        if (next == current) {
            if (stop.wait_ms(100))
                break;
            k = 0;
            failures = 0;
            continue;
        }
        rc = can_write_ndw_llcLevel(si, next, 1);
        if (rc != 0)
            fail("%s: Error setting NDW: %s\n", self, rc);
        else if ((rc = qx::light::ndwheel_wait(si, &stop)) != 0)
            fail("%s: Error waiting for LLC: %s\n", self, rc);
        if (rc != 0) {
            if (failed(rc))
                return lastError;
            continue;
        }
        current = next;
        skip = 2;
        failures = 0;
    }
    return 0;
}

// Joins a thread that has ended; false while one is still busy.
bool reap(AgcState &s)
{
    if (!s.thread.running())
        return true;
    if (!s.done.is_set())
        return false;
    s.thread.stop_and_join();
    return true;
}

int stop_thread_locked(AgcState &s)
{
    if (!s.thread.running())
        return 0;
    if (s.stop)
        s.stop->set();
    // Every wait of the thread ends on the stop event, so it is left with real work
    // only (a transfer, a frame), which a simulated clock waits for in real time.
    if (!s.done.wait_ms(stop_wait_ms)) {
        u_print_timestamped("%s: failed to stop thread within %g sec\n", "can_agc_stop_thread",
                            stop_wait_ms / 1000.0);
        return ERR_INTERNAL_QX;
    }
    s.thread.stop_and_join();
    return 0;
}

int start_thread_locked(AgcState &s, sys_info_t *si)
{
    // A thread that would not stop is still ending: a second one would drive the
    // wheel beside it.
    if (!reap(s)) {
        u_print_timestamped("%s: Failed to create AGC thread\n", "can_agc_start_thread");
        return ERR_INTERNAL_QX;
    }
    // Without a stop event (no can_agc_init) the thread still starts and reports it.
    ManualEvent *stop = s.stop.get();
    if (stop)
        stop->reset();
    s.done.reset();
    s.running.store(true);
    bool started = false;
    try {
        started = s.thread.start(
            [si, &s, stop] {
                const int rc = run_agc(si, stop);
                if (rc != 0)
                    s.mode.store(0);
                s.running.store(false);
                s.done.set();
            },
            [stop] {
                if (stop)
                    stop->set();
            });
    } catch (const std::bad_alloc &) {
        started = false;
    }
    if (!started) {
        s.running.store(false);
        s.done.set();
        u_print_timestamped("%s: Failed to create AGC thread\n", "can_agc_start_thread");
        return ERR_INTERNAL_QX;
    }
    return 0;
}

} // namespace

bool agc_running_now()
{
    return agc().running.load();
}

} // namespace qx::light

using namespace qx::light;

int can_agc_init(void)
try {
    return qx::c_entry([]() -> int {
        AgcState &s = agc();
        std::lock_guard l(s.m);
        if (!s.stop) {
            try {
                s.stop = std::make_unique<qx::ManualEvent>();
            } catch (const std::bad_alloc &) {
                u_print_timestamped("%s: Error creating event object\n", "can_agc_init");
                return ERR_INTERNAL_QX;
            }
        }
        if (!s.thread.running())
            s.mode.store(0);
        s.remembered = 0;
        s.holdCount = 0;
        return 0;
    });
} catch (...) {
    return qx::c_entry_failed();
}

static int can_agc_start_thread_body(sys_info_t *si)
{
    if (!si)
        return ERR_SYS_INFO_NOT_AVAIL; // no thread for a record that is not there
    AgcState &s = agc();
    std::lock_guard l(s.m);
    return start_thread_locked(s, si);
}

static int can_agc_stop_thread_body(void)
{
    AgcState &s = agc();
    std::lock_guard l(s.m);
    return stop_thread_locked(s);
}

static int can_agc_start_body(sys_info_t *si, int mode)
{
    if (!agc_system(si)) {
        u_print_timestamped("%s: CAN AGC is not applicable\n", "can_agc_start");
        return 0;
    }
    if (mode != 1 && mode != 2)
        return ERR_INVALID_PARAM;
    uint8_t av = 0;
    int rc = can_read_av_state(si, &av);
    if (rc != 0)
        return rc;
    if (av == 1)
        return 0;
    AgcState &s = agc();
    std::lock_guard l(s.m);
    s.remembered = mode;
    if (s.running.load()) {
        s.mode.store(mode); // the running thread goes on in the new mode
        return 0;
    }
    if (s.holdCount != 0 || !camera_live(si))
        return 0;
    s.mode.store(mode);
    rc = start_thread_locked(s, si);
    if (rc != 0)
        s.mode.store(0);
    return rc;
}

static int can_agc_stop_body(sys_info_t *si)
{
    if (!agc_system(si))
        return 0;
    AgcState &s = agc();
    {
        std::lock_guard l(s.m);
        if (!s.thread.running())
            return 0;
        int rc = stop_thread_locked(s);
        if (rc != 0)
            return rc;
        s.mode.store(0);
        s.remembered = 0;
        s.holdCount = 0;
    }
    int level = 0;
    int rc = can_read_ndw_llcLevel(si, &level, 1);
    if (rc != 0)
        return rc;
    const int src = std::clamp(si->llcSource, 0, SB_NUM_LIGHT_SOURCES - 1);
    si->llcLevel[src] = static_cast<uint16_t>(std::clamp(level, 0, 65535));
    return 0;
}

static int can_agc_hold_body(sys_info_t *si, int hold)
{
    if (!agc_system(si))
        return 0;
    AgcState &s = agc();
    std::lock_guard l(s.m);
    if (hold) {
        ++s.holdCount;
        if (s.thread.running()) {
            int rc = stop_thread_locked(s);
            if (rc != 0)
                return rc;
            if (s.mode.load() != 0)
                s.remembered = s.mode.load();
            s.mode.store(0);
        }
        return 0;
    }
    if (s.holdCount > 0)
        --s.holdCount;
    if (s.holdCount == 0 && !s.running.load() && s.remembered != 0 && camera_live(si)) {
        s.mode.store(s.remembered);
        int rc = start_thread_locked(s, si);
        if (rc != 0)
            s.mode.store(0);
        return rc;
    }
    return 0;
}

void qx::light::agc_release_hold_quietly()
{
    AgcState &s = agc();
    std::lock_guard l(s.m);
    if (s.holdCount > 0)
        --s.holdCount;
}

static int can_agc_free_body(void)
{
    AgcState &s = agc();
    std::lock_guard l(s.m);
    int rc = stop_thread_locked(s);
    if (rc != 0)
        return rc;
    s.mode.store(0);
    s.stop.reset();
    return 0;
}

int can_agc_mode(void)
try {
    return agc().mode.load();
} catch (...) {
    return qx::c_entry_failed(0);
}

int can_agc_running(void)
try {
    return agc().running.load() ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

static int can_agc_hold_count_body(void)
{
    AgcState &s = agc();
    std::lock_guard l(s.m);
    return s.holdCount;
}

static int can_read_av_state_body(sys_info_t *si, uint8_t *state)
{
    if (!si || !state)
        return ERR_INVALID_PARAM;
    switch (si->sysType) {
    case SB_SYS_TVRCAN:
    case SB_SYS_ARDENPH:
    case SB_SYS_KST_CAN:
    case SB_SYS_WSTVRCAN:
    case SB_SYS_JIF_CAN:
        *state = si->avViewFlag ? 0 : 1;
        return 0;
    case SB_SYS_OPTCAN:
        if (si->nodePresent[SB_PRESENT_AUX_MOTOR]) {
            int position = 0;
            int rc = can_read_dmd_motor2_position(si, CAN_NODE_ID_AUX_MOTOR, &position);
            if (rc != 0)
                return rc;
            *state = position == 1 ? 1 : position == 2 ? 0 : 255;
            return 0;
        }
        break;
    default:
        break;
    }
    *state = 255;
    return 0;
}

// The C entry points.
int can_agc_start_thread(sys_info_t *si)
try {
    return can_agc_start_thread_body(si);
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_stop_thread(void)
try {
    return can_agc_stop_thread_body();
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_start(sys_info_t *si, int mode)
try {
    return can_agc_start_body(si, mode);
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_stop(sys_info_t *si)
try {
    return can_agc_stop_body(si);
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_hold(sys_info_t *si, int hold)
try {
    return can_agc_hold_body(si, hold);
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_free(void)
try {
    return can_agc_free_body();
} catch (...) {
    return qx::c_entry_failed();
}

int can_agc_hold_count(void)
try {
    return can_agc_hold_count_body();
} catch (...) {
    return qx::c_entry_failed();
}

int can_read_av_state(sys_info_t *si, uint8_t *state)
try {
    return can_read_av_state_body(si, state);
} catch (...) {
    return qx::c_entry_failed();
}
