// Threads owned by the library: stopped and joined by their owner or by the
// teardown that runs at exit and unload.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/owned_thread.h"

namespace {

using qx::platform::OwnedThread;

// Opened once; waiters pass from then on.
class Gate {
  public:
    void open()
    {
        std::lock_guard l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return open_; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A body that runs until asked to stop, and notes that it ended.
struct Worker {
    Gate stop;
    std::atomic<bool> ended{false};
    bool start(OwnedThread &t)
    {
        return t.start(
            [this] {
                stop.wait();
                ended = true;
            },
            [this] { stop.open(); });
    }
};

TEST(OwnedThread, StopAndJoinEndsTheBodyAndTheThreadCanStartAgain)
{
    OwnedThread t;
    Worker first;
    ASSERT_TRUE(first.start(t));
    EXPECT_TRUE(t.running());
    Worker second;
    EXPECT_FALSE(second.start(t)); // one thread at a time
    t.stop_and_join();
    EXPECT_TRUE(first.ended); // joined, so the body has returned
    EXPECT_FALSE(t.running());
    t.stop_and_join(); // nothing left to do

    ASSERT_TRUE(second.start(t));
    t.stop_and_join();
    EXPECT_TRUE(second.ended);
}

TEST(OwnedThread, DestroyingTheOwnerStopsAndJoins)
{
    Worker w;
    {
        OwnedThread t;
        ASSERT_TRUE(w.start(t));
    }
    EXPECT_TRUE(w.ended);
}

TEST(OwnedThread, TheTeardownEndsEveryRunningThreadNewestFirst)
{
    std::mutex m;
    std::vector<int> stopped;
    Gate gates[3];
    OwnedThread threads[3];
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(threads[i].start(
            [&, i] {
                gates[i].wait();
                ++ended;
            },
            [&, i] {
                {
                    std::lock_guard l(m);
                    stopped.push_back(i);
                }
                gates[i].open();
            }));
    }
    qx::platform::stop_owned_threads();
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(stopped, (std::vector<int>{2, 1, 0}));
    for (auto &t : threads)
        EXPECT_FALSE(t.running());
}

TEST(OwnedThread, ABodyThatEndsItsOwnThreadIsLetGo)
{
    // Shared, as the let-go thread may still be leaving when the test ends.
    auto done = std::make_shared<Gate>();
    auto t = std::make_shared<OwnedThread>();
    ASSERT_TRUE(t->start(
        [t, done] {
            t->stop_and_join(); // cannot join itself: detached, no terminate
            done->open();
        },
        [] {}));
    done->wait();
    EXPECT_FALSE(t->running());
}

} // namespace
