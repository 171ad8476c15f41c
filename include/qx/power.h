/* Board-family power-up: power-on and power-off of the board families, their
   supply and scanner checks, the link re-connection, PIFOC upkeep, and the Tundra
   board over the real-time I/O driver.  inst_on (calibration.h) chooses the
   family's power-on sequence.

   Threads: the power-on and power-off sequences and the PIFOC upkeep are start-up and
   shut-down operations: one thread, with no other call on the record running.  The
   Tundra operations share one board in the process: one thread at a time.
   Errors: 0 or a code of qx/error_list.h, except the Tundra hardware layer, which
   answers TUNDRA_ statuses.  Operations on a record answer ERR_SYS_INFO_NOT_AVAIL for
   a null one; a sequence answers, besides its own codes, those of the board commands
   it sends (serial.h) and the board's error table (uz_board_error). */
#ifndef QX_POWER_H
#define QX_POWER_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* ---- Real-time I/O driver ---------------------------------------------------------
   Byte access to a board's registers through the device "\\.\WRTdev<unit>". */
#define RTIO_IOCTL_CODE 0x9C4A2800u /* the driver's control code */
#define RTIO_READ 0                 /* rtio_in_out: read a register */
#define RTIO_WRITE 1                /* rtio_in_out: write a register */
/* The 12-byte request: operation (read 1, 2, 3 for widths 1, 2, 4; write 4, 5, 6),
   register, value (after a read, the value read). */
typedef struct rtio_request_t {
    uint32_t operation; /* 1, 2, 3: read 1, 2, 4 bytes; 4, 5, 6: write them */
    uint32_t reg;       /* register number */
    uint32_t value;     /* the value written, or read */
} rtio_request_t;

/* Opens the unit (no sharing: a unit already open fails).  *handle (not null)
   receives the handle, QX_INVALID_HANDLE on failure; close it with rtio_close.
   @retval 0 success @retval ERR_INVALID_PARAM handle is null
   @retval ERR_CANT_OPEN_FILE the device could not be opened */
QX_API int rtio_open(int unit, qx_handle_t *handle);
/* Closes a handle of rtio_open.
   @retval 0 success @retval ERR_INVALID_PARAM QX_INVALID_HANDLE
   @retval ERR_CANT_CLOSE_DEVICE the close failed */
QX_API int rtio_close(qx_handle_t handle);
/* write: RTIO_READ or RTIO_WRITE; *value is written, or receives the value read
   (zero-extended); width 1, 2 or 4.
   @retval 0 success @retval ERR_INVALID_PARAM a closed handle, value null or another width
   @retval ERR_RTIO the driver refused the request */
QX_API int rtio_in_out(int write, qx_handle_t handle, int reg, uint32_t *value, int width);

/* ---- Tundra board: hardware layer -------------------------------------------------
   These answer hardware-layer statuses, not error codes.  Every one answers
   TUNDRA_NOT_INITIALISED before tundraHwInit, and TUNDRA_TRANSFER_FAILED when a
   register access fails.  The hosts' operations are the tundra_ ones below. */
#define TUNDRA_OK 0                /* success */
#define TUNDRA_ZOOM_TIMEOUT 4      /* the zoom did not reach its end in 20 polls */
#define TUNDRA_ZOOM_OVER_CURRENT 5 /* the zoom motor tripped */
#define TUNDRA_INVALID_SLOT 16     /* a slot outside 0..TUNDRA_RAMP_SLOTS - 1 */
#define TUNDRA_SLOT_NOT_LOADED 32  /* no ramp loaded in the slot */
#define TUNDRA_NOT_INITIALISED 256 /* tundraHwInit not run, or it failed */
#define TUNDRA_TRANSFER_FAILED 512 /* a register access failed */
#define TUNDRA_LOAD_REFUSED 1024   /* arguments or a scaled point out of range */
#define TUNDRA_START_REFUSED 2048  /* a ramp flag was set at the start */

#define TUNDRA_RAMP_SLOTS 4      /* ramp slots on the board */
#define TUNDRA_SLOT_POINTS 16384 /* points per slot */
#define TUNDRA_MAX_SCALED 15883  /* largest scaled ramp point */

