/* A program outside the tree that uses an installed qx: reads a ramp file and
   prints its point count and first point. */
#include <stdio.h>

#include "qx/qx.h"

int main(int argc, char **argv)
{
    rr_ramp_hdr_t hdr;
    uint16_t *points = NULL;
    int rc = argc == 2 ? rr_read_ramp_file(argv[1], &hdr, &points) : ERR_INVALID_PARAM;
    if (rc != 0) {
        fprintf(stderr, "consumer: %s\n", u_error_name(rc));
        return 1;
    }
    printf("nPoints %d first %u\n", hdr.nPoints, points ? (unsigned)points[0] : 0u);
    u_free_hook(points);
    return 0;
}
