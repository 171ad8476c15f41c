/* The device event thread: one thread polls the registered devices for the host;
   dev_data_read tells which device has something to report.
   Threads: the table has a lock: add, remove and change devices from any thread,
   also while dev_data_read runs on another (one thread at a time reads).  A sweep
   under way may poll a removed device once more; a device removed after it reported
   is not handed out (docs/threads.md).  The library starts the thread in
   dev_init_cntrl and joins it in dev_free_cntrl, at unload or at exit; it calls
   nothing of the host but the message sink. */
#ifndef QX_DEVTHREAD_H
#define QX_DEVTHREAD_H

#include <stdint.h>

#include "qx/export.h"

QX_BEGIN_DECLS

/* Device types (bit values; a mask selects several). */
#define DEV_TYPE_MOTION 1      /* motion controller; poll kind from its context */
#define DEV_TYPE_INSTR_BOARD 2 /* instrument board serial port */
#define DEV_TYPE_SERIAL_4 4    /* serial port, polled for input */
#define DEV_TYPE_SERIAL_8 8    /* serial port, polled for input */
#define DEV_TYPE_SERIAL_16 16  /* serial port, polled for input */
#define DEV_TYPE_CONSOLE 32    /* console input: never reports */
#define DEV_TYPE_CAN 64        /* pending CAN events */

#define DEV_ALL_TYPES 0xFFFF          /* dev_data_read's mask for every type */
#define DEV_NO_DATA 0x10000           /* dev_data_read: no device reported */
#define DEV_MAX_DEVICES 10            /* entries of the table */
#define DEV_FREE_HANDLE ((int64_t)-1) /* the handle of a free entry; never a device's */
/* The handle under which the CAN event source registers. */
#define DEV_CAN_HANDLE ((int64_t)0x43414E) /* 'CAN' */

/* One entry of the device table as dev_data_read hands it out. */
typedef struct dev_info_t {
    int64_t handle; /* DEV_FREE_HANDLE when free */
    int inUse;      /* 1 used, -1 free */
    int type;       /* DEV_TYPE_... */
    void *context;  /* as given to dev_add_device (the caller's) */
} dev_info_t;

/* Creates the thread once; force (or a first call) empties the table.
   @retval 0 success @retval ERR_DEV_CNTRL the thread could not be started */
QX_API int dev_init_cntrl(int force);
/* Stops and joins the thread, then releases its events.  The table goes with it. */
QX_API void dev_free_cntrl(void);
/* Registers a device of one type (DEV_TYPE_...) under handle (a port's handle value,
   or DEV_CAN_HANDLE); context is kept for dev_data_read (for a motion controller: its
   description, not null).  Serial ports are polled for waiting input.
   @retval 0 success @retval ERR_DEV_CNTRL no thread, an invalid type, or the table full
   @retval ERR_INVALID_PARAM a motion controller without context
   @retval ERR_MC_NOT_AVAIL no motion poll installed, and the motion poll's codes */
QX_API int dev_add_device(int type, int64_t handle, void *context);
/* Removes the device registered under handle.
   @retval 0 success @retval ERR_DEV_CNTRL no thread @retval ERR_INVALID_PARAM DEV_FREE_HANDLE
   @retval ERR_PARAM_OUT_OF_RANGE no such device */
QX_API int dev_remove_device(int64_t handle);
/* @return 1 when a device is registered under handle, else 0 (also without thread) */
QX_API int dev_is_registered(int64_t handle);
/* state 1: polled, 0: ignored.
   @retval 0 success @retval ERR_DEV_CNTRL no thread
   @retval ERR_INVALID_PARAM DEV_FREE_HANDLE or another state
   @retval ERR_PARAM_OUT_OF_RANGE no such device */
QX_API int dev_set_event_state(int64_t handle, int state);
/* The type of the first device in the table that reports (its entry in *device),
   DEV_NO_DATA when none did, 0 on error.  typeMask: DEV_ALL_TYPES or one type.
   With wait set it sweeps until a device reports.
   @return the type, DEV_NO_DATA, or 0 (no thread; ERR_DEV_CNTRL printed) */
QX_API int dev_data_read(int typeMask, dev_info_t *device, int wait);
/* @return non-zero when a key waits on the console input */
QX_API int dev_console_key_waiting(void);
/* @return 1 for one of the DEV_TYPE_ bits, else 0 (with a message) */
QX_API int dev_type_valid(int type);

QX_END_DECLS

#endif
