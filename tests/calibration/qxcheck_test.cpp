/*
 * Runs the qxcheck program as a child process on example calibration files and checks its exit
 * status, standard output and standard error. Valid files must pass, and their written output must
 * read back and write out again to the same bytes. A file with a bad value must fail with status
 * 1, with the parse details on stdout and the error code on stderr. Output lost to a full device
 * must be reported as a write error, and bad argument lists must exit with status 2 and print the
 * usage line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Puts the program name in front as argv[0], so callers pass only the real arguments; dir is
// handed on unchanged to run_program.
qx::test::ProgramResult run(std::vector<std::string> args, const qx::test::TempDir &dir)
{
    args.insert(args.begin(), "qxcheck");
    return qx::test::run_program(QX_QXCHECK_PATH, args, dir);
}

std::string example(const char *name)
{
    // The example directory comes from QX_CAL_EXAMPLES, which is fixed when the tests are built,
    // so the paths in the expected messages match the ones passed in.
    return std::string(QX_CAL_EXAMPLES) + "/" + name;
}

TEST(Qxcheck, ValidFilesPassAndWriteBack)
{
    qx::test::TempDir dir;
    for (const char *name :
         {"xrtv_pifoc.cal", "tvr_wave_monitor.cal", "can_lyra.cal", "tundra.cal", "ftp_system.cal"}) {
        SCOPED_TRACE(name);
        std::string out = dir.file(std::string(name) + ".norm");
        qx::test::ProgramResult r = run({"cal", example(name), "-o", out}, dir);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Reading system calibration file: \"" + example(name) + "\"\n");
        EXPECT_EQ(r.err, "");
        // the normalised file is itself valid and normalises to the same bytes
        std::string again = out + ".again";
        // This second run reads the file the first run wrote, so it fails if the writer emits
        // anything its own reader rejects.
        EXPECT_EQ(run({"cal", out, "-o", again}, dir).status, 0);
        EXPECT_EQ(qx::test::read_file(again), qx::test::read_file(out));
    }
}

TEST(Qxcheck, InvalidFilesFail)
{
    qx::test::TempDir dir;
    std::string bad = dir.file("bad.cal");
    // The value 9 is outside the range [0,7], so the run must exit with 1. The detailed report and
    // the line number go to stdout, and only the error code goes to stderr.
    qx::test::write_file(bad, "Unit 9\n");
    qx::test::ProgramResult r = run({"cal", bad}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Reading system calibration file: \"" + bad +
                         "\"\nError(s) reading system calibration file \"" + bad +
                         "\":\n9 out of range [0,7]\nError in line 1.\n");
    EXPECT_EQ(r.err, "qxcheck: " + bad + ": ERR_SB_CALFILE_INVALID\n");

    // an incomplete record is refused by the writer and nothing is written
    std::string out = dir.file("out.cal");
    // This record parses but has no camera type, so the refusal comes from the writer. The test
    // checks only that the message appears somewhere and that no output file was created.
    qx::test::write_file(bad, "BriskTV 1 1 100\nVersion None 0 TVR\nInstrComm C\nLLC Target 99\n");
    r = run({"cal", bad, "-o", out}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Camera Type undefined."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(Qxcheck, LostOutputIsAnError)
{
    // Writes to /dev/full fail with ENOSPC, so redirecting stdout there shows whether the program
    // checks its output as it exits. The test is skipped where the device does not exist.
    if (!std::filesystem::is_character_file("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    qx::test::TempDir dir;
    // Runs both a normal check and --help, so a failed write must be reported on the success path
    // and on the help path alike. The example path is single-quoted because it goes through the
    // shell.
    for (const std::string &args : {"cal '" + example("xrtv_pifoc.cal") + "'", std::string("--help")}) {
        SCOPED_TRACE(args);
        qx::test::ProgramResult r = qx::test::run_program(
            "/bin/sh", {"sh", "-c", "'" QX_QXCHECK_PATH "' " + args + " > /dev/full"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qxcheck: write error: No space left on device\n");
    }
}

TEST(Qxcheck, Usage)
{
    qx::test::TempDir dir;
    // The four cases are no arguments, a missing file, an unknown command and an extra positional
    // argument. Each must exit with 2 and print the usage line on stderr, while --help exits with
    // 0.
    for (auto args : {std::vector<std::string>{}, {"cal"}, {"nothing", "x"}, {"cal", "a", "b"}}) {
        qx::test::ProgramResult r = run(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("qxcheck cal FILE [-o OUT]"), std::string::npos);
    }
    EXPECT_EQ(run({"--help"}, dir).status, 0);
}

} // namespace
