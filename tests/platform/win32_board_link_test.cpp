// The board link through the Windows serial code, end to end: the natively built
// board emulator sits behind a Wine COM port (the test set-up, board_link.sh, makes
// the port and passes its name and the emulator's control channel).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;

class WineComBoard : public testing::Test {
  protected:
    void SetUp() override
    {
        const char *port = std::getenv("QX_BOARD_COM");
        const char *control = std::getenv("QX_BOARD_CONTROL");
        if (port == nullptr || control == nullptr)
            GTEST_SKIP() << "no emulated board on a COM port: run through board_link.sh";
        control_ = control;
        instr_ = &sysInfo[0];
        instr_->instrBdType = SB_BD_XRTV; // the family the set-up starts
        instr_->instrHandle = QX_INVALID_HANDLE;
        instr_->instrSwVersion = 14;
        instr_->ringSpot = 1;
        instr_->cameraType = 1;
        instr_->sysType = 5;
        const std::size_t n = std::strlen(port) + 1;
        instr_->instrComm = static_cast<char *>(u_malloc_hook(n));
        std::memcpy(instr_->instrComm, port, n);
        ASSERT_EQ(dev_init_cntrl(1), 0);
        ASSERT_EQ(ur_initUZ(instr_), 0);
    }
    void TearDown() override
    {
        if (instr_ == nullptr)
            return;
        if (instr_->instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&instr_->instrHandle);
        dev_free_cntrl();
        u_free_hook(instr_->instrComm);
        instr_->instrComm = nullptr;
        instr_->instrBdType = 0;
    }
    // Sends control lines to the emulator and waits until it has applied them: the
    // last line asks for an unsolicited report, which arrives once the lines before
    // it have taken effect.
    void control(const std::string &lines)
    {
        std::FILE *f = std::fopen(control_.c_str(), "w");
        ASSERT_NE(f, nullptr) << control_;
        std::fputs((lines + "report 58 1\n").c_str(), f);
        ASSERT_EQ(std::fclose(f), 0);
        const unsigned char marker[] = {3, 58, 1, 59};
        std::string got;
        for (int tries = 0; tries < 20 && got.size() < sizeof marker; ++tries) {
            char buf[4];
            int n = 0;
            sio_read_data(instr_->instrHandle, buf, static_cast<int>(sizeof marker - got.size()), &n);
            got.append(buf, static_cast<std::size_t>(n));
        }
        ASSERT_EQ(got, std::string(reinterpret_cast<const char *>(marker), sizeof marker));
    }
    std::string control_;
    sys_info_t *instr_ = nullptr;
};

TEST_F(WineComBoard, CommandsAnswerAndFaultsAreRetriedThenReported)
{
    uint8_t v = 0;
    {
        CapturedMessages m;
        EXPECT_EQ(uz_sw_version(instr_, &v), 0);
        EXPECT_EQ(v, 14);
        EXPECT_EQ(m.text(), "");
    }
    // One refused answer is retried and the command succeeds.
    control("fault nak\n");
    {
        CapturedMessages m;
        v = 0;
        EXPECT_EQ(uz_sw_version(instr_, &v), 0);
        EXPECT_EQ(v, 14);
        EXPECT_EQ(m.text(), "");
    }
    // Three answers with a bad checksum exhaust the retries.
    control("fault checksum\nfault checksum\nfault checksum\n");
    {
        CapturedMessages m;
        EXPECT_EQ(uz_sw_version(instr_, &v), ERR_UZ_RECV_FAILED);
        EXPECT_EQ(m.text(),
                  "ur_readUZ: checksum err recv 46 calc 45\nur_readUZ: checksum err recv 46 calc 45\n"
                  "ur_readUZ: checksum err recv 46 calc 45\nur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n");
    }
    // The link is usable afterwards.
    v = 0;
    EXPECT_EQ(uz_sw_version(instr_, &v), 0);
    EXPECT_EQ(v, 14);
}

} // namespace
