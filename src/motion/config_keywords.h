// The motion configuration file's keywords: tokens, value forms and ranges.
#pragma once

namespace qx::motion::cfg {

enum Token : int {
    TK_BLANK = 0,
    TK_UNKNOWN = 1,
    TK_COMMENT = 6,
#define QX_MC_KEYWORD(name, ...) TK_##name,
#define QX_MC_VALUE_WORD(id, text) TK_##id,
    TK_FIRST_KEYWORD = 10,
    TK_BEFORE_FIRST = TK_FIRST_KEYWORD - 1,
#include "motion/config_keyword_list.h"
#undef QX_MC_KEYWORD
#undef QX_MC_VALUE_WORD
    TK_END
};

enum class Scope { axis, global, value_word };
// How a keyword's value is read.  special: the reader has its own code for it.
// low_byte_u32: a u32 of which only the low byte is kept; nonzero_u16: a u16 read as
// a flag (any non-zero value is 1).  Both take "-n" as the C library's unsigned
// conversions do (2^bits - n), as files written for the system use "-1".
enum class Form { u16, i16, u32, i32, f32, nonzero_u16, low_byte_u32, special };

struct Keyword {
    const char *name;
    int token;
    Scope scope;
    Form form;
    long long lo, hi; // accepted range (inclusive)
};

// The entry of a token, or null.
const Keyword *keyword_of(int token);
// The number of entries of the keyword table.
int keyword_count();

} // namespace qx::motion::cfg
