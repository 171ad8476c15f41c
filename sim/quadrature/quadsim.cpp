// The simulated card set and what the library stand-in asks of it.
#include "quadsim.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "../control_text.h"
#include "quadsim_internal.h"

namespace {

// Each card has two channels. get_position reports counter minus origin, and mode stays -1 until
// InitializeSEI succeeds for that card.
struct CardState {
    std::array<int32_t, 2> counter{};
    std::array<int32_t, 2> origin{};
    int mode = -1;
};

// One card set for the whole process, guarded by lock. Bit d of cards marks a card at device digit
// d, so 0x3 is digits 0 and 1. calls counts each library function by name. failAt holds, per name,
// the call number that fails; only one failure can be armed per function at a time.
struct Sim {
    std::mutex lock;
    uint32_t cards = 0x3;
    std::array<CardState, 10> card{};
    bool initialized = false;
    std::map<std::string, int> calls;
    std::map<std::string, int> failAt; // call number that fails
} sim;

// The nine library function names. A control-file "fail" line is accepted only for one of these,
// although quadsim_fail itself takes any name.
const char *const kFunctions[] = {"InitializeSEI",   "IsInitialized",   "CloseSEI",
                                  "ResetSEI",        "ED2SetOrigin",    "ED2GetPosition1",
                                  "ED2GetPosition2", "ED2SetPosition1", "ED2SetPosition2"};

// Applies one control text through control_text::run, which hands the lambda each line's words. A
// false return refuses that line.
int apply_control(const char *name, const char *text)
{
    using namespace qx::sim::control_text;
    return run(
        text,
        [](const Words &w) {
            const std::string &cmd = w[0];
            const std::size_t n = w.size() - 1;
            // n counts the arguments after the command word, so a line with too few or too many
            // words falls through to the refusal at the end.
            if (cmd == "cards" && n == 1) {
                uint32_t mask = 0;
                if (!number(w[1], mask, 0, 0x3FF))
                    return false;
                quadsim_set_cards(mask);
            } else if (cmd == "counter" && n == 3) {
                int device = 0, channel = 0;
                int32_t value = 0;
                if (!number(w[1], device, 0, 9) || !number(w[2], channel, 1, 2) ||
                    !number(w[3], value, INT32_MIN, INT32_MAX))
                    return false;
                quadsim_set_counter(device, channel, value);
            } else if (cmd == "fail" && n == 2) {
                int count = 0;
                bool known = false;
                for (const char *f : kFunctions)
                    known = known || w[1] == f;
                if (!known || !number(w[2], count, 1, INT32_MAX))
                    return false;
                quadsim_fail(w[1].c_str(), count);
            } else {
                return false;
            }
            return true;
        },
        name);
}

// The control file, read at the first call after the start or a reset.
qx::sim::control_text::ControlFile control_file("QX_QUADSIM_CONTROL");

// The control file once, then the lock for a library call.
std::unique_lock<std::mutex> enter()
{
    // The control file is read before the lock is taken, because its commands call
    // quadsim_set_cards and the others, which lock sim.lock themselves.
    control_file.read_once(apply_control);
    return std::unique_lock(sim.lock);
}

// Counts the call; true when it is armed to fail.
bool call(const char *function)
{
    // Every call is counted, including one that then fails. For example, with failAt 4 for a
    // function, its fourth call returns true and the arming is dropped.
    const int n = ++sim.calls[function];
    auto it = sim.failAt.find(function);
    if (it != sim.failAt.end() && it->second == n) {
        sim.failAt.erase(it);
        return true;
    }
    return false;
}

bool present(int32_t device)
{
    // A device outside 0..9 counts as absent without the mask being read.
    return device >= 0 && device < 10 && (sim.cards >> device & 1u);
}

} // namespace

