// Reading the values of one configuration line: numbers in their stated forms,
// words and characters, each taken after the blanks before it.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qx/common.h"

namespace qx::motion::cfg {

class ValueScanner {
  public:
    explicit ValueScanner(std::string_view text) : text_(text) {}

    // The next whitespace-delimited word; empty at the end of the text.
    std::string_view word()
    {
        skip_blanks();
        std::size_t start = pos_;
        while (pos_ < text_.size() && !is_blank(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool at_end()
    {
        skip_blanks();
        return pos_ >= text_.size();
    }
    // One non-blank character.
    std::optional<char> character()
    {
        skip_blanks();
        if (pos_ >= text_.size())
            return std::nullopt;
        return text_[pos_++];
    }
    // A decimal integer (base 0: with 0x and 0 prefixes).  ERR_CORRUPT_DATA_FILE when
    // none begins here; ERR_PARAM_OUT_OF_RANGE outside lo..hi (a value that does
    // not fit its form is outside, never wrapped).
    int integer(long long lo, long long hi, long long &out, int base = 10)
    {
        skip_blanks();
        std::string token = number_text();
        if (token.empty())
            return ERR_CORRUPT_DATA_FILE;
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(token.c_str(), &end, base);
        if (end == token.c_str())
            return ERR_CORRUPT_DATA_FILE;
        pos_ -= token.size() - static_cast<std::size_t>(end - token.c_str());
        if (errno == ERANGE || v < lo || v > hi)
            return ERR_PARAM_OUT_OF_RANGE;
        out = v;
        return 0;
    }
    // An unsigned decimal of bits bits read as the C library's unsigned conversions
    // read it: "-n" (n up to the largest value) is 2^bits - n.  Ranges as integer().
    int unsigned_wrapped(int bits, long long &out)
    {
        const long long max = (1LL << bits) - 1;
        long long v = 0;
        if (int rc = integer(-max, max, v); rc != 0)
            return rc;
        out = v < 0 ? v + max + 1 : v;
        return 0;
    }
    // A 16-bit flag: any value of the u16 form (negative ones as unsigned_wrapped
    // takes them) other than 0 is 1.
    int flag(long long &out)
    {
        long long v = 0;
        if (int rc = unsigned_wrapped(16, v); rc != 0)
            return rc;
        out = v != 0;
        return 0;
    }
    // A decimal float as the C library converts it to float: refused only when the
    // float is infinite (1e39, say); 3.40282347e+38 is the largest float, not beyond
    // it.  "nan" and "inf" are not values.
    int real(float &out)
    {
        skip_blanks();
        std::string token = number_text();
        if (token.empty())
            return ERR_CORRUPT_DATA_FILE;
        const char c = token[0] == '+' || token[0] == '-' ? (token.size() > 1 ? token[1] : '\0') : token[0];
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return ERR_CORRUPT_DATA_FILE;
        if (token.find_first_of("xX") != std::string::npos) // no hexadecimal floats
            token = token.substr(0, token.find_first_of("xX"));
        char *end = nullptr;
        // Straight to float: one rounding, as the file's readers have always done.
        const float v = std::strtof(token.c_str(), &end);
        if (end == token.c_str())
            return ERR_CORRUPT_DATA_FILE;
        pos_ -= token.size() - static_cast<std::size_t>(end - token.c_str());
        if (!std::isfinite(v))
            return ERR_PARAM_OUT_OF_RANGE;
        out = v;
        return 0;
    }

  private:
    static bool is_blank(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    void skip_blanks()
    {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }
    // The characters up to the next blank, consumed; the callers give back what their
    // conversion did not use.
    std::string number_text()
    {
        std::size_t start = pos_;
        while (pos_ < text_.size() && !is_blank(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace qx::motion::cfg
