// Every writer aimed at something that is not a regular file: a FIFO or a character
// device gets the bytes as a stream and stays what it was; a directory or a socket is
// refused with the writer's create error; a device that fails the write gives the
// writer's write error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pty.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::TempDir;

struct Writer {
    const char *name;
    int (*write)(const std::string &target);
    int create_error;
    int write_error;
    const char *starts_with; // what the stream receives first
};

int write_ramp(const std::string &target)
{
    rr_ramp_hdr_t hdr{};
    hdr.nPoints = 3;
    const uint16_t points[3] = {1, 2, 3};
    return rr_write_ramp_file(target.c_str(), &hdr, points);
}

int write_cal(const std::string &target)
{
    return sb_writeCal(2, target.c_str());
}

int write_ramp_cfg(const std::string &target)
{
    rr_ramp_cfg_t entry{};
    std::strcpy(entry.FileName, "swli.ramp");
    entry.ScanLen = 10.0f;
    return rr_write_ramp_cfg(target.c_str(), &entry, 1);
}

// A log over its size limit: a regular file would be trimmed through a file beside it.
int write_log(const std::string &target)
{
    return u_log_to_file(target.c_str(), "entry\n", 1, 1);
}

const Writer writers[] = {
    {"ramp file", write_ramp, ERR_CANT_CREATE_FILE, ERR_CANT_WRITE_FILE, "RAMQ"},
    // the calibration is written to a temporary file first, then copied: a target
    // that cannot take it fails the copy
    {"calibration", write_cal, ERR_CANT_WRITE_FILE, ERR_CANT_WRITE_FILE, "# Kelm System Calibration File\n"},
    {"ramp configuration", write_ramp_cfg, ERR_CANT_OPEN_FILE, ERR_CANT_WRITE_FILE,
     "# Kaltrane Ramp Configuration File\n"},
    {"log trim", write_log, ERR_FILE_IO, ERR_FILE_IO, "entry\n"},
};

class SpecialTargets : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string cal = dir.file("source.cal");
        qx::test::write_file(cal, "# Kelm System Calibration File\n"
                                  "BriskTV  11  05  1234\n"
                                  "Version  Matrox  2  TVR\n"
                                  "InstrComm  COM1\n"
                                  "Camera Type XC77\n"
                                  "LLC Target 150\n");
        ASSERT_EQ(sb_readCal(2, cal.c_str()), 0);
    }
    void TearDown() override { sb_readCal(2, "+DEFAULTS"); }

    TempDir dir;
    qx::test::CapturedMessages messages;
};

std::string drain(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST_F(SpecialTargets, FifoGetsTheBytesAndStaysAFifo)
{
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        const std::string fifo = dir.file(std::string("fifo-") + w.name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The reader is there before the writer opens; everything fits the pipe.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(w.write(fifo), 0) << messages.text();
        const std::string got = drain(reader);
        ::close(reader);
        EXPECT_EQ(got.rfind(w.starts_with, 0), 0u) << got;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
        // nothing is left beside the target
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 2u + static_cast<std::size_t>(&w - writers));
    }
}

TEST_F(SpecialTargets, CharacterDevicesAreWrittenAsStreamsWithEveryWriteChecked)
{
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        qx::sim::Pty pty;
        ASSERT_EQ(w.write(pty.slave_path()), 0) << messages.text();
        const auto bytes = pty.read_some(1000);
        const std::string got(bytes.begin(), bytes.end());
        EXPECT_EQ(got.rfind(w.starts_with, 0), 0u) << got;
        EXPECT_TRUE(std::filesystem::is_character_file(pty.slave_path()));

        // Only once the stream path is shown to hold is a device that refuses every
        // write tried: a writer that renamed over it would destroy it.
        if (!std::filesystem::is_character_file("/dev/full"))
            continue;
        EXPECT_EQ(w.write("/dev/full"), w.write_error);
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
}

TEST_F(SpecialTargets, DirectoriesAndSocketsAreRefused)
{
    const std::string subdir = dir.file("subdir");
    std::filesystem::create_directory(subdir);

    const std::string socket_path = dir.file("sock");
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.write(subdir), w.create_error);
        EXPECT_TRUE(std::filesystem::is_directory(subdir));
        EXPECT_EQ(w.write(socket_path), w.create_error);
        EXPECT_TRUE(std::filesystem::is_socket(socket_path));
    }
    ::close(sock);
    // nothing was left beside the targets
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 3u); // source.cal, subdir, sock
}

} // namespace
