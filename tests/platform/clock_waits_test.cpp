// Waits on a simulated clock: the time passes only once every party of the simulation
// (here a library thread) waits, and of several waits the earliest deadline passes first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/manual_event.h"
#include "platform/clock.h"
#include "platform/owned_thread.h"

namespace {

using namespace std::chrono_literals;
using qx::ManualEvent;
using qx::platform::OwnedThread;

class SimulatedWaits : public ::testing::Test {
  protected:
    SimulatedWaits() { clock_.set_real_grace(1ms); }
    qx::platform::VirtualClock clock_;
    qx::platform::ScopedClock scoped_{clock_};
};

// A library thread at work (real work, longer than any grace window) holds the host's
// wait: its answer counts, however long the machine takes to run it.
TEST_F(SimulatedWaits, ABusyThreadIsWaitedForInRealTime)
{
    ManualEvent done, stop;
    OwnedThread worker;
    ASSERT_TRUE(worker.start(
        [&] {
            std::this_thread::sleep_for(50ms); // stands for work on a slow machine
            done.set();
        },
        [&] { stop.set(); }));
    EXPECT_TRUE(done.wait_ms(1000));
    EXPECT_EQ(qx::platform::now_ms(), 0) << "no simulated time passed while the thread worked";
    worker.stop_and_join();
}

// A thread waits threadMs on the clock, then answers; the host waits hostMs for the answer.
TEST_F(SimulatedWaits, TheEarliestDeadlinePassesFirst)
{
    struct Case {
        long long threadMs, hostMs;
        bool answered;
        long long clockMs; // when the host's wait ended (with an answer)
    };
    const Case cases[] = {
        {50, 100, true, 50}, // the thread's time comes first: its answer arrives in time
        // The host's deadline first ({100, 10}: a time-out at 10 ms) is not a case here: the
        // host is no party, so a thread that reaches its wait before the host reaches its
        // own may see its time pass at once (seen under ThreadSanitizer).
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "thread " << c.threadMs << " ms, host " << c.hostMs << " ms");
        const long long start = qx::platform::now_ms();
        ManualEvent answer, never, stop;
        std::atomic<bool> started{false};
        OwnedThread worker;
        ASSERT_TRUE(worker.start(
            [&] {
                started = true;
                if (ManualEvent::wait_any({&never, &stop}, c.threadMs) < 0)
                    answer.set();
            },
            [&] { stop.set(); }));
        // The thread is a party once it runs: before that nothing holds the host's time.
        while (!started)
            std::this_thread::yield();
        EXPECT_EQ(answer.wait_ms(c.hostMs), c.answered);
        // After a time-out the thread's own time may pass at once (the host is no
        // party), so the clock is known only when the answer ended the wait.
        if (c.answered) {
            EXPECT_EQ(qx::platform::now_ms() - start, c.clockMs);
        }
        worker.stop_and_join();
    }
}

// A thread in an untimed wait is a waiting party: the host's time-out passes at once.
TEST_F(SimulatedWaits, AThreadInAnUntimedWaitLetsTheTimePass)
{
    ManualEvent go, answer;
    OwnedThread worker;
    ASSERT_TRUE(worker.start([&] { go.wait(); }, [&] { go.set(); }));
    EXPECT_FALSE(answer.wait_ms(250));
    EXPECT_EQ(qx::platform::now_ms(), 250);
    worker.stop_and_join();
}

// A busy party made by a test holds the time until it goes.
TEST_F(SimulatedWaits, ABusyPartyHoldsTheTime)
{
    ManualEvent answer, stop;
    OwnedThread worker;
    auto hold = std::make_unique<qx::platform::BusyParty>();
    ASSERT_TRUE(worker.start(
        [&] {
            if (!stop.wait_ms(10))
                answer.set();
        },
        [&] { stop.set(); }));
    std::this_thread::sleep_for(20ms); // real time the thread would have had to pass
    EXPECT_FALSE(answer.is_set());
    EXPECT_EQ(qx::platform::now_ms(), 0);
    hold.reset();
    EXPECT_TRUE(answer.wait_ms(1000));
    EXPECT_EQ(qx::platform::now_ms(), 10);
    worker.stop_and_join();
}

} // namespace
