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

/* Wave-monitor operations other than open, close, flush, write and read take the
   port handle itself, as a host written against the API passes it. */
static int (*const wm_by_value[])(sio_handle_t, int) = {wm_set_laser, wm_set_laser_with_wait};
static int (*const wm_read_laser_by_value)(sio_handle_t, uint32_t *) = wm_read_laser;
static int (*const wm_read_status_by_value)(sio_handle_t, wm_status_t *) = wm_read_status;
static int (*const wm_set_cl_by_value)(sio_handle_t, double) = wm_set_cl;
static int (*const wm_set_system_gain_by_value)(sio_handle_t, double) = wm_set_system_gain;
static int (*const wm_read_rr_by_value)(sio_handle_t, int, int, int32_t *, int32_t *) = wm_read_rr;
static int (*const wm_comm_write_rd_by_value)(sio_handle_t, const char *, wm_resp_t *, int, int, int,
                                              int) = wm_comm_write_rd;

/* Every one of them on a closed port fails without touching memory at the handle's
   value. */
static int wm_closed_port_failures(void)
{
    uint32_t laser = 0;
    wm_status_t status;
    wm_resp_t resp = {0, 0, NULL};
    int32_t a = 0, b = 0;
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof wm_by_value / sizeof wm_by_value[0]; ++i)
        failures += wm_by_value[i](INVALID_HANDLE_VALUE, 1) == 0;
    failures += wm_read_laser_by_value(INVALID_HANDLE_VALUE, &laser) == 0;
    failures += wm_read_status_by_value(INVALID_HANDLE_VALUE, &status) == 0;
    failures += wm_set_cl_by_value(INVALID_HANDLE_VALUE, 1.0) == 0;
    failures += wm_set_system_gain_by_value(INVALID_HANDLE_VALUE, 0.5) == 0;
    failures += wm_read_rr_by_value(INVALID_HANDLE_VALUE, 1, 2, &a, &b) == 0;
    failures += wm_comm_write_rd_by_value(INVALID_HANDLE_VALUE, "LO?", &resp, 4, 0, WM_RESP_READ_ACK, 0) == 0;
    return failures;
}

int main(int argc, char **argv)
{
    char path[4096];
    rr_ramp_hdr_t hdr;
    uint16_t pts[3] = {1, 2, 0x1234};
    uint16_t *back = NULL;
    int failures = 0;

    if (argc < 3)
        return 2;
    /* The library at run time, the headers and the project agree on the version. */
    if (strcmp(qx_version(), QX_VERSION_STRING) != 0 || strcmp(qx_version(), argv[2]) != 0) {
        fprintf(stderr, "c_api_test: library %s, headers %s, project %s\n", qx_version(), QX_VERSION_STRING,
                argv[2]);
        ++failures;
    }
    {
        char numbers[32];
        snprintf(numbers, sizeof numbers, "%d.%d.%d", QX_VERSION_MAJOR, QX_VERSION_MINOR, QX_VERSION_PATCH);
        if (strcmp(numbers, QX_VERSION_STRING) != 0)
            ++failures;
    }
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
    failures += wm_closed_port_failures();
    messages = 0;
    u_print_error(ERR_IO);
    if (messages != 1)
        ++failures;
    u_msg_sink = u_print_stderr;
    if (failures)
        fprintf(stderr, "c_api_test: %d failures\n", failures);
    return failures != 0;
}
