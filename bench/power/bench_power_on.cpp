// Simulated power-on and power-off per board family on the virtual clock.  Each
// benchmark first times one exchange of its kind alone (a board frame exchange, or
// one register request of the Tundra board) and reports, beside the wall time of a
// whole power cycle: the virtual seconds it spans, wall / virtual, the exchanges it
// made, and wall / (exchanges x one exchange's price), whose target is at most 2.
// The argument is the virtual clock's real grace in milliseconds: how long a wait for
// input may take in real time before the rest of its time-out passes virtually.  The
// board link's flush waits for a quiet 100 ms, which costs min(100, grace) real ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "board_emulator.h"
#include "common/directories.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/power.h"
#include "qx/serial.h"
#include "rtiosim.h"

namespace {

using qx::serial::Family;
using Wall = std::chrono::steady_clock;

int quiet(const char *, ...)
{
    return 0;
}

// Virtual time, an empty ramp folder and a silent sink for one benchmark.
struct Scene {
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use{vc};
    std::filesystem::path dir;
    u_msg_fn previous = u_msg_sink;
    explicit Scene(long long graceMs)
    {
        vc.set_real_grace(std::chrono::milliseconds(graceMs));
        char tmpl[] = "/tmp/qx-bench-power-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("QX_RAMPS_DIR", dir.c_str(), 1);
        ::setenv("QX_CONFIG_DIR", dir.c_str(), 1);
        qx::common::reset_directories();
        u_msg_sink = quiet;
    }
    ~Scene()
    {
        u_msg_sink = previous;
        std::filesystem::remove_all(dir);
        ::unsetenv("QX_RAMPS_DIR");
        ::unsetenv("QX_CONFIG_DIR");
        qx::common::reset_directories();
    }
    double virtual_seconds() { return std::chrono::duration<double>(vc.now()).count(); }
};

// wall_per_priced: the wall time over its exchanges, each at the price of one timed
// alone; a serial power-on's one flush (a quiet 100 ms, which on the virtual clock costs
// up to the real grace) is priced as an exchange of its own.  wall_per_frames leaves
// the flush out, to show what it costs.
void report(benchmark::State &state, double wall, double virt, double exchanges, double price, long cycles,
            double flushPrice = 0)
{
    const double n = static_cast<double>(cycles);
    state.counters["virtual_s"] = virt / n;
    if (virt > 0)
        state.counters["wall_per_virtual"] = wall / virt;
    state.counters["exchanges"] = exchanges / n;
    state.counters["exchange_us"] = price * 1e6;
    state.counters["wall_per_priced"] = wall / (exchanges * price + n * flushPrice);
    if (flushPrice > 0) {
        state.counters["flush_us"] = flushPrice * 1e6;
        state.counters["wall_per_frames"] = wall / (exchanges * price);
    }
}

struct Serial {
    int bdType, sysType;
    int (*on)(sys_info_t *);
    int (*off)(sys_info_t *);
};

void power_cycle_serial(benchmark::State &state, Family f, Serial s)
{
    Scene scene(state.range(0));
    qx::sim::BoardEmulator emu(f);
    sys_info_t &r = sysInfo[0];
    sb_resetCal(&r);
    std::string path = emu.port_path();
    r.instrBdType = s.bdType;
    r.sysType = s.sysType;
    r.instrComm = path.data();
    r.instrHandle = QX_INVALID_HANDLE;
    r.acqReady = 1;
    r.pztPwr = 200;
    r.llcRange[1] = 4095;
    emu.with_state([&](qx::sim::BoardState &b) {
        b.system = static_cast<uint8_t>(r.sysType);
        b.camera = static_cast<uint8_t>(r.cameraType);
        b.light = static_cast<uint8_t>(r.lightType);
        b.instrBd = static_cast<uint8_t>(r.instrBdType);
        b.serial = static_cast<uint32_t>(r.sysSerial);
        b.sysDate = static_cast<uint16_t>(r.sysDate);
    });
    dev_init_cntrl(1);
    ur_initUZ(&r);
    // The price of one exchange, timed alone.
    constexpr int kPriceRuns = 200;
    const auto p0 = Wall::now();
    for (int i = 0; i < kPriceRuns; ++i) {
        uint8_t v = 0;
        uz_sw_version(&r, &v);
    }
    const double price = std::chrono::duration<double>(Wall::now() - p0).count() / kPriceRuns;
    // The opening's flush, timed alone on the same link.
    constexpr int kFlushRuns = 3;
    const auto f0 = Wall::now();
    for (int i = 0; i < kFlushRuns; ++i)
        ur_flushUZ(&r.instrHandle);
    const double flushPrice = std::chrono::duration<double>(Wall::now() - f0).count() / kFlushRuns;

    double wall = 0, virt = 0, exchanges = 0;
    long cycles = 0;
    for (auto _ : state) {
        emu.clear_frames();
        const double v0 = scene.virtual_seconds();
        const auto w0 = Wall::now();
        if (s.on(&r) != 0 || s.off(&r) != 0) {
            state.SkipWithError("power cycle failed");
            break;
        }
        wall += std::chrono::duration<double>(Wall::now() - w0).count();
        virt += scene.virtual_seconds() - v0;
        exchanges += static_cast<double>(emu.host_frames().size());
        ++cycles;
    }
    if (cycles > 0)
        report(state, wall, virt, exchanges, price, cycles, flushPrice);
    if (r.instrHandle != QX_INVALID_HANDLE)
        ur_closeUZ(&r.instrHandle);
    dev_free_cntrl();
    r.instrComm = nullptr;
    if (r.rampInfo) {
        u_free_hook(r.rampInfo);
        r.rampInfo = nullptr;
        r.numRamps = 0;
    }
}

void BM_PowerCycleBriskTV(benchmark::State &state)
{
    power_cycle_serial(state, Family::xrtv, {SB_BD_XRTV, SB_SYS_BRISKTV, xr_inst_on, xr_inst_off});
}
void BM_PowerCycleTvr(benchmark::State &state)
{
    power_cycle_serial(state, Family::tvr, {SB_BD_TVR, SB_SYS_TVR, tvr_inst_on, tvr_inst_off});
}
void BM_PowerCycleJif(benchmark::State &state)
{
    power_cycle_serial(state, Family::jif, {SB_BD_JIF, SB_SYS_JIF, jif_inst_on, jif_inst_off});
}
BENCHMARK(BM_PowerCycleBriskTV)
    ->ArgName("grace_ms")
    ->Arg(400)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerCycleTvr)
    ->ArgName("grace_ms")
    ->Arg(400)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PowerCycleJif)
    ->ArgName("grace_ms")
    ->Arg(400)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PowerCycleTundra(benchmark::State &state)
{
    Scene scene(state.range(0));
    ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
    (void)tundraHwDone();
    rtiosim_reset();
    rtiosim_set_units("0=tundra");
    sys_info_t &r = sysInfo[0];
    sb_resetCal(&r);
    r.instrBdType = SB_BD_TUNDRA;
    r.sysType = SB_SYS_TUNDRA;
    r.llcInstrType = 3;
    r.acqReady = 1;
    // The price of one register request, timed alone.
    tundra_init(&r);
    constexpr int kPriceRuns = 2000;
    const auto p0 = Wall::now();
    for (int i = 0; i < kPriceRuns; ++i) {
        int a = 0, b = 0;
        tundra_read_supply_faults(&r, &a, &b);
    }
    const double price = std::chrono::duration<double>(Wall::now() - p0).count() / kPriceRuns;
    (void)tundraHwDone();

    double wall = 0, virt = 0, exchanges = 0;
    long cycles = 0;
    for (auto _ : state) {
        rtiosim_clear_transfers(0);
        const double v0 = scene.virtual_seconds();
        const auto w0 = Wall::now();
        if (tundra_inst_on(&r, 0) != 0 || tundra_inst_off(&r) != 0) {
            state.SkipWithError("power cycle failed");
            break;
        }
        wall += std::chrono::duration<double>(Wall::now() - w0).count();
        virt += scene.virtual_seconds() - v0;
        exchanges += rtiosim_transfers(0, nullptr, 0);
        ++cycles;
    }
    if (cycles > 0)
        report(state, wall, virt, exchanges, price, cycles);
}
BENCHMARK(BM_PowerCycleTundra)
    ->ArgName("grace_ms")
    ->Arg(400)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