/* Ramp flags of tundraReadRampFlags. */
#define TUNDRA_FLAG_RUNNING 0x01      /* a ramp is running */
#define TUNDRA_FLAG_STACK_FAULT 0x02  /* PZT stack fault */
#define TUNDRA_FLAG_GROUND_FAULT 0x04 /* PZT ground fault */
#define TUNDRA_FLAG_HV_OFF 0x08       /* the ramp high voltage is off */
#define TUNDRA_FLAG_INSTR_SUPPLY 0x40 /* instrument board supply fault */
#define TUNDRA_FLAG_CTRL_SUPPLY 0x80  /* controller board supply fault */

/* Opens driver unit 0 (kept open until tundraHwDone) and puts the board in its start
   state: motors and ramp stopped, faults cleared, PZT DAC and light at 0.
   @retval TUNDRA_OK success @retval TUNDRA_NOT_INITIALISED a step failed (named by the trace) */
QX_API int tundraHwInit(void);
/* Switches the PZT and light off and closes the driver; each step runs.
   @retval TUNDRA_OK success @retval TUNDRA_NOT_INITIALISED a step failed */
QX_API int tundraHwDone(void);
/* points: count 14-bit values with bit 15 as a marker; gain factor g scales them.
   count 1..TUNDRA_SLOT_POINTS, rate 0..65535; each scaled point must be within
   0..TUNDRA_MAX_SCALED.
   @retval TUNDRA_OK success @retval TUNDRA_LOAD_REFUSED refused @retval TUNDRA_INVALID_SLOT no such slot
   @retval TUNDRA_NOT_INITIALISED not initialised @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraRampLoad(int slot, double gain, int count, int rate, const uint16_t *points);
/* Starts the ramp loaded in slot when no ramp flag is set.
   @retval TUNDRA_OK success @retval TUNDRA_INVALID_SLOT no such slot
   @retval TUNDRA_SLOT_NOT_LOADED nothing loaded @retval TUNDRA_START_REFUSED a flag was set
   @retval TUNDRA_NOT_INITIALISED not initialised @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraRampStart(int slot);
/* Drives the zoom to end position 0 or 1 and waits (polls every 250 ms, 20 times).
   @retval TUNDRA_OK success @retval TUNDRA_ZOOM_TIMEOUT no end reached
   @retval TUNDRA_ZOOM_OVER_CURRENT the motor tripped @retval TUNDRA_NOT_INITIALISED not initialised
   @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraZoomCtrl(int endPosition);
/* Switches the PZT on (faults cleared, DAC walked to -7692) or off (DAC walked to
   -8192).
   @retval TUNDRA_OK and the statuses of tundra_set_pzt_dac_slow */
QX_API int tundraPztPower(int on);
/* Writes the PZT DAC register at once (the low 16 bits of value).
   @retval TUNDRA_OK success @retval TUNDRA_NOT_INITIALISED not initialised
   @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraWritePztDac(int value);
/* Walks the PZT DAC one step at a time from its current value to target (-8192..8191).
   @retval TUNDRA_OK success @retval TUNDRA_LOAD_REFUSED target out of range
   @retval TUNDRA_NOT_INITIALISED not initialised @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundra_set_pzt_dac_slow(int target);
/* Writes the light register (the low 16 bits of value; tundra_write_llc inverts).
   @retval TUNDRA_OK success @retval TUNDRA_NOT_INITIALISED not initialised
   @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraWriteLLC(int value);
/* Reads the ramp flags (TUNDRA_FLAG_...) into *flags (may be null).
   @retval TUNDRA_OK success @retval TUNDRA_NOT_INITIALISED not initialised
   @retval TUNDRA_TRANSFER_FAILED a register access failed */
QX_API int tundraReadRampFlags(uint8_t *flags);

/* ---- Tundra board: instrument operations (error codes) ----------------------------
   Each answers ERR_SYS_INFO_NOT_AVAIL for a null record and ERR_WRONG_INSTR_BOARD for
   a record whose board is not the Tundra board; ERR_HW_FAIL when the board is not
   initialised or a register access fails.  Output pointers may be null.  The
   zoom, shutter and state operations do nothing (0) on MicroVane systems with their
   own light instrument and on the RDX25. */
