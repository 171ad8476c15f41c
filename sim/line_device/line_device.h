// The scaffolding every emulated serial device shares: the master side of a
// pseudo-terminal, the device's thread and the pipe that wakes it to stop, the
// record of what went each way, replies held back on the qx clock, and the line
// going down.  A device emulator derives from LineDevice and writes only its
// protocol: what a complete request is (on_input), what it answers, and what its
// faults do to an answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_queue.h"
#include "late_replies.h"
#include "platform/clock.h"
#include "pty.h"

namespace qx::sim {

using Bytes = std::vector<uint8_t>;

// One piece of an exchange as it went over the line.
struct ExchangeRecord {
    bool fromHost;
    Bytes bytes;
};

class LineDevice {
  public:
    virtual ~LineDevice();
    LineDevice(const LineDevice &) = delete;
    LineDevice &operator=(const LineDevice &) = delete;

    // The path the library opens as the device's serial port.
    const std::string &port_path() const { return pty_.slave_path(); }
    // The line settings the host left on the port.
    LineFlags line_flags() const { return pty_.line_flags(); }
    // Stops the device's thread (idempotent).
    void stop();
    // Waits (real time) until n late replies have gone out.
    bool wait_late_sent(std::size_t n, int timeout_ms) { return late_.wait_sent(n, timeout_ms); }

    std::vector<ExchangeRecord> exchanges() const;
    // The pieces from the host, in order.
    std::vector<Bytes> host_exchanges() const;
    // The record as text, for a device whose protocol is lines: R is built from
    // {fromHost, text}.
    template <typename R> std::vector<R> exchanges_as_text() const
    {
        std::vector<R> out;
        for (const auto &r : exchanges())
            out.push_back({r.fromHost, std::string(r.bytes.begin(), r.bytes.end())});
        return out;
    }
    // Empties the record and the count of host records.
    void clear_exchanges();
    // Waits (real time) until n pieces from the host have been recorded.
    bool wait_host_records(std::size_t n, int timeout_ms);

  protected:
    // drop_partial_ms: input that stays incomplete for this long (real time) is
    // dropped, so that garbage cannot stall the device for good (-1: kept).
    explicit LineDevice(int drop_partial_ms = -1);
    // Starts the device's thread; the last thing a derived constructor does.  A
    // derived destructor calls stop() first, while its protocol still exists.
    void start();

    // On the device's thread: bytes arrived; pending holds all input not yet taken.
    // The device takes its complete requests from the front and leaves the rest.
    virtual void on_input(Bytes &pending) = 0;
    // On the device's thread: how long to wait for input when none is pending (real
    // ms; -1: until input comes), and what to do when that wait ends with none.
    virtual int idle_ms() const { return -1; }
    virtual void on_idle() {}
    // From any thread: whether the device has work to do before it waits again (its
    // state follows the qx clock, which has moved since it last looked, say).  A host
    // on a simulated clock waits for that work.
    virtual bool work_due() const { return false; }
    // Writes a late reply whose time has come (by default recorded and sent).
    virtual void send_held(const Bytes &bytes) { send(bytes); }

    // Records and sends bytes, unless the line is down.
    void send(const Bytes &bytes);
    // Sends without recording (a reply's bytes one at a time, say).
    void write(const Bytes &bytes);
    void record(bool fromHost, Bytes bytes);
    // Sends bytes one at a time: the first at once, then ms of real time before each
    // next one, so that the host reads the reply in pieces.  The wait is never on the
    // qx clock, which is the host's to move.  False when a stop cut it short.
    // send_slowly records the bytes as one reply after the last has gone out, so
    // that a wait for the record is a wait for the whole reply.
    bool write_slowly(const Bytes &bytes, int ms);
    void send_slowly(const Bytes &bytes, int ms);
    // Waits ms of real time, or until the device is stopped (then false).
    bool pause_ms(int ms);
    // Holds a reply back for param ms on the qx clock (10000 when param is 0): the
    // "late" fault.
    void hold_late(Bytes bytes, int param) { late_.hold(std::move(bytes), param > 0 ? param : 10000); }
    // Sends part of a reply (recorded unless the device recorded the whole), waits
    // settle_ms (real time, for the host to take the bytes: a hang-up discards what it
    // has not read), and takes the line down.
    void disconnect(const Bytes &part, int settle_ms = 0, bool record_part = true);
    bool down() const;

    // The device's state lock, for the protocol; the base never takes it.
    mutable std::mutex lock_;

  private:
    // What a wait of the host on a simulated clock asks of the device: whether its
    // thread waits for input that has not come, or on the clock (a late reply not yet
    // due).
    class Party : public qx::platform::SimParty {
      public:
        explicit Party(const LineDevice &d) : d_(d) {}
        bool waiting() const override { return d_.waiting(); }

      private:
        const LineDevice &d_;
    };
    bool waiting() const;
    void run();
    void serve();
    void send_late();

    Pty pty_;
    LateReplies late_;
    int dropPartialMs_;
    int wake_[2] = {-1, -1};
    mutable std::mutex recordLock_; // records_, hostRecords_, down_
    std::condition_variable seen_;
    std::vector<ExchangeRecord> records_;
    std::size_t hostRecords_ = 0;
    bool down_ = false;
    std::mutex writeLock_;
    std::atomic<bool> inWait_{false}; // the thread is in its wait for input
    std::atomic<bool> ended_{false};  // the thread has ended
    Party party_{*this};
    bool partyAdded_ = false;
    std::thread thread_;
};

// A line device whose answers take faults of the kind F.
template <typename F> class FaultyLineDevice : public LineDevice {
  public:
    // The next answers get these faults, one answer each, in order.
    void inject(F fault, int param = 0)
    {
        std::lock_guard l(lock_);
        faults_.push(fault, param);
    }
    // Every answer gets this fault (after any queued one) until clear_faults.
    void set_standing_fault(F fault, int param = 0)
    {
        std::lock_guard l(lock_);
        faults_.set_standing(fault, param);
    }
    // Drops the queued and the standing faults.
    void clear_faults()
    {
        std::lock_guard l(lock_);
        faults_.clear();
    }

  protected:
    using LineDevice::LineDevice;
    // Under lock_: the fault the next answer gets (the first queued, taken off the
    // queue, else the standing one), or none.
    std::optional<typename FaultQueue<F>::Order> next_fault()
    {
        if (auto queued = faults_.take_queued())
            return queued;
        return faults_.standing();
    }
    FaultQueue<F> faults_; // under lock_
};

} // namespace qx::sim
