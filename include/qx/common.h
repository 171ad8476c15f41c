/* Shared types and helpers: error codes and names, the message sink, memory hooks,
   byte order, dynamic arrays and images, host hooks. */
#ifndef QX_COMMON_H
#define QX_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "qx/export.h"

QX_BEGIN_DECLS

/* ---- Error codes ---------------------------------------------------------------
   Every operation returns 0 for success or one of these codes. */
enum {
    QX_NO_ERROR = 0,
#define QX_ERROR(name) name,
#include "qx/error_list.h"
#undef QX_ERROR
    QX_ERROR_COUNT /* one past the last code: 463 */
};

#define QX_ERROR_TEXT_SIZE 512

/* Name of a code: "NO_ERROR" for 0, the code's name for 1..462, otherwise
   "invalid error number %d".  The names are constant texts; only the invalid-number
   text lives in a buffer, one per thread, valid until that thread's next call. */
QX_API const char *u_error_name(int code);
/* Prints the name and a newline through the sink; nothing for 0. */
QX_API void u_print_error(int code);
/* As u_print_error, then exits with status 1; nothing for 0. */
QX_API void u_exit_on_error(int code);
/* The operating system's message for an error number, cut at its first line break,
   or "System error code 0x%8.8X".  buffer holds QX_ERROR_TEXT_SIZE bytes. */
QX_API void u_system_error_text(int code, char *buffer);
QX_API void u_print_system_error(int code);

/* ---- Message sink --------------------------------------------------------------
   Every diagnostic of the library goes through u_msg_sink, read at each call. */
typedef int (*u_msg_fn)(const char *format, ...);
QX_API extern u_msg_fn u_msg_sink;
/* Formats to standard error and flushes: the default sink. */
QX_API int u_print_stderr(const char *format, ...) QX_PRINTF(1, 2);

/* ---- Memory hooks --------------------------------------------------------------
   Every buffer the library hands to a caller comes from these; release it with
   u_free_hook. */
typedef void *(*u_malloc_fn)(size_t size);
typedef void *(*u_realloc_fn)(void *block, size_t size);
typedef void *(*u_calloc_fn)(size_t count, size_t size);
typedef void (*u_free_fn)(void *block);
QX_API extern u_malloc_fn u_malloc_hook;
QX_API extern u_realloc_fn u_realloc_hook;
QX_API extern u_calloc_fn u_calloc_hook;
QX_API extern u_free_fn u_free_hook;

/* ---- Byte order ----------------------------------------------------------------
   Reverses the bytes of one value of width 2, 4 or 8 in place; any other width
   prints "u_swap_bytes: n=%d\n" and aborts. */
QX_API void u_swap_bytes(void *buffer, int width);

/* ---- Paths ---------------------------------------------------------------------
   Base name of a path (after the last '/', or the last '\' when there is no '/'),
   with suffix cut off when it matches the tail.  The result is owned by the
   function and valid until its next call; null for a null path. */
QX_API const char *u_base_name(const char *path, const char *suffix);

/* ---- Host hooks ----------------------------------------------------------------
   Assigned by the host.  abortHook is asked (with 0) between polls of every
   polling wait; non-zero ends the wait with ERR_SKYPORT_ABORTED.  spareHook is
   never called by the library.  idleHook runs after the pauses of polling loops. */
typedef struct u_host_hooks_t {
    int (*abortHook)(int unused);
    int (*spareHook)(int unused);
    void (*idleHook)(void);
} u_host_hooks_t;
QX_API extern u_host_hooks_t u_host_hooks;

/* ---- Dynamic arrays and images -------------------------------------------------
   nAlloc is the element count of the block held; n (or width x height) the
   dimensions in use.  alloc: zero elements give ERR_PARAM_OUT_OF_RANGE, no memory
   ERR_NO_MEM.  resize: zero elements release the block; a new block is taken when
   the one held is smaller, or larger and keepLarger is 0; contents are not carried
   over.  free: block released, counts zeroed.  A record passed to alloc must be
   zeroed or released. */
typedef struct u_pair_f32_t {
    float x;
    float y;
} u_pair_f32_t;

#define QX_DECLARE_DYN_TYPES(suffix, elem_t)                                                                 \
    typedef struct u_array_##suffix##_t {                                                                    \
        int nAlloc;                                                                                          \
        int n;                                                                                               \
        elem_t *data;                                                                                        \
    } u_array_##suffix##_t;                                                                                  \
    typedef struct u_image_##suffix##_t {                                                                    \
        int nAlloc;                                                                                          \
        int width;                                                                                           \
        int height;                                                                                          \
        elem_t *data;                                                                                        \
    } u_image_##suffix##_t;                                                                                  \
    QX_API int u_array_##suffix##_alloc(u_array_##suffix##_t *array, int n);                                 \
    QX_API int u_array_##suffix##_resize(u_array_##suffix##_t *array, int n, int keepLarger);                \
    QX_API void u_array_##suffix##_free(u_array_##suffix##_t *array);                                        \
    QX_API int u_image_##suffix##_alloc(u_image_##suffix##_t *image, int width, int height);                 \
    QX_API int u_image_##suffix##_resize(u_image_##suffix##_t *image, int width, int height,                 \
                                         int keepLarger);                                                    \
    QX_API void u_image_##suffix##_free(u_image_##suffix##_t *image);

#define QX_DYN_ELEMENT_TYPES(X)                                                                              \
    X(u8, uint8_t)                                                                                           \
    X(u16, uint16_t)                                                                                         \
    X(i16, int16_t)                                                                                          \
    X(i32, int32_t)                                                                                          \
    X(f32, float)                                                                                            \
    X(f64, double)                                                                                           \
    X(pair_f32, u_pair_f32_t)

QX_DYN_ELEMENT_TYPES(QX_DECLARE_DYN_TYPES)

QX_END_DECLS

#endif
