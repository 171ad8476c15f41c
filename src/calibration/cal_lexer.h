// The calibration file's lexer: a character stream over a file or a text, the
// token scanner, keyword lookup, numeric readers with range tests, and the
// reader's error reporter.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/cal_keyword_list.h"

namespace qx::cal {

// Characters with push-back of any depth.  A carriage return that precedes a line
// feed is part of the line end and is never seen.
class CalStream {
  public:
    virtual ~CalStream() = default;
    int get();
    void unget(int c);

  protected:
    virtual int raw_get() = 0;

  private:
    int next_raw();
    std::vector<int> pushed_;
    int held_ = -2; // a character read ahead while looking past a carriage return
};

class FileStream : public CalStream {
  public:
    explicit FileStream(std::FILE *f) : f_(f) {}

  protected:
    int raw_get() override;

  private:
    std::FILE *f_;
};

class TextStream : public CalStream {
  public:
    explicit TextStream(std::string_view text) : text_(text) {}

  protected:
    int raw_get() override;

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

enum class TokenClass { end_of_statement, number, word, open_bracket, colon, other };

enum Keyword : int {
#define QX_KW_ENUM(code, text) KW_##code,
    QX_CAL_KEYWORDS(QX_KW_ENUM)
#undef QX_KW_ENUM
        KW_COUNT_,
    KW_EOF,
    KW_EOL,
    KW_ERROR,
    KW_UNRECOGNIZED
};

// Lower-case form of a keyword code (the first form for shared codes).
const char *keyword_text(Keyword k);

// The longest token: its first character and 80 more.
constexpr int max_token_tail = 80;

TokenClass sb_peekClass(CalStream &s, int &status);
std::optional<std::string> sb_scanToken(CalStream &s, int &status);
Keyword sb_readKeyword(CalStream &s, int &status);
int sb_readInt(CalStream &s, int &status, int lo, int hi);
double sb_readReal(CalStream &s, int &status, double lo, double hi, bool loInclusive, bool hiInclusive);
double sb_readRealClosed(CalStream &s, int &status, double lo, double hi);

// Reporter state shared by the reader and the writer.
struct Reporter {
    int count = 0;
    std::optional<std::string> fileName;
    std::optional<std::string> statementText;
};
Reporter &reporter();
void reset_reporter();

} // namespace qx::cal
