/*
 * Drives the prompt helpers with temporary files as the console's input and output. Each helper
 * prints its prompt with the current value formatted into it and reads one line. When the line
 * parses it stores the value and returns 1; on a blank, empty or unparsable answer it keeps the
 * old value and returns 0. Numbers take a leading prefix (an int stops at the point, so "2.75"
 * gives 2), a short clamps an oversized value, flags take yes/1 and no/0, and strings lose only
 * their line end and are cut to fit their buffer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "qx/utils.h"
#include "utils/prompts.h"

namespace {

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// An input stream holding the given text, and an output stream to read back.
struct Console {
    // Each stream is a tmpfile that the deleter closes with fclose; the input is written and then
    // rewound so the helper reads it from its first byte.
    explicit Console(const std::string &input)
        : in(std::tmpfile(), std::fclose), out(std::tmpfile(), std::fclose)
    {
        std::fwrite(input.data(), 1, input.size(), in.get());
        std::rewind(in.get());
    }
    std::string shown()
    {
        // Rewinding switches the output stream from the helper's writes to reading, and makes the
        // loop read everything the prompt printed from the start.
        std::rewind(out.get());
        std::string s;
        int c;
        while ((c = std::fgetc(out.get())) != EOF)
            s.push_back(static_cast<char>(c));
        return s;
    }
    Stream in, out;
};

TEST(Prompts, Numbers)
{
    struct Case {
        const char *input;
        int ok;
        int value;
        double real;
    } cases[] = {
        {"42abc\n", 1, 42, 42.0}, {"  -7\n", 1, -7, -7.0}, {"abc\n", 0, 5, 5.0},  {"\n", 0, 5, 5.0},
        {"", 0, 5, 5.0},          {"2.75\n", 1, 2, 2.75},  {"1e3", 1, 1, 1000.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        {
            Console con(c.input);
            // The value starts at 5 so a failed case shows the old value kept, and the prompt
            // shows "[5]" whatever the input.
            int v = 5;
            EXPECT_EQ(qx::utils::prompt_int(con.in.get(), con.out.get(), "n [%d]: ", &v), c.ok);
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(con.shown(), "n [5]: ");
        }
        {
            Console con(c.input);
            short v = 5;
            // A null prompt prints nothing, which is why the expected output is empty.
            EXPECT_EQ(qx::utils::prompt_short(con.in.get(), con.out.get(), nullptr, &v), c.ok);
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(con.shown(), "");
        }
        {
            Console con(c.input);
            double v = 5;
            EXPECT_EQ(qx::utils::prompt_double(con.in.get(), con.out.get(), "x=%g? ", &v), c.ok);
            EXPECT_EQ(v, c.real);
            EXPECT_EQ(con.shown(), "x=5? ");
        }
        {
            Console con(c.input);
            float v = 5;
            EXPECT_EQ(qx::utils::prompt_float(con.in.get(), con.out.get(), "x=%.1f? ", &v), c.ok);
            // Comparing against the float-rounded expectation makes 2.75 and 1000 match exactly.
            EXPECT_EQ(v, static_cast<float>(c.real));
            EXPECT_EQ(con.shown(), "x=5.0? ");
        }
    }
    // 99999 does not fit a short; the helper stores 32767, the largest short, and still counts the
    // answer as read.
    Console con("99999\n");
    short s = 1;
    EXPECT_EQ(qx::utils::prompt_short(con.in.get(), con.out.get(), nullptr, &s), 1);
    EXPECT_EQ(s, 32767);
}

TEST(Prompts, Flags)
{
    struct Case {
        const char *input;
        char start;
        int ok;
        char after;
        const char *shown;
    } cases[] = {
        {"Yes\n", 0, 1, 1, "on? n "}, {"1\n", 0, 1, 1, "on? n "},     {"no\n", 1, 1, 0, "on? y "},
        {"0\n", 1, 1, 0, "on? y "},   {"maybe\n", 1, 0, 1, "on? y "}, {"\n", 0, 0, 0, "on? n "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        Console con(c.input);
        // The start value 0 or 1 appears in the prompt as 'n' or 'y' through %c; a rejected answer
        // ("maybe", a blank line) returns 0 and leaves the flag as it was.
        char flag = c.start;
        EXPECT_EQ(qx::utils::prompt_flag(con.in.get(), con.out.get(), "on? %c ", &flag), c.ok);
        EXPECT_EQ(flag, c.after);
        EXPECT_EQ(con.shown(), c.shown);
    }
}

TEST(Prompts, Strings)
{
    struct Case {
        const char *input;
        int size;
        int ok;
        const char *after;
    } cases[] = {
        {"new name\r\n", 16, 1, "new name"},
        {"a\rb\n", 16, 1, "a\rb"}, // only the line end is cut, not a carriage return inside
        {"abcdef\n", 4, 1, "abc"}, // cut so that the terminator fits
        {"\n", 16, 0, "old"},
        {"", 16, 0, "old"},
        {"x", 16, 1, "x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        Console con(c.input);
        // The array holds 16 bytes, but the capacity passed may be smaller: with 4, "abcdef"
        // becomes "abc", three characters plus the terminator.
        char text[16] = "old";
        EXPECT_EQ(qx::utils::prompt_string(con.in.get(), con.out.get(), "name (%s): ", text, c.size), c.ok);
        EXPECT_STREQ(text, c.after);
        EXPECT_EQ(con.shown(), "name (old): ");
    }
}

} // namespace
