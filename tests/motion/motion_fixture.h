// A calibration record whose motion controller is the serial emulator on a real pty,
// on a virtual clock the emulator moves by too.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "motion/motion_internal.h"
#include "motion_emulator.h"
#include "platform/clock.h"
#include "qx/devthread.h"
#include "qx/serial.h"
#include "test_support.h"

namespace qx::test {

// X with limit switches, Y, and a focus Z homed at set-up (+-1 inch travel on
// each, 16000 counts an inch).
inline const char *kStageConfig = "stage\n"
                                  "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                                  "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\n"
                                  "CONFIG TSTAGE 2 1\n"
                                  "AXIS 1\nCOPY 0\nNAME Y\n"
                                  "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\n";

struct MotionRig {
    platform::VirtualClock clock;
    platform::ScopedClock scoped{clock};
    TempDir dir;
    mc_config_t cfg{};
    std::unique_ptr<sim::MotionEmulator> emu;
    sys_info_t *si = &sysInfo[3];
    std::string config_path;

    explicit MotionRig(const std::string &config = kStageConfig, uint16_t fw_major = 2, uint16_t fw_minor = 3)
    {
        config_path = dir.file("stage.cfg");
        write_file(config_path, config);
        EXPECT_EQ(motion::read_config_file(config_path.c_str(), &cfg, nullptr), 0);
        mc_config_free(&cfg);
        emu = std::make_unique<sim::MotionEmulator>(cfg, fw_major, fw_minor);
        EXPECT_EQ(dev_init_cntrl(1), 0);
        si->motionCtrlFile[0] = dup(config_path);
        si->motionCtrlFile[1] = dup(emu->port_path());
        si->zAxisCal = 0;
        si->sysType = 1;
        si->sysSerial = 1000;
    }
    ~MotionRig()
    {
        if (si->motionCtrlInfo) {
            mc_close(si, si->motionCtrlInfo);
            mc_release_info(si->motionCtrlInfo);
            u_free_hook(si->motionCtrlInfo);
            si->motionCtrlInfo = nullptr;
        }
        mc_reset_backend(nullptr, nullptr);
        emu->stop();
        dev_free_cntrl();
        for (char *&p : si->motionCtrlFile) {
            u_free_hook(p);
            p = nullptr;
        }
        u_host_hooks.abortHook = [](int) { return 0; };
    }
    static char *dup(const std::string &s)
    {
        auto *p = static_cast<char *>(u_malloc_hook(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    mc_info_t *mci() const { return si->motionCtrlInfo; }
    // Opens the controller as the host does at start-up.
    int setup() { return mc_setup(si, 0); }
};

} // namespace qx::test
