// Board calls from several threads at once on one link: each caller gets its own
// command's answer, never one meant for another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "board_fixture.h"

namespace {

using namespace qx::test;

struct Answers {
    uint8_t version = 0, light = 0, system = 0;
    uint32_t serial = 0;
    uint16_t date = 0;
    int rc = 0;
};

Answers read_all(sys_info_t *instr)
{
    Answers a;
    a.rc = uz_sw_version(instr, &a.version);
    a.rc = a.rc ? a.rc : uz_ee_light_read(instr, &a.light);
    a.rc = a.rc ? a.rc : uz_ee_serial_read(instr, &a.serial);
    a.rc = a.rc ? a.rc : uz_ee_system_read(instr, &a.system);
    a.rc = a.rc ? a.rc : uz_ee_sysdate_read(instr, &a.date);
    return a;
}

// Counts messages from any thread (the link prints one for each failed exchange).
std::atomic<int> messages{0};
int count_sink(const char *, ...)
{
    ++messages;
    return 0;
}

bool operator==(const Answers &a, const Answers &b)
{
    return a.rc == b.rc && a.version == b.version && a.light == b.light && a.system == b.system &&
           a.serial == b.serial && a.date == b.date;
}

TEST(BoardThreads, FourThreadsOnOneLinkEachGetTheirOwnAnswers)
{
    LinkedBoard b(Family::xrtv);
    const Answers expected = read_all(b.instr);
    ASSERT_EQ(expected.rc, 0);
    // Answers of different lengths and codes, so a stolen reply cannot pass.
    ASSERT_NE(expected.serial, expected.version);

    constexpr int threads = 4, rounds = 25;
    std::atomic<int> failures{0}, calls{0};
    messages = 0;
    {
        const u_msg_fn previous = u_msg_sink;
        u_msg_sink = count_sink;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int r = 0; r < rounds; ++r) {
                    calls += 5;
                    if (!(read_all(b.instr) == expected))
                        ++failures;
                }
            });
        for (auto &w : workers)
            w.join();
        u_msg_sink = previous;
    }
    EXPECT_EQ(messages.load(), 0);
    EXPECT_EQ(calls.load(), threads * rounds * 5);
    EXPECT_EQ(failures.load(), 0);
    // Every request reached the board as a whole frame: one per call and the first five.
    EXPECT_EQ(b.requests().size(), static_cast<std::size_t>(threads * rounds * 5 + 5));
}

} // namespace
