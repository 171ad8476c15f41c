/*
 * Renders raw bytes as text for diagnostics. u_dump_bytes prints rows of ten bytes, each row led
 * by the decimal offset of its first byte, in a base chosen by kind. u_hex_text writes up to 48
 * bytes as 0x-prefixed uppercase hex into one thread_local buffer and returns that buffer, so each
 * call on a thread overwrites the text its previous call returned. u_float_hex and u_double_hex
 * lay a value's bits out most significant byte first and pass them to u_hex_text.
 */
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/c_entry.h"
#include "qx/utils.h"

namespace {

constexpr int hex_text_max_bytes = 48;
// "0x", two digits per byte, terminator.
thread_local char hex_buffer[2 + 2 * hex_text_max_bytes + 1];

} // namespace

extern "C" {

QX_API int u_dump_bytes(FILE *stream, const void *bytes, int count, int kind)
try {
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    // A null stream or null bytes prints nothing, yet the count is still returned.
    if (stream == nullptr || b == nullptr)
        return count;
    // Each line is built whole and written with one flush: a reader of the stream sees
    // whole lines, and a long dump costs one write a line rather than one a byte.
    char line[16 + 10 * 9 + 2];
    int used = 0;
    for (int i = 0; i < count; ++i) {
        if (i % 10 == 0)
            used = std::snprintf(line, sizeof line, "%5d", i);
        char *at = line + used;
        std::size_t room = sizeof line - static_cast<std::size_t>(used);
        // kind 0 to 3 prints each byte in decimal, hex, octal or binary, so byte 10 shows as 10,
        // 0a, 012 or 00001010; any other kind leaves each row with only its offset.
        switch (kind) {
        case 0:
            used += std::snprintf(at, room, " %3d", b[i]);
            break;
        case 1:
            used += std::snprintf(at, room, " %2.2x", b[i]);
            break;
        case 2:
            used += std::snprintf(at, room, " %3.3o", b[i]);
            break;
        case 3:
            at[0] = ' ';
            for (int bit = 7; bit >= 0; --bit)
                at[8 - bit] = static_cast<char>('0' + ((b[i] >> bit) & 1));
            at[9] = '\0';
            used += 9;
            break;
        default:
            break;
        }
        // With count 23, three rows print, starting at offsets 0, 10 and 20, and the last holds
        // three bytes; a count of zero or less prints no row.
        if (i % 10 == 9 || i == count - 1)
            u_fprint_flush(stream, "%s\n", line);
    }
    return count;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API const char *u_hex_text(const void *bytes, int count, int step)
try {
    static const char digits[] = "0123456789ABCDEF";
    char *out = hex_buffer;
    *out++ = '0';
    *out++ = 'x';
    // Beyond 48 bytes the text is just 0x*; null bytes or a count of zero or less give 0x alone,
    // and step 2 takes every other byte.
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
} catch (...) {
    return qx::c_entry_failed("");
}

// The bytes from the most significant to the least, whatever the byte order.
QX_API const char *u_float_hex(float x)
try {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    unsigned char be[4];
    for (int i = 0; i < 4; ++i)
        be[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    return u_hex_text(be, 4, 1);
} catch (...) {
    return qx::c_entry_failed("");
}

QX_API const char *u_double_hex(double x)
try {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    unsigned char be[8];
    for (int i = 0; i < 8; ++i)
        be[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    return u_hex_text(be, 8, 1);
} catch (...) {
    return qx::c_entry_failed("");
}

} // extern "C"
