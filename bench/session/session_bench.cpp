// One whole measurement session per family, on the virtual clock: the real time it
// takes against the instrument time it spans (virtual_ms), and the frames a second
// the host receives while grabbing (grab_fps) against the floor of copying the same
// frames with memcpy (copy_floor_fps); and what the surface fit finds of the
// simulated 100 nm step (step_err_nm) and the residual RMS (residual_nm), with the
// camera's and scanner's defaults and with the scanner's vibration switched up
// (session_fit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fgsim.h"
#include "session.h"
#include "sim_instrument.h"

namespace {

using qx::sim::SimFamily;

// One session; a vibration amplitude (nm, at the default 37 Hz) below 0 leaves the
// default.  False, with the state skipped, when it failed.
bool run_session(benchmark::State &state, SimFamily family, double vibrationNm, qx::tools::session::Result &r,
                 int side = 0)
{
    if (const std::string why = qx::sim::family_unavailable(family); !why.empty()) {
        state.SkipWithError(why.c_str());
        return false;
    }
    qx::sim::SimInstrument sim({family, true, false});
    sim.attach_host();
    std::string why;
    // A side of 0 leaves the default camera; else a square camera of that side, 16 bits.
    if (side > 0 && (!sim.camera("size " + std::to_string(side) + " " + std::to_string(side), why) ||
                     !sim.camera("bits 16", why))) {
        state.SkipWithError(why.c_str());
        return false;
    }
    if (vibrationNm >= 0 &&
        !qx::sim::fgsim::control("scanner vibration " + std::to_string(vibrationNm) + " 37", why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    qx::tools::session::Options o;
    o.calFile = sim.cal_file();
    o.moveX = 0.25; // as qx-session does on a simulation
    r = qx::tools::session::run(o);
    if (r.result != 0 || !r.fit.ok) {
        state.SkipWithError(r.result != 0 ? r.error.c_str() : "no surface fit");
        return false;
    }
    return true;
}

void fit_counters(benchmark::State &state, const qx::tools::session::Result &r)
{
    state.counters["step_err_nm"] = r.fit.stepNm - qx::sim::SimModel::stepHeight * 1000;
    state.counters["residual_nm"] = r.fit.residualRmsNm;
}

// range: the family, the camera's side (0: the default camera).
void whole_session(benchmark::State &state)
{
    const auto family = static_cast<SimFamily>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    double virtualMs = 0, grabMs = 0, frames = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        qx::tools::session::Result r;
        if (!run_session(state, family, -1, r, side))
            return;
        fit_counters(state, r);
        virtualMs += r.qxMs;
        for (const auto &s : r.steps)
            if (s.name == "grab frames")
                grabMs += s.wallMs;
        frames += static_cast<double>(r.frames.size());
        bytes = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 2;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["virtual_ms"] = virtualMs / n;
    state.counters["grab_fps"] = grabMs > 0 ? frames / (grabMs / 1000.0) : 0;
    // The floor: the same frames copied with memcpy.
    std::vector<char> from(bytes, 1), to(bytes);
    const auto t0 = std::chrono::steady_clock::now();
    const int copies = side > 0 ? 50 : 2000;
    for (int i = 0; i < copies; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["copy_floor_fps"] = copies / s;
    std::string label = qx::sim::family_name(family);
    if (side > 0) // appended piece by piece (GCC 12 misreads " " + std::string as an overlap)
        label.append(" ")
            .append(std::to_string(side))
            .append("x")
            .append(std::to_string(side))
            .append(" 16-bit");
    state.SetLabel(label);
}

// range: the family, the vibration's amplitude (nm).  The sessions run on the
// virtual clock and the noise is seeded: one is the figure.
void session_fit(benchmark::State &state)
{
    const auto family = static_cast<SimFamily>(state.range(0));
    const double nm = static_cast<double>(state.range(1));
    for (auto _ : state) {
        qx::tools::session::Result r;
        if (!run_session(state, family, nm, r))
            return;
        fit_counters(state, r);
    }
    state.SetLabel(std::string(qx::sim::family_name(family)) + " vibration " +
                   std::to_string(state.range(1)) + " nm");
}

} // namespace

BENCHMARK(whole_session)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {0}})
    ->Args({static_cast<int>(SimFamily::xrtv), 2048})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(session_fit)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 6, 1), {2, 10, 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_MAIN();
