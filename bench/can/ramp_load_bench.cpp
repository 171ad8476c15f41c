// Loading a 16384-point ramp into the simulated ramp node with rr_load_ramp, against
// raw CAN_SDOWrites of the same bytes (32768 points, 2 trigger, 4 rate) to the
// library stand-in, in the same run.  Reports bytes and SDO segments per payload
// byte; the ratio of the two times is the figure to watch (target: at most 2).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cansim.h"
#include "devices/can/can_library.h"
#include "qx/calibration.h"
#include "qx/can_nodes.h"
#include "qx/ramps.h"

namespace {

// Bytes each iteration is charged for in both benchmarks: 32768 + 2 + 4 = 32774, the block,
// trigger and rate writes of the raw benchmark added up. It is the per-iteration byte count and
// the divisor for segments per byte.
constexpr double kPayload = 32768 + 2 + 4;

// Succeeds only if the instrument is selected, at least one bridge is enumerated, and connecting
// to the first one returns CAN_OK. Both benchmarks call it first and skip with an error when it
// fails.
bool connect_ramp_node()
{
    cansim_reset();
    if (cansim_select_instrument("lyra") != 0)
        return false;
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    return CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES) >= 1 && CAN_Connect(bridges[0].ipAddress) == CAN_OK;
}

// Reads the simulator's running SDO segment count. Callers take it before and after the timed loop
// and divide the difference by iterations and by kPayload.
uint32_t segments()
{
    cansim_stats_t s{};
    cansim_get_stats(&s);
    return s.sdoSegments;
}

// Ignores its arguments and prints nothing, so library messages cost nothing inside the timed
// loop.
int quiet(const char *, ...)
{
    return 0;
}

void BM_RampLoadToRampNode(benchmark::State &state)
{
    if (!connect_ramp_node()) {
        state.SkipWithError("no simulated bridge");
        return;
    }
    // The previous sink is kept and put back after the loop.
    u_msg_fn saved = u_msg_sink;
    u_msg_sink = quiet;
    // A hand-built system record for a CAN instrument board with firmware 1.12, acquisition ready,
    // and exactly one ramp.
    auto si = std::make_unique<sys_info_t>();
    sb_can_info_t can{};
    can.fwMajor = 1;
    can.fwMinor = 12;
    si->instrBdType = SB_BD_CAN;
    si->sysType = SB_SYS_LYRA60;
    si->canInfo = &can;
    si->acqReady = 1;
    // Each point is i * 3 kept to 16 bits. The raw benchmark writes the same values as low byte
    // then high byte, so both send the same bytes; for example, i = 16383 gives 49149, written as
    // 0xFD then 0xBF.
    std::vector<uint16_t> points(CAN_RAMP_POINTS);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = uint16_t(i * 3);
    rr_ramp_info_t ramp{};
    ramp.hdr.rampType = 0;
    ramp.hdr.rampID = 1;
    ramp.hdr.nPoints = CAN_RAMP_POINTS;
    ramp.hdr.trigStartAddr = 2000;
    ramp.hdr.cameraRate = 30;
    ramp.hdr.sampleClkFreq = 100;
    ramp.data = points.data();
    si->rampInfo = &ramp;
    si->numRamps = 1;
    // Every instrument ramp slot starts empty before timing begins.
    std::memset(si->instrRampIds, RR_NO_SLOT, sizeof si->instrRampIds);
    // The baseline is taken after connecting and set-up, so only the timed loads count toward
    // segments_per_byte.
    const uint32_t first = segments();
    bool ok = true;
    for (auto _ : state) {
        // Both the ramp's slot and the record's first slot are cleared each iteration, so every
        // call starts from the same unassigned state as the first.
        ramp.instrSlot = RR_NO_SLOT;
        si->instrRampIds[0] = RR_NO_SLOT;
        // A failure does not stop the loop; it is collected here and reported after cleanup, once
        // the sink is restored.
        ok &= rr_load_ramp(si.get(), 0) == 0;
    }
    const double n = double(state.iterations());
    state.counters["bytes"] = kPayload;
    state.counters["segments_per_byte"] = double(segments() - first) / n / kPayload;
    state.SetBytesProcessed(int64_t(n * kPayload));
    u_msg_sink = saved;
    // The ramp description points at locals of this function, so the record is detached before
    // they go away.
    si->rampInfo = nullptr;
    cansim_reset();
    if (!ok)
        state.SkipWithError("rr_load_ramp failed");
}
BENCHMARK(BM_RampLoadToRampNode)->Unit(benchmark::kMicrosecond);

void BM_RawSdoWritesOfTheSameBytes(benchmark::State &state)
{
    if (!connect_ramp_node()) {
        state.SkipWithError("no simulated bridge");
        return;
    }
    // 32768 bytes holding the 16384 values i * 3, low byte first, which are the same bytes
    // rr_load_ramp is given above.
    std::vector<uint8_t> block(32768);
    for (size_t i = 0; i < 16384; ++i) {
        block[2 * i] = uint8_t(i * 3);
        block[2 * i + 1] = uint8_t((i * 3) >> 8);
    }
    // A 2-byte trigger and a 4-byte float rate, matching the + 2 and + 4 in kPayload.
    const uint8_t trigger[2] = {1, 0};
    const float rate = 100000.0f;
    const uint32_t first = segments();
    bool ok = true;
    for (auto _ : state) {
        CAN_TRANSFER t{};
        // A write counts only when the call returns CAN_OK and the transfer record's result is 1.
        ok &=
            CAN_SDOWrite(127, 0x2003, 5, block.data(), uint32_t(block.size()), &t) == CAN_OK && t.result == 1;
        ok &= CAN_SDOWrite(127, 0x2003, 2, trigger, 2, &t) == CAN_OK && t.result == 1;
        ok &= CAN_SDOWrite(127, 0x2003, 4, &rate, 4, &t) == CAN_OK && t.result == 1;
    }
    const double n = double(state.iterations());
    state.counters["bytes"] = kPayload;
    state.counters["segments_per_byte"] = double(segments() - first) / n / kPayload;
    state.SetBytesProcessed(int64_t(n * kPayload));
    cansim_reset();
    if (!ok)
        state.SkipWithError("a raw write failed");
}
BENCHMARK(BM_RawSdoWritesOfTheSameBytes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
