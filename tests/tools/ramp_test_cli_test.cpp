/*
 * Runs the ramp_test tool as a child process on ramp files written in SetUp and compares its exit
 * status, standard error and standard output with what is expected. Expected listings come from
 * listing(), which uses the library's own header printer, so the tests need the tool to match the
 * library, not a fixed header layout. Most runs start the program directly; the pipe and
 * full-device tests go through /bin/sh via shell().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::printed;
using qx::test::read_file;
using qx::test::TempDir;

// Runs ramp_test with the given arguments (argv[0] included), standard output and
// error captured separately.
qx::test::ProgramResult run(const std::vector<std::string> &argv, const TempDir &dir)
{
    // QX_RAMP_TEST_PATH is the tool's path from the build, while argv[0] is whatever the test
    // passes, so the name the tool prints is tested apart from where it lives.
    return qx::test::run_program(QX_RAMP_TEST_PATH, argv, dir);
}

class RampTestCli : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The header is zeroed except for the point count; a holds two points (1 and 65535) and b
        // one (42), which the dump tests expect back one per line.
        rr_ramp_hdr_t h{};
        h.nPoints = 2;
        const uint16_t a_pts[] = {1, 65535};
        ASSERT_EQ(rr_write_ramp_file(a_.c_str(), &h, a_pts), 0);
        h.nPoints = 1;
        const uint16_t b_pts[] = {42};
        ASSERT_EQ(rr_write_ramp_file(b_.c_str(), &h, b_pts), 0);
    }
    // What ramp_test prints for a file, with or without its data.
    std::string listing(const std::string &path, const char *data)
    {
        rr_ramp_hdr_t h;
        // The header is read back from the file so the expected text matches exactly what was
        // written; no buffer is given for the points.
        EXPECT_EQ(rr_read_ramp_file(path.c_str(), &h, nullptr), 0);
        // A listing is a "# path" line, then the header as rr_print_ramp_hdr prints it, then data,
        // which callers pass as the dumped points or as empty.
        return "# " + path + "\n" + printed([&](FILE *f) { rr_print_ramp_hdr(f, &h, nullptr, 1); }) + data;
    }
    TempDir dir_;
    std::string a_ = dir_.file("a.ramp");
    std::string b_ = dir_.file("b.ramp");
    const std::string usage_ = "Usage: ramp_test [-d] file ...\n-d to dump the data after the header\n";
};

TEST_F(RampTestCli, UsageCases)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        bool listsA;
    } cases[] = {
        {{}, 1, false},         {{"-d"}, 1, false},           {{"-"}, 1, false},
        {{"-x", a_}, 1, false}, {{a_, "-x", b_}, 1, true},    // a listed, then usage; b never read
        {{"--help"}, 1, false}, {{a_, "--version"}, 1, true}, // --version counts only first
    };
    for (const auto &c : cases) {
        // argv[0] carries a folder, yet usage must name only ramp_test.
        std::vector<std::string> argv{"/some/dir/ramp_test"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(argv));
        qx::test::ProgramResult r = run(argv, dir_);
        EXPECT_EQ(r.status, c.status);
        // Every case ends with usage on standard error and status 1; listsA marks the cases where
        // a was listed before the bad argument was reached.
        EXPECT_EQ(r.err, usage_);
        EXPECT_EQ(r.out, c.listsA ? listing(a_, "") : "");
    }
}

TEST_F(RampTestCli, VersionAsFirstArgument)
{
    qx::test::ProgramResult r = run({"/some/dir/ramp_test", "--version", a_}, dir_);
    EXPECT_EQ(r.status, 0);
    // QX_TEST_VERSION_TEXT is joined to the literals at compile time; a_ after --version is not
    // listed.
    EXPECT_EQ(r.out, "ramp_test (qx) " QX_TEST_VERSION_TEXT "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(RampTestCli, DumpSwitchesOnForFilesAfterIt)
{
    qx::test::ProgramResult r = run({"ramp_test", a_, "-d", b_}, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // -d applies from where it appears onward: a is listed without data, b with its point.
    EXPECT_EQ(r.out, listing(a_, "") + listing(b_, "42\n"));

    r = run({"ramp_test", "-dump", a_}, dir_); // anything after the d is ignored
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing(a_, "1\n65535\n"));
}

TEST_F(RampTestCli, UnreadableFileIsReportedAndTheRestListed)
{
    std::string missing = dir_.file("missing.ramp");
    std::string junk = dir_.file("junk");
    qx::test::write_file(junk, "not a ramp at all");
    // A file cut off in its points is unreadable even when its points are not dumped.
    std::string cut = dir_.file("cut.ramp");
    std::string whole = read_file(a_);
    // One byte short of the whole file, so the cut falls in the points.
    qx::test::write_file(cut, whole.substr(0, whole.size() - 1));
    qx::test::ProgramResult r = run({"ramp_test", missing, a_, junk, cut}, dir_);
    // Any unreadable file makes the status 1, yet each error is reported in order and the good
    // file a is still listed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error reading ramp file " + missing + "\nError reading ramp file " + junk +
                         "\nError reading ramp file " + cut + "\n");
    EXPECT_EQ(r.out, listing(a_, ""));
}

// Runs a shell command line with ramp_test named RAMP_TEST in it.
qx::test::ProgramResult shell(const std::string &line, const TempDir &dir)
{
    // The path sits in single quotes so spaces in it survive the shell.
    return qx::test::run_program("/bin/sh", {"sh", "-c", "RAMP_TEST='" QX_RAMP_TEST_PATH "'; " + line}, dir);
}

TEST_F(RampTestCli, APipeListsExactlyWhatTheFileLists)
{
#if defined(_WIN32)
    GTEST_SKIP() << "pipes the tool through a POSIX shell and reads /dev/stdin";
#endif
    qx::test::ProgramResult from_file = run({"ramp_test", "-d", a_}, dir_);
    ASSERT_EQ(from_file.status, 0);
    // Drops the "# path" line, which names the file differently in the two runs.
    const std::string body = from_file.out.substr(from_file.out.find('\n') + 1);
    qx::test::ProgramResult from_pipe = shell("cat '" + a_ + "' | \"$RAMP_TEST\" -d /dev/stdin", dir_);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(from_pipe.err, "");
    EXPECT_EQ(from_pipe.out, "# /dev/stdin\n" + body);

    // a pipe cut off in the header is an unreadable file, as a cut file is
    qx::test::ProgramResult cut = shell("head -c 100 '" + a_ + "' | \"$RAMP_TEST\" /dev/stdin", dir_);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "Error reading ramp file /dev/stdin\n");
}

TEST_F(RampTestCli, LostOutputIsAnError)
{
    if (!std::filesystem::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Writing to /dev/full fails with ENOSPC; the tool must notice the lost output and fail rather
    // than end with 0.
    qx::test::ProgramResult r = shell("\"$RAMP_TEST\" -d '" + a_ + "' > /dev/full", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ramp_test: write error: No space left on device\n");
}

TEST_F(RampTestCli, ProgramNameKeepsItsExtension)
{
    qx::test::ProgramResult r = run({"C:\\tools\\ramp_test.exe"}, dir_);
    EXPECT_EQ(r.status, 1);
    // The 36 characters reach the first character of the usage text's second line; the name is
    // what follows the last backslash, with its extension kept.
    EXPECT_EQ(r.err.substr(0, 36), "Usage: ramp_test.exe [-d] file ...\n-");
}

TEST_F(RampTestCli, ListsTheShippedSamples)
{
    std::string swli = std::string(QX_EXAMPLES_DIR) + "/ramps/d10s81c25.b12345";
    qx::test::ProgramResult r = run({"ramp_test", swli}, dir_);
    EXPECT_EQ(r.status, 0);
    // Only two header lines of a shipped sample are looked for, not the whole listing.
    EXPECT_NE(r.out.find("#   1-  4  magicNumber        = 1380011345\n"), std::string::npos);
    EXPECT_NE(r.out.find("#  85- 88  polar              = b\n"), std::string::npos);
}

} // namespace
