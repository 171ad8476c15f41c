#include "serial_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "platform/clock.h"

namespace qx::sim {

std::optional<SerialFault> fault_from_name(const std::string &name)
{
    static const std::pair<const char *, SerialFault> names[] = {
        {"none", SerialFault::none},       {"garble", SerialFault::garble},
        {"drop", SerialFault::drop_byte},  {"badcheck", SerialFault::bad_check},
        {"nak", SerialFault::nak},         {"silence", SerialFault::silence},
        {"slow", SerialFault::slow},       {"disconnect", SerialFault::disconnect},
        {"endless", SerialFault::endless}, {"late", SerialFault::late},
    };
    for (const auto &[n, f] : names)
        if (name == n)
            return f;
    return std::nullopt;
}

SerialEmulator::~SerialEmulator()
{
    stop();
    if (wake_[0] >= 0) {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
}

void SerialEmulator::start()
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { run(); });
}

void SerialEmulator::stop()
{
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
}

void SerialEmulator::inject(SerialFault fault, int param)
{
    std::lock_guard l(lock_);
    faults_.emplace_back(fault, param);
}

std::vector<SerialRecord> SerialEmulator::frames() const
{
    std::lock_guard l(lock_);
    return frames_;
}

std::vector<SerialBytes> SerialEmulator::requests() const
{
    std::lock_guard l(lock_);
    std::vector<SerialBytes> out;
    for (const auto &f : frames_)
        if (f.fromHost)
            out.push_back(f.bytes);
    return out;
}

void SerialEmulator::clear_frames()
{
    std::lock_guard l(lock_);
    frames_.clear();
    requests_ = 0;
}

bool SerialEmulator::wait_requests(std::size_t n, int timeout_ms)
{
    std::unique_lock l(lock_);
    return seen_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return requests_ >= n; });
}

bool SerialEmulator::control(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.empty())
        return true;
    if (words[0] == "fault" && words.size() >= 2) {
        auto f = fault_from_name(words[1]);
        if (!f)
            return false;
        inject(*f, words.size() >= 3 ? std::atoi(words[2].c_str()) : 0);
        return true;
    }
    std::lock_guard l(lock_);
    return device_control(words);
}

void SerialEmulator::send(const SerialBytes &bytes, bool record)
{
    if (down_)
        return;
    if (record) {
        std::lock_guard l(lock_);
        frames_.push_back({false, bytes});
    }
    pty_.write(bytes.data(), bytes.size());
}

void SerialEmulator::deliver(const Exchange &e, std::pair<SerialFault, int> fault)
{
    SerialBytes reply = e.reply;
    switch (fault.first) {
    case SerialFault::none:
        break;
    case SerialFault::silence:
        return;
    case SerialFault::nak:
        if (!e.nakReply.empty())
            reply = e.nakReply;
        break;
    case SerialFault::garble:
        if (!reply.empty())
            reply[e.garbleAt >= 0 && static_cast<std::size_t>(e.garbleAt) < reply.size()
                      ? static_cast<std::size_t>(e.garbleAt)
                      : reply.size() / 2] ^= 0x5A;
        break;
    case SerialFault::drop_byte:
        if (!reply.empty())
            reply.pop_back();
        break;
    case SerialFault::bad_check:
        if (!reply.empty())
            reply.back() = static_cast<uint8_t>(reply.back() ^ 0x01);
        break;
    case SerialFault::endless:
        if (!e.endless.empty())
            reply = e.endless;
        break;
    case SerialFault::late:
        late_.hold(reply, fault.second > 0 ? fault.second : 10000);
        return;
    case SerialFault::slow:
        for (uint8_t b : reply) {
            send({b}, false);
            qx::platform::sleep_ms(fault.second);
        }
        {
            std::lock_guard l(lock_);
            frames_.push_back({false, reply});
        }
        return;
    case SerialFault::disconnect: {
        SerialBytes half(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2));
        send(half);
        // Give the other side the time to take the bytes before the line drops
        // (a hang-up discards what it has not read).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        down_ = true;
        pty_.hang_up();
        return;
    }
    }
    if (!reply.empty())
        send(reply);
}

void SerialEmulator::send_late()
{
    const auto due = late_.take_due();
    for (const auto &bytes : due)
        send(bytes);
    late_.written(due.size());
}

void SerialEmulator::run()
{
    SerialBytes buf;
    auto lastInput = std::chrono::steady_clock::now();
    for (;;) {
        if (pty_.master_fd() < 0)
            return;
        pollfd p[2] = {{pty_.master_fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A request left incomplete for a while is dropped, so that garbage cannot
        // stall the device for good.
        int r = ::poll(p, 2, late_.poll_ms(buf.empty() ? -1 : 500));
        send_late();
        if (r < 0)
            continue;
        if (r == 0) {
            if (std::chrono::steady_clock::now() - lastInput >= std::chrono::milliseconds(500))
                buf.clear();
            continue;
        }
        if (p[1].revents & POLLIN)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        auto got = pty_.read_ready();
        lastInput = std::chrono::steady_clock::now();
        buf.insert(buf.end(), got.begin(), got.end());
        std::vector<Exchange> done;
        std::vector<std::pair<SerialFault, int>> faults;
        {
            std::lock_guard l(lock_);
            done = consume(buf);
            for (const auto &e : done) {
                frames_.push_back({true, e.request});
                ++requests_;
                if (!faults_.empty() && !e.reply.empty()) {
                    faults.push_back(faults_.front());
                    faults_.pop_front();
                } else {
                    faults.emplace_back(SerialFault::none, 0);
                }
            }
        }
        seen_.notify_all();
        for (std::size_t i = 0; i < done.size(); ++i) {
            deliver(done[i], faults[i]);
            if (down_)
                return;
        }
    }
}

} // namespace qx::sim
