/*
 * Tests how error codes map to names and one-line meanings, how u_print_error and u_exit_on_error
 * report through the message sink, and how system error numbers become text. Names come from a
 * list indexed by code, and a code outside 0 to QX_ERROR_COUNT-1 gets a formatted "invalid error
 * number" text instead.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "qx/common.h"
#include "test_support.h"

namespace {

// Each code is its position in the list: 0 is NO_ERROR, 462 is the last, and 463, which equals
// QX_ERROR_COUNT, is the first invalid code, just as -1 is.
TEST(ErrorNames, NumbersFollowTheListOrder)
{
    struct Case {
        int code;
        const char *name;
    } cases[] = {
        {0, "NO_ERROR"},
        {1, "ERR_AC_CANT_AGC"},
        {27, "ERR_ALL_BAD_DATA"}, // out of alphabetical order on purpose
        {120, "ERR_CANT_OPEN_FILE"},
        {136, "ERR_CORRUPT_RAMP_FILE"},
        {308, "ERR_SKYPORT_ABORTED"},
        {330, "ERR_NOT_A_RAMP_FILE"},
        {353, "ERR_PREMATURE_EOF"},
        {462, "ERR_ZOOM_TIMEOUT"},
        {463, "invalid error number 463"},
        {-1, "invalid error number -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(u_error_name(c.code), c.name);
    }
    EXPECT_EQ(ERR_CANT_OPEN_FILE, 120);
    EXPECT_EQ(ERR_ZOOM_TIMEOUT, 462);
    EXPECT_EQ(QX_ERROR_COUNT, 463);
}

// A name pointer taken from the table stays valid and unchanged after later calls that format
// invalid-number texts, whether on this thread or another one.
TEST(ErrorNames, TableNamesStayValidAcrossCallsAndThreads)
{
    const char *kept = u_error_name(ERR_NO_MEM);
    std::string other;
    std::thread t([&] { other = u_error_name(-7); });
    t.join();
    (void)u_error_name(9999);
    EXPECT_STREQ(kept, "ERR_NO_MEM");
    EXPECT_EQ(other, "invalid error number -7");
}

// Only some codes have a meaning: 0, codes out of range and ERR_GPIB_SRQ_ASSERTED give "". Every
// meaning is one line that starts in lower case and ends without a period, because it is printed
// after "NAME: ".
TEST(ErrorNames, MeaningsAreSingleLinesOfTheCommonCodesOnly)
{
    EXPECT_STREQ(u_error_meaning(ERR_UZ_RECV_TIMEOUT), "the instrument board did not answer in time");
    EXPECT_STREQ(u_error_meaning(ERR_ACQ_TIMEOUT), "the camera delivered no frame in time");
    for (int code : {0, -1, int{QX_ERROR_COUNT}, int{ERR_GPIB_SRQ_ASSERTED}})
        EXPECT_STREQ(u_error_meaning(code), "") << code;
    int with_meaning = 0;
    for (int code = 1; code < QX_ERROR_COUNT; ++code) {
        const std::string m = u_error_meaning(code);
        if (m.empty())
            continue;
        ++with_meaning;
        SCOPED_TRACE(u_error_name(code));
        EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(m.back(), '.');
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(m.front()))); // it follows "NAME: "
    }
    EXPECT_GE(with_meaning, 40);
}

// Code 0 prints nothing, and any other code prints its name and a newline through the sink.
TEST(ErrorNames, PrintErrorGoesThroughTheSinkAndSkipsZero)
{
    qx::test::CapturedMessages msgs;
    u_print_error(0);
    EXPECT_EQ(msgs.text(), "");
    u_print_error(ERR_PREMATURE_EOF);
    EXPECT_EQ(msgs.text(), "ERR_PREMATURE_EOF\n");
}

TEST(ErrorNames, ExitOnErrorExitsWithStatusOneOnlyForFailures)
{
    // EXPECT_EXIT runs the call in a child process, where the failure must print its name and exit
    // with status 1.
    u_exit_on_error(0); // returns
    EXPECT_EXIT(u_exit_on_error(ERR_IO), ::testing::ExitedWithCode(1), "ERR_IO");
}

TEST(SystemErrorText, KnownNumberGivesTheSystemMessage)
{
#if defined(_WIN32)
    GTEST_SKIP() << "error numbers are GetLastError's on Windows; Win32Errors checks their texts";
#endif
    char text[QX_ERROR_TEXT_SIZE];
    // For a number the system knows, the text is exactly strerror's, with no trailing newline.
    for (int code : {ENOENT, 0}) { // 0 has its own text too
        SCOPED_TRACE(code);
        u_system_error_text(code, text);
        EXPECT_STREQ(text, std::strerror(code));
        EXPECT_EQ(std::strchr(text, '\n'), nullptr);
    }
}

// An unknown number is printed as "System error code 0x" followed by eight upper-case hex digits,
// both into the buffer and through u_print_system_error.
TEST(SystemErrorText, UnknownNumberGivesTheHexForm)
{
    char text[QX_ERROR_TEXT_SIZE];
    u_system_error_text(0x20000001, text);
    EXPECT_STREQ(text, "System error code 0x20000001");
    qx::test::CapturedMessages msgs;
    u_print_system_error(0x7FFFFFFF);
    EXPECT_EQ(msgs.text(), "System error code 0x7FFFFFFF\n");
}

} // namespace
