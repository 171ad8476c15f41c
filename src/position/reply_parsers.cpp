/*
 * Turns one already-read reply line from each of three readout kinds into a number, and never
 * reads the link itself. qdi_decimal accepts only a whole 32-bit decimal, with trailing blanks or
 * a carriage return. heid_value first rewrites blanks after the sign as zeros and then reads a
 * finite decimal. metronics_value scans for the first digit or point, remembering any minus before
 * it, and scales to millimetres when the line mentions inches. Failure is an empty optional for
 * the first two and ERR_POS_INSTR_COMM with a printed reason for the third.
 */
#include "position/reply_parsers.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "qx/common.h"

namespace qx::position {

std::optional<long> qdi_decimal(const std::string &line)
{
    const char *text = line.c_str();
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // strtol's long can be 64 bits wide, so ERANGE alone would let "2147483648" through; the
    // explicit bounds refuse it.
    if (end == text || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    for (; *end; ++end)
        if (*end != ' ' && *end != '\t' && *end != '\r')
            return std::nullopt;
    return v;
}

std::optional<double> heid_value(std::string line)
{
    // Only the run of blanks right after the sign is filled: "+  12.345" becomes "+0012.345" and
    // reads as 12.345, while "-1 2" is left alone and reads as -1.
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '+') && line[1] == ' ')
        for (std::size_t i = 1; i < line.size() && line[i] == ' '; ++i)
            line[i] = '0';
    const char *text = line.c_str();
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v))
        return std::nullopt;
    return v;
}

int metronics_value(const std::string &line, const char *caller, double &mm)
{
    if (line.empty()) {
        u_msg_sink("%s: received empty string\n", caller);
        return ERR_POS_INSTR_COMM;
    }
    // Any "in" anywhere in the line selects inches, so "1.000 in" yields 25.4 mm.
    const double perUnit = line.find("in") != std::string::npos ? 25.4 : 1.0;
    double sign = 1.0;
    for (std::size_t i = 0;; ++i) {
        // Reaching the end, or an embedded NUL, before any digit or point means the reply holds no
        // number.
        if (i >= line.size() || line[i] == '\0') {
            u_msg_sink("%s: received unexpected string \"%s\"\n", caller, line.c_str());
            return ERR_POS_INSTR_COMM;
        }
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x80) {
            u_msg_sink("%s: received non-ASCII character 0x%d\n", caller, c);
            return ERR_POS_INSTR_COMM;
        }
        // A minus anywhere before the first digit makes the value negative, whatever lies between
        // the two.
        if (c == '-') {
            sign = -1.0;
        } else if ((c >= '0' && c <= '9') || c == '.') {
            const char *start = line.c_str() + i;
            char *end = nullptr;
            const double v = std::strtod(start, &end);
            if (end == start) {
                u_msg_sink("%s: received invalid number \"%s\"\n", caller, start);
                return ERR_POS_INSTR_COMM;
            }
            mm = sign * v * perUnit;
            return 0;
        }
    }
}

} // namespace qx::position
