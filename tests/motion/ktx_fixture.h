// The motion library stand-in as a test rig: its simulated stage on the qx virtual
// clock, opened through the motion library backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "mwisim.h"
#include "platform/clock.h"
#include "platform/utilities.h"
#include "qx/devthread.h"
#include "test_support.h"

namespace qx::test {

inline std::string mwi_lib_path(const char *name)
{
    return std::string(QX_MWI_DIR) + "/" + qx::platform::library_file_name(name);
}

// Time source for the simulator: it reports the installed platform clock's current count and
// ignores its context pointer.
inline int64_t qx_now(void *)
{
    return qx::platform::clock().now().count();
}

// Members are built in order: the virtual clock exists before scoped installs it as the platform
// clock.
struct KtxRig {
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped{clock};
    TempDir dir;
    sys_info_t *si = &sysInfo[3];
    std::string stage;

    explicit KtxRig(const char *text, const std::string &library = "MotionWrapperInterface")
    {
        // The simulator is reset before its time source is set, so no earlier test's state carries
        // over.
        mwisim_reset();
        mwisim_set_time_source(qx_now, nullptr);
        qx::motion::mwi::set_library_file(mwi_lib_path(library.c_str()));
        stage = dir.file("stage.cfg");
        write_file(stage, text);
        EXPECT_EQ(dev_init_cntrl(1), 0);
        // The strings are copied with u_malloc_hook because the destructor frees them with
        // u_free_hook.
        si->motionCtrlFile[0] = dup(stage);
        si->motionCtrlFile[1] = dup("KaltraneX");
        si->zAxisCal = 0;
        si->sysType = 1;
        si->sysSerial = 1000;
        si->instrBdType = 0;
        si->canInfo = nullptr;
    }
    ~KtxRig()
    {
        // The link is closed before its description is released and freed.
        if (si->motionCtrlInfo) {
            mc_close(si, si->motionCtrlInfo);
            mc_release_info(si->motionCtrlInfo);
            u_free_hook(si->motionCtrlInfo);
            si->motionCtrlInfo = nullptr;
        }
        mc_reset_backend(nullptr, nullptr);
        dev_free_cntrl();
        for (char *&p : si->motionCtrlFile) {
            u_free_hook(p);
            p = nullptr;
        }
        // The abort and idle hooks are replaced with no-op versions so tests that change them do
        // not affect later ones.
        u_host_hooks.abortHook = [](int) { return 0; };
        u_host_hooks.idleHook = [] {};
        mwisim_reset();
    }
    static char *dup(const std::string &s)
    {
        auto *p = static_cast<char *>(u_malloc_hook(s.size() + 1));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    }
    mc_info_t *mci() const { return si->motionCtrlInfo; }
    int setup() { return mc_setup(si, 0); }
    // Opens the library without the set-up's homing: backend, open, description.
    int open()
    {
        // calloc zeroes the description. It is placed in si before any step that can fail, so the
        // destructor frees it even after an early return.
        auto *m = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        m->handle = QX_INVALID_HANDLE;
        si->motionCtrlInfo = m;
        if (int rc = mc_select_backend(si, m, "KaltraneX"); rc != 0)
            return rc;
        if (int rc = mc_ops.open_comm(si, stage.c_str(), 1, 0); rc != 0)
            return rc;
        return mc_mwi_fill_description(m);
    }
    // Simulated time moves only through this call, which advances the virtual clock.
    void run_ms(long long ms) { clock.advance(std::chrono::milliseconds(ms)); }
    double sim_pos(int axis)
    {
        double a = 0, c = 0;
        // Only the first value from mwisim_get_position is returned; the second is discarded.
        mwisim_get_position(axis, &a, &c);
        return a;
    }
};

} // namespace qx::test
