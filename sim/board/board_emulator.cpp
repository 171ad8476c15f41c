/*
 * Emulates one board family's serial protocol on top of a faulty line device. on_input cuts the
 * incoming bytes into whole requests; handle picks a fault through next_fault, records the request
 * and asks answer for the reply, which answer builds from state_ under lock_ and the family's
 * command table; handle then sends that reply unchanged or distorted by the fault. Ramp playback
 * and the Orbex counter never tick: both are worked out from the qx clock whenever they are read.
 * lock_ guards state_, the fault queues, replies_, after_ and both callbacks, and answer takes it
 * itself, so handle calls it without holding it.
 */
#include "board_emulator.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/byte_order.h"
#include "platform/clock.h"

namespace qx::sim {

using qx::serial::Family;

namespace {

// Prebuilt answers whose count byte of 2 covers a code and a closing byte; they are sent as they
// stand, not built through frame().
const Bytes ack{2, 0xFF, 0xFF};
const Bytes nak{2, 0xFE, 0xFE};

} // namespace

// Layout: count (payload + 2, for the code and checksum), code, payload, checksum over the code
// and payload. Code 7 with payload {1} gives 4 bytes: 3, 7, 1 and the checksum of bytes 1 and 2.
Bytes BoardEmulator::frame(int code, const Bytes &payload)
{
    Bytes f(payload.size() + 3);
    f[0] = static_cast<uint8_t>(payload.size() + 2);
    f[1] = static_cast<uint8_t>(code);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f[2 + i] = payload[i];
    f.back() = qx::serial::checksum(f.data() + 1, f.size() - 2);
    return f;
}

BoardEmulator::BoardEmulator(Family family) : FaultyLineDevice(500), family_(family)
{
    // The board byte is set before start() so the first request already sees it.
    state_.instrBd = static_cast<uint8_t>(qx::serial::board_of_family(family));
    start();
}

BoardEmulator::~BoardEmulator()
{
    stop();
}

void BoardEmulator::inject_on(int code, Fault fault, int param)
{
    std::lock_guard l(lock_);
    // operator[] makes the code's queue on first use; faults then pop in the order given.
    codeFaults_[code].push(fault, param);
}

void BoardEmulator::clear_faults()
{
    // The base class drops its own queued and standing faults; the per-code queues are this
    // class's own.
    FaultyLineDevice::clear_faults();
    std::lock_guard l(lock_);
    codeFaults_.clear();
}

namespace {

int64_t now_ns()
{
    // The qx clock, not a system clock, so whatever drives that clock also drives playback and the
    // Orbex counter.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(qx::platform::clock().now()).count();
}

// The time one point plays: the board's point clock runs at 4000 / (65536 - rate) kHz.
int64_t point_ns(const RampSlot &slot)
{
    // The rate is the big-endian word at bytes 11 and 12 of the load record; a shorter record
    // counts as rate 0. Rate 65136: 400 * 250 = 100000 ns, that is 4000 / 400 = 10 kHz. Rate 0:
    // 16.384 ms a point.
    const unsigned rate = slot.loadRecord.size() >= 13 ? get_be16(&slot.loadRecord[11]) : 0;
    return static_cast<int64_t>(65536 - rate) * 250;
}

} // namespace

void BoardEmulator::start_playback(BoardState &s, int slot)
{
    auto it = s.slots.find(slot);
    // A missing slot and a slot without points both take the tuning path; when there is no trigger
    // or it answers 0 or less, nothing changes and the previous playback stands.
    if (it == s.slots.end() || it->second.points.empty()) {
        // A tuning ramp: the scanner stays where it is while the laser sweeps.
        const int64_t start = now_ns();
        const int64_t lasts = tuningTrigger_ ? tuningTrigger_(start) : 0;
        if (lasts <= 0)
            return;
        // The hold is taken before playSlot changes, so it is the position of whatever played
        // before.
        s.scannerHold = position_at(s, start);
        s.playSlot = slot;
        s.playTuning = true;
        s.playStartNs = start;
        s.playEndNs = start + lasts;
        return;
    }
    s.playSlot = slot;
    s.playTuning = false;
    s.playStartNs = now_ns();
    // 100 points at rate 65136 play for 100 * 0.1 ms = 10 ms.
    s.playEndNs = s.playStartNs + point_ns(it->second) * static_cast<int64_t>(it->second.points.size());
}

void BoardEmulator::set_tuning_trigger(std::function<int64_t(int64_t)> trigger)
{
    std::lock_guard l(lock_);
    tuningTrigger_ = std::move(trigger);
}

void BoardEmulator::set_light_regulation(std::function<int(int)> regulation)
{
    std::lock_guard l(lock_);
    lightRegulation_ = std::move(regulation);
}

bool BoardEmulator::playing(const BoardState &s, int64_t now)
{
    // A points ramp stops playing once its slot is deleted; a tuning sweep has no slot entry to
    // lose.
    return s.playSlot >= 0 && now < s.playEndNs && (s.playTuning || s.slots.count(s.playSlot) != 0);
}

uint16_t BoardEmulator::position_at(const BoardState &s, int64_t now)
{
    auto it = s.playSlot >= 0 ? s.slots.find(s.playSlot) : s.slots.end();
    // Tuning sweeps and stopped ramps report the held position.
    if (it == s.slots.end() || it->second.points.empty())
        return s.scannerHold;
    const auto &points = it->second.points;
    // After the end the scanner stays on the last point.
    if (now >= s.playEndNs)
        return points.back();
    // Whole points elapsed since the start; std::min keeps the index inside the points.
    const auto index = static_cast<std::size_t>((now - s.playStartNs) / point_ns(it->second));
    return points[std::min(index, points.size() - 1)];
}

bool BoardEmulator::ramp_playing() const
{
    std::lock_guard l(lock_);
    return playing(state_, now_ns());
}

uint16_t BoardEmulator::scanner_position() const
{
    std::lock_guard l(lock_);
    return position_at(state_, now_ns());
}

uint32_t BoardEmulator::orbex_at(const BoardState &s, int64_t now)
{
    // All in unsigned 64-bit arithmetic, which wraps modulo 2^64 and so keeps the low
    // 31 bits exact whatever the sign or size of the terms.
    const int64_t elapsed = now - s.orbexBaseNs;
    // Splitting off whole seconds keeps part * rate below 1e9 * 2^31, inside int64. Elapsed 2.5 s
    // at 100 counts a second: 200 + 50 = 250.
    const int64_t whole = elapsed / 1'000'000'000, part = elapsed % 1'000'000'000;
    uint64_t c = s.orbexBase;
    c += static_cast<uint64_t>(whole) * static_cast<uint64_t>(static_cast<int64_t>(s.orbexRate));
    c += static_cast<uint64_t>(part * s.orbexRate / 1'000'000'000);
    // Signed DAC steps from the reference, so moving back counts the other way.
    const int64_t steps = static_cast<int64_t>(position_at(s, now)) - s.orbexScannerRef;
    c += static_cast<uint64_t>(steps * s.orbexPerStep);
    return static_cast<uint32_t>(c & 0x7FFFFFFFu);
}

void BoardEmulator::rebase_orbex(BoardState &s, int64_t now)
{
    // The count is read with the old parameters before the base time and scanner reference move to
    // now, so a parameter change never makes the count jump.
    s.orbexBase = orbex_at(s, now);
    s.orbexBaseNs = now;
    s.orbexScannerRef = position_at(s, now);
}

uint32_t BoardEmulator::orbex_count() const
{
    std::lock_guard l(lock_);
    return orbex_at(state_, now_ns());
}

void BoardEmulator::set_orbex_count(uint32_t count)
{
    std::lock_guard l(lock_);
    rebase_orbex(state_, now_ns());
    // Overwritten after the rebase, which has already moved the base time and scanner reference to
    // now.
    state_.orbexBase = count & 0x7FFFFFFFu;
}

void BoardEmulator::set_orbex_rate(int32_t countsPerSecond)
{
    std::lock_guard l(lock_);
    rebase_orbex(state_, now_ns());
    state_.orbexRate = countsPerSecond;
}

void BoardEmulator::set_orbex_scanner_gain(int32_t countsPerStep)
{
    std::lock_guard l(lock_);
    rebase_orbex(state_, now_ns());
    state_.orbexPerStep = countsPerStep;
}

void BoardEmulator::set_orbex_status(uint8_t a, uint8_t b)
{
    std::lock_guard l(lock_);
    state_.orbexA = a;
    state_.orbexB = b;
}

uint16_t BoardEmulator::scanner_position_at(int64_t ns) const
{
    std::lock_guard l(lock_);
    return position_at(state_, ns);
}

std::optional<int64_t> BoardEmulator::ramp_start_ns() const
{
    std::lock_guard l(lock_);
    // Null also after an abort, a stop through I/O 4240 or deleting the playing slot, since each
    // of them resets playSlot.
    if (state_.playSlot < 0)
        return std::nullopt;
    return state_.playStartNs;
}

void BoardEmulator::set_reply(int code, Bytes payload)
{
    std::lock_guard l(lock_);
    // answer uses this only after the checksum and length checks, so a malformed request is still
    // refused with NAK.
    replies_[code] = std::move(payload);
}

void BoardEmulator::send_report(int code, uint8_t value)
{
    // Builds and sends the frame directly, without taking lock_.
    send(frame(code, {value}));
}

void BoardEmulator::with_state(const std::function<void(BoardState &)> &f)
{
    std::lock_guard l(lock_);
    // f runs while lock_ is held.
    f(state_);
}

BoardState BoardEmulator::state() const
{
    std::lock_guard l(lock_);
    // A copy, taken under the lock.
    return state_;
}

void BoardEmulator::on_input(Bytes &buf)
{
    const int rampData = qx::serial::ramp_data_code(family_);
    // Stops while the line is down; bytes left over stay in buf for the next call.
    while (!buf.empty() && !down()) {
        std::size_t need;
        // A count below 2 cannot hold a code and checksum; one byte is dropped at a time until a
        // usable count byte leads.
        if (buf[0] < 2) {
            buf.erase(buf.begin());
            continue;
        }
        if (buf.size() >= 2 && buf[1] == rampData && buf[0] == 4) {
            if (buf.size() < 4)
                break;
            // Ramp data: count, code, 16-bit point count, header checksum, 2n point bytes, data
            // checksum. With 3 points: 6 + 6 = 12 bytes.
            need = 6 + 2u * get_be16(&buf[2]);
        } else {
            need = buf[0] + 1u;
        }
        if (buf.size() < need)
            break;
        // Only whole requests go to handle.
        Bytes request(buf.begin(), buf.begin() + static_cast<long>(need));
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(need));
        handle(request);
    }
}

std::optional<std::pair<Fault, int>> BoardEmulator::next_fault(const Bytes &request)
{
    std::lock_guard l(lock_);
    // A fault queued for any answer first, then one for this code, then the standing one.
    auto forCode = request.size() > 1 ? codeFaults_.find(request[1]) : codeFaults_.end();
    // A fault queued for any answer comes first, so a per-code fault waits in its queue.
    std::optional<std::pair<Fault, int>> queued = faults_.take_queued();
    if (!queued && forCode != codeFaults_.end())
        queued = forCode->second.take_queued();
    if (!queued)
        queued = faults_.standing();
    return queued;
}

void BoardEmulator::handle(const Bytes &request)
{
    // The fault is taken before answer runs: with nak or silence the request is recorded but never
    // executed, so state_ stays unchanged.
    const std::optional<std::pair<Fault, int>> fault = next_fault(request);
    record(true, request);
    if (fault && fault->first == Fault::nak) {
        send(nak);
        return;
    }
    if (fault && fault->first == Fault::silence)
        return;
    Bytes reply = answer(request);
    std::vector<Bytes> after;
    {
        std::lock_guard l(lock_);
        // Reports that answer queued are taken out under the lock; only the fault-free path sends
        // them, and under any fault, Fault::none included, they are dropped.
        after.swap(after_);
    }
    if (!fault) {
        send(reply);
        for (auto &report : after)
            send(report);
        return;
    }
    const auto [kind, param] = *fault;
    switch (kind) {
    case Fault::bad_checksum:
        // The checksum is bumped by one, so it cannot match.
        reply.back() = static_cast<uint8_t>(reply.back() + 1);
        send(reply);
        break;
    case Fault::drop_byte:
        reply.pop_back();
        send(reply);
        break;
    case Fault::garble:
        // Flips the first payload byte, or the code when there is no payload; the checksum is left
        // as it was.
        reply[reply.size() > 2 ? 2 : 1] ^= 0x5A;
        send(reply);
        break;
    case Fault::slow:
        send_slowly(reply, param);
        break;
    case Fault::disconnect:
        // A 5-byte reply sends its first 3 bytes before the line goes down.
        disconnect(Bytes(reply.begin(), reply.begin() + static_cast<long>(reply.size() / 2 + 1)));
        break;
    case Fault::wrong_code:
        // Reframed with the code plus one, so the checksum is right again.
        reply = frame((reply[1] + 1) & 0xFF, Bytes(reply.begin() + 2, reply.end() - 1));
        send(reply);
        break;
    case Fault::unsolicited_first: {
        const int code = qx::serial::family_info(family_).unsolicited.front().code;
        // param reports, or one when param is 0, each the family's first unsolicited code with
        // value 1.
        for (int i = 0; i < (param ? param : 1); ++i)
            send(frame(code, {1}));
        send(reply);
        break;
    }
    case Fault::late:
        hold_late(reply, param);
        break;
    case Fault::oversize:
        // The count byte comes out as param; at 2 or below the payload is 125 bytes, so the count
        // is 127.
        send(frame(reply[1], Bytes(static_cast<std::size_t>(param > 2 ? param - 2 : 125), 0xAA)));
        break;
    case Fault::glitch:
        reply.insert(reply.begin(), static_cast<uint8_t>(param));
        send(reply);
        break;
    case Fault::none:
        send(reply);
        break;
    case Fault::nak:
    case Fault::silence:
        break;
    }
}

// The board's answer to one well-formed or ill-formed request.
Bytes BoardEmulator::answer(const Bytes &q)
{
    const int code = q[1];
    const int rampData = qx::serial::ramp_data_code(family_);
    std::lock_guard l(lock_);
    BoardState &s = state_;
    // Ramp data is checked separately because its count byte does not cover the points.
    if (code == rampData && q[0] == 4) {
        std::size_t n = get_be16(&q[2]);
        // The header checksum covers the code and the count word; 1 to 512 points are accepted.
        if (qx::serial::checksum(&q[1], 3) != q[4] || qx::serial::checksum(&q[5], 2 * n) != q[5 + 2 * n] ||
            n == 0 || n > 512)
            return nak;
        // Points are stored only while a load is open, but the ramp data answer comes either way.
        if (s.loadingSlot >= 0) {
            auto &pts = s.slots[s.loadingSlot].points;
            for (std::size_t i = 0; i < n; ++i)
                pts.push_back(get_be16(&q[5 + 2 * i]));
        }
        return frame(code, {s.rampDataStatus});
    }
    // Every other request: checksum over the code and payload.
    if (qx::serial::checksum(&q[1], q.size() - 2) != q.back())
        return nak;
    const auto *cmd = qx::serial::find_command(family_, code);
    // reqN is the count byte the table expects; 0 marks a command that is not taken as a request.
    if (!cmd || cmd->reqN == 0 || cmd->reqN != q[0])
        return nak;
    if (auto it = replies_.find(code); it != replies_.end())
        return frame(code, it->second);

    std::string_view name = cmd->name;
    // op is the table name without its first four and last four characters.
    std::string_view op = name.substr(4, name.size() - 8);
    const uint8_t *a = q.data() + 2; // the payload
    Bytes d;                         // the data answer's payload
    auto u8 = [&](uint8_t v) { d.push_back(v); };

    if (answer_scanner(s, op, a, d) || answer_register(s, op, cmd->reqN - 2u, a, d)) {
        // a scanner command, or one that only reads or writes its register
    } else if (op == "READ_IO") {
        u8(a[0]);
        u8(a[1]);
        u8(s.io[get_be16(a)]);
    } else if (op == "WRITE_IO") {
        s.io[get_be16(a)] = a[2];
        // 255 written to I/O 4240 freezes the scanner and counts a stop only when a ramp is busy
        // or playing.
        if (get_be16(a) == 4240 && a[2] == 255 && (s.busyLeft != 0 || playing(s, now_ns()))) {
            // the ramp is stopped where it stands
            s.busyLeft = 0;
            s.scannerHold = position_at(s, now_ns());
            s.playSlot = -1;
            ++s.rampStops;
        }
    } else if (op == "LLC_SET") {
        // With a count of 4 the level is a 16-bit word, else one byte.
        s.llcOutput = s.llcRaw = cmd->reqN == 4 ? get_be16(a) : a[0];
    } else if (op == "LLC_READ") {
        s.llcRaw = static_cast<uint16_t>(s.llcRaw + s.llcDrift);
        if (cmd->respN == 4)
            append_be16(d, s.llcRaw);
        else
            u8(static_cast<uint8_t>(s.llcRaw));
    } else if (op == "LLC_MODE_SET") {
        // The XRTV board reads its level back inverted, as it takes it in its own
        // set command; the mode command carries the level as it is.
        const auto &row = qx::serial::family_info(family_);
        const auto wire = [&](int level) {
            // On inverted families level L goes on the wire as levels - 1 - L.
            return static_cast<uint16_t>(row.llcInverted ? row.llcLevels - 1 - level : level);
        };
        s.llcMode = a[0];
        s.llcModeValue = cmd->reqN == 5 ? get_be16(a + 1) : a[1];
        // Manual: the board holds the level given.  Automatic: the value is the
        // picture's target, and the board drives its light to the level that holds
        // the picture there; that is the level it reads back.
        if (s.llcMode == 0)
            s.llcOutput = s.llcRaw = wire(s.llcModeValue);
        else if (lightRegulation_)
            s.llcOutput = s.llcRaw = wire(std::clamp(lightRegulation_(s.llcModeValue), 0,
                                                     row.llcLevels > 256 ? row.llcLevels - 1 : 0xFF));
    } else if (op == "RAMP_LOAD") {
        s.loadingSlot = a[0];
        // A new load replaces the slot: the first 13 payload bytes are kept (the rate sits in
        // bytes 11 and 12), and there are no points and no complete flag yet.
        s.slots[a[0]] = RampSlot{Bytes(a, a + 13), {}, false};
    } else if (op == "RAMP_COMPLETE") {
        if (s.loadingSlot >= 0)
            s.slots[s.loadingSlot].complete = true;
        s.loadingSlot = -1;
    } else if (op == "RAMP_DELETE") {
        // Deleting the slot that plays freezes the scanner where it stands.
        if (a[0] == s.playSlot) {
            s.scannerHold = position_at(s, now_ns());
            s.playSlot = -1;
        }
        s.slots.erase(a[0]);
    } else if (op == "RAMP_IDLE") {
        // busyLeft -1 never counts down, so the board answers busy until 255 is written to I/O
        // 4240; a positive count counts down one query at a time.
        if (s.busyLeft != 0) {
            if (s.busyLeft > 0)
                --s.busyLeft;
            u8(0);
        } else {
            u8(playing(s, now_ns()) ? 0 : s.rampIdle);
        }
    } else if (op == "RAMP_START") {
        auto slot = s.slots.find(a[0]);
        // With a tuned laser on the trigger, a slot without points is a tuning ramp.
        const bool tuning = tuningTrigger_ && (slot == s.slots.end() || slot->second.points.empty());
        // A tuning start never needs a complete slot.
        if (s.refuseEmptyStart && !tuning && (slot == s.slots.end() || !slot->second.complete))
            return nak;
        s.startedSlot = a[0];
        s.busyLeft = s.busyIdleQueries;
        start_playback(s, a[0]);
    } else if (op == "RAMP_ABORT") {
        ++s.rampAborts;
        s.scannerHold = position_at(s, now_ns());
        s.playSlot = -1;
    } else if (op == "RAMP_REQUEST") {
        // The first respN - 2 bytes of rampRequest.
        d.assign(s.rampRequest.begin(), s.rampRequest.begin() + (cmd->respN - 2));
    } else if (op == "RAMP_UPDATERATE") {
        s.rampUpdateRate.assign(a, a + 3);
        u8(s.rampUpdateRateStatus);
    } else if (op == "PZT_SET") {
        for (int i = 0; i < (cmd->reqN - 2) / 2; ++i)
            s.pzt[static_cast<std::size_t>(i)] = get_be16(a + std::ptrdiff_t{2} * i);
    } else if (op == "MOTOR_MOVE") {
        if (a[0] < 2)
            s.motor[a[0]] = a[cmd->reqN == 5 ? 2 : 1];
        // Switched on, the board reports where the turret (motor 0) or the zoom
        // (motor 1) arrived, right after its answer.
        if (family_ == Family::xrtv && a[0] < 2 && (a[0] == 0 ? s.turretReports : s.zoomReports))
            after_.push_back(frame(a[0] == 0 ? 156 : 155, {s.motor[a[0]]}));
    } else if (op == "MOTOR_READ") {
        u8(s.motor[cmd->reqN == 3 ? (a[0] & 1) : 0]);
    } else if (op == "AV_MOVING") {
        // The comma expression uses up one poll and answers 1.
        u8(s.avMovingPolls > 0 ? (--s.avMovingPolls, 1) : 0);
    } else if (op == "RS_MOVING") {
        u8(s.rsMovingPolls > 0 ? (--s.rsMovingPolls, 1) : 0);
    } else if (op == "ORBEX_POS") {
        append_be32(d, orbex_at(s, now_ns()));
        u8(s.orbexA);
        u8(s.orbexB);
    } else if (op == "PZT3_RAMP") {
        for (std::size_t i = 0; i < 3; ++i)
            s.pzt3Ramp[i] = get_be16(a + 2 * i);
    } else if (op == "PC_ADC_READ") {
        d = s.adcRead[a[0] & 1];
    }

    // Commands without a data answer get ACK.
    if (cmd->respN == 0)
        return ack;
    // Pads or cuts d to the length the table gives, so an op left unhandled answers zeros of the
    // right size.
    d.resize(static_cast<std::size_t>(cmd->respN - 2), 0);
    return frame(code, d);
}

} // namespace qx::sim
