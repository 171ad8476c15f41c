#include "devices/can/can_sync.h"

#include <new>

namespace qx::can {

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
        slot.event = std::make_shared<ManualEvent>();
        slot.event->set(); // created set: the wheel rests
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
