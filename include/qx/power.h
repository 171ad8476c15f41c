/* Instrument power-on and power-off of the board families, their supply and scanner
   checks and the link re-connection.  Every operation returns 0 or an error code.
   inst_on (calibration.h) chooses the family's power-on sequence. */
#ifndef QX_POWER_H
#define QX_POWER_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;

/* Scanner kinds of the run-time field scannerKind. */
enum { QX_SCANNER_NONE = 0, QX_SCANNER_PIFOC = 1, QX_SCANNER_PZT = 2 };

/* Power-on sequences of the serial board families. */
QX_API int xr_inst_on(struct sys_info_t *instr);
QX_API int tvr_inst_on(struct sys_info_t *instr);
QX_API int jif_inst_on(struct sys_info_t *instr);

/* Power-off: runs the family's sequence only while instrOn is set (else 0) and
   clears instrOn whatever the result. */
QX_API int inst_off(struct sys_info_t *instr);
QX_API int xr_inst_off(struct sys_info_t *instr);
QX_API int tvr_inst_off(struct sys_info_t *instr);
QX_API int kst_inst_off(struct sys_info_t *instr);
QX_API int jif_inst_off(struct sys_info_t *instr);

/* Supply and scanner checks.  A non-zero power-check number is reported through
   the board's error table; for a supply number the supply is read and its reading
   printed with the range it should lie in. */
QX_API int inst_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
QX_API int xr_power_check(struct sys_info_t *instr, int retry);
QX_API int tvr_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
QX_API int kst_power_check(struct sys_info_t *instr, int attenuator);
QX_API int jif_power_check(struct sys_info_t *instr);
QX_API int ftp_power_check(struct sys_info_t *instr);

/* Re-opens the instrument link: CAN resets the bridge and powers on again, the
   serial boards re-open their port, NOTNEEDED does nothing. */
QX_API int inst_reconnect(struct sys_info_t *instr);

/* ---- PIFOC scanner upkeep ---------------------------------------------------------
   Per-scanner bookkeeping of an effective on-time te and the last leakage, kept in
   "<configuration directory>/ramps/pifoc.<id>" ("./pifoc.<id>" without one).  The
   progress callback receives the user value and the estimated seconds to go. */
typedef void (*xr_pifoc_progress_fn)(void *user, int seconds);

QX_API int xr_init_pifoc(struct sys_info_t *instr);
QX_API int xr_set_pifoc_level(struct sys_info_t *instr, int level, int settle);
/* time 0: now (calendar seconds). */
QX_API int xr_update_pifoc_time(struct sys_info_t *instr, int64_t time);
QX_API int xr_load_pifoc_info(struct sys_info_t *instr);
QX_API int xr_save_pifoc_info(struct sys_info_t *instr);
/* text null: the header block. */
QX_API int xr_log_pifoc_diagnostic(struct sys_info_t *instr, const char *text);
QX_API int xr_print_pifoc_time(struct sys_info_t *instr);
QX_API int xr_calc_pifoc_time_gain(struct sys_info_t *instr, double *gain);
QX_API int xr_set_pifoc_mode(struct sys_info_t *instr, int scannerKind, int levelKind);
QX_API int xr_cook_pifoc(struct sys_info_t *instr, xr_pifoc_progress_fn progress, void *user);
QX_API int xr_update_pifoc_leakage(struct sys_info_t *instr, int logLater);
/* Process-wide switches: cooking at the first start-up and the deglitch of old
   boards (both on at start); the diagnostic log's size limit in bytes (1000000 at
   start; 0 disables the log, a negative value means unlimited). */
QX_API void xr_set_pifoc_cook(int on);
QX_API void xr_set_pifoc_deglitch(int on);
QX_API void xr_set_pifoc_log_limit(int64_t limit);

QX_END_DECLS

#endif
