// A file written beside its target gets the permissions a new file would get, or
// the target's, without the process's umask ever being changed: the umask is shared
// by every thread of the host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace {
std::atomic<int> umask_calls{0};
} // namespace

// Every umask call of this program, the library's included, comes here: it is
// counted and then made as the system call.
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umask_calls;
    return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

TEST(PendingFile, NewFileModeFromTheUmaskWithoutChangingIt)
{
    struct Case {
        const char *what;
        mode_t umask_value;
        int existing_mode; // -1: no target yet
        mode_t want;
    } cases[] = {
        {"new, umask 027", 027, -1, 0640},         {"new, umask 0", 0, -1, 0666},
        {"new, umask 077", 077, -1, 0600},         {"existing 0604, umask 077", 077, 0604, 0604},
        {"existing 0600, umask 0", 0, 0600, 0600},
    };
    const mode_t saved = static_cast<mode_t>(syscall(SYS_umask, 022));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qx::test::TempDir dir;
        const std::string target = dir.file("target");
        if (c.existing_mode >= 0) {
            qx::test::write_file(target, "old");
            ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        syscall(SYS_umask, c.umask_value);
        umask_calls = 0;
        {
            auto out = qx::platform::PendingFile::create(target);
            ASSERT_TRUE(out);
            ASSERT_GE(std::fputs("new", out->stream()), 0);
            // while it is written, the file is no more open than it will be
            EXPECT_EQ(mode_of(out->path()) & ~c.want, 0u) << std::oct << mode_of(out->path());
            ASSERT_TRUE(out->commit());
        }
        EXPECT_EQ(umask_calls.load(), 0);
        EXPECT_EQ(static_cast<mode_t>(syscall(SYS_umask, c.umask_value)), c.umask_value);
        EXPECT_EQ(qx::test::read_file(target), "new");
        EXPECT_EQ(mode_of(target), c.want) << std::oct << mode_of(target);
    }
    syscall(SYS_umask, saved);
}

} // namespace
