/* Shared types and helpers: error codes and names, the message sink and printers,
   time stamps and timers, log files, memory hooks, byte order, dynamic arrays and
   images, host hooks, directories and file helpers, text field readers. */
#ifndef QX_COMMON_H
#define QX_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qx/export.h"

QX_BEGIN_DECLS

/* ---- Error codes ---------------------------------------------------------------
   Every operation returns 0 for success or one of these codes.  Each code's name
   is listed once, in qx/error_list.h (QX_ERROR(name) lines), which this enum
   includes; u_error_name gives the name, u_error_meaning a plain-words line. */
enum {
    QX_NO_ERROR = 0,
#define QX_ERROR(name) name, /* one code of the list, defined only inside this enum */
#include "qx/error_list.h"
#undef QX_ERROR
    QX_ERROR_COUNT /* one past the last code: 463 */
};

#define QX_ERROR_TEXT_SIZE 512 /* u_system_error_text's buffer size */

/* Name of a code: "NO_ERROR" for 0, the code's name for 1..462, otherwise
   "invalid error number %d".  The names are constant texts; only the invalid-number
   text lives in a buffer, one per thread, valid until that thread's next call.
   @return the name; never null, never to be freed */
QX_API const char *u_error_name(int code);
/* What a code means in plain words, one line without a final stop ("the instrument
   board did not answer in time"), for the codes a measurement commonly meets; ""
   for the others (and for 0).  A constant text.  @return the text; never null */
QX_API const char *u_error_meaning(int code);
/* Prints the name and a newline through the sink; nothing for 0.  Returns nothing. */
QX_API void u_print_error(int code);
/* As u_print_error, then exits the process with status 1; nothing for 0. */
QX_API void u_exit_on_error(int code);
/* The operating system's message for an error number, cut at its first line break,
   or "System error code 0x%8.8X".  buffer holds QX_ERROR_TEXT_SIZE bytes; a null
   buffer: nothing. */
QX_API void u_system_error_text(int code, char *buffer);
/* Prints u_system_error_text's text and a newline through the sink. */
QX_API void u_print_system_error(int code);

/* ---- Message sink --------------------------------------------------------------
   Every diagnostic of the library goes through u_msg_sink, read at each call.
   A sink takes printf's arguments; its answer is not read. */
typedef int (*u_msg_fn)(const char *format, ...);
/* The sink in force (u_print_stderr at start).  A plain variable: set it before the
   first call of any other operation and not while a thread of the library runs.  It
   may be entered from several threads at once (docs/threads.md). */
QX_API extern u_msg_fn u_msg_sink;
/* Formats to standard error and flushes: the default sink.
   @return the characters written (fprintf's answer); 0 for a null format */
QX_API int u_print_stderr(const char *format, ...) QX_PRINTF(1, 2);
/* For hosts that cannot be called with a variable argument list (ctypes, other
   languages): u_msg_to_text(fn) installs a sink that formats each message and hands
   fn the text (whole, however long); u_msg_to_text(NULL) puts u_print_stderr back.
   fn is called on the thread that prints, the library's own threads included. */
typedef void (*u_msg_text_fn)(const char *text);
/* Installs the text sink for fn (see above); it sets u_msg_sink, so the same rule
   holds: before the first call, not while a library thread runs. */
QX_API void u_msg_to_text(u_msg_text_fn fn);

/* ---- Memory hooks --------------------------------------------------------------
   Every buffer the library hands to a caller comes from these; release it with
   u_free_hook.  Set them before the first call of any other operation and never
   change them afterwards: the library keeps blocks between calls (the calibration
   records' texts, the ramp set) and releases each with the hook in force when it
   does, so a block taken before a change would go to the wrong allocator. */
/* As malloc. */
typedef void *(*u_malloc_fn)(size_t size);
/* As realloc. */
typedef void *(*u_realloc_fn)(void *block, size_t size);
/* As calloc. */
typedef void *(*u_calloc_fn)(size_t count, size_t size);
/* As free. */
typedef void (*u_free_fn)(void *block);
/* The allocator (the C library's malloc at start). */
QX_API extern u_malloc_fn u_malloc_hook;
/* The reallocator (realloc at start). */
QX_API extern u_realloc_fn u_realloc_hook;
/* The zeroing allocator (calloc at start). */
QX_API extern u_calloc_fn u_calloc_hook;
/* The release (free at start); what the library hands out is released with it. */
QX_API extern u_free_fn u_free_hook;

