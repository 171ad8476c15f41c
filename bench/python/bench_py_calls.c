/* The C side of bench/python/compare_calls.py: the same library calls the Python
   package makes, timed in a loop on the qx clock's counter.
     bench_py_calls ramp FILE N        rr_read_ramp_file and the points released
     bench_py_calls frame CALFILE N    one pl_copy_frame of the latest frame of a
                                       grab, into a buffer; also a memcpy of the frame
   Prints "name ns-per-call" lines. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx/qx.h"

static double now_ns(void)
{
    return (double)u_perf_counter() * 1e9 / (double)u_perf_frequency();
}

static int ramp(const char *file, int n)
{
    rr_ramp_hdr_t hdr;
    double best = 1e300;
    for (int round = 0; round < 15; ++round) {
        const double t0 = now_ns();
        for (int i = 0; i < n; ++i) {
            uint16_t *points = NULL;
            const int rc = rr_read_ramp_file(file, &hdr, &points);
            if (rc != 0) {
                fprintf(stderr, "%s: %s\n", file, u_error_name(rc));
                return 1;
            }
            u_free_hook(points);
        }
        const double per = (now_ns() - t0) / n;
        best = per < best ? per : best;
    }
    printf("ramp_read %.1f\n", best);
    return 0;
}

static int frame(const char *cal, int n)
{
    sys_info_t *si = &sysInfo[0];
    int rc = acq_mgrinit(0, cal, NULL);
    if (rc == 0)
        rc = dev_init_cntrl(1);
    if (rc == 0)
        rc = inst_on(si);
    if (rc == 0)
        rc = pl_grab_frames(si, 1, 0);
    const int w = si->acq.measView.width, h = si->acq.measView.height;
    const size_t bytes = (size_t)w * (size_t)h * 2;
    uint16_t *dst = malloc(bytes), *src = malloc(bytes);
    pl_frame_buffer_t b = {0, 0, (uint16_t)w, (uint16_t)h, dst, 0};
    if (rc == 0)
        rc = pl_copy_frame(si, &b, 0, 2.0);
    double best = 1e300, copy = 1e300;
    for (int round = 0; rc == 0 && round < 15; ++round) {
        double t0 = now_ns();
        for (int i = 0; rc == 0 && i < n; ++i)
            rc = pl_copy_frame(si, &b, -1, 2.0);
        double per = (now_ns() - t0) / n;
        best = per < best ? per : best;
        memset(src, round, bytes);
        t0 = now_ns();
        for (int i = 0; i < n; ++i) {
            memcpy(dst, src, bytes);
            __asm__ volatile("" : : "r"(dst) : "memory");
        }
        per = (now_ns() - t0) / n;
        copy = per < copy ? per : copy;
    }
    inst_off(si);
    dev_free_cntrl();
    acq_mgrclose(si);
    free(dst);
    free(src);
    if (rc != 0) {
        fprintf(stderr, "frame: %s\n", u_error_name(rc));
        return 1;
    }
    printf("frame_copy %.1f\nmemcpy %.1f\nframe_bytes %zu\n", best, copy, bytes);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "ramp") == 0)
        return ramp(argv[2], atoi(argv[3]));
    if (argc == 4 && strcmp(argv[1], "frame") == 0)
        return frame(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: bench_py_calls ramp FILE N | frame CALFILE N\n");
    return 2;
}
