#include "platform/clock.h"

#include <thread>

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

RealClock real_clock;
std::atomic<Clock *> current{&real_clock};

} // namespace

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
