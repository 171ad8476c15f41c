/*
 * Tests path handling: the root of a path in Windows forms and under POSIX mount points, whether a
 * path's volume can be reached, paths shortened against the current directory, and the list of
 * mount points that u_logical_drives fills in.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qx/utils.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// u_logical_drives fills buf with strings one after another, each ending in NUL, and returns their
// total length; the loop steps over each string and its terminator, so "/" then "/dev/" with a
// length of 8 gives two entries.
std::vector<std::string> drives()
{
    std::vector<char> buf(1 << 16);
    int n = u_logical_drives(static_cast<int>(buf.size()), buf.data());
    std::vector<std::string> out;
    for (int i = 0; i < n;) {
        std::string d(buf.data() + i);
        out.push_back(d);
        i += static_cast<int>(d.size()) + 1;
    }
    return out;
}

TEST(PathRoot, WindowsFormsAndMountPoints)
{
    struct Case {
        std::string path;
        int capacity;
        int ok;
        std::string root;
    } cases[] = {
        {"  c:\\data\\x.dat", 260, 1, "c:\\"},
        {"c:data", 260, 0, ""},
        {"c:", 260, 0, ""},
        {"\\\\srv\\share", 260, 1, "\\\\srv\\share\\"},
        {"\\\\srv\\share\\dir\\f.txt", 260, 1, "\\\\srv\\share\\"},
        {"\\\\srv\\", 260, 0, ""},
        {"\\\\srv", 260, 0, ""},
        {"\\\\\\srv\\share", 260, 0, ""},
        {"\\dir\\f", 260, 0, ""},
        {"rel/f", 260, 0, ""},
        {"", 260, 0, ""},
        {"c:\\x", 4, 1, "c:\\"},
        {"c:\\x", 3, 0, ""}, // the terminator must fit too
        {"/", 260, 1, "/"},
        // /dev is a mount point; a name that only begins like it is not under it
        {"/devices/x", 260, 1, "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // root starts as garbage so each case shows that it is emptied on failure. Leading spaces
        // are skipped, a drive letter needs its backslash, a UNC root needs a server and a share,
        // and a third leading backslash is refused.
        char root[260] = "garbage";
        EXPECT_EQ(u_path_root(c.path.c_str(), root, c.capacity), c.ok);
        EXPECT_EQ(std::string(root), c.root);
    }
    // A path under a mounted file system has that mount point as its root.
    for (const std::string &d : drives()) {
        if (d == "/")
            continue;
        SCOPED_TRACE(d);
        char root[260];
        // Each mount point other than / is the root of a path under it.
        ASSERT_EQ(u_path_root((d + "some/file").c_str(), root, sizeof root), 1);
        EXPECT_EQ(std::string(root), d);
        // a sibling whose name only begins with the mount point's is not under it (a
        // drive root "C:\" has none: "C:x" is relative to the drive, with no root)
        if (d.size() == 3 && d[1] == ':')
            continue;
        // Drops the trailing slash and adds x: /dev/ gives /devx/file, whose root must not be
        // /dev/.
        std::string sibling = d.substr(0, d.size() - 1) + "x/file";
        ASSERT_EQ(u_path_root(sibling.c_str(), root, sizeof root), 1);
        EXPECT_NE(std::string(root), d) << sibling;
    }
}

TEST(VolumeReady, ReachableAndUnreachableRoots)
{
    qx::test::TempDir dir;
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {dir.file("not-yet-written.dat"), 0}, {"/", 0}, {"relative/x", 2}, {"q:\\data\\x.dat", 2},
        {"\\\\nosuchserver\\share\\x", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(u_volume_ready(c.path.c_str()), c.want);
    }
}

TEST(RelativePath, ShortenedAgainstTheCurrentDirectory)
{
    qx::test::TempDir dir;
    fs::create_directories(dir.path() / "cwd" / "sub");
    auto old = fs::current_path();
    // The current directory is changed for the cases and put back at the end, before dir is
    // removed.
    fs::current_path(dir.path() / "cwd");
    // Read back from the system rather than built from dir, so it has the form the library gets
    // for the current directory.
    std::string cwd = fs::current_path().string();
    std::string parent = fs::current_path().parent_path().string();
    // A drive-relative or plain name is reduced to the name. A path is given in relative form only
    // when that form is shorter. A trailing slash or a bare drive is refused, with out emptied.
    struct Case {
        std::string path;
        int ok;
        std::string want;
    } cases[] = {
        {"d:x.dat", 1, "x.dat"},
        {"x.dat", 1, "x.dat"},
        {cwd + "/x.dat", 1, "x.dat"},
#if defined(_WIN32) // the system's own answer, with backslashes
        {cwd + "/sub/y.txt", 1, ".\\sub\\y.txt"},
        {parent + "/z.txt", 1, "..\\z.txt"},
#else
        {cwd + "/sub/y.txt", 1, "sub/y.txt"},
        {parent + "/z.txt", 1, "../z.txt"},
#endif
        {"/z.txt", 1, "/z.txt"}, // the relative form would be longer
        {"c:\\dir\\x.dat", 1, "c:\\dir\\x.dat"},
        {"sub/", 0, ""},
        {"d:", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        char out[QX_PATH_MAX + 1] = "garbage";
        EXPECT_EQ(u_relative_path(c.path.c_str(), out), c.ok);
        EXPECT_EQ(std::string(out), c.want);
    }
    char out[QX_PATH_MAX + 1];
    // A null path is refused and still empties out.
    EXPECT_EQ(u_relative_path(nullptr, out), 0);
    EXPECT_STREQ(out, "");
    fs::current_path(old);
}

TEST(LogicalDrives, MountPointsListAndCapacity)
{
#if defined(_WIN32)
    GTEST_SKIP() << "expects POSIX mount points; Win32Drives checks the drive roots";
#endif
    std::vector<std::string> list = drives();
    ASSERT_FALSE(list.empty());
    EXPECT_NE(std::find(list.begin(), list.end(), "/"), list.end());
    std::size_t length = 0;
    for (const auto &d : list) {
        EXPECT_EQ(d.back(), '/');
        EXPECT_TRUE(fs::is_directory(d)) << d;
        // Each entry counts its terminator; the buffer needs one byte more for the empty entry
        // that ends the list.
        length += d.size() + 1;
    }
    std::vector<char> exact(length + 1, '#');
    EXPECT_EQ(u_logical_drives(static_cast<int>(exact.size()), exact.data()), static_cast<int>(length));
    EXPECT_EQ(exact[length - 1], '\0');
    EXPECT_EQ(exact[length], '\0'); // the empty entry that ends the list
    // One byte short of that, the list does not fit and 0 is returned.
    std::vector<char> short_by_one(length, '#');
    EXPECT_EQ(u_logical_drives(static_cast<int>(short_by_one.size()), short_by_one.data()), 0);
}

} // namespace
