#include <algorithm>
#include <cstdlib>

#include "qx/common.h"

extern "C" QX_API void u_swap_bytes(void *buffer, int width)
{
    if (width != 2 && width != 4 && width != 8) {
        u_msg_sink("u_swap_bytes: n=%d\n", width);
        std::abort();
    }
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::reverse(bytes, bytes + width);
}