extern "C" {

// Clearing control_file makes the next library call read the control file again.
void quadsim_reset(void)
{
    std::lock_guard l(sim.lock);
    sim.cards = 0x3;
    sim.card = {};
    sim.initialized = false;
    sim.calls.clear();
    sim.failAt.clear();
    control_file.reset();
}

void quadsim_set_cards(uint32_t mask)
{
    std::lock_guard l(sim.lock);
    sim.cards = mask;
}

void quadsim_set_counter(int device, int channel, int32_t value)
{
    std::lock_guard l(sim.lock);
    if (device >= 0 && device < 10 && (channel == 1 || channel == 2))
        sim.card[static_cast<std::size_t>(device)].counter[static_cast<std::size_t>(channel - 1)] = value;
}

// The failure is counted from the calls made so far. For example, after 3 calls, n = 2 arms the
// fifth. An n of 0 or less arms the next call, and a new arming replaces an older one for the same
// name.
void quadsim_fail(const char *function, int n)
{
    std::lock_guard l(sim.lock);
    sim.failAt[function] = sim.calls[function] + (n > 0 ? n : 1);
}

int quadsim_calls(const char *function)
{
    std::lock_guard l(sim.lock);
    auto it = sim.calls.find(function);
    return it == sim.calls.end() ? 0 : it->second;
}

int quadsim_mode(int device)
{
    std::lock_guard l(sim.lock);
    // Returns -1 both for a card never initialised and for a device digit outside 0..9.
    return device >= 0 && device < 10 ? sim.card[static_cast<std::size_t>(device)].mode : -1;
}

int quadsim_initialized(void)
{
    std::lock_guard l(sim.lock);
    return sim.initialized ? 1 : 0;
}

int quadsim_control(const char *text)
{
    return apply_control(nullptr, text);
}

} // extern "C"

namespace qx::sim::quadsim {

using ::sim; // the cards above, not the namespace qx::sim

int32_t initialize(int32_t device, int32_t mode)
{
    auto l = enter();
    // An armed failure wins over every other check, and a failed or absent-card call leaves mode
    // and initialized untouched.
    if (call("InitializeSEI") || !present(device))
        return 1;
    sim.card[static_cast<std::size_t>(device)].mode = mode;
    sim.initialized = true;
    return 0;
}

int32_t is_initialized()
{
    auto l = enter();
    // An armed failure here reports "not initialised" (0), not an error code.
    if (call("IsInitialized"))
        return 0;
    return sim.initialized ? 1 : 0;
}

int32_t close()
{
    auto l = enter();
    if (call("CloseSEI"))
        return 1;
    // Only the flag is cleared; card modes, counters and origins are kept.
    sim.initialized = false;
    return 0;
}

int32_t reset()
{
    auto l = enter();
    // Zeroes the counters and origins of all ten slots, present or not; initialized and the modes
    // stay as they were.
    if (call("ResetSEI"))
        return 1;
    for (auto &c : sim.card)
        c.counter = c.origin = {};
    return 0;
}

int32_t set_origin(int32_t device)
{
    auto l = enter();
    // An origin can only be set while the library is initialised; the current raw counter becomes
    // the zero point.
    if (call("ED2SetOrigin") || !present(device) || !sim.initialized)
        return 1;
    auto &c = sim.card[static_cast<std::size_t>(device)];
    c.origin = c.counter;
    return 0;
}

int32_t get_position(int32_t device, int channel, int32_t *position)
{
    auto l = enter();
    if (call(channel == 1 ? "ED2GetPosition1" : "ED2GetPosition2") || !present(device) || !sim.initialized ||
        !position)
        return 1;
    auto &c = sim.card[static_cast<std::size_t>(device)];
    const auto i = static_cast<std::size_t>(channel - 1);
    *position =
        static_cast<int32_t>(static_cast<uint32_t>(c.counter[i]) - static_cast<uint32_t>(c.origin[i]));
    return 0;
}

int32_t set_position(int32_t device, int channel, int32_t position)
{
    auto l = enter();
    if (call(channel == 1 ? "ED2SetPosition1" : "ED2SetPosition2") || !present(device) || !sim.initialized)
        return 1;
    auto &c = sim.card[static_cast<std::size_t>(device)];
    const auto i = static_cast<std::size_t>(channel - 1);
    // The origin is chosen as counter minus position, so get_position then returns counter minus
    // that, which is position. For example, counter 100 and position 30 give origin 70.
    c.origin[i] = static_cast<int32_t>(static_cast<uint32_t>(c.counter[i]) - static_cast<uint32_t>(position));
    return 0;
}

} // namespace qx::sim::quadsim
