/*
 * Converts text between narrow form and UTF-16 units, and builds printf-style wide text from an
 * array of 8-byte argument slots. A narrow pointer may carry wide text behind a two-byte marker;
 * argument_text and u_to_wide read such text unit by unit. u_wide_format_n converts the format to
 * wide form and finds where each conversion starts. It parses each conversion into a Conversion,
 * formats it from the next slot with format_one, and joins the literal text around it. The result
 * is prefixed with the wide marker unless it already starts with one. u_wide_arg_check counts the
 * conversions of a narrow format and reports whether a plain "%s" argument is marked wide.
 */
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/utf16.h"
#include "platform/c_entry.h"
#include "qx/utils.h"

static_assert(sizeof(u_arg_slot_t) == 8, "one 8-byte slot per argument");
static_assert(sizeof(u_wchar_t) == sizeof(char16_t));

namespace {

using qx::text::wide_string;

constexpr std::size_t format_limit = 2048;  // units of the format taken
constexpr std::size_t argument_limit = 512; // units of a narrow text argument taken
// parse_conversion stops counting at field_limit + 1, so a width or precision cannot overflow int.
// A value above 4096 makes the conversion invalid.
constexpr int field_limit = 4096;           // largest width or precision honoured

// A marked wide text (without its marker) or a narrow one, as wide text.
wide_string argument_text(const void *text)
{
    // A null argument is printed as "(null)" rather than read.
    if (text == nullptr)
        return u"(null)";
    const char *narrow = static_cast<const char *>(text);
    if (qx::text::has_wide_marker(narrow)) {
        wide_string out;
        // The units after the marker are copied byte-wise with memcpy because they may not be
        // aligned for char16_t. Marked text runs to its zero unit and is not cut to
        // argument_limit; only narrow text is cut.
        const unsigned char *b = reinterpret_cast<const unsigned char *>(narrow) + 2;
        for (;; b += 2) {
            char16_t u;
            std::memcpy(&u, b, sizeof u);
            if (u == 0)
                break;
            out.push_back(u);
        }
        return out;
    }
    wide_string w = qx::text::to_wide(narrow);
    if (w.size() > argument_limit)
        w.resize(argument_limit);
    return w;
}

// One conversion: "%", flags, width, precision, letter.  Valid only in that form, so
// that nothing but the one argument is ever read for it.
struct Conversion {
    bool valid = false;
    char letter = 0;
    bool left = false;
    int width = 0;
    // A precision of -1 means none was written.
    int precision = -1;
    std::string spec;    // narrow "%...x" for the C library
    std::size_t end = 0; // index after the letter
};

Conversion parse_conversion(const wide_string &f, std::size_t at)
{
    Conversion c;
    std::size_t i = at + 1;
    // The letter is the first alphabetic character after the '%'.
    std::size_t letter_at = i;
    // The letter is found first, then the flags, width and precision must fill exactly the span up
    // to it. "%-8.3s" gives left, width 8, precision 3 and spec "%-8.3s". In "%5 d" the space is
    // left over, so it is invalid; in "%5ld" the letter is 'l', which format_one rejects.
    while (letter_at < f.size() && !(f[letter_at] < 128 && std::isalpha(static_cast<int>(f[letter_at]))))
        ++letter_at;
    if (letter_at >= f.size())
        return c;
    c.letter = static_cast<char>(f[letter_at]);
    c.end = letter_at + 1;
    c.spec = "%";
    while (i < letter_at && f[i] != 0 && f[i] < 128 &&
           std::strchr("-+ #0", static_cast<int>(f[i])) != nullptr) {
        if (f[i] == '-')
            c.left = true;
        c.spec.push_back(static_cast<char>(f[i++]));
    }
    auto number = [&](int &out) {
        out = 0;
        while (i < letter_at && f[i] >= '0' && f[i] <= '9') {
            // The value stops at field_limit + 1, so ten more digits still cannot overflow int.
            out = std::min(out * 10 + (f[i] - '0'), field_limit + 1);
            c.spec.push_back(static_cast<char>(f[i++]));
        }
    };
    number(c.width);
    if (i < letter_at && f[i] == '.') {
        c.spec.push_back('.');
        ++i;
        number(c.precision);
    }
    c.valid = i == letter_at && c.width <= field_limit && c.precision <= field_limit;
    c.spec.push_back(c.letter);
    return c;
}

// Literal text: a "%%" pair is one '%'.
void append_literal(wide_string &out, const wide_string &f, std::size_t from, std::size_t to)
{
    // "a%%b" gives "a%b": the first '%' is kept and the second is skipped.
    for (std::size_t i = from; i < to; ++i) {
        out.push_back(f[i]);
        if (f[i] == '%' && i + 1 < to && f[i + 1] == '%')
            ++i;
    }
}

void pad(wide_string &out, wide_string text, const Conversion &c)
{
    // Padding is spaces only, on the right for '-' and on the left otherwise; a '0' flag is not
    // applied to strings or characters.
    if (static_cast<int>(text.size()) < c.width) {
        wide_string fill(static_cast<std::size_t>(c.width) - text.size(), u' ');
        text = c.left ? text + fill : fill + text;
    }
    out += text;
}

std::optional<wide_string> format_one(const Conversion &c, const u_arg_slot_t &slot)
{
    wide_string out;
    switch (c.letter) {
    case 's':
    case 'S': {
        wide_string t = argument_text(slot.text);
        if (c.precision >= 0 && t.size() > static_cast<std::size_t>(c.precision))
            t.resize(static_cast<std::size_t>(c.precision));
        pad(out, t, c);
        return out;
    }
    case 'c':
    case 'C':
        // A character takes the low 16 bits of the integer slot.
        pad(out, wide_string(1, static_cast<char16_t>(slot.i & 0xFFFF)), c);
        return out;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
        // Numbers go through the C library with the narrow spec. 'e', 'E', 'f', 'g' and 'G' read
        // the double slot, 'd' and 'i' read the signed integer, and the rest read it as unsigned.
        bool real = std::strchr("eEfgG", c.letter) != nullptr;
        bool is_signed = c.letter == 'd' || c.letter == 'i';
        auto print = [&](char *buf, std::size_t size) {
            if (real)
                return std::snprintf(buf, size, c.spec.c_str(), slot.d);
            if (is_signed)
                return std::snprintf(buf, size, c.spec.c_str(), slot.i);
            return std::snprintf(buf, size, c.spec.c_str(), static_cast<unsigned>(slot.i));
        };
        // The first call with no buffer returns the length needed; the second call fills a buffer
        // one larger. A negative length drops the conversion.
        int n = print(nullptr, 0);
        if (n < 0)
            return std::nullopt;
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        print(buf.data(), buf.size());
        return qx::text::to_wide(std::string(buf.data(), static_cast<std::size_t>(n)));
    }
    default:
        return std::nullopt;
    }
}

