// Hosts that leave with the AGC and sleep-mode threads running still end normally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(CanThreadExit, HostsThatLeaveWithTheAgcAndSleepThreadsRunningEndWithStatusZero)
{
    for (const char *how : {"return", "exit-from-thread"}) {
        SCOPED_TRACE(how);
        qx::test::TempDir dir;
        auto r = qx::test::run_program(QX_CAN_THREAD_EXIT_CHILD, {QX_CAN_THREAD_EXIT_CHILD, how}, dir);
        EXPECT_EQ(r.status, 0);
        // Nothing about a terminate, a sanitizer report or a thread left behind.
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
