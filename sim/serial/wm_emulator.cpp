// The wave monitor: commands end in CR; replies are little-endian words and ACK.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "serial_emulator.h"

namespace qx::sim {

namespace {

constexpr uint8_t ack = 0x06, nak = 0x15;

} // namespace

WaveMonitorEmulator::WaveMonitorEmulator()
{
    start();
}

WaveMonitorEmulator::~WaveMonitorEmulator()
{
    stop();
}

int64_t WaveMonitorEmulator::start_sweep(int64_t startNs)
{
    std::lock_guard l(lock_);
    // No sweep when silent, when the last ramp has no buckets, or when the frame rate is not
    // positive; the negated test also catches NaN.
    if (st_.silent || st_.rr[1] <= 0 || !(st_.frameRate > 0))
        return 0;
    // One frame per bucket: e.g. 60 buckets at 30 frames/s last 2 s, returned as 2000000000 ns
    // rounded to the nearest.
    st_.sweepStartNs = startNs;
    ++st_.sweeps;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): non-negative, half up
    return static_cast<int64_t>(st_.rr[1] / st_.frameRate * 1e9 + 0.5);
}

double WaveMonitorEmulator::tuning_hz_at(int64_t ns) const
{
    std::lock_guard l(lock_);
    // At rest before any trigger (sweepStartNs is -1 after each ramp request), without buckets,
    // and up to the start instant itself.
    if (st_.sweepStartNs < 0 || st_.rr[1] <= 0 || ns <= st_.sweepStartNs)
        return 0;
    const double lasts = st_.rr[1] / st_.frameRate * 1e9;
    // Linear in time and clamped at 1 after the sweep: e.g. range 1000 MHz, a 2 s sweep and 0.5 s
    // elapsed give 2.5e8 Hz.
    const double part = std::min(1.0, static_cast<double>(ns - st_.sweepStartNs) / lasts);
    return st_.rr[0] * 1e6 * part;
}

