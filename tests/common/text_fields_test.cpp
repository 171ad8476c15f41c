/*
 * Tests the field readers that parse an integer, a real or a word from text, check it against
 * limits and on failure write a two-line explanation naming the label, and the printing of a text
 * file through the message sink. A null text with a delimiter set continues along the previous
 * line, and each case checks the returned flag, the stored value and the message.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "qx/common.h"
#include "test_support.h"

namespace {

TEST(IntField, ValuesAndExplanations)
{
    // On failure the value becomes INT_MAX and the message gets a reason line then an expectation
    // line; on success the message is left as it was. The label is quoted only when neither null
    // nor empty, and only its first 40 characters are used.
    struct Case {
        // Whitespace around the number is accepted, trailing characters are not.
        const char *text;
        const char *label;
        // Wording follows the limits: INT_MIN as min gives "less than or equal to max", INT_MAX as
        // max gives "greater than or equal to min", both give the max form (the 99999999999 case),
        // otherwise "in the range [min,max]".
        int min, max;
        int ok;
        int value;
        const char *message;
    } cases[] = {
        {"7", "n", 0, 10, 1, 7, ""},
        {"  -3\t", "n", INT_MIN, INT_MAX, 1, -3, ""},
        {"12", "grab mode", 0, 10, 0, INT_MAX,
         "Number out of range.\nExpected 'grab mode' an integer value in the range [0,10]\n"},
        {"12x", "grab mode", 0, 10, 0, INT_MAX,
         "Extra characters after number.\nExpected 'grab mode' an integer value in the range [0,10]\n"},
        {"x12", "", 0, 10, 0, INT_MAX, "Not a number.\nExpected an integer value in the range [0,10]\n"},
        {"", nullptr, INT_MIN, 5, 0, INT_MAX,
         "Missing number.\nExpected an integer value less than or equal to 5\n"},
        {"-1", "n", 0, INT_MAX, 0, INT_MAX,
         "Number out of range.\nExpected 'n' an integer value greater than or equal to 0\n"},
        {"99999999999", "n", INT_MIN, INT_MAX, 0, INT_MAX,
         "Number out of range.\nExpected 'n' an integer value less than or equal to 2147483647\n"},
        {"1", "a label that is much longer than forty characters in all", 2, 3, 0, INT_MAX,
         "Number out of range.\nExpected 'a label that is much longer than forty c' an integer value in the "
         "range [2,3]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand so a success case proves the message buffer was not written.
        char message[QX_FIELD_MESSAGE_SIZE] = "untouched";
        int value = 55;
        EXPECT_EQ(u_read_int_field(c.text, nullptr, c.label, c.min, c.max, message, &value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_STREQ(message, c.ok ? "untouched" : c.message);
    }
}

TEST(RealField, ValuesAndExplanations)
{
    // On failure the value becomes HUGE_VAL. Infinite limits choose the wording as INT_MIN and
    // INT_MAX do for integers, both infinite giving "less than or equal to inf"; limits print in
    // short form, so 1e6 shows as 1e+06, and "nan" counts as not a number.
    const double inf = HUGE_VAL;
    struct Case {
        const char *text;
        double min, max;
        int ok;
        double value;
        const char *message;
    } cases[] = {
        {"2.5e2", 0, 500, 1, 250.0, ""},
        {"600", 0, 500, 0, inf,
         "Number out of range.\nExpected 'grab rate' a floating point value in the range [0,500]\n"},
        {"-1", 0.5, inf, 0, inf,
         "Number out of range.\nExpected 'grab rate' a floating point value greater than or equal to 0.5\n"},
        {"1e9", -inf, 1e6, 0, inf,
         "Number out of range.\nExpected 'grab rate' a floating point value less than or equal to 1e+06\n"},
        {"1.5.2", 0, 5, 0, inf,
         "Extra characters after number.\nExpected 'grab rate' a floating point value in the range [0,5]\n"},
        {"nan", -inf, inf, 0, inf,
         "Not a number.\nExpected 'grab rate' a floating point value less than or equal to inf\n"},
        {"", 0, 5, 0, inf,
         "Missing number.\nExpected 'grab rate' a floating point value in the range [0,5]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char message[QX_FIELD_MESSAGE_SIZE] = "";
        double value = 1.0;
        EXPECT_EQ(u_read_real_field(c.text, nullptr, "grab rate", c.min, c.max, message, &value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_STREQ(message, c.message);
    }
}

TEST(StringField, LimitsAndExplanations)
{
    // The string read is the first whitespace-delimited word; too long a word or only whitespace
    // empties dest and writes a message with the label unquoted, while maxChars below 2 fails with
    // dest and message untouched.
    struct Case {
        const char *text;
        const char *label;
        int maxChars;
        int ok;
        const char *dest;
        const char *message;
    } cases[] = {
        {"abcdefghij rest", "label", 10, 1, "abcdefghij", ""},
        {"abcdefghijk", "label", 10, 0, "",
         "String longer than maximum of 10 characters.\nExpected label, a string of up to 10 characters\n"},
        {"   ", nullptr, 10, 0, "", "Missing string.\nExpected a string of up to 10 characters\n"},
        {"ab", "label", 1, 0, "keep", ""}, // below 2: refused before anything is touched
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char message[QX_FIELD_MESSAGE_SIZE] = "";
        char dest[16] = "keep";
        EXPECT_EQ(u_read_string_field(c.text, nullptr, c.label, c.maxChars, message, dest), c.ok);
        EXPECT_STREQ(dest, c.dest);
        EXPECT_STREQ(message, c.message);
    }
    // With no message or destination buffer the call returns 0.
    EXPECT_EQ(u_read_string_field("x", nullptr, nullptr, 5, nullptr, nullptr), 0);

    // A label of any length never overruns the message buffer.
    std::string label(1000, 'L');
    // Eight guard bytes past the message size: the message fills QX_FIELD_MESSAGE_SIZE - 1
    // characters plus its terminator and the byte just beyond keeps its '#'.
    char message[QX_FIELD_MESSAGE_SIZE + 8];
    std::memset(message, '#', sizeof message);
    char dest[4];
    EXPECT_EQ(u_read_string_field("abcdef", nullptr, label.c_str(), 3, message, dest), 0);
    EXPECT_EQ(std::strlen(message), QX_FIELD_MESSAGE_SIZE - 1u);
    EXPECT_EQ(message[QX_FIELD_MESSAGE_SIZE], '#');
}

TEST(Fields, ContinueAlongTheLineWithTheirDelimitersAndLeaveTheTextAlone)
{
    // The empty field between two delimiters is skipped, so after 12 and 3.5 the string reader
    // gets "name"; the fourth read finds nothing, fails with Missing number and sets i to INT_MAX,
    // and the line itself is never changed.
    const char line[] = "12;3.5;;name;";
    char message[QX_FIELD_MESSAGE_SIZE] = "";
    int i = 0;
    double d = 0;
    char s[8];
    EXPECT_TRUE(u_read_int_field(line, ";", "a", 0, 100, message, &i));
    EXPECT_TRUE(u_read_real_field(nullptr, ";", "b", 0, 100, message, &d));
    EXPECT_TRUE(u_read_string_field(nullptr, ";", "c", 7, message, s));
    EXPECT_FALSE(u_read_int_field(nullptr, ";", "d", 0, 100, message, &i));
    EXPECT_EQ(i, INT_MAX);
    EXPECT_EQ(d, 3.5);
    EXPECT_STREQ(s, "name");
    EXPECT_STREQ(message, "Missing number.\nExpected 'd' an integer value in the range [0,100]\n");
    EXPECT_STREQ(line, "12;3.5;;name;");
}

TEST(PrintTextFile, LinesThroughTheSinkUntilOneHasNoEnd)
{
    qx::test::TempDir dir;
    // Each line prints after the prefix (nothing for a null prefix) with its line end removed,
    // "\r\n" included, and an empty line still prints the prefix. "a\rb" prints only "a"; the
    // 600-character line and all after it are not printed, nor is a last line without a newline.
    struct Case {
        std::string content;
        const char *prefix;
        std::string printed;
    } cases[] = {
        {"one\r\ntwo\n\nlast", "> ", "> one\n> two\n> \n"},
        {"a\rb\n" + std::string(600, 'x') + "\nafter\n", nullptr, "a\n"},
        {"", "> ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.substr(0, 20));
        std::string path = dir.file("t.txt");
        qx::test::write_file(path, c.content);
        qx::test::CapturedMessages messages;
        EXPECT_EQ(u_print_text_file(path.c_str(), c.prefix), 0);
        EXPECT_EQ(messages.text(), c.printed);
    }
    qx::test::CapturedMessages messages;
    std::string none = dir.file("none.txt");
    // A missing file returns ERR_CANT_OPEN_FILE and reports its path through the sink.
    EXPECT_EQ(u_print_text_file(none.c_str(), ""), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(messages.text(), "Cannot read file " + none + "\n");
}

} // namespace
