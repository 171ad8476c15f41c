// Register transfers through the device interface and the driver library stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qx/power.h"
#include "rtiosim.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

// Checks register transfers made through rtio_open, rtio_in_out and rtio_close against the rtiosim
// library, which models boards per unit number. SetUp selects the library through QX_RTIO_LIBRARY,
// resets rtiosim and places a Tundra board at unit 0 and an LCDMI card at unit 1. The tests seed
// board values, fail requests or registers, or unplug a unit, either through direct rtiosim calls
// or through text control lines. They then check the returned codes, the values read, the
// "win_err" messages and the log that transfers() reads back. rtiosim state persists between calls
// within a test, so the order of steps matters.
class Rtio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
        // Reset first so each test starts from the same two units, regardless of what earlier
        // tests changed.
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra,1=lcdmi"), 0);
    }
    std::vector<rtiosim_transfer_t> transfers(int unit)
    {
        // The first call, with a null buffer and a size of 0, returns the transfer count; the
        // second call fills a vector of exactly that size.
        std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(unit, nullptr, 0)));
        rtiosim_transfers(unit, t.data(), static_cast<int>(t.size()));
        return t;
    }
};

TEST_F(Rtio, OpenIsExclusiveAndCloseReleases)
{
    CapturedMessages msgs;
    qx_handle_t h = QX_INVALID_HANDLE, again = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(1, &h), 0);
    EXPECT_EQ(rtiosim_is_open(1), 1);
    // A second open of a unit that is already open fails and leaves the output handle at
    // QX_INVALID_HANDLE; unit 5 fails because no board is configured there.
    EXPECT_EQ(rtio_open(1, &again), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(again, QX_INVALID_HANDLE);
    EXPECT_EQ(rtio_open(5, &again), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(msgs.text(), "rtio_open failed: win_err = 32\nrtio_open failed: win_err = 2\n");
    ASSERT_EQ(rtio_close(h), 0);
    EXPECT_EQ(rtiosim_is_open(1), 0);
    msgs.clear();
    // Closing an already-closed handle fails with its own win_err, while an invalid handle is
    // refused with ERR_INVALID_PARAM.
    EXPECT_EQ(rtio_close(h), ERR_CANT_CLOSE_DEVICE);
    EXPECT_EQ(msgs.text(), "rtio_close failed: win_err = 6\n");
    EXPECT_EQ(rtio_close(QX_INVALID_HANDLE), ERR_INVALID_PARAM);
}

TEST_F(Rtio, TransfersCarryOperationRegisterAndValue)
{
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(1, &h), 0);
    // Seeds unit 1; the reads below find count 2 at register 8, status 0 at register 0 and signal
    // 3 at register 22.
    rtiosim_lcdmi_set_count(1, 2, -5);
    rtiosim_lcdmi_set_status(1, 0, 0xA5);
    rtiosim_lcdmi_set_signal(1, 3, 0xBEEF);
    uint32_t v = 0x12345678;
    ASSERT_EQ(rtio_in_out(RTIO_WRITE, h, 28, &v, 4), 0);
    v = 0x2C3;
    ASSERT_EQ(rtio_in_out(RTIO_WRITE, h, 12, &v, 2), 0);
    v = 0;
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 8, &v, 4), 0);
    // The count -5 comes back as 0xFFFFFFFB, so it is cast to int32_t to compare.
    EXPECT_EQ(static_cast<int32_t>(v), -5);
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 0, &v, 1), 0);
    EXPECT_EQ(v, 0xA5u);
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 22, &v, 2), 0);
    EXPECT_EQ(v, 0xBEEFu);
    const auto t = transfers(1);
    ASSERT_EQ(t.size(), 5u);
    // The log keeps each transfer's operation, register and value in call order; the operation
    // depends on direction and width: 4- and 2-byte writes log 6 and 5, and 4-, 1- and 2-byte
    // reads log 3, 1 and 2.
    const uint32_t expected[5][3] = {
        {6, 28, 0x12345678}, {5, 12, 0x2C3}, {3, 8, 0xFFFFFFFB}, {1, 0, 0xA5}, {2, 22, 0xBEEF}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].operation, expected[i][0]);
        EXPECT_EQ(t[i].reg, expected[i][1]);
        EXPECT_EQ(t[i].value, expected[i][2]);
    }
    // The 2-byte write to register 12 is kept on the card, not only in the log.
    EXPECT_EQ(rtiosim_lcdmi_written(1, 12), 0x2C3);
    EXPECT_EQ(rtio_close(h), 0);
}

