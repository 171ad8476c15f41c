/*
 * Checks the text u_dump_bytes writes for each dump kind, and the hex strings from u_hex_text,
 * u_float_hex and u_double_hex.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qx/utils.h"

namespace {

std::string dump(const std::vector<unsigned char> &bytes, int kind)
{
    // A tmpfile is written, rewound and read back byte by byte; the dump must report that it took
    // every byte.
    std::FILE *f = std::tmpfile();
    EXPECT_EQ(u_dump_bytes(f, bytes.data(), static_cast<int>(bytes.size()), kind),
              static_cast<int>(bytes.size()));
    std::rewind(f);
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
}

TEST(DumpBytes, TenBytesALineInEachKind)
{
    std::vector<unsigned char> twelve = {0, 1, 2, 9, 10, 15, 16, 127, 128, 255, 5, 200};
    // Rows hold ten bytes, each row led by its offset right-aligned in five places (0, then 10).
    // Kind 0 is decimal, 1 hex, 2 octal and 3 binary; kind 7 prints only the offset; no bytes
    // print nothing; exactly ten bytes print one row.
    struct Case {
        int kind;
        std::vector<unsigned char> bytes;
        std::string want;
    } cases[] = {
        {0, twelve, "    0   0   1   2   9  10  15  16 127 128 255\n   10   5 200\n"},
        {1, twelve, "    0 00 01 02 09 0a 0f 10 7f 80 ff\n   10 05 c8\n"},
        {2, twelve, "    0 000 001 002 011 012 017 020 177 200 377\n   10 005 310\n"},
        {3, {0xA5, 0x01}, "    0 10100101 00000001\n"},
        {7, {1, 2}, "    0\n"},
        {0, {}, ""},
        {0, std::vector<unsigned char>(10, 1), "    0   1   1   1   1   1   1   1   1   1   1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(dump(c.bytes, c.kind), c.want);
    }
}

TEST(HexText, BytesStepsAndValues)
{
    const unsigned char b[] = {0x12, 0xAB, 0x00, 0xFF};
    // Step -1 walks back from the last byte, step 2 takes every other byte, and a count of 0
    // leaves just 0x.
    struct Case {
        const unsigned char *start;
        int count, step;
        const char *want;
    } cases[] = {
        {b, 4, 1, "0x12AB00FF"},
        {b + 3, 4, -1, "0xFF00AB12"},
        {b, 2, 2, "0x1200"},
        {b, 0, 1, "0x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_STREQ(u_hex_text(c.start, c.count, c.step), c.want);
    }
    std::vector<unsigned char> many(49, 0xEE);
    // 48 bytes (96 digits) are written out in full; at 49 bytes only 0x* is given.
    EXPECT_STREQ(u_hex_text(many.data(), 49, 1), "0x*");
    EXPECT_EQ(std::string(u_hex_text(many.data(), 48, 1)), "0x" + std::string(96, 'E'));

    // Floats and doubles give their bit pattern as one number, sign bit first.
    EXPECT_STREQ(u_float_hex(1.0f), "0x3F800000");
    EXPECT_STREQ(u_float_hex(-2.5f), "0xC0200000");
    EXPECT_STREQ(u_double_hex(1.0), "0x3FF0000000000000");
    EXPECT_STREQ(u_double_hex(-0.0), "0x8000000000000000");
}

} // namespace
