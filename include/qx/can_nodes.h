/* Access to the objects of the CAN nodes: two SDO wrappers that add error reporting
   and the bus-activity signal, one small operation per node object grouped by node
   family, the family wrappers that check a node's presence first, and the composite
   operations built on them.

   Every operation takes the instrument record and returns 0 or an error code; reads
   fill an out argument.  Each requires a CAN instrument board (SB_BD_CAN) and gives
   ERR_WRONG_INSTR_BOARD otherwise, except the dual motor drive operations
   (can_..._dmd_...), which give ERR_INVALID_PARAM.  A refused transfer gives the
   node family's error code (ERR_CAN_SDO_RAMP_ERROR for the ramp node, ...); a
   failing library call gives its mapped status (can_err_to_err). */
#ifndef QX_CAN_NODES_H
#define QX_CAN_NODES_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;
struct rr_ramp_hdr_t;

/* ---- SDO wrappers ---------------------------------------------------------------
   One transfer of size bytes.  With activity non-zero the transfer restarts the
   sleep-mode timer.  A failing library call prints "can_sdo_read2 called by %s:
   err=%s\n" (plain) or "can_sdo_write2 called by %s: err=%s\n" (time-stamped) and
   gives the mapped status; a transfer the node refuses prints the same with
   ", result=%d, abortcode=%8.8lX" and gives nodeErr. */
QX_API int can_sdo_read2(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer, uint32_t size,
                         int activity, int nodeErr, const char *caller);
QX_API int can_sdo_write2(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *buffer, uint32_t size,
                          int activity, int nodeErr, const char *caller);

/* True when the bridge firmware recorded at power-on (canInfo fwMajor.fwMinor) is
   at least major.minor; versions compare as (major, minor) pairs.  False without
   CAN settings. */
QX_API int can_bridge_fw_at_least(const struct sys_info_t *si, int major, int minor);

/* Number of ramp points a ramp node slot holds. */
#define CAN_RAMP_POINTS 16384

/* ---- Ramp node (the bridge, node 127) --------------------------------------------
   slot is a ramp slot 0..3; any other slot gives ERR_INVALID_PARAM before any
   transfer.  On systems with a PI digital scanner start, status and select act on
   the PI controller, and the valid flag is 1 without a transfer. */
QX_API int can_ramp_start(struct sys_info_t *si);
QX_API int can_read_ramp_status(struct sys_info_t *si, int *status);
QX_API int can_write_ramp_select(struct sys_info_t *si, int slot);
QX_API int can_read_ramp_valid(struct sys_info_t *si, int slot, int *valid);
/* rate in kHz, 0..200 (ERR_PARAM_OUT_OF_RANGE otherwise); sent as a float times 1000. */
QX_API int can_write_ramp_rate(struct sys_info_t *si, int slot, double rate);
/* Sends nPoints points (1..CAN_RAMP_POINTS), then the last point repeated to
   CAN_RAMP_POINTS: the slot always receives the full block.  No points, more than
   CAN_RAMP_POINTS or a null pointer: ERR_PARAM_OUT_OF_RANGE, nothing sent. */
QX_API int can_write_ramp_data(struct sys_info_t *si, int slot, const uint16_t *points, int nPoints);
/* Sends the trigger frame number of the header (can_ramp_trigger_frame), 0..255. */
QX_API int can_write_ramp_trigger(struct sys_info_t *si, int slot, const struct rr_ramp_hdr_t *hdr);
/* offset 0..65535; with wait non-zero waits for the ramp to be idle
   (can_pifoc_wait).  Does nothing on PI systems. */
QX_API int can_write_pifoc_offset(struct sys_info_t *si, int offset, int wait);
QX_API int can_read_bridge_status(struct sys_info_t *si, uint8_t *status);
QX_API int can_bridge_read_config(struct sys_info_t *si, uint16_t *config);
QX_API int can_bridge_write_config(struct sys_info_t *si, uint16_t config);
/* 2 bytes, or 1 when the bridge firmware is 1.11 or older. */
QX_API int can_write_fg_trigger(struct sys_info_t *si, int trigger);
/* Frame rate 0..100000 sent as a float. */
QX_API int can_write_syncgen(struct sys_info_t *si, double frameRate);
QX_API int can_bridge_write_digitalout(struct sys_info_t *si, uint8_t outputs);
QX_API int can_bridge_read_digitalout(struct sys_info_t *si, uint8_t *outputs);
/* Nothing without CAN settings or with firmware major 0.  Firmware below 10.9 clears
   (on) or sets (off) bit 0 of the digital outputs; newer firmware writes 1 to
   0x6240/1 and then the flag to 0x6220/1. */
