/* The CAN instrument bus: library status mapping, node IDs, and the event queues
   through which the host learns of emergencies and process data objects (PDOs)
   that the CAN nodes send on their own. */
#ifndef QX_CAN_H
#define QX_CAN_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;

/* ---- Library statuses ------------------------------------------------------------
   The CAN library returns 1 for success; -1 ERR_CAN_ERROR, -2 ERR_CAN_NOT_CONNECTED,
   -3 ERR_CAN_TIMEOUT, -4 ERR_CAN_TCP_TRANSMISSION_ERROR, -5 ERR_CAN_BUFFER_TOO_SMALL,
   -6 ERR_CAN_NO_PDO, anything else ERR_UNKNOWN. */
QX_API int can_err_to_err(int canStatus);

/* ---- Node IDs ------------------------------------------------------------------- */
#define CAN_NODE_ID_RAMP 127 /* the ramp generator, the bridge's own node */
#define CAN_NODE_ID_LED 61
#define CAN_NODE_ID_TRIPLEPZT 62
#define CAN_NODE_ID_BRUSHMOTOR 63 /* dual brush motor: objective turret and zoom */
#define CAN_NODE_ID_LARGEAP 52
#define CAN_NODE_ID_WAND 72
#define CAN_NODE_ID_WAND2 73
#define CAN_NODE_ID_DD_ZOOM 70   /* zoom and diffuser disk */
#define CAN_NODE_ID_DD_RS 68     /* ring-spot and diffuser disk */
#define CAN_NODE_ID_FOCUS_NDW 64 /* focus and ND wheel */
#define CAN_NODE_ID_AUX_MOTOR 66

/* Kinds of the objective turret and zoom changer on the dual brush motor, kept in
   the record's canTurretType and canZoomType by the CAN power-on. */
#define CAN_CHANGER_NONE 0
#define CAN_CHANGER_MOTORIZED 1
#define CAN_CHANGER_ENCODED 2

/* ---- Records -------------------------------------------------------------------- */

/* A process data object as queued: 20 bytes. */
typedef struct can_pdo_rec_t {
    uint32_t cobId;
    uint32_t field1;
    uint32_t field2; /* the data length for PDOs from the motion controller's bus */
    uint8_t data[8];
} can_pdo_rec_t;

/* An emergency as queued: six 32-bit fields.  From the CAN library: node ID, error
   code, three node-specific values, error register.  From the motion controller's
   bus: its first three values, then its remaining bytes packed. */
typedef struct can_emcy_rec_t {
    uint32_t field[6];
} can_emcy_rec_t;

/* A record of the CAN event queue: 28 bytes. */
#define CAN_EVENT_KIND_EMCY 2
typedef struct can_event_rec_t {
    int32_t kind; /* CAN_EVENT_KIND_EMCY */
    can_emcy_rec_t emcy;
} can_event_rec_t;

/* A record of the PDO event queue: 24 bytes, the event code and the PDO that caused
   it (all zero for the sleep event). */
typedef struct can_pdo_event_t {
    int32_t code;
    uint32_t cobId;
    uint32_t field1;
    uint32_t field2;
    uint8_t data[8];
} can_pdo_event_t;

/* PDO event codes. */
#define CAN_EVT_ZOOM_STOPPED 3
#define CAN_EVT_ZOOM_POSITION 4 /* zoom position changed */
#define CAN_EVT_WAND_BUTTON_1 5
#define CAN_EVT_RS_POSITION_1 6 /* ring-spot changer arrived at raw position 1 */
#define CAN_EVT_RS_POSITION_2 7 /* ... at raw position 2 */
#define CAN_EVT_WAND_BUTTON_2 8
#define CAN_EVT_WAND_BUTTON_3 9
#define CAN_EVT_SLEEP 10
#define CAN_EVT_ZOOM_MOVING 12
#define CAN_EVT_FOCUS_NDW 13 /* focus and ND wheel report */
#define CAN_EVT_TURRET_POSITION 14

/* ---- Event queues ----------------------------------------------------------------
   The CAN library and the motion controller's library deliver emergencies and PDOs
   on their own threads into two raw queues.  can_process_events turns them into the
   CAN event queue (emergencies) and the PDO event queue (PDOs decoded for the
   record's system type); the host takes the records one at a time. */

/* Makes the queue locks ready.  They are created once and live for the whole
   process, so a callback still running on the library's thread never meets a
   destroyed lock; later calls change nothing.  Returns 0. */
QX_API int CanCreateSyncObjects(void);

/* on non-zero: CanCreateSyncObjects, the library callbacks, then the PDO
   registrations of the record's system type.  on zero: unregisters the callbacks
   (no callback runs once this returns) and the PDOs.  A failing library call prints
   "can_register_events canErr = %d\n" and returns its mapped code. */
QX_API int can_register_events(struct sys_info_t *si, int on);

/* Unregisters the callbacks and the PDOs (a failure prints
   "can_events_free_resources canErr = %d\n" and is otherwise ignored).  Queued
   records stay queued until taken.  Returns 0. */
QX_API int can_events_free_resources(void);

/* Moves the emergencies received into the CAN event queue and decodes the PDOs
   received into the PDO event queue.  True when either event queue holds records.
   This is the poll of the device event thread's CAN event source (type 64). */
QX_API int can_process_events(struct sys_info_t *si);

/* Take the front record of the CAN event queue or the PDO event queue, under the
   event lock: 0 when a record was copied into event and removed, ERR_NO_DATA when
   the queue is empty, ERR_INVALID_PARAM for a null pointer. */
QX_API int can_get_can_event(can_event_rec_t *event);
QX_API int can_get_pdo_event(can_pdo_event_t *event);

QX_END_DECLS

#endif
