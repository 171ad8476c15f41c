// Internal side of the CAN event queues: the callbacks handed to the CAN library and
// to the motion controller's library, and the hooks the other CAN operations use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/can/can_library.h"
#include "devices/can/pdo_decoder.h"
#include "qx/can.h"

extern "C" {

// CAN library callbacks (library thread).
void CAN_CALL ReceivePdoHandler(int nWaiting, int overrun, int reserved1, int reserved2);
void CAN_CALL ReceiveEmcyHandler(uint32_t nodeId, uint32_t errorCode, const CAN_EMCY_DATA *data,
                                 uint8_t errorRegister);

// The motion controller library's emergency carries a 32-bit value and a byte in a
// record of its own.
typedef struct can_ktx_emcy_data_t {
    uint32_t value;
    uint8_t byte;
} can_ktx_emcy_data_t;

// Motion controller library callbacks (its thread).  data holds 8 bytes.
void ReceiveKtxPdoHandler(uint32_t cobId, uint32_t dataLength, const uint8_t *data);
void ReceiveKtxEmcyHandler(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                           const can_ktx_emcy_data_t *record, uint8_t byte1);
}

namespace qx::can {

// The decoder setup of an instrument record.
DecoderSetup decoder_setup(const struct sys_info_t *si);
// The record's last turret status byte.
uint8_t &turret_status_byte(struct sys_info_t *si);

// Appends a PDO event with the code and no PDO (the sleep-mode thread's code 10),
// under the event lock.  False when memory ran out (reported).
bool post_pdo_event(int code);

// Forgets the last zoom position (LYRA power-on).
void reset_zoom_tracking();
// Seeds the last zoom position when it is still unset (a zoom read).
void seed_last_zoom(uint8_t position);
// Presets the ND wheel's home state and moving flag (a home search is starting).
void preset_ndw_state(uint8_t homeState, bool moving);
// The decoders' state, copied under the event lock.
DecoderState decoder_state();

// Empties all four queues, clears the decoder state and forgets the registered
// instrument: a clean start for tests and benchmarks.  (Power-on does not call it:
// records already queued stay until taken.)
void clear_event_queues();

// Number of records held by the raw PDO, raw emergency, CAN event and PDO event
// queues.
struct QueueSizes {
    std::size_t rawPdo, rawEmcy, canEvents, pdoEvents;
};
QueueSizes queue_sizes();

// The poll of the device event thread's CAN event source (device type 64):
// processes the events of the instrument whose events are registered
// (can_register_events) and is non-zero when CAN events are pending; 0 while no
// instrument is registered.  Installed as the device thread's CAN poll.
int can_events_pending();

} // namespace qx::can
