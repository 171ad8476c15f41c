// The QDI51 board behind the motion library, against fakes of the motion layer's seams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/handle_value.h"
#include "position/ktx_seams.h"
#include "qx/position.h"
#include "test_support.h"

namespace {

using qx::position::KtxDmiSeams;
using qx::test::CapturedMessages;

// Written into every slot of a capture output that holds no position, and expected there when a
// reading is refused or fails.
constexpr double inf = std::numeric_limits<double>::infinity();
// Every fake seam hands back this handle as the library's; handle_value turns it into the 119 seen
// in the recorded call strings.
const qx_handle_t library = qx::handle_from_value(0x77);

// One shared fake motion layer. Each field is a value a seam function returns, and SetUp rebuilds
// it for every test so no test sees another's settings.
struct Motion {
    int family = 3;
    qx_handle_t handle = library;
    int homeRc = 0;
    uint32_t status = 0x106;
    int32_t count = 256;
    uint32_t captured = 0;
    uint32_t deliver = 0;
    // Only home, reset, position and preset append to this list, so an empty list means none of
    // those four was reached.
    std::vector<std::string> calls;
} motion;

// The fake seams take their results from the Motion fields and, where noted, record a readable
// line for the order checks below.
int family(sys_info_t *, int *f)
{
    *f = motion.family;
    return 0;
}
qx_handle_t handle(sys_info_t *)
{
    return motion.handle;
}
int home(sys_info_t *)
{
    motion.calls.push_back("home");
    return motion.homeRc;
}
int reset(qx_handle_t h)
{
    motion.calls.push_back("reset " + std::to_string(qx::handle_value(h)));
    return 0;
}
int status(qx_handle_t, uint32_t *s)
{
    *s = motion.status;
    return 0;
}
int position(qx_handle_t h, int ch, int32_t *c)
{
    motion.calls.push_back("position " + std::to_string(qx::handle_value(h)) + " " + std::to_string(ch));
    *c = motion.count;
    return 0;
}
int preset(qx_handle_t, int ch, int32_t v)
{
    motion.calls.push_back("preset " + std::to_string(ch) + " " + std::to_string(v));
    return 0;
}
int size(qx_handle_t, uint32_t *n)
{
    *n = motion.captured;
    return 0;
}
// Fills all n slots with 256, 512, 768 and so on, whatever the captured size, and reports
// motion.deliver as the delivered count. The code under test must therefore decide itself how many
// values to keep.
int buffer(qx_handle_t, int32_t *c, uint32_t n, uint32_t *delivered)
{
    for (uint32_t i = 0; i < n; ++i)
        c[i] = static_cast<int32_t>(256 * (i + 1));
    *delivered = motion.deliver;
    return 0;
}

class KtxQdi51 : public ::testing::Test {
  protected:
    // The real seam table is saved before the fakes are installed, and TearDown puts it back, so
    // later tests in the binary use the real motion layer.
    void SetUp() override
    {
        saved_ = qx::position::ktx_dmi_seams();
        qx::position::ktx_dmi_seams() = {family, handle, home, reset, status, position, preset, size, buffer};
        motion = Motion{};
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
        r.posInstrType = PI_KTXQDI51;
        // The address of dummy_ gives motionCtrlInfo a non-null value, which is what open checks
        // for a controller being present.
        r.motionCtrlInfo = reinterpret_cast<struct mc_info_t *>(&dummy_);
        // The first character is the channel id, which must be '1' or '2'. Device "13" therefore
        // reads channel 1.
        std::strcpy(device_, "13");
        r.posInstrDevice = device_;
    }
    void TearDown() override { qx::position::ktx_dmi_seams() = saved_; }

