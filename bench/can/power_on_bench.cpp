// The KST_CAN power-on on the simulated instrument and the wave-monitor emulator, on a
// virtual clock: the instrument's bridge listed only by the third enumeration (another
// bridge is listed from the first), configured
// differently (one reconfiguration), two bridge resets, an ND-wheel home search of
// 1.5 s plus 0.5 s to the start position, and a laser that shows on at the third
// poll.  Reports the virtual time the sequence spans and the wall time per power-on
// against it (target: wall at most 1/50 of the span and under 0.2 s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cansim.h"
#include "common/directories.h"
#include "devices/can/can_library.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/can_agc.h"
#include "qx/can_power.h"
#include "qx/devthread.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "serial_emulator.h"

namespace {

const uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Virtual time that is also the simulated nodes' time.  The instrument's bridge joins
// the network at the second pause of a power-on (the one after the second listing).
class NodeClock : public qx::platform::VirtualClock {
  public:
    void sleep_for(duration d) override
    {
        advance(d);
        cansim_advance();
        if (++pauses == 2) {
            const uint8_t ip[4] = {192, 168, 0, 50};
            cansim_add_bridge(ip, kMac);
        }
    }
    int pauses = 0;
};

int64_t node_time(void *clock)
{
    return static_cast<NodeClock *>(clock)->now().count();
}

int quiet(const char *, ...)
{
    return 0;
}

void release_ramps(sys_info_t &si)
{
    for (int i = 0; si.rampInfo && i < si.numRamps; ++i)
        u_free_hook(si.rampInfo[i].data);
    u_free_hook(si.rampInfo);
    si.rampInfo = nullptr;
    si.numRamps = 0;
}

void BM_KstCanPowerOn(benchmark::State &state)
{
    NodeClock clock;
    qx::platform::ScopedClock use(clock);
    const std::filesystem::path ramps = std::filesystem::temp_directory_path() / "qx_power_on_bench";
    std::filesystem::create_directories(ramps);
    setenv("QX_RAMPS_DIR", ramps.c_str(), 1);
    qx::common::reset_directories();
    u_msg_fn saved = u_msg_sink;
    u_msg_sink = quiet;
    dev_init_cntrl(1);
    qx::sim::WaveMonitorEmulator wm;
    std::string port = wm.port_path();
    auto si = std::make_unique<sys_info_t>();
    si->wmHandle = QX_INVALID_HANDLE;
    sb_can_info_t can{};
    double span = 0, wall = 0;
    std::string failed;
    auto keep = [&failed](const char *what, int rc) {
        if (rc != 0 && failed.empty())
            failed = std::string(what) + ": " + u_error_name(rc);
    };
    for (auto _ : state) {
        state.PauseTiming();
        cansim_reset();
        cansim_select_instrument("tvr");
        cansim_set_time_source(node_time, &clock);
        cansim_clear_bridges();
        const uint8_t otherIp[4] = {192, 168, 0, 99};
        const uint8_t otherMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x01};
        cansim_add_bridge(otherIp, otherMac);
        clock.pauses = 0;
        cansim_set_configuration(5, 500);
        cansim_set_bridge_error(7, 2);
        cansim_set_home_search(64, CANSIM_HOME_FOUND, 1500, 500);
        wm.with_state([](qx::sim::WaveMonitorState &s) {
            s.laserOn = false;
            s.switchAfterPolls = 3;
        });
        wm.clear_frames();
        release_ramps(*si);
        *si = sys_info_t{};
        can = sb_can_info_t{};
        std::memcpy(can.macAddress, kMac, 6);
        si->instrBdType = SB_BD_CAN;
        si->sysType = SB_SYS_KST_CAN;
        si->canInfo = &can;
        std::memset(si->useNode, 1, sizeof si->useNode);
        si->acqReady = 1;
        si->wmHandle = QX_INVALID_HANDLE;
        si->instrHandle = QX_INVALID_HANDLE;
        si->wmComm = port.data();
        si->wmMonOPD = 1.5;
        si->diffDiskRate = -1.0f;
        si->diffDiskFraction = 0.85f;
        si->llcRange[1] = 4000;
        const long long before = qx::platform::now_ms();
        const auto wallBefore = std::chrono::steady_clock::now();
        state.ResumeTiming();

        keep("can_inst_on", can_inst_on(si.get()));

        state.PauseTiming();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        span += double(qx::platform::now_ms() - before) / 1000.0;
        keep("can_inst_off", can_inst_off(si.get()));
        wm_comm_close(&si->wmHandle);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["virtual_s"] = span / n;
    // Virtual seconds per wall second: at least 50 is the target.
    state.counters["speedup"] = wall > 0 ? span / wall : 0;
    release_ramps(*si);
    can_agc_free();
    dev_free_cntrl();
    cansim_reset();
    u_msg_sink = saved;
    unsetenv("QX_RAMPS_DIR");
    qx::common::reset_directories();
    std::filesystem::remove_all(ramps);
    if (!failed.empty())
        state.SkipWithError(failed.c_str());
}
BENCHMARK(BM_KstCanPowerOn)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
