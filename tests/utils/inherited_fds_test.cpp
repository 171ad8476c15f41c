// A command the host runs inherits the host's own open files, as the host asked, but
// never one of the library's: a lock, a file being written, files being read.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/named_lock.h"
#include "platform/open_file.h"
#include "platform/platform.h"
#include "qx/utils.h"
#include "test_support.h"

namespace {

// This process's descriptors that a started program would inherit.
std::set<int> inheritable()
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return fds;
    while (dirent *e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != dirfd(d) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            fds.insert(fd);
    }
    closedir(d);
    return fds;
}

TEST(RunCommand, TheLibrarysOwnDescriptorsAreNotInherited)
{
    qx::test::TempDir dir;
    const std::set<int> before = inheritable();

    setenv("QX_LOCK_DIR", dir.path().c_str(), 1);
    auto lock = qx::platform::NamedLock::open("fds");
    unsetenv("QX_LOCK_DIR");
    ASSERT_NE(lock, nullptr);
    qx::test::write_file(dir.file("target"), "old");
    auto pending = qx::platform::PendingFile::create(dir.file("target"));
    ASSERT_NE(pending, nullptr);
    std::FILE *read = qx::platform::open_file(dir.file("target").c_str(), "rb");
    ASSERT_NE(read, nullptr);
    std::ifstream stream = qx::platform::open_input(dir.file("target"), std::ios::binary);
    ASSERT_TRUE(stream);

    // The command's listing goes to its standard output, made a file for the purpose
    // (a redirection in the command would make the interpreter keep copies of its
    // own).
    const std::string out = dir.file("fds");
    std::fflush(stdout);
    const int saved = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int listing = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(listing, 0);
    dup2(listing, 1);
    close(listing);
    const int rc = u_run_command("sh -c \"ls /proc/$$/fd\"", 0);
    dup2(saved, 1);
    close(saved);
    ASSERT_EQ(rc, 0);
    std::istringstream listed(qx::test::read_file(out));
    int seen = 0;
    for (int fd; listed >> fd; ++seen) {
        if (fd > 2) {
            EXPECT_TRUE(before.count(fd)) << "descriptor " << fd << " reached the command";
        }
    }
    EXPECT_GE(seen, 3); // the listing was made
    std::fclose(read);
}

} // namespace
