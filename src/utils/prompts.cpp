/*
 * Console prompts that show a value and replace it from one line of input. prompt_value prints the
 * prompt as a printf format given the current value, reads a line and hands it to a parser.
 * prompt_float and prompt_short reuse the double and int prompts and narrow the answer, while
 * flags and strings have their own handling. Each returns 1 when it stored a value and 0
 * otherwise, leaving the value untouched, so an empty line keeps the old value. The C entries bind
 * them to stdin and stdout.
 */
#include "utils/prompts.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/c_entry.h"
#include "qx/utils.h"

namespace {

// One line of input (up to 512 bytes); nothing at end of input or for an empty line.
std::optional<std::string> read_line(std::FILE *in)
{
    // A longer line is read only in part, and the rest stays in the stream for the next read.
    char line[512];
    if (in == nullptr || std::fgets(line, sizeof line, in) == nullptr)
        return std::nullopt;
    // A CR LF alone counts as empty as well, so an Enter from either line convention keeps the
    // value.
    if (line[0] == '\n' || line[0] == '\0' || (line[0] == '\r' && line[1] == '\n'))
        return std::nullopt;
    return std::string(line);
}

// Shows prompt with the current value and reads a line; parse(text, value) takes a
// number from it.  1 when a value was taken, 0 otherwise.
template <typename T, typename Parse>
int prompt_value(std::FILE *in, std::FILE *out, const char *prompt, T *value, Parse parse)
{
    if (value == nullptr)
        return 0;
    if (prompt != nullptr)
        u_fprint_flush(out, prompt, *value);
    auto line = read_line(in);
    return line && parse(line->c_str(), value) ? 1 : 0;
}

// Prompts for the wider type Wide through ask and narrows the answer into *value.
template <typename T, typename Wide, typename Narrow>
int prompt_narrow(std::FILE *in, std::FILE *out, const char *prompt, T *value,
                  int (*ask)(std::FILE *, std::FILE *, const char *, Wide *), Narrow narrow)
{
    if (value == nullptr)
        return 0;
    // The value is widened first so the prompt can show it, and it is narrowed back only once a
    // number was taken.
    Wide v = *value;
    if (!ask(in, out, prompt, &v))
        return 0;
    *value = narrow(v);
    return 1;
}

} // namespace

namespace qx::utils {

int prompt_double(std::FILE *in, std::FILE *out, const char *prompt, double *value)
{
    return prompt_value(in, out, prompt, value, [](const char *text, double *v) {
        char *end = nullptr;
        const double d = std::strtod(text, &end);
        // Only a leading number counts: 2.5 volts gives 2.5, while abc takes nothing.
        if (end == text)
            return false;
        *v = d;
        return true;
    });
}

int prompt_float(std::FILE *in, std::FILE *out, const char *prompt, float *value)
{
    return prompt_narrow(in, out, prompt, value, prompt_double,
                         [](double v) { return static_cast<float>(v); });
}

int prompt_int(std::FILE *in, std::FILE *out, const char *prompt, int *value)
{
    return prompt_value(in, out, prompt, value, [](const char *text, int *v) {
        char *end = nullptr;
        // errno is cleared so that ERANGE can only come from this call; out-of-range input is
        // clamped, so 99999999999 stores INT_MAX.
        errno = 0;
        long l = std::strtol(text, &end, 10);
        if (end == text)
            return false;
        if (errno == ERANGE || l < INT_MIN || l > INT_MAX)
            l = l < 0 ? INT_MIN : INT_MAX;
        *v = static_cast<int>(l);
        return true;
    });
}

int prompt_short(std::FILE *in, std::FILE *out, const char *prompt, short *value)
{
    return prompt_narrow(in, out, prompt, value, prompt_int, [](int v) {
        // Out-of-range values are clamped, not wrapped: 40000 stores 32767 and -40000 stores
        // -32768.
        return static_cast<short>(v < SHRT_MIN ? SHRT_MIN : v > SHRT_MAX ? SHRT_MAX : v);
    });
}

int prompt_flag(std::FILE *in, std::FILE *out, const char *prompt, char *flag)
{
    if (flag == nullptr)
        return 0;
    if (prompt != nullptr)
        u_fprint_flush(out, prompt, *flag ? 'y' : 'n');
    auto line = read_line(in);
    if (!line)
        return 0;
    // Only the first character decides, with case ignored: Yes, y and 1 set 1, No and 0 set 0, and
    // anything else leaves the flag and returns 0.
    switch (std::tolower(static_cast<unsigned char>((*line)[0]))) {
    case 'y':
    case '1':
        *flag = 1;
        return 1;
    case 'n':
    case '0':
        *flag = 0;
        return 1;
    default:
        return 0;
    }
}

int prompt_string(std::FILE *in, std::FILE *out, const char *prompt, char *text, int size)
{
    if (text == nullptr || size <= 0)
        return 0;
    if (prompt != nullptr)
        u_fprint_flush(out, prompt, text);
    auto line = read_line(in);
    if (!line)
        return 0;
    // The line end is LF or CR LF; a carriage return inside the line is text.
    std::string s = *line;
    // A line cut at the read limit has no LF and is kept whole.
    std::size_t end = s.find('\n');
    if (end != std::string::npos) {
        if (end > 0 && s[end - 1] == '\r')
            --end;
        s.resize(end);
    }
    // Cut one short of size, so that the text keeps its terminator.
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(size) - 1);
    // With size 8, the input abcdefghij keeps abcdefg.
    std::memcpy(text, s.data(), n);
    text[n] = '\0';
    return 1;
}

} // namespace qx::utils

extern "C" {

QX_API int u_prompt_double(const char *prompt, double *value)
try {
    return qx::utils::prompt_double(stdin, stdout, prompt, value);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int u_prompt_float(const char *prompt, float *value)
try {
    return qx::utils::prompt_float(stdin, stdout, prompt, value);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int u_prompt_int(const char *prompt, int *value)
try {
    return qx::utils::prompt_int(stdin, stdout, prompt, value);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int u_prompt_short(const char *prompt, short *value)
try {
    return qx::utils::prompt_short(stdin, stdout, prompt, value);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int u_prompt_flag(const char *prompt, char *flag)
try {
    return qx::utils::prompt_flag(stdin, stdout, prompt, flag);
} catch (...) {
    return qx::c_entry_failed();
}
QX_API int u_prompt_string(const char *prompt, char *text, int size)
try {
    return qx::utils::prompt_string(stdin, stdout, prompt, text, size);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
