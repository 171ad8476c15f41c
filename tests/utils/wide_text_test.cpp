/*
 * Tests the wide-text helpers, whose wide strings are 16-bit units that begin with a 0xFFFE
 * marker, which lets a pointer typed as narrow text be recognised as wide. u_wide_format builds
 * marked text from a printf-like format and an array of argument slots, accepting narrow or marked
 * wide text for %s, and u_wide_format_n does the same within a given capacity. u_wide_arg_check
 * counts conversions and reports whether a text argument is marked. u_to_wide and u_to_narrow
 * convert between the platform's narrow encoding and UTF-16. The last test checks that a converted
 * name opens the file and that a narrow argument prints as its characters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "qx/common.h"
#include "qx/utils.h"

namespace {

// Prepends the single marker unit that tells the helpers a text is wide.
std::u16string marked(const std::u16string &s)
{
    return std::u16string(1, u'\xFFFE') + s;
}

const char *as_text(const std::u16string &s)
{
    // Passes a wide text where the interface takes narrow text; the helpers must recognise it by
    // its marker.
    return reinterpret_cast<const char *>(s.c_str());
}

// Each slot helper starts from a value-initialised slot, so the members it does not set are zero.
u_arg_slot_t text(const void *p)
{
    u_arg_slot_t s{};
    s.text = p;
    return s;
}
u_arg_slot_t integer(int i)
{
    u_arg_slot_t s{};
    s.i = i;
    return s;
}
u_arg_slot_t real(double d)
{
    u_arg_slot_t s{};
    s.d = d;
    return s;
}

std::u16string format(const std::vector<u_arg_slot_t> &slots, int n, const char *fmt, int *result,
                      int capacity = QX_WIDE_TEXT_MAX)
{
    // The buffer is filled with 0x4141 rather than zeros, so a missing terminator or a write past
    // the end shows up as that filler; the result is read up to the first zero unit, and the
    // default capacity selects the unbounded form.
    std::vector<u_wchar_t> out(QX_WIDE_TEXT_MAX, 0x4141);
    *result = capacity == QX_WIDE_TEXT_MAX ? u_wide_format(slots.data(), n, fmt, out.data())
                                           : u_wide_format_n(slots.data(), n, fmt, out.data(), capacity);
    return std::u16string(reinterpret_cast<const char16_t *>(out.data()));
}

TEST(WideFormat, MixedArgumentsGiveMarkedText)
{
    const std::u16string wide_box = marked(u"box");
    const std::u16string wide_start = marked(marked(u"x")); // a text that itself starts with a marker
    // n is the number of slots the formatter may use. Output stops at the first conversion that
    // has no slot left, so "!" is lost with one slot, and with n 0 nothing follows the marker. A
    // result of 1 appears only when the wide argument itself began with a second marker.
    struct Case {
        const char *what;
        const char *fmt;
        std::vector<u_arg_slot_t> slots;
        int n;
        std::u16string want;
        int result;
    } cases[] = {
        {"narrow", "%d items in %s", {integer(3), text("box")}, 2, marked(u"3 items in box"), 0},
        {"wide", "%d items in %s", {integer(3), text(wide_box.c_str())}, 2, marked(u"3 items in box"), 0},
        {"too few slots", "%d items in %s!", {integer(3)}, 1, marked(u"3 items in "), 0},
        {"no slots", "head %d", {integer(3)}, 0, marked(u""), 0},
        {"numbers",
         "[%5.2f|%-4d|%x|%X|%o|%u|%e|%G]",
         {real(2.5), integer(-7), integer(255), integer(255), integer(8), integer(12), real(1e10), real(0.5)},
         8,
         marked(u"[ 2.50|-7  |ff|FF|10|12|1.000000e+10|0.5]"),
         0},
        {"chars", "%c%C%3c", {integer('a'), integer(0x263A), integer('z')}, 3, marked(u"a\x263A  z"), 0},
        {"percent pairs", "100%% %s%%", {text("sure")}, 1, marked(u"100% sure%"), 0},
        {"width and precision of texts",
         "<%-6s|%.2S|%5s>",
         {text("ab"), text("xyz"), text("q")},
         3,
         marked(u"<ab    |xy|    q>"),
         0},
        {"other letters drop their piece and keep their slot", "%ld %d", {integer(4)}, 1, marked(u"4"), 0},
        {"%n is never written through", "%n%d", {integer(4)}, 1, marked(u"4"), 0},
        {"starred width is refused", "%*d|%d", {integer(4)}, 1, marked(u"4"), 0},
        {"marker already there", "%s", {text(wide_start.c_str())}, 1, marked(u"x"), 1},
        {"no conversions", "plain", {integer(0)}, 1, marked(u"plain"), 0},
        {"null text", "%s", {text(nullptr)}, 1, marked(u"(null)"), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int result = -1;
        // The expected text includes the marker, so a helper that dropped or doubled it fails
        // here.
        EXPECT_EQ(format(c.slots, c.n, c.fmt, &result), c.want);
        EXPECT_EQ(result, c.result);
    }
}

TEST(WideFormat, BoundedFormNeverOverruns)
{
    // Eight arguments of 3000 narrow characters each are far larger than either buffer, so both
    // forms have to cut.
    std::string longer(3000, 'n');
    std::vector<u_arg_slot_t> slots(8, text(longer.c_str()));
    std::string fmt;
    for (int i = 0; i < 8; ++i)
        fmt += "%s";
    // Each narrow argument is taken up to 512 characters; the buffer is 100 units.
    std::vector<u_wchar_t> out(110, 0x4141);
    // Capacity 100 means the marker at unit 0, the terminator at unit 99, and unit 100 still
    // holding the filler.
    EXPECT_EQ(u_wide_format_n(slots.data(), 8, fmt.c_str(), out.data(), 100), 0);
    EXPECT_EQ(out[0], 0xFFFE);
    EXPECT_EQ(out[99], 0);
    EXPECT_EQ(out[100], 0x4141);
    std::vector<u_wchar_t> big(QX_WIDE_TEXT_MAX + 10, 0x4141);
    u_wide_format(slots.data(), 8, fmt.c_str(), big.data());
    EXPECT_EQ(big[QX_WIDE_TEXT_MAX - 1], 0); // 8 x 512 units plus the marker do not fit: cut
    EXPECT_EQ(big[QX_WIDE_TEXT_MAX], 0x4141);
}

TEST(WideArgCheck, CountsConversionsAndFindsMarkedTexts)
{
    const std::u16string wide = marked(u"w");
    struct Case {
        const char *fmt;
        std::vector<u_arg_slot_t> slots;
        int count;
        int wide;
    } cases[] = {
        {"%d and %s", {integer(1), text("n")}, 2, 0},
        {"%d and %s", {integer(1), text(as_text(wide))}, 2, 1},
        {"%5s", {text(as_text(wide))}, 1, 0}, // only a letter right after the '%' counts
        {"100%% % d %s", {text(as_text(wide))}, 1, 1},
        {"%s", {text("")}, 1, 0},
        {"none", {}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        int count = -1, w = -1;
        // The return value and *count are the same number; wide is 1 only when a counted %s takes
        // a marked text, and the empty narrow text counts as not marked.
        EXPECT_EQ(u_wide_arg_check(c.slots.data(), c.fmt, &count, &w), c.count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(w, c.wide);
    }
}

// Narrow text in the platform's narrow encoding: UTF-8 on POSIX, the ANSI code page on
// Windows.  The same bytes therefore name the characters the file layer sees.
struct NarrowEncoding {
    std::string narrow;
    std::u16string wide;
    int narrow_length;
};

// Code page 1252 has no emoji, so its sample stops after the euro sign; any other non-UTF-8 page
// returns an empty sample, which makes the tests skip.
NarrowEncoding platform_sample()
{
#if defined(_WIN32)
    if (GetACP() == 1252) // a, e-acute, euro
        return {"a\xE9\x80", u"a\u00E9\u20AC", 3};
    if (GetACP() != CP_UTF8)
        return {};
#endif
    // a, e-acute, euro, an emoji
    return {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600", 10};
}

TEST(NarrowWide, ConversionsAndCapacity)
{
    const NarrowEncoding sample = platform_sample();
    if (sample.narrow.empty())
        GTEST_SKIP() << "the code page is neither 1252 nor UTF-8";
    const char *narrow = sample.narrow.c_str();
    const std::u16string &wide = sample.wide;
    // For the UTF-8 sample this is 5 units: a, e-acute and euro take one unit each and the emoji
    // takes a surrogate pair, against 1+2+3+4 = 10 narrow bytes.
    const int units = static_cast<int>(wide.size());
    std::vector<u_wchar_t> w(16, 0x4141);
    // The count returned leaves out the terminator.
    EXPECT_EQ(u_to_wide(narrow, w.data(), 16), units);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(w.data())), wide);
    // A capacity equal to the unit count leaves no room for the terminator: the call gives 0 and
    // leaves an empty string.
    EXPECT_EQ(u_to_wide(narrow, w.data(), units), 0); // the units and the terminator need one more
    EXPECT_EQ(w[0], 0);

    char n[16];
    const std::u16string m = marked(wide);
    // The narrow length returned leaves out the terminator, 10 bytes for the UTF-8 sample.
    EXPECT_EQ(u_to_narrow(reinterpret_cast<const u_wchar_t *>(wide.c_str()), n, sizeof n),
              sample.narrow_length);
    EXPECT_STREQ(n, narrow);
    EXPECT_EQ(u_to_narrow(reinterpret_cast<const u_wchar_t *>(m.c_str()), n, sizeof n),
              sample.narrow_length); // marker dropped
    EXPECT_STREQ(n, narrow);
    // Capacity equal to the narrow length is one byte short, so the result is 0 and an empty
    // string.
    EXPECT_EQ(u_to_narrow(reinterpret_cast<const u_wchar_t *>(wide.c_str()), n, sample.narrow_length), 0);
    EXPECT_STREQ(n, "");
    // A marked wide text passed as narrow is taken as wide.
    EXPECT_EQ(u_to_wide(as_text(m), w.data(), 16), units);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(w.data())), wide);
}

// A wide name made narrow by the library opens the file the system knows by the wide
// name, and a wide-text printer shows a narrow argument as the characters it names.
TEST(NarrowWide, NarrowTextMeetsTheFileLayerAndThePrinters)
{
    const NarrowEncoding sample = platform_sample();
    if (sample.narrow.empty())
        GTEST_SKIP() << "the code page is neither 1252 nor UTF-8";
    // On POSIX the same file is created under the UTF-8 bytes of e-acute, the narrow form that
    // u_to_narrow should produce for this name.
    const std::u16string wide_name = u"qx_narrow_\u00E9.txt";
    char narrow_name[64];
    ASSERT_GT(
        u_to_narrow(reinterpret_cast<const u_wchar_t *>(wide_name.c_str()), narrow_name, sizeof narrow_name),
        0);
#if defined(_WIN32)
    FILE *f = _wfopen(reinterpret_cast<const wchar_t *>(wide_name.c_str()), L"w");
#else
    FILE *f = std::fopen("qx_narrow_\xC3\xA9.txt", "w");
#endif
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // u_is_file looks the file up by the converted narrow name, so this passes only if the
    // conversion matches the encoding the file layer uses.
    EXPECT_EQ(u_is_file(narrow_name), 1) << "the converted name does not open the file";
#if defined(_WIN32)
    _wremove(reinterpret_cast<const wchar_t *>(wide_name.c_str()));
#else
    std::remove("qx_narrow_\xC3\xA9.txt");
#endif

    // Both the format and a narrow argument are in that encoding.
    int result = -1;
    // The format text itself carries the non-ASCII sample, so both the format and the %s argument
    // must be decoded from the narrow encoding.
    const std::string fmt = sample.narrow + " [%s]";
    EXPECT_EQ(format({text(sample.narrow.c_str())}, 1, fmt.c_str(), &result),
              marked(sample.wide + u" [" + sample.wide + u"]"));
    EXPECT_EQ(result, 0);
}

} // namespace
