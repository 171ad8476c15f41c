// The CAN event and PDO queues: the library callbacks fill two raw queues, the event
// processing turns them into the CAN event queue and the PDO event queue, and the
// host takes the records one at a time.
//
// Lock order: the event lock, then at most one queue lock.  Producers hold one queue
// lock for one append; the consumer holds a queue lock only to take one record, so
// producers never wait for the decoding.
#include "devices/can/can_events.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/trace.h"
#include "devices/can/can_sync.h"
#include "devices/can/record_queue.h"
#include "platform/c_entry.h"
#include "qx/calibration.h"

// Pin the record sizes and field offsets that callers of the C interface and the CAN library
// depend on; a change in field order or padding fails the build.
static_assert(sizeof(can_pdo_rec_t) == 20 && offsetof(can_pdo_rec_t, data) == 12);
static_assert(sizeof(can_emcy_rec_t) == 24);
static_assert(sizeof(can_event_rec_t) == 28 && offsetof(can_event_rec_t, emcy) == 4);
static_assert(sizeof(can_pdo_event_t) == 24 && offsetof(can_pdo_event_t, data) == 16);
static_assert(sizeof(CAN_PDO) == 20 && sizeof(CAN_TRANSFER) == 12 && sizeof(CAN_BRIDGE_ENTRY) == 10);