// Where the conversions of the format start: a '%' not followed by another '%'.
std::vector<std::size_t> conversion_starts(const wide_string &f)
{
    // "%%" is skipped as a literal pair, but a lone '%' at the end still counts as a start; it is
    // later found to have no letter.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        if (i + 1 < f.size() && f[i + 1] == '%') {
            ++i;
            continue;
        }
        starts.push_back(i);
    }
    return starts;
}

} // namespace

extern "C" {

// Returns the number of bytes written, or 0 on failure, with out left empty. A leading wide marker
// is skipped before conversion.
QX_API int u_to_narrow(const u_wchar_t *wide, char *out, int capacity)
try {
    if (out == nullptr || capacity <= 0)
        return 0;
    out[0] = '\0';
    if (wide == nullptr)
        return 0;
    const char16_t *w = reinterpret_cast<const char16_t *>(wide);
    if (qx::text::is_marker(w[0]))
        ++w;
    std::string narrow = qx::text::to_narrow(std::u16string_view(w, qx::text::wide_length(w)));
    if (narrow.size() + 1 > static_cast<std::size_t>(capacity))
        return 0;
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    return static_cast<int>(narrow.size());
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_to_wide(const char *narrow, u_wchar_t *out, int capacity)
try {
    if (out == nullptr || capacity <= 0)
        return 0;
    out[0] = 0;
    if (narrow == nullptr)
        return 0;
    // Marked input is taken unit by unit after its marker; other input is converted from narrow
    // text.
    wide_string w = qx::text::has_wide_marker(narrow) ? argument_text(narrow) : qx::text::to_wide(narrow);
    if (w.size() + 1 > static_cast<std::size_t>(capacity))
        return 0;
    std::copy(w.begin(), w.end(), out);
    out[w.size()] = 0;
    return static_cast<int>(w.size());
} catch (...) {
    return qx::c_entry_failed(0);
}

// A '%' followed by '%' or by a space is not counted. The kth counted '%' is paired with slot k,
// and a marked argument is looked for only where the letter directly follows the '%', as in "%s".
// The count is both stored and returned.
QX_API int u_wide_arg_check(const u_arg_slot_t *slots, const char *format, int *count, int *wide)
try {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; format != nullptr && format[i] != '\0'; ++i) {
        if (format[i] != '%')
            continue;
        if (format[i + 1] == '%') {
            ++i;
            continue;
        }
        if (format[i + 1] != ' ')
            at.push_back(i);
    }
    int found_wide = 0;
    for (std::size_t k = 0; format != nullptr && slots != nullptr && k < at.size(); ++k) {
        if (format[at[k] + 1] == 's' && qx::text::has_wide_marker(slots[k].text)) {
            found_wide = 1;
            break;
        }
    }
    if (count != nullptr)
        *count = static_cast<int>(at.size());
    if (wide != nullptr)
        *wide = found_wide;
    return static_cast<int>(at.size());
} catch (...) {
    return qx::c_entry_failed(0);
}

// Each piece runs from one conversion to the next, and piece 0 also takes the text before its
// conversion. With "a%db%sc" and slots {5, "x"}, piece 0 gives "a5b" and piece 1 gives "xc", so
// the result is "a5bxc".
QX_API int u_wide_format_n(const u_arg_slot_t *slots, int n, const char *format, u_wchar_t *out, int capacity)
try {
    if (out == nullptr || capacity <= 0)
        return 0;
    out[0] = 0;
    wide_string f = qx::text::to_wide(format != nullptr ? format : "");
    if (f.size() > format_limit)
        f.resize(format_limit);

    // Piece k runs from conversion k to just before conversion k + 1; the first also
    // holds the text before its conversion.
    std::vector<std::size_t> starts = conversion_starts(f);
    wide_string text;
    int slot = 0;
    for (std::size_t k = 0; k < starts.size() && slot < n && slots != nullptr; ++k) {
        std::size_t begin = k == 0 ? 0 : starts[k];
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : f.size();
        Conversion c = parse_conversion(f, starts[k]);
        std::optional<wide_string> value;
        // A conversion that is invalid, unsupported or runs past its piece adds none of its
        // piece's text. Its slot is kept for the next conversion. The loop also stops once n slots
        // are used, dropping the rest of the format.
        if (c.valid && c.end <= end)
            value = format_one(c, slots[slot]);
        if (!value)
            continue; // no text, and the argument goes to the next piece
        append_literal(text, f, begin, starts[k]);
        text += *value;
        append_literal(text, f, c.end, end);
        ++slot;
    }
    // A format with no conversions is copied whole, but only when n is above 0; otherwise only the
    // marker is written.
    if (starts.empty() && n > 0)
        append_literal(text, f, 0, f.size()); // a format without conversions is all text
    int result = 0;
    // The return is 1 when the text already started with a marker and 0 when one was added.
    if (!text.empty() && qx::text::is_marker(text[0]))
        result = 1;
    else
        text.insert(text.begin(), qx::text::wide_marker);
    // Output is cut to capacity - 1 units plus a zero, so a capacity of 1 drops even the marker.
    std::size_t n_out = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n_out), out);
    out[n_out] = 0;
    return result;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_wide_format(const u_arg_slot_t *slots, int n, const char *format, u_wchar_t *out)
try {
    // The buffer is taken to hold QX_WIDE_TEXT_MAX units; the caller must provide at least that
    // much.
    return u_wide_format_n(slots, n, format, out, QX_WIDE_TEXT_MAX);
} catch (...) {
    return qx::c_entry_failed(0);
}

} // extern "C"
