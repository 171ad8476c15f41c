// The PMAC backend against the PMAC library itself, in one run.
//   BM_PmacPointsTwoAxes: mc_points moving X and Y on the simulated card (checks,
//     unit conversion, the drain before every access, the held-move handshake).
//   BM_PmacLibraryWritesTwoAxes: the same card writes made directly: hold new
//     moves (P28 = 1), target and start of each motor (Pn50, Pn63), release
//     (P28 = 0): the floor.
// Both run on a virtual clock, so the pauses cost nothing; the stage moves back and
// forth between two targets.
#include "bench_stage.h"
#include "motion/pmac_internal.h"
#include "pmacsim.h"

namespace {

const char *kStage = "bench stage\n"
                     "AXIS 0\nNAME X\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV "
                     "200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                     "MICROSTEP 8\nTRAVEL 0 -1 1\nMOTOR_NUM 1\nCONFIG BENCH 1 0\n"
                     "AXIS 1\nNAME Y\nGOT_AXIS 1\nGOT_LIMITS 1\nHOME_TYPE 1\nSTEPS_PER_REV "
                     "200\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                     "MICROSTEP 8\nTRAVEL 0 -1 1\nMOTOR_NUM 2\n";

void prepare(const char *path)
{
    pmacsim_reset();
    pmacsim_set_time_source(qx_bench::now_ns, nullptr);
    pmacsim_load_stage(0, path);
    qx::motion::pmac::set_library_file(QX_PMAC_LIBRARY);
}

const qx_bench::Controller kController{kStage, "pmac", 3, "PMAC0", prepare, pmacsim_clear_calls};

void BM_PmacPointsTwoAxes(benchmark::State &state)
{
    qx_bench::points_two_axes(state, kController);
}
BENCHMARK(BM_PmacPointsTwoAxes);

void BM_PmacLibraryWritesTwoAxes(benchmark::State &state)
{
    qx_bench::run_moves(state, kController, "", [](qx_bench::Stage &, int i) {
        const pmac_table_t &lib = qx::motion::pmac::fn();
        const double counts = (i & 1) ? 4000 : -4000;
        lib.PmacSetVariableLong(0, 'P', 28, 1);
        lib.PmacSetVariableDouble(0, 'P', 150, counts);
        lib.PmacSetVariableLong(0, 'P', 163, 1);
        lib.PmacSetVariableDouble(0, 'P', 250, -counts);
        lib.PmacSetVariableLong(0, 'P', 263, 1);
        lib.PmacSetVariableLong(0, 'P', 28, 0);
        return true;
    });
}
BENCHMARK(BM_PmacLibraryWritesTwoAxes);

} // namespace

BENCHMARK_MAIN();
