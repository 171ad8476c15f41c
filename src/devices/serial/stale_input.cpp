#include "devices/serial/stale_input.h"

#include <cstddef>
#include <limits>
#include <map>
#include <mutex>

#include "platform/serial_port.h"

namespace qx::serial {
namespace {

std::mutex marks_lock;

// What the next request on a port must first take: a number of bytes (the rest of a
// frame cut short), or everything (clear_all).
constexpr std::size_t clear_all = std::numeric_limits<std::size_t>::max();

std::map<sio_handle_t, std::size_t> &marks()
{
    static std::map<sio_handle_t, std::size_t> m;
    return m;
}

void mark(sio_handle_t h, std::size_t bytes)
{
    if (h == INVALID_HANDLE_VALUE || bytes == 0)
        return;
    std::lock_guard l(marks_lock);
    auto [at, added] = marks().try_emplace(h, bytes);
    if (!added && at->second != clear_all)
        at->second = bytes == clear_all ? clear_all : at->second + bytes;
}

std::size_t take_mark(sio_handle_t h)
{
    std::lock_guard l(marks_lock);
    auto at = marks().find(h);
    if (at == marks().end())
        return 0;
    const std::size_t bytes = at->second;
    marks().erase(at);
    return bytes;
}

} // namespace

void mark_failed_read(sio_handle_t h)
{
    mark(h, clear_all);
}

void mark_cut_frame(sio_handle_t h, int missing)
{
    if (missing > 0)
        mark(h, static_cast<std::size_t>(missing));
}

bool take_failed_read(sio_handle_t h)
{
    return take_mark(h) != 0;
}

void forget_port(sio_handle_t h)
{
    (void)take_failed_read(h);
}

void clear_after_failed_read(sio_handle_t h)
{
    const std::size_t bytes = take_mark(h);
    if (bytes == clear_all) {
        // Not only what has arrived: bytes still on their way are taken too.
        (void)sio_clear_buffer(h);
        return;
    }
    // The rest of a frame cut short: as many bytes as it lacked, those that come
    // within the line's inter-byte allowance; what follows them is kept.
    unsigned char b = 0;
    for (std::size_t i = 0; i < bytes && read_byte_within(h, 100, b); ++i) {
    }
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