SerialEmulator::Exchange WaveMonitorEmulator::answer(const std::string &cmd)
{
    Exchange e;
    e.nakReply = {nak};
    SerialBytes &r = e.reply;
    // Silence begins with the first command that starts with silentFrom, that command included,
    // and lasts until clear_device_faults.
    if (!st_.silentFrom.empty() && cmd.rfind(st_.silentFrom, 0) == 0)
        st_.silent = true;
    if (st_.silent)
        return e; // no reply at all
    // Bits: 0 calibrated, 15 laser on, 31 never extended, else 30 once more than extAppearsAfter
    // "MS?" reads are counted; statusReads rises before flags() runs, so with 0 bit 30 shows at
    // the first read.
    auto flags = [&] {
        uint32_t f = 0;
        if (st_.calibrated)
            f |= 1u;
        if (st_.laserOn)
            f |= 0x8000u;
        if (st_.neverExtended)
            f |= 0x80000000u;
        else if (st_.extended && st_.statusReads > st_.extAppearsAfter)
            f |= 0x40000000u;
        return f;
    };
    if (cmd == "LO=0" || cmd == "LO=1") {
        st_.laserTarget = cmd[3] == '1';
        // The switch shows only after switchAfterPolls "LO?" polls; with 0 it takes effect at
        // once.
        st_.pollsLeft = st_.switchAfterPolls;
        if (st_.switchAfterPolls == 0)
            st_.laserOn = st_.laserTarget;
        r = {ack};
    } else if (cmd == "LO?") {
        // With polls 2, the first "LO?" after "LO=1" still reports off and the second reports on;
        // a negative count never switches.
        if (st_.laserOn != st_.laserTarget && st_.switchAfterPolls >= 0 && --st_.pollsLeft <= 0)
            st_.laserOn = st_.laserTarget;
        append_le32(r, st_.laserOn ? 0x8001u : 0x0001u);
        r.push_back(ack);
    } else if (cmd == "MS?") {
        ++st_.statusReads;
        append_le32(r, 0);
        append_le_float(r, st_.value1);
        append_le_float(r, st_.value2);
        append_le_float(r, st_.maxRangeMHz);
        append_le_float(r, st_.minRateMHz);
        append_le_float(r, st_.maxRateMHz);
        append_le32(r, static_cast<uint32_t>(st_.calAge));
        append_le32(r, static_cast<uint32_t>(st_.value7));
        append_le32(r, flags());
        r.push_back(ack);
    } else if (cmd == "CC?") {
        // Extended: four ADC gains, the system gain, four 16-bit offsets low byte first and three
        // phase offsets, 40 bytes before ACK; otherwise only the system gain.
        if (st_.extended && !st_.neverExtended) {
            for (float g : st_.adcGain)
                append_le_float(r, g);
            append_le_float(r, st_.sysGain);
            for (uint16_t o : st_.adcOffs) {
                r.push_back(static_cast<uint8_t>(o));
                r.push_back(static_cast<uint8_t>(o >> 8));
            }
            for (float p : st_.phsOffs)
                append_le_float(r, p);
        } else {
            append_le_float(r, st_.sysGain);
        }
        r.push_back(ack);
    } else if (cmd.rfind("CL=", 0) == 0) {
        // atol gives 0 for a non-numeric value.
        st_.cl = static_cast<int32_t>(std::atol(cmd.c_str() + 3));
        r = {ack};
    } else if (cmd.rfind("SS=", 0) == 0) {
        st_.ss = cmd.substr(3);
        r = {ack};
    } else if (cmd.rfind("RR=", 0) == 0) {
        int a = 0, b = 0;
        // Needs both numbers, e.g. "RR=1000,60"; they are echoed as two little-endian words, and a
        // malformed request gets NAK.
        if (std::sscanf(cmd.c_str() + 3, "%d,%d", &a, &b) == 2) {
            st_.rr[0] = a;
            st_.rr[1] = b;
            st_.sweepStartNs = -1; // a new plan: the laser rests until triggered
            append_le32(r, static_cast<uint32_t>(a));
            append_le32(r, static_cast<uint32_t>(b));
            r.push_back(ack);
        } else {
            r = {nak};
        }
    } else {
        r = {nak};
    }
    // Data carry no check: a garbled byte shows only in the closing ACK.
    e.garbleAt = static_cast<int>(r.size()) - 1;
    // A NAK fault keeps the data and swaps only the closing ACK for NAK; a one-byte reply keeps a
    // bare NAK.
    if (r.size() > 1)
        e.nakReply = SerialBytes(r.begin(), r.end() - 1), e.nakReply.push_back(nak);
    return e;
}

std::vector<SerialEmulator::Exchange> WaveMonitorEmulator::consume(SerialBytes &buf)
{
    std::vector<Exchange> out;
    for (;;) {
        // Each CR ends one command, and bytes after the last CR wait for the next call; answer
        // sees the command without its CR, while the recorded request keeps it.
        auto cr = std::find(buf.begin(), buf.end(), uint8_t{0x0D});
        if (cr == buf.end())
            break;
        SerialBytes request(buf.begin(), cr + 1);
        buf.erase(buf.begin(), cr + 1);
        Exchange e = answer(std::string(request.begin(), request.end() - 1));
        e.request = std::move(request);
        out.push_back(std::move(e));
    }
    return out;
}

void WaveMonitorEmulator::clear_device_faults()
{
    // silentFrom is cleared too, so the next matching command does not silence the monitor again.
    st_.silentFrom.clear();
    st_.silent = false;
}

bool WaveMonitorEmulator::device_control(const std::vector<std::string> &w)
{
    // At least "set NAME VALUE" is needed; extra words are ignored.
    if (w.size() < 3 || w[0] != "set")
        return false;
    if (w[1] == "silent-from") {
        st_.silentFrom = w[2];
        return true;
    }
    // atoi makes a non-numeric value 0, so "set laser on" turns the laser off.
    const int v = std::atoi(w[2].c_str());
    if (w[1] == "laser")
        st_.laserOn = st_.laserTarget = v != 0;
    else if (w[1] == "polls")
        st_.switchAfterPolls = v;
    else if (w[1] == "calibrated")
        st_.calibrated = v != 0;
    else if (w[1] == "extended")
        st_.extended = v != 0;
    else
        return false;
    return true;
}

} // namespace qx::sim
