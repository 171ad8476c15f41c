// The CAN power-on on the simulated instruments (and the wave-monitor emulator for the
// wave-monitor systems), on the virtual clock that is also the nodes' time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "can_fixture.h"
#include "common/directories.h"
#include "devices/can/can_seams.h"
#include "devices/can/can_sync.h"
#include "platform/clock.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/can_power.h"
#include "qx/devthread.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "serial_emulator.h"
#include "test_support.h"

namespace {

using namespace qx::test;

// Stands in for the camera_frame_rate seam: it always reports 30 frames per second and success,
// and EveryGroupComesUp later expects exactly 30.0f back in the ramp node's object 0x2030.
bool frame_rate_30(const sys_info_t *, double *rate)
{
    *rate = 30.0;
    return true;
}

// The virtual clock moves the simulated nodes on; it also notes the AGC hold count
// at every pause of the sequence.
class PowerClock : public qx::platform::VirtualClock {
  public:
    // Each pause in the code under test moves virtual time forward first and then lets the
    // simulated nodes catch up, so a node that becomes ready after some delay is seen as ready
    // after enough sleeps rather than after real waiting.
    void sleep_for(duration d) override
    {
        advance(d);
        // Runs after advance so the nodes, which read time through node_time, see the new time.
        cansim_advance();
        // Only the sequence's own pauses (the sleep-mode thread waits here too).
        if (std::this_thread::get_id() == owner_)
            holdsSeen.push_back(can_agc_hold_count());
    }
    // One entry per pause taken on the owner thread, in order; tests clear it just before the call
    // they inspect.
    std::vector<int> holdsSeen;

