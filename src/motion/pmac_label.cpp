// The card's texts: the display's label (two lines of 40 columns sent as one
// 80-character text between double quotes, so no double quote or control character
// may reach it), the device names that open a card, and the unsolicited characters
// in the card's output.  Nothing here talks to the card.
#include <cstring>
#include <string_view>

#include "motion/pmac_internal.h"
#include "platform/c_entry.h"
#include "qx/motion.h"

namespace {

// Lays out the display's 80-column label and reads the card's unsolicited characters.
// mc_pmac_format_label fills out with spaces, then either copies a text of exactly 80 characters
// through shown or splits it into two lines and centres each in its 40 columns with place.
// decode_characters scans a run and returns the event of the last character that means one,
// setting *state for the reset and kill-switch characters. mc_pmac_device_number reads a
// case-blind "pmac" prefix, when there is one, and the digits after it.
constexpr std::size_t kLine = 40;

char shown(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Control characters, DEL and the double quote all become spaces.
    return u < 0x20 || u == 0x7F || c == '"' ? ' ' : c;
}

void place(char *columns, std::string_view line)
{
    if (line.size() > kLine)
        line = line.substr(0, kLine);
    // A 10-character line starts at (40 - 10) / 2 = 15; an odd surplus puts the extra space on the
    // right.
    const std::size_t start = (kLine - line.size()) / 2;
    for (std::size_t i = 0; i < line.size(); ++i)
        columns[start + i] = shown(line[i]);
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

} // namespace

namespace qx::motion::pmac {

int decode_characters(std::string_view chars, bool new_keys, int *state)
{
    int event = 0;
    for (char c : chars) {
        switch (c) {
        case 0x01:
            event = 1;
            break;
        case 0x02:
            // The same event 2 comes from 0x02 or 0x0E, whichever new_keys selects; the other is
            // ignored.
            if (!new_keys)
                event = 2;
            break;
        case 0x03:
            if (state)
                *state = MC_STATE_RESET;
            event = 3;
            break;
        case 0x04:
            event = 4;
            break;
        case 0x05:
            if (state)
                *state = MC_STATE_ESTOP;
            event = 5;
            break;
        case 0x0E:
            if (new_keys)
                event = 2;
            break;
        default:
            break;
        }
    }
    return event;
}

} // namespace qx::motion::pmac

extern "C" {

int mc_pmac_device_number(const char *name)
try {
    if (!name)
        return -1;
    const char *p = name;
    // OR with 0x20 folds letter case; a name shorter than four characters fails at its NUL.
    // "PMAC12" and "12" both give 12, a name with no digits gives 0.
    if ((p[0] | 0x20) == 'p' && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 'a' && (p[3] | 0x20) == 'c')
        p += 4;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Checked before each next digit, so the cast to int never overflows; a longer number
        // gives -1.
        if (n > 0x7FFFFFFF)
            return -1;
    }
    return static_cast<int>(n);
} catch (...) {
    return qx::c_entry_failed(-1);
}

int mc_pmac_format_label(const char *text, char out[81])
try {
    if (!out)
        return ERR_INVALID_PARAM;
    std::memset(out, ' ', 80);
    out[80] = 0;
    if (!text)
        return 0;
    const std::string_view t(text);
    // A text of exactly 80 characters is taken as already laid out, its two lines back to back.
    if (t.size() == 2 * kLine) {
        for (std::size_t i = 0; i < t.size(); ++i)
            out[i] = shown(t[i]);
        return 0;
    }
    std::string_view line1 = t, line2;
    if (const auto nl = t.find('\n'); nl != std::string_view::npos) {
        line1 = t.substr(0, nl);
        line2 = t.substr(nl + 1);
    } else if (t.size() > kLine) {
        line1 = trim(t);
        if (line1.size() > kLine) {
            // The split is at the first space at or after the middle, else at the last one before
            // it; a 50-character text with no space stays whole and place cuts it to 40 columns.
            const std::size_t middle = line1.size() / 2;
            std::size_t at = line1.find(' ', middle);
            if (at == std::string_view::npos)
                at = middle == 0 ? std::string_view::npos : line1.rfind(' ', middle - 1);
            if (at != std::string_view::npos) {
                line2 = line1.substr(at + 1);
                line1 = line1.substr(0, at);
            }
        }
    }
    place(out, line1);
    place(out + kLine, line2);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
