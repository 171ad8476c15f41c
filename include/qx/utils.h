/* Platform utilities for the host: processes, volumes, paths, drives, the registry
   store, version texts, the loaded-module listing, narrow and wide text; console
   prompts and byte dumps.  Texts an operation keeps for its caller are the
   library's (never freed) and valid as each says. */
#ifndef QX_UTILS_H
#define QX_UTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qx/common.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* ---- Processes ---------------------------------------------------------------------
   The show code (0 minimised, 2 hidden, other shown) is accepted for the callers' sake;
   a program started here has no window to show. */
/* Runs a command (leading blanks skipped) and waits for it: its exit code.  A command
   that cannot be started as a program is run by the command interpreter.  The
   system error number when neither starts.
   @return the exit code, or the system error number */
QX_API int u_run_command(const char *command, int show);
/* Starts a command as a program, with no interpreter; with wait, gives its exit code,
   else 0 at once.  The system error number when it cannot be started.
   @return the exit code, 0, or the system error number */
QX_API int u_start_process(const char *command, int show, int wait);

/* ---- Volumes, paths and drives ----------------------------------------------------- */
/* Status of the volume that holds path: 0 reachable; 2 no such path or no root;
   23 data error; 13 access denied; 19 invalid drive; 1112 no medium.
   @return that status */
QX_API int u_volume_ready(const char *path);
/* Root of a path (leading blanks skipped): "c:\\" for a drive path, "\\\\server\\share\\"
   for a network path, the mount point (with a trailing '/') for an absolute POSIX
   path.
   @retval 1 the root written @retval 0 no root, or it does not fit */
QX_API int u_path_root(const char *path, char *root, int capacity);
/* The path shortened relative to the current directory, into out (QX_PATH_MAX + 1
   bytes).  0 for a null path or one without a file name.
   @return 1 with the path written, or 0 */
QX_API int u_relative_path(const char *path, char *out);
/* The mount points of the mounted file systems, each with a trailing '/' and its
   terminator, the list ended by an empty entry.  Gives the list's length without the
   final terminator, or 0 when the list does not fit the capacity.
   @return that length, or 0 */
QX_API int u_logical_drives(int capacity, char *buffer);

/* ---- Registry store ---------------------------------------------------------------
   A text file, "registry.txt" in the configuration directory, stands in for the
   system registry (format in docs/registry_store.md).
   The root keys a lookup starts from. */
enum {
    QX_REG_CLASSES_ROOT = 0,
    QX_REG_CURRENT_USER = 1,
    QX_REG_LOCAL_MACHINE = 2,
    QX_REG_USERS = 3,
    QX_REG_CURRENT_CONFIG = 4
};
/* 0 when the string value was read into buffer (capacity bytes, terminator
   included); 1 for a missing key or value, a value that is not a string, or one
   that does not fit.
   @retval 0 read @retval 1 not read */
QX_API int u_read_registry_string(int root, const char *subKey, const char *valueName, char *buffer,
                                  int capacity);

/* ---- Versions and modules ------------------------------------------------------------ */
/* The name a shared object declares for itself (its soname), into out
   (QX_PATH_MAX + 1 bytes).
   @retval 0 written @retval 1 the file has none */
QX_API int u_file_internal_name(const char *file, char *out);
/* The user's login name: into buffer (16 bytes) when given, else the kept text; read
   once; null when it cannot be read or is longer than 15 characters.
   @return buffer, the kept text (the library's), or null */
QX_API char *u_user_name(char *buffer);

/* One loaded module as ntGetLoadedModules lists it. */
typedef struct u_module_info_t {
    char path[QX_PATH_MAX + 1];     /* the module's full path */
    char name[QX_PATH_MAX + 1];     /* after the last separator */
    char location[QX_PATH_MAX + 1]; /* up to the last separator */
    int64_t size;                   /* bytes */
    int64_t modified;               /* seconds since 1970 */
    int version[4];                 /* major, minor, build, revision; -1 when absent */
} u_module_info_t;

/* What a module's DllGetVersion export fills in: 32 bytes. */
typedef struct u_dll_version_t {
    uint32_t size;     /* 32, set by the caller */
    uint32_t major;    /* major version */
    uint32_t minor;    /* minor version */
    uint32_t build;    /* build number */
    uint32_t platform; /* platform id, as the module gives it */
    uint32_t flags;    /* as the module gives them */
    uint64_t version;  /* four 16-bit parts, major first; 0 when not given */
} u_dll_version_t;
typedef int (*u_dll_get_version_fn)(u_dll_version_t *info); /* 0 on success */

