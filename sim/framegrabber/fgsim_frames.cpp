// The simulated frame grabber's ring of grab buffers: grabs, live frames, frame reads
// and the on-board statistics.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "fgsim_state.h"

namespace qx::sim::fgsim {
using namespace detail;

namespace detail {

// Sizes the ring from the device's "GRAB DATA BUFFERS" (4 when absent or when there is no device),
// clamped to 1..4096: a value of 0 gives one buffer and 10000 gives 4096. The ring is never empty,
// which the "% n" in reads and grabs relies on.
void reset_frames(State &s)
{
    const int n = std::clamp(
        static_cast<int>(s.device ? number(s.device->values, "GRAB DATA BUFFERS").value_or(4) : 4), 1, 4096);
    s.ring.assign(static_cast<std::size_t>(n), Buffer{});
    s.rendered = 0;
    s.grabBase = 0;
    s.grabbed = 0;
    // A latest index of -1 means no frame exists yet, so a LATEST read times out, and the next
    // grab or onboard run starts at ring slot (-1 + 1) % n = 0.
    s.latest = -1;
    s.onboardReady = false;
}

} // namespace detail

namespace {

// Releases the state lock while waiting so that other calls can run meanwhile. The wait hook is
// copied before unlocking, and the lock is taken back before returning because the caller still
// owns it.
void wait_ms(State &s, int ms, std::unique_lock<std::mutex> &l)
{
    auto w = s.wait;
    l.unlock();
    if (w)
        w(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    l.lock();
}

} // namespace

// Null requests are recorded without arguments. begin records the arguments and may return 0 with
// an injected error set. Onboard types copy one double, and every other type copies a checked
// rectangle of a ring buffer to the destination.
int sim_ReadDevice(zd_read_request_t *r)
{
    State &s = state();
    std::unique_lock l(s.lock);
    if (!r) {
        record(s, "ReadDevice");
        return fail(s, e_invalid_parameter);
    }
    if (!begin(s, "ReadDevice",
               std::to_string(r->type) + " " + std::to_string(r->frame) + " " + std::to_string(r->timeout) +
                   " " + std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->width) +
                   " " + std::to_string(r->height)))
        return 0;
    if (!s.open)
        return fail(s, e_device_closed);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the transfer's destination address, held as a number
    auto *dest = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(r->destination));
    // The destination must be nonzero, and the fields named zero and one must hold exactly 0 and
    // 1.
    if (!dest || r->zero != 0 || r->one != 1)
        return fail(s, e_invalid_parameter);
    if (r->type >= ZD_READ_ONBOARD_FIRST && r->type <= ZD_READ_ONBOARD_LAST) {
        // Onboard values exist only after a ZD_START_ONBOARD run since the last reset_frames.
        if (!s.onboardReady)
            return fail(s, e_device_closed);
        std::memcpy(dest, &s.onboard[r->type - ZD_READ_ONBOARD_FIRST], sizeof(double));
        return 1;
    }
    const Geometry g = geometry(s);
    if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x + r->width > g.width ||
        r->y + r->height > g.height)
        return fail(s, e_invalid_parameter);
    const Buffer *b = nullptr;
    const long n = static_cast<long>(s.ring.size());
    // In live mode each LATEST read renders a fresh frame into the next slot (n = 4, latest 3
    // gives slot 0). Otherwise it returns the last frame rendered.
    if (r->type == ZD_READ_LATEST) {
        if (s.live) {
            s.latest = (s.latest + 1) % n;
            render(s, s.ring[static_cast<std::size_t>(s.latest)]);
        }
        if (s.latest < 0) {
            wait_ms(s, r->timeout, l);
            return fail(s, e_timeout);
        }
        b = &s.ring[static_cast<std::size_t>(s.latest)];
    } else if (r->type == ZD_READ_NUMBERED) {
        // Frame numbers count from the start of the current grab. A grab renders all of its frames
        // before returning, so waiting the timeout cannot bring a missing frame.
        if (r->frame < 0 || r->frame >= s.grabbed) {
            wait_ms(s, r->timeout, l);
            return fail(s, e_timeout);
        }
        // Only the last n grabbed frames survive: with n = 4 and grabbed = 10, frames 0..5
        // overflow, and frame 6 sits at slot (grabBase + 6) % 4.
        if (r->frame < s.grabbed - n)
            return fail(s, e_overflow);
        b = &s.ring[static_cast<std::size_t>((s.grabBase + r->frame) % n)];
    } else {
        return fail(s, e_invalid_parameter);
    }
    const std::size_t bpp = static_cast<std::size_t>(g.bytes);
    const std::size_t row = static_cast<std::size_t>(r->width) * bpp;
    // A frame rendered before the camera's size or depth changed is not this size.
    if (b->bytes.size() != static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) * bpp)
        return fail(s, e_invalid_parameter);
    // Full-width rows are contiguous in the buffer, so one copy serves: y = 10, width 640 and 2
    // bytes a pixel start at byte 12800.
    if (r->x == 0 && r->width == g.width) { // whole rows: one block
        std::memcpy(dest, b->bytes.data() + static_cast<std::size_t>(r->y) * row,
                    row * static_cast<std::size_t>(r->height));
        return 1;
    }
    // Otherwise each source row starts at (row * frame width + x) * bpp and is packed into the
    // destination at the request's row stride.
    for (int y = 0; y < r->height; ++y) {
        const std::size_t from = (static_cast<std::size_t>(r->y + y) * static_cast<std::size_t>(g.width) +
                                  static_cast<std::size_t>(r->x)) *
                                 bpp;
        std::memcpy(dest + static_cast<std::size_t>(y) * row, b->bytes.data() + from, row);
    }
    return 1;
}

