/*
 * Tests the directory scan that rr_get_ramp_info falls back to when no configuration file is
 * found, its failure paths, and how it reconciles a new set with ramps held in board slots. Board
 * slot commands go to the FakeBoard hooks that RampSetFixture installs, so tests can preset slot
 * IDs and failure codes and read back the slots that were deleted. Other tests call
 * rr_get_max_num_instr_ramps, rr_ramp_delete and rr_scan_direction directly. The summary helper
 * builds the counts table printed at the end of each load.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramp_set_fixture.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::FakeBoard;
using qx::test::names_of;
using qx::test::pmi_header;
using qx::test::RampSetFixture;
using qx::test::ScopedEnv;
using qx::test::swli_header;
using qx::test::write_file;
using qx::test::write_ramp;

// Builds the counts table that follows "Ramp data sets:". Each count is right-aligned in three
// columns after two spaces, so summary(4, 4, 0, 2, 1, 1) starts its first row with "    4 Total".
std::string summary(int total, int loaded, int derived, int swli, int btw, int pmi)
{
    char text[200];
    std::snprintf(
        text, sizeof text,
        "Ramp data sets:\n  %3d Total\n  %3d Loaded\n  %3d Derived\n  %3d SWLI\n  %3d BTW\n  %3d PMI\n",
        total, loaded, derived, swli, btw, pmi);
    return text;
}

TEST(RampSetDirectory, LoadsFilesOfThisInstrumentSortedByKey)
{
    RampSetFixture f;
    write_ramp(f.file("d10s81c25.b12345"), swli_header(10, 81));
    write_ramp(f.file("d5s81c25.b12345"), swli_header(5, 81));
    rr_ramp_hdr_t btw = swli_header(20, 81);
    btw.rampType = 17;
    btw.objMag = 10;
    write_ramp(f.file("d20s81c25m10.b12345"), btw);
    // A PMI ramp's extension ends with the system serial 500, and an SWLI one's with the PIFOC id
    // 12345.
    write_ramp(f.file("p5c25.p500"), pmi_header());
    // Not this instrument's, or not a standard extension: never read.
    write_ramp(f.file("d10s81c25.b54321"), swli_header());
    // The next three names have a letter after the serial, no letter before it, and a leading dot.
    write_ramp(f.file("x.b12345a"), swli_header());
    write_ramp(f.file("x.12345"), swli_header());
    write_ramp(f.file(".x.b12345"), swli_header());
    // This name matches the pattern and is read, but its contents are refused as not being a ramp.
    write_file(f.file("notes.b12345"), "not a ramp");

    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    // Files are read in listing order, d10, d20, d5, notes, p5. The unreadable file gets no ID, so
    // p5c25.p500 gets ID 4.
    EXPECT_EQ(messages.text(), "Ramp directory: " + f.dir.path().string() +
                                   "\n"
                                   "Cannot access ramp config file \"rampcfg.txt\"\n"
                                   "Checking all files in ramp directory\n"
                                   "Loaded ramp file \"d10s81c25.b12345\"\n"
                                   "Loaded ramp file \"d20s81c25m10.b12345\"\n"
                                   "Loaded ramp file \"d5s81c25.b12345\"\n"
                                   "Error reading ramp data file \"notes.b12345\": ERR_NOT_A_RAMP_FILE\n"
                                   "Loaded ramp file \"p5c25.p500\"\n" +
                                   summary(4, 4, 0, 2, 1, 1));
    // Sort keys: 5 - 64 x 81 / 1000, 5 buckets / 100, 10 - 5.184, 20 (BTW: the length).
    EXPECT_EQ(names_of(f.rec), (std::vector<std::string>{"d5s81c25.b12345", "p5c25.p500", "d10s81c25.b12345",
                                                         "d20s81c25m10.b12345"}));
    ASSERT_EQ(f.rec.numRamps, 4);
    const rr_ramp_info_t *r = f.rec.rampInfo;
    EXPECT_NEAR(r[0].sortKey, -0.184, 1e-9);
    EXPECT_NEAR(r[1].sortKey, 0.05, 1e-9);
    EXPECT_NEAR(r[2].sortKey, 4.816, 1e-6);
    EXPECT_NEAR(r[3].sortKey, 20, 1e-9);
    // IDs follow the listing order, before sorting.
    EXPECT_EQ(r[0].hdr.rampID, 3);
    EXPECT_EQ(r[1].hdr.rampID, 4);
    EXPECT_EQ(r[2].hdr.rampID, 1);
    EXPECT_EQ(r[3].hdr.rampID, 2);
    EXPECT_EQ(f.rec.numPmiRamps, 1);
    EXPECT_EQ(f.rec.rampsFromCfg, 0);

    // 1000 points at 2 per ms; a PMI ramp takes its default gain.
    EXPECT_EQ(r[2].rampTime, 500);
    // 200 points at 1 point per ms.
    EXPECT_EQ(r[1].rampTime, 200);
    EXPECT_EQ(r[1].gain, 2048);
    // Three frames (2.5 rounded up) pass before the trigger starts; the points reach
    // the offset at point 500: 0.25 s - 0.12 s.  Not a LYRA, polarity 0, rising:
    // direction 2 and a negative distance.
    EXPECT_NEAR(r[2].offsetTime, 0.13, 1e-12);
    EXPECT_EQ(r[2].direction, 2);
    // The distance is the offset time × slope × camera rate / 1000: -0.13 × 81 × 25 / 1000 =
    // -0.26325.
    EXPECT_NEAR(r[2].offsetDist, -0.13 * 81 * 25 / 1000, 1e-12);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].instrSlot, RR_NO_SLOT);
        EXPECT_NE(r[i].data, nullptr);
    }
    // Without KEEP_RAMPS_LOADED_IN_INSTR every slot of the XRTV board is deleted.
    EXPECT_EQ(FakeBoard::deleted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Slot IDs are only asked for when kept ramps are to be matched.
    EXPECT_EQ(FakeBoard::requests, 0);

    // Loading again replaces the set (the sanitizer sees any leak of the old one).
    messages.clear();
    // With the PMI file gone, the reload must also reset numPmiRamps to 0.
    std::remove(f.file("p5c25.p500").c_str());
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_EQ(f.rec.numRamps, 3);
    EXPECT_EQ(f.rec.numPmiRamps, 0);
}

TEST(RampSetDirectory, RampOfAnotherScannerIsRenumbered)
{
    RampSetFixture f;
    // The header's serial 11111 differs from the 12345 in the extension. The file still matches by
    // name and is read, and its header is rewritten.
    write_ramp(f.file("d10s81c25.b12345"), swli_header(10, 81, 11111));
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_NE(
        messages.text().find("Warning: ramp data file \"d10s81c25.b12345\" was generated for a different "
                             "PIFOC\nChanging ramp S/N from 11111 to 12345\nLoaded ramp file"),
        std::string::npos)
        << messages.text();
    EXPECT_EQ(f.rec.rampInfo[0].hdr.pztID, 12345);
}

TEST(RampSetDirectory, At254RampsTheRestIsIgnored)
{
    RampSetFixture f;
    for (int i = 0; i < 260; ++i)
        write_ramp(f.file(qx::test::numbered("r", 1000 + i, ".b12345")), swli_header());
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0);
    EXPECT_EQ(f.rec.numRamps, 254);
    EXPECT_NE(messages.text().find("Warning: too many ramp files (limit is 254), some files ignored\n"),
              std::string::npos);
    EXPECT_NE(messages.text().find(summary(254, 254, 0, 254, 0, 0)), std::string::npos);
    // The 254th file read gets ID 254, so IDs are counted only over the files that were kept.
    EXPECT_EQ(f.rec.rampInfo[253].hdr.rampID, 254);
}

TEST(RampSetDirectory, FtpBoardsDoubleLengthAndSlopeInTheSortKey)
{
    RampSetFixture f;
    f.rec.instrBdType = SB_BD_FTP;
    write_ramp(f.file("d10s81c25.b12345"), swli_header());
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    // Using the directory test's key, 2 × 10 - 64 × (2 × 81) / 1000 = 20 - 10.368 = 9.632.
    EXPECT_NEAR(f.rec.rampInfo[0].sortKey, 9.632, 1e-6);
}

TEST(RampSetErrors, LoadingFailures)
{
    // Each case prepares a fresh fixture, expects a return code, and gives the text the output
    // must end with.
    struct Case {
        const char *what;
        void (*setup)(RampSetFixture &);
        int rc;
        std::string last_messages;
    } cases[] = {
        {"not ready", [](RampSetFixture &f) { f.rec.acqReady = 0; }, ERR_SYS_INFO_NOT_AVAIL,
         "rr_get_ramp_info: ERR_SYS_INFO_NOT_AVAIL\n"},
        {"PIFOC system without PIFOC",
         [](RampSetFixture &f) {
             f.rec.sysType = SB_SYS_LYRA60;
             f.rec.pifoc = nullptr;
         },
         ERR_WRONG_SYSTEM_TYPE, "rr_get_ramp_info: ERR_WRONG_SYSTEM_TYPE\n"},
        {"empty directory", [](RampSetFixture &) {}, ERR_NO_RAMP_INFO,
         "No usable ramp data\nrr_get_ramp_info: ERR_NO_RAMP_INFO\n"},
        {"no offset crossing",
         [](RampSetFixture &f) {
             auto h = swli_header();
             // The points run from 10000 to 49960, so an offset of 60000 is never crossed.
             h.offset = 60000;
             write_ramp(f.file("d10s81c25.b12345"), h);
         },
         ERR_CORRUPT_RAMP_FILE,
         "rr_calc_time_til_offset_crossing failed: ERR_CORRUPT_RAMP_FILE\nrr_get_ramp_info: "
         "ERR_CORRUPT_RAMP_FILE\n"},
        {"unreadable configuration",
         [](RampSetFixture &f) { write_file(f.file("rampcfg.txt"), "# nothing\n"); },
         ERR_CORRUPT_RAMP_CFG_FILE,
         " SWLI d10s81c25.b12345      010.20 025.00 00 00 0.250 081.0000 000.00 1.00000 0\n"
         "rr_get_ramp_info: ERR_CORRUPT_RAMP_CFG_FILE\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RampSetFixture f;
        c.setup(f);
        CapturedMessages messages;
        EXPECT_EQ(rr_get_ramp_info(&f.rec), c.rc);
        const std::string &out = messages.text();
        ASSERT_GE(out.size(), c.last_messages.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.last_messages.size()), c.last_messages);
        // Every failure leaves the record with no ramp set.
        EXPECT_EQ(f.rec.numRamps, 0);
        EXPECT_EQ(f.rec.rampInfo, nullptr);
    }
    // Captures output so that the null-record call prints nothing to the test log.
    CapturedMessages messages;
    EXPECT_EQ(rr_get_ramp_info(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

TEST(RampSetDirectory, HeadersThatWouldReadOutsideTheirPointsAreSkipped)
{
    struct Case {
        const char *what;
        void (*spoil)(rr_ramp_hdr_t &);
    } cases[] = {
        {"trigger end past the points", [](rr_ramp_hdr_t &h) { h.trigEndAddr = 1001; }},
        {"negative trigger start", [](rr_ramp_hdr_t &h) { h.trigStartAddr = -5; }},
        {"zero clock", [](rr_ramp_hdr_t &h) { h.sampleClkFreq = 0; }},
        {"update rate 65536", [](rr_ramp_hdr_t &h) { h.updateRate = 65536; }},
        {"zero camera rate", [](rr_ramp_hdr_t &h) { h.cameraRate = 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RampSetFixture f;
        auto bad = swli_header();
        c.spoil(bad);
        // A good file beside each damaged one shows that only the damaged file is dropped.
        write_ramp(f.file("a.b12345"), swli_header());
        write_ramp(f.file("b.b12345"), bad);
        CapturedMessages messages;
        ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
        EXPECT_NE(messages.text().find("Error reading ramp data file \"b.b12345\": ERR_CORRUPT_RAMP_FILE\n"),
                  std::string::npos);
        EXPECT_EQ(names_of(f.rec), std::vector<std::string>{"a.b12345"});
    }
}

TEST(RampSetSlots, KeptRampsAreMatchedByIdAndStrangersDeleted)
{
    RampSetFixture f;
    // With this variable set, slot IDs are requested once, and only slots holding IDs foreign to
    // the new set are deleted.
    ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", "1");
    write_ramp(f.file("a.b12345"), swli_header(10));
    write_ramp(f.file("b.b12345"), swli_header(8));
    write_ramp(f.file("c.b12345"), swli_header(6));
    // Slot 0 holds ramp ID 2, slot 2 an unknown ramp 9, slot 3 ramp ID 1.
    FakeBoard::ids[0] = 2;
    FakeBoard::ids[2] = 9;
    FakeBoard::ids[3] = 1;
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_EQ(FakeBoard::requests, 1);
    EXPECT_EQ(FakeBoard::deleted, std::vector<int>{2});
    EXPECT_EQ(f.rec.instrRampIds[0], 2);
    // Deleting the foreign ramp marks its slot empty with 255.
    EXPECT_EQ(f.rec.instrRampIds[2], 255);
    EXPECT_EQ(f.rec.instrRampIds[3], 1);
    // Sorted by length: c (ID 3), b (ID 2), a (ID 1).
    ASSERT_EQ(names_of(f.rec), (std::vector<std::string>{"c.b12345", "b.b12345", "a.b12345"}));
    // c.b12345 has ID 3, which no slot holds, so it has no slot.
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    EXPECT_EQ(f.rec.rampInfo[1].instrSlot, 0);
    EXPECT_EQ(f.rec.rampInfo[2].instrSlot, 3);
    const std::string tail = summary(3, 3, 0, 3, 0, 0) + "Ramp ID 2 already loaded in instr\n"
                                                         "Ramp ID 1 already loaded in instr\n";
    EXPECT_EQ(messages.text().substr(messages.text().size() - tail.size()), tail);
    // rfind from position 0 only matches at the start, so this checks that the output begins with
    // this text.
    EXPECT_EQ(messages.text().rfind("Found env var KEEP_RAMPS_LOADED_IN_INSTR\nRamp directory: ", 0), 0u);
}

TEST(RampSetSlots, SlotStepFailuresKeepTheNewSet)
{
    struct Case {
        const char *what;
        bool keep;
        int request_rc;
        int delete_rc;
        std::string message;
    } cases[] = {
        {"request fails", true, ERR_CANT_READ_FILE, 0, "uz_ramp_request failed: ERR_CANT_READ_FILE\n"},
        {"delete fails", false, 0, ERR_RAMP_BUSY, "rr_ramp_delete failed: ERR_RAMP_BUSY\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RampSetFixture f;
        ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", c.keep ? "1" : nullptr);
        write_ramp(f.file("a.b12345"), swli_header());
        FakeBoard::request_rc = c.request_rc;
        FakeBoard::delete_rc = c.delete_rc;
        CapturedMessages messages;
        // One of the two codes is always 0, so the sum is the code of whichever step failed.
        EXPECT_EQ(rr_get_ramp_info(&f.rec), c.request_rc + c.delete_rc);
        EXPECT_NE(messages.text().find(c.message + "rr_get_ramp_info: "), std::string::npos)
            << messages.text();
        EXPECT_EQ(f.rec.numRamps, 1);
        if (!c.keep) {
            // After the first delete fails, no further slots are deleted.
            EXPECT_EQ(FakeBoard::deleted, std::vector<int>{0});
        }
    }
}

TEST(RampSetSlots, CanAndTundraBoardsLeaveTheBoardAlone)
{
    // Neither board is asked for its slot IDs or told to delete, even when ramps are to be kept.
    for (int board : {SB_BD_CAN, SB_BD_TUNDRA}) {
        SCOPED_TRACE(board);
        RampSetFixture f;
        ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", "1");
        f.rec.instrBdType = board;
        write_ramp(f.file("a.b12345"), swli_header());
        CapturedMessages messages;
        ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
        EXPECT_EQ(FakeBoard::requests, 0);
        EXPECT_TRUE(FakeBoard::deleted.empty());
        EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    }
}

TEST(RampSlots, SlotCountsAndDeletionByBoard)
{
    RampSetFixture f;
    struct Case {
        int board;
        int pifocType;
        int slots;
        bool deletes;
    } cases[] = {
        {SB_BD_XRTV, 0, 12, true},  {SB_BD_FTP, 0, 12, true},    {SB_BD_TVR, 0, 4, true},
        {SB_BD_JIF, 0, 4, true},    {SB_BD_TUNDRA, 0, 4, false}, {SB_BD_CAN, 1, 15, false},
        {SB_BD_CAN, 2, 100, false}, {SB_BD_CAN, 0, 4, false},    {SB_BD_KV, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        f.rec.instrBdType = c.board;
        f.pifoc.pifocType = c.pifocType;
        FakeBoard::reset();
        CapturedMessages messages;
        EXPECT_EQ(rr_get_max_num_instr_ramps(&f.rec), c.slots);
        EXPECT_EQ(messages.text(), c.slots ? "" : "rr_get_max_num_instr_ramps: unknown instrBdType 2\n");
        // rr_ramp_delete returns 0 on every board, even those where it sends nothing.
        EXPECT_EQ(rr_ramp_delete(&f.rec, 3), 0);
        EXPECT_EQ(FakeBoard::deleted, c.deletes ? std::vector<int>{3} : std::vector<int>{});
    }
    f.rec.pifoc = nullptr;
    f.rec.instrBdType = SB_BD_CAN;
    // A CAN board without a PIFOC gets 4 slots, the same as pifocType 0.
    EXPECT_EQ(rr_get_max_num_instr_ramps(&f.rec), 4);
    EXPECT_EQ(rr_get_max_num_instr_ramps(nullptr), 0);
}

TEST(RampDirection, SystemPolarityAndRamp)
{
    sys_info_t rec{};
    struct Case {
        int sysType;
        int polarity;
        int rising;
        int direction;
    } cases[] = {
        {SB_SYS_LYRA60, 1, 1, 1}, {SB_SYS_LYRA60, -1, 1, 2}, {SB_SYS_LYRA7S, 0, 0, 2},
        {SB_SYS_BRISK, 0, 1, 2},  {SB_SYS_BRISK, 0, 0, 1},   {SB_SYS_BRISK, -1, 0, 2},
    };
    for (const auto &c : cases) {
        rec.sysType = c.sysType;
        rec.pifocPolarity = c.polarity;
        EXPECT_EQ(rr_scan_direction(&rec, c.rising), c.direction)
            << c.sysType << " " << c.polarity << " " << c.rising;
    }
}

} // namespace
