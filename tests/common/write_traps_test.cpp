// What another local user can plant where a privileged host writes: a link or a FIFO
// in a folder every user may write (/tmp).  The writers follow a link, or write into
// an existing file, only on the terms a system with link protection would, whatever
// this machine's own protection settings are.  And what the file's own permissions
// allow, a writer does even where the folder takes no new file, keeping the file's
// owner, its other names and its log text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "other_user.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/motion.h"
#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::TempDir;

struct Writer {
    const char *name;
    int (*write)(const std::string &source, const std::string &target);
    const char *starts_with; // what the written file begins with; null for the log,
                             // which is appended to
};

const Writer writers[] = {
    {"copy",
     [](const std::string &source, const std::string &target) {
         return u_copy_file(source.c_str(), target.c_str());
     },
     "copied"},
    {"calibration",
     [](const std::string &, const std::string &target) { return sb_writeCal(2, target.c_str()); },
     "# Kelm System Calibration File\n"},
    {"ramp file",
     [](const std::string &, const std::string &target) {
         rr_ramp_hdr_t hdr{};
         hdr.nPoints = 2;
         const uint16_t points[2] = {1, 2};
         return rr_write_ramp_file(target.c_str(), &hdr, points);
     },
     "RAMQ"},
    {"ramp configuration",
     [](const std::string &, const std::string &target) {
         rr_ramp_cfg_t entry{};
         std::strcpy(entry.FileName, "swli.ramp");
         return rr_write_ramp_cfg(target.c_str(), &entry, 1);
     },
     "# Kaltrane Ramp Configuration File\n"},
    {"pair file",
     [](const std::string &, const std::string &target) {
         u_pair_f32_t pair{1.5f, 2.5f};
         u_array_pair_f32_t pairs{};
         pairs.n = 1;
         pairs.data = &pair;
         return u_write_pair_file(target.c_str(), &pairs);
     },
     "          1.5"},
    {"log",
     [](const std::string &, const std::string &target) {
         return u_log_to_file(target.c_str(), "entry\n", 0, 0);
     },
     nullptr},
    {"log trim",
     [](const std::string &, const std::string &target) {
         return u_log_to_file(target.c_str(), "entry\n", 1, 1);
     },
     nullptr},
};

bool is_link(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class WriteTraps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string why;
        auto user = qx::test::other_user(why);
        if (!user)
            GTEST_SKIP() << why;
        nobody = *user;
        shared = qx::test::shared_folder(dir, "shared");
        source = dir.file("source");
        qx::test::write_file(source, "copied");
        const std::string cal = dir.file("source.cal");
        qx::test::write_file(cal, "# Kelm System Calibration File\nBriskTV  11  05  1234\n"
                                  "Version  Matrox  2  TVR\nInstrComm  COM1\nCamera Type XC77\n"
                                  "LLC Target 150\n");
        ASSERT_EQ(sb_readCal(2, cal.c_str()), 0);
        // a file only root may write, in a folder only root may enter
        const std::string private_dir = dir.file("private");
        ASSERT_EQ(mkdir(private_dir.c_str(), 0700), 0);
        victim = private_dir + "/victim";
        qx::test::write_file(victim, "secret");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    }
    void TearDown() override { sb_readCal(2, "+DEFAULTS"); }

    // Makes a link at where, to to, as the other user.
    void plant_link(const std::string &to, const std::string &where)
    {
        ASSERT_EQ(qx::test::run_as(nobody, [&] { return symlink(to.c_str(), where.c_str()); }), 0);
        ASSERT_TRUE(is_link(where));
    }

    TempDir dir;
    qx::test::CapturedMessages messages;
    qx::test::OtherUser nobody{};
    std::string shared, source, victim;
};

TEST_F(WriteTraps, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string planted = shared + "/" + std::to_string(&w - writers) + ".out";
        plant_link(victim, planted);
        EXPECT_NE(w.write(source, planted), 0);
        EXPECT_EQ(qx::test::read_file(victim), "secret");
        EXPECT_TRUE(is_link(planted));
    }
    // nor as a folder on the way to the file
    const std::string planted_dir = shared + "/dir";
    plant_link(dir.file("private"), planted_dir);
    EXPECT_NE(u_copy_file(source.c_str(), (planted_dir + "/victim").c_str()), 0);
    EXPECT_EQ(qx::test::read_file(victim), "secret");
}

