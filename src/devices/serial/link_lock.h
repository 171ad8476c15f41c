// One exchange at a time on a serial link.  Every request and the reading of its
// reply (and a read of an unsolicited report) hold the link's lock, so a second
// thread calling on the same link waits for the exchange in flight instead of
// reading its reply.  The lock is recursive: an exchange may call another operation
// of the same link (a resync, say).
#pragma once

#include <memory>
#include <mutex>

#include "qx/serial.h"

namespace qx::serial {

class LinkLock {
  public:
    // Takes the lock of the link on h; an invalid handle takes no lock.
    explicit LinkLock(sio_handle_t h);
    LinkLock(const LinkLock &) = delete;
    LinkLock &operator=(const LinkLock &) = delete;

  private:
    std::shared_ptr<std::recursive_mutex> mutex_;
    std::unique_lock<std::recursive_mutex> held_;
};

// Forgets the lock of a link being closed (a caller still waiting on it keeps it;
// a port opened later under the same handle gets a new one).
void forget_link_lock(sio_handle_t h);

} // namespace qx::serial
