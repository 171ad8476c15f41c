// The motion controller's set-up (configuration file, port, controller checks,
// registration with the device thread) on the serial controller's emulator, with
// this thread's allocations failing from the 1st, 2nd, 3rd... on.
#include <gtest/gtest.h>

#include "alloc_sweep.h"
#include "motion_fixture.h"
#include "qx/motion.h"

namespace {

using qx::test::MotionRig;

TEST(AllocationSweep, MotionSetup)
{
    MotionRig rig;
    qx::test::CapturedMessages quiet;
    auto release = [&] {
        if (rig.si->motionCtrlInfo) {
            mc_close(rig.si, rig.si->motionCtrlInfo);
            mc_release_info(rig.si->motionCtrlInfo);
            u_free_hook(rig.si->motionCtrlInfo);
            rig.si->motionCtrlInfo = nullptr;
        }
        mc_reset_backend(nullptr, nullptr);
    };
    // Restoring the joysticks after the focus zero is best effort: a lost allocation
    // there is reported and the set-up goes on.
    const qx::test::Sweep s = qx::test::sweep([&] { return rig.setup(); }, release, false);
    EXPECT_EQ(s.last, 0) << quiet.text();
    EXPECT_GT(s.steps, 0);
    ASSERT_NE(rig.mci(), nullptr);
    EXPECT_EQ(rig.mci()->kind, MC_KIND_SERIAL);
    EXPECT_TRUE(dev_is_registered(static_cast<int64_t>(rig.mci()->handle)));
    EXPECT_LT(s.tolerated, s.steps / 4) << "most lost allocations fail the set-up";
    RecordProperty("codes", qx::test::names(s.codes));
}

} // namespace
