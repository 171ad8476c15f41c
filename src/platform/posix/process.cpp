#include <errno.h>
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

ProcessResult run_process(const std::vector<std::string> &argv, bool wait)
{
    if (argv.empty() || argv[0].empty())
        return {false, ENOENT};
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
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
    if (got != pid)
        return {true, 0}; // the status cannot be read
    if (WIFEXITED(status))
        return {true, WEXITSTATUS(status)};
    if (WIFSIGNALED(status))
        return {true, 128 + WTERMSIG(status)};
    return {true, 0};
}

} // namespace qx::platform
