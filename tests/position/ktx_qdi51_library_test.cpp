// The QDI51 board behind the motion library, reached through the library stand-in:
// the motion backend opens the library, the position instrument speaks to the
// simulated board through the library's Dmi functions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ktx_fixture.h"
#include "mwisim.h"
#include "qx/motion.h"
#include "qx/position.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::KtxRig;

// X, Y and a focus Z, 16000 counts an inch.
const char *kStage = "stage with an interferometer\n"
                     "AXIS 0\nNAME X\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -1 1\n"
                     "AXIS 1\nNAME Y\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -1 1\n"
                     "AXIS 2\nNAME Z\nGOT_AXIS 1\nHOME_TYPE 5\nSTEPS_PER_REV 200\nMICROSTEP 8\n"
                     "PITCH_GEARRATIO 10 REVS_PER_IN\nTRAVEL 0 -0.5 0.5\n";

constexpr double mm_per_count = 2 * 6.32992e-7 / 512 * 1000; // air index 1

std::string calls()
{
    std::string log(4096, '\0');
    const int n = mwisim_call_log(log.data(), static_cast<int>(log.size()));
    log.resize(static_cast<std::size_t>(n) < log.size() ? static_cast<std::size_t>(n) : log.size() - 1);
    return log;
}

// The calls of the Dmi functions and the home-state reads, in order.
std::string dmi_calls()
{
    std::string out, all = calls();
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t nl = all.find('\n', at);
        const std::string line = all.substr(at, nl - at);
        if (line.find("Dmi") != std::string::npos || line.rfind("GetHomeState", 0) == 0)
            out += line + "\n";
        at = nl == std::string::npos ? all.size() : nl + 1;
    }
    return out;
}

struct Board : KtxRig {
    char device[4] = "13";
    explicit Board(const std::string &library = "MotionWrapperInterface") : KtxRig(kStage, library)
    {
        si->posInstrType = PI_KTXQDI51;
        si->posInstrDevice = device;
        si->posPort = QX_INVALID_HANDLE;
        si->posPortKind = 0;
        si->posWavelenSel = PI_WAVELEN_B;
        si->posAirIndex = 1.0;
        si->posZero = 0;
    }
    ~Board()
    {
        pi_ktx_qdi51_close(si);
        si->posInstrType = 0;
        si->posInstrDevice = nullptr;
    }
};

TEST(KtxQdi51Library, InitialisesAndReadsTheBoardFollowingTheStage)
{
    Board b;
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(pi_ktx_qdi51_open(b.si, 0), 0);
    EXPECT_EQ(b.si->posPort, b.mci()->handle);

    mwisim_set_dmi_count(1, 5000);
    mwisim_clear_calls();
    ASSERT_EQ(pi_ktx_qdi51_init(b.si, 0), 0);
    EXPECT_EQ(dmi_calls(), "GetDmiStatus\nSetDmiPreset 1 0\nSetDmiPreset 2 0\n") << "good: no reset";

    // the board's channels count 4 for every count Z travels
    mwisim_set_dmi_follow(2, 4.0);
    mwisim_set_position(2, 64);
    double mm = 0;
    ASSERT_EQ(pi_ktx_qdi51_read_pos(b.si, 1.0, &mm), 0);
    EXPECT_NEAR(mm, 256 * mm_per_count, 1e-15);
    mwisim_set_position(2, -64);
    ASSERT_EQ(pi_ktx_qdi51_read_pos(b.si, 1.0, &mm), 0);
    EXPECT_NEAR(mm, -256 * mm_per_count, 1e-15);

    // the dispatch reads through the same path
    b.si->posPortKind = PI_KTXQDI51;
    ASSERT_EQ(pi_dmiCtrl_readPos(b.si), 0);
    EXPECT_NEAR(b.si->posValue, -256 * mm_per_count, 1e-15);
}

