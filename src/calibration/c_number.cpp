/*
 * Formats and parses doubles with std::to_chars and std::from_chars, which ignore the host locale.
 * Non-finite values get printf's spellings "nan", "-nan", "inf" and "-inf".
 */
#include "calibration/c_number.h"

#include <charconv>
#include <cmath>

namespace qx::cal {
namespace {

std::string non_finite(double v)
{
    if (std::isnan(v))
        return std::signbit(v) ? "-nan" : "nan";
    return v < 0 ? "-inf" : "inf";
}

} // namespace

// Pads with leading spaces only and never cuts text longer than width. For example, 3.14159 with
// precision 2 and width 6 gives "  3.14".
std::string c_fixed(double v, int precision, int width)
{
    std::string text;
    if (!std::isfinite(v)) {
        text = non_finite(v);
    } else {
        char buffer[400];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, precision);
        text.assign(buffer, r.ptr);
    }
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

std::string c_general(double v, int precision)
{
    if (!std::isfinite(v))
        return non_finite(v);
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
    return std::string(buffer, r.ptr);
}

// Leading spaces and one '+' are dropped because from_chars accepts neither. The whole rest must
// be consumed, so "1.5x" and an empty text both give false.
bool c_parse(const std::string &text, double &v)
{
    const char *first = text.data();
    const char *last = first + text.size();
    while (first != last && *first == ' ')
        ++first;
    if (first != last && *first == '+')
        ++first;
    auto r = std::from_chars(first, last, v);
    return r.ec == std::errc() && r.ptr == last;
}

} // namespace qx::cal
