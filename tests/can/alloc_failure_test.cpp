// The AGC and sleep-mode entry points while every C++ allocation fails: each answers
// with an error code, none lets an exception reach its C caller.  This program
// replaces the global operator new so that the test can make it throw.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/common.h"

namespace {
std::atomic<bool> failing{false};
} // namespace

void *operator new(std::size_t n)
{
    if (failing.load())
        throw std::bad_alloc();
    if (void *p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}

// This program's operator new takes its blocks from malloc, so free is the match
// (an optimising compiler sees only the library's pairing and warns).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

// A sink that needs no allocation.
char logText[4096];
int log_sink(const char *format, ...)
{
    const std::size_t used = std::strlen(logText);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(logText + used, sizeof logText - used, format, args);
    va_end(args);
    return n;
}

TEST(AllocationFailure, NoExceptionLeavesTheAgcAndSleepEntryPoints)
{
    sys_info_t si{};
    sb_resetCal(&si);
    si.instrBdType = SB_BD_CAN;
    si.sysType = SB_SYS_TVRCAN;
    si.useNode[SB_NODE_FOCUS_NDW] = 1;
    si.avViewFlag = 1;
    si.sleepTimeout = 600;
    ASSERT_EQ(can_agc_free(), 0); // no stop event: the next init must create one

    const u_msg_fn saved = u_msg_sink;
    u_msg_sink = log_sink;
    struct Call {
        const char *name;
        int (*call)(sys_info_t *);
        int rc;           // -1: any code
        const char *line; // a line it prints, or null
    };
    const Call calls[] = {
        {"can_agc_init", [](sys_info_t *) { return can_agc_init(); }, ERR_INTERNAL_QX,
         "can_agc_init: Error creating event object\n"},
        {"can_agc_start_thread", [](sys_info_t *s) { return can_agc_start_thread(s); }, ERR_INTERNAL_QX,
         "can_agc_start_thread: Failed to create AGC thread\n"},
        {"can_agc_start", [](sys_info_t *s) { return can_agc_start(s, 1); }, -1, nullptr},
        {"can_agc_hold", [](sys_info_t *s) { return can_agc_hold(s, 1); }, -1, nullptr},
        {"can_agc_hold release", [](sys_info_t *s) { return can_agc_hold(s, 0); }, -1, nullptr},
        {"can_agc_stop", [](sys_info_t *s) { return can_agc_stop(s); }, -1, nullptr},
        {"can_agc_stop_thread", [](sys_info_t *) { return can_agc_stop_thread(); }, -1, nullptr},
        {"can_agc_free", [](sys_info_t *) { return can_agc_free(); }, -1, nullptr},
        {"start_sleep_mode", [](sys_info_t *s) { return start_sleep_mode(s); }, ERR_INTERNAL_QX,
         "Failed to start Sleep Mode thread\n"},
        {"stop_sleep_mode", [](sys_info_t *) { return stop_sleep_mode(); }, -1, nullptr},
    };
    for (const Call &c : calls) {
        logText[0] = '\0';
        bool threw = false;
        int rc = 0;
        failing.store(true);
        try {
            rc = c.call(&si);
        } catch (...) {
            threw = true;
        }
        failing.store(false);
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(threw) << "an exception left the C entry point";
        if (c.rc >= 0) {
            EXPECT_EQ(rc, c.rc) << u_error_name(rc);
        }
        if (c.line) {
            EXPECT_NE(std::strstr(logText, c.line), nullptr) << logText;
        }
    }
    u_msg_sink = saved;
    EXPECT_EQ(can_agc_init(), 0) << "with memory again the stop event is made";
    EXPECT_EQ(can_agc_free(), 0);
}

} // namespace
