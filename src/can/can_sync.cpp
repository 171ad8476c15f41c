#include "can/can_sync.h"

#include <new>

#include "platform/clock.h"

namespace qx::can {

void ManualEvent::set()
{
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void ManualEvent::reset()
{
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ManualEvent::is_set()
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool ManualEvent::wait_ms(long long timeout_ms)
{
    // Polled in 1 ms steps of the replaceable clock so that a virtual clock can run
    // the time-out out at once.
    long long start = platform::now_ms();
    for (;;) {
        if (is_set())
            return true;
        if (platform::now_ms() - start >= timeout_ms)
            return false;
        platform::sleep_ms(1);
    }
}

CanLocks &can_locks()
{
    static CanLocks *locks = new CanLocks; // never destroyed
    return *locks;
}

namespace {
// Never destroyed, like the locks: the decoder may look for it during exit.
struct NdwSlot {
    std::mutex mutex;
    std::shared_ptr<ManualEvent> event;
};
NdwSlot &ndw_slot()
{
    static NdwSlot *slot = new NdwSlot;
    return *slot;
}
} // namespace

bool create_ndwheel_stopped_event()
{
    NdwSlot &slot = ndw_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.event)
        return true;
    try {
        slot.event = std::make_shared<ManualEvent>(true);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void close_ndwheel_stopped_event()
{
    NdwSlot &slot = ndw_slot();
    std::lock_guard lock(slot.mutex);
    slot.event.reset();
}

std::shared_ptr<ManualEvent> ndwheel_stopped_event()
{
    NdwSlot &slot = ndw_slot();
    std::lock_guard lock(slot.mutex);
    return slot.event;
}

} // namespace qx::can
