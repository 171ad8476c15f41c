// Hosts that leave without stopping the device event thread still end normally.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct ExitCase {
    const char *name;
    std::vector<std::string> argv;
};

TEST(DevThreadExit, HostsThatLeaveWithoutFreeingEndWithStatusZero)
{
    const ExitCase cases[] = {
        {"return from main", {QX_EXIT_CHILD, "return"}},
        {"exit(0) on another thread", {QX_EXIT_CHILD, "exit-from-thread"}},
        {"exit(0) while the main thread waits in dev_data_read", {QX_EXIT_CHILD, "exit-while-reading"}},
        {"dlopen, init, dlclose (twice)", {QX_UNLOAD_CHILD, QX_LIBRARY}},
        // A port the host never closed (the board link an XRTV power-off keeps) goes
        // with the library.
        {"dlopen, open a port, dlclose (twice)", {QX_UNLOAD_CHILD, QX_LIBRARY, "with-port"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qx::test::TempDir dir;
        auto r = qx::test::run_program(c.argv[0], c.argv, dir);
        EXPECT_EQ(r.status, 0);
        // Nothing about a terminate, a sanitizer report or a failed load.
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
