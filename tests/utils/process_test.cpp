/*
 * Checks the two ways the utility library starts a child, using real POSIX programs. u_run_command
 * hands a line it cannot execute to a shell interpreter and reports a child ended by a signal as
 * 128 plus the signal number. u_start_process runs no interpreter, can return without waiting, and
 * gives 2 when the program cannot be started. The last test checks from inside the child whether a
 * descriptor the parent holds open is still open there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qx/utils.h"
#include "test_support.h"

namespace {

TEST(RunCommand, ExitCodesOfRealChildren)
{
#if defined(_WIN32)
    GTEST_SKIP() << "runs POSIX programs (sh, true, false); Win32Process covers the Windows launcher";
#endif
    // The temporary directory holds the file the printf case writes; it is read back after the
    // loop to show that the quoted text with its blank reached printf as one argument.
    qx::test::TempDir dir;
    std::string out = dir.file("out.txt");
    struct Case {
        std::string command;
        int want;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {"   sh -c \"exit 3\"", 3},                    // leading blanks skipped, quotes group
        {"exit 7", 7},                                 // no such program: the interpreter runs it
        {"no-such-program-for-qx-tests", 127},         // the interpreter's own answer
        {"sh -c \"kill -9 $$\"", 128 + 9},             // ended by a signal
        {"sh -c \"printf 'a b' > '" + out + "'\"", 0}, // one argument with its blanks
    };
    for (const auto &c : cases) {
        // All cases share one expectation, so the trace names the failing command in the test
        // output.
        SCOPED_TRACE(c.command);
        EXPECT_EQ(u_run_command(c.command.c_str(), 2), c.want);
    }
    // "a b" arrives whole only if the double quotes grouped the sh argument and the single quotes
    // grouped printf's.
    EXPECT_EQ(qx::test::read_file(out), "a b");
}

TEST(StartProcess, NoInterpreterAndOptionalWait)
{
#if defined(_WIN32)
    GTEST_SKIP() << "runs POSIX programs (sh, true, false); Win32Process covers the Windows launcher";
#endif
    qx::test::TempDir dir;
    std::string made = dir.file("made");
    struct Case {
        std::string command;
        int wait;
        int want;
    } cases[] = {
        {"sh -c \"exit 5\"", 1, 5},
        {"exit 7", 1, 2}, // not a program, and no interpreter: ENOENT
        {"no-such-program-for-qx-tests", 0, 2},
        {"sh -c \"exit 9\"", 0, 0}, // not waited for
        {"touch " + made, 1, 0},
        {"", 1, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // With wait 0, "exit 9" still gives 0 because the exit status is never collected, while
        // the missing program gives 2 because it already fails at launch.
        EXPECT_EQ(u_start_process(c.command.c_str(), 0, c.wait), c.want);
    }
    // The touch case was waited for, so its file exists by the time of this check.
    EXPECT_TRUE(u_is_file(made.c_str()));
}

TEST(Processes, OnlyRunCommandPassesOpenFilesOn)
{
#if defined(_WIN32)
    GTEST_SKIP() << "inspects POSIX descriptors of the child; Windows passes handles, not descriptors";
#endif
    qx::test::TempDir dir;
    std::FILE *open_file = std::fopen(dir.file("held").c_str(), "w");
    ASSERT_NE(open_file, nullptr);
    // /proc/self/fd/N exists in the child only if descriptor N was passed on to it; test exits 0
    // when the path exists and 1 when it does not.
    std::string probe = "sh -c \"test -e /proc/self/fd/" + std::to_string(fileno(open_file)) + "\"";
    EXPECT_EQ(u_run_command(probe.c_str(), 0), 0);
    // The same probe exiting 1 shows that the descriptor is closed in a child started this way.
    EXPECT_EQ(u_start_process(probe.c_str(), 0, 1), 1);
    std::fclose(open_file);
}

} // namespace