namespace qx::can {

namespace {

// The two raw queues each have their own lock, so a callback appending to one never waits for the
// other or for the decoding.
struct Queues {
    RecordQueue<can_pdo_rec_t> rawPdo;      // under the PDO lock
    RecordQueue<can_emcy_rec_t> rawEmcy;    // under the emergency lock
    RecordQueue<can_event_rec_t> canEvents; // under the event lock
    RecordQueue<can_pdo_event_t> pdoEvents; // under the event lock
    DecoderState decoder;                   // under the event lock
};

// The instrument whose events are registered, for the device event thread's poll.
std::atomic<sys_info_t *> &registered_instrument()
{
    // Atomic so the event thread's poll can read it without taking any of the queue locks.
    static std::atomic<sys_info_t *> si{nullptr};
    return si;
}

// Never destroyed: a callback may still arrive while the process exits.
Queues &queues()
{
    // Leaked on purpose, as the comment above says; a function-local object would be destroyed at
    // exit while a callback could still reach it.
    static Queues *q = new Queues;
    return *q;
}

void append_raw_pdo(const can_pdo_rec_t &pdo, const char *who)
{
    // The message is written after the lock is released, so the sink never runs under a queue
    // lock.
    bool ok;
    {
        std::lock_guard lock(can_locks().pdo);
        ok = queues().rawPdo.push(pdo);
    }
    if (!ok)
        u_msg_sink("%s: no memory, PDO 0x%X dropped\n", who, unsigned(pdo.cobId));
}

void append_raw_emcy(const can_emcy_rec_t &emcy, const char *who)
{
    bool ok;
    {
        std::lock_guard lock(can_locks().emcy);
        ok = queues().rawEmcy.push(emcy);
    }
    if (!ok)
        u_msg_sink("%s: no memory, emergency dropped\n", who);
}

// One record per lock hold, so a producer can append between two takes of the consumer.
bool take_raw_pdo(can_pdo_rec_t &pdo)
{
    std::lock_guard lock(can_locks().pdo);
    return queues().rawPdo.pop(pdo);
}

bool take_raw_emcy(can_emcy_rec_t &emcy)
{
    std::lock_guard lock(can_locks().emcy);
    return queues().rawEmcy.pop(emcy);
}

// Under the event lock.
bool push_pdo_event(int code, const can_pdo_rec_t &pdo)
{
    // The COB-ID, both fields and the data bytes are copied from the raw record, with code added
    // first.
    can_pdo_event_t event;
    event.code = code;
    event.cobId = pdo.cobId;
    event.field1 = pdo.field1;
    event.field2 = pdo.field2;
    std::memcpy(event.data, pdo.data, sizeof event.data);
    if (queues().pdoEvents.push(event))
        return true;
    u_msg_sink("can_process_events: no memory, PDO event %d dropped\n", code);
    return false;
}

} // namespace

bool post_pdo_event(int code)
{
    std::lock_guard lock(can_locks().event);
    // Queues a PDO event with the given code and an all-zero record, so cobId, fields and data are
    // zero.
    return push_pdo_event(code, can_pdo_rec_t{});
}

void reset_zoom_tracking()
{
    std::lock_guard lock(can_locks().event);
    queues().decoder.lastZoom = kZoomUnset;
    queues().decoder.zoomState = 0;
}

void seed_last_zoom(uint8_t position)
{
    std::lock_guard lock(can_locks().event);
    // Seeds only an unset value, so a position already tracked by the decoding is kept.
    if (queues().decoder.lastZoom == kZoomUnset)
        queues().decoder.lastZoom = position;
}

void preset_ndw_state(uint8_t homeState, bool moving)
{
    std::lock_guard lock(can_locks().event);
    queues().decoder.ndwHomeState = homeState;
    // Moving is stored as bit 0x02 rather than as a bool.
    queues().decoder.ndwMoving = moving ? 0x02 : 0;
}

DecoderState decoder_state()
{
    std::lock_guard lock(can_locks().event);
    // Returns a copy taken under the event lock, so it is not affected by later decoding.
    return queues().decoder;
}

void clear_event_queues()
{
    // The registered instrument is cleared first, so a concurrent can_events_pending no longer
    // processes it; the locks then follow the documented order: the event lock, then each queue
    // lock in turn.
    registered_instrument().store(nullptr);
    CanLocks &locks = can_locks();
    std::lock_guard event(locks.event);
    {
        std::lock_guard pdo(locks.pdo);
        queues().rawPdo.clear();
    }
    {
        std::lock_guard emcy(locks.emcy);
        queues().rawEmcy.clear();
    }
    queues().canEvents.clear();
    queues().pdoEvents.clear();
    queues().decoder = DecoderState{};
}

QueueSizes queue_sizes()
{
    CanLocks &locks = can_locks();
    QueueSizes s{};
    // The event lock is held throughout, so the four sizes come from the same moment with respect
    // to the decoding.
    std::lock_guard event(locks.event);
    {
        std::lock_guard pdo(locks.pdo);
        s.rawPdo = queues().rawPdo.size();
    }
    {
        std::lock_guard emcy(locks.emcy);
        s.rawEmcy = queues().rawEmcy.size();
    }
    s.canEvents = queues().canEvents.size();
    s.pdoEvents = queues().pdoEvents.size();
    return s;
}

int can_events_pending()
{
    sys_info_t *si = registered_instrument().load();
    // With no instrument registered, nothing is processed and 0 is returned.
    return si ? can_process_events(si) : 0;
}

} // namespace qx::can

using namespace qx::can;

namespace {

std::string cob_text(uint32_t cob)
{
    char text[16];
    // the buffer holds the longest text
    (void)std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(cob));
    return text;
}

// A PDO as it came off the bus: its COB-ID and its data bytes (at most 8).
void trace_pdo(uint32_t cob, uint32_t length, const uint8_t *data)
{
    // Tested first, so a disabled trace does no formatting.
    if (!qx::trace::on(qx::trace::can))
        return;
    // A null data pointer traces no bytes; a stated length above 8 is capped at 8.
    const std::size_t n = data ? std::min<uint32_t>(length, 8) : 0;
    qx::trace::frame(qx::trace::can, cob_text(cob), qx::trace::Direction::received, {data, n}, "PDO");
}

// An emergency from node: its error code (little-endian, as on the bus), its error
// register, then the node-specific words as the library delivered them.
void trace_emcy(uint32_t node, uint32_t code, const CAN_EMCY_DATA *data, uint8_t reg)
{
    if (!qx::trace::on(qx::trace::can))
        return;
    // The code is written low byte first, so 0x8110 appears as 10 81, followed by the register and
    // then each node-specific word low byte first.
    uint8_t bytes[3 + sizeof(CAN_EMCY_DATA)] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                                reg};
    std::size_t n = 3;
    if (data) {
        for (uint32_t word : data->value)
            for (int b = 0; b < 4; ++b)
                bytes[n++] = static_cast<uint8_t>(word >> (8 * b));
    }
    // The emergency is shown under COB-ID 0x80 plus the node, so node 5 appears as 0x085.
    qx::trace::frame(qx::trace::can, cob_text(0x80 + node), qx::trace::Direction::received, {bytes, n},
                     "EMCY");
}

} // namespace

