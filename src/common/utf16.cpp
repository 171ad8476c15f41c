/*
 * Converts text between UTF-8, the platform's narrow encoding and 16-bit units. utf8_to_wide and
 * wide_to_utf8 are portable codecs that replace bad input instead of failing. to_wide and
 * to_narrow try the platform conversion first and use those codecs only when it returns no value.
 * any_to_narrow takes a char pointer that holds either narrow bytes or marker-led 16-bit units,
 * tells them apart by the first unit, and always returns narrow text.
 */
#include "common/utf16.h"

#include <cstring>

#include "platform/narrow_text.h"

namespace qx::text {

bool has_wide_marker(const void *text)
{
    const unsigned char *b = static_cast<const unsigned char *>(text);
    // Testing the first byte before reading two means an empty narrow string is never read past
    // its terminator; a non-zero first byte guarantees a second byte exists.
    if (b == nullptr || b[0] == 0)
        return false;
    char16_t first;
    // memcpy rather than a char16_t load, because the pointer need not be aligned for 16-bit
    // units.
    std::memcpy(&first, b, sizeof first);
    return is_marker(first);
}

// No null check: text must be non-null and end in a zero unit.
std::size_t wide_length(const char16_t *text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

wide_string utf8_to_wide(std::string_view s)
{
    wide_string out;
    // Each input byte yields at most one unit (a four-byte sequence yields two), so the output
    // never exceeds s.size() and this reserve is enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The defaults make a bad byte consume only itself and yield U+FFFD, so decoding resumes
        // at the next byte.
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // Lead bytes 0x80–0xBF (continuation bytes) and 0xC0–0xC1 give need 0 and fall through
            // as U+FFFD.
            std::size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence cut off by the end of the input is not decoded; only its lead byte is
            // replaced.
            if (need != 0 && i + need <= s.size()) {
                // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
                // 0x07 for four.
                char32_t v = c & (0xFF >> (need + 1));
                bool ok = true;
                for (std::size_t k = 1; k < need; ++k) {
                    unsigned char cc = static_cast<unsigned char>(s[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = (v << 6) | (cc & 0x3F);
                }
                // Rejects overlong forms: E0 80 80 decodes to v = 0, which a three-byte sequence
                // may not carry, so it becomes U+FFFD with len 1.
                bool shortest =
                    (need == 2 && v >= 0x80) || (need == 3 && v >= 0x800) || (need == 4 && v >= 0x10000);
                if (ok && shortest && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string wide_to_utf8(std::u16string_view w)
{
    std::string out;
    // A lower bound only; non-ASCII units grow the string further.
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        char32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Two-byte form, for example U+00E9 gives 0xC3 then 0xA9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

wide_string to_wide(std::string_view narrow)
{
    if (auto units = qx::platform::narrow_to_units(narrow))
        return *units;
    return utf8_to_wide(narrow);
}

std::string to_narrow(std::u16string_view wide)
{
    if (auto narrow = qx::platform::units_to_narrow(wide))
        return *narrow;
    return wide_to_utf8(wide);
}

std::string any_to_narrow(const char *text)
{
    if (text == nullptr)
        return std::string();
    if (!has_wide_marker(text))
        return std::string(text);
    // Wide text: units after the marker, up to a zero unit.  Read unit by unit with
    // memcpy, since a text passed as char* need not be aligned for char16_t.
    std::u16string units;
    // Skips the two marker bytes; units are then read in native byte order until a zero unit,
    // which must be present.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text) + 2;
    for (;; b += 2) {
        char16_t u;
        std::memcpy(&u, b, sizeof u);
        if (u == 0)
            break;
        units.push_back(u);
    }
    return to_narrow(units);
}

} // namespace qx::text
