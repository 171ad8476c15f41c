// The simulated card set and what the library stand-in asks of it.
#include "quadsim.h"

#include <array>
#include <map>
#include <mutex>
#include <string>

#include "quadsim_internal.h"

namespace {

struct CardState {
    std::array<int32_t, 2> counter{};
    std::array<int32_t, 2> origin{};
    int mode = -1;
};

struct Sim {
    std::mutex lock;
    uint32_t cards = 0x3;
    std::array<CardState, 10> card{};
    bool initialized = false;
    std::map<std::string, int> calls;
    std::map<std::string, int> failAt; // call number that fails
} sim;

// Counts the call; true when it is armed to fail.
bool call(const char *function)
{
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
    return device >= 0 && device < 10 && (sim.cards >> device & 1u);
}

} // namespace

extern "C" {

void quadsim_reset(void)
{
    std::lock_guard l(sim.lock);
    sim.cards = 0x3;
    sim.card = {};
    sim.initialized = false;
    sim.calls.clear();
    sim.failAt.clear();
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
    return device >= 0 && device < 10 ? sim.card[static_cast<std::size_t>(device)].mode : -1;
}

int quadsim_initialized(void)
{
    std::lock_guard l(sim.lock);
    return sim.initialized ? 1 : 0;
}

} // extern "C"

namespace quadsim {

int32_t initialize(int32_t device, int32_t mode)
{
    std::lock_guard l(sim.lock);
    if (call("InitializeSEI") || !present(device))
        return 1;
    sim.card[static_cast<std::size_t>(device)].mode = mode;
    sim.initialized = true;
    return 0;
}

int32_t is_initialized()
{
    std::lock_guard l(sim.lock);
    if (call("IsInitialized"))
        return 0;
    return sim.initialized ? 1 : 0;
}

int32_t close()
{
    std::lock_guard l(sim.lock);
    if (call("CloseSEI"))
        return 1;
    sim.initialized = false;
    return 0;
}

int32_t reset()
{
    std::lock_guard l(sim.lock);
    if (call("ResetSEI"))
        return 1;
    for (auto &c : sim.card)
        c.counter = c.origin = {};
    return 0;
}

int32_t set_origin(int32_t device)
{
    std::lock_guard l(sim.lock);
    if (call("ED2SetOrigin") || !present(device) || !sim.initialized)
        return 1;
    auto &c = sim.card[static_cast<std::size_t>(device)];
    c.origin = c.counter;
    return 0;
}

int32_t get_position(int32_t device, int channel, int32_t *position)
{
    std::lock_guard l(sim.lock);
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
    std::lock_guard l(sim.lock);
    if (call(channel == 1 ? "ED2SetPosition1" : "ED2SetPosition2") || !present(device) || !sim.initialized)
        return 1;
    auto &c = sim.card[static_cast<std::size_t>(device)];
    const auto i = static_cast<std::size_t>(channel - 1);
    c.origin[i] = static_cast<int32_t>(static_cast<uint32_t>(c.counter[i]) - static_cast<uint32_t>(position));
    return 0;
}

} // namespace quadsim
