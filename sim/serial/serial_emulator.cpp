/*
 * Gives every emulated serial device its shared front end. Control lines are split into words and
 * handled here ("clear", "fault"), or passed to the device's device_control under the lock.
 * Incoming bytes are cut into request and reply pairs by the device's consume, and each non-empty
 * reply draws the next queued fault. on_input collects the exchanges and their faults under the
 * lock and records the requests after releasing it. deliver then alters, withholds or reroutes
 * each reply according to its fault, and the loop stops once the line is down.
 */
#include "serial_emulator.h"

#include <optional>
#include <string>

#include "control_channel.h"

namespace qx::sim {

// The fault names listed here are the ones the table in fault_from_name accepts; any other name
// makes the "fault" line answer with an error.
const char *const SerialEmulator::control_help =
    "Control lines (one a line on standard input; each answer ends with \"ok\" or\n"
    "\"error: ...\"):\n"
    "  fault NAME [MS]          once: the next reply gets NAME: garble, drop, badcheck, nak,\n"
    "                           silence, slow (MS between bytes), disconnect, endless, late (the\n"
    "                           reply MS after the request, 10000 when 0) or none\n"
    "  clear                    drops the faults not yet used and ends the wave monitor's\n"
    "                           silence\n"
    "  set laser|polls|calibrated|extended N   the wave monitor\n"
    "  set silent-from TEXT     the wave monitor falls silent at the first request that starts\n"
    "                           with TEXT, until \"clear\"\n"
    "  set MNEMONIC VALUE, set EE CODE                                the temperature controller\n"
    "  set position N, set home REPLY                                 the light-level instrument\n"
    "  help                     this list\n"
    "  quit                     ends the program\n";

std::optional<SerialFault> fault_from_name(const std::string &name)
{
    // The control-line names differ from some enum names ("drop" for drop_byte, "badcheck" for
    // bad_check), so lookups go through this table.
    static const std::pair<const char *, SerialFault> names[] = {
        {"none", SerialFault::none},       {"garble", SerialFault::garble},
        {"drop", SerialFault::drop_byte},  {"badcheck", SerialFault::bad_check},
        {"nak", SerialFault::nak},         {"silence", SerialFault::silence},
        {"slow", SerialFault::slow},       {"disconnect", SerialFault::disconnect},
        {"endless", SerialFault::endless}, {"late", SerialFault::late},
    };
    return fault_named(names, name);
}

bool SerialEmulator::control(const std::string &line)
{
    const ControlWords words = control_words(line);
    // A blank line is accepted and does nothing, so it still answers "ok".
    if (words.empty())
        return true;
    if (words.size() == 1 && words[0] == "clear") {
        // Queued one-shot faults are dropped first; the device's lasting faults are then ended
        // under the lock, because on_input touches the same state.
        clear_faults();
        std::lock_guard l(lock_);
        clear_device_faults();
        return true;
    }
    // A bare "fault" with no name falls through to device_control, which the wave monitor and
    // temperature controller refuse.
    if (words[0] == "fault" && words.size() >= 2) {
        auto f = fault_from_name(words[1]);
        if (!f)
            return false;
        // The optional third word is the parameter in ms; atoi gives 0 for a missing or
        // non-numeric one, so "fault late" queues late with 0.
        inject(*f, words.size() >= 3 ? std::atoi(words[2].c_str()) : 0);
        return true;
    }
    // The lock is held because consume in on_input reads and changes the same device state.
    std::lock_guard l(lock_);
    return device_control(words);
}

void SerialEmulator::deliver(const Exchange &e, std::pair<SerialFault, int> fault)
{
    // Works on a copy, so the exchange's reply stays as built; each case either edits the copy and
    // reaches the final send, or sends its own way and returns.
    SerialBytes reply = e.reply;
    switch (fault.first) {
    case SerialFault::none:
        break;
    case SerialFault::silence:
        return;
    case SerialFault::nak:
        // Devices without a NAK form (empty nakReply) keep their normal reply.
        if (!e.nakReply.empty())
            reply = e.nakReply;
        break;
    case SerialFault::garble:
        // XOR with 0x5A changes one byte: the one at garbleAt when it lies inside the reply, else
        // the middle one; e.g. a 5-byte reply with garbleAt -1 changes byte 2.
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
        // Flipping the lowest bit of the last byte spoils the temperature controller's BCC, which
        // ends its replies.
        if (!reply.empty())
            reply.back() = static_cast<uint8_t>(reply.back() ^ 0x01);
        break;
    case SerialFault::endless:
        // Only exchanges that define an endless form are changed; the others answer normally.
        if (!e.endless.empty())
            reply = e.endless;
        break;
    case SerialFault::late:
        // hold_late and send_slowly do the sending themselves, with fault.second as their delay in
        // ms.
        hold_late(reply, fault.second);
        return;
    case SerialFault::slow:
        send_slowly(reply, fault.second);
        return;
    case SerialFault::disconnect:
        // Sends the first half, rounded down (3 bytes of a 7-byte reply), then hands over to
        // disconnect.
        disconnect(SerialBytes(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2)), 100);
        return;
    }
    if (!reply.empty())
        send(reply);
}

void SerialEmulator::on_input(Bytes &buf)
{
    std::vector<Exchange> done;
    std::vector<std::pair<SerialFault, int>> faults;
    {
        std::lock_guard l(lock_);
        done = consume(buf);
        for (const auto &e : done) {
            // Only exchanges with a reply draw a fault, so a queued "fault nak" is not used up by
            // a request that gets no answer.
            auto fault = e.reply.empty() ? std::nullopt : next_fault();
            faults.push_back(fault.value_or(std::pair{SerialFault::none, 0}));
        }
    }
    // Every request is recorded, including those whose reply is later withheld.
    for (const auto &e : done)
        record(true, e.request);
    // Stops once the line is down, e.g. after a disconnect fault on an earlier exchange from the
    // same input.
    for (std::size_t i = 0; i < done.size() && !down(); ++i)
        deliver(done[i], faults[i]);
}

} // namespace qx::sim
