// Reading a ramp file and listing its points, without the process start of the tool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qx/ramps.h"

namespace {

// Writes an n-point ramp to a path that depends only on n, with a zeroed header apart from
// nPoints. Each point is i*37 cut to 16 bits: i = 1772 gives 65564, stored as 28.
std::string make_ramp(int n)
{
    std::string path = "/tmp/qx_bench_ramp_" + std::to_string(n);
    std::vector<uint16_t> pts(static_cast<size_t>(n));
    for (size_t i = 0; i < pts.size(); ++i)
        pts[i] = static_cast<uint16_t>(i * 37);
    rr_ramp_hdr_t h{};
    h.nPoints = n;
    rr_write_ramp_file(path.c_str(), &h, pts.data());
    return path;
}

void BM_ReadRampFile(benchmark::State &state)
{
    std::string path = make_ramp(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rr_ramp_hdr_t h;
        uint16_t *data = nullptr;
        // The points are freed through u_free_hook on every pass, so each iteration reads the file
        // and allocates its points afresh.
        benchmark::DoNotOptimize(rr_read_ramp_file(path.c_str(), &h, &data));
        u_free_hook(data);
    }
    // Counting points rather than calls makes the two sizes comparable as points per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadRampFile)->Arg(10000)->Arg(1000000);

void BM_ListRampPoints(benchmark::State &state)
{
    std::string path = make_ramp(static_cast<int>(state.range(0)));
    rr_ramp_hdr_t h;
    uint16_t *data = nullptr;
    // The file is read once, outside the loop, so only the listing is timed. Its output goes to
    // /dev/null to leave the terminal's cost out.
    rr_read_ramp_file(path.c_str(), &h, &data);
    FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state)
        rr_print_ramp_hdr(sink, &h, data, 1);
    std::fclose(sink);
    u_free_hook(data);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_ListRampPoints)->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
