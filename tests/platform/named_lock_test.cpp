// The acquisition's cross-process lock file, where another local user may have been
// first: a link, another user's file, a second name of a file, are never taken; a
// file this process makes can be taken by the others of its group whatever the
// creator's umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "other_user.h"
#include "platform/named_lock.h"
#include "test_support.h"

namespace {

using qx::platform::NamedLock;
using qx::test::TempDir;

class LockFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // QX_LOCK_DIR is captured before the possible skip, because TearDown still runs after
        // GTEST_SKIP in SetUp. The optional keeps "unset" apart from "set to empty".
        const char *old = getenv("QX_LOCK_DIR");
        saved = old ? std::optional<std::string>(old) : std::nullopt;
        std::string why;
        auto user = qx::test::other_user(why);
        if (!user)
            GTEST_SKIP() << why;
        nobody = *user;
        // The lock folder is one the other user can write to, so that user can plant files under
        // the lock names first.
        shared = qx::test::shared_folder(dir, "locks");
        setenv("QX_LOCK_DIR", shared.c_str(), 1);
        victim = dir.file("victim");
        // The victim's content must still be "secret" after each case, proving nothing was written
        // through a planted name.
        qx::test::write_file(victim, "secret");
    }
    void TearDown() override
    {
        if (saved)
            setenv("QX_LOCK_DIR", saved->c_str(), 1);
        else
            unsetenv("QX_LOCK_DIR");
    }

    TempDir dir;
    qx::test::OtherUser nobody{};
    std::string shared, victim;
    std::optional<std::string> saved;
};

TEST_F(LockFolder, WhatAnotherUserPlantedIsNeverTaken)
{
    struct Case {
        const char *what;
        int (*plant)(const std::string &file, const std::string &victim);
    } cases[] = {
        {"a link to a file",
         [](const std::string &f, const std::string &v) { return symlink(v.c_str(), f.c_str()); }},
        {"a link to nothing",
         [](const std::string &f, const std::string &v) { return symlink((v + ".new").c_str(), f.c_str()); }},
        {"the other user's file",
         [](const std::string &f, const std::string &) {
             const int fd = open(f.c_str(), O_RDWR | O_CREAT, 0666);
             return fd < 0 ? -1 : close(fd);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case's index is its lock name, so every case plants into its own file.
        const std::string name = std::to_string(&c - cases);
        const std::string file = NamedLock::path_of(name);
        // path_of maps a name to QX_LOCK_DIR + "/qx-NAME.lock", so the file planted is the one
        // open looks at.
        ASSERT_EQ(file, shared + "/qx-" + name + ".lock");
        // run_as returns the plant's own result, which must be 0: the other user really made the
        // file or link.
        ASSERT_EQ(qx::test::run_as(nobody, [&] { return c.plant(file, victim); }), 0);
        // open must refuse with nullptr. It must not follow a dangling link to create victim +
        // ".new".
        EXPECT_EQ(NamedLock::open(name), nullptr);
        EXPECT_EQ(qx::test::read_file(victim), "secret");
        EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
    }
    // a file of this user's that has a second name
    const std::string file = NamedLock::path_of("linked");
    // The file is this user's own, but a hard link gives it a link count of 2, and that alone
    // makes open refuse it.
    qx::test::write_file(file, "");
    ASSERT_EQ(link(file.c_str(), dir.file("second").c_str()), 0);
    EXPECT_EQ(NamedLock::open("linked"), nullptr);
}

TEST_F(LockFolder, ANewLockFileIsForTheGroupWhateverTheUmask)
{
    // A 022 umask would strip group write from a new file; the mode must still come out as 0660.
    // The old umask is put back right after open.
    const mode_t old = umask(022);
    auto lock = NamedLock::open("fresh");
    umask(old);
    ASSERT_NE(lock, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(NamedLock::path_of("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    // A fresh lock file can be acquired at once with 0 as the argument.
    EXPECT_EQ(lock->acquire(0), NamedLock::Result::acquired);
}

} // namespace
