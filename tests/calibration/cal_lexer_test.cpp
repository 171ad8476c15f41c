/*
 * Exercises the calibration lexer on in-memory TextStream inputs: token scanning, classifying the
 * next token, keyword lookup and bounded number reading. Every reader shares an int status passed
 * by reference, which a reader sets to ERR_EOL or ERR_EOF when a line or the text runs out. Once
 * the status is non-zero, later calls return an empty, other or error result. Messages go through
 * a shared reporter that prints a header before its first message, so tests reset it around each
 * use.
 */
#include <gtest/gtest.h>

#include <string>

#include "calibration/cal_lexer.h"
#include "qx/calibration.h"
#include "test_support.h"

using namespace qx::cal;

namespace {

// Scans every token of a text until the status says the line or the text ended.
std::vector<std::string> tokens(const std::string &text, int &status)
{
    TextStream s(text);
    std::vector<std::string> out;
    // The status must start at 0, because a scan entered with a non-zero status returns no token
    // and the vector would stay empty.
    status = 0;
    while (auto t = sb_scanToken(s, status))
        out.push_back(*t);
    return out;
}

// Each case lists the tokens scanned and the status that stopped the scan. It is ERR_EOL when a
// line end or a comment stopped it and ERR_EOF when the text ran out. A quote directly after a
// word starts a new token. A quoted token keeps its inner blanks and tabs, and an unclosed quote
// yields no token at all.
TEST(CalLexer, ScansTokens)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected;
        int status;
    } cases[] = {
        {"InstrName \"Lab  bench\tthree\"\n", {"InstrName", "Lab  bench\tthree"}, ERR_EOL},
        {"[10,20]", {"[", "10,20]"}, ERR_EOF}, // only blanks and quotes end a word
        {"a,b", {"a,b"}, ERR_EOF},
        {"a b # comment\n", {"a", "b"}, ERR_EOL},
        {"word\"quoted\" x", {"word", "quoted", "x"}, ERR_EOF},
        {"\"open\n", {}, ERR_EOL},
        {"\"open", {}, ERR_EOF},
        {"ab\r\ncd", {"ab"}, ERR_EOL},    // CR LF is one line end
        {"a\rb c", {"ab", "c"}, ERR_EOF}, // a lone CR inside a token is dropped
        {"\"\"", {""}, ERR_EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int status = 0;
        EXPECT_EQ(tokens(c.text, status), c.expected);
        EXPECT_EQ(status, c.status);
    }
}

// An unquoted word is cut after 81 characters and the rest comes back as the next token. Putting y
// at index 80 and z at 81 shows the cut falls between them. A quoted token instead keeps at most
// 80 characters, and its overflow produces a second token.
TEST(CalLexer, LongWordsSplitAfter81Characters)
{
    std::string word(100, 'x');
    word[80] = 'y';
    word[81] = 'z';
    int status = 0;
    auto t = tokens(word, status);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], word.substr(0, 81));
    EXPECT_EQ(t[1], word.substr(81));
    // a quoted token keeps at most 80 characters
    t = tokens("\"" + std::string(85, 'q') + "\"", status);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].size(), 80u);
    // the closing quote right after the 80th character still closes the token
    t = tokens("\"" + std::string(80, 'q') + "\" next", status);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::string(80, 'q'));
    EXPECT_EQ(t[1], "next");
}

