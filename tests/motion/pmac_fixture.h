// The PMAC library stand-in as a test rig: a simulated card on the qx virtual clock,
// its stage read from a motion configuration, opened through the PMAC backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "motion/motion_internal.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"
#include "pmacsim.h"
#include "qx/devthread.h"
#include "test_support.h"

namespace qx::test {

// Time source for the simulated card. It reads the qx clock, which the rig sets to its virtual
// clock, so the card's timeouts and polls follow the test's clock. The context pointer is not
// used.
inline int64_t pmac_now(void *)
{
    return qx::platform::clock().now().count();
}

// X, Y, Z on motors 1..3 (16000 counts an inch, +-1 inch), a rotary P on motor 5.
inline const char *kPmacStage = "stage\n"
                                "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                                "PITCH_GEARRATIO 10 REVS_PER_IN\nMICROSTEP 8\nTRAVEL 0 -1 1\nMOTOR_NUM 1\n"
                                "CONFIG TSTAGE 2 1\n"
                                "AXIS 1\nCOPY 0\nNAME Y\nMOTOR_NUM 2\n"
                                "AXIS 2\nCOPY 0\nNAME Z\nHOME_TYPE 5\nMOTOR_NUM 3\n"
                                "AXIS 3\nNAME P\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\n"
                                "PITCH_GEARRATIO 1 RATIO\nMICROSTEP 8\nTRAVEL 0 -10 10\nMOTOR_NUM 5\n";

// Members are built in order: the virtual clock before the scope that installs it, and the
// temporary folder before the stage file inside it. si is the global sysInfo[3] entry, which the
// rig fills and the destructor empties.
struct PmacRig {
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped{clock};
    TempDir dir;
    sys_info_t *si = &sysInfo[3];
    std::string stage;
    std::string device;

    explicit PmacRig(const std::string &text = kPmacStage, int major = 3, int minor = 0,
                     const std::string &dev = "PMAC0")
        : device(dev)
    {
        // The simulator is reset first so nothing from an earlier rig remains, and then it is
        // given the rig's time source.
        pmacsim_reset();
        pmacsim_set_time_source(pmac_now, nullptr);
        qx::motion::pmac::set_library_file(std::string(QX_PMAC_DIR) + "/libPComm32.so");
        stage = dir.file("stage.cfg");
        write_file(stage, text);
        // The card number comes from the device name, 0 for PMAC0 and 3 for PMAC3. The stage and
        // program version are loaded onto that card.
        const int n = mc_pmac_device_number(dev.c_str());
        EXPECT_EQ(pmacsim_load_stage(n, stage.c_str()), 0);
        // The major and minor program version decide which variable map the backend uses.
        pmacsim_set_program_version(n, major, minor);
        EXPECT_EQ(dev_init_cntrl(1), 0);
        // Copied with u_malloc_hook so the destructor can release them with u_free_hook.
        si->motionCtrlFile[0] = dup(stage);
        si->motionCtrlFile[1] = dup(dev);
        si->zAxisCal = 0;
        si->sysType = 1;
        si->sysSerial = 1000;
    }
    ~PmacRig()
    {
        // Set only when open or setup ran. The description is closed, released and freed before
        // the backend, boards and module state are reset.
        if (si->motionCtrlInfo) {
            mc_close(si, si->motionCtrlInfo);
            mc_release_info(si->motionCtrlInfo);
            u_free_hook(si->motionCtrlInfo);
            si->motionCtrlInfo = nullptr;
        }
        mc_reset_backend(nullptr, nullptr);
        qx::motion::pmac::reset_boards();
        qx::motion::pmac::module() = {};
        dev_free_cntrl();
        for (char *&p : si->motionCtrlFile) {
            u_free_hook(p);
            p = nullptr;
        }
        // Hooks a test may replace are put back: an abort hook that never aborts, and no
        // function-key labels.
        u_host_hooks.abortHook = [](int) { return 0; };
        mc_fkey_labels = nullptr;
        pmacsim_reset();
    }
    static char *dup(const std::string &s)
    {
        auto *p = static_cast<char *>(u_malloc_hook(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    mc_info_t *mci() const { return si->motionCtrlInfo; }
    // As the host does at start-up: open, check, home Z.
    int setup() { return mc_setup(si, 0); }
    // The description from the stage, the backend and the card opened: no checks,
    // no homing.
    int open()
    {
        // The zeroed description is attached to si before any step can fail, so the destructor
        // frees it even when open returns an error code.
        auto *m = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        m->handle = QX_INVALID_HANDLE;
        si->motionCtrlInfo = m;
        if (int rc = qx::motion::load_config(m, stage.c_str(), si); rc != 0)
            return rc;
        if (int rc = mc_select_backend(si, m, device.c_str()); rc != 0)
            return rc;
        return mc_ops.open_comm(si, device.c_str(), 1, 0);
    }
    int card() const { return mc_pmac_device_number(device.c_str()); }
    // The log length comes from a call with no buffer. One more byte holds the terminator, which
    // is then cut off.
    std::string calls()
    {
        std::string s(static_cast<size_t>(pmacsim_call_log(nullptr, 0)) + 1, '\0');
        pmacsim_call_log(s.data(), static_cast<int>(s.size()));
        s.resize(s.size() - 1);
        return s;
    }
    long long now_ms() const { return qx::platform::now_ms(); }
};

} // namespace qx::test
