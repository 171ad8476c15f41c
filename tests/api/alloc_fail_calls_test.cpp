// Every public operation (null pointers, zeros) with allocations failing: the
// countdown is armed at 1, 2, 3... until a call runs without a refused allocation,
// each call in a child process.  Every call must return: an exception reaching the
// caller ends the child through std::terminate, a hang is stopped by an alarm, and
// under AddressSanitizer a block left unreleased by a failed call is a leak report.
// With an operation's name and a count as arguments, runs that call alone in this
// process with the countdown at that count (to see a report in full).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alloc_countdown.h"

extern "C" {
#include "null_calls.h"
}

#if defined(__SANITIZE_ADDRESS__)
#define QX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_LEAK_CHECK 1
#endif
#endif
#ifdef QX_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace alloc = qx::test::alloc;

// A call waiting on a device that is not there is stopped after this long.
constexpr unsigned hang_seconds = 60;
// The longest sweep: a call that still meets a refused allocation here is reported.
constexpr long max_count = 400;

enum Outcome { ran_through = 0, met_refusal = 10, leaked = 11 };

// The call with the countdown at n; the child's exit status is the outcome.
[[noreturn]] void call_in_child(const null_call_t &c, long n)
{
    int quiet = open("/dev/null", O_RDWR);
    if (quiet >= 0) {
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
    }
    alarm(hang_seconds);
    alloc::arm(n);
    c.call();
    const long refused = alloc::refused();
    alloc::disarm();
#ifdef QX_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check() != 0)
        _exit(leaked);
#endif
    _exit(refused != 0 ? met_refusal : ran_through);
}

// 1 when the call returned (with or without a refusal), with the outcome in *out.
int sweep_step(const null_call_t &c, long n, int *out)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 0;
    }
    if (pid == 0)
        call_in_child(c, n);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        std::perror("waitpid");
        return 0;
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == ran_through || WEXITSTATUS(status) == met_refusal)) {
        *out = WEXITSTATUS(status);
        return 1;
    }
    if (WIFSIGNALED(status))
        std::printf("%s, allocation %ld failing: signal %d%s\n", c.name, n, WTERMSIG(status),
                    WTERMSIG(status) == SIGALRM   ? " (hung)"
                    : WTERMSIG(status) == SIGABRT ? " (terminate?)"
                                                  : "");
    else if (WEXITSTATUS(status) == leaked)
        std::printf("%s, allocation %ld failing: leaks (run: alloc_fail_calls_test %s %ld)\n", c.name, n,
                    c.name, n);
    else
        std::printf("%s, allocation %ld failing: status %d (run: alloc_fail_calls_test %s %ld)\n", c.name, n,
                    WEXITSTATUS(status), c.name, n);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2) {
        for (int i = 0; i < null_call_count; ++i)
            if (std::strcmp(null_calls[i].name, argv[1]) == 0) {
                alloc::arm(std::atol(argv[2]));
                null_calls[i].call();
                std::printf("%s returned, %ld allocations refused\n", argv[1], alloc::refused());
                alloc::disarm();
                return 0;
            }
        std::fprintf(stderr, "no operation %s\n", argv[1]);
        return 2;
    }
    int failed = 0, refusing = 0;
    long calls = 0;
    for (int i = 0; i < null_call_count; ++i) {
        const null_call_t &c = null_calls[i];
        int outcome = met_refusal;
        long n = 1;
        for (; n <= max_count && outcome == met_refusal; ++n, ++calls)
            if (!sweep_step(c, n, &outcome))
                break;
        if (outcome != ran_through && n > max_count) {
            std::printf("%s: still meets a refused allocation at %ld\n", c.name, max_count);
            ++failed;
        } else if (outcome != ran_through) {
            ++failed;
        } else if (n > 2) {
            ++refusing;
        }
    }
    std::printf("%d operations, %d of them allocating, %ld calls with allocations failing: %d failed\n",
                null_call_count, refusing, calls, failed);
    return failed != 0;
}
