// The emulator's text control channel: each line acts on the board as the
// in-process calls do, and a line it does not understand is refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "control.h"
#include "test_support.h"

namespace {

using namespace qx::test;

TEST(SimBoardControl, LinesActOnTheBoard)
{
    LinkedBoard b(Family::xrtv);
    std::string error;
    for (const char *line : {"fault nak", "fault  nak\r", "fault nak 0", "# a comment", "", "serial 777"})
        EXPECT_TRUE(qx::sim::apply_control_line(b.emu, line, error)) << line << ": " << error;
    EXPECT_EQ(b.emu.state().serial, 777u);
    CapturedMessages m;
    uint8_t v = 0;
    EXPECT_EQ(uz_sw_version(b.instr, &v), ERR_UZ_RECV_FAILED) << "three NAKs exhaust the retries";
    EXPECT_EQ(m.text(), "ur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n");
    EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
    EXPECT_EQ(v, 14);

    b.emu.clear_frames();
    ASSERT_TRUE(qx::sim::apply_control_line(b.emu, "report 58 1", error));
    auto frames = b.emu.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].fromHost);
    EXPECT_EQ(frames[0].bytes, (Bytes{3, 58, 1, 59}));
}

TEST(SimBoardControl, UnknownLinesAreRefused)
{
    BoardEmulator emu(Family::xrtv);
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {"fault fire", "unknown fault: fire"},      {"fault slow x", "not a number: x"},
        {"fault", "not understood: fault"},         {"report 300 1", "not understood: report 300 1"},
        {"report 58", "not understood: report 58"}, {"serial -1", "not understood: serial -1"},
        {"reset", "not understood: reset"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        EXPECT_FALSE(qx::sim::apply_control_line(emu, c.line, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(emu.frames().empty());
}

} // namespace
