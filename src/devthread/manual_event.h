// A manual-reset event private to the process, whose timed waits run on the qx
// clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace qx::devthread {

class ManualEvent {
  public:
    void set()
    {
        {
            std::lock_guard l(m_);
            set_ = true;
        }
        cv_.notify_all();
    }
    void reset()
    {
        std::lock_guard l(m_);
        set_ = false;
    }
    bool is_set()
    {
        std::lock_guard l(m_);
        return set_;
    }
    void wait()
    {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return set_; });
    }
    // True when set within ms.  Under a virtual clock the other side gets a short
    // real grace period, then the time passes virtually.
    bool wait_ms(long long ms)
    {
        std::unique_lock l(m_);
        if (set_ || ms <= 0)
            return set_;
        auto &c = platform::clock();
        if (const auto grace = c.real_grace(); grace != std::chrono::milliseconds::max()) {
            if (cv_.wait_for(l, std::min(std::chrono::milliseconds(ms), grace), [&] { return set_; }))
                return true;
            l.unlock();
            c.sleep_for(std::chrono::milliseconds(ms));
            l.lock();
            return set_;
        }
        const long long deadline = platform::now_ms() + ms;
        while (!set_) {
            long long left = deadline - platform::now_ms();
            if (left <= 0)
                break;
            cv_.wait_for(l, std::chrono::milliseconds(left));
        }
        return set_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

} // namespace qx::devthread
