/* The device event thread: one thread polls the registered devices for the host;
   dev_data_read tells which device has something to report. */
#ifndef QX_DEVTHREAD_H
#define QX_DEVTHREAD_H

#include <stdint.h>

#include "qx/export.h"

QX_BEGIN_DECLS

/* Device types (bit values; a mask selects several). */
#define DEV_TYPE_MOTION 1      /* motion controller; poll kind from its context */
#define DEV_TYPE_INSTR_BOARD 2 /* instrument board serial port */
#define DEV_TYPE_SERIAL_4 4
#define DEV_TYPE_SERIAL_8 8
#define DEV_TYPE_SERIAL_16 16
#define DEV_TYPE_CONSOLE 32 /* console input: never reports */
#define DEV_TYPE_CAN 64     /* pending CAN events */

#define DEV_ALL_TYPES 0xFFFF
#define DEV_NO_DATA 0x10000
#define DEV_MAX_DEVICES 10
#define DEV_FREE_HANDLE ((int64_t)-1)
/* The handle under which the CAN event source registers. */
#define DEV_CAN_HANDLE ((int64_t)0x43414E) /* 'CAN' */

/* One entry of the device table as dev_data_read hands it out. */
typedef struct dev_info_t {
    int64_t handle; /* DEV_FREE_HANDLE when free */
    int inUse;      /* 1 used, -1 free */
    int type;
    void *context;
} dev_info_t;

/* Creates the thread once; force (or a first call) empties the table. */
QX_API int dev_init_cntrl(int force);
/* Stops and joins the thread, then releases its events. */
QX_API void dev_free_cntrl(void);
QX_API int dev_add_device(int type, int64_t handle, void *context);
QX_API int dev_remove_device(int64_t handle);
QX_API int dev_is_registered(int64_t handle);
/* state 1: polled, 0: ignored. */
QX_API int dev_set_event_state(int64_t handle, int state);
/* The type of the first device in the table that reports (its entry in *device),
   DEV_NO_DATA when none did, 0 on error.  typeMask: DEV_ALL_TYPES or one type.
   With wait set it sweeps until a device reports. */
QX_API int dev_data_read(int typeMask, dev_info_t *device, int wait);
QX_API int dev_console_key_waiting(void);
QX_API int dev_type_valid(int type);

QX_END_DECLS

#endif
