/*
 * Starts the program named by argv, searching PATH, with this process's environment, and reports
 * whether it started plus a code. With wait it blocks and returns the exit status, or 128 plus the
 * signal number; without wait a detached thread reaps the child. shell_command builds an argv that
 * runs text under /bin/sh -c.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/utilities.h"

extern char **environ;

namespace qx::platform {

std::vector<std::string> shell_command(const std::string &text)
{
    return {"/bin/sh", "-c", text};
}

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

} // namespace

ProcessResult run_process(const std::vector<std::string> &argv, bool wait, bool inherit,
                          StartWindow /*window*/)
{
    // An empty argv or program name returns ENOENT without spawning anything.
    if (argv.empty() || argv[0].empty())
        return {false, ENOENT};
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    FileActions files;
    if (!inherit) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
#else
        // Without closefrom only descriptors 3 to 1023 found open now are closed; higher ones
        // still reach the child.
        for (int fd = 3; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) >= 0)
                posix_spawn_file_actions_addclose(&files.actions, fd);
#endif
    }
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], &files.actions, nullptr, args.data(), environ);
    if (err != 0)
        return {false, err};
    if (!wait) {
        // Nobody waits for it: reap it when it ends, so that it leaves no zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {true, 0};
    }
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Any waitpid failure other than EINTR lands here and reports started with 0.
    if (got != pid)
        return {true, 0}; // the status cannot be read
    if (WIFEXITED(status))
        return {true, WEXITSTATUS(status)};
    // For example, a child killed by signal 9 gives 137.
    if (WIFSIGNALED(status))
        return {true, 128 + WTERMSIG(status)};
    return {true, 0};
}

} // namespace qx::platform
