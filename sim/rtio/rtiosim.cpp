// The simulated driver: units, handles, faults and the transfer record.
#include "rtiosim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "../control_text.h"
#include "boards.h"
#include "rtiosim_internal.h"

namespace {

// Returned by the device_* functions; 0 is success.
constexpr int32_t not_found = 2, invalid_handle = 6, gen_failure = 31, sharing = 32, bad_param = 87,
                  not_connected = 1167;
// device_control refuses any other control code with bad_param.
constexpr uint32_t ioctl_code = 0x9C4A2800u;

// open allows one handle at a time, so a second open gets sharing. unplugged makes device_control
// answer not_connected. failAt is compared with requests, which counts device_control calls that
// pass the parameter checks. failRegister is -1 when no register is set to fail. transfers records
// each completed transfer.
struct Unit {
    std::unique_ptr<qx::sim::rtiosim::Board> board;
    bool open = false;
    bool unplugged = false;
    int failAt = 0; // request number that fails (0: none)
    int requests = 0;
    int failRegister = -1;
    std::vector<rtiosim_transfer_t> transfers;
};

// Guards units, timeFn and timeContext.
std::mutex lock;
std::map<int, Unit> units;
// Null: the boards run without time.
rtiosim_time_fn timeFn = nullptr;
void *timeContext = nullptr;
// The control file, read at the first open after the start or a reset.
qx::sim::control_text::ControlFile control_file("QX_RTIOSIM_CONTROL");

// The context is not used; the time comes from the steady clock.
int64_t real_now_ns(void *)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The boards' time for what follows: the time source's, or none.
void touch_locked(Unit &u)
{
    // Only Tundra boards take a time. It is set under the lock before each board access, so a
    // board sees the time of that request.
    if (auto *t = dynamic_cast<qx::sim::rtiosim::TundraBoard *>(u.board.get()))
        t->set_time(timeFn ? std::optional<int64_t>(timeFn(timeContext)) : std::nullopt);
}

// Parses "0=tundra,1=lcdmi" into fresh units.
bool parse_units(const char *spec, std::map<int, Unit> &out)
{
    // A null spec counts as empty and yields no units. Items are "N=kind" with N a decimal 0..99
    // ending exactly at '='; a repeated N gets the later board. For example, "0=tundra,1=lcdmi"
    // gives units 0 and 1. A trailing comma is accepted, but an empty item between commas is not.
    // On failure out may hold the items parsed so far, so callers discard it.
    std::string text = spec ? spec : "";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(pos, end - pos);
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        char *stop = nullptr;
        const long unit = std::strtol(item.c_str(), &stop, 10);
        if (stop != item.c_str() + eq || unit < 0 || unit > 99)
            return false;
        auto board = qx::sim::rtiosim::make_board(item.c_str() + eq + 1);
        if (!board)
            return false;
        out[static_cast<int>(unit)].board = std::move(board);
        pos = end + 1;
    }
    return true;
}

// QX_RTIOSIM_CLOCK equal to "real" selects the steady clock, anything else no time. Units come
// from QX_RTIOSIM_UNITS; when it is missing or does not parse, a single Tundra at unit 0.
void reset_locked()
{
    units.clear();
    control_file.reset();
    const char *clock = std::getenv("QX_RTIOSIM_CLOCK");
    timeFn = clock && std::strcmp(clock, "real") == 0 ? real_now_ns : nullptr;
    timeContext = nullptr;
    const char *env = std::getenv("QX_RTIOSIM_UNITS");
    if (!env || !parse_units(env, units)) {
        units.clear();
        units[0].board = qx::sim::rtiosim::make_board("tundra");
    }
}

// Defined after the other globals of this file, so they are constructed before reset_locked uses
// them at load.
struct Init {
    Init() { reset_locked(); }
} init;

// The caller holds lock.
Unit *unit_of(int unit)
{
    auto it = units.find(unit);
    return it == units.end() ? nullptr : &it->second;
}

