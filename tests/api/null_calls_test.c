/* Every public operation that takes a pointer, called with every pointer null, each
   in a child process: the call returns (with whatever code), it never crashes.  With
   an operation's name as argument, runs that call alone in this process (to see a
   sanitizer's report). */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "null_calls.h"

/* A call that waits on a device that is not there is stopped after this long: a
   hang is reported as a failure, not left to the test's time-out. */
enum { hang_seconds = 60 };

static int run_in_child(const null_call_t *c)
{
    int status = 0;
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 0;
    }
    if (pid == 0) {
        int quiet = open("/dev/null", O_RDWR);
        if (quiet >= 0) {
            dup2(quiet, 0);
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        alarm(hang_seconds);
        c->call();
        _exit(0);
    }
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 1;
    if (WIFSIGNALED(status))
        printf("%s: signal %d%s\n", c->name, WTERMSIG(status), WTERMSIG(status) == 14 ? " (hung)" : "");
    else
        printf("%s: status %d (a sanitizer's report: run with the name alone)\n", c->name,
               WEXITSTATUS(status));
    return 0;
}

static int in_table(const char *name)
{
    int i;
    for (i = 0; i < null_call_count; ++i)
        if (strcmp(null_calls[i].name, name) == 0)
            return 1;
    printf("%s is not in the table: the headers were not read\n", name);
    return 0;
}

int main(int argc, char **argv)
{
    /* Operations of several headers, one declared through a macro. */
    static const char *const expected[] = {"inst_on",           "inst_off",         "inst_check_identity",
                                           "rr_read_ramp_file", "u_array_u8_alloc", "mc_get_pos"};
    int i, failed = 0;
    if (argc > 1) {
        for (i = 0; i < null_call_count; ++i)
            if (strcmp(null_calls[i].name, argv[1]) == 0) {
                null_calls[i].call();
                return 0;
            }
        fprintf(stderr, "no operation %s with a pointer\n", argv[1]);
        return 2;
    }
    for (i = 0; i < null_call_count; ++i)
        failed += !run_in_child(&null_calls[i]);
    printf("%d operations called with null pointers, %d failed\n", null_call_count, failed);
    for (i = 0; i < (int)(sizeof expected / sizeof expected[0]); ++i)
        failed += !in_table(expected[i]);
    return failed != 0;
}
