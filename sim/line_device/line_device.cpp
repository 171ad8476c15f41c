#include "line_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/clock.h"

namespace qx::sim {

LineDevice::LineDevice(int drop_partial_ms) : dropPartialMs_(drop_partial_ms)
{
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
}

void LineDevice::stop()
{
    if (thread_.joinable()) {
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
        if (down_)
            return;
        records_.push_back({false, bytes});
    }
    std::lock_guard w(writeLock_);
    pty_.write(bytes);
}

void LineDevice::write_slowly(const Bytes &bytes, int ms)
{
    for (uint8_t b : bytes) {
        qx::platform::sleep_ms(ms);
        write({b});
    }
}

void LineDevice::send_slowly(const Bytes &bytes, int ms)
{
    if (down())
        return;
    record(false, bytes);
    write_slowly(bytes, ms);
}

void LineDevice::disconnect(const Bytes &part, int settle_ms, bool record_part)
{
    if (record_part)
        send(part);
    else
        write(part);
    if (settle_ms > 0) {
        // Waits on the wake pipe, which a stop cuts short; nothing is read from it.
        pollfd p{wake_[0], POLLIN, 0};
        (void)::poll(&p, 1, settle_ms);
    }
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
    late_.written(due.size());
}

void LineDevice::run()
{
    Bytes pending;
    auto lastInput = std::chrono::steady_clock::now();
    const auto dropAfter = std::chrono::milliseconds(dropPartialMs_);
    for (;;) {
        if (pty_.master_fd() < 0)
            return;
        pollfd p[2] = {{pty_.master_fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const bool partial = !pending.empty() && dropPartialMs_ >= 0;
        const int r = ::poll(p, 2, late_.poll_ms(partial ? dropPartialMs_ : idle_ms()));
        send_late();
        if (r < 0)
            continue;
        if (r == 0) {
            if (partial && std::chrono::steady_clock::now() - lastInput >= dropAfter)
                pending.clear();
            on_idle();
            continue;
        }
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
        on_input(pending);
        if (down())
            return;
    }
}

} // namespace qx::sim
