/* The CAN instrument bus: library status mapping, node IDs, and the event queues
   through which the host learns of emergencies and process data objects (PDOs)
   that the CAN nodes send on their own.

   Threads: the host calls these from one thread at a time; the queues are locked for
   the libraries' callback threads, which only append to the raw queues. */
#ifndef QX_CAN_H
#define QX_CAN_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;

/* @name Library statuses
   The CAN library returns 1 for success; -1 ERR_CAN_ERROR, -2 ERR_CAN_NOT_CONNECTED,
   -3 ERR_CAN_TIMEOUT, -4 ERR_CAN_TCP_TRANSMISSION_ERROR, -5 ERR_CAN_BUFFER_TOO_SMALL,
   -6 ERR_CAN_NO_PDO, anything else ERR_UNKNOWN.
   @{ */
/* The error code of a CAN library status other than success.
   @param canStatus  the library's status
   @return the code above (ERR_UNKNOWN also for 1, success: test before mapping) */
QX_API int can_err_to_err(int canStatus);
/* @} */

/* @name Node IDs
   @{ */
#define CAN_NODE_ID_RAMP 127      /* the ramp generator, the bridge's own node */
#define CAN_NODE_ID_LED 61        /* LED light source */
#define CAN_NODE_ID_TRIPLEPZT 62  /* Triple PZT drive */
#define CAN_NODE_ID_BRUSHMOTOR 63 /* dual brush motor: objective turret and zoom */
#define CAN_NODE_ID_LARGEAP 52    /* Large Aperture PZT drive */
#define CAN_NODE_ID_WAND 72       /* hand wand: buttons 1 to 3 */
#define CAN_NODE_ID_WAND2 73      /* second hand wand */
#define CAN_NODE_ID_DD_ZOOM 70    /* zoom and diffuser disk */
#define CAN_NODE_ID_DD_RS 68      /* ring-spot and diffuser disk */
#define CAN_NODE_ID_FOCUS_NDW 64  /* focus and ND wheel */
#define CAN_NODE_ID_AUX_MOTOR 66  /* auxiliary motor */

/* Kinds of the objective turret and zoom changer on the dual brush motor, kept in
   the record's canTurretType and canZoomType by the CAN power-on. */
#define CAN_CHANGER_NONE 0      /* no changer */
#define CAN_CHANGER_MOTORIZED 1 /* motorised, without position encoding */
#define CAN_CHANGER_ENCODED 2   /* motorised, reports its position */
/* @} */

/* @name Records
   @{ */

/* A process data object as queued: 20 bytes. */
typedef struct can_pdo_rec_t {
    uint32_t cobId;  /* the PDO's COB ID (function code and node ID) */
    uint32_t field1; /* the CAN library's time stamp; 0 from the motion controller's bus */
    uint32_t field2; /* the data length for PDOs from the motion controller's bus */
    uint8_t data[8]; /* the PDO's data bytes */
} can_pdo_rec_t;

/* An emergency as queued: six 32-bit fields.  From the CAN library: node ID, error
   code, three node-specific values, error register.  From the motion controller's
   bus: its first three values, then its remaining bytes packed. */
typedef struct can_emcy_rec_t {
    uint32_t field[6]; /* the six values above */
} can_emcy_rec_t;

#define CAN_EVENT_KIND_EMCY 2 /* can_event_rec_t.kind of an emergency, the only kind */
/* A record of the CAN event queue: 28 bytes. */
typedef struct can_event_rec_t {
    int32_t kind;        /* CAN_EVENT_KIND_EMCY */
    can_emcy_rec_t emcy; /* the emergency */
} can_event_rec_t;

/* A record of the PDO event queue: 24 bytes, the event code and the PDO that caused
   it (all zero for the sleep event). */
typedef struct can_pdo_event_t {
    int32_t code;    /* CAN_EVT_* */
    uint32_t cobId;  /* as in can_pdo_rec_t */
    uint32_t field1; /* as in can_pdo_rec_t */
    uint32_t field2; /* as in can_pdo_rec_t */
    uint8_t data[8]; /* as in can_pdo_rec_t */
} can_pdo_event_t;

/* PDO event codes. */
#define CAN_EVT_ZOOM_STOPPED 3     /* zoom changer stopped after moving */
#define CAN_EVT_ZOOM_POSITION 4    /* zoom position changed */
#define CAN_EVT_WAND_BUTTON_1 5    /* wand button 1 pressed */
#define CAN_EVT_RS_POSITION_1 6    /* ring-spot changer arrived at raw position 1 */
#define CAN_EVT_RS_POSITION_2 7    /* ... at raw position 2 */
#define CAN_EVT_WAND_BUTTON_2 8    /* wand button 2 pressed */
#define CAN_EVT_WAND_BUTTON_3 9    /* wand button 3 pressed */
#define CAN_EVT_SLEEP 10           /* the sleep-mode thread's idle time ran out (no PDO) */
#define CAN_EVT_ZOOM_MOVING 12     /* zoom changer moving */
#define CAN_EVT_FOCUS_NDW 13       /* focus and ND wheel report */
#define CAN_EVT_TURRET_POSITION 14 /* encoded objective turret changed position */
/* @} */

/* @name Event queues
   The CAN library and the motion controller's library deliver emergencies and PDOs
   on their own threads into two raw queues.  can_process_events turns them into the
   CAN event queue (emergencies) and the PDO event queue (PDOs decoded for the
   record's system type); the host takes the records one at a time.
   @{ */

/* Makes the queue locks ready.  They are created once and live for the whole
   process, so a callback still running on the library's thread never meets a
   destroyed lock; later calls change nothing.
   @retval 0 always */
QX_API int CanCreateSyncObjects(void);

/* on non-zero: CanCreateSyncObjects, the library callbacks, then the PDO
   registrations of the record's system type.  on zero: unregisters the callbacks
   (no callback runs once this returns) and the PDOs.  A failing library call prints
   "can_register_events canErr = %d\n" and returns its mapped code.
   @param si  the record whose system type chooses the PDOs; not null when on
   @param on  non-zero: register; zero: unregister
   @retval 0 done
   @retval ERR_INVALID_PARAM on with si null
   @retval other can_err_to_err of the failing library call */
QX_API int can_register_events(struct sys_info_t *si, int on);

/* Unregisters the callbacks and the PDOs (a failure prints
   "can_events_free_resources canErr = %d\n" and is otherwise ignored).  Queued
   records stay queued until taken.
   @retval 0 always */
QX_API int can_events_free_resources(void);

/* Moves the emergencies received into the CAN event queue and decodes the PDOs
   received into the PDO event queue.  True when either event queue holds records.
   This is the poll of the device event thread's CAN event source (type 64).
   @param si  the record whose system type decodes the PDOs (null: nothing done, 0)
   @return 1 when an event queue holds records, else 0 */
QX_API int can_process_events(struct sys_info_t *si);

/* Takes the front record of the CAN event queue, under the event lock.
   @param event  receives the record; not null
   @retval 0 a record was copied into event and removed
   @retval ERR_NO_DATA the queue is empty
   @retval ERR_INVALID_PARAM event null */
QX_API int can_get_can_event(can_event_rec_t *event);
/* Takes the front record of the PDO event queue, under the event lock.
   @param event  receives the record; not null
   @retval 0 a record was copied into event and removed
   @retval ERR_NO_DATA the queue is empty
   @retval ERR_INVALID_PARAM event null */
QX_API int can_get_pdo_event(can_pdo_event_t *event);
/* @} */

QX_END_DECLS

#endif
