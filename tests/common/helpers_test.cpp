/*
 * Tests the small shared helpers: byte reversal and wire-order packing, path base names, and the
 * global message sink and host hook table that the library reads at each call. A test that
 * replaces one of these globals saves it first and restores it at the end, because later tests
 * expect the defaults.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/host_hooks.h"
#include "qx/common.h"
#include "test_support.h"

namespace {

TEST(SwapBytes, ReversesEachSupportedWidth)
{
    uint8_t two[] = {0x12, 0x34};
    uint8_t four[] = {1, 2, 3, 4};
    uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Each call reverses the bytes in place over the given width.
    u_swap_bytes(two, 2);
    u_swap_bytes(four, 4);
    u_swap_bytes(eight, 8);
    EXPECT_EQ(two[0], 0x34);
    EXPECT_EQ(two[1], 0x12);
    EXPECT_EQ(0, std::memcmp(four, "\4\3\2\1", 4));
    EXPECT_EQ(0, std::memcmp(eight, "\10\7\6\5\4\3\2\1", 8));
}

// The order named is the order on the wire: the same value written both ways, and
// values with the top bit set (no sign spreads into the other bytes).
TEST(ByteOrder, EachNameWritesAndReadsItsOrder)
{
    uint8_t be[6] = {}, le[6] = {};
    qx::put_be32(be, 0x81020304u);
    qx::put_be16(be + 4, 0xF0E1);
    qx::put_le32(le, 0x81020304u);
    qx::put_le16(le + 4, 0xF0E1);
    EXPECT_EQ(0, std::memcmp(be, "\x81\x02\x03\x04\xF0\xE1", 6));
    EXPECT_EQ(0, std::memcmp(le, "\x04\x03\x02\x81\xE1\xF0", 6));
    EXPECT_EQ(qx::get_be32(be), 0x81020304u);
    EXPECT_EQ(qx::get_be16(be + 4), 0xF0E1);
    EXPECT_EQ(qx::get_le32(le), 0x81020304u);
    EXPECT_EQ(qx::get_le16(le + 4), 0xF0E1);

    std::vector<uint8_t> out;
    qx::append_be16(out, 0x0102);
    qx::append_be32(out, 0x03040506u);
    qx::append_le32(out, 0x0A090807u);
    qx::append_le_float(out, 1.0f); // 0x3F800000
    // Big-endian 0x0102 and 0x03040506 give bytes 1 to 6, little-endian 0x0A090807 gives 7 to 10,
    // and the float gives 00 00 80 3F at offsets 10 to 13.
    const std::vector<uint8_t> want{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0x80, 0x3F};
    EXPECT_EQ(out, want);
    EXPECT_EQ(qx::get_le_float(out.data() + 10), 1.0f);
}

// A width other than 2, 4 or 8 prints the width and aborts; EXPECT_DEATH runs it in a child
// process.
TEST(SwapBytes, BadWidthPrintsAndAborts)
{
    uint8_t buf[4] = {};
    EXPECT_DEATH(u_swap_bytes(buf, 3), "u_swap_bytes: n=3");
}

// A suffix is removed only when it matches case for case and is no longer than the name, so ".txt"
// removed from ".txt" leaves "", and a null path returns null.
TEST(BaseName, SeparatorsAndSuffixes)
{
    struct Case {
        const char *path;
        const char *suffix;
        const char *want;
    } cases[] = {
        {"C:\\tools\\ramp_test.exe", nullptr, "ramp_test.exe"},
        {"C:\\x/y\\ramp_test", nullptr, "y\\ramp_test"}, // the last '/' wins when there is one
        {"/usr/bin/ramp_test", nullptr, "ramp_test"},
        {"ramp_test", nullptr, "ramp_test"},
        {"dir/", nullptr, ""},
        {"a/file.txt", ".txt", "file"},
        {"a/file.TXT", ".txt", "file.TXT"}, // case-sensitive
        {"a/x", "longer", "x"},             // suffix longer than the name
        {"a/.txt", ".txt", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(u_base_name(c.path, c.suffix), c.want);
    }
    EXPECT_EQ(u_base_name(nullptr, nullptr), nullptr);
}

int sink_a(const char *, ...)
{
    return 1;
}
int calls_b = 0;
int sink_b(const char *, ...)
{
    ++calls_b;
    return 2;
}

// Swapping the sink between two prints shows that each print reads u_msg_sink afresh: sink_b is
// reached exactly once.
TEST(MessageSink, IsReadAtEveryCall)
{
    u_msg_fn saved = u_msg_sink;
    EXPECT_EQ(saved, &u_print_stderr);
    u_msg_sink = sink_a;
    u_print_error(ERR_IO);
    u_msg_sink = sink_b;
    u_print_error(ERR_IO);
    u_msg_sink = saved;
    EXPECT_EQ(calls_b, 1);
}

std::vector<std::string> texts;
void keep_text(const char *text)
{
    texts.emplace_back(text);
}

// The text sink formats each message whole, even one of 3000 characters, before passing it on.
// u_msg_to_text(nullptr) puts u_print_stderr back, so later messages no longer reach keep_text.
TEST(MessageSink, TextSinkGetsEachMessageFormattedWhole)
{
    texts.clear();
    u_msg_to_text(keep_text);
    EXPECT_NE(u_msg_sink, &u_print_stderr);
    const std::string longer(3000, 'x'); // beyond any fixed buffer of the printers
    u_msg_sink("%s=%d %.2f\n", "level", 42, 0.5);
    u_msg_sink("%s", longer.c_str());
    u_print_error(ERR_IO);
    u_msg_to_text(nullptr);
    EXPECT_EQ(u_msg_sink, &u_print_stderr);
    u_msg_sink = sink_a; // after the reset nothing reaches the text sink
    u_print_error(ERR_IO);
    u_msg_sink = u_print_stderr;
    EXPECT_EQ(texts, (std::vector<std::string>{"level=42 0.50\n", longer, "ERR_IO\n"}));
}

TEST(MessageSink, DefaultWritesToStandardError)
{
    testing::internal::CaptureStderr();
    u_print_stderr("x=%d\n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x=5\n");
}

int abort_answer = 0;
int abort_hook(int)
{
    return abort_answer;
}
int idle_calls = 0;
void idle_hook()
{
    ++idle_calls;
}

// The default hooks return 0, so host_aborted is false until an abort hook returns nonzero. Null
// hooks count as no abort and no idle work, so a wait can still call them.
TEST(HostHooks, DefaultsNeverAbortAndHostHooksAreCalled)
{
    EXPECT_EQ(u_host_hooks.abortHook(0), 0);
    EXPECT_EQ(u_host_hooks.spareHook(0), 0);
    EXPECT_FALSE(qx::host_aborted());
    u_host_hooks_t saved = u_host_hooks;
    u_host_hooks.abortHook = abort_hook;
    u_host_hooks.idleHook = idle_hook;
    abort_answer = 1;
    EXPECT_TRUE(qx::host_aborted());
    qx::host_idle();
    EXPECT_EQ(idle_calls, 1);
    u_host_hooks.abortHook = nullptr; // a careless host must not crash a wait
    u_host_hooks.idleHook = nullptr;
    EXPECT_FALSE(qx::host_aborted());
    qx::host_idle();
    u_host_hooks = saved;
}

} // namespace