extern "C" {

void CAN_CALL ReceivePdoHandler(int nWaiting, int overrun, int, int)
{
    if (overrun)
        u_msg_sink("ReceivePdo overrun.\n");
    // Takes nWaiting PDOs from the library; a failed fetch is logged and skipped, and an overrun
    // is only logged.
    for (int i = 0; i < nWaiting; ++i) {
        CAN_PDO pdo;
        int status = CAN_GetPDO(&pdo);
        if (status != CAN_OK) {
            u_msg_sink("ReceivePdoHandler canErr = %d\n", status);
            continue;
        }
        trace_pdo(pdo.cobId, pdo.dataLength, pdo.data);
        can_pdo_rec_t rec;
        rec.cobId = pdo.cobId;
        // The library's timestamp goes into field1 and the data length into field2.
        rec.field1 = pdo.timeStamp;
        rec.field2 = pdo.dataLength;
        std::memcpy(rec.data, pdo.data, sizeof rec.data);
        append_raw_pdo(rec, "ReceivePdoHandler");
    }
}

void CAN_CALL ReceiveEmcyHandler(uint32_t nodeId, uint32_t errorCode, const CAN_EMCY_DATA *data,
                                 uint8_t errorRegister)
{
    trace_emcy(nodeId, errorCode, data, errorRegister);
    can_emcy_rec_t rec{};
    // Record layout: field 0 the node, field 1 the error code, the data words from field 2, and
    // field 5 the error register.
    rec.field[0] = nodeId;
    rec.field[1] = errorCode;
    if (data)
        std::memcpy(&rec.field[2], data->value, sizeof data->value);
    rec.field[5] = errorRegister;
    append_raw_emcy(rec, "ReceiveEmcyHandler");
}

void ReceiveKtxPdoHandler(uint32_t cobId, uint32_t dataLength, const uint8_t *data)
{
    trace_pdo(cobId, dataLength, data);
    // This PDO carries no timestamp, so field1 stays zero.
    can_pdo_rec_t rec{};
    rec.cobId = cobId;
    rec.field2 = dataLength;
    if (data)
        std::memcpy(rec.data, data, sizeof rec.data);
    append_raw_pdo(rec, "ReceiveKtxPdoHandler");
}

void ReceiveKtxEmcyHandler(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                           const can_ktx_emcy_data_t *record, uint8_t byte1)
{
    can_emcy_rec_t rec{};
    rec.field[0] = value0;
    rec.field[1] = value1;
    rec.field[2] = value2;
    // The remaining arguments' bytes, packed: byte0, the record's value and byte, byte1.
    uint8_t packed[7] = {byte0, 0, 0, 0, 0, 0, byte1};
    if (record) {
        std::memcpy(packed + 1, &record->value, 4);
        packed[5] = record->byte;
    }
    // The seven bytes fill field 3 (byte0 and three bytes of the value) and the low three bytes of
    // field 4 (the last value byte, the record byte and byte1); the top byte of field 4 stays
    // zero.
    std::memcpy(&rec.field[3], packed, sizeof packed);
    append_raw_emcy(rec, "ReceiveKtxEmcyHandler");
}

int CanCreateSyncObjects(void)
try {
    // Only constructs the shared locks, so they exist before any callback can run.
    can_locks();
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_register_events(struct sys_info_t *si, int on)
try {
    if (on) {
        if (!si)
            return ERR_INVALID_PARAM;
        CanCreateSyncObjects();
        int status = CAN_RegisterEvents(ReceivePdoHandler, ReceiveEmcyHandler);
        if (status != CAN_OK) {
            u_msg_sink("can_register_events canErr = %d\n", status);
            return can_err_to_err(status);
        }
        uint32_t cobIds[5];
        // The COB-IDs to register come from the instrument's decoder setup; at most five fit in
        // the buffer.
        int n = pdo_registrations(decoder_setup(si), cobIds);
        for (int i = 0; i < n; ++i) {
            CAN_PDO pdo{};
            pdo.cobId = cobIds[i];
            status = CAN_RegisterPDO(&pdo);
            if (status != CAN_OK) {
                u_msg_sink("can_register_events canErr = %d\n", status);
                return can_err_to_err(status);
            }
        }
        // The instrument is stored only after the callbacks and every PDO are registered.
        registered_instrument().store(si);
        return 0;
    }
    // Unregistering clears the instrument first; the PDOs are unregistered only if removing the
    // callbacks succeeds.
    registered_instrument().store(nullptr);
    int status = CAN_RegisterEvents(nullptr, nullptr);
    if (status == CAN_OK)
        status = CAN_UnregisterPDOs();
    if (status != CAN_OK) {
        u_msg_sink("can_register_events canErr = %d\n", status);
        return can_err_to_err(status);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_events_free_resources(void)
try {
    // The callbacks go first, so that nothing is delivered into a half-released state.
    registered_instrument().store(nullptr);
    // Both steps are tried even if the first fails; failures are logged, and 0 is always returned.
    int status = CAN_RegisterEvents(nullptr, nullptr);
    if (status != CAN_OK)
        u_msg_sink("can_events_free_resources canErr = %d\n", status);
    status = CAN_UnregisterPDOs();
    if (status != CAN_OK)
        u_msg_sink("can_events_free_resources canErr = %d\n", status);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int can_process_events(struct sys_info_t *si)
try {
    if (!si)
        return 0;
    // The setup and the turret status byte are obtained before the event lock is taken.
    DecoderSetup setup = decoder_setup(si);
    uint8_t &turretStatus = turret_status_byte(si);
    Queues &q = queues();
    // Held for the whole pass; each raw take nests one queue lock inside it, in the documented
    // lock order.
    std::lock_guard event(can_locks().event);

    can_emcy_rec_t emcy;
    while (take_raw_emcy(emcy)) {
        can_event_rec_t rec;
        rec.kind = CAN_EVENT_KIND_EMCY;
        rec.emcy = emcy;
        if (!q.canEvents.push(rec))
            u_msg_sink("can_process_events: no memory, emergency of node %u dropped\n",
                       unsigned(emcy.field[0]));
    }
    // Emergencies are moved first; pending also counts CAN events left from earlier passes.
    bool pending = !q.canEvents.empty();

    can_pdo_rec_t pdo;
    while (take_raw_pdo(pdo)) {
        // One PDO can yield several event codes, each queued with a copy of that PDO, and can also
        // signal that the ND wheel has stopped.
        DecodeResult r = decode_pdo(setup, q.decoder, turretStatus, pdo);
        if (r.ndwheelStopped)
            if (auto stopped = ndwheel_stopped_event())
                stopped->set();
        for (int i = 0; i < r.count; ++i)
            push_pdo_event(r.codes[i], pdo);
    }
    // Nonzero when either host queue holds records, including ones left from earlier passes.
    return pending || !q.pdoEvents.empty();
} catch (...) {
    return qx::c_entry_failed(0);
}

int can_get_can_event(can_event_rec_t *event)
try {
    if (!event)
        return ERR_INVALID_PARAM;
    std::lock_guard lock(can_locks().event);
    // Copies out the oldest record, or returns ERR_NO_DATA when the queue is empty.
    return queues().canEvents.pop(*event) ? 0 : ERR_NO_DATA;
} catch (...) {
    return qx::c_entry_failed();
}

int can_get_pdo_event(can_pdo_event_t *event)
try {
    if (!event)
        return ERR_INVALID_PARAM;
    std::lock_guard lock(can_locks().event);
    return queues().pdoEvents.pop(*event) ? 0 : ERR_NO_DATA;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
