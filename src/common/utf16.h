// Wide text as this library keeps it: 16-bit units, whatever the platform's wchar_t,
// optionally led by the marker unit 0xFFFE (or 0xFEFF).  Narrow text is UTF-8.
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
wide_string to_wide(std::string_view narrow);
std::string to_narrow(std::u16string_view wide);

// A text given as narrow that may be a marked wide text, as narrow text.
std::string any_to_narrow(const char *text);

} // namespace qx::text