TEST_F(Rtio, RefusedArgumentsAndFailingRequests)
{
    CapturedMessages msgs;
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(0, &h), 0);
    uint32_t v = 0;
    // Widths 0, 3 and 8, an invalid handle and a null value pointer are all refused before any
    // transfer is logged, and no message is written.
    for (int width : {0, 3, 8})
        EXPECT_EQ(rtio_in_out(RTIO_READ, h, 0, &v, width), ERR_INVALID_PARAM) << width;
    EXPECT_EQ(rtio_in_out(RTIO_READ, QX_INVALID_HANDLE, 0, &v, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 0, nullptr, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(transfers(0).size(), 0u);
    EXPECT_EQ(msgs.text(), "");

    // Only the second request after this call fails; the first and third succeed.
    rtiosim_fail_request(0, 2);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    EXPECT_EQ(v, 5u); // the Tundra board's type
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), ERR_RTIO);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    // Only reads of register 12 fail; register 13 is still readable, and -1 clears the failure.
    rtiosim_fail_register(0, 12);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), ERR_RTIO);
    rtiosim_fail_register(0, -1);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), 0);
    // After unplugging, requests fail with a different win_err than an injected failure gives.
    rtiosim_unplug(0);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), ERR_RTIO);
    EXPECT_EQ(msgs.text(), "rtio_in_out failed: win_err = 31\nrtio_in_out failed: win_err = 31\n"
                           "rtio_in_out failed: win_err = 1167\n");
    EXPECT_EQ(rtio_close(h), 0);
}

TEST_F(Rtio, ControlCommandsReachTheBoardsThroughTheDriver)
{
    CapturedMessages msgs;
    qx_handle_t h[2] = {QX_INVALID_HANDLE, QX_INVALID_HANDLE};
    ASSERT_EQ(rtio_open(0, &h[0]), 0);
    ASSERT_EQ(rtio_open(1, &h[1]), 0);
    struct Case {
        const char *text;
        int unit;
        uint32_t reg;
        int width;
        int rc;
        uint32_t value;
    } cases[] = {
        {"tundra 0 boardType 7", 0, 13, 1, 0, 7},
        {"tundra 0 versions 0x21  # firmware 2.1", 0, 12, 1, 0, 0x21},
        // Status A: zoom at end 0 (bit 2), the over-current latch (bit 4, shown with the
        // motor stopped), both supplies good (bits 6, 7).
        {"tundra 0 overCurrent 1\ntundra 0 zoomStall 1", 0, 0, 1, 0, 0x04 | 0x10 | 0x40 | 0x80},
        {"lcdmi-count 1 2 -5", 1, 8, 4, 0, 0xFFFFFFFB},
        {"lcdmi-status 1 0 0xA5", 1, 0, 1, 0, 0xA5},
        {"lcdmi-status 1 3 0x40", 1, 3, 1, 0, 0x40},
        {"lcdmi-signal 1 3 0xBEEF", 1, 22, 2, 0, 0xBEEF},
        {"fail-register 0 12", 0, 12, 1, ERR_RTIO, 0},
        {"fail-register 0 -1\n\nfail-request 0 2", 0, 12, 1, 0, 0x21},
        {"", 0, 12, 1, ERR_RTIO, 0}, // the second request
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(rtiosim_control(c.text), 0);
        uint32_t v = 0;
        ASSERT_EQ(rtio_in_out(RTIO_READ, h[c.unit], c.reg, &v, c.width), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
    // A refused line makes rtiosim_control return 1.
    ASSERT_EQ(rtiosim_control("lcdmi-velocity 0 1 10"), 1); // unit 0 is a Tundra board
    ASSERT_EQ(rtiosim_control("lcdmi-velocity 1 1 10\nzoom-polls 0 3\ntundra 0 running 1"), 0);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(rtio_in_out(RTIO_READ, h[1], 4, &first, 4), 0);
    ASSERT_EQ(rtio_in_out(RTIO_READ, h[1], 4, &second, 4), 0);
    // With a velocity of 10, each read of unit 1's register 4 returns 10 more than the read
    // before.
    EXPECT_EQ(second, first + 10);
    rtiosim_tundra_t t{};
    ASSERT_EQ(rtiosim_tundra_get(0, &t), 0);
    EXPECT_EQ(t.running, 1);
    // zoomStall is still 1 from the earlier status case, showing that control lines accumulate.
    EXPECT_EQ(t.zoomStall, 1);
    ASSERT_EQ(rtiosim_control("unplug 1"), 0);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h[1], 4, &first, 4), ERR_RTIO);
    EXPECT_EQ(rtio_close(h[0]), 0);
    EXPECT_EQ(rtio_close(h[1]), 0);
}

