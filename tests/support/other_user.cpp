/*
 * Lets tests act as the user nobody: other_user gets its ids (root only), run_as runs a function
 * in a forked child switched to them and pipes its int back, and shared_folder makes a sticky,
 * world-writable folder both users can use.
 */
#include "other_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qx::test {

std::optional<OtherUser> other_user(std::string &why)
{
    if (geteuid() != 0) {
        why = "acting as another user needs root";
        return std::nullopt;
    }
    const passwd *pw = getpwnam("nobody");
    if (pw == nullptr) {
        why = "there is no user nobody";
        return std::nullopt;
    }
    return OtherUser{pw->pw_uid, pw->pw_gid};
}

int run_as(const OtherUser &user, const std::function<int()> &fn)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return -1000;
    const pid_t pid = fork();
    if (pid < 0)
        return -1000;
    if (pid == 0) {
        close(pipe_fds[0]);
        int rc = -1001;
        // Groups and gid go before setuid, which takes away the right to change them; -1001
        // reports that the switch failed.
        if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0)
            rc = fn();
        (void)!write(pipe_fds[1], &rc, sizeof rc);
        _exit(0);
    }
    close(pipe_fds[1]);
    int rc = -1000;
    // A short read, as when the child dies before writing, gives -1000.
    if (read(pipe_fds[0], &rc, sizeof rc) != sizeof rc)
        rc = -1000;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return rc;
}

std::string shared_folder(const TempDir &dir, const std::string &name)
{
    chmod(dir.path().c_str(), 0755);
    const std::string path = dir.file(name);
    mkdir(path.c_str(), 0777);
    chmod(path.c_str(), 01777);
    return path;
}

} // namespace qx::test