// A bad board is reset, the backend's home states are read again, then the presets.
TEST(KtxQdi51Library, ABadBoardIsResetAndTheHomeStatesReRead)
{
    Board b;
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(pi_ktx_qdi51_open(b.si, 0), 0);
    mwisim_set_home_state(0, 1);
    mwisim_set_dmi_status(0x1, MWISIM_DMI_GOOD);
    mwisim_clear_calls();
    ASSERT_EQ(pi_ktx_qdi51_init(b.si, 0), 0);
    EXPECT_EQ(dmi_calls(), "GetDmiStatus\nDmiReset\nGetDmiStatus\nGetHomeState 0\nGetHomeState 1\n"
                           "GetHomeState 2\nSetDmiPreset 1 0\nSetDmiPreset 2 0\n");
    EXPECT_EQ(b.mci()->axis[0].home, 1);

    // still bad after the reset: the lines of what is wrong, no presets
    mwisim_set_dmi_status(0x1, 0x1 | 0x2 | 0x100);
    mwisim_clear_calls();
    CapturedMessages msgs;
    EXPECT_EQ(pi_ktx_qdi51_init(b.si, 0), ERR_POS_INSTR_INIT);
    EXPECT_EQ(dmi_calls(), "GetDmiStatus\nDmiReset\nGetDmiStatus\n");
    const std::string text = msgs.text();
    EXPECT_NE(text.find(" KTX QDI51 general errors:\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("No reference signal present"), std::string::npos) << text;
    EXPECT_NE(text.find(" KTX QDI51 channel 1 errors:\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" KTX QDI51 channel 2 errors:\n\t\tNo measurement signal present\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" pi_ktx_qdi51_init: Error initializing KTX QDI51: ERR_POS_INSTR_INIT\n"),
              std::string::npos)
        << text;
}

// The library's statuses are mapped like every library call's.
TEST(KtxQdi51Library, LibraryStatusesAreMapped)
{
    Board b;
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(pi_ktx_qdi51_open(b.si, 0), 0);
    struct Case {
        const char *function;
        int status, rc;
    };
    const Case cases[] = {{"GetDmiPosition", 256, ERR_MC_COMM},
                          {"GetDmiStatus", 267, ERR_MC_AXIS_INACTIVE},
                          {"GetDmiPosition", 999, ERR_MC_MISC}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        mwisim_fail_call(c.function, c.status, 1);
        double mm = 7;
        EXPECT_EQ(pi_ktx_qdi51_read_pos(b.si, 1.0, &mm), c.rc);
        EXPECT_EQ(mm, 0);
    }
    double mm = 7;
    EXPECT_EQ(pi_ktx_qdi51_read_pos(b.si, 1.0, &mm), 0) << "faults were for one call each";
}

// The capture buffer through the library; a library that claims more delivered than
// asked for fills no more than N.
TEST(KtxQdi51Library, CaptureBufferThroughTheLibrary)
{
    Board b;
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(pi_ktx_qdi51_open(b.si, 0), 0);
    const double inf = std::numeric_limits<double>::infinity();
    const int32_t counts[] = {512, -1024, 2147483647};
    std::vector<double> out(5);
    for (uint32_t extra : {0u, 40u}) {
        SCOPED_TRACE(extra);
        mwisim_set_dmi_capture(counts, 3, extra);
        ASSERT_EQ(pi_ktx_qdi51_read_capture(b.si, 1.0, out.data(), 5), 0);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], counts[i] * mm_per_count, 1e-9) << i;
        EXPECT_EQ(out[3], inf);
        EXPECT_EQ(out[4], inf);
    }
    EXPECT_EQ(pi_ktx_qdi51_read_capture(b.si, 1.0, out.data(), 2), ERR_POS_INSTR_READ) << "3 > capacity";
    // A read that delivers two of the three counts: no positions.
    mwisim_set_dmi_capture(counts, 3, 0);
    mwisim_set_dmi_capture_lost(1);
    EXPECT_EQ(pi_ktx_qdi51_read_capture(b.si, 1.0, out.data(), 5), ERR_POS_INSTR_READ);
    for (double p : out)
        EXPECT_EQ(p, inf);
    mwisim_set_dmi_capture_lost(0);
    mwisim_set_dmi_capture(nullptr, 0, 0);
    EXPECT_EQ(pi_ktx_qdi51_read_capture(b.si, 1.0, out.data(), 5), ERR_POS_INSTR_READ) << "nothing captured";
}

// An older library without the Dmi group: the kind opens, and every board call
// answers that a later library is needed.
TEST(KtxQdi51Library, ALibraryWithoutTheDmiGroup)
{
    Board b("qx_mwi_minimal");
    ASSERT_EQ(b.open(), 0);
    ASSERT_EQ(pi_ktx_qdi51_open(b.si, 0), 0);
    CapturedMessages msgs;
    EXPECT_EQ(pi_ktx_qdi51_init(b.si, 0), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(msgs.text().rfind("Support for motion DLL controlled DMI position instrument requires "
                                "v1.5.1.17780 or later of the motion DLL\n",
                                0),
              0u);
    double mm = 7;
    EXPECT_EQ(pi_ktx_qdi51_read_pos(b.si, 1.0, &mm), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(mwisim_call_count("GetDmiPosition"), 0);
}

} // namespace
