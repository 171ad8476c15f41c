/*
 * Turns text control lines into actions on an emulated board. Each line is split into words, and
 * its first word picks a handler that checks word counts and ranges. The handler then calls the
 * BoardEmulator or edits its state through with_state, and returns the whole reply ending in
 * "ok\n" or "error: ...\n". Every number goes through one range-checked parser, so decimal and
 * 0x-prefixed values are accepted throughout. control_command wraps board_command and the help
 * text into a ControlChannel that control_line runs.
 */
#include "control.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace qx::sim {

// Help lines for the board's own verbs; control_help wraps them with a header and the help and
// quit lines.
const char *const board_commands_help =
    "  fault KIND [N] [always]  once: the next answer gets KIND; always: every answer, until\n"
    "                           \"clear\"; KIND is one of checksum, nak, drop, garble, silence,\n"
    "                           slow N (ms between bytes), disconnect, wrong-code, unsolicited N\n"
    "                           (reports before the answer), oversize N (answer bytes), late N\n"
    "                           (the answer N ms after the request, 10000 when 0), glitch N (a\n"
    "                           stray byte N, 0 to 255, before the answer)\n"
    "  clear                    drops queued and standing faults\n"
    "  report NAME|CODE VALUE   sends an unsolicited report now: zoom, turret (xrtv); fkey,\n"
    "                           alignview, ringspot (tvr, ftp); fkey, alignview (jif)\n"
    "  set NAME VALUE           EEPROM identity: serial, camera, light, system, date, board;\n"
    "                           readings: version, p12, n15, p15, p200, syserr (board error)\n"
    "  set NAME VALUE           checks: powerchk, pztchk, ddvolt (board error numbers),\n"
    "                           expansion; scanner: leakage (ADC counts, signed), qdilocked,\n"
    "                           qdimeaserr (FTP position interferometer, 0 or 1)\n"
    "  orbex [count N|rate N|scanner N|status A B]\n"
    "                           the Orbex counter (tvr): prints it; sets the count (0 ..\n"
    "                           2147483647), counts a second on the board's clock, counts per\n"
    "                           scanner DAC step, or the two status bytes after the count\n"
    "  frames [clear]           prints the frame record (\"> hex\" from the host, \"< hex\" from\n"
    "                           the board), or empties it\n"
    "  state                    prints the ramp and scanner state\n";

std::string control_help()
{
    return std::string("Control commands (one a line on standard input; each answer ends with \"ok\" or "
                       "\"error: ...\"):\n") +
           board_commands_help +
           "  help                     this list\n"
           "  quit                     ends the program\n";
}

