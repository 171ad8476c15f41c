// The faults an emulated device puts into its next answers: a queue of one-shot
// faults, one answer each in order, and a standing fault that every answer gets
// once the queue is empty.  F is the device's own fault kind; the int its parameter.
// Not locked: the device keeps it under its state lock.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace qx::sim {

template <typename F> class FaultQueue {
  public:
    using Order = std::pair<F, int>;

    void push(F fault, int param) { queue_.emplace_back(fault, param); }
    void set_standing(F fault, int param) { standing_ = Order{fault, param}; }
    void clear()
    {
        queue_.clear();
        standing_.reset();
    }
    bool empty() const { return queue_.empty(); }
    const Order &front() const { return queue_.front(); }
    void pop() { queue_.pop_front(); }
    // The next queued fault, taken off the queue; none when the queue is empty.
    std::optional<Order> take_queued()
    {
        if (queue_.empty())
            return std::nullopt;
        Order o = queue_.front();
        queue_.pop_front();
        return o;
    }
    const std::optional<Order> &standing() const { return standing_; }

  private:
    std::deque<Order> queue_;
    std::optional<Order> standing_;
};

// A fault by its name in the control channel's table; none for an unknown name.
template <typename F, std::size_t N>
std::optional<F> fault_named(const std::pair<const char *, F> (&names)[N], const std::string &name)
{
    for (const auto &[n, f] : names)
        if (name == n)
            return f;
    return std::nullopt;
}

} // namespace qx::sim
