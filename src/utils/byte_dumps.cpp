#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qx/utils.h"

namespace {

constexpr int hex_text_max_bytes = 48;
// "0x", two digits per byte, terminator.
thread_local char hex_buffer[2 + 2 * hex_text_max_bytes + 1];

} // namespace

extern "C" {

QX_API int u_dump_bytes(FILE *stream, const void *bytes, int count, int kind)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    if (stream == nullptr || b == nullptr)
        return count;
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0)
            u_fprint_flush(stream, "%5d", i);
        switch (kind) {
        case 0:
            u_fprint_flush(stream, " %3d", b[i]);
            break;
        case 1:
            u_fprint_flush(stream, " %2.2x", b[i]);
            break;
        case 2:
            u_fprint_flush(stream, " %3.3o", b[i]);
            break;
        case 3:
            u_fprint_flush(stream, " ");
            for (int bit = 7; bit >= 0; --bit)
                u_fprint_flush(stream, "%1d", (b[i] >> bit) & 1);
            break;
        default:
            break;
        }
        if (i % 10 == 9 || i == count - 1)
            u_fprint_flush(stream, "\n");
    }
    return count;
}

QX_API const char *u_hex_text(const void *bytes, int count, int step)
{
    static const char digits[] = "0123456789ABCDEF";
    char *out = hex_buffer;
    *out++ = '0';
    *out++ = 'x';
    if (count > hex_text_max_bytes) {
        *out++ = '*';
    } else if (bytes != nullptr) {
        const unsigned char *b = static_cast<const unsigned char *>(bytes);
        for (int i = 0; i < count; ++i) {
            unsigned char v = b[static_cast<std::ptrdiff_t>(i) * step];
            *out++ = digits[v >> 4];
            *out++ = digits[v & 0xF];
        }
    }
    *out = '\0';
    return hex_buffer;
}

// The bytes from the most significant to the least, whatever the byte order.
QX_API const char *u_float_hex(float x)
{
    std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    unsigned char be[4];
    for (int i = 0; i < 4; ++i)
        be[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    return u_hex_text(be, 4, 1);
}

QX_API const char *u_double_hex(double x)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    unsigned char be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    return u_hex_text(be, 8, 1);
}

} // extern "C"
