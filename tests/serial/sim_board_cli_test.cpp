// The standalone emulator: it prints a port that speaks the chosen family's commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

// Runs the emulator program once for each family, reads the port path it prints, sends one request
// over that port and compares the answer bytes.
TEST(SimBoardProgram, PrintsAPortThatAnswers)
{
    struct Case {
        const char *family;
        // Both are built from lists of byte values, so they can hold any byte, including zero.
        std::string request, answer; // SW_VERSION of the family
    };
    const Case cases[] = {
        {"xrtv", {2, 31, 31}, {3, 31, 14, 45}},
        {"jif", {2, 24, 24}, {3, 24, 14, 38}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        qx::test::TempDir dir;
        const std::string out = dir.file("path");
        // --exit-on-eof pairs with popen's write end: pclose closes the child's input, the child
        // exits, and pclose returns its exit status.
        const std::string cmd =
            std::string(QX_SIM_BOARD_PROGRAM) + " --family " + c.family + " --exit-on-eof > " + out;
        // Writing end of its standard input: closing it ends the program.
        FILE *child = ::popen(cmd.c_str(), "w");
        ASSERT_NE(child, nullptr);
        std::string path;
        // Polls the output file up to 2000 times, 1 ms apart, until the path ends with a newline,
        // so a partly written path is never opened.
        for (int i = 0; i < 2000 && (path.empty() || path.back() != '\n'); ++i) {
            path = qx::test::read_file(out);
            if (path.empty() || path.back() != '\n')
                qx::platform::sleep_ms(1);
        }
        ASSERT_FALSE(path.empty());
        path.pop_back();
        sio_handle_t h = INVALID_HANDLE_VALUE;
        ASSERT_EQ(sio_open(path.c_str(), &h), 0);
        ASSERT_EQ(sio_init_ex(h, "38400,8,0,1", 0), 0);
        int n = 0;
        ASSERT_EQ(sio_send_data(h, c.request.data(), static_cast<int>(c.request.size()), &n), 0);
        char buf[4] = {};
        // Asks for 4 bytes, the length of each expected answer.
        EXPECT_EQ(sio_read_data(h, buf, 4, &n), 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.answer);
        EXPECT_EQ(sio_close(&h), 0);
        EXPECT_EQ(::pclose(child), 0);
    }
    {
        // An unknown family makes the program exit with a nonzero status. Its error output is
        // discarded.
        FILE *child = ::popen((std::string(QX_SIM_BOARD_PROGRAM) + " --family abc 2>/dev/null").c_str(), "r");
        ASSERT_NE(child, nullptr);
        EXPECT_NE(::pclose(child), 0) << "an unknown family is refused";
    }
}

} // namespace