  private:
    // Captured when the fixture is constructed, which is on the test thread that later calls
    // can_inst_on.
    std::thread::id owner_ = std::this_thread::get_id();
};

// Time source handed to cansim_set_time_source together with &clock_; the opaque pointer must be a
// PowerClock.
int64_t node_time(void *clock)
{
    return static_cast<PowerClock *>(clock)->now().count();
}

class CanPowerOn : public CanBusTest {
  protected:
    // Both directory variables point at the per-test temporary directory before reset_directories,
    // so the directories the code under test resolves come from this test's environment; an ASSERT
    // failure here skips the test body.
    void SetUp() override
    {
        CanBusTest::SetUp();
        setenv("QX_RAMPS_DIR", dir_.path().c_str(), 1);
        setenv("QX_CONFIG_DIR", dir_.path().c_str(), 1);
        qx::common::reset_directories();
        ASSERT_EQ(dev_init_cntrl(1), 0);
        ASSERT_EQ(can_agc_init(), 0);
    }
    // Undoes SetUp in reverse: the sleep-mode thread is stopped before the AGC and controller are
    // freed, and the wave-monitor port is closed only if a power-on left it open.
    void TearDown() override
    {
        stop_sleep_mode();
        can_agc_free();
        dev_free_cntrl();
        release_ramps();
        if (si_->wmHandle != QX_INVALID_HANDLE)
            wm_comm_close(&si_->wmHandle);
        unsetenv("QX_RAMPS_DIR");
        unsetenv("QX_CONFIG_DIR");
        qx::common::reset_directories();
        CanBusTest::TearDown();
    }
    // A record of sysType on the named simulated instrument, every node it may
    // use required, not yet connected.
    sys_info_t &record(const char *simulated, int sysType)
    {
        // Ramps from a previous record are freed before the simulator is reset and the record is
        // filled again, so loops that call record several times do not keep earlier ramp arrays.
        release_ramps();
        cansim_reset();
        EXPECT_EQ(cansim_select_instrument(simulated), 0);
        // From here on the simulated nodes read their time from clock_, the same clock the code
        // under test sleeps on.
        cansim_set_time_source(node_time, &clock_);
        sys_info_t &si = instrument(sysType);
        // A fixed MAC address; the Failures case that sets its first byte to 0xFF is the one
        // expected to fail with ERR_CAN_MACADDRESS_ERROR.
        const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        std::memcpy(canInfo_.macAddress, mac, 6);
        // Sets every byte of useNode to 1, so every node is required; tests clear single entries
        // to make a node optional.
        std::memset(si.useNode, 1, sizeof si.useNode);
        si.acqReady = 1;
        // Both handles start invalid, so TearDown closes the wave-monitor port only when a
        // power-on has opened it.
        si.wmHandle = QX_INVALID_HANDLE;
        si.instrHandle = QX_INVALID_HANDLE;
        si.diffDiskRate = -1.0f;
        si.diffDiskFraction = 0.85f;
        // A light-level range of 0..4000; the lyra cases of EveryGroupComesUp check llcLevel[0]
        // against it.
        si.llcRange[0] = 0;
        si.llcRange[1] = 4000;
        si.llcFreqCur = 35000;
        si.llcConfig[0] = 3;
        return si;
    }
    // Frees each ramp's data, then the array, and leaves the record with no ramps; the null check
    // lets it run on a record that has none.
    void release_ramps()
    {
        for (int i = 0; si_->rampInfo && i < si_->numRamps; ++i)
            u_free_hook(si_->rampInfo[i].data);
        u_free_hook(si_->rampInfo);
        si_->rampInfo = nullptr;
        si_->numRamps = 0;
    }
    // Reads at most 64 bytes; a negative return, as for an unknown object, gives an empty vector,
    // so a comparison with expected bytes fails instead of reading stale buffer contents.
    static std::vector<uint8_t> object(uint8_t node, uint16_t index, uint8_t sub)
    {
        std::vector<uint8_t> v(64);
        int n = cansim_get_object(node, index, sub, v.data(), uint32_t(v.size()));
        v.resize(n < 0 ? 0 : size_t(n));
        return v;
    }
    // Little-endian 16-bit value built from the first two bytes; 0xFFFF when the object has fewer
    // than two bytes.
    static uint16_t u16(uint8_t node, uint16_t index, uint8_t sub)
    {
        auto v = object(node, index, sub);
        return v.size() >= 2 ? uint16_t(v[0] | v[1] << 8) : 0xFFFF;
    }
    // Zero-initialised snapshot of the simulator's counters; callers take one before and after an
    // action to compare.
    static cansim_stats_t stats()
    {
        cansim_stats_t s{};
        cansim_get_stats(&s);
        return s;
    }

