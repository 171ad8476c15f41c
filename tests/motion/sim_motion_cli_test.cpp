// qx-sim-motion as a host developer starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qx::test::TempDir;

// Runs the program with input as its standard input.
qx::test::ProgramResult run(std::vector<std::string> args, const TempDir &dir, const std::string &input = "")
{
    // The shell takes input as $1, shifts it away and pipes it with printf '%s' into the rest of
    // the arguments. The program sees the input byte for byte, without a newline added or escapes
    // expanded, and then gets end of input. The second "sh" fills $0.
    args.insert(args.begin(), {"sh", "-c", "input=$1; shift; printf '%s' \"$input\" | \"$@\"", "sh", input,
                               QX_SIM_MOTION_PROGRAM});
    return qx::test::run_program("/bin/sh", args, dir);
}

TEST(SimMotionCli, PrintsItsPortAndStopsAtTheEndOfInput)
{
    TempDir dir;
    const std::string cfg = dir.file("stage.cfg");
    qx::test::write_file(cfg, "AXIS 0\nNAME X\nGOT_AXIS 1\n");
    qx::test::ProgramResult r = run({"--config", cfg, "--fw", "1.9"}, dir,
                                    "pos 0 120\nstatus\nfault nak 2\nfault late 2000\nbogus\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The first thing printed is the simulated port's path, which starts with /dev/, before any
    // reply.
    EXPECT_EQ(r.out.rfind("/dev/", 0), 0u) << r.out;
    // "pos 0 120" answers ok, and status then reports axis 0 at position 120.
    EXPECT_NE(r.out.find("\nok\naxis 0 X pos 120 status 2 error 0 home 0\n"), std::string::npos) << r.out;
    // Each fault command answers ok, and an unknown line gets an error reply without ending the
    // program; it still exits 0 at end of input.
    EXPECT_NE(r.out.find("ok\nok\nerror: not understood: bogus\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    // Axis number 9 is refused as out of range: exit 1, with the error code on stderr.
    qx::test::write_file(cfg, "AXIS 9\n");
    r = run({"--config", cfg}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERR_PARAM_OUT_OF_RANGE"), std::string::npos) << r.err;

    for (const auto &args :
         std::vector<std::vector<std::string>>{{}, {"--fw", "x", "--config", cfg}, {"-q"}}) {
        r = run(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: "), std::string::npos);
    }
    r = run({"--version"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("qx-sim-motion (qx) ", 0), 0u) << r.out;
}

} // namespace
