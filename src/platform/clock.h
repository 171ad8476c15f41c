// The one clock behind every sleep, poll interval and time-out in qx.  Production uses
// the real monotonic clock; tests install a VirtualClock so that multi-second waits
// run in microseconds.
#pragma once

#include <atomic>
#include <chrono>

namespace qx::platform {

class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary epoch.
    virtual duration now() = 0;
    virtual void sleep_for(duration d) = 0;
};

// The clock in force; the real one unless a test installed another.
Clock &clock();
// Installs c (null restores the real clock) and returns the previous one.  The
// caller keeps c alive while it is installed.
Clock *set_clock(Clock *c);

inline void sleep_ms(long long ms)
{
    clock().sleep_for(std::chrono::milliseconds(ms));
}
inline long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().now()).count();
}

// Time that moves only when someone sleeps on it or advances it: a sleep returns at
// once, having moved the time forward by its length.
class VirtualClock : public Clock {
  public:
    duration now() override { return duration(ns_.load()); }
    void sleep_for(duration d) override { advance(d); }
    void advance(duration d)
    {
        if (d.count() > 0)
            ns_.fetch_add(d.count());
    }

  private:
    std::atomic<long long> ns_{0};
};

// Installs a clock for the lifetime of a scope (a test's fixture, say).
class ScopedClock {
  public:
    explicit ScopedClock(Clock &c) : previous_(set_clock(&c)) {}
    ~ScopedClock() { set_clock(previous_); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

  private:
    Clock *previous_;
};

} // namespace qx::platform
