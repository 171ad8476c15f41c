/*
 * Builds a resettable event on an eventfd: signalling adds one to its counter, resetting reads the
 * counter back to zero, and the signalled check polls without waiting. A negative handle, as a
 * failed eventfd returns, makes each call do nothing and reads as not signalled.
 */
#include "platform/native_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qx::platform {

std::intptr_t create_native_event()
{
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void close_native_event(std::intptr_t event)
{
    if (event >= 0)
        close(static_cast<int>(event));
}

void signal_native_event(std::intptr_t event)
{
    const std::uint64_t one = 1;
    // The write's result is ignored; an event that is already signalled stays signalled.
    if (event >= 0)
        (void)!write(static_cast<int>(event), &one, sizeof one);
}

void reset_native_event(std::intptr_t event)
{
    std::uint64_t count = 0;
    if (event >= 0)
        (void)!read(static_cast<int>(event), &count, sizeof count); // non-blocking: takes the whole count
}

bool native_event_signalled(std::intptr_t event)
{
    if (event < 0)
        return false;
    pollfd p{static_cast<int>(event), POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

} // namespace qx::platform
