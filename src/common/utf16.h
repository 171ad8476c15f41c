// Wide text as this library keeps it: 16-bit units, whatever the platform's wchar_t,
// optionally led by the marker unit 0xFFFE (or 0xFEFF).  Narrow text is in the
// platform's narrow encoding: UTF-8 on POSIX, the ANSI code page on Windows (the
// encoding the file layer opens names in, so a name converted here opens the same file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::text {

using wide_string = std::u16string;

constexpr char16_t wide_marker = 0xFFFE;
constexpr char16_t wide_marker_swapped = 0xFEFF;

inline bool is_marker(char16_t u)
{
    return u == wide_marker || u == wide_marker_swapped;
}

// The first unit of a text given as narrow: true when it is a wide text with its
// marker.  Reads two bytes only when the first is non-zero.
bool has_wide_marker(const void *text);

// Length in units of a terminated wide text.
std::size_t wide_length(const char16_t *text);

// UTF-8 to 16-bit units and back; malformed input is replaced by U+FFFD (narrow to
// wide) or '?' (wide to narrow).
wide_string utf8_to_wide(std::string_view narrow);
std::string wide_to_utf8(std::u16string_view wide);

// Narrow text in the platform's narrow encoding to 16-bit units and back.  On Windows
// a character the code page lacks becomes the code page's default character.
wide_string to_wide(std::string_view narrow);
std::string to_narrow(std::u16string_view wide);

// A text given as narrow that may be a marked wide text, as narrow text.
std::string any_to_narrow(const char *text);

} // namespace qx::text
