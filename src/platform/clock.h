// The one clock behind every sleep, poll interval and time-out in qx, and behind the
// wall-clock readings of time stamps.  Production uses the real clocks; tests install
// a VirtualClock so that multi-second waits run in microseconds and time stamps are
// known in advance.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace qx::platform {

class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    using wall_time = std::chrono::time_point<std::chrono::system_clock, duration>;
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary epoch.
    virtual duration now() = 0;
    virtual void sleep_for(duration d) = 0;
    // Calendar time (since 1970).
    virtual wall_time wall_now()
    {
        return std::chrono::time_point_cast<duration>(std::chrono::system_clock::now());
    }
    // How long a wait for another thread or a device gives it in real time before the
    // rest of its time-out passes on this clock.  A real clock waits out the whole
    // time-out for real (no limit); a simulated one gives the other side a short real
    // grace period, so a silent device costs tests no real seconds.
    virtual std::chrono::milliseconds real_grace() const { return std::chrono::milliseconds::max(); }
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
inline Clock::wall_time wall_now()
{
    return clock().wall_now();
}

// Time that moves only when someone sleeps on it or advances it: a sleep returns at
// once, having moved the time forward by its length.  Its calendar time starts at the
// real time of its construction (or the time given to set_wall) and moves with it.
class VirtualClock : public Clock {
  public:
    duration now() override { return duration(ns_.load()); }
    void sleep_for(duration d) override { advance(d); }
    wall_time wall_now() override { return wall_time(duration(wall_base_.load() + ns_.load())); }
    void advance(duration d)
    {
        if (d.count() > 0)
            ns_.fetch_add(d.count());
    }
    std::chrono::milliseconds real_grace() const override
    {
        return std::chrono::milliseconds(grace_ms_.load());
    }
    void set_real_grace(std::chrono::milliseconds g) { grace_ms_.store(g.count()); }
    // Makes the calendar time read t now.
    void set_wall(wall_time t) { wall_base_.store(t.time_since_epoch().count() - ns_.load()); }

  private:
    std::atomic<long long> ns_{0};
    std::atomic<long long> grace_ms_{1000};
    std::atomic<long long> wall_base_{
        std::chrono::time_point_cast<duration>(std::chrono::system_clock::now()).time_since_epoch().count()};
};

// A simulated device of this process (an emulator's thread, say) that a wait on a
// simulated clock may ask whether it is waiting too: for input that has not come,
// or on the clock itself.  When every such party waits and the device has said
// nothing, nothing will happen before the clock moves, so the wait's time-out passes
// at once instead of after a real-time grace period: the machine's load no longer
// decides whether a device "answered in time".  Production code registers none.
class SimParty {
  public:
    virtual ~SimParty() = default;
    // Called from any thread, while the party is registered.
    virtual bool waiting() const = 0;
    // A simulated device (it can answer a line); false for a thread of the library.
    virtual bool device() const { return true; }
};
void add_sim_party(SimParty *party);
// Returns once no thread is asking the party any more.
void remove_sim_party(SimParty *party);
// Whether any party is registered, and whether every one of them waits.
struct SimPartiesState {
    bool any;
    bool allWaiting;
    bool anyDevice = false;
};
SimPartiesState sim_parties_state();

// A thread of this process that waits on the clock (a library thread, a worker that
// runs a stand-in's call): a party that is busy from its enlistment until it waits,
// through a ClockWait, and busy again once that wait has what it waited for.  Enlisted
// before its thread starts, so a wait that begins meanwhile already sees it busy.
class ThreadParty final : public SimParty {
  public:
    // A party, registered and busy.
    static std::shared_ptr<ThreadParty> enlist();
    // On the party's own thread: makes it the thread's party, runs body, and leaves.
    void run(const std::function<void()> &body);
    // Unregisters the party (done by run at its end; by the enlister when no thread
    // could be started).
    void leave();
    bool waiting() const override;
    bool device() const override { return false; }

  private:
    friend class ClockWait;
    mutable std::mutex m_;
    const std::function<bool()> *ready_ = nullptr; // set while the thread waits
    bool passing_ = false;                         // its wait's time passes: busy
    std::atomic<bool> listed_{false};
};

// A party that is busy while it lives: a thread that acts on a simulation from
// outside it (a test between its steps) keeps the simulated time from passing.
class BusyParty {
  public:
    BusyParty() : party_(ThreadParty::enlist()) {}
    ~BusyParty() { party_->leave(); }
    BusyParty(const BusyParty &) = delete;
    BusyParty &operator=(const BusyParty &) = delete;

  private:
    std::shared_ptr<ThreadParty> party_;
};

// The calling thread waits for ready() on the clock for the scope's lifetime: when the
// thread is a party it counts as waiting meanwhile, until ready() holds.  ready is
// asked from other threads and must outlive the scope.  With a deadline (timeout_ms
// >= 0) on a simulated clock the wait is also listed, so that of several waiting
// parties the one whose time comes first passes first.
class ClockWait {
  public:
    // Who the wait waits for: a thread of this process (an event), or a device (a line,
    // whose other side may be a process of its own when no device party is known).
    enum class For { thread, device };
    ClockWait(const std::function<bool()> &ready, long long timeout_ms, For waitsFor = For::thread);
    ~ClockWait();
    ClockWait(const ClockWait &) = delete;
    ClockWait &operator=(const ClockWait &) = delete;

    // What a wait on a simulated clock does next, asked whenever its condition does
    // not hold yet.
    enum class Next {
        grace,    // no party is known (for a line: no device): the other side gets the
                  // clock's real grace
        keep,     // a party is busy, or an earlier deadline passes first: wait on (real time)
        time_out, // every party waits and this deadline is the next: the time passes now
    };
    Next next() const;
    // Lets the time up to the deadline pass on the clock (nothing when it has).
    void pass() const;

  private:
    ThreadParty *party_;
    For for_;
    bool listed_ = false;
    long long deadlineNs_ = 0;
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
