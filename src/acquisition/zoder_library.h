// The frame-grabber library's call forms and request blocks, as qx calls them.  The
// library is loaded at run time and reached only through these 31 functions; the
// stand-in in sim/framegrabber exports exactly them.  C linkage, no C++ types.
#ifndef QX_ZODER_LIBRARY_H
#define QX_ZODER_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ReadDevice request: 32-bit fields except the 64-bit destination address. */
typedef struct zd_read_request_t {
    int32_t type;    /* 2 latest frame, 3 numbered frame, 5..7 on-board results */
    int32_t zero;    /* 0 */
    int32_t frame;   /* frame number (type 3) */
    int32_t timeout; /* milliseconds */
    int32_t x, y, width, height;
    int32_t reserved[6];
    int32_t one; /* 1 */
    int32_t pad;
    uint64_t destination; /* address of the host buffer */
} zd_read_request_t;

/* AcquireStart request. */
typedef struct zd_start_request_t {
    int32_t mode;                /* 1 grab frames, 2 continuous live, 4 on-board processing */
    int32_t zero;                /* 0 */
    int32_t count;               /* frame count (mode 1) or processing argument (mode 4) */
    int32_t value;               /* mode 1, else 0 */
    int32_t x, y, width, height; /* mode 4 */
} zd_start_request_t;

enum { ZD_READ_LATEST = 2, ZD_READ_NUMBERED = 3, ZD_READ_ONBOARD_FIRST = 5, ZD_READ_ONBOARD_LAST = 7 };
enum { ZD_START_GRAB = 1, ZD_START_LIVE = 2, ZD_START_ONBOARD = 4 };

/* The overlay command block of "GRAPHICS COMMAND". */
typedef struct zd_graphics_command_t {
    int32_t command; /* 9 window, 10 one value */
    int32_t field[19];
} zd_graphics_command_t;

typedef int (*zd_init_device_mgr_fn)(const char *iniName); /* non-zero on success */
typedef void (*zd_void_fn)(void);
typedef int (*zd_count_fn)(void);
typedef const char *(*zd_name_fn)(void);                 /* null: no more */
typedef int (*zd_id_of_fn)(const char *name);            /* 0 on failure */
typedef int (*zd_select_fn)(int id);                     /* non-zero on success */
typedef int (*zd_open_close_fn)(void);                   /* 0 on success */
typedef int (*zd_read_fn)(zd_read_request_t *request);   /* non-zero on success */
typedef int (*zd_start_fn)(zd_start_request_t *request); /* non-zero on success */
/* Queries fill a double; sets take the address of a double, except "CFG FILE PATH"
   (a text) and "GRAPHICS COMMAND" (a zd_graphics_command_t).  Non-zero on success. */
typedef int (*zd_query_fn)(const char *parameter, double *value);
typedef int (*zd_set_fn)(const char *parameter, const void *value);

/* The library's functions, in one table; every entry must be found. */
#define ZD_FUNCTION_LIST(X)                                                                                  \
    X(zd_init_device_mgr_fn, InitDeviceMgr)                                                                  \
    X(zd_void_fn, FreeDeviceResources)                                                                       \
    X(zd_count_fn, GetNumAcqDevices)                                                                         \
    X(zd_name_fn, GetFirstAcqDeviceName)                                                                     \
    X(zd_name_fn, GetNextAcqDeviceName)                                                                      \
    X(zd_id_of_fn, GetAcqDeviceId)                                                                           \
    X(zd_select_fn, SetCurrentAcqDevice)                                                                     \
    X(zd_open_close_fn, OpenDevice)                                                                          \
    X(zd_open_close_fn, CloseDevice)                                                                         \
    X(zd_read_fn, ReadDevice)                                                                                \
    X(zd_start_fn, AcquireStart)                                                                             \
    X(zd_void_fn, AcquireStop)                                                                               \
    X(zd_query_fn, AcqDeviceQuery)                                                                           \
    X(zd_set_fn, AcqDeviceSet)                                                                               \
    X(zd_count_fn, GetLastAcqError)                                                                          \
    X(zd_count_fn, GetNumInputDevices)                                                                       \
    X(zd_name_fn, GetFirstInputDeviceName)                                                                   \
    X(zd_name_fn, GetNextInputDeviceName)                                                                    \
    X(zd_id_of_fn, GetInputDeviceId)                                                                         \
    X(zd_select_fn, SetCurrentInputDevice)                                                                   \
    X(zd_count_fn, GetCurrentInputDevice)                                                                    \
    X(zd_query_fn, AcqInputDeviceQuery)                                                                      \
    X(zd_set_fn, AcqInputDeviceSet)                                                                          \
    X(zd_count_fn, GetNumInputModes)                                                                         \
    X(zd_name_fn, GetFirstInputModeName)                                                                     \
    X(zd_name_fn, GetNextInputModeName)                                                                      \
    X(zd_id_of_fn, GetInputModeId)                                                                           \
    X(zd_select_fn, SetCurrentInputMode)                                                                     \
    X(zd_count_fn, GetCurrentInputMode)                                                                      \
    X(zd_query_fn, AcqInputModeQuery)                                                                        \
    X(zd_set_fn, AcqInputModeSet)

/* The live-display module's five functions. */
typedef int (*ld_int_fn)(int value);
typedef int (*ld_double_fn)(double value);
typedef int (*ld_command_fn)(const char *command);
#define LD_FUNCTION_LIST(X)                                                                                  \
    X(ld_int_fn, SetLDNFringes)                                                                              \
    X(ld_int_fn, SetLDPhaseRes)                                                                              \
    X(ld_double_fn, SetLDKelmScale)                                                                          \
    X(ld_int_fn, SetLDMinArea)                                                                               \
    X(ld_command_fn, RunLDCommand)

#ifdef __cplusplus
}

#include <cstddef>
static_assert(sizeof(zd_read_request_t) == 72);
static_assert(offsetof(zd_read_request_t, type) == 0);
static_assert(offsetof(zd_read_request_t, zero) == 4);
static_assert(offsetof(zd_read_request_t, frame) == 8);
static_assert(offsetof(zd_read_request_t, timeout) == 12);
static_assert(offsetof(zd_read_request_t, x) == 16);
static_assert(offsetof(zd_read_request_t, y) == 20);
static_assert(offsetof(zd_read_request_t, width) == 24);
static_assert(offsetof(zd_read_request_t, height) == 28);
static_assert(offsetof(zd_read_request_t, one) == 56);
static_assert(offsetof(zd_read_request_t, destination) == 64);
static_assert(sizeof(zd_start_request_t) == 32);
static_assert(offsetof(zd_start_request_t, mode) == 0);
static_assert(offsetof(zd_start_request_t, zero) == 4);
static_assert(offsetof(zd_start_request_t, count) == 8);
static_assert(offsetof(zd_start_request_t, value) == 12);
static_assert(offsetof(zd_start_request_t, x) == 16);
static_assert(offsetof(zd_start_request_t, y) == 20);
static_assert(offsetof(zd_start_request_t, width) == 24);
static_assert(offsetof(zd_start_request_t, height) == 28);
static_assert(sizeof(zd_graphics_command_t) == 80);
#endif

#endif
