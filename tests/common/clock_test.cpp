/*
 * Checks that a VirtualClock installed through ScopedClock advances only when something sleeps on
 * it or calls advance, so a 20 s sleep returns at once and moves time by exactly 20000 ms, and
 * that leaving the scope brings back a real clock whose readings never go backwards.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;

TEST(Clock, VirtualClockMovesOnlyWhenSleptOnAndIsRemovedWithItsScope)
{
    qx::platform::VirtualClock vc;
    {
        qx::platform::ScopedClock use(vc);
        EXPECT_EQ(&qx::platform::clock(), &vc);
        auto t0 = qx::platform::now_ms();
        qx::platform::sleep_ms(20000); // a 20 s poll runs at once
        EXPECT_EQ(qx::platform::now_ms() - t0, 20000);
        vc.advance(5ms);
        EXPECT_EQ(qx::platform::now_ms() - t0, 20005);
    }
    EXPECT_NE(&qx::platform::clock(), &vc);
    auto a = qx::platform::clock().now();
    auto b = qx::platform::clock().now();
    EXPECT_LE(a, b);
}

} // namespace
