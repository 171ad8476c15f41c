/*
 * Off Windows, u_read_registry_string reads a text store named registry.txt in the configuration
 * directory. The fixture points QX_CONFIG_DIR at a fresh temporary directory and restores it
 * afterwards. The cases show the store's rules: root and key names match without regard to case or
 * slash direction, short or abbreviated root names and a trailing slash still match, and sections
 * naming the same root and key merge. Values are trimmed and unquoted, "@", an empty name and a
 * null name all select the default value, typed (dword, hex) values and values outside any section
 * are refused, and a result of 0 means found and 1 means not.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/directories.h"
#include "qx/utils.h"
#include "test_support.h"

namespace {

const char *store = R"(# qx registry store
LooseValue = before any key

[HKEY_LOCAL_MACHINE\Software\Kelm\Kaltrane]
InstallDir = "C:\Program Files\Kaltrane"
Version=5.2
Count = dword:16
Blob = hex:01,02
@ = the default
Empty =
  Padded   =   inner  text   

[HKCU/Software/Kelm/Kaltrane/]
User = someone

[CURRENT_USER\Software\Kelm\Kaltrane]
Later = merged
)";

class RegistryStore : public testing::Test {
  protected:
    // The old value of the variable and whether it existed are saved so TearDown can restore it or
    // remove it again; reset_directories follows each change so lookups go by the current value.
    void SetUp() override
    {
#if defined(_WIN32)
        GTEST_SKIP() << "Windows reads the system registry, not the text store";
#endif
        const char *old = std::getenv("QX_CONFIG_DIR");
        saved_ = old ? old : "";
        had_ = old != nullptr;
        setenv("QX_CONFIG_DIR", dir_.path().string().c_str(), 1);
        qx::common::reset_directories();
    }
    void TearDown() override
    {
        // A skipped SetUp changed nothing, so there is nothing to restore.
        if (IsSkipped())
            return;
        if (had_)
            setenv("QX_CONFIG_DIR", saved_.c_str(), 1);
        else
            unsetenv("QX_CONFIG_DIR");
        qx::common::reset_directories();
    }
    qx::test::TempDir dir_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(RegistryStore, StringValuesOnly)
{
    // The store must be in place before the first lookup of the test.
    qx::test::write_file(dir_.file("registry.txt"), store);
    const int lm = QX_REG_LOCAL_MACHINE, cu = QX_REG_CURRENT_USER;
    const char *key = "Software\\Kelm\\Kaltrane";
    struct Case {
        int root;
        const char *key;
        const char *value;
        int capacity;
        int result;
        const char *text;
    } cases[] = {
        {lm, key, "InstallDir", 64, 0, "C:\\Program Files\\Kaltrane"},
        {lm, "software/kelm/kaltrane", "installdir", 64, 0, "C:\\Program Files\\Kaltrane"},
        {lm, key, "Version", 64, 0, "5.2"},
        {lm, key, "Padded", 64, 0, "inner  text"},
        {lm, key, "Empty", 64, 0, ""},
        {lm, key, nullptr, 64, 0, "the default"},
        {lm, key, "", 64, 0, "the default"},
        {lm, key, "Count", 64, 1, ""}, // not a string
        {lm, key, "Blob", 64, 1, ""},
        {lm, key, "Missing", 64, 1, ""},
        {lm, key, "Version", 4, 0, "5.2"},
        {lm, key, "Version", 3, 1, ""}, // does not fit with its terminator
        {lm, "Software\\Kelm", "Version", 64, 1, ""},
        {cu, key, "Version", 64, 1, ""}, // another root
        {cu, key, "User", 64, 0, "someone"},
        {cu, key, "Later", 64, 0, "merged"},
        {QX_REG_USERS, key, "User", 64, 1, ""},
        {lm, key, "LooseValue", 64, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " : " + (c.value ? c.value : "(null)"));
        char buf[64] = "";
        // The buffer always has 64 bytes while the capacity passed may be smaller: "5.2" needs 4
        // bytes with its terminator, so capacity 4 succeeds and 3 fails; the text is checked only
        // on success.
        EXPECT_EQ(u_read_registry_string(c.root, c.key, c.value, buf, c.capacity), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.text);
        }
    }
}

TEST_F(RegistryStore, NoStoreNoValue)
{
    char buf[16];
    // No store was written in this fixture's directory, so every lookup returns 1.
    EXPECT_EQ(u_read_registry_string(QX_REG_LOCAL_MACHINE, "Software", "x", buf, sizeof buf), 1);
}

} // namespace
