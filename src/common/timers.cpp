/*
 * Provides wall-clock time as text and seconds, one process-wide stopwatch, and a monotonic
 * performance counter in nanoseconds with microsecond conversions. Wall readings come from
 * qx::platform::wall_now in whole milliseconds, so the microseconds from u_time_now_parts are
 * always multiples of 1000. The stopwatch start time and the lap timer are single file-scope
 * values that every caller shares and overwrites.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "qx/common.h"

namespace {

// The performance counter is the monotonic clock in nanoseconds.
constexpr std::int64_t counter_frequency = 1'000'000'000;

// Lap timer: previous reading and the cost of one reading (negative until the first
// lap calibrates it).
struct LapTimer {
    std::int64_t previous = 0;
    std::int64_t overhead = -1;
};
LapTimer lap_timer;

double stopwatch_start_time = 0.0;

std::int64_t wall_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(qx::platform::wall_now().time_since_epoch()).count();
}

// Clamps instead of overflowing, so 3e9 microseconds becomes INT_MAX.
int saturate(long double v)
{
    if (v >= static_cast<long double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<long double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

extern "C" {

QX_API void u_format_time(int64_t time, char *buffer)
try {
    if (buffer == nullptr)
        return;
    std::tm tm = qx::platform::local_time(time);
    // buffer must hold QX_TIME_TEXT_SIZE bytes; when the text does not fit, strftime returns 0 and
    // the buffer is left empty.
    if (std::strftime(buffer, QX_TIME_TEXT_SIZE, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        buffer[0] = '\0';
} catch (...) {
    qx::c_entry_failed();
}

QX_API void u_local_time_text(char *buffer)
try {
    std::int64_t ms = wall_ms();
    // Floors toward negative infinity for times before the epoch: -1500 ms gives -1 from the
    // division, minus 1 for the negative remainder, which is -2 seconds.
    std::int64_t secs = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    u_format_time(secs, buffer);
} catch (...) {
    qx::c_entry_failed();
}

QX_API double u_time_now(void)
try {
    return static_cast<double>(wall_ms()) / 1000.0;
} catch (...) {
    return qx::c_entry_failed(0.0);
}

QX_API void u_time_now_parts(int64_t *seconds, int32_t *microseconds)
try {
    std::int64_t ms = wall_ms();
    std::int64_t s = ms / 1000;
    std::int64_t rest = ms % 1000;
    // The same flooring applies: -1500 ms becomes -2 seconds and 500 ms, reported as 500000
    // microseconds.
    if (rest < 0) {
        rest += 1000;
        --s;
    }
    if (seconds != nullptr)
        *seconds = s;
    if (microseconds != nullptr)
        *microseconds = static_cast<int32_t>(rest * 1000);
} catch (...) {
    qx::c_entry_failed();
}

QX_API double u_stopwatch_start(void)
try {
    stopwatch_start_time = u_time_now();
    return stopwatch_start_time;
} catch (...) {
    return qx::c_entry_failed(0.0);
}

QX_API double u_stopwatch_elapsed(void)
try {
    return u_time_now() - stopwatch_start_time;
} catch (...) {
    return qx::c_entry_failed(0.0);
}

QX_API int64_t u_perf_counter(void)
try {
    return qx::platform::clock().now().count();
} catch (...) {
    return qx::c_entry_failed(static_cast<int64_t>(0));
}

QX_API int64_t u_perf_frequency(void)
try {
    return counter_frequency;
} catch (...) {
    return qx::c_entry_failed(static_cast<int64_t>(0));
}

// Rounds to the nearest microsecond, so 1500 ticks (1.5 µs) gives 2; a to earlier than from gives
// a negative count.
QX_API int u_perf_usec(int64_t from, int64_t to)
try {
    long double ticks = static_cast<long double>(to) - static_cast<long double>(from);
    long double usec = ticks * 1'000'000.0L / static_cast<long double>(counter_frequency);
    return saturate(std::round(usec)); // round() goes half away from zero
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_usec_lap(void)
try {
    // The first call calibrates with two back-to-back readings and times its lap from the second.
    // Each lap subtracts that reading cost, clamps a negative result to 0, and truncates to whole
    // microseconds.
    if (lap_timer.overhead < 0) {
        std::int64_t first = u_perf_counter();
        std::int64_t second = u_perf_counter();
        lap_timer.previous = second;
        lap_timer.overhead = second - first;
    }
    std::int64_t now = u_perf_counter();
    std::int64_t elapsed = now - lap_timer.previous - lap_timer.overhead;
    lap_timer.previous = now;
    if (elapsed < 0)
        elapsed = 0;
    return saturate(std::trunc(static_cast<long double>(elapsed) * 1'000'000.0L /
                               static_cast<long double>(counter_frequency)));
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
