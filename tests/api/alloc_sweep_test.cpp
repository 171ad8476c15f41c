// Allocation-failure sweeps over entry points on set-up records: the countdown is armed
// at 1, 2, 3... until the call meets no refused allocation.  Every call before that
// returns a failure (no exception reaches the caller, no success claimed after a lost
// allocation), the last one succeeds, and what the failed calls took is released
// (LeakSanitizer checks at exit).  Only this thread's allocations fail: the
// simulators' threads keep their memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "cansim.h"
#include "devices/can/can_library.h"
#include "pty.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/common.h"
#include "qx/motion.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::test::names;
using qx::test::Sweep;
using qx::test::sweep;

// The points are read once unarmed and copied, so the sweep writes a known ramp and the read-back
// can be compared with it. The block goes back through u_free_hook.
TEST(AllocationSweep, RampFileReadAndWrite)
{
    rr_ramp_hdr_t hdr{};
    uint16_t *points = nullptr;
    ASSERT_EQ(rr_read_ramp_file(QX_EXAMPLES_DIR "/ramps/d10s81c25.b4242", &hdr, &points), 0);
    const std::vector<uint16_t> want(points, points + hdr.nPoints);
    u_free_hook(points);

    qx::test::TempDir dir;
    const std::string path = dir.file("copy.b4242");
    // Default reset and strict mode: every step that met a refusal must answer a failure, and
    // ERR_NO_MEM must be the only failure seen.
    const Sweep w = sweep([&] { return rr_write_ramp_file(path.c_str(), &hdr, want.data()); });
    EXPECT_EQ(w.last, 0);
    EXPECT_GT(w.steps, 0) << "the writer allocates";
    EXPECT_EQ(w.codes, std::set<int>{ERR_NO_MEM}) << names(w.codes);

    rr_ramp_hdr_t back{};
    uint16_t *data = nullptr;
    const Sweep r = sweep([&] { return rr_read_ramp_file(path.c_str(), &back, &data); },
                          [&] {
                              EXPECT_EQ(data, nullptr) << "a failed read hands out no block";
                              u_free_hook(data);
                              data = nullptr;
                          });
    EXPECT_EQ(r.last, 0);
    EXPECT_GT(r.steps, 0) << "the reader allocates";
    EXPECT_EQ(r.codes, std::set<int>{ERR_NO_MEM}) << names(r.codes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(data, data + back.nPoints), want);
    EXPECT_EQ(std::memcmp(&back, &hdr, sizeof hdr), 0);
    u_free_hook(data);
}

TEST(AllocationSweep, CalibrationRead)
{
    qx::test::CapturedMessages quiet;
    const char *file = QX_EXAMPLES_DIR "/cal/tvr.cal";
    // An unarmed read first fills slot 1, so its type and serial can be checked after the sweep's
    // last, successful read.
    ASSERT_EQ(sb_readCal(1, file), 0);
    const sys_info_t want = sysInfo[1];
    const Sweep s = sweep([&] { return sb_readCal(1, file); });
    EXPECT_EQ(s.last, 0);
    EXPECT_GT(s.steps, 0);
    // A text that cannot be stored fails its statement and reading goes on, so the
    // file reads as invalid; any other lost allocation ends the read.
    for (int code : s.codes)
        EXPECT_TRUE(code == ERR_NO_MEM || code == ERR_SB_CALFILE_INVALID) << u_error_name(code);
    EXPECT_EQ(sysInfo[1].sysType, want.sysType);
    EXPECT_EQ(sysInfo[1].sysSerial, want.sysSerial);
    EXPECT_EQ(sb_readCal(1, "+DEFAULTS"), 0);
}

TEST(AllocationSweep, AgcInit)
{
    // Reset frees the state before every step, so each init starts with none, and can_agc_free
    // must answer 0 even when nothing was set up.
    const Sweep s = sweep([] { return can_agc_init(); }, [] { EXPECT_EQ(can_agc_free(), 0); });
    EXPECT_EQ(s.last, 0);
    EXPECT_GT(s.steps, 0) << "the stop event is allocated";
    EXPECT_EQ(s.codes, std::set<int>{ERR_INTERNAL_QX}) << "the system's answer when the event cannot be made";
    // Reset runs only before steps, so the final init's state is freed here.
    EXPECT_EQ(can_agc_free(), 0);
}

TEST(AllocationSweep, CanEventRegistration)
{
    cansim_reset();
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    // The simulator, reset first, must offer exactly one bridge to connect to.
    ASSERT_EQ(CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES), 1);
    ASSERT_EQ(CAN_Connect(bridges[0].ipAddress), CAN_OK);
    sb_can_info_t canInfo{};
    sys_info_t si{};
    si.instrBdType = SB_BD_CAN;
    si.sysType = SB_SYS_TVRCAN;
    si.canInfo = &canInfo;
    const Sweep s = sweep([&] { return can_register_events(&si, 1); },
                          [&] { EXPECT_EQ(can_register_events(&si, 0), 0); });
    EXPECT_EQ(s.last, 0);
    EXPECT_GT(s.steps, 0);
    EXPECT_EQ(s.codes, std::set<int>{ERR_NO_MEM}) << names(s.codes);
    EXPECT_EQ(can_register_events(&si, 0), 0);
    cansim_reset();
}

TEST(AllocationSweep, SerialOpen)
{
    qx::sim::Pty pty;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    const Sweep s = sweep([&] { return sio_open(pty.slave_path().c_str(), &h); },
                          [&] {
                              // A failed open must leave the handle invalid; a port left open is
                              // closed so the next step starts from the same state.
                              EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "a failed open leaves no port open";
                              if (h != INVALID_HANDLE_VALUE)
                                  sio_close(&h);
                          });
    EXPECT_EQ(s.last, 0);
    EXPECT_GT(s.steps, 0);
    EXPECT_EQ(s.codes, std::set<int>{ERR_NO_MEM}) << names(s.codes);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sio_close(&h), 0);
}

TEST(AllocationSweep, MotionConfigurationRead)
{
    qx::test::TempDir dir;
    const std::string path = dir.file("stage.cfg");
    // Y and Z copy axis 0, and Z then overrides its home type, so axis 2's home_type of 5 shows
    // the read reached the file's last line.
    qx::test::write_file(path, "stage\n"
                               "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                               "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                               "CONFIG TSTAGE 2 1\n"
                               "AXIS 1\nCOPY 0\nNAME Y\n"
                               "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\n");
    mc_config_t cfg{};
    qx::test::CapturedMessages quiet;
    const Sweep s =
        sweep([&] { return mc_read_config_cal(path.c_str(), &cfg, nullptr); }, [&] { mc_config_free(&cfg); });
    EXPECT_EQ(s.last, 0) << quiet.text();
    EXPECT_GT(s.steps, 0);
    EXPECT_EQ(s.codes, std::set<int>{ERR_NO_MEM}) << names(s.codes);
    EXPECT_EQ(cfg.axis[2].home_type, 5) << "the last axis read";
    mc_config_free(&cfg);
}

} // namespace