// sb_peekClass skips leading blanks and consumes nothing more, so the character that decided the
// class is the next get(). A minus sign or a dot counts as a number but a plus sign does not, CR
// LF is seen with its CR already consumed, and empty text leaves EOF. The second peek shows that a
// status already at ERR_EOL gives the other class for every input.
TEST(CalLexer, PeekClasses)
{
    struct Case {
        const char *text;
        TokenClass cls;
        int next; // the character left in the stream
    } cases[] = {
        {"  \t7", TokenClass::number, '7'},
        {"-1", TokenClass::number, '-'},
        {".5", TokenClass::number, '.'},
        {"Word", TokenClass::word, 'W'},
        {"[", TokenClass::open_bracket, '['},
        {":", TokenClass::colon, ':'},
        {"+3", TokenClass::other, '+'},
        {"\"q\"", TokenClass::other, '"'},
        {"\n", TokenClass::end_of_statement, '\n'},
        {"\r\n", TokenClass::end_of_statement, '\n'},
        {"# c", TokenClass::end_of_statement, '#'},
        {"", TokenClass::end_of_statement, EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TextStream s(c.text);
        int status = 0;
        EXPECT_EQ(sb_peekClass(s, status), c.cls);
        EXPECT_EQ(s.get(), c.next);
        status = ERR_EOL;
        TextStream t(c.text);
        EXPECT_EQ(sb_peekClass(t, status), TokenClass::other);
    }
}

// Keywords match without regard to case and may be quoted. A second spelling can map to the same
// keyword, as FTPSysInitPer does to KW_FTPZEROGAGEPER. Brackets, commas, line ends, comments and
// the end of text have keyword values of their own, and all of these leave the status at 0.
TEST(CalLexer, KeywordsIgnoreCaseAndQuotes)
{
    for (const char *text : {"Camera", "CAMERA", "camera", "cAmErA", "\"Camera\""}) {
        TextStream s(text);
        int status = 0;
        EXPECT_EQ(sb_readKeyword(s, status), KW_CAMERA) << text;
        EXPECT_EQ(status, 0);
    }
    struct Case {
        const char *text;
        Keyword k;
    } cases[] = {{"Configuration", KW_CONFIG},
                 {"FTPAvgK0", KW_FTPAVG_K0},
                 {"FTPSysInitPer", KW_FTPZEROGAGEPER},
                 {"[", KW_LBRACKET},
                 {",", KW_COMMA},
                 {"zoom", KW_ZOOM},
                 {"a311f", KW_A311F},
                 {"\n", KW_EOL},
                 {"# x", KW_EOL},
                 {"", KW_EOF}};
    for (const Case &c : cases) {
        TextStream s(c.text);
        int status = 0;
        EXPECT_EQ(sb_readKeyword(s, status), c.k) << c.text;
        EXPECT_EQ(status, 0);
    }
}

// An unknown word is reported exactly as written, capitals included, and sets the syntax status.
// After the reset, the reporter prints its header once before the message.
TEST(CalLexer, UnknownKeywordIsReportedAsWritten)
{
    qx::test::CapturedMessages out;
    reset_reporter();
    TextStream s("CamERa2 x");
    int status = 0;
    EXPECT_EQ(sb_readKeyword(s, status), KW_UNRECOGNIZED);
    EXPECT_EQ(status, ERR_SB_CALFILE_SYNTAX);
    EXPECT_EQ(out.text(), "Error(s) reading system calibration info:\nUnrecognized token \"CamERa2\"\n");
    // a failed status makes every later call do nothing
    EXPECT_EQ(sb_readKeyword(s, status), KW_ERROR);
    EXPECT_EQ(sb_readInt(s, status, 0, 10), 0);
    EXPECT_FALSE(sb_scanToken(s, status));
    reset_reporter();
}

// Each case reads one int or real within bounds whose ends are inclusive or exclusive. The message
// shows an inclusive end with a square bracket and an exclusive end with a parenthesis. Integers
// skip blank lines, accept a plus sign, and report an overflowing value as the int maximum. Reals
// accept a leading dot and an exponent, and a bare trailing e still reads the mantissa. nan, inf
// and a lone minus are syntax errors, and 1e999 reads as inf and fails the range. A failed read
// returns 0, and a syntax error or end of text prints nothing.
TEST(CalLexer, Numbers)
{
    struct Case {
        const char *text;
        bool real;
        double lo, hi;
        bool loIn, hiIn;
        double value;
        int status;
        const char *message;
    } cases[] = {
        {"9", false, 0, 7, true, true, 0, ERR_SB_CALFILE_VALUE_RANGE, "9 out of range [0,7]\n"},
        {"\n\n  5", false, 0, 7, true, true, 5, 0, ""},
        {"+5", false, 0, 7, true, true, 5, 0, ""},
        {"-2047", false, -2047, 2047, true, true, -2047, 0, ""},
        {"x", false, 0, 7, true, true, 0, ERR_SB_CALFILE_SYNTAX, ""},
        {"", false, 0, 7, true, true, 0, ERR_EOF, ""},
        {"99999999999", false, 0, 2147483647, true, true, 0, ERR_SB_CALFILE_VALUE_RANGE,
         "2147483647 out of range [0,2147483647]\n"},
        {"0", true, 0, 2, false, true, 0, ERR_SB_CALFILE_VALUE_RANGE, "0 out of range (0,2]\n"},
        {"2", true, 0, 2, false, true, 2, 0, ""},
        {"2", true, 0, 2, true, false, 0, ERR_SB_CALFILE_VALUE_RANGE, "2 out of range [0,2)\n"},
        {"1", true, 1, 2, false, false, 0, ERR_SB_CALFILE_VALUE_RANGE, "1 out of range (1,2)\n"},
        {"3", true, 0, 2, true, true, 0, ERR_SB_CALFILE_VALUE_RANGE, "3 out of range [0,2]\n"},
        {"1.5e-1", true, 0, 2, true, true, 0.15, 0, ""},
        {".5", true, 0, 2, true, true, 0.5, 0, ""},
        {"-.25E+1", true, -3, 2, true, true, -2.5, 0, ""},
        {"1e", true, 0, 2, true, true, 1, 0, ""},
        {"nan", true, 0, 2, true, true, 0, ERR_SB_CALFILE_SYNTAX, ""},
        {"inf", true, 0, 2, true, true, 0, ERR_SB_CALFILE_SYNTAX, ""},
        {"1e999", true, 0, 2, true, true, 0, ERR_SB_CALFILE_VALUE_RANGE, "inf out of range [0,2]\n"},
        {"-", true, 0, 2, true, true, 0, ERR_SB_CALFILE_SYNTAX, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        qx::test::CapturedMessages out;
        reset_reporter();
        reporter().count = 1; // no header
        TextStream s(c.text);
        int status = 0;
        double v = c.real ? sb_readReal(s, status, c.lo, c.hi, c.loIn, c.hiIn)
                          : sb_readInt(s, status, static_cast<int>(c.lo), static_cast<int>(c.hi));
        EXPECT_DOUBLE_EQ(v, c.value);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out.text(), c.message);
    }
    reset_reporter();
}

// The header names the file when fileName is set, or quotes the statement text when statementText
// is set, and it appears only before the first message. Write errors use a separate header that is
// already printed before fileName is set, so the second write message follows it unchanged.
TEST(CalLexer, ReporterHeaderNamesTheSourceOnce)
{
    qx::test::CapturedMessages out;
    reset_reporter();
    reporter().fileName = "/cfg/HOST.0";
    sb_calError("first %d", 1);
    sb_calError("second");
    EXPECT_EQ(out.text(), "Error(s) reading system calibration file \"/cfg/HOST.0\":\nfirst 1\nsecond\n");
    out.clear();
    reset_reporter();
    reporter().statementText = "+Unit 9";
    sb_calError("x");
    EXPECT_EQ(out.text(), "Error(s) reading system calibration info\n\"+Unit 9\":\nx\n");
    out.clear();
    reset_reporter();
    sb_calWriteError("w");
    reporter().fileName = "f";
    sb_calWriteError("v");
    EXPECT_EQ(out.text(), "Error writing system calibration file:\nw\nv\n");
    reset_reporter();
}

} // namespace
