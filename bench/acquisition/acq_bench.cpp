// Frame copies through the acquisition layer against memcpy of the same bytes, and
// grab-to-host latency against the frame-grabber stand-in's functions called
// directly.  The stand-in is linked into a scratch folder as libZoDer.so.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/acq_internal.h"
#include "fgsim.h"

namespace {

// Discards every message; each benchmark installs it as u_msg_sink so the library prints nothing
// while it is timed.
int quiet(const char *, ...)
{
    return 0;
}

// Builds a scratch folder holding a one-input, one-mode ini and the library linked in as
// libZoDer.so, then opens the manager and sets up the device; ok is true only if every step
// returned 0.
struct Setup {
    std::filesystem::path dir;
    sys_info_t record{};
    // bytes is bytes a pixel: 2 above 8 bits, else 1, so 16 bits gives 2 and 8 bits gives 1.
    int width, height, bytes;

    Setup(int w, int h, int bits) : width(w), height(h), bytes(bits > 8 ? 2 : 1)
    {
        dir = std::filesystem::temp_directory_path() / ("qx-acq-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Each benchmark builds its own Setup in the same per-process folder, and create_symlink
        // throws if the link already exists, so any old link is removed first.
        std::filesystem::remove(dir / "libZoDer.so");
        std::filesystem::create_symlink(QX_FG_LIBRARY, dir / "libZoDer.so");
        std::ofstream(dir / "ZoDer.ini") << "[ACQDEVICE1]\nGRAB DATA BUFFERS=2\n[ACQDEVICE1 INPUT1]\n"
                                         << "[ACQDEVICE1 INPUT1 MODE1]\nMAX USER WIDTH=" << w
                                         << "\nMAX USER HEIGHT=" << h << "\nDATA RESOLUTION=" << bits << "\n";
        // Both point at the scratch folder before acq_mgropen runs, which is given only the ini's
        // bare name.
        setenv("SystemRoot", dir.c_str(), 1);
        qx::acquisition::set_library_dir(dir.string());
        u_msg_sink = quiet;
        // The && chain stops at the first call that does not return 0, so no later call works on a
        // record an earlier one failed to fill.
        ok = acq_mgropen("ZoDer.ini") == 0 && acq_getdevices(&record) == 0 && acq_getinputdev(&record) == 0 &&
             acq_getinputmodes(&record) == 0 &&
             pl_device_setup(&record, record.acq.primaryInput, record.acq.primaryModeIds[0], 1) == 0;
    }
    // The manager is closed before the folder with the linked library is removed.
    ~Setup()
    {
        acq_mgrclose(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::size_t frame_bytes() const
    {
        // Each factor is widened to size_t before multiplying so the product cannot overflow int;
        // 1024 x 1024 x 2 gives 2 097 152 bytes.
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(bytes);
    }
    bool ok = false;
};

void copy_fb(benchmark::State &state)
{
    Setup s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            static_cast<int>(state.range(2)));
    // One frame is grabbed before timing so pl_copy_fb has a frame to copy and each iteration
    // times the copy alone.
    if (!s.ok || pl_grab_frames(&s.record, 1, 0) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> host(s.frame_bytes());
    pl_frame_buffer_t b{0,           0, static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height),
                        host.data(), 0};
    for (auto _ : state) {
        if (pl_copy_fb(&s.record, &b) != 0)
            state.SkipWithError("copy failed");
        // DoNotOptimize and ClobberMemory stop the compiler from dropping the writes into host as
        // unused.
        benchmark::DoNotOptimize(host.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.frame_bytes()));
}

// Baseline: memcpy of exactly as many bytes as copy_fb moves for the same arguments, by the same
// bytes-a-pixel rule.
void copy_memcpy(benchmark::State &state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0)) *
                          static_cast<std::size_t>(state.range(1)) * (state.range(2) > 8 ? 2u : 1u);
    std::vector<uint8_t> from(n, 1), to(n);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// One frame grabbed and copied to the host.
void grab_to_host(benchmark::State &state)
{
    Setup s(640, 480, 8);
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> host(s.frame_bytes());
    pl_frame_buffer_t b{0, 0, 640, 480, host.data(), 0};
    // One iteration times a grab request and the copy of its frame into host, the whole path
    // through the acquisition layer.
    for (auto _ : state) {
        if (pl_grab_frames(&s.record, 1, 0) != 0 || pl_copy_frame(&s.record, &b, 0, 1) != 0)
            state.SkipWithError("grab failed");
        benchmark::ClobberMemory();
    }
}

void grab_to_host_direct(benchmark::State &state)
{
    Setup s(640, 480, 8);
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint8_t> host(s.frame_bytes());
    for (auto _ : state) {
        // Both requests are rebuilt from zeroed structs each iteration; only the fields set here
        // are non-zero.
        zd_start_request_t start{};
        start.mode = ZD_START_GRAB;
        start.count = 1;
        zd_read_request_t read{};
        read.type = ZD_READ_NUMBERED;
        read.timeout = 1000;
        read.width = 640;
        read.height = 480;
        read.one = 1;
        read.destination = reinterpret_cast<uintptr_t>(host.data());
        // If the start fails, the read is not attempted; either failure marks the benchmark as
        // failed.
        if (!qx::sim::fgsim::sim_AcquireStart(&start) || !qx::sim::fgsim::sim_ReadDevice(&read))
            state.SkipWithError("grab failed");
        benchmark::ClobberMemory();
    }
}

} // namespace

// The same two shapes as the memcpy baseline below, 640 x 480 at 1 byte a pixel and 1024 x 1024 at
// 2 bytes, so the byte rates compare directly.
BENCHMARK(copy_fb)->Args({640, 480, 8})->Args({1024, 1024, 16});
BENCHMARK(copy_memcpy)->Args({640, 480, 8})->Args({1024, 1024, 16});
BENCHMARK(grab_to_host)->Unit(benchmark::kMicrosecond);
BENCHMARK(grab_to_host_direct)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
