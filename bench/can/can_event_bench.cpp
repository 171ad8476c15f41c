// CAN event throughput: the library stand-in's thread sends PDOs as fast as they are
// taken, its callback queues them, and this thread processes and takes the events,
// checking that every one arrives, in order.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "cansim.h"
#include "devices/can/can_events.h"
#include "devices/can/can_library.h"
#include "qx/calibration.h"
#include "qx/can.h"

namespace {

void BM_CanEventThroughput(benchmark::State &state)
{
    const uint32_t count = uint32_t(state.range(0));
    cansim_reset();
    qx::can::clear_event_queues();
    CAN_BRIDGE_ENTRY bridges[CAN_MAX_BRIDGES];
    if (CAN_EnumerateBridges(bridges, CAN_MAX_BRIDGES) < 1 || CAN_Connect(bridges[0].ipAddress) != CAN_OK) {
        state.SkipWithError("no simulated bridge");
        return;
    }
    auto si = std::make_unique<sys_info_t>();
    si->instrBdType = SB_BD_CAN;
    si->sysType = SB_SYS_TVRCAN;
    if (can_register_events(si.get(), 1) != 0) {
        state.SkipWithError("can_register_events failed");
        return;
    }
    uint64_t total = 0, first = 0;
    bool in_order = true;
    for (auto _ : state) {
        // 0x1C0: the focus and ND wheel report, one event per PDO.
        cansim_stream_pdos(0x1C0, uint32_t(first), count);
        uint32_t expected = uint32_t(first);
        uint32_t received = 0;
        while (received < count && in_order) {
            can_process_events(si.get());
            can_pdo_event_t event;
            while (can_get_pdo_event(&event) == 0) {
                uint32_t n;
                std::memcpy(&n, event.data, 4);
                in_order &= event.code == CAN_EVT_FOCUS_NDW && n == expected;
                ++expected;
                ++received;
            }
        }
        total += received;
        first += count;
    }
    can_register_events(si.get(), 0);
    cansim_stats_t stats;
    cansim_get_stats(&stats);
    cansim_reset();
    if (!in_order)
        state.SkipWithError("an event was lost or reordered");
    if (stats.pdosDropped != 0)
        state.SkipWithError("the library dropped PDOs");
    state.SetItemsProcessed(int64_t(total));
    state.counters["lost"] = double(stats.pdosAnnounced - total);
}
BENCHMARK(BM_CanEventThroughput)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