    KtxDmiSeams saved_{};
    int dummy_ = 0;
    char device_[8] = "";
    sys_info_t r{};
};

TEST_F(KtxQdi51, OpenNeedsTheKtxControllerAndItsLibrary)
{
    struct Case {
        bool controller;
        int family;
        qx_handle_t handle;
        const char *device;
        int rc;
        const char *text;
    };
    const Case cases[] = {
        {false, 3, library, "13", ERR_MC_NOT_AVAIL, "Error opening KTX QDI51: ERR_MC_NOT_AVAIL\n"},
        {true, 2, library, "13", ERR_MC_WRONG_MC, "Error opening KTX QDI51: ERR_MC_WRONG_MC\n"},
        {true, 3, library, "31", ERR_INVALID_PARAM,
         "First character of KTXQDI51 device parameter is the chan_id; it must be '1' or '2'\n"
         "Error opening KTX QDI51: ERR_INVALID_PARAM\n"},
        {true, 3, QX_INVALID_HANDLE, "13", ERR_POS_INSTR_COMM,
         "Cannot open KTX QDI51, KTX motion not available\nError opening KTX QDI51: ERR_POS_INSTR_COMM\n"},
        {true, 3, library, "13", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CapturedMessages msgs;
        // posPort is reset before each case because a successful open stores the library handle
        // there and would otherwise hide a later failure.
        r.motionCtrlInfo = c.controller ? reinterpret_cast<struct mc_info_t *>(&dummy_) : nullptr;
        motion.family = c.family;
        motion.handle = c.handle;
        std::strcpy(device_, c.device);
        r.posPort = QX_INVALID_HANDLE;
        EXPECT_EQ(pi_ktx_qdi51_open(&r, 0), c.rc);
        EXPECT_EQ(msgs.text(), c.text);
        // Only a successful open stores the handle; every failing case must leave the port
        // invalid.
        EXPECT_EQ(r.posPort, c.rc == 0 ? library : QX_INVALID_HANDLE);
    }
}

TEST_F(KtxQdi51, ResetUpdatesHomeStatesBeforeThePresets)
{
    ASSERT_EQ(pi_ktx_qdi51_open(&r, 0), 0);
    ASSERT_EQ(pi_ktx_qdi51_init(&r, 1), 0);
    // Init resets the board through the library handle, updates the home state, and only then
    // presets both channels to zero.
    EXPECT_EQ(motion.calls, (std::vector<std::string>{"reset 119", "home", "preset 1 0", "preset 2 0"}));

    motion.calls.clear();
    motion.homeRc = ERR_MC_NOT_AVAIL;
    CapturedMessages msgs;
    EXPECT_EQ(pi_ktx_qdi51_init(&r, 1), ERR_MC_NOT_AVAIL);
    // A failed home stops init before either preset is attempted.
    EXPECT_EQ(motion.calls, (std::vector<std::string>{"reset 119", "home"}));
    EXPECT_NE(msgs.text().find(" pi_ktx_qdi51_init: Error initializing KTX QDI51: ERR_MC_NOT_AVAIL\n"),
              std::string::npos);

    // A library without the preset function.
    qx::position::ktx_dmi_seams().SetDmiPreset = nullptr;
    msgs.clear();
    // A missing preset function is reported even though the home seam would still fail, so the
    // check must come before homing.
    EXPECT_EQ(pi_ktx_qdi51_init(&r, 2), ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION);
    EXPECT_EQ(msgs.text().rfind("Support for motion DLL controlled DMI position instrument requires "
                                "v1.5.1.17780 or later of the motion DLL\n",
                                0),
              0u);
}

TEST_F(KtxQdi51, ReadsThroughTheLibraryHandle)
{
    ASSERT_EQ(pi_ktx_qdi51_open(&r, 0), 0);
    double mm = 0;
    ASSERT_EQ(pi_ktx_qdi51_read_pos(&r, 1.0, &mm), 0);
    // 256 counts at an air index of 1 give 256 × 2 × 6.32992e-7 / 512 × 1000 = 0.000632992 mm, the
    // same per-count factor as perCount below.
    EXPECT_NEAR(mm, 0.000632992, 1e-15);
    EXPECT_EQ(motion.calls.back(), "position 119 1");

    CapturedMessages msgs;
    // With this status value the read fails and the general and channel-2 error listings are
    // printed.
    motion.status = 0x3;
    EXPECT_EQ(pi_ktx_qdi51_read_pos(&r, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_NE(msgs.text().find(" KTX QDI51 general errors:\n"), std::string::npos);
    EXPECT_NE(msgs.text().find(" KTX QDI51 channel 2 errors:\n\t\tNo measurement signal present\n"),
              std::string::npos);
}

TEST_F(KtxQdi51, AnAirIndexOfZeroOrNotFiniteIsRefused)
{
    ASSERT_EQ(pi_ktx_qdi51_open(&r, 0), 0);
    motion.captured = 1;
    motion.deliver = 1;
    for (double air : {0.0, std::nan(""), inf, -inf}) {
        SCOPED_TRACE(air);
        motion.calls.clear();
        double mm = 7;
        // Each refused air index must stop both reads before the position seam, and read_capture
        // must still fill its output with infinity.
        EXPECT_EQ(pi_ktx_qdi51_read_pos(&r, air, &mm), ERR_PARAM_OUT_OF_RANGE);
        double out[1] = {7};
        EXPECT_EQ(pi_ktx_qdi51_read_capture(&r, air, out, 1), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(out[0], inf);
        EXPECT_TRUE(motion.calls.empty());
    }
}

TEST_F(KtxQdi51, CaptureTakesTheDeliveredCountUpToN)
{
    ASSERT_EQ(pi_ktx_qdi51_open(&r, 0), 0);
    std::vector<double> out(5);
    // One count is worth 2 × 6.32992e-7 / 512 × 1000 mm. Slot i of a good capture holds 256 × (i +
    // 1) counts; slot 0, for example, comes to 0.000632992 mm.
    const double perCount = 2 * 6.32992e-7 / 512 * 1000;
    // Fewer delivered than captured is a failed reading: no positions at all.
    struct Case {
        uint32_t captured, delivered;
        int rc, filled;
    };
    const Case cases[] = {
        {3, 3, 0, 3}, {3, 2, ERR_POS_INSTR_READ, 0}, {3, 99, 0, 3}, {3, 0, ERR_POS_INSTR_READ, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delivered);
        motion.captured = c.captured;
        motion.deliver = c.delivered;
        ASSERT_EQ(pi_ktx_qdi51_read_capture(&r, 1.0, out.data(), 5), c.rc);
        for (int i = 0; i < 5; ++i) {
            if (i < c.filled)
                EXPECT_NEAR(out[static_cast<std::size_t>(i)], 256 * (i + 1) * perCount, 1e-15) << i;
            else
                EXPECT_EQ(out[static_cast<std::size_t>(i)], inf) << i;
        }
    }
    // More captured values than the caller's 5 slots is also a failed reading.
    motion.captured = 6;
    EXPECT_EQ(pi_ktx_qdi51_read_capture(&r, 1.0, out.data(), 5), ERR_POS_INSTR_READ);
}

} // namespace
