// The PMAC backend against the PMAC library itself, in one run.
//   BM_PmacPointsTwoAxes: mc_points moving X and Y on the simulated card (checks,
//     unit conversion, the drain before every access, the held-move handshake).
//   BM_PmacLibraryWritesTwoAxes: the same card writes made directly: hold new
//     moves (P28 = 1), target and start of each motor (Pn50, Pn63), release
//     (P28 = 0): the floor.
// Both run on a virtual clock, so the pauses cost nothing; the stage moves back and
// forth between two targets.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "motion/motion_internal.h"
#include "motion/pmac_internal.h"
#include "platform/clock.h"
#include "pmacsim.h"
#include "qx/devthread.h"

namespace {

const char *kStage = "bench stage\n"
                     "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV "
                     "200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                     "MICROSTEP 8\nTRAVEL 0 -1 1\nMOTOR_NUM 1\nCONFIG BENCH 1 0\n"
                     "AXIS 1\nNAME Y\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV "
                     "200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                     "MICROSTEP 8\nTRAVEL 0 -1 1\nMOTOR_NUM 2\n";

int64_t now_ns(void *)
{
    return qx::platform::clock().now().count();
}

struct Card {
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped{clock};
    std::string path = "/tmp/qx-bench-pmac-" + std::to_string(::getpid()) + ".cfg";
    sys_info_t &si = sysInfo[3];
    bool ok = false;

    Card()
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fputs(kStage, f);
        std::fclose(f);
        pmacsim_reset();
        pmacsim_set_time_source(now_ns, nullptr);
        pmacsim_load_stage(0, path.c_str());
        qx::motion::pmac::set_library_file(QX_PMAC_LIBRARY);
        dev_init_cntrl(1);
        si.motionCtrlInfo = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        si.motionCtrlInfo->handle = QX_INVALID_HANDLE;
        if (mc_init(&si, path.c_str(), "PMAC0", 1, 0) != 0)
            return;
        mc_info_t *m = si.motionCtrlInfo;
        uint16_t axes[] = {0, 1};
        ok = mc_ops.home_multiple_axes(m, axes, 2, 0) == 0 && mc_ops.disable_joystick(m, MC_ALL_AXES) == 0 &&
             mc_ops.set_mode(m, 0, 1) == 0 && mc_ops.set_mode(m, 1, 1) == 0;
    }
    ~Card()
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
        pmacsim_clear_calls();
    }
};

void BM_PmacPointsTwoAxes(benchmark::State &state)
{
    Card c;
    if (!c.ok) {
        state.SkipWithError("set-up");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        const float v = (i++ & 1) ? 0.25f : -0.25f;
        float t[8] = {v, -v, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE};
        if (mc_points(c.si.motionCtrlInfo, t) != 0) {
            state.SkipWithError("mc_points");
            break;
        }
        state.PauseTiming();
        c.rest();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PmacPointsTwoAxes);

void BM_PmacLibraryWritesTwoAxes(benchmark::State &state)
{
    Card c;
    if (!c.ok) {
        state.SkipWithError("set-up");
        return;
    }
    const pmac_table_t &lib = qx::motion::pmac::fn();
    int i = 0;
    for (auto _ : state) {
        const double counts = (i++ & 1) ? 4000 : -4000;
        lib.PmacSetVariableLong(0, 'P', 28, 1);
        lib.PmacSetVariableDouble(0, 'P', 150, counts);
        lib.PmacSetVariableLong(0, 'P', 163, 1);
        lib.PmacSetVariableDouble(0, 'P', 250, -counts);
        lib.PmacSetVariableLong(0, 'P', 263, 1);
        lib.PmacSetVariableLong(0, 'P', 28, 0);
        state.PauseTiming();
        c.rest();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PmacLibraryWritesTwoAxes);

} // namespace

BENCHMARK_MAIN();