QX_API int can_set_align_illumination_diode(struct sys_info_t *si, int on);

/* PI digital scanner behind the ramp node. */
QX_API int can_pi_ramp_start(struct sys_info_t *si);
/* PI ramp 1..15 (pifocType 1) or 1..100 (pifocType 2); else ERR_PARAM_OUT_OF_RANGE. */
QX_API int can_write_pi_ramp_select(struct sys_info_t *si, int ramp);
QX_API int can_read_pi_ramp_amplitude(struct sys_info_t *si, float *amplitude);
QX_API int can_read_pi_ramp_velocity(struct sys_info_t *si, float *velocity);
/* 3 while the PI ramp runs, else 0. */
QX_API int can_read_pi_ramp_status(struct sys_info_t *si, int *status);
QX_API int can_read_pi_serial_integer(struct sys_info_t *si, int *value);
/* Writes 0 to the load object, waits 2 s, reads the number of tables loaded. */
QX_API int can_pi_load_ddl_tables(struct sys_info_t *si, int *count);

/* ---- PZT ramp nodes: Triple PZT (62) when rampMux is 0, Large Aperture (52) when 1.
   An absent node prints "The triple PZT node is not available\n" or "The large
   aperture PZT power node is not available\n" and gives ERR_CAN_NODE_NOT_AVAIL; any
   other rampMux prints "Invalid parameter si->rampMux=%d\n", ERR_INVALID_PARAM. */
QX_API int can_pztramp_start(struct sys_info_t *si);
QX_API int can_read_pztramp_status(struct sys_info_t *si, int *status);
QX_API int can_write_pztramp_select(struct sys_info_t *si, int slot);
QX_API int can_read_pztramp_valid(struct sys_info_t *si, int slot, int *valid);
QX_API int can_write_pztramp_rate(struct sys_info_t *si, int slot, double rate);
/* nPoints 1..CAN_RAMP_POINTS; else ERR_PARAM_OUT_OF_RANGE. */
QX_API int can_write_pztramp_data(struct sys_info_t *si, int slot, const uint16_t *points, int nPoints);
/* Frame number 0..16383; on ArdenPH 2 x frame + 1 is sent. */
QX_API int can_write_pztramp_trigger(struct sys_info_t *si, int slot, const struct rr_ramp_hdr_t *hdr);
/* channel 1..3, gain 0..16383. */
QX_API int can_write_pztramp_gain(struct sys_info_t *si, int slot, int channel, int gain);
QX_API int can_read_pztramp_errchk(struct sys_info_t *si, uint32_t *errchk);

/* The trigger frame number of a ramp header: trigStartAddr x cameraRate /
   (sampleClkFreq x 1000) + 0.5, truncated.  Values outside 0..maxFrame (and values
   that are not numbers) print "%s: calculated frameNumber=%d outside of valid range\n"
   (maxFrame 255) or "... outside of valid range [%d,%d]\n" (other maxima) with caller
   and give ERR_PARAM_OUT_OF_RANGE. */
QX_API int can_ramp_trigger_frame(const struct rr_ramp_hdr_t *hdr, int maxFrame, const char *caller,
                                  int *frame);

/* ---- LED node (61) ---------------------------------------------------------------- */
QX_API int can_write_led_setup(struct sys_info_t *si, uint8_t setup);
/* level 0..65535, bit-inverted on the bus when invert is non-zero. */
QX_API int can_write_llc(struct sys_info_t *si, int level, int invert);
QX_API int can_read_llc(struct sys_info_t *si, int *level, int invert);
QX_API int can_write_llc_avgcurlmt(struct sys_info_t *si, int limit);       /* 0..1000 */
QX_API int can_write_llc_fwdvlt(struct sys_info_t *si, int voltage);        /* 0..10000 */
QX_API int can_write_llc_pwmfreq(struct sys_info_t *si, int32_t frequency); /* 0..1000000 */
/* range -1: limit 1000, voltage 4500; 0 or 1: the record's pairs of that range.  A
   zero limit or voltage is not written. */
QX_API int can_set_llc_range(struct sys_info_t *si, int range);

