/*
 * Tests CAN event registration and queuing against the cansim bus simulator. PDOs and emergencies
 * reach the code either on the library's own thread, through the handlers registered by
 * can_register_events, or by calling the ReceiveKtx handlers directly. Both routes append raw
 * records, and can_process_events later decodes them into the CAN event queue and the PDO event
 * queue, which can_get_can_event and can_get_pdo_event drain. Since delivery runs on the library's
 * thread, the tests call cansim_wait_idle after injecting and before processing, so that every
 * injected message has been appended. Allocation failure, overrun, concurrency, unregistration,
 * the device thread and simulated motor moves are all exercised on this same path.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "can_fixture.h"
#include "devices/can/can_events.h"
#include "devices/can/can_library.h"
#include "devices/can/can_sync.h"
#include "devices/can/record_queue.h"
#include "platform/clock.h"
#include "qx/devthread.h"
#include "test_support.h"

namespace {

using namespace qx::can;
using qx::test::CapturedMessages;

class CanEvents : public qx::test::CanBusTest {
  protected:
    // Returns the COB-IDs that the simulator currently holds, in its own order, so the vectors
    // compared against it must list them in that order; 16 slots leave room for the largest
    // expected set, which has five.
    static std::vector<uint32_t> registered()
    {
        uint32_t ids[16];
        int n = cansim_registered_pdos(ids, 16);
        return std::vector<uint32_t>(ids, ids + n);
    }
    // Drains the PDO event queue until can_get_pdo_event stops returning 0, so the queue is empty
    // afterwards.
    static std::vector<can_pdo_event_t> take_pdo_events()
    {
        std::vector<can_pdo_event_t> events;
        can_pdo_event_t e;
        while (can_get_pdo_event(&e) == 0)
            events.push_back(e);
        return events;
    }
    // Only the first three data bytes can be set. A return of 1 means the simulator delivered the
    // PDO; an ASSERT failure here leaves only this helper, so the calling test goes on.
    static void inject(uint32_t cob, uint8_t d0, uint8_t d1 = 0, uint8_t d2 = 0)
    {
        const uint8_t data[8] = {d0, d1, d2, 0, 0, 0, 0, 0};
        ASSERT_EQ(cansim_inject_pdo(cob, data, 8), 1) << std::hex << cob;
    }
};

// Each row gives a system type, the turret and zoom changer kinds and the brush motor product,
// together with the PDOs that registration must ask for. For example, LYRA6P with a motorized zoom
// but product D7 registers none.
TEST_F(CanEvents, RegistersThePdosOfTheSystemType)
{
    using V = std::vector<uint32_t>;
    const uint32_t D5 = kBrushMotorProductD5, D7 = kBrushMotorProductD7;
    const int N = CAN_CHANGER_NONE, M = CAN_CHANGER_MOTORIZED, E = CAN_CHANGER_ENCODED;
    const struct {
        int sysType, turret, zoom;
        uint32_t product;
        V expected;
    } cases[] = {
        {SB_SYS_LYRA60, E, N, D5, V{0x1BF}},
        {SB_SYS_LYRA70, N, M, D5, V{0x2BF}},
        {SB_SYS_LYRA6P, M, M, D7, V{}}, // a motorized zoom needs product D5
        {SB_SYS_LYRA7P, E, E, D7, V{0x1BF, 0x2BF}},
        {SB_SYS_BRISKXRICO, N, E, D5, V{0x2BF}},
        {SB_SYS_BRISKXRTVICO, E, E, 0x12345678, V{0x1BF}},
        {SB_SYS_LYRA6S, E, E, D5, V{}},
        {SB_SYS_TVRCAN, N, N, 0, V{0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SB_SYS_KST_CAN, N, N, 0, V{0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SB_SYS_WSTVRCAN, N, N, 0, V{0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SB_SYS_JIF_CAN, N, N, 0, V{0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SB_SYS_ARDENPH, N, N, 0, V{0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SB_SYS_OPTCAN, N, N, 0, V{0x1C8, 0x1C9, 0x2C0}},
        {SB_SYS_TVR, N, N, 0, V{}},
    };
    // One connection serves every row. Each row registers and then unregisters, so it starts with
    // no PDOs registered and its expectation is not mixed with an earlier row's.
    connect();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sysType);
        // The record is zeroed for each row. canInfo_ is shared through si.canInfo, so the product
        // set next is what registration reads.
        sys_info_t &si = instrument(c.sysType);
        si.canTurretType = uint8_t(c.turret);
        si.canZoomType = uint8_t(c.zoom);
        canInfo_.brushMotorProductId = c.product;
        ASSERT_EQ(can_register_events(&si, 1), 0);
        EXPECT_EQ(registered(), c.expected);
        cansim_stats_t stats;
        cansim_get_stats(&stats);
        EXPECT_TRUE(stats.callbacksRegistered);
        // Passing 0 undoes the registration: no PDOs and no callbacks remain.
        ASSERT_EQ(can_register_events(&si, 0), 0);
        EXPECT_EQ(registered(), V{});
        cansim_get_stats(&stats);
        EXPECT_FALSE(stats.callbacksRegistered);
    }
}

// Each row makes one library function fail with a status. The raw status must appear in the
// message, and the mapped error must come back from can_register_events, on registering and on
// unregistering alike.
TEST_F(CanEvents, LibraryFailuresAreReportedAndMapped)
{
    const struct {
        const char *function;
        int on;
        int status;
        int expected;
    } cases[] = {
        {"CAN_RegisterEvents", 1, -2, ERR_CAN_NOT_CONNECTED},
        {"CAN_RegisterPDO", 1, -4, ERR_CAN_TCP_TRANSMISSION_ERROR},
        {"CAN_RegisterEvents", 0, -3, ERR_CAN_TIMEOUT},
        {"CAN_UnregisterPDOs", 0, -1, ERR_CAN_ERROR},
    };
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.function);
        // Arms the named simulator function to return the given status; the final argument is 1.
        ASSERT_EQ(cansim_fail_call(c.function, c.status, 1), 0);
        CapturedMessages messages;
        EXPECT_EQ(can_register_events(&si, c.on), c.expected);
        EXPECT_EQ(messages.text(), "can_register_events canErr = " + std::to_string(c.status) + "\n");
    }
    // A null record is refused before the library is touched.
    EXPECT_EQ(can_register_events(nullptr, 1), ERR_INVALID_PARAM);
}

TEST_F(CanEvents, EmergenciesAndPdosReachTheEventQueuesInOrder)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    cansim_inject_emcy(64, 0x8130, 1, 2, 3, 0x11);
    inject(0x1C8, 1, 0xAB);
    inject(0x1C9, 3);
    inject(0x1C0, 0x55);
    // A first byte of 4 on 0x1C8 is decoded without producing any event, so only three PDO events
    // are expected.
    inject(0x1C8, 4); // no event
    cansim_inject_emcy(72, 0x5000, 0, 0, 0xFFFFFFFF, 0);
    // Without this wait the library's thread might not yet have appended every injected message,
    // and processing would see only part of them.
    cansim_wait_idle();

    EXPECT_TRUE(can_process_events(&si));
    can_event_rec_t e;
    ASSERT_EQ(can_get_can_event(&e), 0);
    EXPECT_EQ(e.kind, CAN_EVENT_KIND_EMCY);
    const uint32_t first[6] = {64, 0x8130, 1, 2, 3, 0x11};
    // The emergency record holds the six injected values in argument order, starting with the
    // node.
    EXPECT_EQ(std::memcmp(e.emcy.field, first, sizeof first), 0);
    ASSERT_EQ(can_get_can_event(&e), 0);
    const uint32_t second[6] = {72, 0x5000, 0, 0, 0xFFFFFFFF, 0};
    EXPECT_EQ(std::memcmp(e.emcy.field, second, sizeof second), 0);
    // Emergencies leave the queue in arrival order, and a third take finds it empty.
    EXPECT_EQ(can_get_can_event(&e), ERR_NO_DATA);

    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_BUTTON_1);
    EXPECT_EQ(events[0].cobId, 0x1C8u);
    EXPECT_EQ(events[0].data[1], 0xAB);
    EXPECT_EQ(events[0].field2, 8u); // the library's data length
    EXPECT_EQ(events[1].code, CAN_EVT_WAND_BUTTON_3);
    EXPECT_EQ(events[1].cobId, 0x1C9u);
    EXPECT_EQ(events[2].code, CAN_EVT_FOCUS_NDW);
    EXPECT_EQ(events[2].data[0], 0x55);
    // The first call consumed every raw record, so there is nothing left to process.
    EXPECT_FALSE(can_process_events(&si));
}

// Time that stands still at 3.000042 s, so that every trace line's stamp is known.
class StoppedClock : public qx::platform::VirtualClock {
  public:
    // A fixed 3000042 µs is printed in the trace as 3.000042.
    duration now() override { return std::chrono::microseconds(3000042); }
};

TEST_F(CanEvents, TheTraceShowsEachPdoAndEmergencyAsReceived)
{
    StoppedClock clock;
    qx::platform::ScopedClock use(clock);
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    std::string traced;
    {
        // The "can" trace category is on only inside this block, and CapturedMessages collects
        // what it prints.
        qx::test::ScopedTrace trace("can");
        CapturedMessages out;
        inject(0x1C8, 1, 0xAB, 0x7F);
        cansim_wait_idle();
        cansim_inject_emcy(64, 0x8130, 1, 2, 0x01020304, 0x11);
        cansim_wait_idle();
        const uint8_t ktx[8] = {9, 8, 7, 6, 5, 0xEE, 0xEE, 0xEE}; // the library passes 8 bytes
        // Called directly with a length of 5: the trace shows five bytes, so the 0xEE padding
        // never appears.
        ReceiveKtxPdoHandler(0x2BF, 5, ktx);
        traced = out.text();
    }
    // The emergency line uses COB-ID 0x80 plus node 64, which is 0x0C0. Its bytes are the code
    // 0x8130 little-endian (30 81), then the last argument 0x11, then 1, 2 and 0x01020304 as
    // little-endian 32-bit words.
    EXPECT_EQ(traced, "trace 3.000042 can 0x1C8 < 01 AB 7F 00 00 00 00 00 PDO\n"
                      "trace 3.000042 can 0x0C0 < 30 81 11 01 00 00 00 02 00 00 00 04 03 02 01 EMCY\n"
                      "trace 3.000042 can 0x2BF < 09 08 07 06 05 PDO\n");
    // the records still reach their queues
    EXPECT_TRUE(can_process_events(&si));
    // Tracing leaves the records in place: the emergency can still be taken.
    can_event_rec_t e;
    EXPECT_EQ(can_get_can_event(&e), 0);
}

// No connection and nothing injected: all four queues are empty, both takes report ERR_NO_DATA,
// and null arguments are refused.
TEST_F(CanEvents, NothingQueuedGivesFalseAndEmptyQueues)
{
    sys_info_t &si = instrument(SB_SYS_LYRA60);
    EXPECT_FALSE(can_process_events(&si));
    QueueSizes s = queue_sizes();
    EXPECT_EQ(s.canEvents + s.pdoEvents + s.rawPdo + s.rawEmcy, 0u);
    can_event_rec_t e;
    can_pdo_event_t p;
    EXPECT_EQ(can_get_can_event(&e), ERR_NO_DATA);
    EXPECT_EQ(can_get_pdo_event(&p), ERR_NO_DATA);
    EXPECT_EQ(can_get_can_event(nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(can_get_pdo_event(nullptr), ERR_INVALID_PARAM);
    EXPECT_FALSE(can_process_events(nullptr));
}

// On 0x2C0, a first byte of 0x02 clears the stopped event and 0x00 sets it. The last step shows
// that a second 0x00 with no motion in between does not set it again.
TEST_F(CanEvents, NdWheelStopSetsTheStoppedEventOnce)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // Without the event the stop passes silently.
    inject(0x2C0, 0x02);
    inject(0x2C0, 0x00);
    cansim_wait_idle();
    EXPECT_FALSE(can_process_events(&si));

    ASSERT_TRUE(create_ndwheel_stopped_event());
    auto stopped = ndwheel_stopped_event();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->is_set()); // created set: the wheel rests
    stopped->reset();
    inject(0x2C0, 0x02);
    // Two motion reports in a row leave the event cleared.
    inject(0x2C0, 0x02);
    cansim_wait_idle();
    can_process_events(&si);
    EXPECT_FALSE(stopped->is_set());
    inject(0x2C0, 0x00);
    cansim_wait_idle();
    // The ND wheel report is decoded but queues nothing, so processing reports false even though
    // the stop was applied.
    EXPECT_FALSE(can_process_events(&si)); // no queue event for the ND wheel
    EXPECT_TRUE(stopped->is_set());
    stopped->reset();
    inject(0x2C0, 0x00);
    cansim_wait_idle();
    can_process_events(&si);
    EXPECT_FALSE(stopped->is_set());
}

// post_pdo_event puts the sleep event straight into the PDO event path. It carries COB-ID 0
// because no bus message lies behind it.
TEST_F(CanEvents, SleepEventsJoinThePdoEventQueue)
{
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_TRUE(post_pdo_event(CAN_EVT_SLEEP));
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_SLEEP);
    EXPECT_EQ(events[0].cobId, 0u);
}

// seed_last_zoom writes only while the position is kZoomUnset, and a zoom PDO makes an event only
// when its position differs from lastZoom.
TEST_F(CanEvents, ZoomTrackingResetAndSeed)
{
    sys_info_t &si = instrument(SB_SYS_LYRA60);
    seed_last_zoom(6);
    seed_last_zoom(3); // only an unset position is seeded
    EXPECT_EQ(decoder_state().lastZoom, 6);
    const uint8_t raw1[8] = {0, 1};
    // The decoded position equals the seeded lastZoom, so no event results; the same bytes after
    // the reset do make one.
    ReceiveKtxPdoHandler(0x2BF, 8, raw1); // position 6: no change
    EXPECT_FALSE(can_process_events(&si));
    reset_zoom_tracking();
    EXPECT_EQ(decoder_state().lastZoom, kZoomUnset);
    ReceiveKtxPdoHandler(0x2BF, 8, raw1);
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_ZOOM_POSITION);
}

// The ReceiveKtx handlers append records without a connection or a registration.
TEST_F(CanEvents, MotionControllerRecordsArePackedAsReceived)
{
    sys_info_t &si = instrument(SB_SYS_OPTCAN);
    const uint8_t data[8] = {2, 9, 8, 7, 6, 5, 4, 3};
    ReceiveKtxPdoHandler(0x1C9, 5, data);
    can_ktx_emcy_data_t record{0x11223344, 0xBB};
    // The emergency's first three arguments fill field[0] to field[2]. The remaining values are
    // packed byte by byte from field[3]: 0xAA, the record's 32-bit value little-endian, its byte
    // 0xBB, the last argument 0xCC, and then zeros.
    ReceiveKtxEmcyHandler(1, 2, 3, 0xAA, &record, 0xCC);
    EXPECT_TRUE(can_process_events(&si));

    can_event_rec_t e;
    ASSERT_EQ(can_get_can_event(&e), 0);
    EXPECT_EQ(e.kind, CAN_EVENT_KIND_EMCY);
    EXPECT_EQ(e.emcy.field[0], 1u);
    EXPECT_EQ(e.emcy.field[1], 2u);
    EXPECT_EQ(e.emcy.field[2], 3u);
    const uint8_t packed[12] = {0xAA, 0x44, 0x33, 0x22, 0x11, 0xBB, 0xCC, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&e.emcy.field[3], packed, sizeof packed), 0);

    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_BUTTON_2);
    EXPECT_EQ(events[0].field1, 0u);
    // field2 carries the length as given (5), while data keeps all eight bytes passed in.
    EXPECT_EQ(events[0].field2, 5u);
    EXPECT_EQ(std::memcmp(events[0].data, data, 8), 0);
}

// The PDO is registered with the library directly, and the simulator queue is cut to two entries.
// The third injection returns -1, and one fetch is armed to fail.
TEST_F(CanEvents, OverrunAndFailedFetchesAreReported)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    // PDOs arrive while no callback is registered yet: the third finds the
    // library's queue full.
    CAN_PDO reg{};
    reg.cobId = 0x1C8;
    ASSERT_EQ(CAN_RegisterPDO(&reg), CAN_OK);
    cansim_set_pdo_capacity(2);
    const uint8_t one[8] = {1};
    ASSERT_EQ(cansim_inject_pdo(0x1C8, one, 8), 1);
    ASSERT_EQ(cansim_inject_pdo(0x1C8, one, 8), 1);
    ASSERT_EQ(cansim_inject_pdo(0x1C8, one, 8), -1);
    ASSERT_EQ(cansim_fail_call("CAN_GetPDO", -4, 1), 0);
    {
        CapturedMessages messages;
        // Registering the library-facing handlers makes the simulator deliver what is pending:
        // first the overrun notice, then the failed fetch, reported with its raw status.
        ASSERT_EQ(CAN_RegisterEvents(ReceivePdoHandler, ReceiveEmcyHandler), CAN_OK);
        cansim_wait_idle();
        EXPECT_EQ(messages.text(), "ReceivePdo overrun.\nReceivePdoHandler canErr = -4\n");
    }
    // The failed fetch skipped one announcement; the handler went on with the next.
    EXPECT_TRUE(can_process_events(&si));
    // Two PDOs were queued and one fetch failed, which leaves a single event.
    EXPECT_EQ(take_pdo_events().size(), 1u);
}

// An allocator that fails once armed, to run the queues out of memory.
std::atomic<bool> g_fail_allocations{false};
// Installed through record_alloc; the fixture's TearDown puts nullptr back so that later tests
// allocate normally.
void *failing_alloc(std::size_t size)
{
    return g_fail_allocations.load() ? nullptr : std::malloc(size);
}

// Allocation fails from the start, so records still fit only while existing block space lasts.
// Every drop is reported, and the queues hold exactly what was kept.
TEST_F(CanEvents, AnAppendWithoutMemoryDropsOnlyThatRecord)
{
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    record_alloc().store(failing_alloc);
    g_fail_allocations = true;
    const int n = 100; // enough to need new blocks in every queue
    int dropped_pdos = 0, dropped_emcys = 0;
    {
        CapturedMessages messages;
        for (int i = 0; i < n; ++i) {
            const uint8_t data[8] = {1, uint8_t(i)};
            ReceiveKtxPdoHandler(0x1C8, 8, data);
            can_ktx_emcy_data_t rec{uint32_t(i), 0};
            ReceiveKtxEmcyHandler(uint32_t(i), 0, 0, 0, &rec, 0);
        }
        const std::string pdo_msg = "ReceiveKtxPdoHandler: no memory, PDO 0x1C8 dropped\n";
        const std::string emcy_msg = "ReceiveKtxEmcyHandler: no memory, emergency dropped\n";
        std::string text = messages.text();
        // Counts the occurrences of each message. The size check that follows makes sure no other
        // text was printed.
        for (size_t at = 0; (at = text.find(pdo_msg, at)) != std::string::npos; at += 1)
            ++dropped_pdos;
        for (size_t at = 0; (at = text.find(emcy_msg, at)) != std::string::npos; at += 1)
            ++dropped_emcys;
        EXPECT_EQ(text.size(), dropped_pdos * pdo_msg.size() + dropped_emcys * emcy_msg.size());
    }
    EXPECT_GT(dropped_pdos, 0);
    EXPECT_GT(dropped_emcys, 0);
    QueueSizes s = queue_sizes();
    EXPECT_EQ(int(s.rawPdo), n - dropped_pdos);
    EXPECT_EQ(int(s.rawEmcy), n - dropped_emcys);

    // With memory back, the queues go on from where they stood, intact.
    g_fail_allocations = false;
    const uint8_t later[8] = {2, 0xEE};
    ReceiveKtxPdoHandler(0x1C8, 8, later);
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_pdo_event_t> events = take_pdo_events();
    // The kept records plus the one appended once memory was back.
    ASSERT_EQ(int(events.size()), n - dropped_pdos + 1);
    for (int i = 0; i < n - dropped_pdos; ++i) {
        EXPECT_EQ(events[size_t(i)].code, CAN_EVT_WAND_BUTTON_1);
        // Kept records are exactly the first ones, in order. With 30 drops, for example, events 0
        // to 69 carry data[1] values 0 to 69, and the 0xEE record comes last.
        EXPECT_EQ(events[size_t(i)].data[1], i);
    }
    EXPECT_EQ(events.back().code, CAN_EVT_WAND_BUTTON_2);
    can_event_rec_t e;
    for (int i = 0; i < n - dropped_emcys; ++i) {
        ASSERT_EQ(can_get_can_event(&e), 0);
        EXPECT_EQ(e.emcy.field[0], uint32_t(i));
    }
    EXPECT_EQ(can_get_can_event(&e), ERR_NO_DATA);
}

// The raw records are appended while allocation works. Allocation fails only during processing, so
// the PDO event queue cannot grow, and each decoded event that no longer fits is reported and
// dropped.
TEST_F(CanEvents, AFullEventQueueDropsOnlyThatEvent)
{
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    record_alloc().store(failing_alloc);
    const int n = 100;
    for (int i = 0; i < n; ++i) {
        const uint8_t data[8] = {3, uint8_t(i)};
        ReceiveKtxPdoHandler(0x1C9, 8, data);
    }
    g_fail_allocations = true;
    CapturedMessages messages;
    EXPECT_TRUE(can_process_events(&si));
    g_fail_allocations = false;
    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_LT(int(events.size()), n);
    // Events that fitted are the earliest ones, in their original order.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].data[1], i);
    const std::string msg = "can_process_events: no memory, PDO event 9 dropped\n";
    std::string expected;
    for (size_t i = events.size(); i < size_t(n); ++i)
        expected += msg;
    EXPECT_EQ(messages.text(), expected);
    // Dropped events are not kept back as raw records: the raw queue is empty.
    EXPECT_EQ(queue_sizes().rawPdo, 0u);
}

// Freeing removes the callbacks and the PDO registrations, but the record already queued is still
// decoded afterwards.
TEST_F(CanEvents, FreeingResourcesStopsDeliveryAndKeepsQueuedRecords)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    inject(0x1C8, 2);
    cansim_wait_idle();
    EXPECT_EQ(can_events_free_resources(), 0);
    cansim_stats_t stats;
    cansim_get_stats(&stats);
    EXPECT_FALSE(stats.callbacksRegistered);
    EXPECT_EQ(cansim_registered_pdos(nullptr, 0), 0);
    const uint8_t data[8] = {1};
    // A return of 0 means the simulator found no registration to deliver to.
    EXPECT_EQ(cansim_inject_pdo(0x1C8, data, 8), 0); // no longer received
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_BUTTON_2);

    // Disconnected, the unregistration fails: reported, otherwise ignored.
    ASSERT_EQ(CAN_Disconnect(), CAN_OK);
    CapturedMessages messages;
    // The unregistration fails with status -2 while disconnected; the status is printed, yet the
    // call still returns 0.
    EXPECT_EQ(can_events_free_resources(), 0);
    EXPECT_EQ(messages.text(), "can_events_free_resources canErr = -2\n");
    // The locks outlive it all: processing goes on working.
    EXPECT_EQ(CanCreateSyncObjects(), 0);
    EXPECT_FALSE(can_process_events(&si));
}

// PDOs and emergencies arrive on the library's thread and from a motion controller
// thread while a consumer processes and takes events: every one arrives, in order.
TEST_F(CanEvents, ConcurrentProducersAndConsumerLoseNothing)
{
    // Three producers interleave: a simulator stream on 0x1C0, emergencies from one thread and
    // direct handler calls from another. Order is checked per producer, because only the order
    // within each stream is defined.
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    const uint32_t pdos = 20000, emcys = 2000, ktx = 5000;
    cansim_stream_pdos(0x1C0, 0, pdos);
    // Counts the two std::threads still producing. The simulator stream is awaited separately by
    // cansim_wait_idle.
    std::atomic<int> producing{2};
    std::thread emcy_thread([&] {
        for (uint32_t i = 0; i < emcys; ++i)
            cansim_inject_emcy(64, 0x1000, 0, 0, i, 0);
        --producing;
    });
    std::thread ktx_thread([&] {
        for (uint32_t i = 0; i < ktx; ++i) {
            uint8_t data[8] = {1};
            std::memcpy(data + 4, &i, 4);
            ReceiveKtxPdoHandler(0x1C8, 8, data);
        }
        --producing;
    });
    uint32_t next_stream = 0, next_ktx = 0, next_emcy = 0;
    bool in_order = true;
    auto drain = [&] {
        can_process_events(&si);
        can_pdo_event_t p;
        while (can_get_pdo_event(&p) == 0) {
            uint32_t n;
            if (p.code == CAN_EVT_FOCUS_NDW) {
                std::memcpy(&n, p.data, 4);
                // A stream PDO carries its sequence number in data bytes 0 to 3, a handler PDO in
                // bytes 4 to 7, and an emergency in field[4].
                in_order &= n == next_stream++;
            } else {
                std::memcpy(&n, p.data + 4, 4);
                in_order &= p.code == CAN_EVT_WAND_BUTTON_1 && n == next_ktx++;
            }
        }
        can_event_rec_t e;
        while (can_get_can_event(&e) == 0)
            in_order &= e.emcy.field[4] == next_emcy++;
    };
    // Consumes while producing, so the queues are read and written at the same time. A break in
    // order stops the loop early.
    while (producing > 0 && in_order)
        drain();
    emcy_thread.join();
    ktx_thread.join();
    cansim_wait_idle();
    // The final drain picks up whatever arrived after the last pass of the loop.
    drain();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next_stream, pdos);
    EXPECT_EQ(next_ktx, ktx);
    EXPECT_EQ(next_emcy, emcys);
    ASSERT_EQ(can_register_events(&si, 0), 0);
}

// Unregistering while the library's thread is delivering: once it returns nothing
// more is appended.
TEST_F(CanEvents, UnregisteringStopsDeliveryAtOnce)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // A million PDOs keep the library's thread busy long enough to unregister while it is
    // delivering.
    cansim_stream_pdos(0x1C0, 0, 1000000);
    while (queue_sizes().rawPdo == 0) {
        // wait for delivery to be under way
    }
    ASSERT_EQ(can_register_events(&si, 0), 0);
    // Snapshot after unregistration returns. The count must not change even after the library's
    // thread goes idle.
    size_t held = queue_sizes().rawPdo;
    cansim_wait_idle();
    EXPECT_EQ(queue_sizes().rawPdo, held);
    can_process_events(&si);
    can_pdo_event_t p;
    uint32_t next = 0;
    while (can_get_pdo_event(&p) == 0) {
        uint32_t n;
        std::memcpy(&n, p.data, 4);
        // What was appended before unregistration arrives complete and in order.
        ASSERT_EQ(n, next++);
    }
    EXPECT_EQ(size_t(next), held);
}

} // namespace

namespace {

TEST_F(CanEvents, TheDeviceThreadReportsPendingCanEvents)
{
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(dev_init_cntrl(1), 0);
    // The destructor stops the device thread on every exit, including a failed ASSERT.
    struct Stop {
        ~Stop() { dev_free_cntrl(); }
    } stop;
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, &si), 0);
    dev_info_t device{};
    ReceiveKtxPdoHandler(0x1C8, 8, std::array<uint8_t, 8>{1}.data());
    // No instrument registered yet: nothing to report, nothing processed.
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &device, 0), DEV_NO_DATA);
    EXPECT_EQ(queue_sizes().rawPdo, 1u);
    clear_event_queues();

    ASSERT_EQ(can_register_events(&si, 1), 0);
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &device, 0), DEV_NO_DATA);
    inject(0x1C9, 2);
    cansim_wait_idle();
    // Now dev_data_read reports the CAN device with its handle and record, and it has processed
    // the record itself, so the event can be taken without calling can_process_events.
    EXPECT_EQ(dev_data_read(DEV_ALL_TYPES, &device, 0), DEV_TYPE_CAN);
    EXPECT_EQ(device.handle, DEV_CAN_HANDLE);
    EXPECT_EQ(device.context, &si);
    std::vector<can_pdo_event_t> events = take_pdo_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_BUTTON_2);
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &device, 0), DEV_NO_DATA);

    ASSERT_EQ(can_register_events(&si, 0), 0);
    EXPECT_EQ(dev_remove_device(DEV_CAN_HANDLE), 0);
}

} // namespace

namespace {

// The simulated motor drives move when told to and report it by PDO, as the
// ND-wheel and ring-spot operations expect.
TEST_F(CanEvents, MotorDriveMovesComeBackAsEvents)
{
    // The "tvr" model provides nodes 64 and 68, which answer SDO writes by moving and sending
    // PDOs.
    ASSERT_EQ(cansim_select_instrument("tvr"), 0);
    connect();
    sys_info_t &si = instrument(SB_SYS_TVRCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    ASSERT_TRUE(create_ndwheel_stopped_event());
    auto stopped = ndwheel_stopped_event();
    CAN_TRANSFER t;

    const struct {
        const char *what;
        uint8_t node;
        uint16_t index;
        int16_t value;
        std::vector<int> codes;
        bool ndwStops;
    } moves[] = {
        {"ND wheel level", 64, 0x2028, 0x1234, {}, true},
        {"ND wheel home search", 64, 0x2020, 3, {}, true},
        {"ring-spot to position 1", 68, 0x2034, -800, {CAN_EVT_RS_POSITION_2}, false},
        {"ring-spot to position 0", 68, 0x2034, 800, {CAN_EVT_RS_POSITION_1}, false},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.what);
        stopped->reset();
        // The home search command at 0x2020 is one byte; the other commands are two-byte values.
        uint32_t size = m.index == 0x2020 ? 1 : 2;
        ASSERT_EQ(CAN_SDOWrite(m.node, m.index, 0, &m.value, size, &t), CAN_OK);
        ASSERT_EQ(t.result, 1u);
        cansim_wait_idle();
        can_process_events(&si);
        std::vector<int> codes;
        for (const can_pdo_event_t &e : take_pdo_events())
            codes.push_back(e.code);
        EXPECT_EQ(codes, m.codes);
        // ND wheel moves queue no events but leave the stopped event set; ring-spot moves leave it
        // cleared.
        EXPECT_EQ(stopped->is_set(), m.ndwStops);
    }
    uint8_t position = 0;
    ASSERT_EQ(CAN_SDORead(68, 0x2047, 0, &position, 1, &t), CAN_OK);
    EXPECT_EQ(position, 1);
}

} // namespace