/* tundraHwInit, then the MicroVane light instrument's start-up where it has one.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_HW_FAIL and vaneInitLLC's codes */
QX_API int tundra_init(sys_info_t *instr);
/* Light instrument to 0 where there is one, then tundraHwDone.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_release(sys_info_t *instr);
/* Reads the board type and its version's low and high nibbles.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_board_id(sys_info_t *instr, uint8_t *boardType, uint8_t *versionLow,
                                uint8_t *versionHigh);
/* 1 in each fault flag when that board's supply is faulty, else 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_supply_faults(sys_info_t *instr, int *controllerFault, int *instrumentFault);
/* Moves the zoom to end position 0 or 1 (tundraZoomCtrl).
   @retval 0 success @retval ERR_INVALID_PARAM endPosition not 0 or 1
   @retval ERR_HW_FAIL time-out or over-current (printed) @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_change_zoom(sys_info_t *instr, int endPosition);
/* -1 at neither end, 0 or 1 at that end position.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_zoom_sensors(sys_info_t *instr, int *position);
/* *tripped 1 (and a message) when the zoom motor's over-current trip is set.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_zoom_trip(sys_info_t *instr, int *tripped);
/* Clears the zoom trip.
   @retval 0 success @retval ERR_HW_FAIL still tripped, or not initialised
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_clear_zoom_trip(sys_info_t *instr);
/* gain 0..4095 (4095: the points as they are).  Loads count points into slot
   (tundraRampLoad with gain / 4095).
   @retval 0 success @retval ERR_RAMP_LOAD refused (any status of tundraRampLoad)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_ramp_load(sys_info_t *instr, int slot, int gain, int rate, int count,
                            const uint16_t *points);
/* Starts the ramp in slot; each ramp flag set is printed.
   @retval 0 success @retval ERR_RAMP_BUSY a ramp is running
   @retval ERR_INVALID_PARAM an invalid slot or one not loaded
   @retval ERR_HW_FAIL a fault flag, or the start failed @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_ramp_start(sys_info_t *instr, int slot);
/* *idle 1 when no ramp runs.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_ramp_idle(sys_info_t *instr, int *idle);
/* Switches the PZT on (non-zero) or off (tundraPztPower).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_pzt_power(sys_info_t *instr, int on);
/* 1 in each flag for a PZT stack or ground fault (each printed).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_pzt_faults(sys_info_t *instr, int *stackFault, int *groundFault);
/* Clears the PZT stack and ground faults.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_clear_pzt_faults(sys_info_t *instr);
/* value -8192..8191 (else ERR_PARAM_OUT_OF_RANGE, nothing written), walked to step by
   step.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range
   @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_set_pzt_dac(sys_info_t *instr, int value);
/* The PZT DAC value last written (no register access).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_get_pzt_dac(sys_info_t *instr, int *value);
/* *on 1 while the ramp high voltage is on.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_ramp_hv(sys_info_t *instr, int *on);
/* Sets the light level: 0..4095 on the board (written inverted), 0..10000 on a
   MicroVane light instrument, the acquisition path on the RDX25.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range
   @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_write_llc(sys_info_t *instr, int level);
/* The light level last written, on tundra_write_llc's scale.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int tundra_read_llc(sys_info_t *instr, int *level);
/* Sets (on 1) or clears control register bit 7.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_set_control_bit7(sys_info_t *instr, int on);
/* Opens (open 1) or closes the shutter.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_change_shutter(sys_info_t *instr, int open);
/* *state: status register 14 bit 2 (1 set, 0 clear).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_state_e2(sys_info_t *instr, int *state);
/* *state: register 0 bit 5 (1 set, 2 clear).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_state_a5(sys_info_t *instr, int *state);
/* *state: register 14 bit 1 (2 set, 1 clear).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_read_state_e1(sys_info_t *instr, int *state);

/* Scanner kinds of the run-time field scannerKind: none, PIFOC, PZT. */
enum { QX_SCANNER_NONE = 0, QX_SCANNER_PIFOC = 1, QX_SCANNER_PZT = 2 };

