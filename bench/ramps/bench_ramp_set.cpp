// Loading a full ramp set: rr_get_ramp_info over a ramps directory of 254 ramp files
// of the size the instrument uses (11 520 points, the sample SWLI ramp), with the
// board's slot commands answered at once.  Reports the time per load, the peak of
// the memory the library holds through its hooks during a load, and the process's
// peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/directories.h"
#include "qx/calibration.h"
#include "qx/ramps.h"
#include "ramps/board_slots.h"

namespace {

// Memory hooks that count the bytes held, with the size kept before each block.
size_t held = 0;
// The highest value held has reached since both were last set to zero; the benchmark zeroes them
// before each load.
size_t peak = 0;
// Each block gets a prefix this wide, so the pointer handed out keeps the alignment malloc gives.
// The block's size is stored at the start of the prefix: with 16-byte alignment, a 100-byte
// request takes 116 bytes.
constexpr size_t header = alignof(std::max_align_t);

// A failed malloc returns null and leaves held and peak unchanged.
void *counting_malloc(size_t n)
{
    auto *p = static_cast<unsigned char *>(std::malloc(n + header));
    if (!p)
        return nullptr;
    std::memcpy(p, &n, sizeof n);
    held += n;
    peak = std::max(peak, held);
    return p + header;
}
// Reads the size back from the prefix, so it only accepts blocks made by counting_malloc. Null is
// ignored.
void counting_free(void *block)
{
    if (!block)
        return;
    auto *p = static_cast<unsigned char *>(block) - header;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    held -= n;
    std::free(p);
}
// Always takes a fresh block before freeing the old one, so peak counts both for a moment. Growing
// 1000 bytes to 2000 raises held to 3000 before it falls back to 2000. If the allocation fails,
// the old block stays held.
void *counting_realloc(void *block, size_t n)
{
    void *fresh = counting_malloc(n);
    if (fresh && block) {
        size_t old;
        std::memcpy(&old, static_cast<unsigned char *>(block) - header, sizeof old);
        std::memcpy(fresh, block, std::min(old, n));
        counting_free(block);
    }
    return fresh;
}

int quiet(const char *, ...)
{
    return 0;
}
// Answers the board's slot request at once, with all 12 ids set to 255.
int no_request(sys_info_t *, uint8_t ids[12])
{
    std::memset(ids, 255, 12);
    return 0;
}
int no_delete(sys_info_t *, int)
{
    return 0;
}

std::string make_library(int count)
{
    // Naming the folder by process id keeps runs that overlap from sharing files.
    std::string dir =
        (std::filesystem::temp_directory_path() / ("qx_bench_ramps_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    rr_ramp_hdr_t h{};
    h.rampType = 0;
    h.pztID = 12345;
    h.nPoints = 11520;
    h.trigStartAddr = 800;
    h.trigEndAddr = 10720;
    h.offset = 32768;
    h.scanLen = 10;
    h.rampSlope = 81;
    h.cameraRate = 25;
    h.sampleClkFreq = 2;
    h.updateRate = 63536;
    h.fringesPerFrame = 0.25f;
    h.rampRising = 1;
    std::vector<uint16_t> p(static_cast<size_t>(h.nPoints));
    for (size_t j = 0; j < p.size(); ++j)
        p[j] = static_cast<uint16_t>(32768 - 5760 + j);
    for (int i = 0; i < count; ++i) {
        h.scanLen = 5.0f + static_cast<float>(i % 50);
        std::string name = dir + "/d" + std::to_string(i) + "s81c25.b12345";
        rr_write_ramp_file(name.c_str(), &h, p.data());
    }
    return dir;
}

void BM_GetRampInfo254(benchmark::State &state)
{
    const std::string dir = make_library(254);
    setenv("QX_RAMPS_DIR", dir.c_str(), 1);
    unsetenv("KEEP_RAMPS_LOADED_IN_INSTR");
    // The directories are reset after the environment changes so the library picks up the new
    // ramps folder.
    qx::common::reset_directories();
    qx::ramps::ScopedBoardSlotOps board({no_request, no_delete});
    u_msg_sink = quiet;
    u_malloc_hook = counting_malloc;
    u_realloc_hook = counting_realloc;
    u_free_hook = counting_free;

    sys_info_t &rec = sysInfo[0];
    sb_resetCal(&rec);
    // Static, so the record's pointer outlives any single iteration; its id matches the pztID
    // written into every header.
    static sb_pifoc_t pifoc{};
    pifoc.id = 12345;
    rec.pifoc = &pifoc;
    rec.sysType = SB_SYS_BRISK;
    rec.instrBdType = SB_BD_XRTV;
    rec.sysSerial = 500;
    rec.acqReady = 1;

    size_t worst = 0;
    for (auto _ : state) {
        held = peak = 0;
        if (rr_get_ramp_info(&rec) != 0 || rec.numRamps != 254)
            state.SkipWithError("loading failed");
        // Freeing goes untimed and through u_free_hook, because these blocks came from
        // counting_malloc.
        state.PauseTiming();
        worst = std::max(worst, peak);
        for (int i = 0; i < rec.numRamps; ++i)
            u_free_hook(rec.rampInfo[i].data);
        u_free_hook(rec.rampInfo);
        rec.rampInfo = nullptr;
        rec.numRamps = 0;
        state.ResumeTiming();
    }
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["hook_peak_MiB"] = static_cast<double>(worst) / (1024.0 * 1024.0);
    // On Linux ru_maxrss is in KiB.
    state.counters["maxrss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    rec.pifoc = nullptr;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetRampInfo254)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