// Also sets the board's time. Null when the unit is missing or its board is another kind.
template <class B> B *board_of(int unit)
{
    Unit *u = unit_of(unit);
    if (u)
        touch_locked(*u);
    return u ? dynamic_cast<B *>(u->board.get()) : nullptr;
}

// Takes lock itself, so it is only for callers that do not hold it, such as apply_control.
template <class B> bool has_board(int unit)
{
    std::lock_guard l(lock);
    Unit *u = unit_of(unit);
    return u && dynamic_cast<B *>(u->board.get());
}

bool has_unit(int unit)
{
    std::lock_guard l(lock);
    return unit_of(unit) != nullptr;
}

// A Tundra preset by the name of its rtiosim_tundra_t field.
bool tundra_field(rtiosim_tundra_t &s, const std::string &name, const std::string &value)
{
    using qx::sim::control_text::number;
    // Pointers to the uint8_t fields, each settable from 0 to 255.
    static const std::pair<const char *, uint8_t rtiosim_tundra_t::*> fields[] = {
        {"zoomAt", &rtiosim_tundra_t::zoomAt},
        {"overCurrent", &rtiosim_tundra_t::overCurrent},
        {"zoomStall", &rtiosim_tundra_t::zoomStall},
        {"stackFault", &rtiosim_tundra_t::stackFault},
        {"groundFault", &rtiosim_tundra_t::groundFault},
        {"hvOffForced", &rtiosim_tundra_t::hvOffForced},
        {"controllerSupplyFault", &rtiosim_tundra_t::controllerSupplyFault},
        {"instrumentSupplyFault", &rtiosim_tundra_t::instrumentSupplyFault},
        {"stateA5", &rtiosim_tundra_t::stateA5},
        {"stateE", &rtiosim_tundra_t::stateE},
        {"boardType", &rtiosim_tundra_t::boardType},
        {"versions", &rtiosim_tundra_t::versions},
        {"running", &rtiosim_tundra_t::running},
    };
    for (const auto &[field_name, field] : fields)
        if (name == field_name)
            return number(value, s.*field, 0, 255);
    return false;
}

// Every command but "units" takes a unit 0..99 as its first argument. Unit and board checks are
// made here because the rtiosim_* setters ignore a missing unit, and the line would otherwise
// count as accepted.
int apply_control(const char *name, const char *text)
{
    using namespace qx::sim::control_text;
    return run(
        text,
        [](const Words &w) {
            const std::string &cmd = w[0];
            const std::size_t n = w.size() - 1;
            int unit = 0, channel = 0;
            if (n >= 1 && cmd != "units" && !number(w[1], unit, 0, 99))
                return false;
            // "units" without an argument passes an empty spec, which leaves no units.
            if (cmd == "units" && n <= 1)
                return rtiosim_set_units(n ? w[1].c_str() : "") == 0;
            if (cmd == "fail-request" && n == 2) {
                int count = 0;
                // A count of 0 disarms the request failure.
                if (!has_unit(unit) || !number(w[2], count, 0, INT32_MAX))
                    return false;
                rtiosim_fail_request(unit, count);
            } else if (cmd == "fail-register" && n == 2) {
                int reg = 0;
                // A register of -1 disarms the register failure.
                if (!has_unit(unit) || !number(w[2], reg, -1, INT32_MAX))
                    return false;
                rtiosim_fail_register(unit, reg);
            } else if ((cmd == "unplug" || cmd == "replug") && n == 1) {
                if (!has_unit(unit))
                    return false;
                if (cmd == "unplug")
                    rtiosim_unplug(unit);
                else
                    rtiosim_replug(unit);
            } else if (cmd == "zoom-polls" && n == 2) {
                int polls = 0;
                if (!has_board<qx::sim::rtiosim::TundraBoard>(unit) || !number(w[2], polls, 0, INT32_MAX))
                    return false;
                rtiosim_tundra_set_zoom_polls(unit, polls);
            } else if (cmd == "tundra" && n == 3) {
                rtiosim_tundra_t s{};
                // Read, change one field, write back, so the other fields keep their values.
                if (rtiosim_tundra_get(unit, &s) != 0 || !tundra_field(s, w[2], w[3]))
                    return false;
                rtiosim_tundra_set(unit, &s);
            } else if (cmd.rfind("lcdmi-", 0) == 0 && n == 3) {
                const std::string what = cmd.substr(6);
                // Status channel 0 is the general byte; the other values have channels 1..3.
                const int first = what == "status" ? 0 : 1;
                if (!has_board<qx::sim::rtiosim::LcdmiBoard>(unit) || !number(w[2], channel, first, 3))
                    return false;
                if (what == "count" || what == "velocity") {
                    int32_t v = 0;
                    if (!number(w[3], v, INT32_MIN, INT32_MAX))
                        return false;
                    (what == "count" ? rtiosim_lcdmi_set_count : rtiosim_lcdmi_set_velocity)(unit, channel,
                                                                                             v);
                } else if (what == "status") {
                    uint8_t v = 0;
                    if (!number(w[3], v, 0, UINT8_MAX))
                        return false;
                    rtiosim_lcdmi_set_status(unit, channel, v);
                } else if (what == "signal") {
                    uint16_t v = 0;
                    if (!number(w[3], v, 0, UINT16_MAX))
                        return false;
                    rtiosim_lcdmi_set_signal(unit, channel, v);
                } else {
                    return false;
                }
            } else {
                return false;
            }
            return true;
        },
        name);
}

} // namespace

