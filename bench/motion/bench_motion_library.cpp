// The motion library backend against the library itself, in one run.
//   BM_PointsTwoAxes: mc_points moving X and Y (checks, unit conversion, two
//     Move_MWI calls) on the stand-in.
//   BM_LibraryMovesTwoAxes: the same two Move_MWI calls made directly: the floor.
// Both run on a virtual clock, so the settle pause costs nothing; the stage moves
// back and forth between two targets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "motion/motion_internal.h"
#include "motion/mwi_library.h"
#include "mwisim.h"
#include "platform/clock.h"
#include "qx/devthread.h"

namespace {

const char *kStage =
    "AXIS 0\nNAME X\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "MICROSTEP 8\nTRAVEL 0 -1 1\n"
    "AXIS 1\nNAME Y\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "MICROSTEP 8\nTRAVEL 0 -1 1\n";

int64_t now_ns(void *)
{
    return qx::platform::clock().now().count();
}

struct Stage {
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped{clock};
    std::string path = "/tmp/qx-bench-mwi-" + std::to_string(::getpid()) + ".cfg";
    sys_info_t &si = sysInfo[0];
    bool ok = false;

    Stage()
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fputs(kStage, f);
        std::fclose(f);
        mwisim_reset();
        mwisim_set_time_source(now_ns, nullptr);
        qx::motion::mwi::set_library_file(QX_MWI_LIBRARY);
        dev_init_cntrl(1);
        si.motionCtrlInfo = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        si.motionCtrlInfo->handle = QX_INVALID_HANDLE;
        if (mc_init(&si, path.c_str(), "KaltraneX", 1, 0) != 0)
            return;
        mc_info_t *m = si.motionCtrlInfo;
        uint16_t axes[] = {0, 1};
        ok = mc_ops.home_multiple_axes(m, axes, 2, 0) == 0 && mc_ops.disable_joystick(m, MC_ALL_AXES) == 0 &&
             mc_ops.set_mode(m, 0, 1) == 0 && mc_ops.set_mode(m, 1, 1) == 0;
    }
    ~Stage()
    {
        mc_close(&si, si.motionCtrlInfo);
        mc_release_info(si.motionCtrlInfo);
        u_free_hook(si.motionCtrlInfo);
        si.motionCtrlInfo = nullptr;
        dev_free_cntrl();
        std::remove(path.c_str());
    }
    // Lets the last moves end and forgets the call record.
    void rest()
    {
        clock.advance(std::chrono::seconds(1));
        mwisim_clear_calls();
    }
};

void BM_PointsTwoAxes(benchmark::State &state)
{
    Stage s;
    if (!s.ok) {
        state.SkipWithError("set-up");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        const float v = (i++ & 1) ? 0.25f : -0.25f;
        float t[8] = {v, -v, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE};
        if (mc_points(s.si.motionCtrlInfo, t) != 0) {
            state.SkipWithError("mc_points");
            break;
        }
        state.PauseTiming();
        s.rest();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PointsTwoAxes);

void BM_LibraryMovesTwoAxes(benchmark::State &state)
{
    Stage s;
    if (!s.ok) {
        state.SkipWithError("set-up");
        return;
    }
    const mwi_table_t &lib = qx::motion::mwi::fn();
    void *h = reinterpret_cast<void *>(s.si.motionCtrlInfo->handle);
    int i = 0;
    for (auto _ : state) {
        const int32_t c = (i++ & 1) ? 4000 : -4000;
        if (lib.Move(h, 0, c) != 0 || lib.Move(h, 1, -c) != 0) {
            state.SkipWithError("Move_MWI");
            break;
        }
        state.PauseTiming();
        s.rest();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryMovesTwoAxes);

} // namespace

BENCHMARK_MAIN();
