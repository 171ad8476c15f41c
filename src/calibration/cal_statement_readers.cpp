// The small readers on top of the lexer that the calibration statements share.
#include <charconv>
#include <limits>
#include <string>

#include "calibration/cal_reader.h"
#include "calibration/cal_statements.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

namespace qx::cal::statement {

void fail(ReadState &st, int code, const char *message)
{
    if (st.status != 0)
        return;
    if (message != nullptr)
        sb_calError("%s", message);
    st.status = code;
}

int read_int(ReadState &st, int lo, int hi)
{
    return sb_readInt(st.s, st.status, lo, hi);
}
double read_real(ReadState &st, double lo, double hi)
{
    return sb_readRealClosed(st.s, st.status, lo, hi);
}
double read_real(ReadState &st, const ValueRange &r)
{
    return sb_readReal(st.s, st.status, r.lo, r.hi, !r.open_lo, true);
}

std::optional<std::string> read_text(ReadState &st)
{
    return sb_scanToken(st.s, st.status);
}

// Reads a text into *field; a text that cannot be stored fails with ERR_NO_MEM.
bool read_text_into(ReadState &st, char **field)
{
    auto text = read_text(st);
    if (!text)
        return false;
    if (!set_text(field, *text)) {
        fail(st, ERR_NO_MEM);
        return false;
    }
    return true;
}

TokenClass peek(ReadState &st)
{
    return sb_peekClass(st.s, st.status);
}

// An optional number: true when one follows; false at the statement's end; anything
// else fails the statement, with "Expected number." when quiet is false.
bool optional_number(ReadState &st, bool quiet)
{
    if (st.status != 0)
        return false;
    TokenClass c = peek(st);
    if (c == TokenClass::number)
        return true;
    if (c != TokenClass::end_of_statement)
        fail(st, ERR_SB_CALFILE_SYNTAX, quiet ? nullptr : "Expected number.");
    return false;
}

// A required number announced by the look-ahead ("Expected number." otherwise).
bool required_number(ReadState &st)
{
    if (st.status != 0)
        return false;
    if (peek(st) == TokenClass::number)
        return true;
    fail(st, ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return false;
}

// An optional text: true when a word follows; a number or another token fails
// with "Expected non-numeric string.".
bool optional_word(ReadState &st)
{
    if (st.status != 0)
        return false;
    TokenClass c = peek(st);
    if (c == TokenClass::word)
        return true;
    if (c != TokenClass::end_of_statement)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.");
    return false;
}

// A keyword in a sub-keyword or type position.  With end_messages the line end and
// the file end have their own messages; otherwise they are unexpected tokens.
Keyword read_sub_keyword(ReadState &st, bool end_messages)
{
    if (st.status != 0)
        return KW_ERROR;
    Keyword k = sb_readKeyword(st.s, st.status);
    if (st.status != 0)
        return KW_ERROR;
    if (k == KW_EOL || k == KW_EOF) {
        if (!end_messages)
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
        else if (k == KW_EOL)
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
        else
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
        return KW_ERROR;
    }
    return k;
}

// A type keyword of table: its code, or -1 after "Unexpected token.".
int read_type(ReadState &st, std::span<const NamedCode> table, bool end_messages)
{
    Keyword k = read_sub_keyword(st, end_messages);
    if (st.status != 0)
        return -1;
    int code = code_of_keyword(table, keyword_text(k));
    if (code < 0)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    return code;
}

// A separator token ("[", ",", "]" or ":"); "Syntax error." when another follows.
// The file end is the end of a value left open (ERR_EOF), unless the separator opens
// an item (eof_is_syntax), where nothing is open yet.
bool expect_separator(ReadState &st, char separator, bool eof_is_syntax)
{
    if (st.status != 0)
        return false;
    int local = 0;
    auto token = sb_scanToken(st.s, local);
    if (local == ERR_EOF && !eof_is_syntax) {
        st.status = ERR_EOF;
        return false;
    }
    if (!token || token->size() != 1 || (*token)[0] != separator) {
        fail(st, ERR_SB_CALFILE_SYNTAX, "Syntax error.");
        return false;
    }
    return true;
}

bool needs_mags(ReadState &st, const char *message)
{
    if (st.r.numMags != 0)
        return true;
    sb_calError("%s", message);
    return false;
}

// A decimal integer written as a text token (DynWaveGen); what does not convert is 0.
int text_to_int(const std::string &text)
{
    long long v = 0;
    const char *p = text.data();
    const char *end = p + text.size();
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p != end && *p == '+')
        ++p;
    auto [ptr, ec] = std::from_chars(p, end, v);
    (void)ptr;
    if (ec == std::errc::result_out_of_range || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min())
        return v < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Days, hours, minutes, seconds (or hours, minutes, seconds), each part 0..100
// separated by ":", as whole seconds; parts counts how many were given.
int read_duration(ReadState &st, const int *unit_seconds, int max_parts, double limit, int &parts)
{
    double total = 0.0;
    parts = 0;
    for (int i = 0; i < max_parts && st.status == 0; ++i) {
        if (i > 0) {
            TokenClass c = peek(st);
            if (c == TokenClass::end_of_statement)
                break;
            if (!expect_separator(st, ':'))
                break;
        }
        double part = read_real(st, 0.0, 100.0);
        if (st.status != 0)
            break;
        total += part * unit_seconds[i];
        ++parts;
        if (total > limit || total < 0.0) {
            fail(st, ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.");
            break;
        }
    }
    return st.status == 0 ? static_cast<int>(total) : 0;
}

} // namespace qx::cal::statement