namespace qx::sim::rtiosim {

// Null for an unknown kind, which makes parse_units refuse the spec.
std::unique_ptr<Board> make_board(const char *kind)
{
    if (std::strcmp(kind, "tundra") == 0)
        return std::make_unique<TundraBoard>();
    if (std::strcmp(kind, "lcdmi") == 0)
        return std::make_unique<LcdmiBoard>();
    return nullptr;
}

int32_t device_open(const char *name, intptr_t *handle)
{
    // Read before lock is taken, because the control commands call rtiosim_* functions that lock
    // it themselves.
    control_file.read_once(apply_control);
    std::lock_guard l(lock);
    int unit = -1;
    char tail = 0;
    // sscanf returns 1 only when nothing follows the unit number, so a name with trailing
    // characters is not found.
    if (!name || !handle || std::sscanf(name, "\\\\.\\WRTdev%d%c", &unit, &tail) != 1)
        return not_found;
    Unit *u = unit_of(unit);
    if (!u)
        return not_found;
    if (u->open)
        return sharing;
    // The handle encodes the unit: unit 1 gets 0x5001, which device_control and device_close map
    // back.
    u->open = true;
    *handle = 0x5000 + unit;
    return 0;
}

int32_t device_control(intptr_t handle, uint32_t code, const void *in, size_t inSize, void *out,
                       size_t outSize, size_t *returned)
{
    std::lock_guard l(lock);
    Unit *u = unit_of(static_cast<int>(handle - 0x5000));
    if (!u || !u->open)
        return invalid_handle;
    if (u->unplugged)
        return not_connected;
    // The request is counted only after these checks; an unknown operation code is counted too,
    // since its check comes after the failure test.
    if (code != ioctl_code || !in || !out || inSize < 12 || outSize < 12)
        return bad_param;
    rtiosim_transfer_t t{};
    std::memcpy(&t, in, 12);
    ++u->requests;
    // A failed request neither reaches the board nor is recorded. A request-number failure fires
    // once and is disarmed; a register failure stays until it is changed. For example, with 5
    // requests made, rtiosim_fail_request(unit, 2) fails the seventh.
    if (u->failAt == u->requests || static_cast<int64_t>(t.reg) == u->failRegister) {
        if (u->failAt == u->requests)
            u->failAt = 0;
        return gen_failure;
    }
    int width = 0;
    switch (t.operation) {
    case 1:
    case 4:
        width = 1;
        break;
    case 2:
    case 5:
        width = 2;
        break;
    case 3:
    case 6:
        width = 4;
        break;
    default:
        return bad_param;
    }
    touch_locked(*u);
    // Operations 1..3 read and 4..6 write; the reply carries the value read, or echoes the value
    // written.
    if (t.operation <= 3)
        t.value = u->board->read(t.reg, width);
    else
        u->board->write(t.reg, width, t.value);
    u->transfers.push_back(t);
    std::memcpy(out, &t, 12);
    if (returned)
        *returned = 12;
    return 0;
}

int32_t device_close(intptr_t handle)
{
    std::lock_guard l(lock);
    Unit *u = unit_of(static_cast<int>(handle - 0x5000));
    // The unplugged flag does not matter here; only an open handle is needed.
    if (!u || !u->open)
        return invalid_handle;
    u->open = false;
    return 0;
}

} // namespace qx::sim::rtiosim

