// The link trace of one board exchange, byte for byte, on the board and serial links.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "board_fixture.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::LinkedBoard;
using qx::test::ScopedTrace;

// Time that stands still at 12.345678 s, so that every trace line's stamp is known.
class StoppedClock : public qx::platform::VirtualClock {
  public:
    duration now() override { return std::chrono::microseconds(12345678); }
};

std::string trace_lines(const std::string &messages)
{
    std::istringstream in(messages);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("trace ", 0) == 0)
            out += line + "\n";
    return out;
}

TEST(LinkTrace, ValuesNameTheLinks)
{
    struct Case {
        const char *text;
        unsigned links;
    } cases[] = {
        {"", 0},
        {"board", qx::trace::board},
        {" serial , CAN", qx::trace::serial | qx::trace::can},
        {"all", qx::trace::board | qx::trace::serial | qx::trace::can},
        {"boards,,x", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qx::trace::parse(c.text), c.links);
    }
}

TEST(LinkTrace, OneBoardExchangeOnTheBoardAndSerialLinks)
{
    StoppedClock clock;
    qx::platform::ScopedClock use(clock);
    LinkedBoard b(qx::serial::Family::xrtv);
    b.emu.with_state([](qx::sim::BoardState &s) { s.llcRaw = 0x0123; });
    const std::string port = b.emu.port_path();

    int level = 0;
    {
        ScopedTrace trace("board,serial");
        CapturedMessages out;
        ASSERT_EQ(uz_llc_read(b.instr, &level), 0);
        EXPECT_EQ(trace_lines(out.text()),
                  "trace 12.345678 serial " + port + " > 02 06 06\n" + "trace 12.345678 board " + port +
                      " > 02 06 06 UZ1_LLC_READ_CMD\n" + "trace 12.345678 serial " + port + " < 04\n" +
                      "trace 12.345678 serial " + port + " < 06 01 23 2A\n" + "trace 12.345678 board " +
                      port + " < 04 06 01 23 2A UZ1_LLC_READ_CMD\n");
    }
    // the bytes traced are the bytes the board saw and sent
    const auto frames = b.emu.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, (qx::sim::Bytes{2, 6, 6}));
    EXPECT_EQ(frames[1].bytes, (qx::sim::Bytes{4, 6, 1, 0x23, 0x2A}));

    // off again: nothing is traced
    CapturedMessages out;
    ASSERT_EQ(uz_llc_read(b.instr, &level), 0);
    EXPECT_EQ(trace_lines(out.text()), "");
}

} // namespace
