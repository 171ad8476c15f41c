/*
 * Checks u_log_to_file, which appends text to a log and first trims the log, once it reaches
 * maxSize, down to its last whole lines within keepSize. A table of cases fixes the size rules,
 * and further tests cover permissions, symbolic links, unreachable paths and a long run of
 * appends. Each case runs in its own temporary folder with messages captured, so any report shows
 * up as text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qx/common.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds count lines of exactly length bytes each (length-1 fill characters plus a newline), the
// i-th line using character fill+i so lines can be told apart; lines(8, 150) is 1200 bytes.
std::string lines(int count, int length, char fill = 'a')
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += std::string(static_cast<std::size_t>(length - 1), static_cast<char>(fill + i)) + "\n";
    return s;
}

// Counts every entry in dir, so a stray file left beside the log shows up as a count above one.
std::size_t entries(const fs::path &dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++n;
    return n;
}

TEST(LogToFile, AppendsAndTrimsWholeLinesFromTheStart)
{
    // Over case: 1200 - 500 = 700 falls inside the fifth line (bytes 600 to 749), so kept text
    // starts at the next line, byte 750, leaving three lines of 150 bytes.
    const std::string eight = lines(8, 150);    // 1200 bytes
    // 1000 - 500 = 500 falls exactly on a line start, so that line is kept; a log of exactly
    // maxSize is already trimmed.
    const std::string ten = lines(10, 100);     // 1000 bytes
    // 1200 - 500 = 700 lies inside the second 600-byte line, so both lines go and only the new
    // text remains.
    const std::string two_long = lines(2, 600); // lines longer than one read
    struct Case {
        const char *what;
        std::optional<std::string> before; // none: no log yet
        // maxSize 0 means no bound, and a negative one writes and creates nothing while still
        // returning 0; keepSize 0 or above maxSize turns trimming off.
        int64_t maxSize, keepSize;
        // A null text only trims the log.
        const char *text;
        // For the unterminated case, 1204 - 500 = 704 still cuts to byte 750, the partial line
        // "tail" survives and "+" is joined to it with no newline added.
        std::string after;
    } cases[] = {
        {"created", std::nullopt, 1000, 500, "new", "new"},
        {"below the bound", lines(4, 100), 1000, 500, "new", lines(4, 100) + "new"},
        {"over: newest lines kept", eight, 1000, 500, "new", eight.substr(750) + "new"},
        {"at the bound", ten, 1000, 500, "new", ten.substr(500) + "new"},
        {"no keep size", eight, 1000, 0, "new", eight + "new"},
        {"keep size above the size", eight, 1000, 2000, "new", eight + "new"},
        {"unbounded", eight, 0, 500, "new", eight + "new"},
        {"text only trims", eight, 1000, 500, nullptr, eight.substr(750)},
        {"a cut inside a long line drops that line", two_long, 1000, 500, "new", "new"},
        {"unterminated last line", eight + "tail", 1000, 500, "+", eight.substr(750) + "tail+"},
        {"negative bound writes nothing", eight, -1, 500, "new", eight},
        {"negative bound creates", std::nullopt, -1, 0, "new", ""},
        {"no newline is added", std::string("x"), 0, 0, "y", "xy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qx::test::TempDir dir;
        std::string log = dir.file("pifoc.log");
        if (c.before)
            qx::test::write_file(log, *c.before);
        qx::test::CapturedMessages messages;
        EXPECT_EQ(u_log_to_file(log.c_str(), c.text, c.maxSize, c.keepSize), 0);
        EXPECT_EQ(qx::test::read_file(log), c.after);
        EXPECT_EQ(messages.text(), "");
        EXPECT_EQ(entries(dir.path()), 1u); // no temporary file left beside the log
    }
}

// Permissions 0640 set before a trim must be the same afterwards; masking with perms::all drops
// the type bits from the comparison.
TEST(LogToFile, TrimmedLogKeepsItsPermissions)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows files have no POSIX permission bits";
#endif
    qx::test::TempDir dir;
    std::string log = dir.file("x.log");
    qx::test::write_file(log, lines(8, 150));
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(u_log_to_file(log.c_str(), "z", 1000, 500), 0);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Writing through a symbolic link trims and appends to the file it points to and leaves the link
// in place rather than a regular file.
TEST(LogToFile, ALogReachedThroughALinkStaysALink)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Wine cannot create symbolic links (Windows needs a privilege for them)";
#endif
    qx::test::TempDir dir;
    fs::create_directory(dir.path() / "real");
    std::string real = dir.file("real/x.log"), link = dir.file("x.log");
    qx::test::write_file(real, lines(8, 150));
    fs::create_symlink(real, link);
    ASSERT_EQ(u_log_to_file(link.c_str(), "z", 1000, 500), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(qx::test::read_file(real), lines(8, 150).substr(750) + "z");
}

// A path through folders that do not exist and a path that is itself a folder both return
// ERR_FILE_IO with one message naming the path; the folder's contents are left as they were.
TEST(LogToFile, UnreachableLogsAreReportedAndNeverDeleted)
{
    qx::test::TempDir dir;
    qx::test::CapturedMessages messages;
    std::string missing = dir.file("no/such/dir/x.log");
    EXPECT_EQ(u_log_to_file(missing.c_str(), "t", 1000, 500), ERR_FILE_IO);
    EXPECT_EQ(messages.text(), "u_log_to_file: error accessing file '" + missing + "'\n");

    // Something that exists but cannot be opened as a log stays as it was.
    messages.clear();
    std::string taken = dir.file("taken");
    fs::create_directory(taken);
    qx::test::write_file(taken + "/inside", "keep");
    EXPECT_EQ(u_log_to_file(taken.c_str(), "t", 1000, 500), ERR_FILE_IO);
    EXPECT_EQ(messages.text(), "u_log_to_file: error accessing file '" + taken + "'\n");
    EXPECT_EQ(qx::test::read_file(taken + "/inside"), "keep");
}

// Two hundred appends of about ten bytes pass 1000 bytes several times; after every call the size
// stays below the bound plus that entry, the newest entry is last and the first has been trimmed
// away.
TEST(LogToFile, RepeatedEntriesStayWithinTheBound)
{
    qx::test::TempDir dir;
    std::string log = dir.file("run.log");
    for (int i = 0; i < 200; ++i) {
        std::string entry = "entry " + std::to_string(i) + "\n";
        ASSERT_EQ(u_log_to_file(log.c_str(), entry.c_str(), 1000, 500), 0);
        ASSERT_LT(fs::file_size(log), 1000u + entry.size());
    }
    std::string text = qx::test::read_file(log);
    EXPECT_EQ(text.substr(text.size() - 10), "entry 199\n");
    EXPECT_EQ(text.find("entry 0\n"), std::string::npos);
}

} // namespace