namespace {

// Maps a fault word to its Fault; takes_param marks the kinds that must be followed by a number,
// whose range fault_command sets.
struct FaultName {
    const char *name;
    Fault fault;
    bool takes_param;
};
constexpr FaultName fault_names[] = {
    {"checksum", Fault::bad_checksum, false},
    {"nak", Fault::nak, false},
    {"drop", Fault::drop_byte, false},
    {"garble", Fault::garble, false},
    {"silence", Fault::silence, false},
    {"slow", Fault::slow, true},
    {"disconnect", Fault::disconnect, false},
    {"wrong-code", Fault::wrong_code, false},
    {"unsolicited", Fault::unsolicited_first, true},
    {"oversize", Fault::oversize, true},
    {"late", Fault::late, true},
    {"glitch", Fault::glitch, true},
};

// A whole decimal or 0x-hexadecimal number within [low, high].
bool number(const std::string &text, long low, long high, long &out)
{
    // Rejected first because strtol consumes nothing on an empty text and returns 0, which would
    // otherwise pass the end check as a valid zero.
    if (text.empty())
        return false;
    char *end = nullptr;
    // Base 0 lets strtol read decimal, 0x-hex and also leading-zero octal, so "010" is 8. Values
    // beyond long clamp to LONG_MIN or LONG_MAX and then fail the bounds test unless those are the
    // bounds.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < low || v > high)
        return false;
    // out is written only on success, so after a failed parse the caller's variable keeps its
    // earlier value.
    out = v;
    return true;
}

// Looks the name up in the family's unsolicited report list; -1 means this family has no report of
// that name.
int report_code(qx::serial::Family f, const std::string &name)
{
    for (const auto &r : qx::serial::family_info(f).unsolicited)
        if (name == r.name)
            return r.code;
    return -1;
}

// Each byte becomes a space and two upper-case hex digits, so {0x0A, 0xFF} gives " 0A FF", which
// the frames listing places after > or <.
std::string hex(const Bytes &bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string error(const std::string &why)
{
    return "error: " + why + "\n";
}

std::string fault_command(BoardEmulator &board, const std::vector<std::string> &w)
{
    if (w.size() < 2)
        return error("fault needs a kind");
    const FaultName *kind = nullptr;
    for (const auto &f : fault_names)
        if (w[1] == f.name)
            kind = &f;
    if (!kind)
        return error("unknown fault " + w[1]);
    std::size_t next = 2;
    long param = 0;
    // glitch's number is the stray byte itself, so it is limited to 0..255; the other kinds'
    // parameters are limited to 0..100000.
    if (kind->takes_param) {
        if (w.size() <= next || !number(w[next], 0, kind->fault == Fault::glitch ? 255 : 100000, param))
            return error(w[1] + " needs a number");
        ++next;
    }
    // Without a trailing word the fault applies once. "fault nak 5" fails here: nak takes no
    // number, so 5 is read as the once/always word.
    bool always = false;
    if (w.size() > next) {
        if (w[next] == "always")
            always = true;
        else if (w[next] != "once")
            return error("expected once or always, not " + w[next]);
        ++next;
    }
    if (w.size() > next)
        return error("too many words");
    // always goes to set_standing_fault and once goes to inject; kinds without a parameter pass 0.
    if (always)
        board.set_standing_fault(kind->fault, static_cast<int>(param));
    else
        board.inject(kind->fault, static_cast<int>(param));
    return "ok\n";
}

// The board's checks and its scanner; false when the name is none of them.
bool scanner_set(BoardEmulator &board, const std::vector<std::string> &w, std::string &reply)
{
    // w has exactly three words here, because set_command checks that before calling.
    const std::string &name = w[1];
    long v = 0;
    // leakage takes the full signed 32-bit range, so "set leakage -5" reaches set_pifoc_leakage as
    // -5.
    if (name == "leakage") {
        if (!number(w[2], -2147483647L - 1, 2147483647L, v))
            reply = error("value out of range for leakage");
        else {
            board.set_pifoc_leakage(static_cast<int32_t>(v));
            reply = "ok\n";
        }
        return true;
    }
    static const char *const names[] = {"powerchk",  "pztchk",    "ddvolt",
                                        "expansion", "qdilocked", "qdimeaserr"};
    bool known = false;
    for (const char *n : names)
        known = known || name == n;
    if (!known)
        return false;
    // Returning true even on a bad value stops set_command from trying the name again as an EEPROM
    // or reading name.
    if (!number(w[2], 0, 255, v)) {
        reply = error("value out of range for " + name);
        return true;
    }
    const auto b = static_cast<uint8_t>(v);
    // The name is compared again inside the update to pick the field; the list above has already
    // shown it is one of the six.
    board.with_state([&](BoardState &s) {
        if (name == "powerchk")
            s.powerChk = b;
        else if (name == "pztchk")
            s.pztChk = b;
        else if (name == "ddvolt")
            s.ddVolt = b;
        else if (name == "expansion")
            s.expansionBd = b;
        else if (name == "qdilocked")
            s.qdiLocked = b;
        else
            s.qdiMeasErr = b;
    });
    reply = "ok\n";
    return true;
}

std::string set_command(BoardEmulator &board, const std::vector<std::string> &w)
{
    long v = 0;
    if (w.size() != 3)
        return error("set needs a name and a value");
    // A check or scanner name ends the command here, with reply holding either ok or its range
    // error.
    if (std::string reply; scanner_set(board, w, reply))
        return reply;
    const std::string &name = w[1];
    const bool wide = name == "serial";
    const bool word = name == "date";
    // The range follows the name: serial is 32-bit, date 16-bit, and everything else one byte. An
    // unknown name is therefore range-checked as a byte first, so "set foo 300" reports out of
    // range and "set foo 3" reports an unknown name.
    if (!number(w[2], 0, wide ? 0xFFFFFFFFL : word ? 0xFFFF : 0xFF, v))
        return error("value out of range for " + name);
    bool known = true;
    board.with_state([&](BoardState &s) {
        const auto b = static_cast<uint8_t>(v);
        if (name == "serial")
            s.serial = static_cast<uint32_t>(v);
        else if (name == "date")
            s.sysDate = static_cast<uint16_t>(v);
        else if (name == "camera")
            s.camera = b;
        else if (name == "light")
            s.light = b;
        else if (name == "system")
            s.system = b;
        else if (name == "board")
            s.instrBd = b;
        else if (name == "version")
            s.swVersion = b;
        else if (name == "p12")
            s.adcP12 = b;
        else if (name == "n15")
            s.adcN15 = b;
        else if (name == "p15")
            s.adcP15 = b;
        else if (name == "p200")
            s.adcP200 = b;
        else if (name == "syserr")
            s.sysErr = b;
        else
            known = false;
    });
    return known ? "ok\n" : error("unknown name " + name);
}

std::string orbex_command(BoardEmulator &board, const std::vector<std::string> &w)
{
    long v = 0, b = 0;
    // A bare "orbex" prints the current count on its own line before ok.
    if (w.size() == 1)
        return "orbex " + std::to_string(board.orbex_count()) + "\nok\n";
    const std::string &what = w[1];
    if (what == "status") {
        if (w.size() != 4 || !number(w[2], 0, 255, v) || !number(w[3], 0, 255, b))
            return error("orbex status needs two bytes");
        board.set_orbex_status(static_cast<uint8_t>(v), static_cast<uint8_t>(b));
        return "ok\n";
    }
    // Every other setting needs exactly one value, so a wrong word count is reported before an
    // unknown setting name.
    if (w.size() != 3)
        return error("orbex " + what + " needs one value");
    if (what == "count") {
        if (!number(w[2], 0, 0x7FFFFFFFL, v))
            return error("orbex count out of range (0 .. 2147483647)");
        board.set_orbex_count(static_cast<uint32_t>(v));
    } else if (what == "rate" || what == "scanner") {
        // rate and scanner are signed and symmetric, -2147483647..2147483647, so the int32_t cast
        // stays within range.
        if (!number(w[2], -0x7FFFFFFFL, 0x7FFFFFFFL, v))
            return error("orbex " + what + " out of range");
        if (what == "rate")
            board.set_orbex_rate(static_cast<int32_t>(v));
        else
            board.set_orbex_scanner_gain(static_cast<int32_t>(v));
    } else {
        return error("unknown orbex setting " + what);
    }
    return "ok\n";
}

// The answer to one line other than help and quit.
std::string board_command(BoardEmulator &board, const std::string &line)
{
    const ControlWords w = control_words(line);
    const std::string &verb = w[0];
    std::string reply;
    if (verb == "fault") {
        reply = fault_command(board, w);
    } else if (verb == "clear" && w.size() == 1) {
        board.clear_faults();
        reply = "ok\n";
    } else if (verb == "report") {
        long value = 0;
        long code = w.size() == 3 ? report_code(board.family(), w[1]) : -1;
        if (w.size() != 3)
            reply = error("report needs a name and a value");
        else if (code < 0 && !number(w[1], 1, 255, code))
            reply = error("no report " + w[1] + " on this board");
        else if (!number(w[2], 0, 255, value))
            reply = error("value out of range");
        else {
            board.send_report(static_cast<int>(code), static_cast<uint8_t>(value));
            reply = "ok\n";
        }
    } else if (verb == "set") {
        reply = set_command(board, w);
    } else if (verb == "orbex") {
        reply = orbex_command(board, w);
    } else if (verb == "frames" && w.size() == 1) {
        for (const auto &f : board.frames())
            reply += (f.fromHost ? ">" : "<") + hex(f.bytes) + "\n";
        reply += "ok\n";
    } else if (verb == "frames" && w.size() == 2 && w[1] == "clear") {
        board.clear_frames();
        reply = "ok\n";
    } else if (verb == "state" && w.size() == 1) {
        // Works on a copy of the state; ramp_playing, scanner_position and orbex_count are asked
        // of the board separately.
        const BoardState s = board.state();
        std::string slots;
        // Each slot prints as number:point count, so slot 2 holding 40 points gives " 2:40"; with
        // no slots the line reads "slots none".
        for (const auto &[slot, r] : s.slots)
            slots += " " + std::to_string(slot) + ":" + std::to_string(r.points.size());
        reply = "slots" + (slots.empty() ? std::string(" none") : slots) + "\n" + "ramp " +
                (board.ramp_playing() ? "playing slot " + std::to_string(s.playSlot) : std::string("idle")) +
                "\nscanner " + std::to_string(board.scanner_position()) + "\norbex " +
                std::to_string(board.orbex_count()) + "\nok\n";
    } else {
        // The reply quotes the whole line, not just the verb.
        reply = error("unknown command " + line + " (try help)");
    }
    return reply;
}

ControlChannel channel(BoardEmulator &board)
{
    // The handler captures board by reference, so the channel must not outlive the board it was
    // built for.
    return {control_help(),
            [&board](const std::string &line, std::string &reply) { reply = board_command(board, line); }};
}

} // namespace

bool control_command(BoardEmulator &board, const std::string &line, std::string &reply)
{
    // A fresh channel, help text included, is built for every line.
    return control_line(channel(board), line, reply);
}

} // namespace qx::sim
