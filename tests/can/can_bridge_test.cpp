// Finding the bridge, bringing it up and finding the nodes, on the simulated bus and
// the virtual clock.
#include <gtest/gtest.h>

#include <cstring>

#include "can_nodes_fixture.h"
#include "devices/can/can_sync.h"
#include "qx/can_agc.h"
#include "qx/can_power.h"
#include "qx/devthread.h"

namespace {

using namespace qx::test;

// Fixture for bridge discovery and bring-up: it picks the "tvr" instrument on the simulated bus,
// gives canInfo_ the MAC address the tests look for, and installs a virtual clock so every pause
// in the code under test moves simulated time, not real time.
class CanBridge : public CanBusTest {
  protected:
    void SetUp() override
    {
        CanBusTest::SetUp();
        cansim_select_instrument("tvr");
        // Called for the set-up it does; the returned reference itself is not used.
        sys_info_t &s = instrument(SB_SYS_TVRCAN);
        const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        // LateBridgeClock and the power-off test use these same six bytes, so the bridge they
        // expect is the one this address matches.
        std::memcpy(canInfo_.macAddress, mac, 6);
        (void)s;
    }
    // A fresh snapshot of the simulator's counters on each call, read after the call under test to
    // count enumerations, connects and configuration writes.
    static cansim_stats_t stats()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s;
    }
    // clock_ is declared before scoped_ so it exists when scoped_ takes it, and scoped_ is
    // destroyed first, uninstalling the clock before the clock goes away.
    qx::platform::VirtualClock clock_;
    qx::platform::ScopedClock scoped_{clock_};
};

// A clock that puts the instrument's bridge on the network at its second pause.
class LateBridgeClock : public qx::platform::VirtualClock {
  public:
    // Sleeps on the virtual clock as usual, then counts the pause; at the second one it adds the
    // bridge that matches the fixture's MAC, so only the listing after that pause can find it.
    void sleep_for(duration d) override
    {
        VirtualClock::sleep_for(d);
        if (++pauses == 2) {
            const uint8_t ip[4] = {192, 168, 0, 50};
            const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
            cansim_add_bridge(ip, mac);
        }
    }
    int pauses = 0;
};

