// The device event thread and its table of registered devices.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "common/handle_value.h"
#include "devthread/devthread.h"
#include "devthread/manual_event.h"
#include "platform/c_entry.h"
#include "platform/console.h"
#include "platform/owned_thread.h"
#include "platform/serial_port.h"
#include "qx/common.h"
#include "qx/devthread.h"

namespace qx::devthread {
namespace {

struct Entry {
    int64_t handle = DEV_FREE_HANDLE;
    int inUse = -1;
    int type = 0;
    int enabled = 0;
    PollFn poll = nullptr;
    void *context = nullptr;
};

int poll_can(int64_t, void *)
{
    CanPollFn fn = device_polls().can_poll.load();
    return fn ? fn() : 0;
}

// Everything the thread and the host share; one per initialisation.
struct Control {
    // Guards table and count: host threads change the table while the thread sweeps
    // it.  Never held across a poll, so a poll may take any lock of its device.
    std::mutex tableLock;
    std::array<Entry, DEV_MAX_DEVICES> table{};
    int count = 0;
    ManualEvent start, stop, done1, done2;
    std::atomic<int> mask{DEV_ALL_TYPES};
    std::atomic<bool> single{false};
    std::atomic<int> reportedType{0};
    std::atomic<int> reportedIndex{-1};
    std::atomic<bool> quit{false};
    // Last, so that it is stopped and joined before the events go away.
    platform::OwnedThread thread;

    void sweep();
    void run();
    void request_stop()
    {
        quit = true;
        stop.set();
        start.set();
    }
};

// Process-wide state of the device event thread, and the number of API calls
// inside it.
std::atomic<Control *> current{nullptr};
std::atomic<int> calls_inside{0};
// A Control that a host thread was still using when the library went away (exit
// called on another thread while one waits in dev_data_read): kept, reachable,
// for that thread until the process ends.
Control *left_to_caller = nullptr;

// Holds the Control for the length of one API call.
class Call {
  public:
    Call()
    {
        ++calls_inside;
        c_ = current.load();
    }
    ~Call() { --calls_inside; }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;
    Control *operator->() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }
    Control &operator*() const { return *c_; }

  private:
    Control *c_;
};

// At exit or unload the thread has already been stopped by the owned-thread
// teardown; the state goes unless a host thread is still inside a call.
struct Teardown {
    ~Teardown()
    {
        std::unique_ptr<Control> c(current.exchange(nullptr));
        if (c && calls_inside.load() != 0) {
            c->thread.stop_and_join();
            left_to_caller = c.release();
        }
    }
} teardown;

void Control::sweep()
{
    for (;;) {
        int polled = 0;
        for (int i = 0; i < DEV_MAX_DEVICES; ++i) {
            // A read that does not wait still polls every device once, however late
            // this thread got to run; only a waiting sweep ends early on stop.
            if (!single && stop.is_set())
                return;
            Entry e;
            {
                std::lock_guard l(tableLock);
                e = table[static_cast<std::size_t>(i)];
            }
            if (e.inUse != 1 || !e.enabled || !e.poll)
                continue;
            int m = mask.load();
            if (m != DEV_ALL_TYPES && (e.type & m) == 0)
                continue;
            ++polled;
            if (e.poll(e.handle, e.context)) {
                reportedType = e.type;
                reportedIndex = i;
                done1.set();
                return;
            }
        }
        if (single) {
            done1.set();
            return;
        }
        if (polled == 0)
            return;
        if (stop.wait_ms(50))
            return;
    }
}

void Control::run()
{
    for (;;) {
        start.wait();
        if (quit)
            return;
        reportedType = 0;
        reportedIndex = -1;
        sweep();
        stop.wait();
        start.reset();
        done2.set();
        if (quit)
            return;
    }
}

void print_failure(const char *op, int rc)
{
    u_msg_sink("%s failed: err=%s\n", op, u_error_name(rc));
}

// The caller holds control.tableLock.
Entry *find(Control &control, int64_t handle, int *index = nullptr)
{
    for (std::size_t i = 0; i < control.table.size(); ++i) {
        Entry &e = control.table[i];
        if (e.inUse == 1 && e.handle == handle) {
            if (index)
                *index = static_cast<int>(i);
            return &e;
        }
    }
    return nullptr;
}

int add_device(int type, int64_t handle, void *context)
{
    Call control;
    if (!control || !dev_type_valid(type))
        return ERR_DEV_CNTRL;
    PollFn poll = nullptr;
    switch (type) {
    case DEV_TYPE_MOTION: {
        if (!context)
            return ERR_INVALID_PARAM;
        MotionPollResolver resolve = device_polls().motion_poll_resolver.load();
        if (!resolve)
            return ERR_MC_NOT_AVAIL;
        if (int rc = resolve(context, &poll); rc != 0)
            return rc;
        break;
    }
    case DEV_TYPE_INSTR_BOARD:
    case DEV_TYPE_SERIAL_4:
    case DEV_TYPE_SERIAL_8:
    case DEV_TYPE_SERIAL_16:
        poll = poll_serial;
        break;
    case DEV_TYPE_CAN:
        poll = poll_can;
        break;
    default: // console input has no poll
        break;
    }
    std::lock_guard l(control->tableLock);
    Entry *free_entry = nullptr;
    for (auto &e : control->table)
        if (e.inUse != 1) {
            free_entry = &e;
            break;
        }
    if (control->count >= DEV_MAX_DEVICES || !free_entry) {
        u_msg_sink("gl_DevInfo table is full");
        return ERR_DEV_CNTRL;
    }
    *free_entry = Entry{handle, 1, type, 1, poll, context};
    ++control->count;
    return 0;
}

int remove_device(int64_t handle)
{
    Call control;
    if (!control)
        return ERR_DEV_CNTRL;
    if (handle == DEV_FREE_HANDLE)
        return ERR_INVALID_PARAM;
    std::lock_guard l(control->tableLock);
    int index = -1;
    Entry *e = control->count > 0 ? find(*control, handle, &index) : nullptr;
    if (!e)
        return ERR_PARAM_OUT_OF_RANGE;
    *e = Entry{};
    --control->count;
    if (control->reportedIndex == index) {
        control->reportedIndex = -1;
        control->reportedType = 0;
    }
    return 0;
}

int set_state(int64_t handle, int state)
{
    Call control;
    if (!control)
        return ERR_DEV_CNTRL;
    if (handle == DEV_FREE_HANDLE || (state != 0 && state != 1))
        return ERR_INVALID_PARAM;
    std::lock_guard l(control->tableLock);
    Entry *e = find(*control, handle);
    if (!e)
        return ERR_PARAM_OUT_OF_RANGE;
    e->enabled = state;
    return 0;
}

} // namespace

