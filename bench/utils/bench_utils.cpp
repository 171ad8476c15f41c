// Hot helpers of the utilities: byte dumps, hex texts, the wide formatter, keyword
// matching.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "qx/common.h"
#include "qx/utils.h"

namespace {

// Times u_dump_bytes on a buffer of range(0) bytes (4096 here), written to /dev/null so the figure
// is the formatting and stdio cost, not a terminal's.
void BM_DumpBytes(benchmark::State &state)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)));
    // i * 31 wraps modulo 256 (i = 9 gives 279, stored as 23), so the dump sees varied byte
    // values.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 31);
    std::FILE *null_out = std::fopen("/dev/null", "w");
    for (auto _ : state)
        benchmark::DoNotOptimize(u_dump_bytes(null_out, bytes.data(), static_cast<int>(bytes.size()), 1));
    std::fclose(null_out);
    // Reports iterations times 4096 bytes, so the output shows a rate in bytes per second.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DumpBytes)->Arg(4096);

void BM_HexText(benchmark::State &state)
{
    double x = 3.14159;
    for (auto _ : state)
        benchmark::DoNotOptimize(u_double_hex(x));
}
BENCHMARK(BM_HexText);

void BM_WideFormat(benchmark::State &state)
{
    // The three zeroed slots feed the format's %d, %s and %5.2f in order.
    u_arg_slot_t slots[3] = {};
    slots[0].i = 3;
    slots[1].text = "box";
    slots[2].d = 2.5;
    u_wchar_t out[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(u_wide_format_n(slots, 3, "%d items in %s at %5.2f", out, 256));
}
BENCHMARK(BM_WideFormat);

void BM_Strxcmp(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(strxcmp("  Scan Len : ", "SCANLEN"));
}
BENCHMARK(BM_Strxcmp);

} // namespace

BENCHMARK_MAIN();
