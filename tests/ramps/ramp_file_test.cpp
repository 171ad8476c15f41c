#include <gtest/gtest.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "qx/ramps.h"
#include "test_support.h"

namespace {

using qx::test::read_file;
using qx::test::TempDir;
using qx::test::write_file;

// The bytes of a file header: big-endian magic and nPoints, the rest zero.
std::string file_header(int32_t nPoints)
{
    std::string h(RR_RAMP_HDR_SIZE, '\0');
    const unsigned char magic[] = {0x52, 0x41, 0x4D, 0x51};
    std::memcpy(h.data(), magic, 4);
    auto n = static_cast<uint32_t>(nPoints);
    h[16] = static_cast<char>(n >> 24);
    h[17] = static_cast<char>(n >> 16);
    h[18] = static_cast<char>(n >> 8);
    h[19] = static_cast<char>(n);
    return h;
}

std::string points_bytes(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(i >> 8));
        s.push_back(static_cast<char>(i));
    }
    return s;
}

TEST(RampFileRead, ErrorsLeaveNoData)
{
    TempDir dir;
    struct Case {
        const char *what;
        std::string bytes;
        int want;
    } cases[] = {
        {"empty", "", ERR_PREMATURE_EOF},
        {"three bytes", "RAM", ERR_PREMATURE_EOF},
        {"wrong magic", std::string("XAMQ") + std::string(400, '\0'), ERR_NOT_A_RAMP_FILE},
        {"little-endian magic", std::string("QMAR") + std::string(400, '\0'), ERR_NOT_A_RAMP_FILE},
        {"100 bytes", file_header(0).substr(0, 100), ERR_PREMATURE_EOF},
        {"327 bytes", file_header(0).substr(0, 327), ERR_PREMATURE_EOF},
        {"999 of 1000 points", file_header(1000) + points_bytes(999), ERR_CORRUPT_RAMP_FILE},
        {"odd trailing byte", file_header(2) + points_bytes(1) + "x", ERR_CORRUPT_RAMP_FILE},
        // A damaged header may declare 2^31-1 points: refused without allocating them.
        {"huge nPoints", file_header(0x7FFFFFFF) + points_bytes(10), ERR_CORRUPT_RAMP_FILE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("r");
        write_file(path, c.bytes);
        rr_ramp_hdr_t hdr;
        auto *data = static_cast<uint16_t *>(u_malloc_hook(8)); // released by the reader
        EXPECT_EQ(rr_read_ramp_file(path.c_str(), &hdr, &data), c.want);
        EXPECT_EQ(data, nullptr);
    }
}

TEST(RampFileRead, ParametersAndMissingFile)
{
    TempDir dir;
    rr_ramp_hdr_t hdr;
    EXPECT_EQ(rr_read_ramp_file(dir.file("missing").c_str(), &hdr, nullptr), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(rr_read_ramp_file(dir.file("missing").c_str(), nullptr, nullptr), ERR_INVALID_PARAM);
    // No path is a missing argument, as the header lists it, not a file that failed.
    uint16_t *points = static_cast<uint16_t *>(u_malloc_hook(4));
    EXPECT_EQ(rr_read_ramp_file(nullptr, &hdr, &points), ERR_INVALID_PARAM);
    EXPECT_EQ(points, nullptr) << "the caller's buffer is released as for any failed read";
    // a directory is no file to read, however the system lets it be opened
    EXPECT_EQ(rr_read_ramp_file(dir.path().string().c_str(), &hdr, nullptr), ERR_CANT_OPEN_FILE);
}

TEST(RampFileRead, ZeroPointsAndHeaderOnlyReads)
{
    TempDir dir;
    std::string path = dir.file("r");
    write_file(path, file_header(0));
    rr_ramp_hdr_t hdr;
    uint16_t *data = nullptr;
    ASSERT_EQ(rr_read_ramp_file(path.c_str(), &hdr, &data), 0);
    EXPECT_EQ(hdr.magicNumber, RR_RAMP_MAGIC);
    EXPECT_EQ(data, nullptr);

    // Without a data pointer only the header is read, so missing points do not matter.
    write_file(path, file_header(50));
    ASSERT_EQ(rr_read_ramp_file(path.c_str(), &hdr, nullptr), 0);
    EXPECT_EQ(hdr.nPoints, 50);

    // Bytes after the points are ignored; negative counts read no points.
    write_file(path, file_header(3) + points_bytes(3) + "trailing");
    ASSERT_EQ(rr_read_ramp_file(path.c_str(), &hdr, &data), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[2], 2);
    write_file(path, file_header(-5) + points_bytes(3));
    ASSERT_EQ(rr_read_ramp_file(path.c_str(), &hdr, &data), 0);
    EXPECT_EQ(data, nullptr);
}

rr_ramp_hdr_t sample_header()
{
    rr_ramp_hdr_t h{};
    h.rampType = 17;
    h.pztID = -3;
    h.nPoints = 3;
    h.sampleClkFreq = 12.5f;
    h.scanCal = 1.0f;
    h.fringesPerFrame = 0.25f;
    h.objMag = 50.0f;
    h.wavelenSelect = 0x01020304;
    h.rampRising = 1;
    h.polar = '+';
    std::memcpy(h.spare, "kept", 4);
    return h;
}

TEST(RampFileWrite, ByteOrderOnDiskAndRoundTrip)
{
    TempDir dir;
    std::string path = dir.file("rt");
    rr_ramp_hdr_t h = sample_header();
    const uint16_t pts[] = {0x1234, 0, 0xFFFF};
    ASSERT_EQ(rr_write_ramp_file(path.c_str(), &h, pts), 0);
    EXPECT_EQ(h.magicNumber, 0); // the caller's header is not changed

    std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), RR_RAMP_HDR_SIZE + 6u);
    auto at = [&](size_t off) {
        return std::vector<unsigned char>(bytes.begin() + off, bytes.begin() + off + 4);
    };
    using V = std::vector<unsigned char>;
    EXPECT_EQ(at(0), (V{0x52, 0x41, 0x4D, 0x51}));
    EXPECT_EQ(at(8), (V{0xFF, 0xFF, 0xFF, 0xFD}));   // big-endian int
    EXPECT_EQ(at(160), (V{0x3F, 0x80, 0x00, 0x00})); // scanCal 1.0, big-endian
    EXPECT_EQ(at(168), (V{0x00, 0x00, 0x80, 0x3E})); // fringesPerFrame 0.25, little-endian
    EXPECT_EQ(at(176), (V{0x04, 0x03, 0x02, 0x01})); // little-endian block is copied as is
    EXPECT_EQ(at(184), (V{0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(static_cast<unsigned char>(bytes[328]), 0x12);
    EXPECT_EQ(static_cast<unsigned char>(bytes[329]), 0x34);

    rr_ramp_hdr_t back;
    uint16_t *data = nullptr;
    ASSERT_EQ(rr_read_ramp_file(path.c_str(), &back, &data), 0);
    h.magicNumber = RR_RAMP_MAGIC;
    EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(0, std::memcmp(data, pts, sizeof pts));
    u_free_hook(data);
}

TEST(RampFileWrite, FailuresKeepTheExistingFile)
{
    TempDir dir;
    rr_ramp_hdr_t h = sample_header();
    const uint16_t pts[] = {1, 2, 3};
    EXPECT_EQ(rr_write_ramp_file(dir.file("x").c_str(), &h, nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_file(dir.file("x").c_str(), nullptr, pts), ERR_INVALID_PARAM);
    EXPECT_EQ(rr_write_ramp_file(dir.file("no/such/dir").c_str(), &h, pts), ERR_CANT_CREATE_FILE);
    EXPECT_EQ(rr_write_ramp_file(dir.path().string().c_str(), &h, pts), ERR_CANT_CREATE_FILE);

    // Overwriting replaces the file whole; no temporary file is left beside it.
    std::string path = dir.file("r");
    write_file(path, "old contents");
#if !defined(_WIN32) // Windows files have no permission bits to keep
    chmod(path.c_str(), 0640);
#endif
    ASSERT_EQ(rr_write_ramp_file(path.c_str(), &h, pts), 0);
    EXPECT_EQ(read_file(path).size(), RR_RAMP_HDR_SIZE + 6u);
#if !defined(_WIN32)
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(RampFileWrite, ALinkedTargetStaysALink)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Wine cannot create symbolic links (Windows needs a privilege for them)";
#endif
    TempDir dir;
    std::string real = dir.file("real.ramp"), link = dir.file("link.ramp");
    write_file(real, "old");
    std::filesystem::create_symlink(real, link);
    rr_ramp_hdr_t h = sample_header();
    const uint16_t pts[] = {1, 2, 3};
    ASSERT_EQ(rr_write_ramp_file(link.c_str(), &h, pts), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(real).size(), RR_RAMP_HDR_SIZE + 6u);
}

TEST(RampFileWrite, WriteFailingPartWayLeavesTheTargetIntact)
{
#if defined(_WIN32)
    // Windows has no per-process file-size limit to make the write run out of room;
    // the platform suite fails a replace there by other means.
    GTEST_SKIP() << "no file-size limit to provoke a failed write on Windows";
#else
    TempDir dir;
    std::string path = dir.file("r");
    write_file(path, "the ramp that was there");
    std::vector<uint16_t> pts(100000, 7);
    rr_ramp_hdr_t h = sample_header();
    h.nPoints = static_cast<int32_t>(pts.size());
    // In a child whose files may not grow past 1000 bytes, the write runs out of room
    // after the header.
    auto write_with_small_limit = [&] {
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = 1000;
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lim);
        std::_Exit(rr_write_ramp_file(path.c_str(), &h, pts.data()));
    };
    EXPECT_EXIT(write_with_small_limit(), ::testing::ExitedWithCode(ERR_CANT_WRITE_FILE), "");
    EXPECT_EQ(read_file(path), "the ramp that was there");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
#endif
}

} // namespace
