// Replies an emulated device holds back until the qx clock has passed their time: a
// device that answers after the host has stopped waiting.  Under a virtual clock the
// time passes when the host's read times out, so the reply follows that time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qx::sim {

class LateReplies {
  public:
    using Bytes = std::vector<unsigned char>;
    // Holds bytes for delay_ms on the qx clock from now.
    void hold(Bytes bytes, long long delay_ms);
    // How long the device's loop may wait for input before it looks again (real
    // milliseconds); otherwise_ms when nothing is held.
    int poll_ms(int otherwise_ms) const;
    // Whether a held reply's time has come.
    bool any_due() const;
    // The held replies whose time has come, in order.
    std::vector<Bytes> take_due();
    // The device has written n of them to the line.
    void written(std::size_t n);
    // Waits (real time) until n late replies have been taken to be sent.
    bool wait_sent(std::size_t n, int timeout_ms);
    std::size_t sent() const;

  private:
    struct Held {
        Bytes bytes;
        long long dueMs;
    };
    mutable std::mutex lock_;
    std::condition_variable sentCv_;
    std::deque<Held> held_;
    std::size_t sent_ = 0;
};

} // namespace qx::sim