/* Power-on sequences of the serial board families (docs/power.md gives each one's
   steps).  A host calls inst_on (calibration.h), which picks the family's sequence
   and checks compatibility; these are its parts.  Each opens the board link (closed
   again when the sequence fails) and answers, besides the codes listed, those of its
   steps.
   XRTV:
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_SYSTEM_TYPE a PIFOC system without its Pifoc statement
   @retval ERR_WRONG_INSTR_BOARD not an XRTV board @retval ERR_INST_POWER a supply */
QX_API int xr_inst_on(struct sys_info_t *instr);
/* TVR.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_INST_POWER a supply or the large-aperture PZT */
QX_API int tvr_inst_on(struct sys_info_t *instr);
/* JIF.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL, and its steps' codes */
QX_API int jif_inst_on(struct sys_info_t *instr);
/* TVR board on the wave-monitor systems KST and WsTvr; also opens the wave monitor
   on wmComm (both links closed on a failure).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL, and its steps' codes (wave monitor ones among them) */
QX_API int kst_inst_on(struct sys_info_t *instr);
/* FTP.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_FTP_NO_FTP_INFO no ftpInfo
   @retval ERR_WRONG_INSTR_BOARD not an FTP board
   @retval ERR_TEMP_SENSOR_INIT the temperature controller did not start */
QX_API int ftp_inst_on(struct sys_info_t *instr);
/* tolerant: shutter and zoom failures are reported and ignored (inst_on passes 0).
   On a failure the board is released.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_HW_FAIL, and the Tundra operations' codes */
QX_API int tundra_inst_on(struct sys_info_t *instr, int tolerant);

/* Power-off: runs the family's sequence only while instrOn is set (else 0) and
   clears instrOn whatever the result.  The family sequences below run every step
   and answer the first step's failure.  One thread, with no other call on the
   record running.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_WRONG_INSTR_BOARD an unknown board, and the family sequence's codes */
QX_API int inst_off(struct sys_info_t *instr);
/* The XRTV power-off leaves the instrument board's link open (instrHandle), as the
   board expects between sessions; a host gives the port back with
   ur_closeUZ(&instr->instrHandle), or with sb_releaseCal (calibration.h), which
   closes it and releases the whole record.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_WRONG_INSTR_BOARD not XRTV */
QX_API int xr_inst_off(struct sys_info_t *instr);
/* TVR (and WsTvr) power-off.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL, and the steps' codes */
QX_API int tvr_inst_off(struct sys_info_t *instr);
/* KST power-off.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL, and the steps' codes */
QX_API int kst_inst_off(struct sys_info_t *instr);
/* JIF power-off.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL, and the steps' codes */
QX_API int jif_inst_off(struct sys_info_t *instr);
/* Every step runs; ftpInfo is released (absent until the calibration is read again).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_WRONG_INSTR_BOARD not FTP */
QX_API int ftp_inst_off(struct sys_info_t *instr);
/* PZT off, light to its off level, shutter closed, then the board released.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_WRONG_INSTR_BOARD not Tundra */
QX_API int tundra_inst_off(struct sys_info_t *instr);

/* Supply and scanner checks.  A non-zero power-check number is reported through
   the board's error table; for a supply number the supply is read and its reading
   printed with the range it should lie in.  retry non-zero: a PZT stack or ground
   fault is answered by switching the PZT on again.
   The check of the record's family: largeAperture and attenuator reach the TVR and
   KST checks, retry the XRTV, TVR and Tundra ones; CAN checks the bridge.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD an unknown board, and the family check's codes */
QX_API int inst_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
/* XRTV: the PZT check, then the supplies.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD not XRTV, the board error's code, and the link's codes */
QX_API int xr_power_check(struct sys_info_t *instr, int retry);
/* TVR: the supplies, the drive voltage (code 20 ignored without attenuator), then
   the large-aperture PZT (largeAperture) or the PZT.
   @retval 0 success @retval ERR_INST_POWER large-aperture PZT not connected or not on
   @retval ERR_PZT_TRIP its over-current trip (with retry: reset, ERR_HW_FAIL) and the board error's and
   the link's codes */
QX_API int tvr_power_check(struct sys_info_t *instr, int largeAperture, int attenuator, int retry);
/* KST: the supplies and the drive voltage (code 20 ignored without attenuator).
   @retval 0 and the board error's and the link's codes */