/* ---- Dual brush motor (63): objective turret and zoom ---------------------------- */
QX_API int can_read_turret_status(struct sys_info_t *si, uint8_t *status);
QX_API int can_read_turret(struct sys_info_t *si, int *position);
/* Zoom position; -2 when not determined.  ERR_ZOOM_NOT_AVAILABLE without a zoom
   changer. */
QX_API int can_read_zoom(struct sys_info_t *si, int *position);
/* One value per configured zoom position (at most 6; *count receives the number). */
QX_API int can_read_all_zoom(struct sys_info_t *si, int positions[6], int *count);
QX_API int can_get_brmtr_config(struct sys_info_t *si, int *zoomPositions, int *turretPositions);

/* ---- Dual motor drive nodes (nodeId 68, 70, 64 or 66) ----------------------------- */
QX_API int can_read_dmd_motor1_control(struct sys_info_t *si, uint8_t nodeId, uint8_t *control);
QX_API int can_write_dmd_motor1_control(struct sys_info_t *si, uint8_t nodeId, uint8_t control);
/* mode 0..4, else "%s: invalid mode=%d\n" and ERR_INVALID_PARAM. */
QX_API int can_write_dmd_motor1_mode(struct sys_info_t *si, uint8_t nodeId, int mode);
/* 10..10000, else ERR_PARAM_OUT_OF_RANGE. */
QX_API int can_write_dmd_motor1_targetVel(struct sys_info_t *si, uint8_t nodeId, double velocity);
QX_API int can_write_dmd_motor2_control(struct sys_info_t *si, uint8_t nodeId, uint8_t control);
QX_API int can_read_dmd_motor2_status(struct sys_info_t *si, uint8_t nodeId, uint8_t *status);
QX_API int can_read_dmd_motor2_llcLevel(struct sys_info_t *si, uint8_t nodeId, int *level, int invert);
/* Restarts the sleep timer only while no AGC thread runs. */
QX_API int can_write_dmd_motor2_llcLevel(struct sys_info_t *si, uint8_t nodeId, int level, int invert);
/* Reads the maximum current first; a current beyond it gives ERR_PARAM_OUT_OF_RANGE. */
QX_API int can_write_dmd_motor2_current(struct sys_info_t *si, uint8_t nodeId, int current);
QX_API int can_read_dmd_motor2_maxCurrent(struct sys_info_t *si, uint8_t nodeId, int *current);
QX_API int can_read_dmd_motor2_position(struct sys_info_t *si, uint8_t nodeId, int *position);
QX_API int can_read_dmd_keypress_mode(struct sys_info_t *si, uint8_t nodeId, uint8_t *mode);
QX_API int can_write_dmd_keypress_mode(struct sys_info_t *si, uint8_t nodeId, uint8_t mode);

/* ---- Node families -----------------------------------------------------------------
   Each checks the node's presence flag before any traffic (absent: a time-stamped
   "%s: CAN ... node is not available\n" naming the operation, ERR_CAN_NODE_NOT_AVAIL)
   and gives its node's code for a refused transfer. */
/* Ring-spot and diffuser disk (68): ERR_CAN_SDO_ROF_ERROR. */
QX_API int can_read_rs_dd_control(struct sys_info_t *si, uint8_t *control);
QX_API int can_write_rs_dd_control(struct sys_info_t *si, uint8_t control);
QX_API int can_write_rs_dd_mode(struct sys_info_t *si, int mode);
QX_API int can_read_rs_status(struct sys_info_t *si, uint8_t *status);
QX_API int can_write_rs_current(struct sys_info_t *si, int current);
QX_API int can_read_rs_maxCurrent(struct sys_info_t *si, int *current);
QX_API int can_read_rs_position(struct sys_info_t *si, int *position);
QX_API int can_read_rs_keypress_mode(struct sys_info_t *si, uint8_t *mode);
QX_API int can_write_rs_keypress_mode(struct sys_info_t *si, uint8_t mode);
/* Zoom and diffuser disk (70): ERR_CAN_SDO_ZOOM_ERROR. */
QX_API int can_read_zoom_dd_control(struct sys_info_t *si, uint8_t *control);
QX_API int can_write_zoom_dd_control(struct sys_info_t *si, uint8_t control);
QX_API int can_write_zoom_dd_mode(struct sys_info_t *si, int mode);
/* A successful write is kept in the record's zoomDiskVel. */
QX_API int can_write_zoom_dd_targetVel(struct sys_info_t *si, double velocity);
QX_API int can_read_zoom_keypress_mode(struct sys_info_t *si, uint8_t *mode);
QX_API int can_write_zoom_keypress_mode(struct sys_info_t *si, uint8_t mode);
/* Focus and ND wheel (64): ERR_CAN_SDO_NDW_ERROR; keypress mode ERR_CAN_SDO_FZM_ERROR. */
QX_API int can_read_ndw_llcLevel(struct sys_info_t *si, int *level, int invert);
/* Processes pending CAN events, resets the "ND wheel stopped" event, writes the
   level, and sets the event again when the write failed. */