extern "C" {

void rtiosim_reset(void)
{
    std::lock_guard l(lock);
    reset_locked();
}

void rtiosim_set_time_source(rtiosim_time_fn now_ns, void *context)
{
    std::lock_guard l(lock);
    timeFn = now_ns;
    timeContext = context;
}

int rtiosim_set_units(const char *spec)
{
    // The spec is parsed outside the lock into a fresh map, which replaces the units only on
    // success. Replacing drops open handles, armed failures and transfer records.
    std::map<int, Unit> fresh;
    if (!parse_units(spec, fresh))
        return -1;
    std::lock_guard l(lock);
    units = std::move(fresh);
    return 0;
}

int rtiosim_is_open(int unit)
{
    std::lock_guard l(lock);
    Unit *u = unit_of(unit);
    return u && u->open ? 1 : 0;
}

void rtiosim_fail_request(int unit, int n)
{
    std::lock_guard l(lock);
    // n counts from the requests made so far; n of 0 or less disarms.
    if (Unit *u = unit_of(unit))
        u->failAt = n > 0 ? u->requests + n : 0;
}

void rtiosim_fail_register(int unit, int reg)
{
    std::lock_guard l(lock);
    if (Unit *u = unit_of(unit))
        u->failRegister = reg;
}

void rtiosim_unplug(int unit)
{
    std::lock_guard l(lock);
    if (Unit *u = unit_of(unit))
        u->unplugged = true;
}

void rtiosim_replug(int unit)
{
    std::lock_guard l(lock);
    if (Unit *u = unit_of(unit))
        u->unplugged = false;
}

int rtiosim_transfers(int unit, rtiosim_transfer_t *out, int capacity)
{
    std::lock_guard l(lock);
    Unit *u = unit_of(unit);
    if (!u)
        return 0;
    // Copies at most capacity records but returns the total, so a caller can see that its buffer
    // was short; with capacity 0, out is not touched.
    for (int i = 0; i < capacity && static_cast<std::size_t>(i) < u->transfers.size(); ++i)
        out[i] = u->transfers[static_cast<std::size_t>(i)];
    return static_cast<int>(u->transfers.size());
}

void rtiosim_clear_transfers(int unit)
{
    std::lock_guard l(lock);
    if (Unit *u = unit_of(unit))
        u->transfers.clear();
}

void rtiosim_lcdmi_set_count(int unit, int channel, int32_t count)
{
    std::lock_guard l(lock);
    // The setters ignore a missing unit, another kind of board and a channel outside 1..3.
    if (auto *b = board_of<qx::sim::rtiosim::LcdmiBoard>(unit); b && channel >= 1 && channel <= 3)
        b->count[static_cast<std::size_t>(channel - 1)] = count;
}

void rtiosim_lcdmi_set_velocity(int unit, int channel, int32_t perRead)
{
    std::lock_guard l(lock);
    if (auto *b = board_of<qx::sim::rtiosim::LcdmiBoard>(unit); b && channel >= 1 && channel <= 3)
        b->velocity[static_cast<std::size_t>(channel - 1)] = perRead;
}

void rtiosim_lcdmi_set_status(int unit, int channel, uint8_t status)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::LcdmiBoard>(unit);
    if (!b)
        return;
    if (channel == 0)
        b->general = status;
    else if (channel >= 1 && channel <= 3)
        b->status[static_cast<std::size_t>(channel - 1)] = status;
}

