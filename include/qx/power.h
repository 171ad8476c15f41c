/* Board-family power-up: power-on and power-off of the board families, their
   supply and scanner checks, the link re-connection, PIFOC upkeep, and the Tundra
   board over the real-time I/O driver.  inst_on (calibration.h) chooses the
   family's power-on sequence. */
#ifndef QX_POWER_H
#define QX_POWER_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* ---- Real-time I/O driver ---------------------------------------------------------
   Byte access to a board's registers through the device "\\.\WRTdev<unit>". */
#define RTIO_IOCTL_CODE 0x9C4A2800u
#define RTIO_READ 0
#define RTIO_WRITE 1
/* The 12-byte request: operation (read 1, 2, 3 for widths 1, 2, 4; write 4, 5, 6),
   register, value (after a read, the value read). */
typedef struct rtio_request_t {
    uint32_t operation;
    uint32_t reg;
    uint32_t value;
} rtio_request_t;

/* Opens the unit (no sharing: a unit already open fails). */
QX_API int rtio_open(int unit, qx_handle_t *handle);
QX_API int rtio_close(qx_handle_t handle);
/* write: RTIO_READ or RTIO_WRITE; *value is written, or receives the value read
   (zero-extended); width 1, 2 or 4. */
QX_API int rtio_in_out(int write, qx_handle_t handle, int reg, uint32_t *value, int width);

/* ---- Tundra board: hardware layer -------------------------------------------------
   These answer hardware-layer statuses, not error codes. */
#define TUNDRA_OK 0
#define TUNDRA_ZOOM_TIMEOUT 4
#define TUNDRA_ZOOM_OVER_CURRENT 5
#define TUNDRA_INVALID_SLOT 16
#define TUNDRA_SLOT_NOT_LOADED 32
#define TUNDRA_NOT_INITIALISED 256
#define TUNDRA_TRANSFER_FAILED 512
#define TUNDRA_LOAD_REFUSED 1024
#define TUNDRA_START_REFUSED 2048

#define TUNDRA_RAMP_SLOTS 4
#define TUNDRA_SLOT_POINTS 16384
#define TUNDRA_MAX_SCALED 15883 /* largest scaled ramp point */

/* Ramp flags of tundraReadRampFlags. */
#define TUNDRA_FLAG_RUNNING 0x01
#define TUNDRA_FLAG_STACK_FAULT 0x02
#define TUNDRA_FLAG_GROUND_FAULT 0x04
#define TUNDRA_FLAG_HV_OFF 0x08
#define TUNDRA_FLAG_INSTR_SUPPLY 0x40
#define TUNDRA_FLAG_CTRL_SUPPLY 0x80

QX_API int tundraHwInit(void);
QX_API int tundraHwDone(void);
/* points: count 14-bit values with bit 15 as a marker; gain factor g scales them. */
QX_API int tundraRampLoad(int slot, double gain, int count, int rate, const uint16_t *points);
QX_API int tundraRampStart(int slot);
QX_API int tundraZoomCtrl(int endPosition);
QX_API int tundraPztPower(int on);
QX_API int tundraWritePztDac(int value);
/* Walks the PZT DAC one step at a time from its current value to target (-8192..8191). */
QX_API int tundra_set_pzt_dac_slow(int target);
QX_API int tundraWriteLLC(int value);
QX_API int tundraReadRampFlags(uint8_t *flags);

/* ---- Tundra board: instrument operations (error codes) ---------------------------- */
QX_API int tundra_init(sys_info_t *instr);
QX_API int tundra_release(sys_info_t *instr);
QX_API int tundra_read_board_id(sys_info_t *instr, uint8_t *boardType, uint8_t *versionLow,
                                uint8_t *versionHigh);
QX_API int tundra_read_supply_faults(sys_info_t *instr, int *controllerFault, int *instrumentFault);
QX_API int tundra_change_zoom(sys_info_t *instr, int endPosition);
/* -1 at neither end, 0 or 1 at that end position. */
QX_API int tundra_read_zoom_sensors(sys_info_t *instr, int *position);
QX_API int tundra_read_zoom_trip(sys_info_t *instr, int *tripped);
QX_API int tundra_clear_zoom_trip(sys_info_t *instr);
/* gain 0..4095 (4095: the points as they are). */
QX_API int tundra_ramp_load(sys_info_t *instr, int slot, int gain, int rate, int count,
                            const uint16_t *points);
