// A host that leaves while CAN events are being delivered still ends normally.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(CanExit, ReturningFromMainWhileEventsArriveEndsWithStatusZero)
{
    qx::test::TempDir dir;
    auto r = qx::test::run_program(QX_CAN_EXIT_CHILD, {QX_CAN_EXIT_CHILD}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace
