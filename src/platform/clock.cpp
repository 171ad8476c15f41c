#include "platform/clock.h"

#include <algorithm>
#include <mutex>
#include <set>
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

// The simulated parties and the deadlines (on the simulated clock, ns) of the timed
// waits in progress, under one lock: a wait decides that its time passes from both at
// once, so no party can end its wait between the two readings.  Never destroyed, for
// the same reason as the real clock.
struct Parties {
    std::mutex lock;
    std::vector<SimParty *> list;
    std::multiset<long long> pending;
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

// Under Parties::lock.
SimPartiesState state_of(const Parties &p)
{
    SimPartiesState s{!p.list.empty(), true, false};
    for (const SimParty *party : p.list) {
        s.anyDevice = s.anyDevice || party->device();
        if (s.allWaiting && !party->waiting())
            s.allWaiting = false;
    }
    return s;
}

thread_local ThreadParty *this_thread_party = nullptr;

} // namespace

std::shared_ptr<ThreadParty> ThreadParty::enlist()
{
    auto party = std::make_shared<ThreadParty>();
    party->listed_.store(true);
    add_sim_party(party.get());
    return party;
}

void ThreadParty::run(const std::function<void()> &body)
{
    ThreadParty *const outer = this_thread_party;
    this_thread_party = this;
    struct Leave {
        ThreadParty *party, *outer;
        ~Leave()
        {
            this_thread_party = outer;
            party->leave();
        }
    } leave{this, outer};
    body();
}

void ThreadParty::leave()
{
    if (listed_.exchange(false))
        remove_sim_party(this);
}

bool ThreadParty::waiting() const
{
    std::lock_guard l(m_);
    return ready_ != nullptr && !passing_ && !(*ready_)();
}

ClockWait::ClockWait(const std::function<bool()> &ready, long long timeout_ms, For waitsFor)
    : party_(this_thread_party), for_(waitsFor)
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    if (party_) {
        std::lock_guard pl(party_->m_);
        party_->ready_ = &ready;
    }
    if (timeout_ms >= 0 && clock().real_grace() != std::chrono::milliseconds::max()) {
        deadlineNs_ = clock().now().count() + timeout_ms * 1000000;
        p.pending.insert(deadlineNs_);
        listed_ = true;
    }
}

ClockWait::~ClockWait()
{
    // The party is busy again (it has what it waited for, or its time passed) before
    // its deadline leaves the list, and both at once for any other wait.
    Parties &p = parties();
    std::lock_guard l(p.lock);
    if (party_) {
        std::lock_guard pl(party_->m_);
        party_->ready_ = nullptr;
        party_->passing_ = false;
    }
    if (listed_)
        p.pending.erase(p.pending.find(deadlineNs_));
}

ClockWait::Next ClockWait::next() const
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    const SimPartiesState state = state_of(p);
    if (!state.any || (for_ == For::device && !state.anyDevice))
        return Next::grace;
    if (!state.allWaiting || !listed_ || *p.pending.begin() < deadlineNs_)
        return Next::keep;
    // This wait's time passes: from now on its thread is busy (it will act on the
    // time-out), so no later deadline passes before it has.
    if (party_) {
        std::lock_guard pl(party_->m_);
        party_->passing_ = true;
    }
    return Next::time_out;
}

void ClockWait::pass() const
{
    if (party_) { // a wait that gave up after its longest real time: busy as well
        std::lock_guard pl(party_->m_);
        party_->passing_ = true;
    }
    const long long left = deadlineNs_ - clock().now().count();
    clock().sleep_for(std::chrono::nanoseconds(left > 0 ? left : 0));
}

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
    // The registry outlives the library's unload: nothing of it stays allocated then.
    if (p.list.empty())
        std::vector<SimParty *>().swap(p.list);
}

SimPartiesState sim_parties_state()
{
    Parties &p = parties();
    std::lock_guard l(p.lock);
    return state_of(p);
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