QX_API int can_write_ndw_llcLevel(struct sys_info_t *si, int level, int invert);
QX_API int can_write_ndw_control(struct sys_info_t *si, uint8_t control);
QX_API int can_read_ndw_status(struct sys_info_t *si, uint8_t *status);
QX_API int can_read_focus_keypress_mode(struct sys_info_t *si, uint8_t *mode);
QX_API int can_write_focus_keypress_mode(struct sys_info_t *si, uint8_t mode);

/* ---- Node identity (any node): ERR_CAN_ERROR for a refused transfer. ------------- */
QX_API int can_read_productID(struct sys_info_t *si, uint8_t nodeId, uint32_t *productId);
QX_API int can_read_version(struct sys_info_t *si, uint8_t nodeId, int *major, int *minor);

/* ---- Encoded zoom on node 64: ERR_CAN_SDO_ENC_ZOOM_ERROR. -------------------------- */
QX_API int tvr_enc_zoom_set_motion_mode(struct sys_info_t *si);
QX_API int tvr_enc_zoom_set_soft_limits(struct sys_info_t *si, int32_t lower, int32_t upper);
/* Only when the encoded zoom settings exist and are enabled: checks the node's
   firmware (4.3 or later), sets motion mode 3, the soft limits and the backlash, and
   reads the encoded-zoom calibration file (a missing file is no error). */
QX_API int tvr_enc_zoom_set_backlash(struct sys_info_t *si);

/* ---- Composites ------------------------------------------------------------------- */
/* Selects the slot of ramp index of the loaded set on the ramp node (or the PZT ramp
   node), checks it is valid and idle, starts it and records the start time. */
QX_API int can_start_ramp(struct sys_info_t *si, int index);
/* Up to 20 reads of the ramp status 100 ms apart until it is 0, else
   ERR_RAMP_WAIT_TIMEOUT. */
QX_API int can_pifoc_wait(struct sys_info_t *si);
/* Home search of the ND wheel, by polling its status (poll non-zero) or by the PDO
   decoder; timeMs bounds each of the search and the move to the start position. */
QX_API int can_home_ndw(struct sys_info_t *si, int poll, int timeMs);
/* position 0 or 1 (ERR_INVALID_PARAM otherwise); only ring-spot systems move. */
QX_API int can_rs_move(struct sys_info_t *si, int position, int wait);
QX_API int can_read_rs_pos(struct sys_info_t *si, int *position);
/* OptCan only: direction 1 forward, else back; waits up to 21 polls for the end. */
QX_API int can_aux_motor_start(struct sys_info_t *si, int direction);
/* Switches the present diffuser disks on or off. */
QX_API int can_dd_enable(struct sys_info_t *si, int on);
/* The zoom-disk target velocity of the record's calibration and camera mode. */
QX_API double can_zoom_disk_velocity(const struct sys_info_t *si);

/* ---- Interferometer board (QDI51, node 48) ---------------------------------------
   status: 0x1002 (bit 0 error, bit 22 home required); command 0x2100 (0x8000 reset,
   0x0040 clear home required); busy 0x2000 (bit 0 while resetting). */
#define CAN_DMI_NODE 48
#define CAN_DMI_STATUS_ERROR 0x00000001u
#define CAN_DMI_STATUS_HOME_REQUIRED 0x00400000u
/* The status (zeroed first). */
QX_API int can_dmi_read_all_status(uint32_t *status);
/* Bit 22 of the status; 1 until a read succeeds. */
QX_API int can_dmi_home_required(uint8_t *required);
QX_API int can_dmi_reset_home_required(void);
/* Resets the board and waits (10 polls, 50 ms apart) until it is no longer busy;
   ERR_HW_FAIL when it stays busy. */
QX_API int can_dmi_reset(void);

QX_END_DECLS

#endif
