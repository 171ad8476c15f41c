// A host that runs with raised rights (set-user-id root, started by another user)
// takes no folder from the environment that user gave it: the folders name where the
// library's files, and code, are found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "other_user.h"
#include "test_support.h"

namespace {

TEST(SecureEnvironment, ARaisedProcessTakesNoFolderFromTheEnvironment)
{
    std::string why;
    const auto nobody = qx::test::other_user(why);
    if (!nobody)
        GTEST_SKIP() << why;
    qx::test::TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string probe = dir.file("probe");
    std::filesystem::copy_file(QX_SECURE_ENV_PROBE, probe);
    const std::string out = dir.file("out");
    // The user's part: run the probe with folders of the user's choosing.
    auto run = [&](mode_t mode) {
        EXPECT_EQ(chmod(probe.c_str(), mode), 0);
        qx::test::write_file(out, "");
        EXPECT_EQ(chown(out.c_str(), nobody->uid, nobody->gid), 0);
        qx::test::run_as(*nobody, [&] {
            const int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0 || dup2(fd, 1) < 0)
                return 1;
            setenv("QX_INSTALL_DIR", "/user/install", 1);
            setenv("QX_CONFIG_DIR", "/user/config", 1);
            execl(probe.c_str(), probe.c_str(), static_cast<char *>(nullptr));
            return 2;
        });
        return qx::test::read_file(out);
    };
    // as the user's own program, it takes them
    EXPECT_EQ(run(0755), "/user/install\n/user/config\n");
    // set-user-id root, it does not
    const std::string raised = run(04755);
    EXPECT_FALSE(raised.empty());
    EXPECT_EQ(raised.find("/user/"), std::string::npos) << raised;
}

} // namespace
