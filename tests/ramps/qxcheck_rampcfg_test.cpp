// qxcheck rampcfg FILE, run as the service engineer runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qx::test::TempDir;
using qx::test::write_file;

// The program name is put in front as argv[0], so callers pass only the subcommand and its
// arguments.
qx::test::ProgramResult run(std::vector<std::string> args, const qx::test::TempDir &dir)
{
    args.insert(args.begin(), "qxcheck");
    return qx::test::run_program(QX_QXCHECK_PATH, args, dir);
}

TEST(QxcheckRampcfg, ReportsTheReaderAndExitsWithItsVerdict)
{
    TempDir dir;
    const std::string sample = QX_EXAMPLES_DIR "/ramps/rampcfg.txt";
    qx::test::ProgramResult r = run({"rampcfg", sample}, dir);
    // The shipped sample exits 0 and prints only the count line.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sample + ": 7 ramp specs accepted\n");
    EXPECT_EQ(r.err, "");

    const std::string mixed = dir.file("mixed.txt");
    write_file(mixed, "SWLI a.b1 10 25 0 0 0.25 81 0 1\nSWLI b.b1 10 25 3 0 0.25 81 0 1\n");
    // A file where one line is refused exits 1. stdout carries the reader's report and then the
    // count of accepted specs.
    r = run({"rampcfg", mixed}, dir);
    EXPECT_EQ(r.status, 1) << "a file with a refused line is not valid";
    EXPECT_EQ(r.out, "Error reading ramp config file \"" + mixed +
                         "\"\n"
                         "Invalid CameraInterlace value 3 (field 5) in line 2:\n"
                         "  SWLI b.b1 10 25 3 0 0.25 81 0 1\n"
                         "The CameraInterlace value must be 0 or 1\n"
                         "Accepted 1 of 2 ramp specs in ramp config file \"" +
                         mixed + "\"\n" + mixed + ": 1 ramp specs accepted\n");

    const std::string empty = dir.file("empty.txt");
    write_file(empty, "# nothing here\n");
    r = run({"rampcfg", empty}, dir);
    EXPECT_EQ(r.status, 1);
    // rfind at position 0 tests that stdout begins with this line; the format help printed after
    // it is not compared.
    EXPECT_EQ(r.out.rfind("No acceptable ramp specs in ramp config file \"" + empty + "\"\n", 0), 0u)
        << r.out;
    // When the reader itself fails, stderr names the error code after the file path.
    EXPECT_EQ(r.err, "qxcheck: " + empty + ": ERR_CORRUPT_RAMP_CFG_FILE\n");

    const std::string missing = dir.file("missing.txt");
    r = run({"rampcfg", missing}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Cannot open ramp config file \"" + missing + "\"\n");
    EXPECT_EQ(r.err, "qxcheck: " + missing + ": ERR_CANT_OPEN_FILE\n");

    // No file, or more than one, exits 2 with the usage line on stderr.
    for (const auto &args : std::vector<std::vector<std::string>>{{"rampcfg"}, {"rampcfg", "a", "b"}}) {
        r = run(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("qxcheck rampcfg FILE"), std::string::npos) << r.err;
    }
}

} // namespace
