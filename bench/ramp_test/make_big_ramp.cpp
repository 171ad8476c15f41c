// Writes a ramp of N points (a triangle sweeping the whole 16-bit range) for the
// listing benchmarks.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qx/ramps.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: make_big_ramp FILE NPOINTS\n");
        return 2;
    }
    long n = std::strtol(argv[2], nullptr, 10);
    if (n <= 0 || n > 100000000) {
        std::fprintf(stderr, "make_big_ramp: bad point count\n");
        return 2;
    }
    std::vector<uint16_t> points(static_cast<size_t>(n));
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<uint16_t>((i * 37) % 65536);
    rr_ramp_hdr_t h{};
    h.nPoints = static_cast<int32_t>(n);
    h.sampleClkFreq = 2.0f;
    h.cameraRate = 25.0f;
    int rc = rr_write_ramp_file(argv[1], &h, points.data());
    if (rc != 0)
        std::fprintf(stderr, "make_big_ramp: %s\n", u_error_name(rc));
    return rc == 0 ? 0 : 1;
}
