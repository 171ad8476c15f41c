/*
 * Reverses the byte order of one 2-, 4- or 8-byte value in place, and stops the process on any
 * other width.
 */
#include <algorithm>
#include <cstdlib>

#include "platform/c_entry.h"
#include "qx/common.h"

extern "C" QX_API void u_swap_bytes(void *buffer, int width)
try {
    if (width != 2 && width != 4 && width != 8) {
        u_msg_sink("u_swap_bytes: n=%d\n", width);
        std::abort();
    }
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::reverse(bytes, bytes + width);
} catch (...) {
    qx::c_entry_failed();
}
