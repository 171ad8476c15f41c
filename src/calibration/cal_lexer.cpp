/*
 * Reads a calibration text one character at a time through CalStream, which folds CR LF into LF
 * and keeps a push-back stack so readers can look ahead and give characters back. The token
 * scanner, keyword lookup and numeric readers share an int status passed by reference: each
 * returns at once when status is already non-zero, so calls can be chained and the first failure
 * sticks. Keywords are matched case-insensitively against a sorted table of primary forms and
 * aliases. Errors go through sb_calError, which puts a header and location on only the first
 * message since the shared Reporter was last reset.
 */
#include "calibration/cal_lexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <limits>

#include "platform/c_entry.h"
#include "qx/calibration.h"

namespace qx::cal {
namespace {

struct KeywordEntry {
    std::string_view text;
    Keyword code;
};

// Primary forms are followed by aliases, so several texts can map to one code. Lookup works on the
// sorted copy, so the order here does not matter.
constexpr KeywordEntry unsorted_keywords[] = {
#define QX_KW_ENTRY(code, text) {text, KW_##code},
    QX_CAL_KEYWORDS(QX_KW_ENTRY)
#undef QX_KW_ENTRY
#define QX_KW_ALIAS(code, text) {text, KW_##code},
        QX_CAL_KEYWORD_ALIASES(QX_KW_ALIAS)
#undef QX_KW_ALIAS
};

// Indexed by Keyword code and holding primary forms only, so an alias never comes back from
// keyword_text.
constexpr const char *keyword_texts[] = {
#define QX_KW_TEXT(code, text) text,
    QX_CAL_KEYWORDS(QX_KW_TEXT)
#undef QX_KW_TEXT
};

// Sorted in byte order so that a lookup can halve.
const auto &sorted_keywords()
{
    // Built once, on the first lookup. The comparison is string_view's bytewise order, which is
    // the same order lower_bound uses in sb_readKeyword.
    static const auto table = [] {
        std::array<KeywordEntry, std::size(unsorted_keywords)> t{};
        std::copy(std::begin(unsorted_keywords), std::end(unsorted_keywords), t.begin());
        std::sort(t.begin(), t.end(), [](auto &a, auto &b) { return a.text < b.text; });
        return t;
    }();
    return table;
}

bool is_space(int c)
{
    // The same six characters as isspace in the C locale, tested without consulting the host
    // locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}
bool is_letter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Skips white space, line ends included; false (status ERR_EOF) at the end.
bool skip_white(CalStream &s, int &status)
{
    int c;
    do
        c = s.get();
    while (is_space(c));
    if (c == EOF) {
        status = ERR_EOF;
        return false;
    }
    // The first non-space character is put back so that the number reader sees it.
    s.unget(c);
    return true;
}

// Reads a run of decimal digits into text.
void take_digits(CalStream &s, std::string &text)
{
    int c;
    while (is_digit(c = s.get()))
        text.push_back(static_cast<char>(c));
    // The character that ended the run is put back. When that is EOF, unget drops it.
    s.unget(c);
}

// Takes an optional sign and the digits after it; returns how many characters the
// sign took (0 or 1).
size_t take_signed_digits(CalStream &s, std::string &text)
{
    int c = s.get();
    if (c == '-' || c == '+')
        text.push_back(static_cast<char>(c));
    else
        s.unget(c);
    // Both callers pass an empty text, so the size here is the sign's length, 0 or 1.
    size_t sign = text.size();
    take_digits(s, text);
    return sign;
}

// Pushes back the characters of text in reverse order.
void give_back(CalStream &s, const std::string &text)
{
    // pushed_ is a stack, so reverse order makes the next get return text[0] first.
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        s.unget(static_cast<unsigned char>(*it));
}

} // namespace

int CalStream::next_raw()
{
    // -2 marks "nothing held". Characters are 0..255 and EOF is -1, so a held EOF stays distinct
    // from an empty slot.
    if (held_ != -2) {
        int c = held_;
        held_ = -2;
        return c;
    }
    return raw_get();
}

int CalStream::get()
{
    if (!pushed_.empty()) {
        int c = pushed_.back();
        pushed_.pop_back();
        return c;
    }
    int c = next_raw();
    // For "a\rb" the calls return 'a', '\r', 'b'; the 'b' was read ahead and held. Characters
    // taken from pushed_ skip this folding.
    if (c == '\r') {
        int d = next_raw();
        if (d == '\n')
            return '\n';
        held_ = d;
    }
    return c;
}

void CalStream::unget(int c)
{
    // Putting back EOF is a no-op, so the next get reads the source again. At the end, both
    // streams return EOF again.
    if (c != EOF)
        pushed_.push_back(c);
}

int FileStream::raw_get()
{
    return std::fgetc(f_);
}

int TextStream::raw_get()
{
    if (pos_ >= text_.size())
        return EOF;
    // The unsigned char cast keeps bytes above 127 positive, so they never equal EOF.
    return static_cast<unsigned char>(text_[pos_++]);
}

const char *keyword_text(Keyword k)
{
    // Codes at or past KW_COUNT_, including KW_EOF, KW_EOL, KW_ERROR and KW_UNRECOGNIZED, give "".
    if (k < 0 || k >= KW_COUNT_)
        return "";
    return keyword_texts[k];
}

Reporter &reporter()
{
    // A function-local static, so the reader and the writer share one Reporter.
    static Reporter r;
    return r;
}

void reset_reporter()
{
    // Resetting clears count, so the next message again carries the header and location.
    reporter() = Reporter{};
}

// Only spaces and tabs are consumed. The character that decides the class is pushed back, so the
// next scan starts on it.
TokenClass sb_peekClass(CalStream &s, int &status)
{
    if (status != 0)
        return TokenClass::other;
    int c;
    do
        c = s.get();
    while (c == ' ' || c == '\t');
    if (c == EOF)
        return TokenClass::end_of_statement;
    s.unget(c);
    if (c == '\n' || c == '\r' || c == '#')
        return TokenClass::end_of_statement;
    // A leading '-' or '.' counts as a number, but a '+' falls through to other.
    if (is_digit(c) || c == '-' || c == '.')
        return TokenClass::number;
    if (is_letter(c))
        return TokenClass::word;
    if (c == '[')
        return TokenClass::open_bracket;
    if (c == ':')
        return TokenClass::colon;
    return TokenClass::other;
}

std::optional<std::string> sb_scanToken(CalStream &s, int &status)
{
    if (status != 0)
        return std::nullopt;
    int c;
    do
        c = s.get();
    while (c == ' ' || c == '\t');
    // The line feed is left in the stream for the statement loop's skip_line. A '#' is consumed,
    // but the rest of the comment is left for the caller to skip.
    if (c == '\n') {
        s.unget(c);
        status = ERR_EOL;
        return std::nullopt;
    }
    if (c == '#') {
        status = ERR_EOL;
        return std::nullopt;
    }
    if (c == EOF) {
        status = ERR_EOF;
        return std::nullopt;
    }
    std::string token;
    // These four characters form a token alone only when they start one. An unquoted run such as
    // "a,b" is a single token.
    if (c == ',' || c == ':' || c == '[' || c == ']') {
        token.push_back(static_cast<char>(c));
        return token;
    }
    // The opening quote is not stored. Any '"' ends the token and is consumed, even for an
    // unquoted token.
    const bool quoted = c == '"';
    if (!quoted)
        token.push_back(static_cast<char>(c));
    // taken counts the characters after the first. An unquoted token holds up to 81 characters,
    // and a quoted one up to 80 of text, because its quote is not stored.
    for (int taken = 0;; ++taken) {
        c = s.get();
        if (taken == max_token_tail) {
            // The token is full.  Its own end mark right here is still taken, so
            // that the closing quote of an 80-character text does not open a new
            // quoted token; anything else begins the next token.
            bool end_mark = c == '"' || (!quoted && (c == ' ' || c == '\t'));
            if (!end_mark)
                s.unget(c);
            break;
        }
        if (c == '"')
            break;
        if (!quoted && (c == ' ' || c == '\t'))
            break;
        // A lone carriage return inside a token is dropped.
        if (c == '\r')
            continue;
        // A line feed ends an unquoted token normally. Inside quoted text it is an error, and the
        // line feed stays in the stream.
        if (c == '\n') {
            s.unget(c);
            if (quoted)
                status = ERR_EOL;
            break;
        }
        // At EOF an unquoted token is still returned. An unclosed quoted text fails with ERR_EOF.
        if (c == EOF) {
            if (quoted)
                status = ERR_EOF;
            break;
        }
        token.push_back(static_cast<char>(c));
    }
    if (status != 0)
        return std::nullopt;
    return token;
}

// End of line and end of file come back as the KW_EOL and KW_EOF codes with status cleared. Any
// other scan failure keeps its status and gives KW_ERROR.
Keyword sb_readKeyword(CalStream &s, int &status)
{
    if (status != 0)
        return KW_ERROR;
    auto token = sb_scanToken(s, status);
    if (!token) {
        if (status == ERR_EOF) {
            status = 0;
            return KW_EOF;
        }
        if (status == ERR_EOL) {
            status = 0;
            return KW_EOL;
        }
        return KW_ERROR;
    }
    // Only ASCII letters are folded, whatever the host locale is.
    std::string lower = *token;
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    const auto &table = sorted_keywords();
    auto it = std::lower_bound(table.begin(), table.end(), lower,
                               [](const KeywordEntry &e, const std::string &key) { return e.text < key; });
    // lower_bound finds the first entry not below the key. The equality test then rejects a token
    // that is only a prefix of a keyword.
    if (it != table.end() && it->text == lower)
        return it->code;
    // The message quotes the token as written, not its lower-case form.
    sb_calError("Unrecognized token \"%s\"", token->c_str());
    status = ERR_SB_CALFILE_SYNTAX;
    return KW_UNRECOGNIZED;
}

int sb_readInt(CalStream &s, int &status, int lo, int hi)
{
    // Unlike the token scanner, this reader skips line ends, so a missing value is taken from a
    // following line. At the end of the stream the status becomes ERR_EOF.
    if (status != 0 || !skip_white(s, status))
        return 0;
    std::string text;
    size_t sign = take_signed_digits(s, text);
    // A sign with no digits, such as "-x", is given back whole, and nothing is taken past the
    // white space.
    if (text.size() == sign) {
        give_back(s, text);
        status = ERR_SB_CALFILE_SYNTAX;
        return 0;
    }
    // A number beyond the int range is held at the nearest end of it, which is
    // outside any range a statement accepts except the widest ones; those refuse it
    // below with the clipped value.
    long long value = 0;
    // from_chars accepts a '-' but not a '+', so a plus sign is stepped over.
    const char *first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    (void)ptr;
    // For example, "3000000000" fits a long long but exceeds the int maximum. It is clipped to
    // 2147483647 and reported with that value.
    bool overflow = ec == std::errc::result_out_of_range || value > std::numeric_limits<int>::max() ||
                    value < std::numeric_limits<int>::min();
    if (overflow)
        value = text[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    int v = static_cast<int>(value);
    // Both bounds are inclusive.
    if (overflow || v < lo || v > hi) {
        sb_calError("%d out of range [%d,%d]", v, lo, hi);
        status = ERR_SB_CALFILE_VALUE_RANGE;
        return 0;
    }
    return v;
}

// Accepts an optional sign, digits, an optional '.' with more digits, and an optional exponent,
// with at least one mantissa digit. So "5." and ".5" pass, but "." alone does not.
double sb_readReal(CalStream &s, int &status, double lo, double hi, bool loInclusive, bool hiInclusive)
{
    if (status != 0 || !skip_white(s, status))
        return 0.0;
    std::string text;
    size_t sign = take_signed_digits(s, text);
    size_t digits = text.size() - sign;
    int c = s.get();
    if (c == '.') {
        text.push_back('.');
        size_t before = text.size();
        take_digits(s, text);
        digits += text.size() - before;
    } else {
        s.unget(c);
    }
    if (digits == 0) {
        give_back(s, text);
        status = ERR_SB_CALFILE_SYNTAX;
        return 0.0;
    }
    // An exponent with no digits, as in "2e" or "2e+", is given back. The value is then 2, and the
    // 'e' starts the next token.
    c = s.get();
    if (c == 'e' || c == 'E') {
        std::string exponent(1, static_cast<char>(c));
        int d = s.get();
        if (d == '-' || d == '+')
            exponent.push_back(static_cast<char>(d));
        else
            s.unget(d);
        size_t before = exponent.size();
        take_digits(s, exponent);
        if (exponent.size() == before)
            give_back(s, exponent);
        else
            text += exponent;
    } else {
        s.unget(c);
    }
    double value = 0.0;
    const char *first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    (void)ptr;
    // On result_out_of_range from_chars leaves value untouched, so it is set here. A sign after
    // the 'e' tells underflow from overflow: "1e-400" gives 0.0 and "-1e400" gives -infinity.
    if (ec == std::errc::result_out_of_range) {
        // too large or too small for a double: infinity or zero, as the C library gives
        auto e = text.find_first_of("eE");
        bool tiny = e != std::string::npos && text[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (text[0] == '-')
            value = -value;
    }
    // The flags choose strict or non-strict tests. For example, with lo 0 exclusive, a value of
    // 0.0 is refused.
    bool below = loInclusive ? value < lo : value <= lo;
    bool above = hiInclusive ? value > hi : value >= hi;
    if (below || above) {
        // The brackets in the message mirror the interval's open and closed ends.
        const char *format = loInclusive
                                 ? (hiInclusive ? "%g out of range [%g,%g]" : "%g out of range [%g,%g)")
                                 : (hiInclusive ? "%g out of range (%g,%g]" : "%g out of range (%g,%g)");
        sb_calError(format, value, lo, hi);
        status = ERR_SB_CALFILE_VALUE_RANGE;
        return 0.0;
    }
    return value;
}

double sb_readRealClosed(CalStream &s, int &status, double lo, double hi)
{
    return sb_readReal(s, status, lo, hi, true, true);
}

} // namespace qx::cal

using namespace qx::cal;

namespace {

// Location texts and message bodies are each held to 1023 characters plus the terminator.
constexpr size_t message_size = 1024;

// A null format gives an empty message body. The header and location are still printed.
void report(const char *header, const std::string &location, const char *format, va_list args)
{
    char message[message_size] = "";
    if (format)
        // a longer message is cut at the buffer's end
        (void)std::vsnprintf(message, sizeof message, format, args);
    u_msg_sink("%s%s%s\n", header, location.c_str(), message);
}

std::string bounded(const char *format, const std::string &text)
{
    char buffer[message_size];
    // a longer message is cut at the buffer's end
    (void)std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

} // namespace

// The header names the file when one is set, else the "+" statement text, else just "info". Every
// call raises count, which the reader uses to stop after ten messages and to decide whether the
// read failed.
void sb_calError(const char *format, ...)
try {
    Reporter &r = reporter();
    bool first = r.count++ == 0;
    std::string location;
    if (first) {
        if (r.fileName)
            location = bounded("file \"%s\":\n", *r.fileName);
        else if (r.statementText)
            location = bounded("info\n\"%s\":\n", *r.statementText);
        else
            location = "info:\n";
    }
    va_list args;
    va_start(args, format);
    report(first ? "Error(s) reading system calibration " : "", location, format, args);
    va_end(args);
} catch (...) {
    qx::c_entry_failed();
}

// Shares count with sb_calError, so a read message already sent suppresses this header until the
// reporter is reset.
void sb_calWriteError(const char *format, ...)
try {
    Reporter &r = reporter();
    bool first = r.count++ == 0;
    std::string location;
    if (first)
        location = r.fileName ? bounded(" \"%s\":\n", *r.fileName) : std::string(":\n");
    va_list args;
    va_start(args, format);
    report(first ? "Error writing system calibration file" : "", location, format, args);
    va_end(args);
} catch (...) {
    qx::c_entry_failed();
}