void rtiosim_lcdmi_set_signal(int unit, int channel, uint16_t strength)
{
    std::lock_guard l(lock);
    if (auto *b = board_of<qx::sim::rtiosim::LcdmiBoard>(unit); b && channel >= 1 && channel <= 3)
        b->signal[static_cast<std::size_t>(channel - 1)] = strength;
}

int64_t rtiosim_lcdmi_written(int unit, int reg)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::LcdmiBoard>(unit);
    if (!b)
        return -1;
    auto it = b->written.find(static_cast<uint32_t>(reg));
    // -1 when there is no LCDMI board or the register was not written since the board was made or
    // since command 4 forgot it.
    return it == b->written.end() ? -1 : static_cast<int64_t>(it->second);
}

int rtiosim_tundra_get(int unit, rtiosim_tundra_t *state)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit);
    if (!b || !state)
        return -1;
    *state = b->s;
    return 0;
}

int rtiosim_tundra_set(int unit, const rtiosim_tundra_t *state)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit);
    if (!b || !state)
        return -1;
    b->s.zoomAt = state->zoomAt;
    b->s.overCurrent = state->overCurrent;
    b->s.zoomStall = state->zoomStall;
    b->s.stackFault = state->stackFault;
    b->s.groundFault = state->groundFault;
    b->s.hvOffForced = state->hvOffForced;
    b->s.controllerSupplyFault = state->controllerSupplyFault;
    b->s.instrumentSupplyFault = state->instrumentSupplyFault;
    b->s.stateA5 = state->stateA5;
    b->s.stateE = state->stateE;
    b->s.boardType = state->boardType;
    b->s.versions = state->versions;
    // A ramp stops when running is cleared here, before the flag is updated.
    if (b->s.running && !state->running)
        b->stop_play();
    b->s.running = state->running;
    return 0;
}

void rtiosim_tundra_set_zoom_polls(int unit, int polls)
{
    std::lock_guard l(lock);
    if (auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit))
        b->zoomPolls = polls;
}

int rtiosim_tundra_scanner_at(int unit, int64_t ns, int32_t *level, int64_t *start_ns)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit);
    // Without a Tundra board, returns 0 and leaves level and start_ns untouched; either pointer
    // may be null.
    if (!b)
        return 0;
    int32_t v = 0;
    int64_t from = -1;
    const bool playing = b->scanner_at(ns, v, from);
    if (level)
        *level = v;
    if (start_ns)
        *start_ns = from;
    return playing ? 1 : 0;
}

int rtiosim_tundra_ramp_word(int unit, uint32_t address)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit);
    // -1 for a missing board or an address past the 65536 words.
    return b && address < b->memory.size() ? b->memory[address] : -1;
}

int rtiosim_tundra_dac_values(int unit, int16_t *out, int capacity)
{
    std::lock_guard l(lock);
    auto *b = board_of<qx::sim::rtiosim::TundraBoard>(unit);
    if (!b)
        return 0;
    // Same contract as rtiosim_transfers: copies up to capacity and returns the total.
    for (int i = 0; i < capacity && static_cast<std::size_t>(i) < b->dacValues.size(); ++i)
        out[i] = b->dacValues[static_cast<std::size_t>(i)];
    return static_cast<int>(b->dacValues.size());
}

int rtiosim_control(const char *text)
{
    // Runs the text as the control file would be run, but without a file name.
    return apply_control(nullptr, text);
}

} // extern "C"