TEST_F(Rtio, RefusedControlLinesChangeNothing)
{
    // Unknown commands, bad units, out-of-range indices or values, and wrong argument counts are
    // each refused.
    const char *bad[] = {
        "tundra 0 dac 5",    "tundra 1 zoomAt 1", "tundra 0 zoomAt 256",    "lcdmi-count 0 1 5",
        "lcdmi-count 1 4 5", "lcdmi-count 1 0 5", "lcdmi-status 1 1 256",   "lcdmi-speed 1 1 5",
        "unplug 7",          "units 0=warp",      "units 0=tundra 1=lcdmi", "fail-request x 1",
        "zoom-polls 1 3",    "zoom-polls 0",      "fail-register 0 -2",     "open 0"};
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rtiosim_control(line), 1);
    }
    rtiosim_tundra_t t{};
    ASSERT_EQ(rtiosim_tundra_get(0, &t), 0);
    EXPECT_EQ(t.zoomAt, 0);
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(1, &h), 0); // still the LCDMI card, still plugged in
    uint32_t v = 1;
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 4, &v, 4), 0);
    // Register 4 still reads 0, so none of the refused lines changed unit 1's count.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(rtio_close(h), 0);
    // the lines after a refused one still apply
    EXPECT_EQ(rtiosim_control("tundra 0 stackFault 1\ntundra 0 bogus 1\ntundra 0 groundFault 1\n"), 1);
    ASSERT_EQ(rtiosim_tundra_get(0, &t), 0);
    EXPECT_EQ(t.stackFault, 1);
    EXPECT_EQ(t.groundFault, 1);
}

TEST_F(Rtio, ControlFileFromTheEnvironmentIsReadAtTheFirstOpen)
{
    qx::test::TempDir dir;
    const std::string control = dir.file("control.txt");
    // The comment line and the units and count lines are applied; the unparseable last line does
    // not undo them, so unit 3 opens and reads 77.
    qx::test::write_file(control, "# a card at unit 3 only\n"
                                  "units 3=lcdmi\n"
                                  "lcdmi-count 3 1 77\n"
                                  "not a command\n");
    ::setenv("QX_RTIOSIM_CONTROL", control.c_str(), 1);
    // rtiosim_reset runs after the variable is set; the file is read at the next open, not by the
    // reset.
    rtiosim_reset();
    CapturedMessages msgs;
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(3, &h), 0);
    uint32_t v = 0;
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 4, &v, 4), 0);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(rtio_close(h), 0);
    // read once: units set afterwards stay
    ASSERT_EQ(rtiosim_set_units("0=tundra"), 0);
    // The file is not read again, so set_units has replaced unit 3 and opening it fails.
    EXPECT_EQ(rtio_open(3, &h), ERR_CANT_OPEN_FILE);
    ASSERT_EQ(rtio_open(0, &h), 0);
    EXPECT_EQ(rtio_close(h), 0);
    // a reset forgets the file was read
    rtiosim_reset();
    ASSERT_EQ(rtio_open(3, &h), 0);
    EXPECT_EQ(rtio_close(h), 0);
    // a file that cannot be read leaves the units as they are
    ::setenv("QX_RTIOSIM_CONTROL", dir.file("missing.txt").c_str(), 1);
    rtiosim_reset();
    ASSERT_EQ(rtio_open(0, &h), 0);
    EXPECT_EQ(rtio_close(h), 0);
    ::unsetenv("QX_RTIOSIM_CONTROL");
}

} // namespace
