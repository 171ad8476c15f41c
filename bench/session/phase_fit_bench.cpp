// The five-step phase, and the phase with its mask, unwrap and fit, on five synthetic
// 16-bit frames a quarter fringe apart (a tilted, curved surface with a 100 nm step
// and some noise): the cost a pixel at a camera's real sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "session.h"
#include "surface_fit.h"

namespace {

constexpr double pi = 3.14159265358979323846;

std::vector<std::vector<uint16_t>> frames(int w, int h)
{
    std::vector<std::vector<uint16_t>> f(5, std::vector<uint16_t>(static_cast<std::size_t>(w) * h));
    uint32_t seed = 1;
    const double step = 4 * pi * 100 / 632.8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = 2.0 * x / w - 1, v = 2.0 * y / h - 1;
            const double surface =
                pi * (3 * u + 1.5 * v) + 2 * pi * 0.6 * (u * u + v * v) / 2 + (x >= 0.55 * w ? step : 0);
            for (int k = 0; k < 5; ++k) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = 200.0 * ((seed >> 8) / 16777216.0 - 0.5);
                f[static_cast<std::size_t>(k)][static_cast<std::size_t>(y) * w + x] = static_cast<uint16_t>(
                    std::lround(30000 + 20000 * std::cos(surface + (k - 2) * pi / 2) + noise));
            }
        }
    return f;
}

void per_pixel(benchmark::State &state, int w, int h)
{
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * w * h * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// range: width, height.
void phase_only(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto f = frames(w, h);
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::tools::session::five_step_phase(f));
    per_pixel(state, w, h);
}

void phase_and_fit(benchmark::State &state)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const auto f = frames(w, h);
    qx::tools::session::SurfaceFit fit;
    for (auto _ : state) {
        // As a session does: the phase and the mask from one reading of the frames.
        const auto pm = qx::tools::session::phase_and_mask(f);
        fit = qx::tools::session::fit_surface(pm.phase, w, h, 632.8, pm.mask);
        benchmark::DoNotOptimize(fit.stepNm);
    }
    per_pixel(state, w, h);
    // What the fit found (the fixture: tilt 3 x 1.5, curvature 0.6, a 100 nm step).
    state.counters["step_nm"] = fit.stepNm;
    state.counters["step_column"] = fit.stepColumn;
    state.counters["tilt_x"] = fit.tiltX;
    state.counters["curvature"] = fit.curvature;
    state.counters["residual_nm"] = fit.residualRmsNm;
}

} // namespace

BENCHMARK(phase_only)->Args({640, 480})->Args({2048, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(phase_and_fit)->Args({640, 480})->Args({2048, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