// Grabs render synchronously and stop live mode. Live mode only sets a flag, and frames are
// rendered later by LATEST reads.
int sim_AcquireStart(zd_start_request_t *r)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!r) {
        record(s, "AcquireStart");
        return fail(s, e_invalid_parameter);
    }
    if (!begin(s, "AcquireStart",
               std::to_string(r->mode) + " " + std::to_string(r->count) + " " + std::to_string(r->value) +
                   " " + std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->width) +
                   " " + std::to_string(r->height)))
        return 0;
    if (!s.open)
        return fail(s, e_device_closed);
    const long n = static_cast<long>(s.ring.size());
    switch (r->mode) {
    case ZD_START_GRAB: {
        if (r->count < 1)
            return fail(s, e_invalid_parameter);
        s.live = false;
        s.grabbed = 0;
        // A grab continues after the latest frame: latest 2 with n = 4 gives grabBase 3, and a
        // count of 3 fills slots 3, 0 and 1, leaving latest at 1. Counts above n overwrite the
        // grab's own early frames.
        s.grabBase = (s.latest + 1) % n;
        for (int i = 0; i < r->count; ++i) {
            const long at = (s.grabBase + i) % n;
            render(s, s.ring[static_cast<std::size_t>(at)], i);
            s.latest = at;
            ++s.grabbed;
        }
        return 1;
    }
    case ZD_START_LIVE:
        s.live = true;
        return 1;
    case ZD_START_ONBOARD: {
        // Requires a nonzero "ONBOARD PROC" setting. The fresh frame is rendered outside any grab
        // into the next slot and becomes the latest.
        if (setting(s, "ONBOARD PROC").value_or(0) == 0)
            return fail(s, e_invalid_parameter);
        // The results: mean, minimum and maximum of the area of a fresh frame.
        const Geometry g = geometry(s);
        if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x + r->width > g.width ||
            r->y + r->height > g.height)
            return fail(s, e_invalid_parameter);
        s.latest = (s.latest + 1) % n;
        Buffer &b = s.ring[static_cast<std::size_t>(s.latest)];
        render(s, b);
        // The extreme starting values are replaced by the first pixel, and the checked area always
        // has at least one pixel.
        double sum = 0, lo = 1e300, hi = -1e300;
        for (int y = r->y; y < r->y + r->height; ++y)
            for (int x = r->x; x < r->x + r->width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) +
                                       static_cast<std::size_t>(x);
                double v;
                if (g.bytes == 1) {
                    v = b.bytes[at];
                } else {
                    uint16_t q;
                    // 16-bit samples are read in native byte order, as render stores them.
                    std::memcpy(&q, &b.bytes[at * 2], 2);
                    v = q;
                }
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        // A 2x2 area holding 10, 20, 30 and 40 gives a mean of 25, a minimum of 10 and a maximum
        // of 40.
        s.onboard[0] = sum / (static_cast<double>(r->width) * r->height);
        s.onboard[1] = lo;
        s.onboard[2] = hi;
        s.onboardReady = true;
        return 1;
    }
    default:
        return fail(s, e_invalid_parameter);
    }
}

// Records the call without begin, so no injected fault applies and the last error is kept. Grabbed
// frames stay readable.
void sim_AcquireStop()
{
    State &s = state();
    std::lock_guard l(s.lock);
    record(s, "AcquireStop");
    s.live = false;
}

} // namespace qx::sim::fgsim
