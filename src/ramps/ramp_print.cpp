/*
 * Writes a ramp header as a commented text listing, one "#" line per field with its 1-based byte
 * range, name and value, then, when points are given, the ramp points as decimal text. A table of
 * name, byte offset, width and kind drives print_field, which copies each field's bytes out by
 * offset and formats them by kind. dump_points formats the points into a stack buffer and writes
 * it out in large blocks. rr_print_ramp_hdr runs the two in that order and turns any exception
 * into the shared c_entry_failed result.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_header_layout.h"

namespace {

// Chooses how print_field reads a field's 4 bytes: as int32, as float, as a character from the low
// byte, or not at all, in which case only the name and byte range are printed.
enum class Kind { integer, real, character, none };

struct Field {
    const char *name;
    size_t offset;
    size_t width;
    Kind kind;
};

// Every listed field is taken as 4 bytes at its offset in rr_ramp_hdr_t; #f turns the member name
// into the printed label.
#define QX_FIELD(f, kind)                                                                                    \
    {                                                                                                        \
#f, offsetof(rr_ramp_hdr_t, f), 4, Kind::kind                                                        \
    }
// One entry per rampTriple element, each 4 bytes after the previous one; element 2 starts 8 bytes
// into the member.
#define QX_TRIPLE(i)                                                                                         \
    {                                                                                                        \
        "rampTriple[" #i "]", offsetof(rr_ramp_hdr_t, rampTriple) + 4 * std::size_t{i}, 4, Kind::real        \
    }
// The listed fields in file order; the reserved words and rampRising are not listed.
constexpr Field listed_fields[] = {
    QX_FIELD(magicNumber, integer),
    QX_FIELD(rampType, integer),
    QX_FIELD(pztID, integer),
    QX_FIELD(rampID, integer),
    QX_FIELD(nPoints, integer),
    QX_FIELD(rampUp, integer),
    QX_FIELD(rampStart, integer),
    QX_FIELD(rampLinear, integer),
    QX_FIELD(rampEnd, integer),
    QX_FIELD(sampleClkFreq, real),
    QX_FIELD(cameraRate, real),
    QX_FIELD(updateRate, integer),
    QX_FIELD(grabSkip, integer),
    QX_FIELD(rampSlope, real),
    QX_FIELD(trigStartAddr, integer),
    QX_FIELD(trigEndAddr, integer),
    QX_FIELD(rampGainDflt, integer),
    QX_TRIPLE(0),
    QX_TRIPLE(1),
    QX_TRIPLE(2),
    QX_FIELD(scanLen, real),
    QX_FIELD(polar, character),
    QX_FIELD(offset, integer),
    QX_FIELD(nBuckets, integer),
    QX_FIELD(rampLin, real),
    QX_FIELD(rampTrim, real),
    QX_FIELD(cameraPClock, real),
    QX_FIELD(cameraHPeriod, integer),
    QX_FIELD(cameraVPeriod, integer),
    QX_FIELD(cameraInterlace, integer),
    QX_FIELD(rampMux, integer),
    QX_FIELD(instrBdType, integer),
    QX_FIELD(compGain, integer),
    QX_FIELD(compFilter, integer),
    QX_FIELD(leakage, integer),
    QX_FIELD(adcMin, integer),
    QX_FIELD(adcMax, integer),
    QX_FIELD(adcFirst, integer),
    QX_FIELD(adcMid, integer),
    QX_FIELD(adcLast, integer),
    QX_FIELD(scanCal, real),
    QX_FIELD(fringesPerFrame, real),
    QX_FIELD(objMag, real),
    QX_FIELD(wavelenSelect, integer),
    {"spare", offsetof(rr_ramp_hdr_t, spare), sizeof(rr_ramp_hdr_t::spare), Kind::none},
};
#undef QX_FIELD
#undef QX_TRIPLE

// The listing writes no status: a failed write leaves the stream's error flag set,
// which the program that owns the stream checks.
void print_field(FILE *out, const rr_ramp_hdr_t &hdr, const Field &f)
{
    const auto *at = reinterpret_cast<const unsigned char *>(&hdr) + f.offset;
    // The printed range is 1-based and inclusive: a 4-byte field at offset 8 prints as "  9- 12".
    int first = static_cast<int>(f.offset) + 1;
    int last = static_cast<int>(f.offset + f.width);
    int32_t i = 0;
    float r = 0;
    switch (f.kind) {
    case Kind::integer:
        // memcpy reads the value from any offset, so the field's alignment within the header does
        // not matter.
        std::memcpy(&i, at, 4);
        (void)std::fprintf(out, "# %3d-%3d  %-18s = %d\n", first, last, f.name, i);
        break;
    case Kind::real:
        std::memcpy(&r, at, 4);
        (void)std::fprintf(out, "# %3d-%3d  %-18s = %g\n", first, last, f.name, static_cast<double>(r));
        break;
    case Kind::character:
        // Only the low byte of the 32-bit value is printed, as a single %c character.
        std::memcpy(&i, at, 4);
        (void)std::fprintf(out, "# %3d-%3d  %-18s = %c\n", first, last, f.name,
                           static_cast<unsigned char>(i & 0xFF));
        break;
    case Kind::none:
        (void)std::fprintf(out, "# %3d-%3d  %-18s\n", first, last, f.name);
        break;
    }
}

// Writes "%u" of a 16-bit value followed by sep; returns the end.  At most 5 digits.
inline char *put_u16(char *p, unsigned v, const char *sep, int seplen)
{
    // Five digits suffice because every value comes from a uint16_t, at most 65535.
    char digits[5];
    int n = 0;
    // The do-while writes "0" for zero; digits are produced least significant first, and the loop
    // below writes them in reverse.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        *p++ = digits[--n];
    for (int k = 0; k < seplen; ++k)
        *p++ = sep[k];
    return p;
}

// The dump is the hot path of ramp_test -d: values are formatted into a large
// buffer and written in big blocks rather than one printf each.
void dump_points(FILE *out, const uint16_t *points, int32_t n, bool onePerLine)
{
    constexpr size_t block = 1 << 16;
    constexpr size_t worst = 8; // "65535  \n"
    // The slack past block lets the buffer overrun block before a flush: one value plus its
    // separators is at most 8 bytes, and the closing newline after the loop fits in the rest.
    char buf[block + worst * 2];
    char *p = buf;
    for (int32_t i = 0; i < n; ++i) {
        if (onePerLine) {
            p = put_u16(p, points[i], "\n", 1);
        } else {
            p = put_u16(p, points[i], "  ", 2);
            // In the grid form a newline follows points 0, 10, 20 and so on, so the first row
            // holds one value and later rows ten.
            if (i % 10 == 0)
                *p++ = '\n';
        }
        // Flushing once the fill reaches block keeps p within block plus one value.
        if (static_cast<size_t>(p - buf) >= block) {
            (void)std::fwrite(buf, 1, static_cast<size_t>(p - buf), out); // as print_field
            p = buf;
        }
    }
    // Ends the last grid row; the one-per-line form has already ended with a newline.
    if (!onePerLine)
        *p++ = '\n';
    if (p != buf)
        (void)std::fwrite(buf, 1, static_cast<size_t>(p - buf), out);
}

} // namespace

extern "C" QX_API void rr_print_ramp_hdr(FILE *stream, const rr_ramp_hdr_t *header, const uint16_t *points,
                                         int onePerLine)
try {
    // Nothing is printed without both a stream and a header; points may be null, and then only the
    // header is listed.
    if (stream == nullptr || header == nullptr)
        return;
    for (const Field &f : listed_fields)
        print_field(stream, *header, f);
    (void)std::fprintf(stream, "# sizeof rr_ramp_hdr_t = %d\n", static_cast<int>(sizeof(rr_ramp_hdr_t)));
    if (points != nullptr)
        dump_points(stream, points, header->nPoints, onePerLine != 0);
} catch (...) {
    qx::c_entry_failed();
}
