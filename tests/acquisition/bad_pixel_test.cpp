/*
 * Tests the bad-pixel file reader, its bounded form and gen_cam_ped_filename's loading of blocks
 * into a system record. A table of files drives the reader through accepted layouts and each
 * rejection. For each, it checks the return code, the block count, the pixel count per block and
 * the start of the error message. Separate tests check the values parsed into a block, the caps on
 * the block array and message buffer, and how the record picks its file from the serial number or
 * an explicit name. They also check that a reload replaces the earlier blocks.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/directories.h"
#include "qx/acquisition.h"
#include "test_support.h"

namespace qx::test {
namespace {

// rc and count are the expected return and block count. pixels lists the expected pixel count for
// each block in order.
struct Case {
    const char *name;
    std::string text;
    int rc;
    int count;
    std::vector<int> pixels; // per block
    const char *message;     // expected text after the file line, or null
};

TEST(BadPixelFile, ReaderTable)
{
    // A "[" line opens a block with grab mode, a second value, width, height and rate. The "x y"
    // lines after it are its pixels, and '#' and blank lines are skipped. Every failing case
    // expects a count of 0, even when a block was read before the error.
    const Case cases[] = {
        {"two blocks",
         "# camera\n[ 1 0 640 480 60\n10 20\n\n11 21\n[ 2 1 320 240 30.5\n5 5\n",
         0,
         2,
         {2, 1},
         nullptr},
        {"empty block", "[ 0 0 10 10 0\n", 0, 1, {0}, nullptr},
        {"empty file", "", 0, 0, {}, nullptr},
        {"coordinate first",
         "5 5\n[ 1 0 640 480 60\n",
         ERR_CB_FILE_INVALID,
         0,
         {},
         "Error in line 1\r\nMissing camera information.\r\n"},
        {"x equal to size x",
         "[ 1 0 640 480 60\n640 1\n",
         ERR_CB_FILE_INVALID,
         0,
         {},
         "Error in line 2:\r\n  640 1\n"},
        {"grab mode above 10",
         "[ 11 0 640 480 60\n",
         ERR_CB_FILE_INVALID,
         0,
         {},
         "Error in line 1:\r\n  [ 11 0"},
        {"rate above 500", "[ 1 0 640 480 501\n", ERR_CB_FILE_INVALID, 0, {}, "Error in line 1:\r\n"},
        {"missing size", "[ 1 0 640\n", ERR_CB_FILE_INVALID, 0, {}, "Error in line 1:\r\n"},
        {"long line",
         "[ 1 0 640 480 60\n" + std::string(101, ' ') + "\n",
         ERR_CB_FILE_INVALID,
         0,
         {},
         "Error in line 2\r\nLine longer than 100 characters\r\n"},
        // A carriage return is one of the line's 100 characters.
        {"100 characters and CR",
         "[ 1 0 640 480 60\r\n1 2" + std::string(97, ' ') + "\r\n",
         ERR_CB_FILE_INVALID,
         0,
         {},
         "Error in line 2\r\nLine longer than 100 characters\r\n"},
        {"99 characters and CR",
         "[ 1 0 640 480 60\r\n1 2" + std::string(96, ' ') + "\r\n",
         0,
         1,
         {1},
         nullptr},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bpix.dat");
        write_file(path, c.text);
        acq_cam_bad_block_t blocks[ACQ_CAM_BAD_MAX_BLOCKS] = {};
        char message[ACQ_CAM_BAD_MSG_SIZE];
        // -1 shows whether the reader set the count, including on failure.
        int count = -1;
        EXPECT_EQ(acq_read_cam_bad_file(path.c_str(), blocks, &count, message), c.rc);
        EXPECT_EQ(count, c.count);
        for (int i = 0; i < count && i < static_cast<int>(c.pixels.size()); ++i)
            EXPECT_EQ(blocks[i].numPixels, c.pixels[static_cast<std::size_t>(i)]);
        if (c.message) {
            const std::string head = "Error reading bad pixel file \"" + path + "\"\r\n";
            // rfind at position 0 tests that the message starts with the header naming the path,
            // followed by the case's own text.
            EXPECT_EQ(std::string(message).rfind(head + c.message, 0), 0u) << message;
        }
        // Freed after each case so the next case starts from the zeroed blocks of a fresh array.
        acq_free_cam_bad_blocks(blocks, count);
    }
}

TEST(BadPixelFile, BlockValues)
{
    TempDir dir;
    const std::string path = dir.file("bpix.dat");
    // The text between '[' and the numbers is skipped, so "[cam 3 2 ..." still gives grab mode 3.
    write_file(path, "[cam 3 2 640 480 59.94\n10 20\n639 479\n[ 4 0 32 16 30\n0 0\n");
    acq_cam_bad_block_t blocks[ACQ_CAM_BAD_MAX_BLOCKS] = {};
    char message[ACQ_CAM_BAD_MSG_SIZE];
    int count = 0;
    ASSERT_EQ(acq_read_cam_bad_file(path.c_str(), blocks, &count, message), 0) << message;
    ASSERT_EQ(count, 2);
    EXPECT_EQ(blocks[0].grabMode, 3);
    EXPECT_EQ(blocks[0].grabUnder, 2);
    EXPECT_EQ(blocks[0].sizeX, 640);
    EXPECT_EQ(blocks[0].sizeY, 480);
    EXPECT_DOUBLE_EQ(blocks[0].grabRate, 59.94);
    ASSERT_EQ(blocks[0].numPixels, 2);
    EXPECT_EQ(blocks[0].pixels[1].x, 639);
    EXPECT_EQ(blocks[0].pixels[1].y, 479);
    EXPECT_EQ(blocks[0].pixels[1].value, 0.0f);
    EXPECT_EQ(blocks[1].grabMode, 4);
    EXPECT_EQ(blocks[1].numPixels, 1);
    acq_free_cam_bad_blocks(blocks, count);
}

TEST(BadPixelFile, CapacitiesAreKept)
{
    TempDir dir;
    const std::string path = dir.file("bpix.dat");
    write_file(path, "[ 1 0 8 8 1\n[ 1 0 8 8 1\n[ 1 0 8 8 1\n");
    acq_cam_bad_block_t blocks[2] = {};
    char message[16];
    int count = -1;
    // The file holds three blocks but only two fit, so the read fails, and a 16-byte message
    // buffer keeps 15 characters and the null.
    EXPECT_EQ(acq_read_cam_bad_file_n(path.c_str(), blocks, 2, &count, message, sizeof message),
              ERR_CB_FILE_INVALID);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::strlen(message), 15u); // cut to the buffer
    EXPECT_EQ(acq_read_cam_bad_file_n("/nonexistent/bpix.dat", blocks, 2, &count, message, sizeof message),
              ERR_CANT_OPEN_FILE);
    // The open error is likewise cut to 15 characters.
    EXPECT_EQ(std::string(message), "Cannot open cam");
}

TEST(BadPixelFile, RecordKeepsTheBlocksOfItsFile)
{
    TempDir dir;
    // The old value is saved here and restored by hand at the end.
    const char *old = std::getenv("QX_CONFIG_DIR");
    const std::string saved = old ? old : "";
    setenv("QX_CONFIG_DIR", dir.path().c_str(), 1);
    common::reset_directories();
    sys_info_t r{};
    r.sysSerial = 4711;
    char path[512];
    EXPECT_EQ(gen_cam_ped_filename(&r, path, sizeof path), 0); // cameraBpix clear: nothing read
    EXPECT_EQ(r.acq.numCamBadBlocks, 0);
    r.cameraBpix = 1;
    CapturedMessages m;
    // With cameraBpix set and no file name, the name is bpix_<serial>.dat in the config directory.
    // The path is reported even when the file is missing.
    EXPECT_EQ(gen_cam_ped_filename(&r, path, sizeof path), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(std::string(path), dir.file("bpix_4711.dat"));
    EXPECT_EQ(m.text(), "Cannot open camera bad file \"" + dir.file("bpix_4711.dat") + "\"\r\n");
    write_file(dir.file("bpix_4711.dat"), "[ 1 0 8 8 1\n1 1\n[ 1 0 8 8 1\n");
    ASSERT_EQ(gen_cam_ped_filename(&r, path, sizeof path), 0);
    EXPECT_EQ(r.acq.numCamBadBlocks, 2);
    char name[] = "mine.dat";
    // A bare name is taken from the config directory, as the path checked below shows.
    r.cameraBpixFile = name;
    write_file(dir.file("mine.dat"), "[ 1 0 8 8 1\n2 2\n3 3\n");
    ASSERT_EQ(gen_cam_ped_filename(&r, path, sizeof path), 0); // the old blocks are released
    EXPECT_EQ(std::string(path), dir.file("mine.dat"));
    ASSERT_EQ(r.acq.numCamBadBlocks, 1);
    EXPECT_EQ(r.acq.camBadBlocks[0].numPixels, 2);
    // The pixel lists are freed first, then the array the record holds.
    acq_free_cam_bad_blocks(r.acq.camBadBlocks, r.acq.numCamBadBlocks);
    u_free_hook(r.acq.camBadBlocks);
    // Cleared because it points at a local array that is about to go away.
    r.cameraBpixFile = nullptr;
    if (old)
        setenv("QX_CONFIG_DIR", saved.c_str(), 1);
    else
        unsetenv("QX_CONFIG_DIR");
    common::reset_directories();
}

} // namespace
} // namespace qx::test