QX_API int tundra_ramp_start(sys_info_t *instr, int slot);
QX_API int tundra_ramp_idle(sys_info_t *instr, int *idle);
QX_API int tundra_pzt_power(sys_info_t *instr, int on);
QX_API int tundra_read_pzt_faults(sys_info_t *instr, int *stackFault, int *groundFault);
QX_API int tundra_clear_pzt_faults(sys_info_t *instr);
/* value -8192..8191 (else ERR_PARAM_OUT_OF_RANGE, nothing written). */
QX_API int tundra_set_pzt_dac(sys_info_t *instr, int value);
QX_API int tundra_get_pzt_dac(sys_info_t *instr, int *value);
QX_API int tundra_read_ramp_hv(sys_info_t *instr, int *on);
QX_API int tundra_write_llc(sys_info_t *instr, int level);
QX_API int tundra_read_llc(sys_info_t *instr, int *level);
QX_API int tundra_set_control_bit7(sys_info_t *instr, int on);
QX_API int tundra_change_shutter(sys_info_t *instr, int open);
QX_API int tundra_read_state_e2(sys_info_t *instr, int *state);
QX_API int tundra_read_state_a5(sys_info_t *instr, int *state);
QX_API int tundra_read_state_e1(sys_info_t *instr, int *state);

/* Scanner kinds of the run-time field scannerKind. */
enum { QX_SCANNER_NONE = 0, QX_SCANNER_PIFOC = 1, QX_SCANNER_PZT = 2 };

/* Power-on sequences of the serial board families. */
QX_API int xr_inst_on(struct sys_info_t *instr);
QX_API int tvr_inst_on(struct sys_info_t *instr);
QX_API int jif_inst_on(struct sys_info_t *instr);
/* TVR board on the wave-monitor systems KST and WsTvr. */
QX_API int kst_inst_on(struct sys_info_t *instr);
QX_API int ftp_inst_on(struct sys_info_t *instr);
/* tolerant: shutter and zoom failures are reported and ignored (inst_on passes 0). */
QX_API int tundra_inst_on(struct sys_info_t *instr, int tolerant);

/* Power-off: runs the family's sequence only while instrOn is set (else 0) and
   clears instrOn whatever the result. */
QX_API int inst_off(struct sys_info_t *instr);
/* The XRTV power-off leaves the instrument board's link open (instrHandle), as the
   board expects between sessions; a host gives the port back with
   ur_closeUZ(&instr->instrHandle), or with sb_releaseCal (calibration.h), which
   closes it and releases the whole record. */
QX_API int xr_inst_off(struct sys_info_t *instr);
QX_API int tvr_inst_off(struct sys_info_t *instr);
QX_API int kst_inst_off(struct sys_info_t *instr);
QX_API int jif_inst_off(struct sys_info_t *instr);
/* Every step runs; ftpInfo is released (absent until the calibration is read again). */
QX_API int ftp_inst_off(struct sys_info_t *instr);
QX_API int tundra_inst_off(struct sys_info_t *instr);

/* Supply and scanner checks.  A non-zero power-check number is reported through
   the board's error table; for a supply number the supply is read and its reading
   printed with the range it should lie in. */
QX_API int inst_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
QX_API int xr_power_check(struct sys_info_t *instr, int retry);
QX_API int tvr_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
QX_API int kst_power_check(struct sys_info_t *instr, int attenuator);
QX_API int jif_power_check(struct sys_info_t *instr);
QX_API int ftp_power_check(struct sys_info_t *instr);
QX_API int tundra_power_check(struct sys_info_t *instr, int retry);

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
/* Walks the scanner through cycles: with a 25 um ramp of type 0 and grab skip 0 the
   ramp is played (loaded first when in no slot), else the level goes between 40000
   and 20000.  The abort hook ends it with ERR_SKYPORT_ABORTED. */
QX_API int xr_exercise_pifoc(struct sys_info_t *instr, int cycles, xr_pifoc_progress_fn progress, void *user);
/* Compensation on boards with the expansion board, for the current ramp
   (curRampIndex): set-up before it plays, gain once it has played (0 outside its
   limits, ERR_PIFOC_GAIN), and the deglitch (a 10.2 um compensated ramp played once). */
QX_API int xr_pifoc_comp_setup(struct sys_info_t *instr);
QX_API int xr_get_pifoc_comp_gain(struct sys_info_t *instr, double *gain);
QX_API int xr_pifoc_comp_deglitch(struct sys_info_t *instr);
QX_API int xr_pifoc_comp_active(const struct sys_info_t *instr);
/* Process-wide switches: cooking at the first start-up and the deglitch of old
   boards (both on at start); the diagnostic log's size limit in bytes (1000000 at
   start; 0 disables the log, a negative value means unlimited). */
QX_API void xr_set_pifoc_cook(int on);
QX_API void xr_set_pifoc_deglitch(int on);
QX_API void xr_set_pifoc_log_limit(int64_t limit);

QX_END_DECLS

#endif
