/*
 * Tests rr_read_ramp_cfg by writing text to a temporary file, reading it through read_text into a
 * Cfg, and then checking the return code, the entries and the captured messages. A refused field
 * only drops its own line, and a summary reports accepted against found specs. The file as a whole
 * is refused in three cases: no acceptable spec, a line over 200 characters, or a 21st bad line.
 * Allocation goes through u_realloc_hook, which lets one test fail the third block. Cfg frees the
 * entries through u_free_hook when it is destroyed, so no test releases anything itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::TempDir;
using qx::test::write_file;

const char *const good_swli = "SWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1.0";

// The entries of a configuration file, released through the hook.
struct Cfg {
    // Starts null so the destructor is harmless when the reader leaves it unset or resets it on
    // failure.
    rr_ramp_cfg_t *entries = nullptr;
    int count = -1;
    int rc = -1;
    ~Cfg() { u_free_hook(entries); }
};

// Every call writes to the same file name "rampcfg.txt" in the given directory, overwriting
// earlier text. path_out receives the path so callers can match it inside messages.
void read_text(const TempDir &dir, const std::string &text, Cfg &cfg, std::string *path_out = nullptr)
{
    std::string path = dir.file("rampcfg.txt");
    write_file(path, text);
    if (path_out)
        *path_out = path;
    cfg.rc = rr_read_ramp_cfg(path.c_str(), &cfg.entries, &cfg.count);
}

TEST(RampCfgRead, EachBadFieldIsReportedWithItsLineAndExplanation)
{
    struct Case {
        std::string line;
        std::string message;
        std::string explanation;
    } cases[] = {
        {"XYZ a 1 25 0 0 0.25 81 0 1", "Invalid RampType value (field 1)",
         "Allowed RampType values are SWLI, PMI, BTW, and BTWX\nwhere X is a wavelength index in the range "
         "[1,4]\n"},
        {"BTW5 a 1 25 0 0 0.25 81 10 1", "Invalid BTW wavelength index (field 1)",
         "Wavelength index must be an integer in the range [1,4]\n"},
        {"BTWX a 1 25 0 0 0.25 81 10 1", "Invalid BTW wavelength index (field 1)",
         "Wavelength index must be an integer in the range [1,4]\n"},
        {"SWLI", "Missing FileName value (field 2)", ""},
        {"SWLI a 10 25 0 0 0.25 81 0", "Missing ScanCal value (field 10)", ""},
        {"SWLI " + std::string(81, 'n') + " 10 25 0 0 0.25 81 0 1", "FileName is too long (field 2)",
         "The FileName may be up to 80 characters\n"},
        {"PMI x.p1 5 25 0 0 0.25 0 0 1", "Invalid ScanLen value 5 (field 3)",
         "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 1000 (um)\n"},
        {"SWLI a 0 25 0 0 0.25 81 0 1", "Invalid ScanLen value 0 (field 3)",
         "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 1000 (um)\n"},
        {"SWLI a 1000 25 0 0 0.25 81 0 1", "Invalid ScanLen value 1000 (field 3)",
         "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 1000 (um)\n"},
        {"SWLI a abc 25 0 0 0.25 81 0 1", "Invalid ScanLen value 0 (field 3)",
         "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 1000 (um)\n"},
        {"SWLI a nan 25 0 0 0.25 81 0 1", "Invalid ScanLen value nan (field 3)",
         "For PMI ramps, the ScanLen value must be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 1000 (um)\n"},
        {"SWLI a 10 50000.1 0 0 0.25 81 0 1", "Invalid CameraRate value 50000.1 (field 4)",
         "The CameraRate value must be greater than 0 and less than 50000 (Hz)\n"},
        {"SWLI a 10 0 0 0 0.25 81 0 1", "Invalid CameraRate value 0 (field 4)",
         "The CameraRate value must be greater than 0 and less than 50000 (Hz)\n"},
        {"SWLI a 10 25 2 0 0.25 81 0 1", "Invalid CameraInterlace value 2 (field 5)",
         "The CameraInterlace value must be 0 or 1\n"},
        {"SWLI a 10 25 0 100 0.25 81 0 1", "Invalid GrabSkip value 100 (field 6)",
         "The GrabSkip value must be greater than or equal to 0 and less than 100\n"},
        {"SWLI a 10 25 0 -1 0.25 81 0 1", "Invalid GrabSkip value -1 (field 6)",
         "The GrabSkip value must be greater than or equal to 0 and less than 100\n"},
        {"SWLI a 10 25 0 0 10 81 0 1", "Invalid FringesPerFrame value 10 (field 7)",
         "The FringesPerFrame value must be greater than 0 and less than 10\n"},
        {"SWLI a 10 25 0 0 0.25 0 0 1", "Invalid RampSlope value 0 (field 8)",
         "For PMI ramps, the RampSlope value may be 0\nFor SWLI or BTW ramps, it must be greater than 0 and "
         "less "
         "than 4000 (nm/frm)\n"},
        {"BTW a 10 25 0 0 0.25 81 0 1", "Invalid ObjMag value 0 (field 9)",
         "For PMI or SWLI ramps, the ObjMag value may be 0\nFor BTW ramps, it must be greater than 0 and "
         "less than "
         "1000\n"},
        {"SWLI a 10 25 0 0 0.25 81 0 1.5", "Invalid ScanCal value 1.5 (field 10)",
         "For PMI ramps, the ScanCal value must be 0\nFor SWLI or BTW ramps, it must be greater than 0.5 and "
         "less "
         "than 1.5\n"},
        {"PMI x.p1 0 25 0 0 0.25 0 0 1", "Invalid ScanCal value 1 (field 10)",
         "For PMI ramps, the ScanCal value must be 0\nFor SWLI or BTW ramps, it must be greater than 0.5 and "
         "less "
         "than 1.5\n"},
        {"SWLI a 10 25 0 0 0.25 81 0 1 2", "Invalid Hide value 2 (field 11)",
         "The Hide value must be blank, 0 or 1\n"},
        {"SWLI a 10 25 0 0 0.25 81 0 1 x", "Invalid Hide value 0 (field 11)",
         "The Hide value must be blank, 0 or 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        CapturedMessages messages;
        Cfg cfg;
        std::string path;
        // The good line keeps the read successful, so each bad field shows as a report plus
        // "Accepted 1 of 2" and not as a refused file.
        read_text(dir, std::string(good_swli) + "\n" + c.line + "\n", cfg, &path);
        ASSERT_EQ(cfg.rc, 0);
        EXPECT_EQ(cfg.count, 1);
        EXPECT_EQ(messages.text(), "Error reading ramp config file \"" + path + "\"\n" + c.message +
                                       " in line 2:\n  " + c.line + "\n" + c.explanation +
                                       "Accepted 1 of 2 ramp specs in ramp config file \"" + path + "\"\n");
    }
}

TEST(RampCfgRead, AcceptedLinesGiveTheirValues)
{
    struct Case {
        std::string line;
        rr_ramp_cfg_t want;
    } cases[] = {
        {"PMI x.p1 0 25 0 0 0.25 0 0 0", {1, 0, "x.p1", 0, 25, 0, 0, 0.25f, 0, 0, 0, 0}},
        {"BTW2 m.b1 20 30 1 3 0.75 243 50 0.9 1", {17, 2, "m.b1", 20, 30, 1, 3, 0.75f, 243, 50, 0.9f, 1}},
        {"SWLIX d.b1 10 50000 0 99 9.5 3999 999 1.49",
         {0, 0, "d.b1", 10, 50000, 0, 99, 9.5f, 3999, 999, 1.49f, 0}},
        {"\tSWLI  d.b1\t10 25 0 0 0.25 81 0 1 #hidden? no", {0, 0, "d.b1", 10, 25, 0, 0, 0.25f, 81, 0, 1, 0}},
        {"SWLI d.b1 10um 25Hz 0 0 0.25 81 0 1 1 extra tokens",
         {0, 0, "d.b1", 10, 25, 0, 0, 0.25f, 81, 0, 1, 1}},
        {"BTW p.b1 5 25 0 0 0.25 81 20 1\r", {17, 0, "p.b1", 5, 25, 0, 0, 0.25f, 81, 20, 1, 0}},
        {"SWLI " + std::string(80, 'n') + " 5 25 0 0 0.25 81 20 1\r",
         {0, 0, "", 5, 25, 0, 0, 0.25f, 81, 20, 1, 0}},
    };
    // An aggregate cannot hold a name built at run time, so the 80 'n' characters are copied in
    // here. The rest of the zero-initialised array ends the string.
    std::memset(cases[6].want.FileName, 'n', 80);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        CapturedMessages messages;
        Cfg cfg;
        // Comment, empty and blank lines go ahead of each case; they are neither reported nor
        // counted as specs.
        read_text(dir, "# comment\n\n   \n" + c.line + "\n", cfg);
        ASSERT_EQ(cfg.rc, 0) << messages.text();
        ASSERT_EQ(cfg.count, 1);
        EXPECT_EQ(messages.text(), "");
        const rr_ramp_cfg_t &got = cfg.entries[0];
        EXPECT_EQ(got.RampType, c.want.RampType);
        EXPECT_EQ(got.WavelenIndex, c.want.WavelenIndex);
        EXPECT_STREQ(got.FileName, c.want.FileName);
        EXPECT_EQ(got.ScanLen, c.want.ScanLen);
        EXPECT_EQ(got.CameraRate, c.want.CameraRate);
        EXPECT_EQ(got.CameraInterlace, c.want.CameraInterlace);
        EXPECT_EQ(got.GrabSkip, c.want.GrabSkip);
        EXPECT_EQ(got.FringesPerFrame, c.want.FringesPerFrame);
        EXPECT_EQ(got.RampSlope, c.want.RampSlope);
        EXPECT_EQ(got.ObjMag, c.want.ObjMag);
        EXPECT_EQ(got.ScanCal, c.want.ScanCal);
        EXPECT_EQ(got.Hide, c.want.Hide);
    }
}

TEST(RampCfgRead, CrLfLinesReadAsLfLines)
{
    TempDir dir;
    CapturedMessages messages;
    Cfg cfg;
    std::string path;
    // The bad line is shown without its CR; the last field must not pick it up.
    read_text(dir, std::string(good_swli) + " 1\r\nSWLI a 10 25 0 0 0.25 81 0 1 2\r\n", cfg, &path);
    ASSERT_EQ(cfg.rc, 0);
    ASSERT_EQ(cfg.count, 1);
    EXPECT_EQ(cfg.entries[0].Hide, 1);
    EXPECT_NE(messages.text().find("in line 2:\n  SWLI a 10 25 0 0 0.25 81 0 1 2\nThe Hide"),
              std::string::npos)
        << messages.text();
}

TEST(RampCfgRead, NulByteEndsTheLine)
{
    TempDir dir;
    CapturedMessages messages;
    Cfg cfg;
    std::string path;
    read_text(dir, std::string(good_swli) + "\nSWLI " + std::string(3, '\0') + "d.b1 10 25 0 0 0.25 81 0 1\n",
              cfg, &path);
    ASSERT_EQ(cfg.rc, 0);
    EXPECT_EQ(cfg.count, 1);
    EXPECT_NE(messages.text().find("Missing FileName value (field 2) in line 2:\n  SWLI \n"),
              std::string::npos)
        << messages.text();
}

TEST(RampCfgRead, FileWithoutSpecsShowsTheFormat)
{
    TempDir dir;
    CapturedMessages messages;
    Cfg cfg;
    std::string path;
    read_text(dir, "# only a comment\n\n#another\n", cfg, &path);
    EXPECT_EQ(cfg.rc, ERR_CORRUPT_RAMP_CFG_FILE);
    EXPECT_EQ(cfg.entries, nullptr);
    EXPECT_EQ(messages.text(),
              "No acceptable ramp specs in ramp config file \"" + path +
                  "\"\n"
                  "Format description and sample:\n"
                  "#\n"
                  "# RT  = RampType: PMI, SWLI, BTW, or BTWX where X is a filter number\n"
                  "# FN  = FileName: name of ramp data file or \"+\" if derived from previous\n"
                  "# SL  = ScanLen: scan length in microns for SWLI or BTW ramps\n"
                  "# CR  = CameraRate: frame rate in Hz\n"
                  "# CI  = CameraInterlace: 1 if interlaced fields, otherwise 0\n"
                  "# GS  = GrabSkip: (GrabSkip+1 specifies camera frame sampling)\n"
                  "# FPF = FringesPerFrame: normal 0.125 or 0.25, subnyquist 0.75 or 1.25\n"
                  "# RS  = RampSlope: nm/frm for SWLI or BTW ramps\n"
                  "# OM  = ObjMag: nominal objective magnification, required for BTW ramps\n"
                  "# SC  = ScanCal: factor near 1.0 to calibrate SWLI or BTW ramps\n"
                  "# H   = Optional hide flag: 0 is normal, 1 to hide ramp from user\n"
                  "#\n"
                  "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H\n"
                  " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0\n");
}

TEST(RampCfgRead, LineLimitIs200Characters)
{
    const std::string longest = "#" + std::string(199, 'c'); // 200 characters
    {
        TempDir dir;
        CapturedMessages messages;
        Cfg cfg;
        read_text(dir, std::string(good_swli) + "\n" + longest + "\r\n" + longest + "\n", cfg);
        EXPECT_EQ(cfg.rc, 0) << messages.text();
        EXPECT_EQ(cfg.count, 1);
    }
    {
        TempDir dir;
        CapturedMessages messages;
        Cfg cfg;
        std::string path;
        read_text(dir, std::string(good_swli) + "\n\n" + longest + "c\n" + good_swli + "\n", cfg, &path);
        EXPECT_EQ(cfg.rc, ERR_CORRUPT_RAMP_CFG_FILE);
        EXPECT_EQ(cfg.entries, nullptr);
        EXPECT_EQ(messages.text(), "Error reading ramp config file \"" + path +
                                       "\"\nLine longer than 200 characters in line 3\n");
    }
}

TEST(RampCfgRead, TwentyFirstBadLineStopsTheReading)
{
    std::string text = std::string(good_swli) + "\n";
    for (int i = 0; i < 25; ++i)
        text += "SWLI a 10 25 7 0 0.25 81 0 1\n";
    TempDir dir;
    CapturedMessages messages;
    Cfg cfg;
    std::string path;
    read_text(dir, text, cfg, &path);
    EXPECT_EQ(cfg.rc, ERR_CORRUPT_RAMP_CFG_FILE);
    EXPECT_EQ(cfg.entries, nullptr);
    const std::string &out = messages.text();
    size_t reported = 0;
    for (size_t at = out.find("Invalid CameraInterlace"); at != std::string::npos;
         at = out.find("Invalid CameraInterlace", at + 1))
        ++reported;
    EXPECT_EQ(reported, 21u);
    EXPECT_NE(out.find(" in line 22:\n"), std::string::npos);
    EXPECT_EQ(out.find(" in line 23:\n"), std::string::npos);
    const std::string tail = "Too many errors reading ramp config file \"" + path + "\"\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    // Twenty bad lines are only reported.
    text = std::string(good_swli) + "\n";
    // Twenty bad lines stay under the limit: the good first line is accepted and the code is 0.
    for (int i = 0; i < 20; ++i)
        text += "SWLI a 10 25 7 0 0.25 81 0 1\n";
    Cfg twenty;
    read_text(dir, text, twenty);
    EXPECT_EQ(twenty.rc, 0);
    EXPECT_EQ(twenty.count, 1);
}

TEST(RampCfgRead, SummaryCountsAcceptedOfFoundSpecs)
{
    std::string text = "# ramps\n";
    for (int i = 0; i < 5; ++i)
        text += "SWLI r" + std::to_string(i) + " 10 25 0 0 0.25 81 0 1\n";
    // The PMI line is refused for ScanLen 1 and the BTW line for ObjMag 0. That gives 7 specs
    // found and 5 accepted, with the blank line not counted.
    text += "PMI p 1 25 0 0 0.25 0 0 0\n\nBTW b 1 25 0 0 0.25 81 0 1\n";
    TempDir dir;
    CapturedMessages messages;
    Cfg cfg;
    std::string path;
    read_text(dir, text, cfg, &path);
    ASSERT_EQ(cfg.rc, 0);
    ASSERT_EQ(cfg.count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(cfg.entries[i].FileName, qx::test::numbered("r", i));
    const std::string tail = "Accepted 5 of 7 ramp specs in ramp config file \"" + path + "\"\n";
    EXPECT_EQ(messages.text().substr(messages.text().size() - tail.size()), tail);
}

// Grows the array five entries at a time and refuses the third block.
int realloc_calls = 0;
std::vector<size_t> realloc_sizes;
void *failing_realloc(void *block, size_t size)
{
    realloc_sizes.push_back(size);
    // Counted before the call, so the third request fails whatever its size.
    if (++realloc_calls == 3)
        return nullptr;
    return std::realloc(block, size);
}

TEST(RampCfgRead, MemoryFailureStopsWithNoMem)
{
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "SWLI r" + std::to_string(i) + " 10 25 0 0 0.25 81 0 1\n";
    TempDir dir;
    CapturedMessages messages;
    auto *saved = u_realloc_hook;
    // The hook is restored right after the read so later tests allocate normally even if an
    // expectation fails.
    u_realloc_hook = failing_realloc;
    realloc_calls = 0;
    realloc_sizes.clear();
    Cfg cfg;
    std::string path;
    read_text(dir, text, cfg, &path);
    u_realloc_hook = saved;
    EXPECT_EQ(cfg.rc, ERR_NO_MEM);
    EXPECT_EQ(cfg.entries, nullptr);
    // Twelve lines need a third block once ten entries fill the second. That request for 15
    // entries fails, so the read returns ERR_NO_MEM with entries null.
    EXPECT_EQ(realloc_sizes, (std::vector<size_t>{5 * sizeof(rr_ramp_cfg_t), 10 * sizeof(rr_ramp_cfg_t),
                                                  15 * sizeof(rr_ramp_cfg_t)}));
    EXPECT_EQ(messages.text(), "Error reading ramp config file \"" + path + "\"\nOut of memory\n");
}

TEST(RampCfgRead, BadArgumentsAndMissingFile)
{
    TempDir dir;
    CapturedMessages messages;
    rr_ramp_cfg_t *entries = nullptr;
    int count = 0;
    std::string missing = dir.file("none.txt");
    EXPECT_EQ(rr_read_ramp_cfg(missing.c_str(), &entries, &count), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(messages.text(), "Cannot open ramp config file \"" + missing + "\"\n");
    EXPECT_EQ(rr_read_ramp_cfg(nullptr, &entries, &count), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_read_ramp_cfg(missing.c_str(), nullptr, &count), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_read_ramp_cfg(missing.c_str(), &entries, nullptr), ERR_INVALID_PARAM);
    // entries pointing at a non-null array is refused before the file is opened: the missing file
    // gives ERR_INVALID_PARAM here, not ERR_CANT_OPEN_FILE.
    rr_ramp_cfg_t held{};
    entries = &held;
    EXPECT_EQ(rr_read_ramp_cfg(missing.c_str(), &entries, &count), ERR_INVALID_PARAM);
}

} // namespace
