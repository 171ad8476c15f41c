/*
 * Emulates a serial motion controller on top of FaultyLineDevice. Host bytes arrive in on_input
 * and are cut into lines; handle() checks each line's checksum, consumes any command fault, and
 * runs answer_command, whose answer is framed as an ACK or NAK line plus an optional reply, with
 * line faults applied to the first line. tick() advances the stages by elapsed qx-clock time,
 * stops them at targets, the Z stop or limit switches, ends homing with an FH line and sends
 * periodic RP reports. Public setters and the device callbacks all hold lock_; last_tick_ms_ is
 * atomic so work_due can read it without the lock.
 */
#include "motion_emulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/clock.h"

namespace qx::sim {
namespace {

// Axis number 6 on the wire addresses all six axes; wire_axes turns it into the range 0..5.
constexpr int kWireAll = 6;

// Adds all bytes, keeps the low six bits and sets bit 6. For example, "RP" gives 82+80=162=0xA2,
// 0xA2&0x3F=0x22, and 0x22|0x40=0x62, which is 'b'.
char checksum(const std::string &text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    return static_cast<char>(((sum & 0xFF) & 0x3F) | 0x40);
}

long long now_ms()
{
    return qx::platform::now_ms();
}

// Appends a blank and the number (built in place: a temporary string joined to a
// literal trips a false overlap warning of gcc 12 at -O3).
void append_number(std::string &s, long long v)
{
    char buf[24];
    (void)std::snprintf(buf, sizeof buf, " %lld", v); // any long long fits
    s.append(buf);
}

} // namespace

// Appends one checksum character; "RP" becomes "RPb".
std::string MotionEmulator::frame(const std::string &text)
{
    return text + checksum(text);
}

// Active axes start with status 2 and inactive ones with 4. A zero programmed rate falls back to
// 8000, which gives 32000 counts per second.
MotionEmulator::MotionEmulator(const mc_config_t &cfg, uint16_t fw_major, uint16_t fw_minor)
    : config_name_(cfg.config_name), config_major_(cfg.config_major), config_minor_(cfg.config_minor),
      fw_major_(fw_major), fw_minor_(fw_minor)
{
    for (int a = 0; a < 6; ++a) {
        const mc_config_axis_t &c = cfg.axis[a];
        SimAxis &s = axes_[a];
        s.active = c.defined && c.active;
        s.label = c.label;
        s.status = s.active ? 2 : 4;
        s.rate = c.prog_rate ? c.prog_rate : 8000;
        s.velocity = s.rate * kCountsPerSecondPerRate;
        s.limits = c.limit_sw != 0;
        // Counts per configured unit; labels R, P and T are divided by 360. For example, 200
        // steps, pitch 1 and 10 microsteps give 2000.
        const double per_unit = static_cast<double>(c.steps) * c.pitch * c.microsteps /
                                (c.label == 'R' || c.label == 'P' || c.label == 'T' ? 360.0 : 1.0);
        // Limits are set only when the switch is on, the range is not empty and per_unit is
        // positive; otherwise they keep ±1e12. With per_unit 2000, min 0, max 50 and zero 0, they
        // become -1 and 100001, one count beyond the rounded range.
        if (s.limits && c.min != c.max && per_unit > 0) {
            s.lo_limit = std::floor((c.min + c.zero) * per_unit) - 1;
            s.hi_limit = std::ceil((c.max + c.zero) * per_unit) + 1;
        }
    }
    // Both clocks start now, so the first tick moves nothing and the first report waits a full
    // period.
    last_tick_ms_ = last_report_ms_ = now_ms();
    // start() comes last, once every axis and clock is set.
    start();
}

MotionEmulator::~MotionEmulator()
{
    stop();
}

void MotionEmulator::send_event(const std::string &text)
{
    std::lock_guard<std::mutex> g(lock_);
    // "RP" is expanded to a live position report; any other text goes out framed as it is, with no
    // fault applied.
    send_line(text == "RP" ? report_line() : text);
}

void MotionEmulator::send_raw(const std::string &bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    send(Bytes(bytes.begin(), bytes.end()));
}

void MotionEmulator::with_axis(int axis, const std::function<void(SimAxis &)> &f)
{
    std::lock_guard<std::mutex> g(lock_);
    // at() throws std::out_of_range for an axis outside 0..5. f runs while lock_ is held, so it
    // must not call a member that locks lock_ again.
    f(axes_.at(static_cast<std::size_t>(axis)));
}

SimAxis MotionEmulator::axis(int axis)
{
    std::lock_guard<std::mutex> g(lock_);
    return axes_.at(static_cast<std::size_t>(axis));
}

void MotionEmulator::set_kill_switch(bool on)
{
    std::lock_guard<std::mutex> g(lock_);
    kill_ = on;
}

void MotionEmulator::set_config(const std::string &name, uint16_t major, uint16_t minor)
{
    std::lock_guard<std::mutex> g(lock_);
    config_name_ = name;
    config_major_ = major;
    config_minor_ = minor;
}

void MotionEmulator::set_report_period_ms(int ms)
{
    std::lock_guard<std::mutex> g(lock_);
    report_period_ms_ = ms;
}

std::vector<std::string> MotionEmulator::host_lines() const
{
    std::vector<std::string> out;
    for (const Bytes &l : host_exchanges())
        out.emplace_back(l.begin(), l.empty() ? l.end() : l.end() - 1);
    return out;
}

void MotionEmulator::send_held(const Bytes &bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    write(bytes);
}

bool MotionEmulator::work_due() const
{
    // Any change in the qx clock's millisecond makes a tick due.
    return now_ms() != last_tick_ms_.load();
}

void MotionEmulator::on_idle()
{
    std::lock_guard<std::mutex> g(lock_);
    tick(now_ms());
}

void MotionEmulator::on_input(Bytes &pending)
{
    std::lock_guard<std::mutex> g(lock_);
    // the stages move first, so a request sees the time that passed before it
    tick(now_ms());
    // Bytes build up in partial_ across calls. CR and LF both end a line, and empty lines are
    // skipped, so CRLF yields one line. Characters past 4096 are dropped, but the shortened line
    // is still handled.
    for (unsigned char b : pending) {
        if (b == '\n' || b == '\r') {
            if (!partial_.empty())
                handle(partial_);
            partial_.clear();
        } else if (partial_.size() < 4096) {
            partial_.push_back(static_cast<char>(b));
        }
    }
    pending.clear();
    // What a command started and ends at once (a move to where the stage stands)
    // ends now, before the device waits again.
    tick(now_ms());
}

std::string MotionEmulator::report_line() const
{
    std::string s = "RP";
    for (const SimAxis &a : axes_)
        append_number(s, a.active ? static_cast<long long>(std::llround(a.pos)) : MC_IPOS_EMPTY);
    return s;
}

// Applies the fault at the front of the queue to a framed line; false when the line
// is not to be sent.
std::optional<std::pair<MotionFault, int>> MotionEmulator::current_fault() const
{
    // A queued fault wins over the standing one.
    if (!faults_.empty())
        return faults_.front();
    return faults_.standing();
}

void MotionEmulator::take_fault()
{
    if (!faults_.empty())
        faults_.pop();
}

// Only the line faults in this switch are consumed here. Command faults return true untouched,
// because handle() has already taken them. garble flips the low bit of the first byte while
// keeping the old checksum. bad_checksum writes 'A', or 'B' when the last byte was already 'A'.
// overlong sends param 'Q' characters, or 300 when param is not positive. silence is consumed and
// returns false.
bool MotionEmulator::apply_fault(std::string &framed)
{
    const auto current = current_fault();
    if (!current)
        return true;
    auto [fault, param] = *current;
    switch (fault) {
    case MotionFault::garble:
        framed[0] = static_cast<char>(framed[0] ^ 0x01);
        break;
    case MotionFault::drop_byte:
        framed.erase(0, 1);
        break;
    case MotionFault::bad_checksum:
        framed.back() = static_cast<char>(framed.back() == 'A' ? 'B' : 'A');
        break;
    case MotionFault::silence:
        take_fault();
        return false;
    case MotionFault::overlong:
        framed = frame(std::string(static_cast<std::size_t>(param > 0 ? param : 300), 'Q'));
        break;
    default:
        return true; // the others act on commands
    }
    take_fault();
    return true;
}

void MotionEmulator::send_line(const std::string &text)
{
    // Records the framed line without its newline, matching what handle() records for replies.
    std::string framed = frame(text);
    record(false, Bytes(framed.begin(), framed.end()));
    framed.push_back('\n');
    write(Bytes(framed.begin(), framed.end()));
}

void MotionEmulator::handle(const std::string &line)
{
    record(true, Bytes(line.begin(), line.end()));
    // The last character is the checksum. A line is good only with at least three characters (a
    // two-letter code plus checksum) and a matching checksum.
    const std::string text = line.substr(0, line.size() - 1);
    const bool good = line.size() >= 3 && line.back() == checksum(text);
    MotionFault fault = MotionFault::none;
    int param = 0;
    if (const auto current = current_fault()) {
        std::tie(fault, param) = *current;
        // Command faults are taken as the command arrives. Line faults stay queued, so the first
        // line sent afterwards gets them.
        switch (fault) {
        case MotionFault::nak:
            take_fault();
            nak_left_ = param > 0 ? param : 1;
            break;
        case MotionFault::stream_reports:
        case MotionFault::wrong_axis:
        case MotionFault::home_never_found:
        case MotionFault::slow:
        case MotionFault::disconnect:
        case MotionFault::late:
        case MotionFault::none:
            take_fault();
            break;
        default: // line faults: applied to the first line sent
            break;
        }
    }
    if (fault == MotionFault::home_never_found)
        home_never_found_ = true;
    // While NAKs remain, a line gets only a NAK and its command is not run. For example, "fault
    // nak 2" refuses the next two lines.
    if (nak_left_ > 0) {
        --nak_left_;
        send_line(std::string(1, MC_NOVA_NAK));
        return;
    }
    for (int i = 0; fault == MotionFault::stream_reports && i < param; ++i)
        send_line(report_line());
    std::string reply;
    // A bad checksum skips answer_command. A refused command clears the reply, so only a NAK goes
    // out.
    const bool ok = good && [&] {
        reply = answer_command(text);
        return reply != "\x15";
    }();
    if (!ok)
        reply.clear();
    // The FH reply comes from tick when the search ends, so the flag is kept for it.
    if (fault == MotionFault::wrong_axis && ok && text.rfind("FH", 0) == 0)
        home_reply_wrong_axis_ = true; // the reply comes when the search ends
    // Index 3 holds the axis digit: "HS 2 1 " becomes "HS 3 1 ", and axis 5 wraps to 0.
    if (fault == MotionFault::wrong_axis && reply.size() > 4) {
        // the axis number follows the code: answer for the next axis
        reply[3] = static_cast<char>(reply[3] == '5' ? '0' : reply[3] + 1);
    }
    std::vector<std::string> out;
    // The first line is always ACK or NAK and is the only one that goes through apply_fault.
    out.push_back(std::string(1, ok ? MC_NOVA_ACK : MC_NOVA_NAK));
    if (!reply.empty())
        out.push_back(reply);
    Bytes held;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::string framed = frame(out[i]);
        if (i == 0 && !apply_fault(framed))
            return; // silence: nothing at all
        record(false, Bytes(framed.begin(), framed.end()));
        framed.push_back('\n');
        const Bytes bytes(framed.begin(), framed.end());
        // A late fault holds every line and hands all of them to hold_late after the loop.
        if (fault == MotionFault::late) {
            held.insert(held.end(), bytes.begin(), bytes.end());
            continue;
        }
        if (fault == MotionFault::disconnect) {
            // A disconnect sends the first half of the ACK line's bytes, then drops the line; no
            // reply follows.
            disconnect(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)), 0, false);
            return;
        }
        if (fault == MotionFault::slow)
            write_slowly(bytes, param);
        else
            write(bytes);
    }
    if (!held.empty())
        hold_late(std::move(held), param);
}

