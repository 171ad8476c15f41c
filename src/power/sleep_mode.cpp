// The sleep-mode watch: after sleepTimeout seconds without CAN activity a sleep event
// (code 10) is queued every second until the host reports the instrument asleep; its
// wake-up report starts the idle time again.  The events live as long as the process
// and the thread is joined by whoever stops it, so no report is lost or lands on a
// dead object.
#include "power/sleep_mode.h"

#include <atomic>
#include <mutex>
#include <new>

#include "common/manual_event.h"
#include "devices/can/can_events.h"
#include "platform/c_entry.h"
#include "platform/owned_thread.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/common.h"

namespace qx::power {

namespace {

struct SleepState {
    std::mutex m; // the thread object
    ManualEvent exit, activity, sleep, wake;
    std::atomic<bool> running{false};
    // Last, so that it is stopped and joined before the events go.  Every wait of the
    // thread ends on the exit event, so the library's teardown ends it at once when
    // a host exits without stopping it.
    qx::platform::OwnedThread thread;
};

SleepState &sleep_state()
{
    static SleepState state;
    return state;
}

void run_sleep(SleepState &s, long long timeoutMs)
{
    for (;;) {
        int which = ManualEvent::wait_any({&s.exit, &s.activity}, timeoutMs);
        if (which == 0)
            return;
        if (which == 1) {
            s.activity.reset();
            continue;
        }
        s.sleep.reset();
        for (;;) {
            can::post_pdo_event(CAN_EVT_SLEEP);
            which = ManualEvent::wait_any({&s.exit, &s.sleep}, 1000);
            if (which == 0)
                return;
            if (which == 1)
                break;
        }
        s.wake.reset();
        if (ManualEvent::wait_any({&s.wake, &s.exit}, -1) == 1)
            return;
        s.wake.reset();
        s.sleep.reset();
        s.activity.reset();
    }
}

} // namespace

// Until the watch starts the signal only sets an event nobody waits on.
void signal_sleep_activity()
{
    sleep_state().activity.set();
}

} // namespace qx::power

using namespace qx::power;

static int start_sleep_mode_body(sys_info_t *si)
{
    if (!si)
        return ERR_INVALID_PARAM;
    SleepState &s = sleep_state();
    std::lock_guard l(s.m);
    if (s.running.load())
        return 0;
    s.thread.stop_and_join(); // one that has ended on its own
    s.exit.reset();
    s.activity.reset();
    s.sleep.reset();
    s.wake.set();
    const long long timeoutMs = static_cast<long long>(si->sleepTimeout) * 1000;
    s.running.store(true);
    bool started = false;
    try {
        started = s.thread.start(
            [&s, timeoutMs] {
                run_sleep(s, timeoutMs);
                s.running.store(false);
            },
            [&s] { s.exit.set(); });
    } catch (const std::bad_alloc &) {
        started = false;
    }
    if (!started) {
        s.running.store(false);
        u_msg_sink("Failed to start Sleep Mode thread\n");
        return ERR_INTERNAL_QX;
    }
    return 0;
}

static int stop_sleep_mode_body(void)
{
    SleepState &s = sleep_state();
    std::lock_guard l(s.m);
    s.exit.set();
    s.thread.stop_and_join();
    return 0;
}

int start_sleep_mode(sys_info_t *si)
try {
    return start_sleep_mode_body(si);
} catch (...) {
    return qx::c_entry_failed();
}

int stop_sleep_mode(void)
try {
    return stop_sleep_mode_body();
} catch (...) {
    return qx::c_entry_failed();
}

int can_sleep_mode_asleep(void)
try {
    sleep_state().sleep.set();
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

int can_sleep_mode_awake(void)
try {
    sleep_state().wake.set();
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

int can_sleep_mode_running(void)
try {
    return sleep_state().running.load() ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}
