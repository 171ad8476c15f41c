/*
 * Keeps held replies in a deque in the order they were held, each due at now_ms plus its delay.
 * take_due hands them out from the front, and written counts them so that wait_sent can block on
 * that count.
 */
#include "late_replies.h"

#include "platform/clock.h"

namespace qx::sim {

void LateReplies::hold(Bytes bytes, long long delay_ms)
{
    std::lock_guard l(lock_);
    held_.push_back({std::move(bytes), qx::platform::now_ms() + delay_ms});
}

int LateReplies::poll_ms(int otherwise_ms) const
{
    std::lock_guard l(lock_);
    // A 1 ms poll while anything is held lets a due reply go out soon after its time.
    return held_.empty() ? otherwise_ms : 1;
}

bool LateReplies::any_due() const
{
    std::lock_guard l(lock_);
    return !held_.empty() && held_.front().dueMs <= qx::platform::now_ms();
}

std::vector<LateReplies::Bytes> LateReplies::take_due()
{
    std::vector<Bytes> due;
    {
        std::lock_guard l(lock_);
        const long long now = qx::platform::now_ms();
        // Only the front is checked, so a reply held with a short delay behind one with a longer
        // delay waits for it.
        while (!held_.empty() && held_.front().dueMs <= now) {
            due.push_back(std::move(held_.front().bytes));
            held_.pop_front();
        }
    }
    return due;
}

void LateReplies::written(std::size_t n)
{
    if (n == 0)
        return;
    {
        std::lock_guard l(lock_);
        sent_ += n;
    }
    // Notified outside the lock; every waiter re-checks its own count.
    sentCv_.notify_all();
}

bool LateReplies::wait_sent(std::size_t n, int timeout_ms)
{
    std::unique_lock l(lock_);
    return sentCv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return sent_ >= n; });
}

std::size_t LateReplies::sent() const
{
    std::lock_guard l(lock_);
    return sent_;
}

} // namespace qx::sim