// Returns -1 for anything other than 0..5 or 6; callers answer that with NAK.
int MotionEmulator::wire_axes(int w, int *first, int *last) const
{
    if (w == kWireAll) {
        *first = 0;
        *last = 5;
        return 0;
    }
    if (w < 0 || w > 5)
        return -1;
    *first = *last = w;
    return 0;
}

// Executes one command; the reply line ("" for none) or "\x15" to refuse it.
std::string MotionEmulator::answer_command(const std::string &text)
{
    // Order matters. Codes from RS through ZH take no axis. HS, GC, ST, JE/JD and FH take an axis
    // only. Everything later also needs a value, and an unknown code ends in NAK.
    std::istringstream in(text);
    std::string code;
    in >> code;
    std::string nak(1, MC_NOVA_NAK);
    auto arg = [&](long long &v) { return static_cast<bool>(in >> v); };
    long long a = 0, v = 0;
    int first = 0, last = 0;
    auto each = [&](auto f) {
        for (int i = first; i <= last; ++i)
            if (axes_[i].active)
                f(axes_[i]);
    };
    if (code == "RS" || code == "RE") {
        std::string s = code;
        for (const SimAxis &x : axes_)
            append_number(s, code == "RS" ? (kill_ && x.active ? 7 : x.status) : x.error);
        s += code == "RS" ? (kill_ ? " 7 " : " 2 ") : (kill_ ? " 21 " : " 0 ");
        return s;
    }
    if (code == "RP")
        return report_line();
    if (code == "RR")
        return "RR " + std::to_string(fw_major_) + " " + std::to_string(fw_minor_) + " ";
    if (code == "RC")
        return "RC " + config_name_ + " " + std::to_string(config_major_) + " " +
               std::to_string(config_minor_) + " ";
    if (code == "FE" || code == "FD") {
        fkeys_ = code == "FE";
        return "";
    }
    if (code == "PE" || code == "PD") {
        reports_ = code == "PE";
        // Restarting the report timer makes the first report come one full period after PE.
        last_report_ms_ = now_ms();
        return "";
    }
    if (code == "FK")
        return "";
    // Only an active axis labelled Z can be zeroed, and only while its error is 18 (stopped on a
    // limit); otherwise the reply is "ZH 17 ". With pos 500 and v = 0x7FFFFF + 100, the shift is
    // -400, so pos becomes 100 and both limits and the Z stop move by -400.
    if (code == "ZH") {
        if (!arg(v))
            return nak;
        for (SimAxis &z : axes_)
            if (z.active && z.label == 'Z') {
                if (z.error != 18)
                    return "ZH 17 ";
                // the controller now counts from home: the limit it stands at, and
                // the Z stop, keep their places on the stage
                const double shift = static_cast<double>(v - 0x7FFFFF) - z.pos;
                z.pos += shift;
                z.lo_limit += shift;
                z.hi_limit += shift;
                if (z.z_stop)
                    *z.z_stop += shift;
                z.home = true;
                z.error = 0;
                z.status = 2;
                return "ZH 0 ";
            }
        return "ZH 17 ";
    }
    if (!arg(a) || wire_axes(static_cast<int>(a), &first, &last) != 0)
        return nak;
    if (code == "HS" || code == "GC") {
        // Because first != last, axis 6 (all axes) is refused.
        if (first != last || !axes_[first].active)
            return nak;
        const int value = code == "HS" ? axes_[first].home : axes_[first].config;
        return code + " " + std::to_string(a) + " " + std::to_string(value) + " ";
    }
    // Only status 1 (moving) turns back to 2; a stage stopped on a limit keeps status 3.
    if (code == "ST") {
        home_reply_wrong_axis_ = false; // a stopped search sends no reply
        each([](SimAxis &x) {
            x.moving = x.homing = false;
            if (x.status == 1)
                x.status = 2;
        });
        return "";
    }
    if (code == "JE" || code == "JD") {
        const bool on = code == "JE";
        each([&](SimAxis &x) {
            // An axis with stuck_joystick ignores both JE and JD.
            if (x.stuck_joystick)
                return;
            x.joystick = on;
            x.moving = x.homing = false;
            x.status = on ? 6 : 2;
        });
        return "";
    }
    // The search drives toward count 0; tick marks home only if the stage arrives normally.
    // home_never_found leaves moving false while homing is true, and tick skips axes that are not
    // moving, so no FH reply is ever sent; the flag is used up by this FH.
    if (code == "FH") {
        if (first != last || !axes_[first].active)
            return nak;
        SimAxis &x = axes_[first];
        x.home = false;
        x.homing = true;
        x.moving = !home_never_found_;
        x.target = 0;
        x.status = 1;
        x.error = 0;
        home_never_found_ = false;
        return "";
    }
    if (!arg(v))
        return nak;
    if (code == "AA" || code == "AR" || code == "AS" || code == "MM" || code == "AP") {
        each([&](SimAxis &x) {
            if (code == "AA")
                x.accel = static_cast<uint16_t>(v);
            else if (code == "AR") {
                x.rate = static_cast<uint16_t>(v);
                // Velocity follows the rate code: AR 8000 gives 32000 counts per second.
                x.velocity = static_cast<double>(v) * kCountsPerSecondPerRate;
            } else if (code == "AS")
                x.ss_rate = static_cast<uint16_t>(v);
            else if (code == "MM")
                x.mode = static_cast<int>(v);
            else
                x.report = v != 0;
        });
        return "";
    }
    if (code == "MV") {
        if (first != last || !axes_[first].active)
            return nak;
        SimAxis &x = axes_[first];
        // The kill switch gives status 5 with error 21, and the joystick gives status 5 with error
        // 22; in both cases the target is unchanged.
        if (kill_) {
            x.status = 5;
            x.error = 21;
        } else if (x.joystick) {
            x.status = 5;
            x.error = 22;
        } else {
            // a relative move counts from where the stage is going
            x.target =
                x.mode == 1 ? static_cast<double>(v) : (x.moving ? x.target : x.pos) + static_cast<double>(v);
            // A move to the current position ends at once with status 2.
            x.moving = x.target != x.pos;
            x.status = x.moving ? 1 : 2;
            x.error = 0;
        }
        return "";
    }
    return nak;
}

