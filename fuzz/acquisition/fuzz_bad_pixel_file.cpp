// Any bytes as a camera bad-pixel file: the reader answers 0 with in-range blocks or
// an error with every pixel list released, and its messages fit the buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qx/acquisition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/qx_fuzz_bpix_" + std::to_string(getpid()) + ".dat";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    acq_cam_bad_block_t blocks[4] = {};
    char message[65];
    message[64] = '\x5A';
    int count = -1;
    const int rc = acq_read_cam_bad_file_n(path.c_str(), blocks, 4, &count, message, 64);
    if (message[64] != '\x5A' || std::strlen(message) >= 64)
        __builtin_trap();
    if (rc != 0) {
        if (count != 0)
            __builtin_trap();
        return 0;
    }
    if (count < 0 || count > 4)
        __builtin_trap();
    for (int i = 0; i < count; ++i) {
        const acq_cam_bad_block_t &b = blocks[i];
        for (int p = 0; p < b.numPixels; ++p)
            if (b.pixels[p].x < 0 || b.pixels[p].x >= b.sizeX || b.pixels[p].y < 0 ||
                b.pixels[p].y >= b.sizeY)
                __builtin_trap();
    }
    acq_free_cam_bad_blocks(blocks, count);
    return 0;
}