TEST_F(CanBridge, FoundOnTheThirdListing)
{
    // Installed over the fixture's clock for this test only; its time starts at zero, which the
    // 4000 ms check relies on.
    LateBridgeClock late;
    qx::platform::ScopedClock use(late);
    // One bridge with a different MAC keeps the first two listings non-empty but without a match,
    // so each is followed by a pause.
    cansim_clear_bridges();
    const uint8_t ip[4] = {192, 168, 0, 99};
    const uint8_t other[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
    cansim_add_bridge(ip, other);
    CapturedMessages m;
    ASSERT_EQ(find_bridge(&canInfo_), 0);
    EXPECT_EQ(late.pauses, 2);
    // Two pauses of 2000 ms each; the third listing finds the bridge and needs no further pause.
    EXPECT_EQ(qx::platform::now_ms(), 4000) << "two 2 s pauses";
    EXPECT_EQ(stats().enumerations, 3u);
    EXPECT_EQ(m.text(), "Found CAN bridge\nMAC address: 00 1A 2B 3C 4D 5E\nIP  address: 192.168.0.50\n");
    const uint8_t found[4] = {192, 168, 0, 50};
    EXPECT_EQ(std::memcmp(canInfo_.ipAddress, found, 4), 0);
}

TEST_F(CanBridge, NotFoundOrNotListed)
{
    {
        // Bridges appear only from the tenth listing on, so every listing made here is empty.
        cansim_set_bridges_listed_from(10);
        CapturedMessages m;
        EXPECT_EQ(find_bridge(&canInfo_), ERR_CAN_FINDING_BRIDGE) << "an empty listing";
        EXPECT_NE(m.text().find("find_bridge: CAN_EnumerateBridges found no CAN bridges\n"),
                  std::string::npos);
    }
    {
        // The last byte now differs from every listed bridge, and listing starts at once, so the
        // search sees bridges but no match.
        canInfo_.macAddress[5] = 0x5F;
        cansim_set_bridges_listed_from(1);
        CapturedMessages m;
        EXPECT_EQ(find_bridge(&canInfo_), ERR_CAN_MACADDRESS_ERROR);
        EXPECT_NE(m.text().find("CAN bridge with MAC address 00 1A 2B 3C 4D 5F not found on network\n"),
                  std::string::npos);
        // After a failed search the IP address is left with 0xFF in its first byte.
        EXPECT_EQ(canInfo_.ipAddress[0], 0xFF);
    }
    // A failing CAN_EnumerateBridges with status -1 is reported as ERR_CAN_FINDING_BRIDGE; any
    // other status goes through can_err_to_err.
    for (int status : {-1, -4}) {
        cansim_fail_call("CAN_EnumerateBridges", status, 1);
        CapturedMessages m;
        EXPECT_EQ(find_bridge(&canInfo_), status == -1 ? ERR_CAN_FINDING_BRIDGE : can_err_to_err(status))
            << status;
        EXPECT_NE(m.text().find("find_bridge: CAN_EnumerateBridges failed\n"), std::string::npos);
    }
}

TEST_F(CanBridge, MoreBridgesThanTheListHolds)
{
    // 200 bridges, all counted: only the 127 that fit are looked at.
    cansim_clear_bridges();
    for (int i = 0; i < 200; ++i) {
        // For i below 200, i >> 8 is always 0, so only the last byte tells bridges apart: bridge
        // 150 has MAC ending 0, 150 and IP 10.0.0.150.
        const uint8_t ip[4] = {10, 0, uint8_t(i >> 8), uint8_t(i)};
        const uint8_t mac[6] = {0x02, 0, 0, 0, uint8_t(i >> 8), uint8_t(i)};
        cansim_add_bridge(ip, mac);
    }
    cansim_set_bridges_overreported(1);
    const uint8_t early[6] = {0x02, 0, 0, 0, 0, 5};
    std::memcpy(canInfo_.macAddress, early, 6);
    ASSERT_EQ(find_bridge(&canInfo_), 0);
    EXPECT_EQ(canInfo_.ipAddress[3], 5);
    const uint8_t late[6] = {0x02, 0, 0, 0, 0, 150};
    std::memcpy(canInfo_.macAddress, late, 6);
    CapturedMessages m;
    EXPECT_EQ(find_bridge(&canInfo_), ERR_CAN_MACADDRESS_ERROR);
}

// Going by the expected counts, the bridge error 7 clears after three resets: one connect, one
// after the configuration write, one after each reset, and a 2 s pause after the configuration and
// after each reset, 8000 ms in all.
TEST_F(CanBridge, BringUpSetsTheConfigurationAndClearsErrors)
{
    cansim_set_configuration(5, 500);
    cansim_set_bridge_error(7, 3);
    CapturedMessages m;
    const long long before = qx::platform::now_ms();
    ASSERT_EQ(can_bridge_bring_up(si_.get()), 0);
    EXPECT_EQ(stats().configWrites, 1u);
    EXPECT_EQ(stats().connects, 1u + 1u + 3u) << "once, after the configuration, after each reset";
    EXPECT_EQ(qx::platform::now_ms() - before, 2000 + 3 * 2000);
    EXPECT_NE(m.text().find("Bridge firmware version: major = 1, minor = 12\n"), std::string::npos);
    EXPECT_NE(m.text().find("DLL version: major = 2, minor = 4\n"), std::string::npos) << m.text();
    EXPECT_EQ(canInfo_.fwMajor, 1);
    EXPECT_EQ(canInfo_.fwMinor, 12);
}

TEST_F(CanBridge, BridgeErrorThatNeverClears)
{
    // -1: the error never clears, so bring-up gives up after ten resets, each followed by a
    // connect.
    cansim_set_bridge_error(9, -1);
    CapturedMessages m;
    EXPECT_EQ(can_bridge_bring_up(si_.get()), ERR_CAN_BRIDGE_ERROR);
    EXPECT_EQ(stats().connects, 1u + 10u);
    EXPECT_NE(m.text().find("can_inst_on: Unable to reset bridge with no errors after 10 tries: "
                            "CAN_GetLastBridgeError = 9\n"),
              std::string::npos);
}

// Each case keeps the earlier changes, which shows the order of the checks: the board type is
// checked before canInfo, and canInfo is checked for null before its MAC address.
TEST_F(CanBridge, BringUpRefusals)
{
    canInfo_.macAddress[0] = 0xFF;
    EXPECT_EQ(can_bridge_bring_up(si_.get()), ERR_CAN_MACADDRESS_ERROR);
    si_->canInfo = nullptr;
    EXPECT_EQ(can_bridge_bring_up(si_.get()), ERR_HW_FAIL);
    si_->instrBdType = SB_BD_TVR;
    EXPECT_EQ(can_bridge_bring_up(si_.get()), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(can_reset_bridge(si_.get()), ERR_WRONG_INSTR_BOARD);
}

TEST_F(CanBridge, Nodes)
{
    connect();
    // Operational on the third state read: two 200 ms pauses, hence the 400 ms.
    cansim_set_operational_after(CAN_NODE_ID_WAND, 3);
    long long before = qx::platform::now_ms();
    EXPECT_TRUE(wait_for_node_operational(CAN_NODE_ID_WAND, "CAN_NODE_ID_WAND"));
    EXPECT_EQ(qx::platform::now_ms() - before, 400);

    // Never operational: the wait gives up after nine 200 ms pauses.
    cansim_set_operational_after(CAN_NODE_ID_WAND2, -1);
    CapturedMessages m;
    before = qx::platform::now_ms();
    EXPECT_FALSE(wait_for_node_operational(CAN_NODE_ID_WAND2, "CAN_NODE_ID_WAND2"));
    EXPECT_EQ(qx::platform::now_ms() - before, 9 * 200);
    EXPECT_NE(
        m.text().find("wait_for_node_operational: Timeout waiting for node CAN_NODE_ID_WAND2 operational: "
                      "CAN_GetNodeState status = "),
        std::string::npos);

    cansim_remove_node(CAN_NODE_ID_AUX_MOTOR);
    m.clear();
    EXPECT_FALSE(find_node(CAN_NODE_ID_AUX_MOTOR, "CAN_NODE_ID_AUX_MOTOR"));
    EXPECT_NE(m.text().find("find_node: Error finding node CAN_NODE_ID_AUX_MOTOR: CAN_FindNode status = "),
              std::string::npos);

    uint32_t product = 0;
    // On success the node's product code is written to product, here nonzero.
    ASSERT_TRUE(get_operational_node(si_.get(), CAN_NODE_ID_FOCUS_NDW, "CAN_NODE_ID_FOCUS_NDW", &product));
    EXPECT_NE(product, 0u);
}

TEST_F(CanBridge, BridgeStatus)
{
    connect();
    // The PZT error register (0x1002/0, four bytes as they come from the node) holds
    // its fault bits in the fourth byte: bits 0-2 channels A-C, 4 under-voltage,
    // 5 over-voltage, 6 VSync lost.  The other three bytes are no faults.
    struct Case {
        uint8_t status;
        bool pzt;
        uint8_t faultByte;  // the register's fourth byte
        uint8_t otherBytes; // each of its first three bytes
        int rc;
        const char *message;
    };
    // Status 0x08 is the one with no power fault. Where several fault bits are set, the expected
    // message is that of the lowest: 0x06 gives channel B, 0x30 under-voltage, 0x48 VSync since
    // bit 3 is no fault. With no triple PZT node the register is ignored, even with fault bits
    // set.
    const Case cases[] = {
        {0x00, false, 0, 0, ERR_INST_POWER, "Bridge Status: External 12V power fault\n"},
        {0x0C, false, 0, 0, ERR_INST_POWER, "Bridge Status: -12V power trip\n"},
        {0x0A, false, 0, 0, ERR_INST_POWER, "Bridge Status: +12V power trip\n"},
        {0x08, false, 0x7F, 0, 0, ""},
        {0x08, true, 0, 0, 0, ""},
        {0x08, true, 0, 0x7F, 0, ""},
        {0x08, true, 0x88, 0xFF, 0, ""}, // bits 3 and 7 are no faults
        {0x08, true, 1u << 0, 0, ERR_INST_POWER, "Triple PZT node: Large aperture channel A fault\n"},
        {0x08, true, 0x06, 0, ERR_INST_POWER, "Triple PZT node: Large aperture channel B fault\n"},
        {0x08, true, 1u << 2, 0, ERR_INST_POWER, "Triple PZT node: Large aperture channel C fault\n"},
        {0x08, true, 0x30, 0, ERR_INST_POWER, "Triple PZT node: High voltage supply under-voltage fault\n"},
        {0x08, true, 1u << 5, 0, ERR_INST_POWER, "Triple PZT node: High voltage supply over-voltage fault\n"},
        {0x08, true, 0x48, 0, ERR_INST_POWER, "Triple PZT node: VSync lost\n"},
    };
    for (const auto &c : cases) {
        // Packs the case into one number for the trace: status 0x08, fault byte 0x30, other bytes
        // 0 give 800000 + 12288 = 812288.
        SCOPED_TRACE(c.status * 100000 + c.faultByte * 256 + c.otherBytes);
        const uint8_t st = c.status;
        cansim_set_object(CAN_NODE_ID_RAMP, 0x2010, 1, &st, 1);
        const uint8_t reg[4] = {c.otherBytes, c.otherBytes, c.otherBytes, c.faultByte};
        cansim_set_object(CAN_NODE_ID_TRIPLEPZT, 0x1002, 0, reg, 4);
        si_->nodePresent[SB_PRESENT_TRIPLE_PZT] = c.pzt;
        // rampMux is reset each case so an earlier case cannot change the next one's result.
        si_->rampMux = 0;
        CapturedMessages m;
        EXPECT_EQ(can_check_bridge_status(si_.get()), c.rc);
        if (c.rc != 0) {
            EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
        } else {
            // A healthy bridge prints nothing at all.
            EXPECT_EQ(m.text(), "");
        }
    }
}

class CanPowerOff : public CanNodesTest {};

TEST_F(CanPowerOff, ReleasesEverythingAndKeepsTheSettings)
{
    ASSERT_EQ(dev_init_cntrl(1), 0);
    struct Stop {
        // The destructor frees the device control even when an assertion returns early.
        ~Stop() { dev_free_cntrl(); }
    } stop;
    si().sleepTimeout = 600;
    ASSERT_EQ(can_register_events(&si(), 1), 0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, &si()), 0);
    // The sleep-mode thread, the ND-wheel stopped event and the registered device are all set up
    // here so the checks after can_inst_off can see each one released.
    ASSERT_EQ(start_sleep_mode(&si()), 0);
    ASSERT_TRUE(qx::can::create_ndwheel_stopped_event());
    const uint16_t config = 0x2901;
    // 0x2901 written low byte first; after power-off the object reads 0x2801, so bit 8 has been
    // cleared and the other bits are kept.
    set_object(CAN_NODE_ID_RAMP, 0x2010, 2, {uint8_t(config), uint8_t(config >> 8)});
    CapturedMessages m;
    ASSERT_EQ(can_inst_off(&si()), 0);
    EXPECT_NE(m.text().find("Instrument OFF\n"), std::string::npos);
    EXPECT_FALSE(can_sleep_mode_running());
    EXPECT_EQ(qx::can::ndwheel_stopped_event(), nullptr);
    EXPECT_FALSE(dev_is_registered(DEV_CAN_HANDLE));
    EXPECT_EQ(object(CAN_NODE_ID_RAMP, 0x2010, 2), (std::vector<uint8_t>{0x01, 0x28}));
    ASSERT_EQ(si().canInfo, &canInfo_) << "the settings stay";
    // Power-off resets the bridge IP address to 0xFF in its first byte while canInfo itself stays
    // attached.
    EXPECT_EQ(canInfo_.ipAddress[0], 0xFF);
    uint8_t status = 0;
    EXPECT_NE(can_read_ndw_status(&si(), &status), 0) << "disconnected";

    // The bridge comes back up for the next power-on.
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // Sets the MAC address bring-up matches against, then checks that the bus answers again after
    // power-off.
    std::memcpy(canInfo_.macAddress, mac, 6);
    ASSERT_EQ(can_bridge_bring_up(&si()), 0);
    EXPECT_EQ(can_read_ndw_status(&si(), &status), 0);
}

TEST_F(CanPowerOff, LyraSwitchesTheLightOff)
{
    use("lyra", SB_SYS_LYRA60);
    // Light on with a level set, so the checks after can_inst_off show both objects changed:
    // switch 0x2000 to 0 and level 0x2001 to 0xFF 0xFF.
    set_object(CAN_NODE_ID_LED, 0x2000, 0, {1});
    set_object(CAN_NODE_ID_LED, 0x2001, 0, {0x12, 0x34});
    CapturedMessages m;
    ASSERT_EQ(can_inst_off(&si()), 0);
    EXPECT_EQ(object(CAN_NODE_ID_LED, 0x2000, 0), (std::vector<uint8_t>{0}));
    EXPECT_EQ(object(CAN_NODE_ID_LED, 0x2001, 0), (std::vector<uint8_t>{0xFF, 0xFF}));
    // A non-CAN board is refused with ERR_WRONG_INSTR_BOARD.
    si().instrBdType = SB_BD_TVR;
    EXPECT_EQ(can_inst_off(&si()), ERR_WRONG_INSTR_BOARD);
}

} // namespace
