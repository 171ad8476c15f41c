// The shipped sample ramp library on the shipped sample XRTV instrument.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_emulator.h"
#include "common/directories.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramp_set_fixture.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::ScopedEnv;

// Reads the sample XRTV calibration into global record slot 2, then loads the sample ramp library
// through an emulated board. It checks the summary counts and cleans up by hand, since no fixture
// owns the record.
TEST(SampleRamps, SampleInstrumentLoadsTheSampleLibrary)
{
    constexpr int slot = 2;
    sys_info_t &rec = sysInfo[slot];
    {
        // Scoped so that only the calibration read's messages are printed if it fails.
        CapturedMessages messages;
        ASSERT_EQ(sb_readCal(slot, QX_EXAMPLES_DIR "/cal/xrtv_pifoc.cal"), 0) << messages.text();
    }
    ScopedEnv dir("QX_RAMPS_DIR", QX_EXAMPLES_DIR "/ramps");
    // Unset, so loading deletes the board's slots instead of keeping them.
    ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", nullptr);
    // Called after the variables are set, and again at the end, so the directory lookups start
    // from the variables in force.
    qx::common::reset_directories();

    qx::sim::BoardEmulator emu(qx::serial::Family::xrtv);
    const std::string &port = emu.port_path();
    // The record may already hold a port string, which is released before the emulator's path
    // replaces it.
    u_free_hook(rec.instrComm);
    rec.instrComm = static_cast<char *>(u_malloc_hook(port.size() + 1));
    std::memcpy(rec.instrComm, port.c_str(), port.size() + 1);
    rec.instrHandle = QX_INVALID_HANDLE;
    ASSERT_EQ(dev_init_cntrl(1), 0);
    ASSERT_EQ(ur_initUZ(&rec), 0);
    rec.acqReady = 1;

    CapturedMessages messages;
    EXPECT_EQ(rr_get_ramp_info(&rec), 0);
    const std::string &out = messages.text();
    // The fragments match "Error"/"error" and "Warning"/"warning" alike.
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;
    EXPECT_NE(out.find("Reading ramp config file \"rampcfg.txt\"\n"
                       "Loaded ramp file \"d10s81c25.b4242\"\n"
                       "Loaded ramp file \"d20s81c25m10.b4242\"\n"
                       "Loaded ramp file \"p5c25.p4711\"\n"
                       "Loaded ramp file \"p11c25.p4711\"\n"
                       "Ramp data sets:\n"
                       "    7 Total\n"
                       "    4 Loaded\n"
                       "    3 Derived\n"
                       "    3 SWLI\n"
                       "    2 BTW\n"
                       "    2 PMI\n"),
              std::string::npos)
        << out;
    // 4 loaded files plus 3 derived sets give 7 ramps.
    ASSERT_EQ(rec.numRamps, 7);
    EXPECT_EQ(rec.numPmiRamps, 2);
    EXPECT_STREQ(rec.rampInfo[1].name, "+d10s81c25.b*");
    EXPECT_EQ(rec.rampInfo[6].hide, 1);
    for (int i = 0; i < rec.numRamps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(rec.rampInfo[i].data, nullptr);
        EXPECT_GE(rec.rampInfo[i].rampTime, 1);
        EXPECT_EQ(rec.rampInfo[i].instrSlot, RR_NO_SLOT);
    }
    // The PIFOC ramps pass their offset inside the triggered part of the scan.
    for (int i : {0, 1, 2, 3, 4})
        EXPECT_GT(rec.rampInfo[i].offsetTime, 0) << i;

    // The record is global, so its ramp set is released here so it does not outlast the test.
    for (int i = 0; i < rec.numRamps; ++i)
        u_free_hook(rec.rampInfo[i].data);
    u_free_hook(rec.rampInfo);
    rec.rampInfo = nullptr;
    rec.numRamps = 0;
    ur_closeUZ(&rec.instrHandle);
    dev_free_cntrl();
    emu.stop();
    qx::common::reset_directories();
}

} // namespace
