/*
 * Runs an emulated serial device on its own thread over a pseudo-terminal's master side. serve
 * polls the master and a wake pipe, gathers input into a pending buffer for the derived on_input,
 * sends late replies once they are due, and drops stale partial input. What goes each way is
 * recorded under recordLock_, which also guards down_, and writes to the pty are serialised by
 * writeLock_. start must follow the derived construction and stop must precede its teardown,
 * because the thread calls the derived virtual methods; the registered party lets a simulated
 * clock ask whether the thread is idle.
 */
#include "line_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qx::sim {

LineDevice::LineDevice(int drop_partial_ms) : dropPartialMs_(drop_partial_ms)
{
    // wake_[1] is written only by stop; wake_[0] is polled by serve and pause_ms.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
}

LineDevice::~LineDevice()
{
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LineDevice::start()
{
    thread_ = std::thread([this] { run(); });
    // Registered after the thread starts; until serve first waits, inWait_ is false and the device
    // counts as busy.
    qx::platform::add_sim_party(&party_);
    partyAdded_ = true;
}

void LineDevice::stop()
{
    // The party is removed before the join, so a clock waiter no longer asks a device that is
    // stopping.
    if (partyAdded_) {
        qx::platform::remove_sim_party(&party_);
        partyAdded_ = false;
    }
    if (thread_.joinable()) {
        // The byte is never read back, so every later poll on wake_[0] sees it and any later
        // pause_ms returns false at once.
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
}

std::vector<ExchangeRecord> LineDevice::exchanges() const
{
    std::lock_guard l(recordLock_);
    return records_;
}

std::vector<Bytes> LineDevice::host_exchanges() const
{
    std::lock_guard l(recordLock_);
    std::vector<Bytes> out;
    for (const auto &r : records_)
        if (r.fromHost)
            out.push_back(r.bytes);
    return out;
}

void LineDevice::clear_exchanges()
{
    std::lock_guard l(recordLock_);
    records_.clear();
    // The host count is reset with the record, so a wait_host_records count starts again from
    // zero.
    hostRecords_ = 0;
}

bool LineDevice::wait_host_records(std::size_t n, int timeout_ms)
{
    std::unique_lock l(recordLock_);
    return seen_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return hostRecords_ >= n; });
}

void LineDevice::record(bool fromHost, Bytes bytes)
{
    {
        std::lock_guard l(recordLock_);
        records_.push_back({fromHost, std::move(bytes)});
        // Pieces from the device do not change the host count, so no waiter is woken for them.
        if (!fromHost)
            return;
        ++hostRecords_;
    }
    seen_.notify_all();
}

bool LineDevice::down() const
{
    std::lock_guard l(recordLock_);
    return down_;
}

void LineDevice::write(const Bytes &bytes)
{
    if (down())
        return;
    std::lock_guard w(writeLock_);
    pty_.write(bytes);
}

void LineDevice::send(const Bytes &bytes)
{
    {
        std::lock_guard l(recordLock_);
        // The down_ check and the record share one lock, so nothing is recorded once the line has
        // gone down.
        if (down_)
            return;
        records_.push_back({false, bytes});
    }
    std::lock_guard w(writeLock_);
    pty_.write(bytes);
}

bool LineDevice::pause_ms(int ms)
{
    // Waits on the wake pipe, which a stop cuts short; nothing is read from it.
    pollfd p{wake_[0], POLLIN, 0};
    // 0 means the full time passed; a stop byte, or a poll error, gives false.
    return ::poll(&p, 1, ms) == 0;
}

bool LineDevice::write_slowly(const Bytes &bytes, int ms)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The pause comes only between bytes, so 3 bytes at 20 ms take 40 ms.
        if (i > 0 && !pause_ms(ms))
            return false;
        write({bytes[i]});
    }
    return true;
}

void LineDevice::send_slowly(const Bytes &bytes, int ms)
{
    if (down())
        return;
    // Recorded only if every byte went out; a stop mid-reply leaves no record.
    if (write_slowly(bytes, ms))
        record(false, bytes);
}

void LineDevice::disconnect(const Bytes &part, int settle_ms, bool record_part)
{
    if (record_part)
        send(part);
    else
        write(part);
    if (settle_ms > 0)
        (void)pause_ms(settle_ms);
    // Both locks are held, record then write, so the hang-up cannot fall in the middle of a write
    // or a send's record.
    std::lock_guard l(recordLock_);
    down_ = true;
    std::lock_guard w(writeLock_);
    pty_.hang_up();
}

void LineDevice::send_late()
{
    const auto due = late_.take_due();
    for (const auto &bytes : due)
        send_held(bytes);
    // Counts every reply taken as due, even one that send_held did not write because the line was
    // down.
    late_.written(due.size());
}

bool LineDevice::waiting() const
{
    if (ended_.load())
        return true; // the thread has ended: nothing more will come
    if (!inWait_.load())
        return false;
    {
        // Under the record lock, which a hang-up holds while it closes the master.
        std::lock_guard l(recordLock_);
        if (down_)
            return true;
        // Input the thread has not taken yet (a poll of the master side also brings
        // in what the host has just written to its side).
        pollfd p{pty_.master_fd(), POLLIN, 0};
        if (p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN))
            return false;
    }
    // inWait_ is read again last, so a thread that has left its wait in the meantime counts as
    // busy.
    return !late_.any_due() && !work_due() && inWait_.load();
}

void LineDevice::run()
{
    serve();
    ended_.store(true);
}

void LineDevice::serve()
{
    Bytes pending;
    auto lastInput = std::chrono::steady_clock::now();
    const auto dropAfter = std::chrono::milliseconds(dropPartialMs_);
    for (;;) {
        // A negative master descriptor ends the thread.
        if (pty_.master_fd() < 0)
            return;
        pollfd p[2] = {{pty_.master_fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const bool partial = !pending.empty() && dropPartialMs_ >= 0;
        inWait_.store(true);
        // With replies held the wait is 1 ms; otherwise it is the drop time while partial input is
        // pending, else idle_ms.
        const int r = ::poll(p, 2, late_.poll_ms(partial ? dropPartialMs_ : idle_ms()));
        inWait_.store(false);
        // Due late replies go out after every wake, whichever way the poll ended.
        send_late();
        if (r < 0)
            continue;
        if (r == 0) {
            // Measured from the last input, since many short waits can pass before the drop time:
            // with 200 ms, bytes last added 150 ms ago stay.
            if (partial && std::chrono::steady_clock::now() - lastInput >= dropAfter)
                pending.clear();
            on_idle();
            continue;
        }
        // A stop is checked before input, so a pending stop ends the thread even while bytes are
        // waiting.
        if (p[1].revents & POLLIN)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const auto got = pty_.read_ready();
        if (got.empty()) {
            // Nothing to read though the line said so: wait a little rather than spin.
            ::poll(&p[1], 1, 10);
            continue;
        }
        lastInput = std::chrono::steady_clock::now();
        pending.insert(pending.end(), got.begin(), got.end());
        // on_input takes the complete requests from the front; whatever it leaves in pending is
        // kept for the next input.
        on_input(pending);
        // Once the line is down, nothing more is served and the thread ends.
        if (down())
            return;
    }
}

} // namespace qx::sim
