/*
 * Tests how a module's version is found, either from a .so. suffix in its file name or from an
 * opened library; how an ELF object's soname is read, including from cut-short copies; and what
 * the loaded-module listing prints, both its failure lines and its sorted entries. It also checks
 * the user name. Paths of the test libraries come from QX_TEST_* macros, and printed messages are
 * caught with CapturedMessages.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/utilities.h"
#include "qx/utils.h"
#include "test_support.h"
#include "utils/module_list.h"

namespace {

namespace fs = std::filesystem;

// Opens a library for the span of a test and closes it at the end; the tests check handle before
// using it.
struct Library {
    explicit Library(const char *path) : handle(qx::platform::open_library(path)) {}
    ~Library() { qx::platform::close_library(handle); }
    void *handle;
};

std::vector<int> version_of(const char *path, void *handle)
{
    // Zeroed so that only path and whatever u_module_version fills in are set; snprintf cuts path
    // to the buffer's size.
    u_module_info_t r{};
    std::snprintf(r.path, sizeof r.path, "%s", path);
    u_module_version(handle, &r);
    return {r.version[0], r.version[1], r.version[2], r.version[3]};
}

TEST(ModuleVersion, FileNameThenDllGetVersion)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "reads .so. file-name versions of ELF objects; Win32VersionResource covers Windows modules";
#endif
    Library dll(QX_TEST_DLLVERSION), dll64(QX_TEST_DLLVERSION64), plain(QX_TEST_PLAIN);
    ASSERT_NE(dll.handle, nullptr);
    ASSERT_NE(dll64.handle, nullptr);
    ASSERT_NE(plain.handle, nullptr);
    std::string soname_link = (fs::path(QX_TEST_VERSIONED).parent_path() / QX_TEST_VERSIONED_SONAME).string();
    // The name's suffix gives the version without a handle, a soname link gives its target's
    // version, and a handle gives the library's own. The same library without a handle gives none
    // (all -1). A suffix with a non-number part gives nothing at all, while a short one is padded
    // with 0: libx.so.3 gives 3.0.0.0.
    struct Case {
        std::string path;
        void *handle;
        std::vector<int> want;
    } cases[] = {
        {QX_TEST_VERSIONED, nullptr, {6, 1, 7601, 17514}},
        {soname_link, nullptr, {6, 1, 7601, 17514}}, // the link leads to the versioned file
        {QX_TEST_DLLVERSION, dll.handle, {5, 82, 7600, -1}},
        {QX_TEST_DLLVERSION64, dll64.handle, {1, 2, 3, 4}},
        {QX_TEST_PLAIN, plain.handle, {-1, -1, -1, -1}},
        {QX_TEST_DLLVERSION, nullptr, {-1, -1, -1, -1}},
        {"/lib/libx.so.2.x", nullptr, {-1, -1, -1, -1}},
        {"/lib/libx.so.3", nullptr, {3, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(version_of(c.path.c_str(), c.handle), c.want);
    }
}

TEST(FileInternalName, TheSonameOfASharedObject)
{
#if defined(_WIN32)
    GTEST_SKIP()
        << "reads ELF sonames; on Windows the internal name is the version resource's (Win32VersionResource)";
#endif
    qx::test::TempDir dir;
    std::string text = dir.file("t.txt");
    // This file starts like an ELF file but is not one, so its name must be refused, not read.
    qx::test::write_file(text, "\x7f"
                               "ELF but not really");
    // The result is 0 with the soname, and 1 with out left empty for an object without one, for a
    // non-ELF file and for a missing file.
    struct Case {
        std::string file;
        int result;
        std::string name;
    } cases[] = {
        {QX_TEST_VERSIONED, 0, QX_TEST_VERSIONED_SONAME},
        {QX_TEST_DLLVERSION, 0, "libqx_test_dllversion.so"},
        {QX_TEST_PLAIN, 1, ""},
        {text, 1, ""},
        {dir.file("none"), 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        char out[QX_PATH_MAX + 1] = "";
        EXPECT_EQ(u_file_internal_name(c.file.c_str(), out), c.result);
        EXPECT_EQ(std::string(out), c.name);
    }
}

TEST(FileInternalName, CutShortObjectsAreRefusedNotOverrun)
{
#if defined(_WIN32)
    GTEST_SKIP() << "feeds cut-short ELF files; on Windows the system reads version resources";
#endif
    qx::test::TempDir dir;
    std::string whole = qx::test::read_file(QX_TEST_VERSIONED);
    ASSERT_GT(whole.size(), 1000u);
    std::string cut = dir.file("cut.so");
    // Prefixes of 0, 127, 254 and so on bytes: each cut may be refused, but must never give a
    // wrong or partial name.
    for (std::size_t size = 0; size <= whole.size(); size += 127) {
        SCOPED_TRACE(size);
        qx::test::write_file(cut, whole.substr(0, size));
        char out[QX_PATH_MAX + 1] = "";
        int r = u_file_internal_name(cut.c_str(), out);
        // Whatever part of the file is left: the right name or none.
        EXPECT_STREQ(out, r == 0 ? QX_TEST_VERSIONED_SONAME : "");
    }
    // The whole copy, under another name, still gives the soname, so the name comes from the
    // contents, not the file name.
    qx::test::write_file(cut, whole);
    char out[QX_PATH_MAX + 1] = "";
    EXPECT_EQ(u_file_internal_name(cut.c_str(), out), 0);
    EXPECT_STREQ(out, QX_TEST_VERSIONED_SONAME);
}

TEST(LoadedModules, FailureLines)
{
    qx::test::TempDir dir;
    // 256 entries trip the too-many limit.
    std::vector<std::string> many(256, QX_TEST_PLAIN);
    // paths stands in for the enumeration's result: nullopt as a failed enumeration, the first
    // entry as the host, which is not counted, and an empty entry as a name that could not be got.
    // Each case returns 0 and prints one line.
    struct Case {
        std::optional<std::vector<std::string>> paths;
        std::string printed;
    } cases[] = {
        {std::nullopt, "ntGetLoadedModules: EnumProcessModules failed\n"},
        {std::vector<std::string>{"/bin/host"}, "ntGetLoadedModules: No loaded DLLs\n"},
        {many, "ntGetLoadedModules: Too many loaded modules\n"},
        {std::vector<std::string>{"/bin/host", QX_TEST_PLAIN, dir.file("gone.so")},
         "ntGetLoadedModules: _stat(\"" + dir.file("gone.so") + "\") failed\n"},
        {std::vector<std::string>{"/bin/host", ""}, "ntGetLoadedModules: GetModuleFileNameExA failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.printed);
        // Made anew for each case, so the captured text starts empty.
        qx::test::CapturedMessages messages;
        EXPECT_EQ(qx::utils::list_modules(c.paths), 0);
        EXPECT_EQ(messages.text(), c.printed);
    }
}

std::string listed_line(const std::string &path, int width, const char *version)
{
    fs::path p(path);
    // The file's time is converted from file_clock to system seconds and then to local time, the
    // form the listing prints.
    std::tm tm = qx::platform::local_time(
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(p)).time_since_epoch())
            .count());
    char when[64];
    std::strftime(when, sizeof when, "%m/%d/%Y %I:%M %p", &tm);
    char line[1024];
    // Name left-aligned to width, version right-aligned in 25, size in 8, then time and folder,
    // two spaces apart.
    std::snprintf(line, sizeof line, "%-*s  %25s  %8lld  %s  %s\n", width, p.filename().string().c_str(),
                  version, static_cast<long long>(fs::file_size(p)), when, p.parent_path().string().c_str());
    return line;
}

TEST(LoadedModules, ListingSortedByNameIgnoringCase)
{
#if defined(_WIN32)
    GTEST_SKIP() << "expects .so. file-name versions in the listing";
#endif
    qx::test::TempDir dir;
    // Same bytes under names that sort differently with and without case.
    std::string upper = dir.file("Zeta.so"), lower = dir.file("alpha.so.2.5");
    // alpha sorts first when case is ignored but after Zeta by byte value, so this order shows the
    // comparison ignores case.
    fs::copy_file(QX_TEST_PLAIN, upper);
    fs::copy_file(QX_TEST_PLAIN, lower);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(qx::utils::list_modules(std::vector<std::string>{"/bin/host", upper, QX_TEST_VERSIONED, lower}),
              0);
    // The width is that of the versioned file's name, which the test takes as the widest of the
    // three.
    int width = static_cast<int>(fs::path(QX_TEST_VERSIONED).filename().string().size());
    // The host is not counted, so three entries are listed; the unversioned copy gets an empty
    // version.
    std::string want = "\n3 loaded DLLs (file name, version, size in bytes, last modified, location):\n" +
                       listed_line(lower, width, "2.5.0.0") +
                       listed_line(QX_TEST_VERSIONED, width, "6.1.7601.17514") +
                       listed_line(upper, width, "") + "\n";
    EXPECT_EQ(messages.text(), want);
}

TEST(LoadedModules, ThisProcessListsWhatItLoaded)
{
#if defined(_WIN32)
    GTEST_SKIP() << "expects the .so. file-name version of a loaded object";
#endif
    Library lib(QX_TEST_VERSIONED);
    ASSERT_NE(lib.handle, nullptr);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(ntGetLoadedModules(), 0);
    const std::string &text = messages.text();
    // The listing opens with an empty line.
    EXPECT_EQ(text.find("\n"), 0u);
    EXPECT_NE(text.find(" loaded DLLs (file name, version, size in bytes, last modified, location):\n"),
              std::string::npos);
    auto at = text.find(fs::path(QX_TEST_VERSIONED).filename().string() + " ");
    ASSERT_NE(at, std::string::npos) << text;
    // The version is looked for from the name onward, so it must be on that library's line or
    // after it.
    EXPECT_NE(text.find("6.1.7601.17514", at), std::string::npos);
}

TEST(UserName, KeptAndCopied)
{
    const char *kept = u_user_name(nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_GT(std::strlen(kept), 0u);
    // The name must fit the 16-byte buffer with its terminator.
    EXPECT_LT(std::strlen(kept), 16u);
    char buf[16];
    EXPECT_EQ(u_user_name(buf), buf);
    EXPECT_STREQ(buf, kept);
}

} // namespace
