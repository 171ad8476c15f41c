/*
 * Tests the printing helpers and time functions: printers that go straight to stdout, stderr or a
 * given stream, the message sink and the stream it maps to, timestamped messages, time texts and
 * the microsecond timers. Time comes from a VirtualClock installed with ScopedClock, so every
 * reading is set by the test, and local time is pinned to UTC so the expected texts hold on any
 * machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "qx/common.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// Local time in this test program is UTC, set before anything reads the zone.
[[maybe_unused]] const bool utc_zone = (setenv("TZ", "UTC0", 1), true);

// 2024-03-01 14:05:09.250 UTC
constexpr long long sample_ms = 1709301909250;

// Turns milliseconds since the epoch into the clock's wall time.
qx::platform::Clock::wall_time wall_at(long long ms)
{
    return qx::platform::Clock::wall_time(std::chrono::milliseconds(ms));
}

// A sink that is neither u_print_stdout nor u_print_stderr, for which u_msg_stream gives null.
int other_sink(const char *, ...)
{
    return 0;
}

TEST(Printers, EachPrinterReachesItsStreamAtOnce)
{
    testing::internal::CaptureStdout();
    u_print_stdout("out %d|", 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "out 1|");

    testing::internal::CaptureStderr();
    u_msg_sink("err %s\n", "two");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err two\n");

    // The stream printer flushes: the bytes are in the file before it is closed.
    qx::test::TempDir dir;
    std::string path = dir.file("s.txt");
    FILE *f = std::fopen(path.c_str(), "wb"); // bytes as printed, on every platform
    ASSERT_NE(f, nullptr);
    // Returns the count of characters written: "v=" plus " 2.50" (2.5 padded to width 5 with two
    // decimals) plus the newline makes 8.
    EXPECT_EQ(u_fprint_flush(f, "%s=%5.2f\n", "v", 2.5), 8);
    EXPECT_EQ(qx::test::read_file(path), "v= 2.50\n");
    std::fclose(f);
}

TEST(Printers, MessageStreamFollowsTheSink)
{
    struct Case {
        u_msg_fn sink;
        FILE *want;
    } cases[] = {{u_print_stdout, stdout}, {u_print_stderr, stderr}, {other_sink, nullptr}};
    u_msg_fn saved = u_msg_sink;
    for (const auto &c : cases) {
        u_msg_sink = c.sink;
        EXPECT_EQ(u_msg_stream(), c.want);
    }
    u_msg_sink = saved;
}

TEST(Printers, TimestampedMessageIsTwoSinkCallsAndIsCut)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    vc.set_wall(wall_at(sample_ms));
    qx::test::CapturedMessages messages;
    // The message follows the wall clock's date and time and one space.
    u_print_timestamped("x=%d\n", 5);
    EXPECT_EQ(messages.text(), "2024-03-01 14:05:09 x=5\n");

    messages.clear();
    std::string longer(600, 'a');
    u_print_timestamped("%s", longer.c_str());
    // Of the 600 characters only 511 are printed after the timestamp.
    EXPECT_EQ(messages.text(), "2024-03-01 14:05:09 " + std::string(511, 'a'));
}

TEST(TimeTexts, FormatsAndWallClockReadings)
{
    char buf[QX_TIME_TEXT_SIZE];
    u_format_time(0, buf);
    EXPECT_STREQ(buf, "1970-01-01 00:00:00");
    u_format_time(sample_ms / 1000, buf);
    EXPECT_STREQ(buf, "2024-03-01 14:05:09");

    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    vc.set_wall(wall_at(sample_ms) + 987us); // below a millisecond is dropped
    // 1709301909250 ms reads as 1709301909.25 seconds; the parts split it into 1709301909 s and
    // 250000 µs.
    EXPECT_DOUBLE_EQ(u_time_now(), 1709301909.25);
    int64_t s = 0;
    int32_t us = 0;
    u_time_now_parts(&s, &us);
    EXPECT_EQ(s, 1709301909);
    EXPECT_EQ(us, 250000);
    u_local_time_text(buf);
    EXPECT_STREQ(buf, "2024-03-01 14:05:09");

    // The stopwatch start returns the current wall time and elapsed time counts from it, so 2500
    // ms later it is 2.5.
    double start = u_stopwatch_start();
    EXPECT_DOUBLE_EQ(start, 1709301909.25);
    vc.advance(2500ms);
    EXPECT_DOUBLE_EQ(u_stopwatch_elapsed(), 2.5);
}

TEST(Timers, PerfUsecRoundsHalfAwayFromZeroAndSaturates)
{
    // At 1e9 ticks a second a microsecond is 1000 ticks: 1499 ticks is 1.499 µs and gives 1, 1500
    // is 1.5 and rounds away from zero to 2, negatives alike; spans beyond int give INT_MAX or
    // INT_MIN.
    ASSERT_EQ(u_perf_frequency(), 1000000000); // the table below is in nanosecond ticks
    struct Case {
        int64_t from, to;
        int want;
    } cases[] = {
        {5, 5, 0},
        {0, 1499, 1},
        {0, 1500, 2},
        {0, -1499, -1},
        {0, -1500, -2},
        {1000, 1000 + 1000000000, 1000000},
        {0, INT64_MAX, INT_MAX},
        {0, INT64_MIN, INT_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        EXPECT_EQ(u_perf_usec(c.from, c.to), c.want);
    }
}

TEST(Timers, CounterAndLapsRunOnTheReplaceableClock)
{
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use(vc);
    int64_t a = u_perf_counter();
    vc.advance(3ms);
    EXPECT_EQ(u_perf_usec(a, u_perf_counter()), 3000);

    // First lap calibrates (two readings in a row cost nothing on this clock).
    EXPECT_EQ(u_usec_lap(), 0);
    vc.advance(1234567ns);
    // 1234567 ns is 1234.567 µs; laps truncate where u_perf_usec would round to 1235, so 999 ns
    // gives 0.
    EXPECT_EQ(u_usec_lap(), 1234); // truncated
    vc.advance(999ns);
    EXPECT_EQ(u_usec_lap(), 0);
    vc.advance(10s);
    EXPECT_EQ(u_usec_lap(), 10000000);
}

} // namespace
