// The physical simulated camera: the cost of a frame (light, fringes through the
// scanner model, noise, bad pixels) against a plain memcpy of the frame, with the
// physics on and off; and the frames the AGC takes to settle on each simulated CAN
// instrument whose light it drives (an ND wheel), from a clear and a nearly closed
// wheel, with the final brightness, on a virtual clock.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cansim.h"
#include "devices/can/can_events.h"
#include "devices/can/can_sync.h"
#include "fgsim.h"
#include "light/agc_frames.h"
#include "platform/clock.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "sim_instrument.h"

namespace {

// Discards every message so the library prints nothing during the benchmarks.
int quiet(const char *, ...)
{
    return 0;
}

// The frame-grabber simulation with one W x H mode (12 bits unless told), opened.
struct Camera {
    std::filesystem::path dir;
    int width, height;
    bool ok = false;
    Camera(int w, int h, int bits = 12) : width(w), height(h)
    {
        // The simulation is reset on both construction and destruction, so each Camera starts from
        // the same state whatever an earlier one had set.
        qx::sim::fgsim::reset();
        dir = std::filesystem::temp_directory_path() / ("qx-camera-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ZoDer.ini")
            << "[ACQDEVICE1]\nGRAB DATA BUFFERS=2\n[ACQDEVICE1 INPUT1]\n"
            << "[ACQDEVICE1 INPUT1 MODE1]\nMAX USER WIDTH=" << w << "\nMAX USER HEIGHT=" << h
            << "\nDATA RESOLUTION=" << bits << "\nDATA RATE=25\n";
        using namespace qx::sim::fgsim;
        ok = sim_InitDeviceMgr((dir / "ZoDer.ini").c_str()) && sim_SetCurrentAcqDevice(1) &&
             sim_SetCurrentInputDevice(11) && sim_SetCurrentInputMode(111) && sim_OpenDevice() == 0;
    }
    ~Camera()
    {
        qx::sim::fgsim::reset();
        std::filesystem::remove_all(dir);
    }
    // Writes the newest frame to to and is true only when sim_ReadDevice returns 1; the caller
    // must supply at least bytes() bytes.
    bool read_latest(void *to) const
    {
        zd_read_request_t r{};
        r.type = ZD_READ_LATEST;
        r.width = width;
        r.height = height;
        r.one = 1;
        r.destination = reinterpret_cast<uintptr_t>(to);
        return qx::sim::fgsim::sim_ReadDevice(&r) == 1;
    }
    std::size_t bytes() const
    {
        // Two bytes a pixel at every bit depth; the mode's bits do not enter it.
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
    }
};

// range: width, height, physics (0 or 1), bits.  Counters: ns a pixel.
void camera_frame(benchmark::State &state)
{
    Camera cam(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
               static_cast<int>(state.range(3)));
    std::string why;
    // A live start: the mode is set and every other field is zero.
    zd_start_request_t live{ZD_START_LIVE, 0, 0, 0, 0, 0, 0, 0};
    // control reports a refusal by returning false with its reason in why; failing any of the
    // three steps skips the run.
    if (!cam.ok || !qx::sim::fgsim::control(state.range(2) ? "physics 1" : "physics 0", why) ||
        !qx::sim::fgsim::sim_AcquireStart(&live)) {
        state.SkipWithError("set-up failed");
        return;
    }
    // z rises by 0.075 each grab, so grab 8 gives 0.6 and grab 20 gives 1.5.
    qx::sim::fgsim::set_grab_z_source([](long n) { return static_cast<double>(n) * 0.6 / 8; });
    std::vector<uint8_t> host(cam.bytes());
    for (auto _ : state) {
        if (!cam.read_latest(host.data())) // live: each read renders a frame
            state.SkipWithError("read failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cam.bytes()));
    // kIsRate divides by the elapsed time and kInvert takes the reciprocal, giving nanoseconds a
    // pixel: 1000 frames of 640 x 480 in 0.3 s gives 0.3 / 0.3072, about 0.98.
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(cam.width) * cam.height * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Baseline at the camera's 2 bytes a pixel; n / 2 is the pixel count for the same counter.
void frame_memcpy(benchmark::State &state)
{
    const std::size_t n =
        static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1)) * 2;
    std::vector<uint8_t> from(n, 1), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n / 2) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each sleep moves virtual time forward and steps the simulated nodes, so code waiting on the
// clock sees the nodes react without real waiting.
class NodeClock : public qx::platform::VirtualClock {
  public:
    void sleep_for(duration d) override
    {
        advance(d);
        cansim_advance();
    }
};

// Time callback for cansim; clock must point at a NodeClock, and the result is now() in the
// clock's own duration units.
int64_t node_time(void *clock)
{
    return static_cast<NodeClock *>(clock)->now().count();
}

// Shared by the benchmark thread and the AGC thread that calls the copy hook: levels, the ND level
// at each frame, is guarded by m, and cv wakes the waiter after each push.
struct AgcRun {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> levels;
    Camera *cam = nullptr;
};
// The hooks below capture nothing and reach the current run through this pointer; it is reset to
// null on every path out of an iteration that set it.
AgcRun *run = nullptr;

// Reads the object's two bytes with raw[0] as the low byte and returns their 16-bit complement:
// 0x0000 gives 65535 and 0xFFFF gives 0.
int nd_level()
{
    uint8_t raw[2] = {};
    cansim_get_object(CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, raw, 2);
    return 0xFFFF & ~(raw[0] | raw[1] << 8);
}

// Sorts its own copy and takes the 100th-highest pixel, so a few hot pixels do not set the level;
// adding 1 and dividing by 4096 maps 4095 to 1.0. It needs at least 100 pixels; 160 x 120 gives 19
// 200.
double top_level(std::vector<uint16_t> p)
{
    std::sort(p.begin(), p.end());
    return (p[p.size() - 100] + 1) / 4096.0;
}

struct AgcFamily {
    const char *instrument;
    int sysType;
    bool auxMotorView; // the view is the auxiliary motor's second position
};
// Indexed by range(0): 0 is tvr and 1 is optcan.
const AgcFamily agcFamilies[] = {{"tvr", SB_SYS_TVRCAN, false}, {"optcan", SB_SYS_OPTCAN, true}};

// range: the family (agcFamilies), the ND wheel's start level.
void agc_settle(benchmark::State &state)
{
    const AgcFamily &f = agcFamilies[state.range(0)];
    const int start = static_cast<int>(state.range(1));
    u_msg_sink = quiet;
    NodeClock clock;
    clock.set_real_grace(std::chrono::milliseconds(1));
    qx::platform::ScopedClock scoped(clock);
    for (auto _ : state) {
        // Each iteration starts from a reset simulation and empty event queues, and the same three
        // calls clean up at its end.
        cansim_reset();
        qx::can::clear_event_queues();
        qx::can::close_ndwheel_stopped_event();
        if (cansim_select_instrument(f.instrument) != 0) {
            state.SkipWithError("no such instrument");
            return;
        }
        cansim_set_time_source(node_time, &clock);
        CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
        // Exactly one bridge must be listed, and it is the one connected.
        if (CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES) != 1 ||
            CAN_Connect(bridges[0].ipAddress) != CAN_OK) {
            state.SkipWithError("no bridge");
            return;
        }
        sb_can_info_t canInfo{};
        canInfo.fwMajor = 1;
        canInfo.fwMinor = 12;
        sys_info_t si{};
        si.instrBdType = SB_BD_CAN;
        si.sysType = f.sysType;
        si.canInfo = &canInfo;
        // Every node is marked present and the ND wheel is in use; the AGC aims at the model's
        // llcTarget.
        std::memset(si.nodePresent, 1, sizeof si.nodePresent);
        si.useNode[SB_NODE_FOCUS_NDW] = 1;
        si.llcTarget = qx::sim::SimModel::llcTarget;
        si.llcRange[1] = 65535;
        si.avViewFlag = 1;

        // A small 160 x 120, 12-bit camera (38 400 bytes a frame) keeps rendering cheap, so the
        // AGC dominates the run.
        Camera cam(160, 120);
        AgcRun r;
        r.cam = &cam;
        run = &r;
        qx::sim::fgsim::set_light_source(
            [] { return qx::sim::can_light_irradiance(4000, qx::sim::SimModel::llcTarget); });
        zd_start_request_t live{ZD_START_LIVE, 0, 0, 0, 0, 0, 0, 0};
        qx::sim::fgsim::sim_AcquireStart(&live);
        auto &fs = qx::light::agc_frame_source();
        // The frame-source hooks are saved and put back on both ways out of the iteration.
        const auto saved = fs;
        // Reports fixed values that match the 160 x 120, 12-bit Camera built above.
        fs.view = [](sys_info_t *, qx::light::AgcView *v) {
            *v = {160, 120, 1, 12, true, 25};
            return 0;
        };
        // Runs on the AGC's thread: renders the newest frame, copies at most size bytes of it,
        // then records the ND level under the lock and wakes the waiting benchmark.
        fs.copy_fb = [](sys_info_t *, void *buffer, std::size_t size) {
            std::vector<uint8_t> p(run->cam->bytes());
            run->cam->read_latest(p.data());
            std::memcpy(buffer, p.data(), std::min(size, p.size()));
            std::lock_guard l(run->m);
            run->levels.push_back(nd_level());
            run->cv.notify_all();
            return 0;
        };
        // For optcan only, the auxiliary motor's object is set to 2 before the AGC starts.
        if (f.auxMotorView) {
            const uint8_t view = 2;
            cansim_set_object(CAN_NODE_ID_AUX_MOTOR, 0x2047, 0, &view, 1);
        }
        can_agc_init();
        // The start level is written before the AGC starts: 0 for a clear wheel, 64000 for a
        // nearly closed one.
        can_write_ndw_llcLevel(&si, start, 1);
        if (can_agc_start(&si, 1) != 0 || !can_agc_running()) {
            state.SkipWithError("the AGC did not start");
            fs = saved;
            run = nullptr;
            return;
        }
        {
            std::unique_lock l(r.m);
            // Waits until 600 frames are recorded or 120 s pass; the predicate is rechecked after
            // any wake-up.
            r.cv.wait_for(l, std::chrono::seconds(120), [&] { return r.levels.size() >= 600; });
        }
        // The AGC is stopped before levels is read, so no frame is added during the count below.
        can_agc_stop(&si);
        can_agc_free();
        std::vector<uint16_t> last(160 * 120);
        cam.read_latest(last.data());
        // Counts back over the trailing run of equal levels: for a 10-frame run ending 500, 510,
        // 510, 510, settled goes 10 to 9 to 8 and stops, so 8 is the frame at which the final
        // level first appeared.
        std::size_t settled = r.levels.size();
        while (settled > 1 && r.levels[settled - 2] == r.levels.back())
            --settled;
        state.counters["frames_to_settle"] = static_cast<double>(settled);
        state.counters["final_top_level"] = top_level(last);
        // Scaled by 256 so it can be set beside final_top_level.
        state.counters["target_level"] = (qx::sim::SimModel::llcTarget + 1) / 256.0;
        state.counters["final_nd_level"] = nd_level();
        fs = saved;
        run = nullptr;
        qx::sim::fgsim::set_light_source(nullptr);
        cansim_reset();
        qx::can::clear_event_queues();
        qx::can::close_ndwheel_stopped_event();
    }
}

} // namespace

// Every combination of physics and bits at three sizes: 18 runs.
BENCHMARK(camera_frame)
    ->ArgsProduct({{160}, {120}, {1, 0}, {8, 12, 16}})
    ->ArgsProduct({{640}, {480}, {1, 0}, {8, 12, 16}})
    ->ArgsProduct({{2048}, {2048}, {1, 0}, {8, 12, 16}})
    ->ArgNames({"w", "h", "physics", "bits"});
BENCHMARK(frame_memcpy)->Args({160, 120})->Args({640, 480})->Args({2048, 2048});
// The AGC works on its own thread: the CPU time is the process's, so that it compares
// with the wall time the settling takes.
BENCHMARK(agc_settle)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Args({0, 0})
    ->Args({0, 64000})
    ->Args({1, 0})
    ->Args({1, 64000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
