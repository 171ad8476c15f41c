// Coordinate-pair files: reading, refusing and writing beside the target.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "qx/motion.h"
#ifndef _WIN32
#include "other_user.h"
#endif
#include "test_support.h"

using qx::test::CapturedMessages;
using qx::test::TempDir;

namespace {

// Each case writes its text over the same file, reads it into an array that already holds a block
// of 3, and checks the return code, every pair and the exact messages. Blank lines and lines
// starting with # are skipped. Commas, spaces and tabs all separate values, and repeated commas
// are accepted. Words after the second number are ignored, so "3, tab, 4 extra" gives 3 and 4.
TEST(PairFile, ReadCases)
{
    struct Case {
        const char *text;
        int rc;
        std::vector<std::pair<float, float>> pairs;
        const char *messages; // %s stands for the path
    };
    const Case cases[] = {
        {"# comment\n\n1.5, 2\n3\t4 extra\n", 0, {{1.5f, 2}, {3, 4}}, ""},
        {"-1e-3 ,, 7\n", 0, {{-0.001f, 7}}, ""},
        {"# only\n#comments\n",
         ERR_CANT_READ_FILE,
         {},
         "No coordinate pair data found.\nError in data file %s\nLine 2:\n#comments\n"},
        {"", ERR_CANT_READ_FILE, {}, "No coordinate pair data found.\nError in data file %s\n"},
        {"1 2\n1.5\n3 4\n", ERR_CANT_READ_FILE, {}, "Error in data file %s\nLine 2:\n1.5\n"},
        {"1 2\nx 4\n", ERR_CANT_READ_FILE, {}, "Error in data file %s\nLine 2:\nx 4\n"},
    };
    TempDir dir;
    const std::string path = dir.file("pairs.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qx::test::write_file(path, c.text);
        u_array_pair_f32_t out{};
        u_array_pair_f32_alloc(&out, 3); // a held block is replaced or released
        CapturedMessages messages;
        ASSERT_EQ(u_read_pair_file(path.c_str(), &out), c.rc);
        // On any failure the count is 0 even when earlier lines parsed, as with "1 2" before the
        // bad "1.5", so no partial result is kept.
        ASSERT_EQ(out.n, static_cast<int>(c.pairs.size()));
        for (std::size_t i = 0; i < c.pairs.size(); ++i) {
            EXPECT_FLOAT_EQ(out.data[i].x, c.pairs[i].first);
            EXPECT_FLOAT_EQ(out.data[i].y, c.pairs[i].second);
        }
        std::string expected = c.messages;
        // Only the first %s is replaced, and each expected text holds at most one.
        if (auto p = expected.find("%s"); p != std::string::npos)
            expected.replace(p, 2, path);
        EXPECT_EQ(messages.text(), expected);
        // Freed each round because the next round allocates a fresh block of 3.
        u_array_pair_f32_free(&out);
    }
    u_array_pair_f32_t out{};
    // A file that cannot be opened gives a different code from one whose contents are refused.
    EXPECT_EQ(u_read_pair_file(dir.file("missing").c_str(), &out), ERR_CANT_OPEN_FILE);
}

TEST(PairFile, OverlongLineIsRefusedNotSplit)
{
    TempDir dir;
    const std::string path = dir.file("pairs.txt");
    // the tail after 512 characters would read as the pair 5 6 if the line were split
    qx::test::write_file(path, "1 2" + std::string(509, ' ') + "5 6\n");
    u_array_pair_f32_t out{};
    CapturedMessages messages;
    // "1 2" plus 509 spaces puts "5 6" at column 512. The whole line is refused rather than either
    // part being read, so the count stays 0.
    EXPECT_EQ(u_read_pair_file(path.c_str(), &out), ERR_CANT_READ_FILE);
    EXPECT_EQ(out.n, 0);
}

// x is right-aligned in 13 columns and y in the next 14, each with six significant digits: 1e-7
// prints as 1e-07 and 123456.7 rounds to 123457.
TEST(PairFile, WriteThenReadBack)
{
    TempDir dir;
    const std::string path = dir.file("out.txt");
    u_pair_f32_t pairs[] = {{1.5f, -2}, {1e-7f, 123456.7f}};
    u_array_pair_f32_t in{2, 2, pairs};
    ASSERT_EQ(u_write_pair_file(path.c_str(), &in), 0);
    EXPECT_EQ(qx::test::read_file(path), "          1.5            -2\n        1e-07        123457\n");
    // A null array is refused with ERR_INVALID_PARAM.
    EXPECT_EQ(u_write_pair_file(path.c_str(), nullptr), ERR_INVALID_PARAM);
}

// A target the writer may not write (a read-only file: a folder that takes no new file
// is no obstacle to a file the writer may write) is refused and left as it was.  Root
// may write anything, so as root another user tries.
TEST(PairFile, FailedWriteLeavesTheOldFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows folders have no POSIX permission bits to make one read-only";
#else
    TempDir dir;
    const std::string path = dir.file("out.txt");
    qx::test::write_file(path, "old\n");
    u_pair_f32_t pairs[] = {{1, 2}};
    u_array_pair_f32_t in{1, 1, pairs};
    // The file is made read-only for everyone, so for a non-root writer the only obstacle is the
    // file's own mode.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // The folder stays writable by its owner, so for the owner the refusal rests on the file's
    // mode and not on the folder; other users may not add files to it.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
    auto write = [&] { return u_write_pair_file(path.c_str(), &in); };
    int rc;
    if (::geteuid() == 0) {
        std::string why;
        // When no other user can be used, other_user fills why and the test is skipped.
        const auto other = qx::test::other_user(why);
        if (!other)
            GTEST_SKIP() << why;
        rc = qx::test::run_as(*other, write);
    } else {
        rc = write();
    }
    EXPECT_EQ(rc, ERR_CANT_OPEN_FILE);
    // The refused write leaves the old contents exactly as they were.
    EXPECT_EQ(qx::test::read_file(path), "old\n");
    // A target whose parent folders do not exist also fails at open.
    EXPECT_EQ(u_write_pair_file(dir.file("no/such/dir/x").c_str(), &in), ERR_CANT_OPEN_FILE);
#endif
}

TEST(PairFile, DeviceTargetIsWrittenInPlaceAndItsErrorsReported)
{
    u_pair_f32_t pairs[] = {{1, 2}};
    u_array_pair_f32_t in{1, 1, pairs};
    // Skipped where the system has no /dev/full character device.
    if (!std::filesystem::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // /dev/full opens but refuses every write, so the error shows at write time as
    // ERR_CANT_WRITE_FILE. Both devices are still character files afterwards, which shows they
    // were written in place rather than replaced.
    EXPECT_EQ(u_write_pair_file("/dev/full", &in), ERR_CANT_WRITE_FILE);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_EQ(u_write_pair_file("/dev/null", &in), 0);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    TempDir dir;
    // A folder given as the target cannot be opened as a file.
    EXPECT_EQ(u_write_pair_file(dir.path().string().c_str(), &in), ERR_CANT_OPEN_FILE);
}

} // namespace
