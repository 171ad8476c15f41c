// The emulators' control channel: the one answer style of a new emulator's commands,
// and the channel as the program frame serves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_channel.h"

namespace {

using qx::sim::ControlWords;

// A device with one command that prints and one that prints and then refuses.
qx::sim::ControlChannel demo_channel(std::vector<ControlWords> &seen)
{
    return qx::sim::word_channel("  level N   sets the level\n",
                                 [&seen](const ControlWords &w, std::string &out) {
                                     seen.push_back(w);
                                     if (w[0] == "level" && w.size() == 2) {
                                         out += "level was 0\n";
                                         return std::string();
                                     }
                                     if (w[0] == "level") {
                                         out += "half an answer\n";
                                         return std::string("level takes one number");
                                     }
                                     return qx::sim::unknown_command(w);
                                 });
}

TEST(ControlChannel, WordCommandsAnswerInOneStyle)
{
    std::vector<ControlWords> seen;
    const auto on_line = qx::sim::control_lines(demo_channel(seen));
    struct Case {
        const char *line;
        const char *reply;
        bool more;
    };
    const Case cases[] = {
        {"level 3", "level was 0\nok\n", true},
        {"  level   3  \r", "level was 0\nok\n", true},
        // A refusal is the error alone: nothing the command wrote before it.
        {"level", "error: level takes one number\n", true},
        {"bogus 1", "error: unknown command bogus\n", true},
        {"help", "  level N   sets the level\nok\n", true},
        {"", "", true},
        {"   ", "", true},
        {"quit now", "error: unknown command quit\n", true},
        {"quit", "ok\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string reply = "left from before";
        const bool more = on_line(c.line, reply);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(more, c.more);
    }
    // help, quit and blank lines never reach the device; words come without blanks.
    const std::vector<ControlWords> expected = {
        {"level", "3"}, {"level", "3"}, {"level"}, {"bogus", "1"}, {"quit", "now"}};
    EXPECT_EQ(seen, expected);
}

} // namespace
