/* A C11 host using qx through its public headers and shared library. */
#include <stdio.h>
#include <string.h>

#include "qx/qx.h"

static int messages;
static int count_sink(const char *format, ...)
{
    (void)format;
    ++messages;
    return 0;
}

int main(int argc, char **argv)
{
    char path[4096];
    rr_ramp_hdr_t hdr;
    uint16_t pts[3] = {1, 2, 0x1234};
    uint16_t *back = NULL;
    int failures = 0;

    if (argc < 2)
        return 2;
    snprintf(path, sizeof path, "%s/c_api_test.ramp", argv[1]);
    memset(&hdr, 0, sizeof hdr);
    hdr.nPoints = 3;
    if (rr_write_ramp_file(path, &hdr, pts) != 0)
        ++failures;
    if (rr_read_ramp_file(path, &hdr, &back) != 0 || back == NULL || back[2] != 0x1234)
        ++failures;
    u_free_hook(back);
    remove(path);
    if (strcmp(u_error_name(ERR_NOT_A_RAMP_FILE), "ERR_NOT_A_RAMP_FILE") != 0)
        ++failures;
    u_msg_sink = count_sink;
    u_print_error(ERR_IO);
    if (messages != 1)
        ++failures;
    u_msg_sink = u_print_stderr;
    if (failures)
        fprintf(stderr, "c_api_test: %d failures\n", failures);
    return failures != 0;
}