/* Fills record->version: from the version numbers of the file name at record->path
   ("libx.so.6.1.7601.17514"; missing parts 0), else from the module's
   "DllGetVersion" export, else all -1.  module may be null. */
QX_API void u_module_version(void *module, u_module_info_t *record);
/* Lists the shared objects loaded into the process through the sink.  @return 0 */
QX_API int ntGetLoadedModules(void);

/* ---- Narrow and wide text -------------------------------------------------------------
   Wide text is 16-bit units; marked wide text begins with 0xFFFE (or 0xFEFF) and may
   be passed wherever a narrow text is expected.  Narrow text is UTF-8. */
typedef uint16_t u_wchar_t;
#define QX_WIDE_MARKER 0xFFFE /* the mark that begins marked wide text */
/* Converts wide text (a leading marker is dropped) into out, capacity bytes with the
   terminator.  @return the bytes written, 0 when it does not fit */
QX_API int u_to_narrow(const u_wchar_t *wide, char *out, int capacity);
/* Converts narrow text into out, capacity units with the terminator: the units
   written, 0 when it does not fit.  @return that count */
QX_API int u_to_wide(const char *narrow, u_wchar_t *out, int capacity);

/* One argument for the wide formatter, in format order: a text for s and S, an int
   for c C d i o u x X, a double for e E f g G. */
typedef union u_arg_slot_t {
    const void *text; /* s, S: narrow or marked wide text */
    int i;            /* c C d i o u x X */
    double d;         /* e E f g G */
    uint64_t raw;     /* the slot's bits */
} u_arg_slot_t;

/* Counts the conversions of format ('%' not followed by a blank or '%') and sets
 *wide when an s argument is a marked wide text.  Returns the count (also in
 *count).  @return the count */
QX_API int u_wide_arg_check(const u_arg_slot_t *slots, const char *format, int *count, int *wide);
/* Size in units of the buffer u_wide_format writes to. */
#define QX_WIDE_TEXT_MAX 4096 /* units */
/* Builds marked wide text from a narrow format and n arguments into out
   (QX_WIDE_TEXT_MAX units; longer text is cut).  1 when the text produced already
   began with a marker, else 0 (0xFFFE is put in front).
   @retval 1 the text carried its own marker @retval 0 one was put in front */
QX_API int u_wide_format(const u_arg_slot_t *slots, int n, const char *format, u_wchar_t *out);
/* The same into out of capacity units (terminator included).  @return as u_wide_format */
QX_API int u_wide_format_n(const u_arg_slot_t *slots, int n, const char *format, u_wchar_t *out,
                           int capacity);

/* ---- Console prompts ----------------------------------------------------------------
   With a prompt format, prints it to standard output with the current value as its
   argument, then reads one line (up to 512 bytes) from standard input.  True when a
   new value was read; end of input, an empty line or no number leave the value.
   For console tools: the host's own standard streams.
   The double prompt.  @return non-zero when a new value was read, else 0 */
QX_API int u_prompt_double(const char *prompt, double *value);
/* The float prompt.  @return non-zero when a new value was read */
QX_API int u_prompt_float(const char *prompt, float *value);
/* The int prompt.  @return non-zero when a new value was read */
QX_API int u_prompt_int(const char *prompt, int *value);
/* The short prompt.  @return non-zero when a new value was read */
QX_API int u_prompt_short(const char *prompt, short *value);
/* 'y' or '1' sets 1, 'n' or '0' sets 0 (first character, any case).
   @return non-zero when a new value was read */
QX_API int u_prompt_flag(const char *prompt, char *flag);
/* Copies the line without its line end, cut to size - 1 characters.
   @return non-zero when a new value was read */
QX_API int u_prompt_string(const char *prompt, char *text, int size);

/* ---- Byte dumps ---------------------------------------------------------------------- */
/* Ten bytes a line, each line led by the index ("%5d"); kind 0 decimal, 1 hex, 2 octal,
   3 bits.  Nothing is written for a null stream or bytes.  @return count */
QX_API int u_dump_bytes(FILE *stream, const void *bytes, int count, int kind);
/* "0x" and two upper-case hex digits per byte, from bytes moving by step; more than
   48 bytes give "0x*".  The text is kept until the next call on the same thread.
   @return the text */
QX_API const char *u_hex_text(const void *bytes, int count, int step);
/* The float's bits as u_hex_text gives them, most significant byte first.
   @return the text, kept as u_hex_text's */
QX_API const char *u_float_hex(float x);
/* The double's bits likewise.  @return the text, kept as u_hex_text's */
QX_API const char *u_double_hex(double x);

QX_END_DECLS

#endif
