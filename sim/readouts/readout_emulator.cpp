#include "readout_emulator.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace qx::sim {

std::optional<ReadoutKind> readout_kind_from_name(const std::string &name)
{
    if (name == "qdi")
        return ReadoutKind::qdi;
    if (name == "heid")
        return ReadoutKind::heid;
    if (name == "metronics")
        return ReadoutKind::metronics;
    return std::nullopt;
}

ReadoutEmulator::ReadoutEmulator(ReadoutKind kind) : kind_(kind)
{
    if (::pipe(wake_) != 0)
        throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { run(); });
}

ReadoutEmulator::~ReadoutEmulator()
{
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ReadoutEmulator::stop()
{
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
}

void ReadoutEmulator::inject(ReadoutFault fault, int param)
{
    std::lock_guard l(lock_);
    faults_.emplace_back(fault, param);
}

ReadoutState ReadoutEmulator::state() const
{
    std::lock_guard l(lock_);
    return state_;
}

void ReadoutEmulator::set_state(const ReadoutState &s)
{
    std::lock_guard l(lock_);
    state_ = s;
}

void ReadoutEmulator::set_count(int32_t count)
{
    std::lock_guard l(lock_);
    state_.count = count;
}

void ReadoutEmulator::set_status_word(uint32_t word)
{
    std::lock_guard l(lock_);
    state_.statusWord = word;
}

void ReadoutEmulator::set_mm_source(std::function<double()> source)
{
    std::lock_guard l(lock_);
    mmSource_ = std::move(source);
}

void ReadoutEmulator::set_mm(double mm, bool inches)
{
    std::lock_guard l(lock_);
    state_.mm = mm;
    state_.inches = inches;
}

std::vector<ReadoutRecord> ReadoutEmulator::records() const
{
    std::lock_guard l(lock_);
    return records_;
}

std::vector<std::string> ReadoutEmulator::requests() const
{
    std::lock_guard l(lock_);
    std::vector<std::string> out;
    for (const auto &r : records_)
        if (r.fromHost)
            out.push_back(r.bytes);
    return out;
}

void ReadoutEmulator::clear_records()
{
    std::lock_guard l(lock_);
    records_.clear();
}

std::string ReadoutEmulator::heid_text(double mm)
{
    // The display's form: the sign, then the value right-aligned with blanks.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%8.3f", mm < 0 ? '-' : '+', std::fabs(mm));
    return buf;
}

std::string ReadoutEmulator::metronics_text(double mm, bool inches)
{
    char buf[64];
    if (inches)
        std::snprintf(buf, sizeof buf, "%.4f in", mm / 25.4);
    else
        std::snprintf(buf, sizeof buf, "%.3f mm", mm);
    return buf;
}

void ReadoutEmulator::send_late()
{
    const auto due = late_.take_due();
    for (const auto &bytes : due) {
        {
            std::lock_guard l(lock_);
            if (down_)
                return;
            records_.push_back({false, std::string(bytes.begin(), bytes.end())});
        }
        pty_.write(bytes.data(), bytes.size());
    }
    late_.written(due.size());
}

void ReadoutEmulator::run()
{
    std::string pending;
    for (;;) {
        if (pty_.master_fd() < 0)
            return;
        pollfd p[2] = {{pty_.master_fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(p, 2, late_.poll_ms(-1));
        send_late();
        if (r <= 0)
            continue;
        if (p[1].revents & POLLIN)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        auto got = pty_.read_ready();
        if (got.empty()) {
            // The host side closed: wait for it to come back rather than spin.
            ::poll(&p[1], 1, 10);
            continue;
        }
        for (unsigned char c : got) {
            if (kind_ == ReadoutKind::heid) {
                if (c == 0x02) {
                    handle(std::string(1, static_cast<char>(c)));
                } else {
                    std::lock_guard l(lock_);
                    records_.push_back({true, std::string(1, static_cast<char>(c))});
                }
                continue;
            }
            pending.push_back(static_cast<char>(c));
            if (c == '\n') {
                handle(pending);
                pending.clear();
            }
        }
    }
}

void ReadoutEmulator::handle(const std::string &request)
{
    std::string answer;
    bool answers = true;
    {
        std::lock_guard l(lock_);
        records_.push_back({true, request});
        if (down_)
            return;
        if (mmSource_)
            state_.mm = mmSource_();
        switch (kind_) {
        case ReadoutKind::heid:
            answer = heid_text(state_.mm);
            break;
        case ReadoutKind::metronics:
            answers = request == "KEY 1\n";
            answer = metronics_text(state_.mm, state_.inches);
            break;
        case ReadoutKind::qdi:
            if (request == "R? 1,M\n") {
                answer = std::to_string(state_.count);
            } else if (request == "R? 1,G\n") {
                answer = std::to_string(state_.statusWord);
            } else {
                answers = false;
                if (request == "WR 1,A,#H8\n") {
                    ++state_.overflowClears;
                    state_.statusWord &= ~0x40u;
                } else if (request == "*RST\n") {
                    ++state_.resets;
                }
            }
            break;
        }
    }
    if (answers)
        reply(answer);
}

void ReadoutEmulator::reply(std::string text)
{
    ReadoutFault fault = ReadoutFault::none;
    int param = 0;
    {
        std::lock_guard l(lock_);
        if (!faults_.empty()) {
            std::tie(fault, param) = faults_.front();
            faults_.pop_front();
        }
    }
    std::string bytes = text + "\r\n";
    switch (fault) {
    case ReadoutFault::none:
        break;
    case ReadoutFault::garble:
        if (!bytes.empty())
            bytes[0] = '?';
        break;
    case ReadoutFault::drop:
        bytes.pop_back();
        break;
    case ReadoutFault::silence:
        bytes.clear();
        break;
    case ReadoutFault::slow:
        break;
    case ReadoutFault::disconnect:
        bytes.resize(text.size() / 2);
        break;
    case ReadoutFault::no_end:
        bytes.assign(param > 0 ? static_cast<std::size_t>(param) : 100, '1');
        break;
    case ReadoutFault::non_ascii:
        bytes.insert(0, 1, static_cast<char>(0xB5));
        break;
    case ReadoutFault::error_text:
        bytes = "ERR\r\n";
        break;
    case ReadoutFault::empty_line:
        bytes = "\r\n";
        break;
    case ReadoutFault::late:
        late_.hold(LateReplies::Bytes(bytes.begin(), bytes.end()), param > 0 ? param : 10000);
        return;
    }
    {
        std::lock_guard l(lock_);
        records_.push_back({false, bytes});
    }
    if (fault == ReadoutFault::slow) {
        for (char c : bytes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(param));
            pty_.write(&c, 1);
        }
    } else if (!bytes.empty()) {
        pty_.write(bytes.data(), bytes.size());
    }
    if (fault == ReadoutFault::disconnect) {
        std::lock_guard l(lock_);
        down_ = true;
        pty_.hang_up();
    }
}

} // namespace qx::sim
