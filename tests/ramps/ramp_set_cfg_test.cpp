/*
 * Tests for building a ramp set from the ramp configuration file with rr_get_ramp_info, and for
 * writing it back with rr_save_ramp_cfg. Each test makes a RampSetFixture whose temporary
 * directory is the ramps directory. It writes ramp data files and a configuration text there, then
 * loads while CapturedMessages records the printed output. Assertions check message text, the
 * names and order of the set, header fields of loaded and derived ramps, and the counters
 * rampsFromCfg and numPmiRamps. Every file a line names must exist before rr_get_ramp_info is
 * called, because the files are read during that call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/directories.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramp_set_fixture.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::names_of;
using qx::test::pmi_header;
using qx::test::RampSetFixture;
using qx::test::read_file;
using qx::test::swli_header;
using qx::test::write_file;
using qx::test::write_ramp;

// One configuration walks through every kind of line: loaded, derived, failed to open, derived
// with no parent, inconsistent with its file, refused for the instrument, and a rejected PMI
// header.
TEST(RampSetConfig, LoadsDerivesAndReportsEachLineInFileOrder)
{
    RampSetFixture f;
    // The configuration names this file as "d10s81c25.b*", which matches it. The message reports
    // the file's real name, while the set keeps the configuration's name.
    write_ramp(f.file("d10s81c25.b12345"), swli_header(10, 81));
    write_ramp(f.file("p5c25.p500"), pmi_header());
    write_file(f.file("rampcfg.txt"), "# instrument ramps\n"
                                      "SWLI d10s81c25.b* 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI + 5 25 0 0 0.25 81 0 1 1\n"
                                      "BTW2 + 10 25 0 0 0.25 81 20 1\n"
                                      "PMI p5c25.p* 0 25 0 0 0.25 0 0 0\n"
                                      "SWLI missing.b12345 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI + 5 25 0 0 0.25 81 0 1\n"
                                      "SWLI d10s81c25.b12345 20 25 0 0 0.25 81 0 1\n"
                                      "SWLI extprofile3.bn 10 25 0 0 0.25 81 0 1\n"
                                      "PMI p9.p500 0 25 0 0 0.25 0 0 0\n");
    // Written after the configuration text but before loading, which is all that matters. The
    // 9-bucket header is the one refused for its fringesPerFrame, while the 5-bucket one loads.
    write_ramp(f.file("p9.p500"), pmi_header(9));
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    // Only loaded files print a line; derived ramps are silent. In the summary, Total 4 = Loaded 2
    // + Derived 2, and the two SWLI ramps are the first line and its first "+" ramp.
    EXPECT_EQ(messages.text(),
              "Ramp directory: " + f.dir.path().string() +
                  "\n"
                  "Reading ramp config file \"rampcfg.txt\"\n"
                  "Loaded ramp file \"d10s81c25.b12345\"\n"
                  "Loaded ramp file \"p5c25.p500\"\n"
                  "Ramp config error reading ramp data file \"missing.b12345\": ERR_CANT_OPEN_FILE\n"
                  "Ramp config error: no loaded ramp data from which to derive config ramp 6\n"
                  "Error: mismatched scanLen\n"
                  "Ramp config error: values not consistent with ramp data file \"d10s81c25.b12345\"\n"
                  "Ramp config error: ramp 8 \"extprofile3.bn\" is invalid for this instrument\n"
                  "Error: invalid fringesPerFrame 0.25 in ramp data file \"p9.p500\"\n"
                  "Ramp data sets:\n"
                  "    4 Total\n"
                  "    2 Loaded\n"
                  "    2 Derived\n"
                  "    2 SWLI\n"
                  "    1 BTW\n"
                  "    1 PMI\n");
    // A derived ramp is named "+" followed by its parent's configuration name, wildcard included.
    EXPECT_EQ(names_of(f.rec),
              (std::vector<std::string>{"d10s81c25.b*", "+d10s81c25.b*", "+d10s81c25.b*", "p5c25.p*"}));
    const rr_ramp_info_t *r = f.rec.rampInfo;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r[i].hdr.rampID, i + 1);
    EXPECT_EQ(r[1].hide, 1);
    EXPECT_EQ(r[1].hdr.scanLen, 5.0f);
    // The BTW2 keyword gives BTW ramp type 17 and wavelength select 2.
    EXPECT_EQ(r[2].hdr.rampType, 17);
    EXPECT_EQ(r[2].hdr.wavelenSelect, 2);
    EXPECT_EQ(r[3].hdr.rampType, 5);
    // rampsFromCfg is 1 because the set came from a configuration file. The directory tests expect
    // 0.
    EXPECT_EQ(f.rec.rampsFromCfg, 1);
    EXPECT_EQ(f.rec.numPmiRamps, 1);
}

// A "+" line whose speed leaves no point rate for the board is a failed
// derivation: that ramp is skipped and the rest of the set loads.
// A ramp named with a parent step would be read from outside the ramps directory:
// that line is refused, a subdirectory is not.
TEST(RampSetConfig, RampNamesThatStepOutOfTheRampDirectoryAreRefused)
{
    RampSetFixture f;
    std::filesystem::create_directories(f.file("ramps/sub"));
    // The ramps directory becomes the "ramps" subfolder, so the fixture's own folder is its
    // parent.
    qx::test::ScopedEnv ramps("QX_RAMPS_DIR", f.file("ramps").c_str());
    // Called after changing QX_RAMPS_DIR, as the fixture constructor also does, so the new value
    // is looked up.
    qx::common::reset_directories();
    // This copy lies outside the ramps directory and can only be reached through a ".." step.
    write_ramp(f.file("d10s81c25.b12345"), swli_header(10, 81));
    write_ramp(f.file("ramps/sub/d10s81c25.b12345"), swli_header(10, 81));
    // The five lines use, in order: a ".." step with a wildcard, a step out after going into
    // "sub", a backslash separator, a plain subdirectory, and ".." only as the start of a file
    // name.
    write_file(f.file("ramps/rampcfg.txt"), "SWLI ../d10s81c25.b* 10 25 0 0 0.25 81 0 1\n"
                                            "SWLI sub/../../d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n"
                                            "SWLI ..\\d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n"
                                            "SWLI sub/d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n"
                                            "SWLI sub/..d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n");
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    const std::string text = messages.text();
    // The refusal reports the wildcard already expanded to the real file name.
    EXPECT_NE(text.find("Ramp config error: ramp 1 \"../d10s81c25.b12345\" is outside the ramp directory\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Ramp config error: ramp 2 \"sub/../../d10s81c25.b12345\" is outside"),
              std::string::npos);
    EXPECT_NE(text.find("Ramp config error: ramp 3 \"..\\d10s81c25.b12345\" is outside"), std::string::npos);
    EXPECT_NE(text.find("Loaded ramp file \"sub/d10s81c25.b12345\"\n"), std::string::npos);
    // The name is accepted as a path but no such file exists, so loading fails on opening it.
    EXPECT_NE(text.find("\"sub/..d10s81c25.b12345\": ERR_CANT_OPEN_FILE"), std::string::npos)
        << "\"..\" inside a name is no step";
    EXPECT_EQ(names_of(f.rec), (std::vector<std::string>{"sub/d10s81c25.b12345"}));
}

TEST(RampSetConfig, DerivationWithoutAPointRateSkipsOnlyThatRamp)
{
    RampSetFixture f;
    write_ramp(f.file("d10s81c25.b12345"), swli_header(10, 81));
    // The middle "+" line asks for a camera rate of 50000 and a slope of 3999, which the board's
    // sample clock cannot meet. The last "+" line still derives from d10s81c25.b12345.
    write_file(f.file("rampcfg.txt"), "SWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI + 10.00 50000 0 0 0.250 3999 0.00 1.00000 0\n"
                                      "SWLI + 5 25 0 0 0.25 81 0 1\n");
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    // A failed derivation, unlike a failed load, leaves the parent in place, so config ramp 3
    // still derives.
    EXPECT_NE(messages.text().find("Error: sampleClkFreq = 197481 KHz is too high\n"
                                   "Ramp config error: cannot derive config ramp 2 from ramp data file "
                                   "\"d10s81c25.b12345\"\n"),
              std::string::npos)
        << messages.text();
    EXPECT_EQ(names_of(f.rec), (std::vector<std::string>{"d10s81c25.b12345", "+d10s81c25.b12345"}));
    EXPECT_EQ(f.rec.rampInfo[1].hdr.scanLen, 5.0f);
    EXPECT_GT(f.rec.rampInfo[1].offsetTime, 0);
}

TEST(RampSetConfig, ScannerChecksOfEachLine)
{
    RampSetFixture f;
    // With the PZT gone, the PMI line is refused by its ramp type before its wildcard file is
    // looked for.
    f.rec.sysType = SB_SYS_BRISKXR; // no PZT
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    write_file(f.file("rampcfg.txt"),
               "PMI p5c25.p* 0 25 0 0 0.25 0 0 0\nSWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n");
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_NE(messages.text().find("Ramp config error: ramp 1 can only be used with a PZT\n"),
              std::string::npos);
    EXPECT_EQ(f.rec.numRamps, 1);

    RampSetFixture g;
    // The SWLI line is refused for lacking a PIFOC before its file, which was never written, is
    // looked for.
    g.rec.pifoc = nullptr; // a TVR-type system may go without a PIFOC
    g.rec.sysType = SB_SYS_TVR;
    write_ramp(g.file("p5c25.p500"), pmi_header());
    write_file(g.file("rampcfg.txt"),
               "SWLI d.b12345 10 25 0 0 0.25 81 0 1\nPMI p5c25.p500 0 25 0 0 0.25 0 0 0\n");
    // Clears the output of the first load, so the search only sees the second one.
    messages.clear();
    ASSERT_EQ(rr_get_ramp_info(&g.rec), 0) << messages.text();
    EXPECT_NE(messages.text().find("Ramp config error: ramp 1 can only be used with a PIFOC\n"),
              std::string::npos);
    EXPECT_EQ(names_of(g.rec), std::vector<std::string>{"p5c25.p500"});
}

TEST(RampSetConfig, AtMost254EntriesAreLoaded)
{
    RampSetFixture f;
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    std::string text = "SWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n";
    // One loaded line plus 259 "+" lines makes 260 entries, 6 over the limit of 254.
    for (int i = 1; i < 260; ++i)
        text += "SWLI + 10 25 0 0 0.25 81 0 1\n";
    write_file(f.file("rampcfg.txt"), text);
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_EQ(f.rec.numRamps, 254);
    // The warning names the ignored entries and is printed just before the summary.
    EXPECT_NE(messages.text().find("Ramp config warning: too many ramp config entries, ignoring entries 255 "
                                   "to 260\nRamp data sets:\n"),
              std::string::npos);
}

TEST(RampSetConfig, MissingConfigurationFallsBackToTheDirectory)
{
    RampSetFixture f;
    // rampCfgFile is a non-const char pointer, so it is given a static array. The fixture
    // destructor sets it back to null.
    static char other[] = "other.txt";
    f.rec.rampCfgFile = other;
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    // The default-named file exists, but only the file the record names is tried before the
    // directory scan.
    write_file(f.file("rampcfg.txt"), "# not the one the record names\n");
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_NE(messages.text().find("Cannot access ramp config file \"other.txt\"\nChecking all files in ramp "
                                   "directory\n"),
              std::string::npos);
    EXPECT_EQ(f.rec.rampsFromCfg, 0);
}

TEST(RampSetConfig, ExternalProfileRampsOnAPiScanner)
{
    RampSetFixture f;
    // A CAN board with pifocType 1 has 15 slots, which sets the maximum external profile index
    // reported below.
    f.rec.instrBdType = SB_BD_CAN;
    f.rec.sysType = SB_SYS_LYRA60;
    f.pifoc.pifocType = 1;
    // The extprofile names need no data file. Their "+" line cannot be derived, index 16 is over
    // the maximum, and "extprofile2.b" is refused as a name. The "1" on the extprofile15 line sets
    // hide.
    write_file(f.file("rampcfg.txt"), "SWLI extprofile3.bn 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI + 5 25 0 0 0.25 81 0 1\n"
                                      "SWLI extprofile16.bp 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI extprofile2.b 10 25 0 0 0.25 81 0 1\n"
                                      "SWLI extprofile15.bp 10 25 0 0 0.25 81 0 1 1\n"
                                      "SWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n");
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_NE(messages.text().find(
                  "Loaded ramp file \"extprofile3.bn\"\n"
                  "Ramp config error: cannot derive config ramp 2 from ramp data file "
                  "\"extprofile3.bn\"\n"
                  "Ramp config error: ramp 3: External profile ramp index 16 is greater than maximum "
                  "15\n"
                  "Ramp config error: ramp 4: Invalid external profile ramp name extprofile2.b\n"
                  "Loaded ramp file \"extprofile15.bp\"\n"),
              std::string::npos)
        << messages.text();
    ASSERT_EQ(f.rec.numRamps, 3);
    // A ramp with points is in no slot until it is loaded into one.
    EXPECT_EQ(f.rec.rampInfo[2].instrSlot, RR_NO_SLOT);
    EXPECT_NE(f.rec.rampInfo[2].data, nullptr);
    // The first ramp is extprofile3.bn. It has no point data, and its ID and slot both come from
    // the index 3 in its name.
    const rr_ramp_info_t &r = f.rec.rampInfo[0];
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.instrSlot, 3); // kept through completion on a PI scanner
    EXPECT_EQ(r.hdr.rampID, 3);
    // The suffix "bn" gives polarity 'b' and a falling ramp. The test below shows that "bp" gives
    // a rising one.
    EXPECT_EQ(r.hdr.polar, 'b');
    EXPECT_EQ(r.hdr.rampRising, 0);
    EXPECT_EQ(r.hdr.nBuckets, 124);  // ceil(10000 / 81)
    // 124 frames at 25 Hz take 4960 ms, and 4960 × 5 = 24800 points.
    EXPECT_EQ(r.hdr.nPoints, 24800); // 124 frames at 25 Hz, 5 points per ms
    EXPECT_EQ(r.hdr.instrBdType, SB_BD_CAN);
    EXPECT_EQ(r.hdr.offset, 32768);
    // Nominal offset time: half the scan at 81 nm a frame, 25 frames a second.
    EXPECT_NEAR(r.offsetTime, 5.0 / 0.081 / 25, 1e-9);
    // LYRA60, polarity 0, falling: direction 2.
    EXPECT_EQ(r.direction, 2);
    EXPECT_EQ(f.rec.rampInfo[1].hdr.rampRising, 1);
    EXPECT_EQ(f.rec.rampInfo[1].hide, 1);
}

// A ramp's name holds 79 characters and its terminator: the longest file name of a
// configuration line (80 characters) and a derived ramp's "+" name are kept cut.
TEST(RampSetConfig, LongNamesAreCutAndTerminated)
{
    RampSetFixture f;
    // A name of 81 characters is too long for a configuration line, so one character is dropped to
    // make 80.
    const std::string file = std::string(74, 'd') + ".b12345"; // 81 characters: the line refuses it
    const std::string name = file.substr(1);                   // 80 characters
    write_ramp(f.file(name), swli_header());
    write_file(f.file("rampcfg.txt"),
               "SWLI " + name + " 10 25 0 0 0.25 81 0 1\nSWLI + 5 25 0 0 0.25 81 0 1\n");
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_NE(messages.text().find("Loaded ramp file \"" + name + "\"\n"), std::string::npos)
        << messages.text();
    ASSERT_EQ(f.rec.numRamps, 2);
    // The stored name keeps the first 79 characters. The derived name spends one of them on "+",
    // so it keeps 78 of the parent's.
    EXPECT_EQ(std::string(f.rec.rampInfo[0].name), name.substr(0, 79));
    EXPECT_EQ(std::string(f.rec.rampInfo[1].name), "+" + name.substr(0, 78));
}

TEST(RampSetConfig, SavedSetReadsBackAsItsConfiguration)
{
    RampSetFixture f;
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    write_ramp(f.file("p5c25.p500"), pmi_header());
    // A loaded SWLI line, a hidden derived ramp, a BTW3 derived ramp and a PMI line.
    const std::string lines = "SWLI d10s81c25.b12345 10 25 0 0 0.25 81 0 1\n"
                              "SWLI + 5 25 0 0 0.25 81 0 1 1\n"
                              "BTW3 + 5 25 0 0 0.25 81 20 1\n"
                              "PMI p5c25.p500 0 25 0 0 0.25 0 0 0\n";
    write_file(f.file("rampcfg.txt"), lines);
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    std::string out = f.file("saved.txt");
    // Each ramp is written as a fixed-width line with numbers padded to set precisions. Derived
    // ramps are written as "+", and the last column is hide. Blank lines separate the entries.
    ASSERT_EQ(rr_save_ramp_cfg(&f.rec, out.c_str()), 0);
    const std::string saved = read_file(out);
    EXPECT_NE(
        saved.find("\n SWLI d10s81c25.b12345        10.00  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n\n"
                   " SWLI +                        5.00  25.00  0  0 0.250  81.0000   0.00 1.00000 1\n\n"
                   " BTW3 +                        5.00  25.00  0  0 0.250  81.0000  20.00 1.00000 0\n\n"
                   " PMI  p5c25.p500               0.00  25.00  0  0 0.250   0.0000   0.00 0.00000 0\n"),
        std::string::npos)
        << saved;

    // Loading the saved file gives the same set.
    f.rec.rampCfgFile = const_cast<char *>("saved.txt");
    const auto before = names_of(f.rec);
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_EQ(names_of(f.rec), before);

    EXPECT_EQ(rr_save_ramp_cfg(nullptr, out.c_str()), ERR_SYS_INFO_NOT_AVAIL);
    EXPECT_EQ(rr_save_ramp_cfg(&f.rec, nullptr), ERR_INVALID_PARAM);
    const int n = f.rec.numRamps;
    f.rec.numRamps = 0;
    EXPECT_EQ(rr_save_ramp_cfg(&f.rec, out.c_str()), ERR_INVALID_RAMP_INDEX);
    // 255 is one more than the 254-ramp limit, so it is refused just like 0.
    f.rec.numRamps = 255;
    EXPECT_EQ(rr_save_ramp_cfg(&f.rec, out.c_str()), ERR_INVALID_RAMP_INDEX);
    f.rec.numRamps = n;
    // With the ramp info freed and numRamps back to 0, saving reports that there is no ramp info.
    f.release();
    EXPECT_EQ(rr_save_ramp_cfg(&f.rec, out.c_str()), ERR_NO_RAMP_INFO);
}

} // namespace
