// A manual-reset event private to the process, whose timed waits run on the qx
// clock, and a wait for the first of several events.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace qx {

class ManualEvent {
  public:
    void set()
    {
        std::lock_guard l(m_);
        set_.store(true);
        cv_.notify_all();
        for (Waiter *w : waiters_) {
            std::lock_guard wl(w->m);
            w->cv.notify_all();
        }
    }
    void reset() { set_.store(false); }
    bool is_set() const { return set_.load(); }
    void wait()
    {
        const std::function<bool()> ready = [&] { return set_.load(); };
        platform::ClockWait cw(ready, -1); // a party that waits here waits for others
        std::unique_lock l(m_);
        cv_.wait(l, ready);
    }
    // True when set within ms.  Under a simulated clock the time passes on it once
    // every party of the simulation waits (see platform::ClockWait).
    bool wait_ms(long long ms)
    {
        ManualEvent *one[] = {this};
        return wait_any(one, ms) == 0;
    }

    // Waits until one of events is set or ms have passed (ms < 0: no limit).  Returns
    // the index of the first set event, or -1 on time-out.
    static int wait_any(std::initializer_list<ManualEvent *> events, long long ms)
    {
        return wait_any(std::vector<ManualEvent *>(events), ms);
    }
    template <typename Range> static int wait_any(const Range &events, long long ms)
    {
        auto first_set = [&] {
            int i = 0;
            for (ManualEvent *e : events) {
                if (e->is_set())
                    return i;
                ++i;
            }
            return -1;
        };
        if (int i = first_set(); i >= 0 || ms == 0)
            return i;
        Waiter w;
        for (ManualEvent *e : events)
            e->add(&w);
        const std::function<bool()> ready = [&] { return first_set() >= 0; };
        int result = -1;
        {
            platform::ClockWait cw(ready, ms);
            auto &c = platform::clock();
            const auto grace = c.real_grace();
            std::unique_lock l(w.m);
            if (grace != std::chrono::milliseconds::max()) {
                // Simulated time: the wait goes on in real time while a party of the
                // simulation is busy; once every party waits, the time passes on the
                // clock.  Without known parties the other side gets a real grace
                // period, as it has no way to say that it waits.
                constexpr auto slice = std::chrono::milliseconds(1);
                constexpr auto longest = std::chrono::seconds(60);
                const auto start = std::chrono::steady_clock::now();
                for (;;) {
                    if (ready())
                        break;
                    const auto next = cw.next();
                    if (next == platform::ClockWait::Next::grace) {
                        const auto real = ms < 0 ? grace : std::min(std::chrono::milliseconds(ms), grace);
                        if (w.cv.wait_for(l, real, ready))
                            break;
                        if (ms >= 0) {
                            l.unlock();
                            c.sleep_for(std::chrono::milliseconds(ms));
                            l.lock();
                            break;
                        }
                        w.cv.wait(l, ready);
                        break;
                    }
                    if (next == platform::ClockWait::Next::time_out ||
                        (ms >= 0 && std::chrono::steady_clock::now() - start >= longest)) {
                        l.unlock();
                        cw.pass();
                        l.lock();
                        break;
                    }
                    w.cv.wait_for(l, slice, ready);
                }
            } else if (ms < 0) {
                w.cv.wait(l, ready);
            } else {
                const long long deadline = platform::now_ms() + ms;
                while (!ready()) {
                    const long long left = deadline - platform::now_ms();
                    if (left <= 0)
                        break;
                    w.cv.wait_for(l, std::chrono::milliseconds(left));
                }
            }
            result = first_set();
        }
        for (ManualEvent *e : events)
            e->remove(&w);
        return result;
    }

  private:
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
    };
    void add(Waiter *w)
    {
        std::lock_guard l(m_);
        waiters_.push_back(w);
    }
    void remove(Waiter *w)
    {
        std::lock_guard l(m_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
    std::vector<Waiter *> waiters_;
};

} // namespace qx
