// rr_find_ramp over a set of 254 ramps, when the last one matches and when none does,
// against a plain loop comparing the same fields in the same run (target: at most 2x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "qx/calibration.h"
#include "qx/ramps.h"

namespace {

struct Set {
    Set()
    {
        ramps.assign(RR_MAX_RAMPS, rr_ramp_info_t{});
        for (size_t i = 0; i < ramps.size(); ++i) {
            rr_ramp_hdr_t &h = ramps[i].hdr;
            h.rampType = 0;
            h.scanLen = float(10 + 3 * i);
            h.cameraRate = 25;
            h.nBuckets = 5;
            h.instrBdType = SB_BD_XRTV;
        }
        rec->instrBdType = SB_BD_XRTV;
        rec->acqReady = 1;
        rec->rampInfo = ramps.data();
        rec->numRamps = int32_t(ramps.size());
    }
    ~Set() { rec->rampInfo = nullptr; }
    std::vector<rr_ramp_info_t> ramps;
    std::unique_ptr<sys_info_t> rec = std::make_unique<sys_info_t>();
};

// The expectations, read through volatile objects: opaque to the compiler in both
// loops, as they are to the library (a loop over constants would be folded into
// another program).
struct Args {
    int type, buckets, mux, skip;
    double rate, scan;
};
Args opaque_args(double scan)
{
    volatile int type = 0, buckets = 5, mux = -1, skip = -1;
    volatile double rate = 25, scan_len = scan;
    return Args{type, buckets, mux, skip, rate, scan_len};
}

// The same tests, written out for this one question.
int plain_find(const sys_info_t &si, int type, int buckets, double scan, int mux, double rate, int skip)
{
    for (int i = 0; i < si.numRamps; ++i) {
        const rr_ramp_hdr_t &h = si.rampInfo[i].hdr;
        bool pmi = h.rampType >= 1 && h.rampType <= 15;
        if (type < 0 || type > 20 || h.rampType < 0 || h.rampType > 20)
            continue;
        if (pmi ? type != 1 : h.rampType != type)
            continue;
        if (buckets > 0 && h.nBuckets != buckets)
            continue;
        if (scan > 0 && !(std::fabs(double(h.scanLen) - scan) <= 1.0))
            continue;
        if (mux >= 0 && h.rampMux != mux)
            continue;
        if (rate > 0 && !(std::fabs(double(h.cameraRate) - rate) <= 0.1))
            continue;
        if (skip >= 0 && h.grabSkip != skip)
            continue;
        if (h.instrBdType != 0 && h.instrBdType != si.instrBdType)
            continue;
        return i;
    }
    return -1;
}

void BM_FindRamp(benchmark::State &state)
{
    Set s;
    const double scan = state.range(0) ? 10.0 + 3 * (RR_MAX_RAMPS - 1) : 5000.0; // last, or none
    const int want = state.range(0) ? RR_MAX_RAMPS - 1 : -1;
    const Args a = opaque_args(scan);
    const int type = a.type, buckets = a.buckets, mux = a.mux, skip = a.skip;
    const double rate = a.rate, scan_len = a.scan;
    for (auto _ : state) {
        int i = rr_find_ramp(s.rec.get(), type, buckets, scan_len, mux, rate, skip);
        benchmark::DoNotOptimize(i);
        if (i != want)
            state.SkipWithError("wrong ramp");
    }
}
BENCHMARK(BM_FindRamp)->Arg(1)->Arg(0);

void BM_PlainLoop(benchmark::State &state)
{
    Set s;
    const double scan = state.range(0) ? 10.0 + 3 * (RR_MAX_RAMPS - 1) : 5000.0;
    const int want = state.range(0) ? RR_MAX_RAMPS - 1 : -1;
    const Args a = opaque_args(scan);
    const int type = a.type, buckets = a.buckets, mux = a.mux, skip = a.skip;
    const double rate = a.rate, scan_len = a.scan;
    for (auto _ : state) {
        int i = plain_find(*s.rec, type, buckets, scan_len, mux, rate, skip);
        benchmark::DoNotOptimize(i);
        if (i != want)
            state.SkipWithError("wrong ramp");
    }
}
BENCHMARK(BM_PlainLoop)->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
