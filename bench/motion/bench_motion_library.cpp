// The motion library backend against the library itself, in one run.
//   BM_PointsTwoAxes: mc_points moving X and Y (checks, unit conversion, two
//     Move_MWI calls) on the stand-in.
//   BM_LibraryMovesTwoAxes: the same two Move_MWI calls made directly: the floor.
// Both run on a virtual clock, so the settle pause costs nothing; the stage moves
// back and forth between two targets.
#include "bench_stage.h"
#include "motion/mwi_library.h"
#include "mwisim.h"

namespace {

const char *kStage =
    "AXIS 0\nNAME X\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "MICROSTEP 8\nTRAVEL 0 -1 1\n"
    "AXIS 1\nNAME Y\nGOT_AXIS 1\nHOME_TYPE 1\nSTEPS_PER_REV 200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
    "MICROSTEP 8\nTRAVEL 0 -1 1\n";

void prepare(const char *)
{
    mwisim_reset();
    mwisim_set_time_source(qx_bench::now_ns, nullptr);
    qx::motion::mwi::set_library_file(QX_MWI_LIBRARY);
}

const qx_bench::Controller kController{kStage, "mwi", 0, "KaltraneX", prepare, mwisim_clear_calls};

void BM_PointsTwoAxes(benchmark::State &state)
{
    qx_bench::points_two_axes(state, kController);
}
BENCHMARK(BM_PointsTwoAxes);

void BM_LibraryMovesTwoAxes(benchmark::State &state)
{
    qx_bench::run_moves(state, kController, "Move_MWI", [](qx_bench::Stage &s, int i) {
        const mwi_table_t &lib = qx::motion::mwi::fn();
        void *h = reinterpret_cast<void *>(s.si.motionCtrlInfo->handle);
        const int32_t c = (i & 1) ? 4000 : -4000;
        return lib.Move(h, 0, c) == 0 && lib.Move(h, 1, -c) == 0;
    });
}
BENCHMARK(BM_LibraryMovesTwoAxes);

} // namespace

BENCHMARK_MAIN();