/* ---- Byte order ----------------------------------------------------------------
   Reverses the bytes of one value of width 2, 4 or 8 in place; any other width
   prints "u_swap_bytes: n=%d\n" and aborts. */
QX_API void u_swap_bytes(void *buffer, int width);

/* ---- Paths ---------------------------------------------------------------------
   Base name of a path (after the last '/', or the last '\' when there is no '/'),
   with suffix cut off when it matches the tail.  The result is owned by the
   function and valid until its next call; null for a null path.
   @return the base name, or null */
QX_API const char *u_base_name(const char *path, const char *suffix);

/* ---- Host hooks ----------------------------------------------------------------
   Assigned by the host.  abortHook is asked (with 0) between polls of every
   polling wait; non-zero ends the wait with ERR_SKYPORT_ABORTED.  spareHook is
   never called by the library.  idleHook runs after the pauses of polling loops. */
typedef struct u_host_hooks_t {
    int (*abortHook)(int unused); /* non-zero: stop the wait; null: never */
    int (*spareHook)(int unused); /* not called */
    void (*idleHook)(void);       /* the host's idle work; may be null */
} u_host_hooks_t;
/* The hooks in force (at start: never abort, do nothing).  Set before the first
   call; they run on the thread of the waiting call. */
QX_API extern u_host_hooks_t u_host_hooks;

/* ---- Dynamic arrays and images -------------------------------------------------
   nAlloc is the element count of the block held; n (or width x height) the
   dimensions in use.  alloc: zero elements give ERR_PARAM_OUT_OF_RANGE, no memory
   ERR_NO_MEM.  resize: zero elements release the block; a new block is taken when
   the one held is smaller, or larger and keepLarger is 0; contents are not carried
   over.  free: block released, counts zeroed.  A record passed to alloc must be
   zeroed or released.  The blocks come from the memory hooks.
   Answers: 0, ERR_PARAM_OUT_OF_RANGE, ERR_NO_MEM; free returns nothing. */
/* A pair of floats, the element of the pair_f32 arrays. */
typedef struct u_pair_f32_t {
    float x; /* first value */
    float y; /* second value */
} u_pair_f32_t;

/* Declares u_array_SUFFIX_t and u_image_SUFFIX_t (nAlloc, n or width and
   height, data) with their alloc, resize and free operations for elem_t. */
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

/* The element types of the arrays and images: u8, u16, i16, i32, f32, f64, pair_f32. */
#define QX_DYN_ELEMENT_TYPES(X)                                                                              \
    X(u8, uint8_t)                                                                                           \
    X(u16, uint16_t)                                                                                         \
    X(i16, int16_t)                                                                                          \
    X(i32, int32_t)                                                                                          \
    X(f32, float)                                                                                            \
    X(f64, double)                                                                                           \
    X(pair_f32, u_pair_f32_t)

QX_DYN_ELEMENT_TYPES(QX_DECLARE_DYN_TYPES)

/* ---- Printers ------------------------------------------------------------------
   Each formats with the C library's rules and flushes its stream after the message;
   any of them may be installed as the sink.
   To standard output.  @return the characters written; 0 for a null format */
QX_API int u_print_stdout(const char *format, ...) QX_PRINTF(1, 2);
/* To stream.  @return the characters written; -1 for a null stream or format */
QX_API int u_fprint_flush(FILE *stream, const char *format, ...) QX_PRINTF(2, 3);
/* The stream the sink writes to: stdout for u_print_stdout, stderr for
   u_print_stderr, null for any other sink.  @return that stream, or null */
QX_API FILE *u_msg_stream(void);
/* Sends the local time and a blank ("%s "), then the message ("%s"), through the
   sink.  The message is cut to 511 characters. */
QX_API void u_print_timestamped(const char *format, ...) QX_PRINTF(1, 2);

