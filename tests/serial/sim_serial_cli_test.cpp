// The standalone serial device emulator: it prints a port that speaks the device's
// protocol and takes faults on its control input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

TEST(SimSerialProgram, PrintsAPortAndTakesControlLines)
{
    qx::test::TempDir dir;
    const std::string out = dir.file("path");
    const std::string cmd = std::string(QX_SIM_SERIAL_PROGRAM) + " --device wm > " + out;
    FILE *control = ::popen(cmd.c_str(), "w");
    ASSERT_NE(control, nullptr);
    std::string path;
    for (int i = 0; i < 2000 && (path.empty() || path.back() != '\n'); ++i) {
        path = qx::test::read_file(out);
        if (path.empty() || path.back() != '\n')
            qx::platform::sleep_ms(1);
    }
    ASSERT_FALSE(path.empty());
    path.pop_back();
    sio_handle_t h = INVALID_HANDLE_VALUE;
    ASSERT_EQ(wm_comm_open_fd(&h, path.c_str()), 0);
    ASSERT_GE(std::fputs("set laser 1\n", control), 0);
    ASSERT_EQ(std::fflush(control), 0);
    uint32_t status = 0;
    // The control line and the request travel different ways: ask until it shows.
    for (int i = 0; i < 2000 && !(status & WM_FLAG_LASER_ON); ++i)
        ASSERT_EQ(wm_read_laser(h, &status), 0);
    EXPECT_TRUE(status & WM_FLAG_LASER_ON);
    ASSERT_GE(std::fputs("fault nak\n", control), 0);
    ASSERT_EQ(std::fflush(control), 0);
    qx::test::CapturedMessages m;
    int rc = 0;
    for (int i = 0; i < 2000 && rc == 0; ++i)
        rc = wm_read_laser(h, &status);
    EXPECT_EQ(rc, ERR_WM_NAK);
    EXPECT_EQ(wm_comm_close(&h), 0);
    EXPECT_EQ(::pclose(control), 0);

    FILE *bad = ::popen((std::string(QX_SIM_SERIAL_PROGRAM) + " --device xyz 2>/dev/null").c_str(), "r");
    ASSERT_NE(bad, nullptr);
    EXPECT_NE(::pclose(bad), 0) << "an unknown device is refused";
}

} // namespace
