// The keyword table of the motion configuration file, sorted by keyword and searched
// by binary search.
#include "motion/config_keywords.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"

namespace qx::motion::cfg {
namespace {

// Built from the keyword list by two macros. Keyword rows take their name by stringizing and use
// their own scope, form and range. Value words take their given text, with Scope::value_word and
// Form::special.
const Keyword all_keywords[] = {
#define QX_MC_KEYWORD(name, scope, form, lo, hi) {#name, TK_##name, Scope::scope, Form::form, lo, hi},
#define QX_MC_VALUE_WORD(id, text) {text, TK_##id, Scope::value_word, Form::special, 0, 0},
#include "motion/config_keyword_list.h"
#undef QX_MC_KEYWORD
#undef QX_MC_VALUE_WORD
};

// Built once, on first use, as pointers into all_keywords ordered by strcmp. Lookup by name can
// then use binary search, while all_keywords keeps the list order that keyword_of and
// keyword_count use.
const std::vector<const Keyword *> &sorted()
{
    static const std::vector<const Keyword *> table = [] {
        std::vector<const Keyword *> v;
        for (const Keyword &k : all_keywords)
            v.push_back(&k);
        std::sort(v.begin(), v.end(),
                  [](const Keyword *a, const Keyword *b) { return std::strcmp(a->name, b->name) < 0; });
        return v;
    }();
    return table;
}

} // namespace

// A linear search by token that returns the first matching row.
const Keyword *keyword_of(int token)
{
    for (const Keyword &k : all_keywords)
        if (k.token == token)
            return &k;
    return nullptr;
}

int keyword_count()
{
    return static_cast<int>(std::size(all_keywords));
}

} // namespace qx::motion::cfg

using namespace qx::motion::cfg;

extern "C" {

int mc_config_keyword(char *word)
try {
    // A null word, an empty word or one starting with a newline counts as blank.
    if (!word || word[0] == '\0' || word[0] == '\n')
        return TK_BLANK;
    // Upper-cases the caller's buffer in place, so matching ignores case and the caller sees the
    // upper-case form afterwards.
    for (char *p = word; *p; ++p)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    if (word[0] == '#')
        return TK_COMMENT;
    const auto &t = sorted();
    // lower_bound gives the first name not less than the word. Only an exact strcmp match there
    // yields a token.
    auto it = std::lower_bound(t.begin(), t.end(), word,
                               [](const Keyword *k, const char *w) { return std::strcmp(k->name, w) < 0; });
    if (it != t.end() && std::strcmp((*it)->name, word) == 0)
        return (*it)->token;
    return TK_UNKNOWN;
} catch (...) {
    return qx::c_entry_failed(TK_UNKNOWN);
}

const char *mc_config_keyword_name(int token)
try {
    if (token == TK_COMMENT)
        return "#"; // the comment sign has its token but no row of its own
    const Keyword *k = keyword_of(token);
    return k ? k->name : nullptr;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}

} // extern "C"
