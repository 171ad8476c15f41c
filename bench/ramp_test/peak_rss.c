/* Runs a command with its standard output discarded and prints the command's peak
   resident memory in KiB.  Kept in C and small: Linux counts the memory the child
   had before exec (a copy of this launcher) in the peak, so the launcher must not
   weigh much. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct rusage ru;
    int status = 0;
    pid_t pid;
    if (argc < 2) {
        fprintf(stderr, "Usage: peak_rss COMMAND [ARG...]\n");
        return 2;
    }
    pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    if (pid < 0 || wait4(pid, &status, 0, &ru) < 0)
        return 1;
    printf("%ld\n", ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
