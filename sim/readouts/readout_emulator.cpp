/*
 * Emulates a serial position readout. on_input cuts the host's bytes into requests: each 0x02 byte
 * for the Heidenhain kind, each newline-ended line otherwise. handle records each request and
 * builds the answer from state_ under lock_ according to the kind. reply then takes the next
 * injected fault and shapes, delays, cuts or holds the reply bytes before they go out. The setters
 * change state_ under the same lock_, so control lines and requests never see half-updated state.
 */
#include "readout_emulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qx::sim {

// Any other name gives nullopt, which main turns into an error message.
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
    start();
}

ReadoutEmulator::~ReadoutEmulator()
{
    stop();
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

std::vector<std::string> ReadoutEmulator::requests() const
{
    std::vector<std::string> out;
    for (const auto &r : host_exchanges())
        out.emplace_back(r.begin(), r.end());
    return out;
}

std::string ReadoutEmulator::heid_text(double mm)
{
    // The display's form: the sign, then the value right-aligned with blanks.
    char buf[64];
    // a longer text would be cut at the buffer's end
    (void)std::snprintf(buf, sizeof buf, "%c%8.3f", mm < 0 ? '-' : '+', std::fabs(mm));
    // For example, -12.5 gives "-  12.500": the sign, then 12.500 padded to eight characters.
    return buf;
}

std::string ReadoutEmulator::metronics_text(double mm, bool inches)
{
    // mm is always in millimetres; inches only selects the unit shown. For example, 25.4 gives
    // "1.0000 in", or "25.400 mm" when inches is false.
    char buf[64];
    if (inches)
        (void)std::snprintf(buf, sizeof buf, "%.4f in", mm / 25.4); // cut at the buffer's end if longer
    else
        (void)std::snprintf(buf, sizeof buf, "%.3f mm", mm);
    return buf;
}

void ReadoutEmulator::on_input(Bytes &pending)
{
    if (kind_ == ReadoutKind::heid) {
        // The readout answers the byte 0x02; any other byte is only recorded.
        for (unsigned char c : pending) {
            if (c == 0x02)
                handle(std::string(1, static_cast<char>(c)));
            else
                record(true, {c});
        }
        pending.clear();
        return;
    }
    // Each complete line, with its '\n', is cut out and handled in order; an unfinished tail stays
    // in pending for the next input. For example, "R? 1,M\nR?" handles one request and keeps "R?".
    for (auto nl = std::find(pending.begin(), pending.end(), '\n'); nl != pending.end();
         nl = std::find(pending.begin(), pending.end(), '\n')) {
        const std::string line(pending.begin(), nl + 1);
        pending.erase(pending.begin(), nl + 1);
        handle(line);
    }
}

void ReadoutEmulator::handle(const std::string &request)
{
    std::string answer;
    bool answers = true;
    // The request is recorded before the down() check, so requests that arrive while down()
    // reports true are still listed by requests().
    record(true, Bytes(request.begin(), request.end()));
    if (down())
        return;
    {
        std::lock_guard l(lock_);
        // A set source overrides the stored millimetres at every request, and its value is stored
        // in state_.mm.
        if (mmSource_)
            state_.mm = mmSource_();
        switch (kind_) {
        case ReadoutKind::heid:
            answer = heid_text(state_.mm);
            break;
        case ReadoutKind::metronics:
            // The Metronics text is built for every line but sent only for exactly "KEY 1\n".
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
                // These two commands get no reply. The overflow clear drops bit 0x40 of the status
                // word, so 0x340 becomes 0x300.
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
    // The answer is sent after lock_ is released; reply takes lock_ again to fetch the fault.
    if (answers)
        reply(answer);
}

void ReadoutEmulator::reply(const std::string &text)
{
    ReadoutFault fault = ReadoutFault::none;
    int param = 0;
    {
        std::lock_guard l(lock_);
        // With no fault queued the reply goes out as it is.
        std::tie(fault, param) = next_fault().value_or(std::pair{ReadoutFault::none, 0});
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
        // Keeps half the text's length, dropping the line end. For example, "12345" sends "12"
        // before the line goes down.
        bytes.resize(text.size() / 2);
        break;
    case ReadoutFault::no_end:
        // A param of 0 or less gives 100 bytes of '1'.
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
        // The whole reply, line end included, is handed to hold_late and nothing is sent now.
        hold_late(Bytes(bytes.begin(), bytes.end()), param);
        return;
    }
    const Bytes out(bytes.begin(), bytes.end());
    if (fault == ReadoutFault::slow)
        send_slowly(out, param);
    else if (fault == ReadoutFault::disconnect)
        disconnect(out);
    else
        send(out);
}

} // namespace qx::sim