void set_can_poll(CanPollFn fn)
{
    device_polls().can_poll = fn;
}
void set_motion_poll_resolver(MotionPollResolver fn)
{
    device_polls().motion_poll_resolver = fn;
}
CanPollFn installed_can_poll()
{
    return device_polls().can_poll.load();
}
MotionPollResolver installed_motion_poll_resolver()
{
    return device_polls().motion_poll_resolver.load();
}

int poll_serial(int64_t handle, void *)
{
    platform::SerialStatus st;
    return platform::serial_status(handle_from_value(static_cast<std::intptr_t>(handle)), st) &&
           st.inQueue > 0 && st.errors == 0;
}

} // namespace qx::devthread

using namespace qx::devthread;

extern "C" {

int dev_type_valid(int type)
try {
    switch (type) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
        return 1;
    default:
        u_msg_sink("%s: dev_type=%d is invalid\n", "dev_type_valid", type);
        return 0;
    }
} catch (...) {
    return qx::c_entry_failed(0);
}

int dev_init_cntrl(int force)
try {
    if (Call control; control) {
        if (force) {
            std::lock_guard l(control->tableLock);
            control->table.fill(Entry{});
            control->count = 0;
        }
        return 0;
    }
    auto c = std::make_unique<Control>();
    if (!c->thread.start([p = c.get()] { p->run(); }, [p = c.get()] { p->request_stop(); })) {
        u_msg_sink("%s failed: %s\n", "dev_init_cntrl", u_error_name(ERR_DEV_CNTRL));
        return ERR_DEV_CNTRL;
    }
    current = c.release();
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

void dev_free_cntrl(void)
try {
    // Destroying the state stops and joins the thread before its events go away.
    std::unique_ptr<Control> c(current.exchange(nullptr));
} catch (...) {
    qx::c_entry_failed();
}

int dev_add_device(int type, int64_t handle, void *context)
try {
    int rc = add_device(type, handle, context);
    if (rc != 0)
        print_failure("dev_add_device", rc);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int dev_remove_device(int64_t handle)
try {
    int rc = remove_device(handle);
    if (rc != 0)
        print_failure("dev_remove_device", rc);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int dev_is_registered(int64_t handle)
try {
    Call control;
    if (!control || handle == DEV_FREE_HANDLE)
        return 0;
    std::lock_guard l(control->tableLock);
    return control->count > 0 && find(*control, handle) != nullptr;
} catch (...) {
    return qx::c_entry_failed(0);
}

int dev_set_event_state(int64_t handle, int state)
try {
    int rc = set_state(handle, state);
    if (rc != 0)
        print_failure("dev_set_event_state", rc);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int dev_data_read(int typeMask, dev_info_t *device, int wait)
try {
    Call control;
    if (!control || (typeMask != DEV_ALL_TYPES && !dev_type_valid(typeMask))) {
        u_msg_sink("%s: %s\n", "dev_data_read", u_error_name(ERR_DEV_CNTRL));
        return 0;
    }
    Control &c = *control;
    c.reportedType = 0;
    c.reportedIndex = -1;
    for (;;) {
        c.done1.reset();
        c.done2.reset();
        c.stop.reset();
        c.single = !wait;
        c.mask = typeMask;
        c.start.set();
        bool reported = c.done1.wait_ms(100);
        c.stop.set();
        c.done2.wait();
        // A report that came between the time-out and the stop still counts.
        reported = reported || c.done1.is_set();
        int type = c.reportedType;
        int index = c.reportedIndex;
        if (reported && type != 0 && index >= 0) {
            Entry e;
            {
                std::lock_guard l(c.tableLock);
                e = c.table[static_cast<std::size_t>(index)];
            }
            // A device removed (or its entry reused) after it reported: no report.
            if (e.inUse == 1 && e.type == type) {
                if (device)
                    *device = dev_info_t{e.handle, e.inUse, e.type, e.context};
                return type;
            }
        }
        if (!wait)
            return DEV_NO_DATA;
    }
} catch (...) {
    return qx::c_entry_failed();
}

int dev_console_key_waiting(void)
try {
    return qx::platform::console_key_waiting();
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
