// The encoded zoom calibration file reader on arbitrary file contents: every outcome
// is one of its codes, the messages stay inside their documented buffer, and a table
// it accepts holds 2 to 100 pairs rising in position and magnification.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qx/calibration.h"
#include "qx/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/qx-fuzz-enc-zoom-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        return std::string(name);
    }();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // exactly the documented size, on the heap, so a byte past it is caught
    auto message = std::make_unique<char[]>(SB_ENC_ZOOM_MSG_SIZE);
    sb_enc_zoom_pair_t *pairs = nullptr;
    int count = -1;
    const int rc = tvr_enc_zoom_read_cal(path.c_str(), &pairs, &count, message.get());
    if (std::strlen(message.get()) >= SB_ENC_ZOOM_MSG_SIZE)
        std::abort();
    if (rc != 0 && rc != ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE && rc != ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE &&
        rc != ERR_NO_MEM)
        std::abort();
    if (rc != 0) {
        if (pairs != nullptr || count != -1)
            std::abort(); // a refused file leaves the caller's table alone
        return 0;
    }
    if (pairs == nullptr || count < 2 || count > 100)
        std::abort();
    for (int i = 0; i < count; ++i) {
        const auto &p = pairs[i];
        if (!(p.position >= 0.0) || !(p.mag >= 0.5f && p.mag <= 6.0f))
            std::abort();
        if (i > 0 && !(p.position > pairs[i - 1].position && p.mag > pairs[i - 1].mag))
            std::abort();
    }
    u_free_hook(pairs);
    return 0;
}
