#include "devices/serial/stale_input.h"

#include <mutex>
#include <set>

#include "platform/serial_port.h"

namespace qx::serial {
namespace {

std::mutex marks_lock;

std::set<sio_handle_t> &marks()
{
    static std::set<sio_handle_t> m;
    return m;
}

} // namespace

void mark_failed_read(sio_handle_t h)
{
    if (h == INVALID_HANDLE_VALUE)
        return;
    std::lock_guard l(marks_lock);
    marks().insert(h);
}

bool take_failed_read(sio_handle_t h)
{
    std::lock_guard l(marks_lock);
    return marks().erase(h) != 0;
}

void forget_port(sio_handle_t h)
{
    (void)take_failed_read(h);
}

void clear_after_failed_read(sio_handle_t h)
{
    // Not only what has arrived: bytes still on their way are taken too.
    if (take_failed_read(h))
        (void)sio_clear_buffer(h);
}

bool read_byte_within(sio_handle_t h, unsigned ms, unsigned char &byte)
{
    namespace pf = qx::platform;
    sio_timeouts_t saved{};
    if (!pf::serial_get_timeouts(h, saved))
        return false;
    sio_timeouts_t t = saved;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = ms;
    if (!pf::serial_set_timeouts(h, t))
        return false;
    int got = 0;
    const bool ok = sio_read_data(h, &byte, 1, &got) == 0 && got == 1;
    (void)pf::serial_set_timeouts(h, saved);
    return ok;
}

} // namespace qx::serial
