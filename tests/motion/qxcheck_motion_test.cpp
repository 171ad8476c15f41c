// qxcheck motion FILE [-c CAL], run as the service engineer runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qx::test::TempDir;

// Prepends "qxcheck" as argv[0] and runs the built binary with the temporary folder as context;
// args is taken by value, so the insert leaves the caller's list as it was.
qx::test::ProgramResult run(std::vector<std::string> args, const TempDir &dir)
{
    args.insert(args.begin(), "qxcheck");
    return qx::test::run_program(QX_QXCHECK_PATH, args, dir);
}

TEST(QxcheckMotion, SampleReadsClean)
{
    TempDir dir;
    const std::string sample = QX_EXAMPLES_DIR "/motion/xyz_stage.cfg";
    // The shipped sample must give exit 0, nothing on stderr and exactly one line: the
    // configuration's name and version, then each active axis as index=name.
    qx::test::ProgramResult r = run({"motion", sample}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, sample + ": configuration XYZ-STAGE 2.1, active axes: 0=X 1=Y 2=Z\n");
    EXPECT_EQ(r.err, "");
    // With a calibration file added, only the axis list is looked for, so other text may come
    // before it on the line.
    r = run({"motion", sample, "-c", QX_EXAMPLES_DIR "/cal/xrtv_pifoc.cal"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("active axes: 0=X 1=Y 2=Z\n"), std::string::npos) << r.out;
}

TEST(QxcheckMotion, RefusedFileAndArguments)
{
    TempDir dir;
    const std::string bad = dir.file("bad.cfg");
    qx::test::write_file(bad, "AXIS 0\nSTEPS_PER_REV 100\n");
    qx::test::ProgramResult r = run({"motion", bad}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "-***- ERR_PARAM_OUT_OF_RANGE in Line 2 of configuration file -***-\n");
    EXPECT_EQ(r.err, "qxcheck: " + bad + ": ERR_PARAM_OUT_OF_RANGE\n");

    r = run({"motion", bad, "-c", dir.file("nocal")}, dir);
    EXPECT_EQ(r.status, 1);
    // The missing calibration file must be the one named in the error, followed by an ERR_ code.
    EXPECT_NE(r.err.find("nocal: ERR_"), std::string::npos) << r.err;

    // No file, two files and an unknown option are each a usage error: exit 2, with the usage line
    // on stderr.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"motion"}, {"motion", "a", "b"}, {"motion", "-x"}}) {
        r = run(args, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("qxcheck motion FILE [-c CAL]"), std::string::npos) << r.err;
    }
}

} // namespace