QX_API int kst_power_check(struct sys_info_t *instr, int attenuator);
/* JIF: the supplies.
   @retval 0 and the board error's and the link's codes */
QX_API int jif_power_check(struct sys_info_t *instr);
/* FTP: the supplies.
   @retval 0 and the board error's and the link's codes */
QX_API int ftp_power_check(struct sys_info_t *instr);
/* Tundra: the supplies, the PZT faults, the zoom trip (cleared with retry).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_INST_POWER a supply fault
   @retval ERR_HW_FAIL not initialised, or an access failed */
QX_API int tundra_power_check(struct sys_info_t *instr, int retry);

/* Re-opens the instrument link: CAN resets the bridge and powers on again, the
   serial boards re-open their port, NOTNEEDED does nothing.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_NOT_IMPLEMENTED no CAN power-on installed, and the codes of ur_initUZ or the CAN reset and
   power-on */
QX_API int inst_reconnect(struct sys_info_t *instr);

/* ---- PIFOC scanner upkeep ---------------------------------------------------------
   Per-scanner bookkeeping of an effective on-time te and the last leakage, kept in
   "<configuration directory>/ramps/pifoc.<id>" ("./pifoc.<id>" without one).  The
   progress callback receives the user value and the estimated seconds to go.  The
   operations serve the serial boards (a CAN record: ERR_WRONG_INSTR_BOARD) and need
   the record's pifoc (else ERR_INVALID_PARAM); each answers ERR_SYS_INFO_NOT_AVAIL
   for a null record.  The callback runs on the caller's thread. */
typedef void (*xr_pifoc_progress_fn)(void *user, int seconds);

/* Starts the upkeep at power-on: takes the b and u levels from the set's first b ramp
   and the u ramp after it, loads the bookkeeping file (a missing one starts afresh)
   and brings the on-time up to date.
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc
   @retval ERR_NO_RAMP_INFO no ramp set, or no b ramp in it
   @retval ERR_WRONG_INSTR_BOARD another board family, or none
   @retval ERR_SYS_INFO_NOT_AVAIL a null record */
QX_API int xr_init_pifoc(struct sys_info_t *instr);
/* Sends the PIFOC level (uz_pifoc_level) and notes when; settle non-zero: waits until
   131 ms have passed since.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD, and uz_pifoc_level's codes */
QX_API int xr_set_pifoc_level(struct sys_info_t *instr, int level, int settle);
/* time 0: now (calendar seconds).  Brings the effective on-time te up to time (a
   clock that went back counts no time).
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int xr_update_pifoc_time(struct sys_info_t *instr, int64_t time);
/* Reads the bookkeeping file "pifoc.<id>" into the pifoc record.
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc, or a CAN record
   @retval ERR_CANT_OPEN_FILE cannot open the file @retval ERR_CANT_READ_FILE empty
   @retval ERR_PARAM_OUT_OF_RANGE a value out of range @retval ERR_SYS_INFO_NOT_AVAIL a null record */
QX_API int xr_load_pifoc_info(struct sys_info_t *instr);
/* Writes the bookkeeping file: beside it first, then renamed over it.
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc, or a CAN record
   @retval ERR_CANT_CREATE_FILE cannot create the file @retval ERR_SYS_INFO_NOT_AVAIL a null record */
QX_API int xr_save_pifoc_info(struct sys_info_t *instr);
/* text null: the header block.  Appends text to the diagnostic log (size limit:
   xr_set_pifoc_log_limit; 0: nothing written).
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc, or a CAN record
   @retval ERR_SYS_INFO_NOT_AVAIL, and u_log_to_file's codes */
QX_API int xr_log_pifoc_diagnostic(struct sys_info_t *instr, const char *text);
/* Prints "Pifoc effective time on: <days> days, <h:m:s> (<s> secs)".
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int xr_print_pifoc_time(struct sys_info_t *instr);
/* *gain (not null) receives coeff + beta x log10(te), at least coeff; 0 and success
   without a pifoc.
   @retval 0 success @retval ERR_PIFOC_GAIN outside 0.8..1.15 (*gain 0)
   @retval ERR_INVALID_PARAM a CAN record @retval ERR_SYS_INFO_NOT_AVAIL a null record */
