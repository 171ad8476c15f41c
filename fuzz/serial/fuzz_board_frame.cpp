// The instrument board frame reader fed from arbitrary bytes: the first byte picks
// the board family and the response kind, the rest is the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/serial/uz_link.h"
#include "qx/common.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    u_msg_sink = quiet;
    const auto family = qx::serial::families()[data[0] & 3].family;
    const int kind = 1 + ((data[0] >> 2) % 4); // 1..3 and one unknown kind
    qx::serial::MemorySource src({data + 1, size - 1});
    // A buffer exactly as large as the reader is promised, so that any write past
    // it is caught.
    auto *buffer = static_cast<uint8_t *>(std::malloc(UZ_FRAME_SIZE));
    int length = -1;
    std::string detail;
    int rc = qx::serial::decode_frame(src, family, buffer, UZ_FRAME_SIZE, kind, &length, detail);
    if (length < 0 || length > 127 || (rc != 0 && length != 0))
        std::abort();
    if (rc == 0 && length > 0) {
        unsigned sum = 0;
        for (int i = 0; i + 1 < length; ++i)
            sum += buffer[i];
        if (static_cast<uint8_t>(sum) != buffer[length - 1])
            std::abort(); // a frame was accepted with a wrong checksum
    }
    std::free(buffer);
    return 0;
}
