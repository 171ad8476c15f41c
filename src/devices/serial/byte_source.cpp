/*
 * Implements the two byte sources and the decoders' message helpers. PortSource::first gives one
 * byte its own time-out and then puts the port's time-out back. PortSource::read first serves
 * bytes left from an earlier read-ahead, then reads the port and records how many bytes were
 * missing. MemorySource hands out its span in order through a cursor.
 */
#include "devices/serial/byte_source.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qx/common.h"

namespace qx::serial {

bool PortSource::first(uint8_t &b)
{
    // first_ below 1, zero included, means 10 seconds.
    const int t = first_ < 1 ? 10 : first_;
    int saved = 0;
    int got = 0;
    timeoutOk_ = sio_get_timeout(port_, &saved) == 0;
    // If setting t fails, the saved value is written back and the byte is not read. When saved
    // already equals t, nothing is set or restored.
    if (timeoutOk_ && saved != t && sio_set_timeout(port_, t) != 0) {
        (void)sio_set_timeout(port_, saved);
        timeoutOk_ = false;
    }
    const bool ok = timeoutOk_ && sio_read_data(port_, &b, 1, &got) == 0 && got == 1;
    if (timeoutOk_ && saved != t)
        (void)sio_set_timeout(port_, saved);
    return ok;
}

bool PortSource::read(uint8_t *p, int n)
{
    missing_ = 0;
    while (n > 0 && aheadAt_ < aheadLen_) {
        *p++ = ahead_[aheadAt_++];
        --n;
    }
    if (n == 0)
        return true;
    int waiting = 0;
    // Read-ahead happens only for a one-byte request with more than one byte waiting, taking at
    // most the 64-byte buffer. aheadAt_ starts at 1 because byte 0 goes to the caller.
    if (ahead_on_ && n == 1 && sio_input_count(port_, &waiting) == 0 && waiting > 1) {
        const int take = std::min(waiting, static_cast<int>(sizeof ahead_));
        int got = 0;
        if (sio_read_data(port_, ahead_, take, &got) != 0 || got <= 0) {
            missing_ = 1;
            return false;
        }
        aheadLen_ = got;
        aheadAt_ = 1;
        *p = ahead_[0];
        return true;
    }
    int got = 0;
    const bool ok = sio_read_data(port_, p, n, &got) == 0 && got == n;
    // Example: n 8 with 5 bytes read gives missing_ 3; a negative got counts as 0.
    missing_ = ok ? 0 : n - std::clamp(got, 0, n);
    return ok;
}

std::string detail_text(const char *fmt, ...)
{
    char buf[160];
    va_list args;
    va_start(args, fmt);
    // a longer message is cut at the buffer's end
    (void)std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void print_detail(const std::string &detail)
{
    std::size_t at = 0;
    while (at < detail.size()) {
        std::size_t end = detail.find('\n', at);
        end = end == std::string::npos ? detail.size() : end + 1;
        u_msg_sink("%s", detail.substr(at, end - at).c_str());
        at = end;
    }
}

bool MemorySource::read(uint8_t *p, int n)
{
    // Comparing the bytes left, instead of at_ + n, cannot overflow; a zero n succeeds without
    // moving.
    if (n < 0 || bytes_.size() - at_ < static_cast<std::size_t>(n))
        return false;
    std::memcpy(p, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return true;
}

} // namespace qx::serial