/* ---- Time stamps and timers ----------------------------------------------------- */
/* Size of a time text buffer: "%Y-%m-%d %H:%M:%S" and its terminator fit. */
#define QX_TIME_TEXT_SIZE 40
/* The current local time as "YYYY-MM-DD hh:mm:ss" into a QX_TIME_TEXT_SIZE buffer. */
QX_API void u_local_time_text(char *buffer);
/* The same for a time in seconds since 1970. */
QX_API void u_format_time(int64_t time, char *buffer);
/* Wall-clock seconds since 1970, to the millisecond.  @return those seconds */
QX_API double u_time_now(void);
/* The same reading as whole seconds and microseconds (a multiple of 1000); either
   pointer may be null. */
QX_API void u_time_now_parts(int64_t *seconds, int32_t *microseconds);
/* The process's one stopwatch: start stores and returns u_time_now(); elapsed gives
   the seconds since the last start.  Not guarded: one thread.
   @return the start time, seconds since 1970 */
QX_API double u_stopwatch_start(void);
/* @return seconds since the last u_stopwatch_start */
QX_API double u_stopwatch_elapsed(void);
/* Raw monotonic counter reading, in ticks of u_perf_frequency() per second.
   @return the reading */
QX_API int64_t u_perf_counter(void);
/* @return the counter's ticks per second */
QX_API int64_t u_perf_frequency(void);
/* Microseconds from one counter reading to another, rounded half away from zero
   (negative when to is earlier); saturates at the int range.  @return microseconds */
QX_API int u_perf_usec(int64_t from, int64_t to);
/* Microseconds since the previous call, less the cost of one counter reading,
   truncated (the first call measures from the timer's calibration).
   @return microseconds */
QX_API int u_usec_lap(void);

/* ---- Log files -------------------------------------------------------------------
   Appends text (as it is; may be null) to a log.  maxSize 0: no bound; maxSize < 0:
   the log is only created when missing.  When the log has reached maxSize bytes and
   keepSize > 0, whole lines are dropped from its start until at most keepSize bytes
   remain, before the text is added; the log is then replaced in one step, so a crash
   never loses it.
   @retval 0 success @retval ERR_FILE_IO a read or rename failed
   @retval ERR_CANT_CREATE_FILE cannot create the file @retval ERR_CANT_WRITE_FILE a write failed */
QX_API int u_log_to_file(const char *path, const char *text, int64_t maxSize, int64_t keepSize);

/* ---- Directories and files -------------------------------------------------------
   Paths are at most QX_PATH_MAX characters; longer texts from the environment or
   the file system are cut. */
#define QX_PATH_MAX 260 /* longest path kept */
/* Installation directory: $QX_INSTALL_DIR, else the parent of the directory that
   holds the executable (printed once as "Install directory: %s\n").  Null when empty.
   @return the directory (the library's; never freed), or null */
QX_API const char *u_install_dir(void);
/* $QX_CONFIG_DIR, else the folder cfg in the installation directory when there is
   one, else the installation directory.  Null without an installation directory.
   @return the directory (the library's; never freed), or null */
QX_API const char *u_config_dir(void);
/* $QX_RAMPS_DIR (not checked), else the folder ramps in the configuration
   directory, created when missing.  Null without a configuration directory.
   @return the directory (the library's; never freed), or null */
QX_API const char *u_ramps_dir(void);
/* Looks a file up: a name beginning with '/', '\', "./", ".\" or a drive letter and
   ':' is the only candidate; any other name is tried in the current directory
   ("./name") and then in the configuration directory.  On success *path is the
   found path, owned by the function and valid until its next call.  An empty name
   gives 0 and leaves *path alone.
   @retval 0 success @retval ERR_CANT_READ_FILE not found
   @retval ERR_CANT_OPEN_FILE no configuration directory @retval ERR_NO_MEM out of memory */
QX_API int u_find_file(const char *name, const char **path);
/* True for an existing regular file.  A name that begins with the 16-bit unit 0xFEFF
   or 0xFFFE is a wide (16-bit unit) name starting after that marker.  @return 1 or 0 */
