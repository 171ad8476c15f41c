/*
 * Tests how the install, configuration and ramps directories are found and kept, and how
 * u_find_file chooses among candidate paths. The Directories fixture clears the three QX_*
 * variables and the kept directory texts before each test and puts the environment back
 * afterwards, so each test sees only the variables it sets itself. Once a directory has been asked
 * for, its text is kept until reset_directories, so a variable set after the first call has no
 * effect. FindFile builds on the same fixture, adding a scratch working directory and a scratch
 * configuration directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/directories.h"
#include "qx/common.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test starts with no QX_* variables and no kept directory texts, and leaves
// the environment as it found it.
class Directories : public testing::Test {
  protected:
    // TearDown restores the variables by index into saved_, so this array and saved_ must stay in
    // the same order.
    static constexpr const char *names[] = {"QX_INSTALL_DIR", "QX_CONFIG_DIR", "QX_RAMPS_DIR"};
    void SetUp() override
    {
        for (const char *n : names) {
            const char *v = std::getenv(n);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(n);
        }
        // The reset comes after the unsetenv calls, so the next lookup reads the cleared
        // environment instead of a text kept by an earlier test.
        qx::common::reset_directories();
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
        qx::common::reset_directories();
    }
    std::vector<std::optional<std::string>> saved_;
    qx::test::TempDir tmp_;
};

// Traced: "d:\\app\\bin\\host.exe" loses the file name and then the bin directory, giving
// "d:\\app". A root is never climbed above, so both "/x" and "/bin/x" give "/". A trailing
// separator counts as an empty file name, and a bare name with no separator gives "".
TEST(InstallDirFromModule, ParentOfTheExecutablesDirectory)
{
    struct Case {
        const char *module;
        const char *want;
    } cases[] = {
        {"d:\\app\\bin\\host.exe", "d:\\app"},
        {"c:\\host.exe", "c:"},
        {"c:\\bin\\host.exe", "c:"},
        {"\\\\srv\\share\\bin\\host.exe", "\\\\srv\\share"},
        {"/opt/host/bin/x", "/opt/host"},
        {"/opt/host/bin/", "/opt/host"},
        {"/bin/x", "/"},
        {"/x", "/"},
        {"/Opt/Host/Bin/X", "/Opt/Host"}, // case kept
        {"x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(qx::common::install_dir_from_module_path(c.module), c.want);
    }
}

// The executable's path as u_module_path gives it: in lower case on Windows, where
// names are compared without regard to case.
std::string as_module_path(std::string path)
{
#if defined(_WIN32)
    for (char &c : path)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
#endif
    return path;
}

TEST_F(Directories, InstallDirComesFromTheExecutableAndIsAnnouncedOnce)
{
    std::string exe = (tmp_.path() / "app" / "bin" / "host").string();
    // Giving a path to reset_directories makes it the module path for the lookups that follow, so
    // the install directory is derived from tmp/app/bin/host.
    qx::common::reset_directories(exe);
    // Capture starts after the reset, so only the announcement made by the first u_install_dir
    // call is seen.
    qx::test::CapturedMessages messages;
    exe = as_module_path(exe);
    std::string want = as_module_path((tmp_.path() / "app").string());
    EXPECT_STREQ(u_module_path(), exe.c_str());
    ASSERT_NE(u_install_dir(), nullptr);
    EXPECT_EQ(std::string(u_install_dir()), want);
    EXPECT_EQ(messages.text(), "Install directory: " + want + "\n");
    // Kept: the environment is not read again and nothing more is printed.
    setenv("QX_INSTALL_DIR", "/elsewhere", 1);
    EXPECT_EQ(std::string(u_install_dir()), want);
    EXPECT_EQ(messages.text(), "Install directory: " + want + "\n");
}

TEST_F(Directories, EnvironmentOverridesAreTakenAsTheyAreAndCut)
{
    // The override is taken without any check that it exists and is cut to QX_PATH_MAX characters;
    // overrides are not announced, so nothing is captured.
    std::string longer(300, 'x');
    setenv("QX_INSTALL_DIR", ("/" + longer).c_str(), 1);
    setenv("QX_CONFIG_DIR", "/no/such/config", 1);
    setenv("QX_RAMPS_DIR", "/no/such/ramps", 1);
    qx::test::CapturedMessages messages;
    EXPECT_EQ(std::string(u_install_dir()), ("/" + longer).substr(0, QX_PATH_MAX));
    EXPECT_STREQ(u_config_dir(), "/no/such/config");
    EXPECT_STREQ(u_ramps_dir(), "/no/such/ramps");
    // A ramps directory that comes from QX_RAMPS_DIR is not created, unlike the derived one in the
    // next test.
    EXPECT_FALSE(fs::exists("/no/such/ramps"));
    EXPECT_EQ(messages.text(), "");
}

// With only QX_INSTALL_DIR set, the configuration directory falls back to the install directory,
// and ramps becomes "<config>/ramps", created on first use. After a reset, an existing cfg
// directory under the install directory is chosen as the configuration directory instead.
TEST_F(Directories, ConfigFallsBackToInstallAndRampsIsCreated)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the directories are joined with '/' while the test builds native '\\' paths";
#endif
    setenv("QX_INSTALL_DIR", tmp_.path().string().c_str(), 1);
    EXPECT_EQ(std::string(u_config_dir()), tmp_.path().string());
    std::string ramps = (tmp_.path() / "ramps").string();
    EXPECT_EQ(std::string(u_ramps_dir()), ramps);
    EXPECT_TRUE(fs::is_directory(ramps));

    qx::common::reset_directories();
    fs::create_directory(tmp_.path() / "cfg");
    std::string cfg = (tmp_.path() / "cfg").string();
    EXPECT_EQ(std::string(u_config_dir()), cfg);
    EXPECT_EQ(std::string(u_ramps_dir()), cfg + "/ramps");
    EXPECT_TRUE(fs::is_directory(cfg + "/ramps"));
}

// An empty QX_INSTALL_DIR yields no directories at all: each lookup returns null rather than an
// empty text.
TEST_F(Directories, EmptyInstallDirMeansNoDirectories)
{
    setenv("QX_INSTALL_DIR", "", 1);
    EXPECT_EQ(u_install_dir(), nullptr);
    EXPECT_EQ(u_config_dir(), nullptr);
    EXPECT_EQ(u_ramps_dir(), nullptr);
}

// u_find_file runs in a scratch current directory with a scratch configuration
// directory.
class FindFile : public Directories {
  protected:
    // The base SetUp runs first because it clears every QX_* variable; setting QX_CONFIG_DIR
    // afterwards keeps that clearing from undoing it.
    void SetUp() override
    {
        Directories::SetUp();
        fs::create_directories(tmp_.path() / "cwd");
        fs::create_directories(tmp_.path() / "cfg");
        old_cwd_ = fs::current_path();
        fs::current_path(tmp_.path() / "cwd");
        setenv("QX_CONFIG_DIR", (tmp_.path() / "cfg").string().c_str(), 1);
    }
    // The old working directory is restored before the base TearDown, so later tests do not run
    // inside the scratch directory.
    void TearDown() override
    {
        fs::current_path(old_cwd_);
        Directories::TearDown();
    }
    std::string cfg(const std::string &name) const { return (tmp_.path() / "cfg" / name).string(); }
    std::string cwd(const std::string &name) const { return (tmp_.path() / "cwd" / name).string(); }
    fs::path old_cwd_;
};

// Traced: a relative name is tried first in the working directory and returned as "./name", then
// in the configuration directory as a full path. A directory with the same name in the working
// directory is passed over, as with "d.cfg". Names with a leading '/', '\\', a drive letter or a
// "./" or ".\\" prefix are tried only as given.
TEST_F(FindFile, CandidatesInOrder)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the configuration directory is joined with '/' while the test builds native '\\' paths";
#endif
    qx::test::write_file(cwd("a.cfg"), "here");
    qx::test::write_file(cfg("a.cfg"), "there");
    qx::test::write_file(cfg("b.cfg"), "there");
    fs::create_directory(tmp_.path() / "cwd" / "d.cfg"); // a directory is not a file
    qx::test::write_file(cfg("d.cfg"), "there");

    struct Case {
        std::string name;
        int err;
        std::string want;
    } cases[] = {
        {"a.cfg", 0, "./a.cfg"},
        {"b.cfg", 0, cfg("b.cfg")},
        {"d.cfg", 0, cfg("d.cfg")},
        {"c.cfg", ERR_CANT_READ_FILE, ""},
        {"./a.cfg", 0, "./a.cfg"},
        {".\\b.cfg", ERR_CANT_READ_FILE, ""}, // absolute: the configuration directory is not tried
        {cfg("a.cfg"), 0, cfg("a.cfg")},
        {"/b.cfg", ERR_CANT_READ_FILE, ""},
        {"c:\\x\\none.cfg", ERR_CANT_READ_FILE, ""},
        {"\\b.cfg", ERR_CANT_READ_FILE, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel shows that a failed lookup leaves the output pointer untouched.
        const char *path = "unchanged";
        EXPECT_EQ(u_find_file(c.name.c_str(), &path), c.err);
        EXPECT_EQ(std::string(path), c.err == 0 ? c.want : "unchanged");
    }
}

// An empty or null name returns 0 and leaves path alone. ERR_NO_MEM while the file sits in the
// configuration directory shows that the candidate path is allocated through u_malloc_hook. With
// QX_CONFIG_DIR empty, a name missing from the working directory gives ERR_CANT_OPEN_FILE, not
// ERR_CANT_READ_FILE.
TEST_F(FindFile, EmptyNameNoConfigAndNoMemory)
{
    const char *path = "unchanged";
    EXPECT_EQ(u_find_file("", &path), 0);
    EXPECT_EQ(u_find_file(nullptr, &path), 0);
    EXPECT_STREQ(path, "unchanged");

    qx::test::write_file(cfg("only.cfg"), "x");
    u_malloc_fn saved = u_malloc_hook;
    u_malloc_hook = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(u_find_file("only.cfg", &path), ERR_NO_MEM);
    u_malloc_hook = saved;
    EXPECT_STREQ(path, "unchanged");

    // A reset is needed so the empty QX_CONFIG_DIR is read afresh instead of the scratch text kept
    // from SetUp.
    qx::common::reset_directories();
    setenv("QX_CONFIG_DIR", "", 1);
    EXPECT_EQ(u_find_file("only.cfg", &path), ERR_CANT_OPEN_FILE);
    qx::test::write_file(cwd("only.cfg"), "x");
    EXPECT_EQ(u_find_file("only.cfg", &path), 0); // found here before the directory is needed
    EXPECT_STREQ(path, "./only.cfg");
}

} // namespace
