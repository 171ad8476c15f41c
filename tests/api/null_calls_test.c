/* Every public operation that takes a pointer, called with every pointer null, each
   in a child process: the call returns (with whatever code), it never crashes.  Then
   the operations that take a system record once more with the record given and their
   other pointers null.  With an operation's name as argument, runs that call alone in
   this process (to see a sanitizer's report); with "record" before the name, its call
   with the record.  With "--grabber" first, every call is made with the frame-grabber
   library loaded (acq_mgropen from a ZoDer.ini written in the working folder, the
   library found on the loader's path). */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "null_calls.h"
#include "qx/acquisition.h"

/* A call that waits on a device that is not there is stopped after this long: a
   hang is reported as a failure, not left to the test's time-out. */
enum { hang_seconds = 60 };

static int with_grabber = 0;

/* One frame grabber with one camera and one mode. */
static int write_grabber_ini(void)
{
    FILE *f = fopen("ZoDer.ini", "w");
    if (!f) {
        perror("ZoDer.ini");
        return 0;
    }
    fputs("[ACQDEVICE1]\nNAME=Board 1\nGRAB DATA BUFFERS=4\n"
          "[ACQDEVICE1 INPUT1]\nNAME=Camera 1\nPIXEL SIZE=7.4\n"
          "[ACQDEVICE1 INPUT1 MODE1]\nNAME=Mode 1\nMAX USER WIDTH=64\nMAX USER HEIGHT=48\n"
          "DATA RESOLUTION=8\nDATA RATE=60\nX DATA SCALE=1\nY DATA SCALE=1\nDATA INTERLACE=0\n"
          "HORZ. PERIOD=63.5\nVERT. PERIOD=16.7\nPIXEL CLOCK=14318000\nMAN SHUTTER=3\n",
          f);
    return fclose(f) == 0;
}

/* The call, after loading the grabber library where asked: a library that does not
   load ends the child with status 3 (a failure, not a pass without it). */
static void call(void (*fn)(void))
{
    if (with_grabber && acq_mgropen("ZoDer.ini") != 0)
        _exit(3);
    fn();
}

static int run_in_child(const char *name, void (*fn)(void))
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
        call(fn);
        _exit(0);
    }
    if (waitpid(pid, &status, 0) != pid) {
        perror("waitpid");
        return 0;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 1;
    if (WIFSIGNALED(status))
        printf("%s: signal %d%s\n", name, WTERMSIG(status), WTERMSIG(status) == 14 ? " (hung)" : "");
    else
        printf("%s: status %d (a sanitizer's report: run with the name alone)\n", name, WEXITSTATUS(status));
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
    int i, failed = 0, records = 0, record = 0;
    if (argc > 1 && strcmp(argv[1], "--grabber") == 0) {
        with_grabber = 1;
        --argc;
        ++argv;
        if (!write_grabber_ini())
            return 1;
    }
    if (argc > 2 && strcmp(argv[1], "record") == 0) {
        record = 1;
        --argc;
        ++argv;
    }
    if (argc > 1) {
        for (i = 0; i < null_call_count; ++i)
            if (strcmp(null_calls[i].name, argv[1]) == 0 && (!record || null_calls[i].record_call)) {
                call(record ? null_calls[i].record_call : null_calls[i].call);
                return 0;
            }
        fprintf(stderr, "no operation %s with a pointer%s\n", argv[1], record ? " and a record" : "");
        return 2;
    }
    for (i = 0; i < null_call_count; ++i)
        failed += !run_in_child(null_calls[i].name, null_calls[i].call);
    printf("%d operations called with null pointers%s, %d failed\n", null_call_count,
           with_grabber ? " (grabber loaded)" : "", failed);
    for (i = 0; i < null_call_count; ++i) {
        if (!null_calls[i].record_call)
            continue;
        ++records;
        if (!run_in_child(null_calls[i].name, null_calls[i].record_call)) {
            printf("  (the call above had the record given)\n");
            ++failed;
        }
    }
    printf("%d of them called again with the record given\n", records);
    for (i = 0; i < (int)(sizeof expected / sizeof expected[0]); ++i)
        failed += !in_table(expected[i]);
    return failed != 0;
}