QX_API int u_is_file(const char *name);
/* Full path of the host executable (read once).  @return the path (never freed) */
QX_API const char *u_module_path(void);
/* Copies the computer's host name (at most 15 characters, read once) into buffer
   with its terminator, cut to length bytes.
   @retval 0 the name was read @retval 1 it could not be */
QX_API int u_computer_name(char *buffer, int length);
/* Default calibration file name for calibration number n: "<computer>.<'0'+n>".  Each
   digit has its own buffer, valid for the life of the process.  @return that name */
QX_API const char *u_cal_file_name(int n);
/* Creates one directory.
   @retval 0 created @retval 17 it exists already @retval -1 any other failure */
QX_API int u_make_dir(const char *path);
/* Copies a file, replacing the target in one step.  On failure prints
   "u_copy_file failed: win_err = %d\n" with the system error number.
   @retval 0 success @retval ERR_CANT_WRITE_FILE a write failed */
QX_API int u_copy_file(const char *from, const char *to);

/* Directory listing: every entry of one directory, "." and ".." first (so callers
   may seek to 2 to pass over them), then the others in name order. */
typedef struct u_dir_t u_dir_t;
/* One entry of a listing. */
typedef struct u_dir_entry_t {
    const char *name; /* the entry's name (the listing's) */
    int nameLength;   /* its length in bytes */
    int position;     /* 1-based */
} u_dir_entry_t;
/* A trailing '/' or '\' is dropped (unless the path is one character long); null
   when the path is not a directory or memory runs out.  Close it with u_dir_close.
   @return the listing, or null */
QX_API u_dir_t *u_dir_open(const char *path);
/* The next entry, or null after the last; the record belongs to the list and is
   overwritten by its next read.  @return the entry, or null */
QX_API const u_dir_entry_t *u_dir_read(u_dir_t *list);
/* Sets the read position to entry n (from 0).
   @retval 0 success @retval ERR_BAD_PARAM list is null @retval ERR_PARAM_OUT_OF_RANGE beyond the end */
QX_API int u_dir_seek(u_dir_t *list, int n);
/* Releases the listing (null: nothing). */
QX_API void u_dir_close(u_dir_t *list);

/* 0 when text matches keyword: ':' in text counts as a blank, white space outside
   double quotes is ignored in both, and case is ignored ("Scan Len:" matches
   "SCANLEN").  @return 0 on a match, otherwise -1 or 1 */
QX_API int strxcmp(const char *text, const char *keyword);
/* Removes white space outside double quotes in place; returns how many characters
   were removed.  @return that count */
QX_API int u_strip_blanks(char *text);

/* ---- Text field readers ----------------------------------------------------------
   Each takes the next token of text (null: the next token of the line given before,
   as the C library's tokenizer does, without writing to the text), split at any of
   delimiters (null: blank and tab).  They return true on success; on failure the
   output keeps its preset value and message, when not null, receives a two-line
   explanation of at most QX_FIELD_MESSAGE_SIZE bytes naming label (null or empty:
   none). */
#define QX_FIELD_MESSAGE_SIZE 256 /* the readers' message buffer size */
/* value is preset to INT_MAX; min INT_MIN and max INT_MAX mean no bound.
   @return non-zero on success, 0 on failure */
QX_API int u_read_int_field(const char *text, const char *delimiters, const char *label, int min, int max,
                            char *message, int *value);
/* value is preset to +infinity; -infinity and +infinity mean no bound.
   @return non-zero on success, 0 on failure */
QX_API int u_read_real_field(const char *text, const char *delimiters, const char *label, double min,
                             double max, char *message, double *value);
/* dest holds maxChars + 1 bytes and is preset to the empty text; maxChars below 2 or a
   null dest give false at once.  @return non-zero on success, 0 on failure */
QX_API int u_read_string_field(const char *text, const char *delimiters, const char *label, int maxChars,
                               char *message, char *dest);
/* Prints each line of a text file through the sink as "<prefix><line>\n"; a line
   without a line end (over 511 characters, or the last) ends the listing.  Prints
   "Cannot read file %s\n" when it cannot be opened.
   @retval 0 success @retval ERR_CANT_OPEN_FILE cannot open the file */
QX_API int u_print_text_file(const char *path, const char *prefix);

QX_END_DECLS

#endif
