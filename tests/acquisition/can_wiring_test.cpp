// The acquisition's default calls into the CAN node layer, on the simulated bridge.
#include <cstring>

#include "acq_fixture.h"
#include "cansim.h"
#include "devices/can/can_library.h"
#include "qx/can.h"
#include "qx/can_nodes.h"

namespace qx::test {
namespace {

// Resets the simulated bus, selects the instrument and connects to the one bridge it enumerates,
// so each test starts from a fresh object dictionary. canInfo holds firmware version 1.12, and
// attach points the record at it, so the record must stop pointing at it before this object is
// destroyed.
struct SimulatedBridge {
    sb_can_info_t canInfo{};
    SimulatedBridge()
    {
        cansim_reset();
        EXPECT_EQ(cansim_select_instrument("tvr"), 0);
        CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
        EXPECT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
        EXPECT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
        canInfo.fwMajor = 1;
        canInfo.fwMinor = 12;
    }
    ~SimulatedBridge() { cansim_reset(); }
    void attach(sys_info_t &r)
    {
        r.instrBdType = SB_BD_CAN;
        r.canInfo = &canInfo;
    }
    static std::vector<uint8_t> object(uint8_t node, uint16_t index, uint8_t sub)
    {
        std::vector<uint8_t> v(64);
        const int n = cansim_get_object(node, index, sub, v.data(), uint32_t(v.size()));
        // A negative return from the read becomes an empty vector, so a missing object never
        // equals an expected non-empty value.
        v.resize(n < 0 ? 0 : size_t(n));
        return v;
    }
};

TEST(AcqCanWiring, RateCodeReachesTheBridgeOutputs)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{1}}, {{"1 1 1", "DATA RATE=120.5"}}), make_cal("TM6705")), 0);
    SimulatedBridge bridge;
    sys_info_t &r = sysInfo[0];
    // The record's own CAN info pointer is kept and put back at the end, because the bridge, whose
    // info attach installs, is destroyed before env.
    sb_can_info_t *calInfo = r.canInfo;
    bridge.attach(r);
    r.acq.cameraRateBase = 8;
    EXPECT_EQ(pl_can_setup(&r), 0);
    EXPECT_EQ(SimulatedBridge::object(CAN_NODE_ID_RAMP, 0x6200, 1), (std::vector<uint8_t>{10}));
    r.canInfo = calInfo;
}

TEST(AcqCanWiring, NodeLayerAsksForTheCameraFrameRate)
{
    AcqEnv env;
    ASSERT_EQ(env.start(make_ini({{2}}, {{"1 1 2", "DATA RATE=60"}}), make_cal("TM6705")), 0);
    sys_info_t &r = sysInfo[0];
    r.diffDiskRate = -1.0f;
    r.diffDiskFraction = 0.5f;
    // The measurement mode of a TM6705 with two modes is mode 1, at 60 frames/s.
    EXPECT_DOUBLE_EQ(can_zoom_disk_velocity(&r), 30.0);
    // A mode number past those found no longer yields the INI's 60 frames/s, and the answer moves
    // from 30.0 (60 × 0.5) to 64.0.
    r.acqCameraMode = 2; // beyond the modes found
    EXPECT_DOUBLE_EQ(can_zoom_disk_velocity(&r), 64.0);
}

} // namespace
} // namespace qx::test