QX_API int xr_calc_pifoc_time_gain(struct sys_info_t *instr, double *gain);
/* Sets the scanner kind (QX_SCANNER_...) and the level kind (0 none, 1 b-level,
   2 u-level); a change of kind on firmware from version 4 switches the PZT off and on.
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD, and the board commands' codes */
QX_API int xr_set_pifoc_mode(struct sys_info_t *instr, int scannerKind, int levelKind);
/* Cooks the scanner: level 50000 for 5 s, then 10000 for 7 s, then back to its level;
   progress gets the seconds to go once a second, and in the last seconds of each
   stage the host hooks may abort.  Marks the pifoc record cooked.
   @retval 0 success @retval ERR_SKYPORT_ABORTED the host hooks asked to stop
   @retval ERR_INVALID_PARAM no pifoc @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD, and the board commands' codes */
QX_API int xr_cook_pifoc(struct sys_info_t *instr, xr_pifoc_progress_fn progress, void *user);
/* Measures the leakage (uz_pifoc_leakage) when the instrument is on, held at the b
   level for over 60 s, and with the expansion board; logs it unless logLater.  0
   without a pifoc or expansion board.
   @retval 0 success @retval ERR_PIFOC_LEAKAGE out of range @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD, and the board commands' codes */
QX_API int xr_update_pifoc_leakage(struct sys_info_t *instr, int logLater);
/* Walks the scanner through cycles: with a 25 um ramp of type 0 and grab skip 0 the
   ramp is played (loaded first when in no slot), else the level goes between 40000
   and 20000.  The abort hook ends it with ERR_SKYPORT_ABORTED.
   @retval 0 success @retval ERR_SKYPORT_ABORTED the host aborted @retval ERR_INVALID_PARAM no pifoc
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD, and the ramp and board commands' codes */
QX_API int xr_exercise_pifoc(struct sys_info_t *instr, int cycles, xr_pifoc_progress_fn progress, void *user);
/* Compensation on boards with the expansion board, for the current ramp
   (curRampIndex): set-up before it plays, gain once it has played (0 outside its
   limits, ERR_PIFOC_GAIN), and the deglitch (a 10.2 um compensated ramp played once).
   Set-up:
   @retval 0 success @retval ERR_INVALID_PARAM no current ramp, or it is not compensated
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD, and the board commands' codes */
QX_API int xr_pifoc_comp_setup(struct sys_info_t *instr);
/* The compensation gain of the ramp just played into *gain (not null; 0 first).
   @retval 0 success @retval ERR_PIFOC_GAIN outside its limits
   @retval ERR_INVALID_PARAM no expansion board, no pifoc, gain null, or a ramp without compensation data
   @retval ERR_NO_RAMP_INFO no ramp set @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD, and the board commands' codes */
QX_API int xr_get_pifoc_comp_gain(struct sys_info_t *instr, double *gain);
/* Plays the 10.2 um compensated ramp once (loaded first when in no slot).
   @retval 0 success @retval ERR_INVALID_PARAM no pifoc or no expansion board
   @retval ERR_NO_RAMP_INFO no such ramp @retval ERR_RAMP_NOT_COMP it is not compensated
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD, and the ramp operations' codes */
QX_API int xr_pifoc_comp_deglitch(struct sys_info_t *instr);
/* @return 1 when the current ramp is compensated on a board with the expansion
   board, else 0 (also for a null record) */
QX_API int xr_pifoc_comp_active(const struct sys_info_t *instr);
/* Process-wide switches: cooking at the first start-up and the deglitch of old
   boards (both on at start); the diagnostic log's size limit in bytes (1000000 at
   start; 0 disables the log, a negative value means unlimited).  Atomic: any
   thread, read at each use.
   Cooking at the first start-up on (non-zero) or off. */
QX_API void xr_set_pifoc_cook(int on);
/* The deglitch of old boards on (non-zero) or off. */
QX_API void xr_set_pifoc_deglitch(int on);
/* The diagnostic log's size limit in bytes. */
QX_API void xr_set_pifoc_log_limit(int64_t limit);

QX_END_DECLS

#endif