void MotionEmulator::tick(long long now)
{
    // Seconds since the last tick; a negative interval moves nothing.
    const double dt = static_cast<double>(now - last_tick_ms_) / 1000.0;
    last_tick_ms_ = now;
    for (int i = 0; i < 6; ++i) {
        SimAxis &x = axes_[i];
        if (!x.moving)
            continue;
        const double dir = x.target > x.pos ? 1.0 : -1.0;
        // At 32000 counts per second, a 2 ms tick moves 64 counts, clipped to the target.
        double next = x.pos + dir * x.velocity * (dt > 0 ? dt : 0.0);
        bool arrived = dir > 0 ? next >= x.target : next <= x.target;
        if (arrived)
            next = x.target;
        auto stop_at = [&](double where, uint16_t error) {
            x.pos = where;
            x.moving = false;
            x.status = 3;
            x.error = error;
        };
        // The Z stop trips only when crossing it from one side, so a stage resting on it can
        // leave. It is checked before the limits, with error 19.
        if (x.z_stop && ((dir > 0 && x.pos < *x.z_stop && next >= *x.z_stop) ||
                         (dir < 0 && x.pos > *x.z_stop && next <= *x.z_stop))) {
            stop_at(*x.z_stop, 19);
        } else if (x.limits && dir > 0 && next >= x.hi_limit) {
            // a switch trips only towards its own end: a stage on (or past) it may leave
            stop_at(std::max(x.pos, x.hi_limit), 18);
        } else if (x.limits && dir < 0 && next <= x.lo_limit) {
            stop_at(std::min(x.pos, x.lo_limit), 18);
        } else {
            x.pos = next;
            if (arrived) {
                x.moving = false;
                x.status = 2;
            }
        }
        // Homing ends whenever the stage stops for any reason; home is true only for a normal
        // arrival (status 2).
        if (x.homing && !x.moving) {
            x.homing = false;
            x.home = x.status == 2;
            // a wrong_axis fault on the FH names the next axis in its final reply
            const int named = home_reply_wrong_axis_ ? (i == 5 ? 0 : i + 1) : i;
            home_reply_wrong_axis_ = false;
            send_line("FH " + std::to_string(named) + (x.home ? " 1 " : " 0 "));
        }
    }
    // At most one report per tick, every report_period_ms_ while PE is on.
    if (reports_ && now - last_report_ms_ >= report_period_ms_) {
        last_report_ms_ = now;
        send_line(report_line());
    }
}

} // namespace qx::sim
