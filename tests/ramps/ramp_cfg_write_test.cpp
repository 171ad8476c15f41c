/*
 * Exercises rr_write_ramp_cfg: the exact text it writes for a mixed set of entries, a read back
 * through rr_read_ramp_cfg, and its failure paths. The entry helper fills a config record with
 * fixed defaults, so each case spells out only the fields it varies. The layout test compares the
 * whole file against header_block followed by blank-line-separated groups. The failure test checks
 * that a refused or interrupted write leaves an existing target and its directory as they were.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::read_file;
using qx::test::TempDir;
using qx::test::write_file;

// Expected opening of every written file; the writer's output must begin with exactly this text,
// byte for byte.
const std::string header_block =
    "# Kaltrane Ramp Configuration File\n"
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
    "# RT    FN                     SL    CR   CI GS  FPF    RS       OM   SC      H\n";

// Fields not set here stay zero from value-initialization, so CameraInterlace and GrabSkip print
// as 0, and FringesPerFrame is 0.25 for every entry.
rr_ramp_cfg_t entry(int type, int index, const char *name, float scan, float rate, float slope = 81,
                    float obj = 0, int hide = 0)
{
    rr_ramp_cfg_t e{};
    e.RampType = type;
    e.WavelenIndex = index;
    std::snprintf(e.FileName, sizeof e.FileName, "%s", name);
    e.ScanLen = scan;
    e.CameraRate = rate;
    e.FringesPerFrame = 0.25f;
    e.RampSlope = slope;
    e.ObjMag = obj;
    // Types 1 to 15 get a ScanCal of 0 and all others 1, which is why the PMI lines below print
    // 0.00000 and the SWLI, BTW and unknown-type lines print 1.00000.
    e.ScanCal = (type >= 1 && type <= 15) ? 0.0f : 1.0f;
    e.Hide = hide;
    return e;
}

TEST(RampCfgWrite, GroupsByTypeNameAndRateWithExactLayout)
{
    // Neighbouring entries test each grouping rule. The three BTW rows share a group although
    // their labels differ: index 3 prints BTW3, while 0 and 7 print BTW. Types 5 and 1 both print
    // PMI yet are split, so grouping follows the type number rather than the printed label.
    const rr_ramp_cfg_t entries[] = {
        entry(0, 0, "d10s81c25.b12345", 10, 25),
        entry(0, 0, "d10s81c25.b12345", 10, 25.5f), // within 1 Hz of the group's first: same group
        entry(0, 0, "d10s81c25.b12345", 10, 26.5f), // 1.5 Hz from the first: new group
        entry(0, 0, "+", 5, 26.5f),
        entry(0, 0, "+", 5, 26.5f, 40.5f, 0, 1),
        entry(17, 3, "m.b1", 20, 30, 243, 50),
        entry(17, 0, "m.b1", 20, 30, 243, 50),
        entry(17, 7, "m.b1", 20, 30, 243, 50), // index out of range: plain BTW, same group
        entry(5, 0, "p5c25.p4711", 0, 25, 0),
        entry(1, 0, "p5c25.p4711", 0, 25, 0), // both PMI texts, yet a different type number
        entry(99, 0, "odd", 1, 25),
    };
    TempDir dir;
    std::string path = dir.file("out.txt");
    ASSERT_EQ(rr_write_ramp_cfg(path.c_str(), entries, static_cast<int>(std::size(entries))), 0);
    // Each group opens with a blank line. Columns have fixed widths: scan length and camera rate
    // at two decimals, fringes at three, slope at four, objective at two and ScanCal at five. An
    // unknown type prints XXX.
    EXPECT_EQ(read_file(path),
              header_block +
                  "\n"
                  " SWLI d10s81c25.b12345        10.00  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  " SWLI d10s81c25.b12345        10.00  25.50  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " SWLI d10s81c25.b12345        10.00  26.50  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  "\n"
                  " SWLI +                        5.00  26.50  0  0 0.250  81.0000   0.00 1.00000 0\n"
                  " SWLI +                        5.00  26.50  0  0 0.250  40.5000   0.00 1.00000 1\n"
                  "\n"
                  " BTW3 m.b1                    20.00  30.00  0  0 0.250 243.0000  50.00 1.00000 0\n"
                  " BTW  m.b1                    20.00  30.00  0  0 0.250 243.0000  50.00 1.00000 0\n"
                  " BTW  m.b1                    20.00  30.00  0  0 0.250 243.0000  50.00 1.00000 0\n"
                  "\n"
                  " PMI  p5c25.p4711              0.00  25.00  0  0 0.250   0.0000   0.00 0.00000 0\n"
                  "\n"
                  " PMI  p5c25.p4711              0.00  25.00  0  0 0.250   0.0000   0.00 0.00000 0\n"
                  "\n"
                  " XXX  odd                      1.00  25.00  0  0 0.250  81.0000   0.00 1.00000 0\n");
}

TEST(RampCfgWrite, WrittenFileReadsBackTheSameEntries)
{
    const rr_ramp_cfg_t entries[] = {
        entry(0, 0, "d10s81c25.b12345", 10, 25),
        entry(17, 2, "+", 5.5f, 30, 243, 50, 1),
        entry(1, 0, "p5c25.p4711", 0, 25, 0),
    };
    TempDir dir;
    std::string path = dir.file("rampcfg.txt");
    ASSERT_EQ(rr_write_ramp_cfg(path.c_str(), entries, 3), 0);
    rr_ramp_cfg_t *got = nullptr;
    int count = 0;
    // The reader returns its own array of entries, released through u_free_hook below and compared
    // position by position with the entries written.
    ASSERT_EQ(rr_read_ramp_cfg(path.c_str(), &got, &count), 0);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].RampType, entries[i].RampType);
        EXPECT_EQ(got[i].WavelenIndex, entries[i].WavelenIndex);
        EXPECT_STREQ(got[i].FileName, entries[i].FileName);
        // Exact float comparison holds because every value chosen here, such as the 5.5 scan
        // length, prints without loss at the writer's precision.
        EXPECT_EQ(got[i].ScanLen, entries[i].ScanLen);
        EXPECT_EQ(got[i].CameraRate, entries[i].CameraRate);
        EXPECT_EQ(got[i].RampSlope, entries[i].RampSlope);
        EXPECT_EQ(got[i].ObjMag, entries[i].ObjMag);
        EXPECT_EQ(got[i].Hide, entries[i].Hide);
    }
    u_free_hook(got);
}

TEST(RampCfgWrite, FailuresLeaveTheTargetAsItWas)
{
    TempDir dir;
    const rr_ramp_cfg_t e = entry(0, 0, "a", 10, 25);
    // Null entries or a null path are refused as invalid parameters; a path inside a directory
    // that does not exist cannot be opened.
    EXPECT_EQ(rr_write_ramp_cfg(dir.file("x").c_str(), nullptr, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_cfg(nullptr, &e, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_cfg(dir.file("no/such/dir/x").c_str(), &e, 1), ERR_CANT_OPEN_FILE);

    // A write that runs out of room: the old file stays and no temporary is left.
    std::string path = dir.file("rampcfg.txt");
    write_file(path, "the configuration that was there");
#if defined(_WIN32)
    // Windows has no per-process file-size limit to make the write run out of room;
    // the platform suite fails a replace there by other means.
    GTEST_SKIP() << "no file-size limit to provoke a failed write on Windows";
#else
    // Runs only in the death-test child. SIGXFSZ is ignored, so passing the 300-byte size limit
    // makes the write fail instead of killing the process; header_block alone is longer than 300
    // bytes. std::_Exit hands the return code out as the exit status without running destructors,
    // so the child's TempDir does not remove the directory the parent inspects next.
    auto write_with_small_limit = [&] {
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = 300;
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lim);
        std::_Exit(rr_write_ramp_cfg(path.c_str(), &e, 1));
    };
    EXPECT_EXIT(write_with_small_limit(), ::testing::ExitedWithCode(ERR_CANT_WRITE_FILE), "");
    EXPECT_EQ(read_file(path), "the configuration that was there");
    // Exactly one directory entry, the target itself, shows that no temporary file was left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
#endif
}

} // namespace
