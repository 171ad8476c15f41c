// Multi-byte values in a byte stream, the byte order in every name: get_be16 reads a
// big-endian 16-bit value, append_le32 appends a little-endian 32-bit one.  Shared by
// the library and the simulators, whose protocols differ in order from link to link.
#pragma once

#include <cstdint>
#include <cstring>

namespace qx {

constexpr uint16_t get_be16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
constexpr uint32_t get_be32(const uint8_t *p)
{
    return static_cast<uint32_t>(get_be16(p)) << 16 | get_be16(p + 2);
}
constexpr uint16_t get_le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
constexpr uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(get_le16(p)) | static_cast<uint32_t>(get_le16(p + 2)) << 16;
}
// An IEEE single stored little-endian.
inline float get_le_float(const uint8_t *p)
{
    const uint32_t u = get_le32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

constexpr void put_be16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void put_be32(uint8_t *p, uint32_t v)
{
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}
constexpr void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void put_le32(uint8_t *p, uint32_t v)
{
    put_le16(p, static_cast<uint16_t>(v));
    put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Appending to a growing byte buffer (a std::vector<uint8_t> or alike), a byte at a
// time (GCC 12's optimiser misreads an insert of a small array as an overflow).
template <class Bytes> void append_be16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
template <class Bytes> void append_be32(Bytes &b, uint32_t v)
{
    append_be16(b, static_cast<uint16_t>(v >> 16));
    append_be16(b, static_cast<uint16_t>(v));
}
template <class Bytes> void append_le32(Bytes &b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}
template <class Bytes> void append_le_float(Bytes &b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    append_le32(b, u);
}

} // namespace qx
