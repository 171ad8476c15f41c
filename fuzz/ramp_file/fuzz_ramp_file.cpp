// Any bytes as a ramp data file: the reader must refuse or read them cleanly, and
// whatever it reads must list without fault.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qx/ramps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/qx_fuzz_ramp_" + std::to_string(getpid());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    rr_ramp_hdr_t hdr;
    uint16_t *points = nullptr;
    int rc = rr_read_ramp_file(path.c_str(), &hdr, &points);
    if (rc != 0 && points != nullptr)
        __builtin_trap(); // an error must leave no data behind
    if (rc == 0) {
        static FILE *null_out = std::fopen("/dev/null", "w");
        rr_print_ramp_hdr(null_out, &hdr, points, 1);
        rr_print_ramp_hdr(null_out, &hdr, points, 0);
    }
    u_free_hook(points);
    return 0;
}