// Where a system with link protection follows a link, so do the writers: the link
// stays a link and the file it leads to gets the bytes.
TEST_F(WriteTraps, LinksTheRuleTrustsAreFollowed)
{
    struct Case {
        const char *what;
        bool folder_shared;
        bool folder_of_other_user;
        bool link_of_other_user;
    } cases[] = {
        {"this user's link in a shared folder", true, false, false},
        {"another user's link in that user's own folder", false, true, true},
        {"the shared folder's owner's link", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        std::string folder = place.file("f");
        if (c.folder_shared) {
            folder = qx::test::shared_folder(place, "f");
        } else {
            ASSERT_EQ(chmod(place.path().c_str(), 0755), 0);
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        if (c.folder_of_other_user) {
            ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
        }
        const std::string target = place.file("target");
        qx::test::write_file(target, "old");
        const std::string link = folder + "/link";
        if (c.link_of_other_user)
            plant_link(target, link);
        else
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        for (const Writer &w : writers) {
            if (w.starts_with == nullptr)
                continue;
            SCOPED_TRACE(w.name);
            ASSERT_EQ(w.write(source, link), 0) << messages.text();
            EXPECT_EQ(qx::test::read_file(target).rfind(w.starts_with, 0), 0u);
            EXPECT_TRUE(is_link(link));
        }
    }
}

// A FIFO another user planted in a shared folder never receives the file, even with a
// reader waiting on it; a FIFO with no reader is refused at once instead of holding
// the host in its open.
TEST_F(WriteTraps, FifosOfOtherUsersGetNothingAndNoWriterWaitsForAReader)
{
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string fifo = shared + "/" + std::to_string(&w - writers) + ".fifo";
        ASSERT_EQ(qx::test::run_as(nobody, [&] { return mkfifo(fifo.c_str(), 0666); }), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_NE(w.write(source, fifo), 0);
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0);
        close(reader);

        // (a log is opened for reading as well, so its open never waits)
        if (w.starts_with == nullptr)
            continue;
        const std::string own = dir.file(std::to_string(&w - writers) + ".fifo");
        ASSERT_EQ(mkfifo(own.c_str(), 0600), 0);
        EXPECT_NE(w.write(source, own), 0);
    }
}

// The other user's part: a file it owns, in a folder it may not write (so no file can
// be made beside it), still takes every write its permissions allow, and a trimmed
// log keeps its new text.
TEST_F(WriteTraps, AFileInAFolderThatTakesNoNewFileIsStillWritten)
{
    const std::string folder = dir.file("fixed");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string target = folder + "/" + std::to_string(&w - writers);
        qx::test::write_file(target, "first line\nsecond line\n");
        ASSERT_EQ(chown(target.c_str(), nobody.uid, nobody.gid), 0);
        EXPECT_EQ(qx::test::run_as(nobody, [&] { return w.write(source, target); }), 0);
        const std::string now = qx::test::read_file(target);
        if (w.starts_with != nullptr)
            EXPECT_EQ(now.rfind(w.starts_with, 0), 0u) << now;
        else
            EXPECT_EQ(now.substr(now.size() - 6), "entry\n");
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody.uid);
    }
    // nothing was left in the temporary folder's place: the folder holds the targets only
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, std::size(writers));
}

// Replacing a file keeps what a rename would lose: its owner and group, its other
// names; never a set-id bit.
TEST_F(WriteTraps, ReplacedFilesKeepOwnerAndLinksAndLoseSetIdBits)
{
    const std::string owned = dir.file("owned");
    qx::test::write_file(owned, "old");
    ASSERT_EQ(chown(owned.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(chmod(owned.c_str(), 0664), 0);
    ASSERT_EQ(u_copy_file(source.c_str(), owned.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(owned.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody.uid);
    EXPECT_EQ(st.st_gid, nobody.gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    const std::string first = dir.file("first"), second = dir.file("second");
    qx::test::write_file(first, "old");
    ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
    ASSERT_EQ(u_copy_file(source.c_str(), first.c_str()), 0);
    EXPECT_EQ(qx::test::read_file(second), "copied");

    const std::string setid = dir.file("setid");
    qx::test::write_file(setid, "old");
    ASSERT_EQ(chmod(setid.c_str(), 06755), 0);
    ASSERT_EQ(u_copy_file(source.c_str(), setid.c_str()), 0);
    ASSERT_EQ(stat(setid.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace
