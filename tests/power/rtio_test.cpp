// Register transfers through the device interface and the driver library stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qx/power.h"
#include "rtiosim.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

class Rtio : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra,1=lcdmi"), 0);
    }
    std::vector<rtiosim_transfer_t> transfers(int unit)
    {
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
    EXPECT_EQ(rtio_open(1, &again), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(again, QX_INVALID_HANDLE);
    EXPECT_EQ(rtio_open(5, &again), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(msgs.text(), "rtio_open failed: win_err = 32\nrtio_open failed: win_err = 2\n");
    ASSERT_EQ(rtio_close(h), 0);
    EXPECT_EQ(rtiosim_is_open(1), 0);
    msgs.clear();
    EXPECT_EQ(rtio_close(h), ERR_CANT_CLOSE_DEVICE);
    EXPECT_EQ(msgs.text(), "rtio_close failed: win_err = 6\n");
    EXPECT_EQ(rtio_close(QX_INVALID_HANDLE), ERR_INVALID_PARAM);
}

TEST_F(Rtio, TransfersCarryOperationRegisterAndValue)
{
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(1, &h), 0);
    rtiosim_lcdmi_set_count(1, 2, -5);
    rtiosim_lcdmi_set_status(1, 0, 0xA5);
    rtiosim_lcdmi_set_signal(1, 3, 0xBEEF);
    uint32_t v = 0x12345678;
    ASSERT_EQ(rtio_in_out(RTIO_WRITE, h, 28, &v, 4), 0);
    v = 0x2C3;
    ASSERT_EQ(rtio_in_out(RTIO_WRITE, h, 12, &v, 2), 0);
    v = 0;
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 8, &v, 4), 0);
    EXPECT_EQ(static_cast<int32_t>(v), -5);
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 0, &v, 1), 0);
    EXPECT_EQ(v, 0xA5u);
    ASSERT_EQ(rtio_in_out(RTIO_READ, h, 22, &v, 2), 0);
    EXPECT_EQ(v, 0xBEEFu);
    const auto t = transfers(1);
    ASSERT_EQ(t.size(), 5u);
    const uint32_t expected[5][3] = {
        {6, 28, 0x12345678}, {5, 12, 0x2C3}, {3, 8, 0xFFFFFFFB}, {1, 0, 0xA5}, {2, 22, 0xBEEF}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].operation, expected[i][0]);
        EXPECT_EQ(t[i].reg, expected[i][1]);
        EXPECT_EQ(t[i].value, expected[i][2]);
    }
    EXPECT_EQ(rtiosim_lcdmi_written(1, 12), 0x2C3);
    EXPECT_EQ(rtio_close(h), 0);
}

TEST_F(Rtio, RefusedArgumentsAndFailingRequests)
{
    CapturedMessages msgs;
    qx_handle_t h = QX_INVALID_HANDLE;
    ASSERT_EQ(rtio_open(0, &h), 0);
    uint32_t v = 0;
    for (int width : {0, 3, 8})
        EXPECT_EQ(rtio_in_out(RTIO_READ, h, 0, &v, width), ERR_INVALID_PARAM) << width;
    EXPECT_EQ(rtio_in_out(RTIO_READ, QX_INVALID_HANDLE, 0, &v, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 0, nullptr, 1), ERR_INVALID_PARAM);
    EXPECT_EQ(transfers(0).size(), 0u);
    EXPECT_EQ(msgs.text(), "");

    rtiosim_fail_request(0, 2);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    EXPECT_EQ(v, 5u); // the Tundra board's type
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), ERR_RTIO);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    rtiosim_fail_register(0, 12);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 13, &v, 1), 0);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), ERR_RTIO);
    rtiosim_fail_register(0, -1);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), 0);
    rtiosim_unplug(0);
    EXPECT_EQ(rtio_in_out(RTIO_READ, h, 12, &v, 1), ERR_RTIO);
    EXPECT_EQ(msgs.text(), "rtio_in_out failed: win_err = 31\nrtio_in_out failed: win_err = 31\n"
                           "rtio_in_out failed: win_err = 1167\n");
    EXPECT_EQ(rtio_close(h), 0);
}

} // namespace
