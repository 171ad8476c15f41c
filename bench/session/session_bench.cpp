// One whole measurement session per family, on the virtual clock: the real time it
// takes against the instrument time it spans (virtual_ms), and the frames a second
// the host receives while grabbing (grab_fps) against the floor of copying the same
// frames with memcpy (copy_floor_fps).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "session.h"
#include "sim_instrument.h"

namespace {

using qx::sim::SimFamily;

void whole_session(benchmark::State &state)
{
    const auto family = static_cast<SimFamily>(state.range(0));
    if (const std::string why = qx::sim::family_unavailable(family); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double virtualMs = 0, grabMs = 0, frames = 0;
    for (auto _ : state) {
        qx::sim::SimInstrument sim({family, true, false});
        sim.attach_host();
        qx_session::Options o;
        o.calFile = sim.cal_file();
        o.moveX = 0.25; // as qx-session does on a simulation
        const qx_session::Result r = qx_session::run(o);
        if (r.result != 0) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        virtualMs += r.qxMs;
        for (const auto &s : r.steps)
            if (s.name == "grab frames")
                grabMs += s.wallMs;
        frames += static_cast<double>(r.frames.size());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = virtualMs / n;
    state.counters["grab_fps"] = grabMs > 0 ? frames / (grabMs / 1000.0) : 0;
    // The floor: the same frames copied with memcpy.
    const std::size_t bytes =
        static_cast<std::size_t>(qx::sim::SimModel::width) * qx::sim::SimModel::height * 2;
    std::vector<char> from(bytes, 1), to(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int copies = 2000;
    for (int i = 0; i < copies; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["copy_floor_fps"] = copies / s;
    state.SetLabel(qx::sim::family_name(family));
}

} // namespace

BENCHMARK(whole_session)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
