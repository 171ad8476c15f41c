/*
 * Tests the file-system and text helpers of qx/common.h against scratch directories: which paths
 * count as files, how names are built from the computer name, what codes directory creation and
 * copying return, how a directory is listed and repositioned, and how blanks and quotes are
 * handled when configuration keywords are matched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/common.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(IsFile, RegularFilesOnlyAndMarkedWideNames)
{
    qx::test::TempDir dir;
    std::string file = dir.file("f.txt");
    qx::test::write_file(file, "x");
    EXPECT_TRUE(u_is_file(file.c_str()));
    EXPECT_FALSE(u_is_file(dir.path().string().c_str()));
    EXPECT_FALSE(u_is_file(dir.file("none").c_str()));
    EXPECT_FALSE(u_is_file(""));
    EXPECT_FALSE(u_is_file(nullptr));

    // A name that starts with a 16-bit byte-order marker, of either value, is read as a wide
    // string of 16-bit units. Here each narrow character becomes one unit, and changing the last
    // unit to 'y' names a file that does not exist.
    for (char16_t marker : {char16_t(0xFEFF), char16_t(0xFFFE)}) {
        SCOPED_TRACE(static_cast<int>(marker));
        std::u16string wide(1, marker);
        for (char c : file)
            wide.push_back(static_cast<unsigned char>(c));
        EXPECT_TRUE(u_is_file(reinterpret_cast<const char *>(wide.c_str())));
        wide.back() = u'y';
        EXPECT_FALSE(u_is_file(reinterpret_cast<const char *>(wide.c_str())));
    }
}

TEST(ComputerName, CutToTheBufferAndUsedForCalibrationNames)
{
    char full[32];
    // The name has at most 15 characters; a 3-byte buffer receives the first two characters and a
    // terminator, and this still counts as success.
    ASSERT_EQ(u_computer_name(full, sizeof full), 0);
    std::string name(full);
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), 15u);
    char small[3] = {'#', '#', '#'};
    EXPECT_EQ(u_computer_name(small, sizeof small), 0);
    EXPECT_EQ(std::string(small), name.substr(0, 2));

    // Each number gets its own name, and an earlier name stays as it was.
    const char *one = u_cal_file_name(1);
    EXPECT_EQ(std::string(one), name + ".1");
    const char *two = u_cal_file_name(2);
    EXPECT_EQ(std::string(two), name + ".2");
    EXPECT_EQ(std::string(one), name + ".1");
    // Number 0 is not special and simply gives the ".0" name.
    EXPECT_EQ(std::string(u_cal_file_name(0)), name + ".0");
}

// Traced: the first creation returns 0, a second call on the same path returns 17, and a missing
// parent or an empty path returns -1.
TEST(MakeDir, ResultCodes)
{
    qx::test::TempDir dir;
    std::string sub = dir.file("sub");
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {sub, 0},
        {sub, 17},
        {dir.file("missing/deeper"), -1},
        {"", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(u_make_dir(c.path.c_str()), c.want);
    }
    EXPECT_TRUE(fs::is_directory(sub));
}

// A 100000-byte patterned source must replace a shorter, different target in full, with no message
// on success.
TEST(CopyFile, ReplacesTheTargetAndReportsFailures)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "makes a symbolic link, which Wine cannot; Win32Names covers copies and their error numbers";
#endif
    qx::test::TempDir dir;
    std::string from = dir.file("from"), to = dir.file("to");
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    qx::test::write_file(from, bytes);
    qx::test::write_file(to, "an older and different target");
    qx::test::CapturedMessages messages;
    EXPECT_EQ(u_copy_file(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(qx::test::read_file(to), bytes);
    EXPECT_EQ(messages.text(), "");

    // A missing source is reported as ERR_CANT_WRITE_FILE with "win_err = 2", and the target keeps
    // its previous bytes.
    EXPECT_EQ(u_copy_file(dir.file("none").c_str(), to.c_str()), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(messages.text(), "u_copy_file failed: win_err = 2\n");
    EXPECT_EQ(qx::test::read_file(to), bytes);

    messages.clear();
    EXPECT_EQ(u_copy_file(from.c_str(), dir.file("no/dir").c_str()), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(messages.text().rfind("u_copy_file failed: win_err = ", 0), 0u);
    // Nothing is left behind beside the targets.
    int entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2);

    // A target that is a link: the file it leads to is replaced, the link stays.
    std::string link = dir.file("link");
    // The copy writes through the link to the file it points at instead of replacing the link
    // itself.
    fs::create_symlink(to, link);
    qx::test::write_file(from, "fresh");
    EXPECT_EQ(u_copy_file(from.c_str(), link.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(qx::test::read_file(to), "fresh");
}

// Reads entries until u_dir_read returns null, checking that each entry's nameLength matches its
// name and that positions count up from 1.
std::vector<std::string> read_all(u_dir_t *list)
{
    std::vector<std::string> names;
    while (const u_dir_entry_t *e = u_dir_read(list)) {
        EXPECT_EQ(e->nameLength, static_cast<int>(std::string(e->name).size()));
        EXPECT_EQ(e->position, static_cast<int>(names.size()) + 1);
        names.push_back(e->name);
    }
    return names;
}

// The listing gives "." and ".." first, then the names in alphabetical order, including hidden
// files and subdirectories. Seeking to n makes the next read return entry n+1, so 2 gives
// ".hidden" at position 3. Seeking to 6, the entry count, is allowed and reads as the end, while 7
// and -1 are out of range.
TEST(DirList, DotEntriesFirstThenNamesAndSeek)
{
    qx::test::TempDir dir;
    for (const char *n : {"b.ramp", "a.ramp", ".hidden"})
        qx::test::write_file(dir.file(n), "x");
    fs::create_directory(dir.path() / "sub");

    std::vector<std::string> all = {".", "..", ".hidden", "a.ramp", "b.ramp", "sub"};
    for (std::string path : {dir.path().string(), dir.path().string() + "/", dir.path().string() + "\\"}) {
        SCOPED_TRACE(path);
        u_dir_t *list = u_dir_open(path.c_str()); // a trailing separator of either kind is dropped
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(read_all(list), all);
        EXPECT_EQ(u_dir_read(list), nullptr);
        ASSERT_EQ(u_dir_seek(list, 2), 0);
        const u_dir_entry_t *e = u_dir_read(list);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, ".hidden");
        EXPECT_EQ(e->position, 3);
        EXPECT_EQ(u_dir_seek(list, 6), 0);
        EXPECT_EQ(u_dir_read(list), nullptr);
        EXPECT_EQ(u_dir_seek(list, 7), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(u_dir_seek(list, -1), ERR_PARAM_OUT_OF_RANGE);
        u_dir_close(list);
    }
    // A regular file, a missing path or an empty text cannot be opened; the root can be, and
    // u_dir_close accepts null.
    EXPECT_EQ(u_dir_open(dir.file("a.ramp").c_str()), nullptr);
    EXPECT_EQ(u_dir_open(dir.file("none").c_str()), nullptr);
    EXPECT_EQ(u_dir_open(""), nullptr);
    u_dir_t *root = u_dir_open("/");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(u_dir_read(root)->name, ".");
    u_dir_close(root);
    u_dir_close(nullptr);
}

// Space, tab, newline, \v, \f and \r are removed outside double quotes, and the count removed is
// returned. An unclosed quote protects everything up to the end of the text.
TEST(StripBlanks, OutsideQuotesOnly)
{
    struct Case {
        const char *in;
        const char *want;
        int removed;
    } cases[] = {
        {"a b\tc\n", "abc", 3},   {"\"a b\" c", "\"a b\"c", 1},
        {"x \"a b", "x\"a b", 1}, // an open quote runs to the end
        {" \"\" ", "\"\"", 2},    {"", "", 0},
        {"\v\f\r", "", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        EXPECT_EQ(u_strip_blanks(text.data()), c.removed);
        EXPECT_STREQ(text.c_str(), c.want);
    }
}

// The text is compared with an upper-case keyword regardless of the text's case and blanks, and
// ':' counts as a blank only in the text. The result is -1, 0 or 1 by order, and a text that is a
// prefix of the keyword, as "scanlen" is of "SCANLENGTH", sorts first.
TEST(Strxcmp, KeywordMatching)
{
    struct Case {
        const char *text;
        const char *keyword;
        int want;
    } cases[] = {
        {"Scan Len:", "SCANLEN", 0},
        {"  ramp  type ", "RAMPTYPE", 0},
        {"ramp:type", "RAMPTYPE", 0},
        {"ramptype", "RAMP:TYPE", 1}, // ':' is a blank only in the text
        {"\"a b\"", "\"AB\"", -1},    // the blank inside quotes stays
        {"\"a b\"", "\"A B\"", 0},
        {"abc", "ABD", -1},
        {"abd", "ABC", 1},
        {"scanlen", "SCANLENGTH", -1},
        {"", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
        EXPECT_EQ(strxcmp(c.text, c.keyword), c.want);
    }
}

} // namespace