    TempDir dir_;
    PowerClock clock_;
    // Declared after clock_, so it is constructed after clock_ and destroyed before it; the
    // installed clock never outlives the object it refers to.
    qx::platform::ScopedClock scoped_{clock_};
    // Starts from the current seams and replaces only camera_frame_rate, leaving every other seam
    // as it was.
    qx::can::ScopedCanSeams seams_{[] {
        qx::can::CanSeams s = qx::can::can_seams();
        s.camera_frame_rate = frame_rate_30;
        return s;
    }()};
};

TEST_F(CanPowerOn, EveryGroupComesUp)
{
    struct Case {
        const char *simulated;
        int sysType;
        // presence flags expected, in SB_PRESENT_ order
        std::vector<uint8_t> present;
        const char *report; // a line the group prints
        uint8_t digitalOut;
    };
    // One case per system group: the simulated instrument to load, the group, the expected
    // presence flags, a line the group must print, and the byte expected in the ramp node's
    // digital output object 0x6200/1.
    const Case cases[] = {
        {"tvr", SB_SYS_TVRCAN, {1, 1, 1, 1, 1, 1, 1, 0, 0}, "  RoF & Diffuser Disk : Yes\n", 0},
        {"optcan", SB_SYS_OPTCAN, {1, 1, 1, 1, 1, 0, 1, 1, 0}, "  Auxiliary Motor     : Yes\n", 4},
        {"tvr", SB_SYS_ARDENPH, {1, 1, 1, 1, 1, 1, 1, 0, 0}, "  Large Aperture      : Yes\n", 0},
        {"lyra", SB_SYS_LYRA60, {1, 0, 0, 0, 0, 0, 0, 0, 1}, "  Dual Brush Motor : Yes\n", 0},
        {"lyra-encoded", SB_SYS_LYRA70, {1, 0, 0, 0, 0, 0, 0, 0, 1}, "Encoded zoom changer\n", 0},
        {"lyra", SB_SYS_LYRA6P, {1, 0, 0, 0, 0, 0, 0, 0, 1}, "  Triple PZT       : Yes\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.simulated) + " " + sb_sys_type_name(c.sysType));
        sys_info_t &si = record(c.simulated, c.sysType);
        si.sleepTimeout = 600;
        // Static so the pointer stays valid for the rest of the loop; only the LYRA60 and LYRA70
        // cases receive it.
        static sb_pifoc_t pifoc{}; // LYRA60 and LYRA70 have a PIFOC
        if (c.sysType == SB_SYS_LYRA60 || c.sysType == SB_SYS_LYRA70)
            si.pifoc = &pifoc;
        CapturedMessages m;
        ASSERT_EQ(can_inst_on(&si), 0) << m.text();
        const std::string &t = m.text();
        EXPECT_NE(t.find("Found CAN bridge\n"), std::string::npos);
        EXPECT_NE(t.find(c.report), std::string::npos) << t;
        // "Instrument ON\n" is 14 characters long, so this checks that it is the very last thing
        // printed.
        EXPECT_EQ(t.substr(t.size() - 14), "Instrument ON\n");
        EXPECT_EQ(std::vector<uint8_t>(si.nodePresent, si.nodePresent + SB_PRESENT_COUNT), c.present);
        EXPECT_TRUE(dev_is_registered(DEV_CAN_HANDLE));
        EXPECT_TRUE(stats().callbacksRegistered);
        // Of the three bits in the mask 0x2900, 0x2000 and 0x0100 must be set and 0x0800 clear.
        EXPECT_EQ(u16(CAN_NODE_ID_RAMP, 0x2010, 2) & 0x2900, 0x2100) << "trigger bits, no PI scanner";
        EXPECT_EQ(object(CAN_NODE_ID_RAMP, 0x6200, 1), std::vector<uint8_t>{c.digitalOut});
        // True for "tvr" and "optcan", false for "lyra" and "lyra-encoded", the only simulated
        // names here that start with 'l'.
        const bool tvr = c.simulated[0] != 'l';
        // Sleep mode is expected to run after power-on only for TVRCAN and ARDENPH, not for OPTCAN
        // or the LYRA groups.
        EXPECT_EQ(can_sleep_mode_running() != 0, c.sysType == SB_SYS_TVRCAN || c.sysType == SB_SYS_ARDENPH);
        EXPECT_EQ(can_agc_hold_count(), 0);
        if (tvr) {
            EXPECT_EQ(si.largeAperture, 1);
            EXPECT_EQ(si.scannerKind, QX_SCANNER_PZT);
            EXPECT_EQ(object(CAN_NODE_ID_DD_ZOOM, 0x2000, 0), std::vector<uint8_t>{1}) << "zoom disk on";
            EXPECT_EQ(object(CAN_NODE_ID_DD_ZOOM, 0x2044, 8), std::vector<uint8_t>{2});
            EXPECT_EQ(object(CAN_NODE_ID_FOCUS_NDW, 0x2044, 8), std::vector<uint8_t>{1});
            EXPECT_NE(qx::can::ndwheel_stopped_event(), nullptr);
            EXPECT_EQ(si.llcMode[0], 1) << "automatic light level";
        } else {
            EXPECT_EQ(canInfo_.ledProductId, 0x2672137Du);
            EXPECT_NE(canInfo_.brushMotorProductId, 0u);
            EXPECT_NE(t.find("Num zoom changer positions = 6\n"), std::string::npos);
            EXPECT_EQ(object(CAN_NODE_ID_LED, 0x2000, 0), std::vector<uint8_t>{3})
                << "LED set-up of source 0";
            EXPECT_EQ(si.llcLevel[0], 3000) << "25 % of 0..4000, remembered";
        }
        float rate = 0;
        // Object 0x2030 carries a four-byte float, copied into rate with memcpy; 30.0 is the value
        // the frame_rate_30 seam supplies.
        auto sync = object(CAN_NODE_ID_RAMP, 0x2030, 0);
        ASSERT_EQ(sync.size(), 4u);
        std::memcpy(&rate, sync.data(), 4);
        EXPECT_EQ(rate, 30.0f);
        ASSERT_EQ(can_inst_off(&si), 0);
        // The power-off leaves sleep mode to the test, so it is stopped here and the next case
        // starts without that thread.
        stop_sleep_mode();
    }
}

// A changer that the brush motor reports with no positions is not configured,
// whatever its kind bit says: its reads answer so without a transfer, the power-on
// reads none of its positions and registers none of its events.
TEST_F(CanPowerOn, ChangersWithoutPositionsAreNotConfigured)
{
    for (const char *simulated : {"lyra", "lyra-encoded"}) {
        SCOPED_TRACE(simulated);
        sys_info_t &si = record(simulated, SB_SYS_LYRA60);
        static sb_pifoc_t pifoc{};
        si.pifoc = &pifoc;
        // The control line has the form node, index, sub-index, size in bytes, value.
        ASSERT_EQ(cansim_control("object 63 0x2020 1 2 0x0808\n"), 0); // kind bits, 0 positions
        CapturedMessages m;
        ASSERT_EQ(can_inst_on(&si), 0) << m.text();
        EXPECT_EQ(si.canZoomType, CAN_CHANGER_NONE);
        EXPECT_EQ(si.canTurretType, CAN_CHANGER_NONE);
        EXPECT_NE(m.text().find("Num zoom changer positions = 0\n"), std::string::npos) << m.text();
        // Room for 64 registered COB-IDs, shrunk to the number the simulator reports.
        std::vector<uint32_t> cobs(64);
        cobs.resize(static_cast<std::size_t>(cansim_registered_pdos(cobs.data(), 64)));
        EXPECT_EQ(std::count(cobs.begin(), cobs.end(), 0x1BFu), 0) << "no turret events";
        EXPECT_EQ(std::count(cobs.begin(), cobs.end(), 0x2BFu), 0) << "no zoom events";
        // Counter taken before the three reads, so the check below proves none of them started a
        // transfer.
        const uint32_t reads = stats().sdoReads;
        int position = 0, all[6] = {}, count = 0;
        uint8_t status = 0;
        EXPECT_EQ(can_read_zoom(&si, &position), ERR_ZOOM_NOT_AVAILABLE);
        EXPECT_EQ(can_read_all_zoom(&si, all, &count), ERR_ZOOM_NOT_AVAILABLE);
        EXPECT_EQ(can_read_turret_status(&si, &status), ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE);
        EXPECT_EQ(stats().sdoReads, reads) << "nothing read from the bus";
        ASSERT_EQ(can_inst_off(&si), 0);
        // Detached again because the static pifoc belongs to this test and record does not clear
        // it.
        si.pifoc = nullptr;
    }
}

TEST_F(CanPowerOn, KstCanSetsUpTheWaveMonitor)
{
    qx::sim::WaveMonitorEmulator wm;
    wm.with_state([](qx::sim::WaveMonitorState &s) {
        s.laserOn = false;
        s.switchAfterPolls = 3;
    });
    sys_info_t &si = record("tvr", SB_SYS_KST_CAN);
    std::string port = wm.port_path();
    // wmComm points into port, which stays in scope and is reused for the second record below.
    si.wmComm = port.data();
    si.wmMonOPD = 1.5;
    CapturedMessages m;
    ASSERT_EQ(can_inst_on(&si), 0) << m.text();
    EXPECT_NE(m.text().find("System Gain: 0.875000\n"), std::string::npos) << m.text();
    EXPECT_TRUE(wm.state().laserOn);
    EXPECT_EQ(wm.state().cl, 15000000);
    ASSERT_EQ(si.numRamps, 2) << "the two built-in tuning ramps";
    EXPECT_STREQ(si.rampInfo[0].name, "wm_tune_short");
    EXPECT_EQ(si.rampInfo[1].instrSlot, 1);
    EXPECT_EQ(si.rampInfo[1].hdr.nBuckets, 1600);

    // WsTvrCan: the laser is read, switched on and the system gain sent instead.
    ASSERT_EQ(can_inst_off(&si), 0);
    // Closed here because record resets wmHandle to invalid, and TearDown would then not close
    // this port.
    wm_comm_close(&si.wmHandle);
    wm.with_state([](qx::sim::WaveMonitorState &s) { s.laserOn = false; });
    sys_info_t &ws = record("tvr", SB_SYS_WSTVRCAN);
    ws.wmComm = port.data();
    ws.wmSysGain = 0.5f;
    ws.useNode[SB_NODE_FOCUS_NDW] = 0;
    // Frames from the first power-on are dropped, so the checks that follow see only the WsTvrCan
    // sequence.
    wm.clear_frames();
    ASSERT_EQ(can_inst_on(&ws), 0) << m.text();
    EXPECT_EQ(wm.state().ss, "0.500000");
    EXPECT_EQ(ws.useNode[SB_NODE_PZT], 0) << "no PZT or large aperture on WsTvrCan";
}

TEST_F(CanPowerOn, Failures)
{
    struct Case {
        const char *what;
        const char *simulated;
        int sysType;
        void (*provoke)(sys_info_t &);
        int rc;
        const char *message;
    };
    // Each provoke runs after record, so it changes a freshly loaded instrument and record for
    // this case only.
    const Case cases[] = {
        {"no CAN settings", "tvr", SB_SYS_TVRCAN, [](sys_info_t &s) { s.canInfo = nullptr; }, ERR_HW_FAIL,
         "can_inst_on: ERR_HW_FAIL\n"},
        {"not a CAN board", "tvr", SB_SYS_TVRCAN, [](sys_info_t &s) { s.instrBdType = SB_BD_TVR; },
         ERR_WRONG_INSTR_BOARD, "can_inst_on: ERR_WRONG_INSTR_BOARD\n"},
        {"no bridge", "tvr", SB_SYS_TVRCAN, [](sys_info_t &) { cansim_clear_bridges(); },
         ERR_CAN_FINDING_BRIDGE, "find_bridge: CAN_EnumerateBridges found no CAN bridges\n"},
        {"no MAC address", "tvr", SB_SYS_TVRCAN, [](sys_info_t &s) { s.canInfo->macAddress[0] = 0xFF; },
         ERR_CAN_MACADDRESS_ERROR, "can_inst_on: ERR_CAN_MACADDRESS_ERROR\n"},
        {"bridge error stays", "tvr", SB_SYS_TVRCAN, [](sys_info_t &) { cansim_set_bridge_error(3, -1); },
         ERR_CAN_BRIDGE_ERROR, "after 10 tries: CAN_GetLastBridgeError = 3\n"},
        {"not a CAN group", "tvr", SB_SYS_TVR, [](sys_info_t &) {}, ERR_WRONG_SYSTEM_TYPE,
         "can_inst_on: ERR_WRONG_SYSTEM_TYPE\n"},
        {"zoom disk never operational", "tvr", SB_SYS_TVRCAN,
         [](sys_info_t &) { cansim_set_operational_after(CAN_NODE_ID_DD_ZOOM, -1); }, ERR_CAN_DD_ZOOM_ERROR,
         "Timeout waiting for node CAN_NODE_ID_DD_ZOOM operational"},
        {"focus and ND wheel missing", "tvr", SB_SYS_TVRCAN,
         [](sys_info_t &) { cansim_remove_node(CAN_NODE_ID_FOCUS_NDW); }, ERR_CAN_NODE_MISSING,
         "Missing the CAN Focus & ND Wheel node\n"},
        {"ND wheel home fails", "tvr", SB_SYS_TVRCAN,
         [](sys_info_t &) { cansim_set_home_search(CAN_NODE_ID_FOCUS_NDW, CANSIM_HOME_FAILS, 300, 0); },
         ERR_CAN_NDW_HOME_ERROR, "can_tvr_on: Error homing the ND wheel\n"},
        {"encoded zoom firmware too old", "tvr", SB_SYS_TVRCAN,
         [](sys_info_t &s) {
             // Static so the pointer stored in canInfo stays valid after the lambda returns; the
             // loop clears encZoom after each case.
             static sb_enc_zoom_config_t z{};
             z.config = 1;
             s.canInfo->encZoom = &z;
             // Written as the node's revision, object 0x1018/3; the expected message shows it read
             // as version 4.2.
             const uint32_t revision = 0x00040002;
             cansim_set_object(CAN_NODE_ID_FOCUS_NDW, 0x1018, 3, &revision, 4);
         },
         ERR_TVR_ENC_ZOOM_FIRMWARE_VERSION_OLD, "TVR encoded zoom firmware version 4.2 is old"},
        {"LED of another product", "lyra", SB_SYS_LYRA60,
         [](sys_info_t &) { cansim_add_node(CAN_NODE_ID_LED, 0x12345678, 0x00010000); },
         ERR_CAN_INVALID_PRODUCTID,
         "can_lyra60_lyra70_on: Invalid productID = 305419896 for CAN_NODE_ID_LED\n"},
        {"brush motor missing", "lyra", SB_SYS_LYRA6P,
         [](sys_info_t &) { cansim_remove_node(CAN_NODE_ID_BRUSHMOTOR); }, ERR_CAN_NODE_MISSING,
         "Missing the CAN Dual Brush Motor node\n"},
        {"digital scanner silent", "lyra", SB_SYS_LYRA60,
         [](sys_info_t &s) {
             static sb_pifoc_t pifoc{};
             pifoc.pifocType = 2;
             s.pifoc = &pifoc;
             cansim_set_pi_scanner(4, 0);
             cansim_set_pi_ramp(1, 0.0f, 10.0f);
         },
         ERR_CAN_DIGITAL_SCANNER_MISSING,
         "Scanner verification failed. Verify connections and configuration.\n"},
        {"bridge power fault", "tvr", SB_SYS_TVRCAN,
         [](sys_info_t &) {
             const uint8_t status = 0x0C;
             cansim_set_object(CAN_NODE_ID_RAMP, 0x2010, 1, &status, 1);
         },
         ERR_INST_POWER, "Bridge Status: -12V power trip\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sys_info_t &si = record(c.simulated, c.sysType);
        c.provoke(si);
        // Cleared for each case so pauses from an earlier case are not mixed in.
        clock_.holdsSeen.clear();
        CapturedMessages m;
        EXPECT_EQ(can_inst_on(&si), c.rc);
        EXPECT_NE(m.text().find(c.message), std::string::npos) << m.text();
        // Whatever the cause, the failure code is also printed by name after "can_inst_on: ".
        EXPECT_NE(m.text().find(std::string("can_inst_on: ") + u_error_name(c.rc) + "\n"), std::string::npos);
        EXPECT_EQ(m.text().find("Instrument ON\n"), std::string::npos);
        // After every failure the AGC hold is returned, the AGC is stopped and the CAN device is
        // unregistered, just as before the call.
        EXPECT_EQ(can_agc_hold_count(), 0) << "the power-on's hold is given back";
        EXPECT_FALSE(can_agc_running());
        EXPECT_FALSE(dev_is_registered(DEV_CAN_HANDLE));
        // The static pifoc and encoder-zoom objects are detached so the next case does not inherit
        // them.
        si.pifoc = nullptr;
        canInfo_.encZoom = nullptr;
    }
}

TEST_F(CanPowerOn, TheAgcIsHeldForTheWholeSequenceAndReleasedAfterAFailure)
{
    sys_info_t &si = record("tvr", SB_SYS_TVRCAN);
    // The ND wheel's home search is made to fail, which ends the power-on with
    // ERR_CAN_NDW_HOME_ERROR.
    cansim_set_home_search(CAN_NODE_ID_FOCUS_NDW, CANSIM_HOME_FAILS, 500, 0);
    clock_.holdsSeen.clear();
    CapturedMessages m;
    ASSERT_EQ(can_inst_on(&si), ERR_CAN_NDW_HOME_ERROR);
    // Guards the loop below: with no pauses recorded it would check nothing.
    ASSERT_FALSE(clock_.holdsSeen.empty());
    for (int held : clock_.holdsSeen)
        EXPECT_EQ(held, 1);
    EXPECT_EQ(can_agc_hold_count(), 0);

    // A host hold taken before the power-on outlives it neither way: the power-on
    // starts from a cleared AGC state and leaves no hold behind.
    cansim_set_home_search(CAN_NODE_ID_FOCUS_NDW, CANSIM_HOME_FOUND, 0, 0);
    // With a host hold already taken, every pause still sees a count of 1, not 2, and the count is
    // back at 0 afterwards.
    ASSERT_EQ(can_agc_hold(&si, 1), 0);
    clock_.holdsSeen.clear();
    ASSERT_EQ(can_inst_on(&si), 0) << m.text();
    for (int held : clock_.holdsSeen)
        EXPECT_EQ(held, 1);
    EXPECT_EQ(can_agc_hold_count(), 0);

    // Systems without the ND wheel never hold it.
    si.useNode[SB_NODE_FOCUS_NDW] = 0;
    ASSERT_EQ(can_inst_off(&si), 0);
    clock_.holdsSeen.clear();
    ASSERT_EQ(can_inst_on(&si), 0);
    for (int held : clock_.holdsSeen)
        EXPECT_EQ(held, 0);
}

TEST_F(CanPowerOn, IgnoredNodesMayBeMissingAndAWandMayStaySilent)
{
    sys_info_t &si = record("tvr", SB_SYS_TVRCAN);
    cansim_remove_node(CAN_NODE_ID_FOCUS_NDW);
    // -1 means the wand never becomes operational, the same value the Failures case uses for a
    // zoom disk that never comes up.
    cansim_set_operational_after(CAN_NODE_ID_WAND, -1);
    si.useNode[SB_NODE_FOCUS_NDW] = 0;
    CapturedMessages m;
    ASSERT_EQ(can_inst_on(&si), 0) << m.text();
    EXPECT_NE(m.text().find("  Focus & ND Wheel    : No\n"), std::string::npos);
    EXPECT_EQ(si.nodePresent[SB_PRESENT_WAND], 0) << "only its presence is cleared";
    EXPECT_EQ(si.nodePresent[SB_PRESENT_WAND2], 1);
}

TEST_F(CanPowerOn, InstOnRunsItAndItRunsAgainAfterPowerOff)
{
    sys_info_t &si = record("tvr", SB_SYS_TVRCAN);
    si.frameGrabberType = SB_FG_MATROX;
    si.cameraType = 1;
    si.lightType = 1;
    CapturedMessages m;
    // Runs the power-on through inst_on rather than can_inst_on directly.
    ASSERT_EQ(inst_on(&si), 0) << m.text();
    EXPECT_EQ(si.instrOn, 1);
    ASSERT_EQ(can_inst_off(&si), 0);
    EXPECT_FALSE(dev_is_registered(DEV_CAN_HANDLE));
    m.clear();
    ASSERT_EQ(can_inst_on(&si), 0) << m.text();
    EXPECT_NE(m.text().find("Instrument ON\n"), std::string::npos);
    // One connection for inst_on and one for the later can_inst_on, so the power-off in between
    // does not leave a connection to reuse.
    EXPECT_EQ(stats().connects, 2u) << "one connection per power-on";
}

} // namespace
