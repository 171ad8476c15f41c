#include "platform/clock.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::platform {
namespace {

class RealClock : public Clock {
  public:
    duration now() override
    {
        return std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep_for(duration d) override
    {
        if (d.count() > 0)
            std::this_thread::sleep_for(d);
    }
};

// Never destroyed: a host thread may still be waiting in the library (sleeping or
// reading the time) while another thread runs the process's exit, after static
// destructors have started.
union ImmortalRealClock {
    constexpr ImmortalRealClock() : clock() {}
    ~ImmortalRealClock() {}
    RealClock clock;
};
constinit ImmortalRealClock immortal;
RealClock &real_clock = immortal.clock;
std::atomic<Clock *> current{&immortal.clock};

// The simulated parties; never destroyed either, for the same reason.
struct Parties {
    std::mutex lock;
    std::vector<SimParty *> list;
};
union ImmortalParties {
    ImmortalParties() : parties() {}
    ~ImmortalParties() {}
    Parties parties;
};
Parties &parties()
{
    static ImmortalParties p;
    return p.parties;
}

} // namespace

void add_sim_party(SimParty *party)
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    p.list.push_back(party);
}

void remove_sim_party(SimParty *party)
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    p.list.erase(std::remove(p.list.begin(), p.list.end(), party), p.list.end());
}

SimPartiesState sim_parties_state()
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    SimPartiesState s{!p.list.empty(), true};
    for (const SimParty *party : p.list)
        if (!party->waiting()) {
            s.allWaiting = false;
            break;
        }
    return s;
}

Clock &clock()
{
    return *current.load(std::memory_order_acquire);
}

Clock *set_clock(Clock *c)
{
    Clock *previous = current.exchange(c ? c : &real_clock, std::memory_order_acq_rel);
    return previous == &real_clock ? nullptr : previous;
}

} // namespace qx::platform
