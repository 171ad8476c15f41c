/*
 * Reads fields one at a time from a line of text and lists text files through the message sink.
 * next_token keeps a per-thread position, as strtok does: non-null text starts a new line, null
 * continues after the previous token. So the calls for one line must run in order on one thread
 * while that text stays alive and unchanged. Readers return 1 on success; on a parse failure they
 * return 0 and, when message is non-null, write an explanation cut to QX_FIELD_MESSAGE_SIZE - 1
 * characters.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "qx/common.h"

namespace {

// Where the next token of the line given before starts, as the C library's tokenizer
// keeps it; the caller's text is never written to.
thread_local const char *next_position = nullptr;

// Null text with no earlier line gives nullopt, and null delimiters mean space and tab. For "12
// 7" the call returns "12" and skips one delimiter; the next call skips the remaining space and
// returns "7". A token at the end leaves the position on the terminator, so the next call reports
// a missing field.
std::optional<std::string> next_token(const char *text, const char *delimiters)
{
    const char *p = text != nullptr ? text : next_position;
    if (p == nullptr)
        return std::nullopt;
    if (delimiters == nullptr)
        delimiters = " \t";
    p += std::strspn(p, delimiters);
    if (*p == '\0') {
        next_position = p;
        return std::nullopt;
    }
    const char *end = p + std::strcspn(p, delimiters);
    next_position = *end != '\0' ? end + 1 : end;
    return std::string(p, end);
}

// The caller's buffer must hold QX_FIELD_MESSAGE_SIZE bytes; longer text is cut and always
// terminated.
void put_message(char *message, const std::string &text)
{
    if (message == nullptr)
        return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(QX_FIELD_MESSAGE_SIZE - 1));
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// An encoding error or empty output gives an empty string.
std::string format(const char *fmt, auto... args)
{
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    (void)std::snprintf(s.data(), s.size(), fmt, args...); // sized above
    s.pop_back();
    return s;
}

// The label is quoted and cut to 40 characters; label "speed" gives "Expected 'speed' an integer
// value".
std::string expected_number(const char *label, const char *kind)
{
    std::string s = "Expected";
    if (label != nullptr && label[0] != '\0')
        s += format(" '%.40s'", label);
    return s + kind;
}

enum class Parse { ok, missing, not_number, extra, range };

const char *first_line(Parse p)
{
    switch (p) {
    case Parse::missing:
        return "Missing number.\n";
    case Parse::not_number:
        return "Not a number.\n";
    case Parse::extra:
        return "Extra characters after number.\n";
    default:
        return "Number out of range.\n";
    }
}

} // namespace

extern "C" {

QX_API int u_read_int_field(const char *text, const char *delimiters, const char *label, int min, int max,
                            char *message, int *value)
try {
    // A failed read leaves INT_MAX in *value.
    if (value != nullptr)
        *value = INT_MAX;
    Parse result = Parse::ok;
    long parsed = 0;
    if (auto token = next_token(text, delimiters)) {
        char *end = nullptr;
        // errno is cleared so an ERANGE seen afterwards comes from this strtol. On a platform with
        // 64-bit long, "99999999999" parses but exceeds INT_MAX and is reported as out of range. A
        // token such as "12abc" is reported as extra characters.
        errno = 0;
        parsed = std::strtol(token->c_str(), &end, 10);
        if (end == token->c_str())
            result = Parse::not_number;
        else if (*end != '\0')
            result = Parse::extra;
        else if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX || parsed < min || parsed > max)
            result = Parse::range;
    } else {
        result = Parse::missing;
    }
    if (result == Parse::ok) {
        if (value != nullptr)
            *value = static_cast<int>(parsed);
        return 1;
    }
    std::string range;
    // With min at INT_MIN and max at INT_MAX the second branch applies, giving " less than or
    // equal to 2147483647".
    if (min != INT_MIN && max != INT_MAX)
        range = format(" in the range [%d,%d]", min, max);
    else if (min == INT_MIN)
        range = format(" less than or equal to %d", max);
    else
        range = format(" greater than or equal to %d", min);
    put_message(message, first_line(result) + expected_number(label, " an integer value") + range + "\n");
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_read_real_field(const char *text, const char *delimiters, const char *label, double min,
                             double max, char *message, double *value)
try {
    // A failed read leaves HUGE_VAL in *value.
    if (value != nullptr)
        *value = HUGE_VAL;
    Parse result = Parse::ok;
    double parsed = 0;
    if (auto token = next_token(text, delimiters)) {
        char *end = nullptr;
        // NaN counts as not a number. errno is not checked, so an overflowing or "inf" token
        // becomes infinity and passes whenever max is HUGE_VAL, since infinity is not greater than
        // HUGE_VAL.
        parsed = std::strtod(token->c_str(), &end);
        if (end == token->c_str() || std::isnan(parsed))
            result = Parse::not_number;
        else if (*end != '\0')
            result = Parse::extra;
        else if (parsed < min || parsed > max)
            result = Parse::range;
    } else {
        result = Parse::missing;
    }
    if (result == Parse::ok) {
        if (value != nullptr)
            *value = parsed;
        return 1;
    }
    bool has_min = min != -HUGE_VAL, has_max = max != HUGE_VAL;
    std::string range;
    if (has_min && has_max)
        range = format(" in the range [%g,%g]", min, max);
    else if (has_min)
        range = format(" greater than or equal to %g", min);
    else
        range = format(" less than or equal to %g", max);
    put_message(message,
                first_line(result) + expected_number(label, " a floating point value") + range + "\n");
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

QX_API int u_read_string_field(const char *text, const char *delimiters, const char *label, int maxChars,
                               char *message, char *dest)
try {
    // maxChars below 2 or a null dest returns 0 without writing any message. dest needs maxChars +
    // 1 bytes, because a word of exactly maxChars characters is copied together with its
    // terminator.
    if (maxChars < 2 || dest == nullptr)
        return 0;
    dest[0] = '\0';
    std::string first;
    if (auto token = next_token(text, delimiters)) {
        const std::string &word = *token;
        if (word.size() <= static_cast<std::size_t>(maxChars)) {
            std::memcpy(dest, word.c_str(), word.size() + 1);
            return 1;
        }
        first = format("String longer than maximum of %d characters.\n", maxChars);
    } else {
        first = "Missing string.\n";
    }
    // Unlike the number readers, the label here is neither quoted nor cut, and a comma follows it.
    std::string expected = label != nullptr && label[0] != '\0' ? format("Expected %s,", label) : "Expected";
    put_message(message, first + expected + format(" a string of up to %d characters\n", maxChars));
    return 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

// The unique_ptr closes the file on every return path.
QX_API int u_print_text_file(const char *path, const char *prefix)
try {
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(path ? qx::platform::open_file(path, "r") : nullptr,
                                                          std::fclose);
    if (!file) {
        u_msg_sink("Cannot read file %s\n", path ? path : "");
        return ERR_CANT_OPEN_FILE;
    }
    char line[512];
    // Lines of up to 510 characters plus a newline fit the buffer. A line cut at the buffer size,
    // or a last line without a newline, ends the listing, which still returns 0.
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        char *newline = std::strchr(line, '\n');
        if (newline == nullptr)
            break; // an over-long or unterminated line ends the listing
        *newline = '\0';
        // The text is cut at the first carriage return wherever it occurs in the line.
        if (char *cr = std::strchr(line, '\r'))
            *cr = '\0';
        u_msg_sink("%s%s\n", prefix ? prefix : "", line);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
