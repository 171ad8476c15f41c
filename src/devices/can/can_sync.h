// Synchronisation objects of the CAN layer.  All of them are private to the process:
// nothing outside it has any business taking the queue locks or signalling the ND
// wheel, and the host reaches them only through the library.
#pragma once

#include <memory>
#include <mutex>

#include "devthread/manual_event.h"

namespace qx::can {

// A manual-reset event (shared with the device event thread).
using ManualEvent = qx::devthread::ManualEvent;

// The three locks of the event queues.  They are created on first use and never
// destroyed, so the library's callback thread can never meet a dead lock.
struct CanLocks {
    std::mutex event; // the event processing as a whole, and the two event queues
    std::mutex pdo;   // the raw PDO queue
    std::mutex emcy;  // the raw emergency queue
};
CanLocks &can_locks();

// The "CAN_NDWHEEL_STOPPED" event: set while the ND wheel rests.  Created (set) by the
// TVR power-on when absent, closed by the power-off; the PDO decoder sets it when the
// wheel stops, the ND-wheel level write resets it before a move.
// False when it could not be created.
bool create_ndwheel_stopped_event();
void close_ndwheel_stopped_event();
// The event while it exists, else null.
std::shared_ptr<ManualEvent> ndwheel_stopped_event();

} // namespace qx::can
