/* Access to the objects of the CAN nodes: two SDO wrappers that add error reporting
   and the bus-activity signal, one small operation per node object grouped by node
   family, the family wrappers that check a node's presence first, and the composite
   operations built on them.

   Every operation takes the instrument record and returns 0 or an error code; reads
   fill an out argument.  Each requires a CAN instrument board (SB_BD_CAN) and gives
   ERR_WRONG_INSTR_BOARD otherwise, except the dual motor drive operations
   (can_..._dmd_...), which give ERR_INVALID_PARAM.  A refused transfer gives the
   node family's error code (ERR_CAN_SDO_RAMP_ERROR for the ramp node, ...); a
   failing library call gives its mapped status (can_err_to_err).  A null out
   argument gives ERR_INVALID_PARAM before any transfer.  "As the header says" in an
   operation's return values means these codes.

   Threads: the host calls these from one thread at a time; the library's AGC and
   sleep-mode threads call some of them beside it.  Waits go through the replaceable
   clock. */
#ifndef QX_CAN_NODES_H
#define QX_CAN_NODES_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

struct sys_info_t;
struct rr_ramp_hdr_t;

/* @name SDO wrappers
   One transfer of size bytes.  With activity non-zero the transfer restarts the
   sleep-mode timer.  A failing library call prints "can_sdo_read2 called by %s:
   err=%s\n" (plain) or "can_sdo_write2 called by %s: err=%s\n" (time-stamped) and
   gives the mapped status; a transfer the node refuses prints the same with
   ", result=%d, abortcode=%8.8lX" and gives nodeErr.
   @{ */
/* Reads one object of a node by SDO.  With activity non-zero the transfer restarts
   the sleep-mode timer.
   @param nodeId    the CAN node ID
   @param index     the object's index
   @param subIndex  the object's sub-index
   @param buffer    receives size bytes; not null
   @param size      bytes to read; a node that sends another count gives nodeErr
   @param activity  non-zero: counts as CAN activity
   @param nodeErr   the code for a transfer the node refuses
   @param caller    the caller's name for messages (null: "?")
   @retval 0 read
   @retval nodeErr the node refused, or sent another count
   @retval other can_err_to_err of the failing library call */
QX_API int can_sdo_read2(uint8_t nodeId, uint16_t index, uint8_t subIndex, void *buffer, uint32_t size,
                         int activity, int nodeErr, const char *caller);
/* Writes one object of a node by SDO; as can_sdo_read2 otherwise.
   @param nodeId    the CAN node ID
   @param index     the object's index
   @param subIndex  the object's sub-index
   @param buffer    size bytes; not null
   @param size      bytes to write
   @param activity  non-zero: counts as CAN activity
   @param nodeErr   the code for a transfer the node refuses
   @param caller    the caller's name for messages (null: "?")
   @retval 0 written
   @retval nodeErr the node refused
   @retval other can_err_to_err of the failing library call */
QX_API int can_sdo_write2(uint8_t nodeId, uint16_t index, uint8_t subIndex, const void *buffer, uint32_t size,
                          int activity, int nodeErr, const char *caller);

/* True when the bridge firmware recorded at power-on (canInfo fwMajor.fwMinor) is
   at least major.minor; versions compare as (major, minor) pairs.  False without
   CAN settings. */
/* True when the bridge firmware recorded at power-on (canInfo fwMajor.fwMinor) is
   at least major.minor; versions compare as (major, minor) pairs.  False without
   CAN settings.
   @param si     the instrument record (null: 0)
   @param major  version wanted, major
   @param minor  version wanted, minor
   @return 1 at least that version, 0 not */
QX_API int can_bridge_fw_at_least(const struct sys_info_t *si, int major, int minor);

/* Number of ramp points a ramp node slot holds. */
#define CAN_RAMP_POINTS 16384
/* @} */

/* @name Ramp node (the bridge, node 127)
   slot is a ramp slot 0..3; any other slot gives ERR_INVALID_PARAM before any
   transfer.  On systems with a PI digital scanner start, status and select act on
   the PI controller, and the valid flag is 1 without a transfer.
   @{ */
/* Starts the selected ramp (the PI controller's on PI systems).
   @retval 0 started
   @retval other as the header says */
QX_API int can_ramp_start(struct sys_info_t *si);
/* Reads the ramp status into *status (0: idle; the PI status on PI systems).
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_ramp_status(struct sys_info_t *si, int *status);
/* Selects ramp slot 0..3 (the PI ramp on PI systems, see can_write_pi_ramp_select).
   @retval 0 selected
   @retval other as the section and the header say */
QX_API int can_write_ramp_select(struct sys_info_t *si, int slot);
/* Reads into *valid whether slot 0..3 holds a valid ramp (1 on PI systems).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_ramp_valid(struct sys_info_t *si, int slot, int *valid);
/* rate in kHz, 0..200 (ERR_PARAM_OUT_OF_RANGE otherwise); sent as a float times 1000.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE rate outside 0..200 or not a number
   @retval other as the section and the header say */
QX_API int can_write_ramp_rate(struct sys_info_t *si, int slot, double rate);
/* Sends nPoints points (1..CAN_RAMP_POINTS), then the last point repeated to
   CAN_RAMP_POINTS: the slot always receives the full block.  No points, more than
   CAN_RAMP_POINTS or a null pointer: ERR_PARAM_OUT_OF_RANGE, nothing sent.
   @retval 0 sent
   @retval ERR_PARAM_OUT_OF_RANGE as said
   @retval other as the section and the header say */
QX_API int can_write_ramp_data(struct sys_info_t *si, int slot, const uint16_t *points, int nPoints);
/* Sends the trigger frame number of the header (can_ramp_trigger_frame), 0..255.
   @retval 0 sent
   @retval other a code of can_ramp_trigger_frame, or as the section and the header say */
QX_API int can_write_ramp_trigger(struct sys_info_t *si, int slot, const struct rr_ramp_hdr_t *hdr);
/* offset 0..65535; with wait non-zero waits for the ramp to be idle
   (can_pifoc_wait).  Does nothing on PI systems. */
/* offset 0..65535; with wait non-zero waits for the ramp to be idle
   (can_pifoc_wait).  Does nothing on PI systems.  Records the time in
   si->pifocOffsetTime.
   @retval 0 written (and idle, with wait)
   @retval ERR_PARAM_OUT_OF_RANGE offset outside 0..65535
   @retval other a code of can_pifoc_wait, or as the header says */
QX_API int can_write_pifoc_offset(struct sys_info_t *si, int offset, int wait);
/* Reads the bridge's status byte into *status (bit 3: external 12 V present; bits 2
   and 1: -12 V and +12 V trips).
   @retval 0 read
   @retval other as the header says (ERR_CAN_SDO_BRIDGE_ERROR: refused) */
QX_API int can_read_bridge_status(struct sys_info_t *si, uint8_t *status);
/* Reads the bridge's configuration word into *config.
   @retval 0 read
   @retval other as the header says */
QX_API int can_bridge_read_config(struct sys_info_t *si, uint16_t *config);
/* Writes the bridge's configuration word.
   @retval 0 written
   @retval other as the header says */
QX_API int can_bridge_write_config(struct sys_info_t *si, uint16_t config);
/* Writes the frame-grabber trigger: 2 bytes, or 1 when the bridge firmware is 1.11
   or older.
   @retval 0 written
   @retval other as the header says */
QX_API int can_write_fg_trigger(struct sys_info_t *si, int trigger);
/* Frame rate 0..100000 sent as a float.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE frameRate outside 0..100000 or not a number
   @retval other as the header says */
QX_API int can_write_syncgen(struct sys_info_t *si, double frameRate);
/* Writes the bridge's digital outputs.
   @retval 0 written
   @retval other as the header says */
QX_API int can_bridge_write_digitalout(struct sys_info_t *si, uint8_t outputs);
/* Reads the bridge's digital outputs into *outputs.
   @retval 0 read
   @retval other as the header says */
QX_API int can_bridge_read_digitalout(struct sys_info_t *si, uint8_t *outputs);
/* Nothing without CAN settings or with firmware major 0.  Firmware below 10.9 clears
   (on) or sets (off) bit 0 of the digital outputs; newer firmware writes 1 to
   0x6240/1 and then the flag to 0x6220/1. */
/* Nothing without CAN settings or with firmware major 0.  Firmware below 10.9 clears
   (on) or sets (off) bit 0 of the digital outputs; newer firmware writes 1 to
   0x6240/1 and then the flag to 0x6220/1.
   @retval 0 switched, or nothing to do
   @retval other as the header says */
QX_API int can_set_align_illumination_diode(struct sys_info_t *si, int on);

/* PI digital scanner behind the ramp node.
   Starts the PI digital scanner's selected ramp.
   @retval 0 started
   @retval other as the header says */
QX_API int can_pi_ramp_start(struct sys_info_t *si);
/* PI ramp 1..15 (pifocType 1) or 1..100 (pifocType 2); else ERR_PARAM_OUT_OF_RANGE.
   @retval 0 selected
   @retval ERR_PARAM_OUT_OF_RANGE as said
   @retval other as the header says */
QX_API int can_write_pi_ramp_select(struct sys_info_t *si, int ramp);
/* Reads the selected PI ramp's amplitude (um) into *amplitude.
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_pi_ramp_amplitude(struct sys_info_t *si, float *amplitude);
/* Reads the selected PI ramp's velocity into *velocity (signed by direction).
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_pi_ramp_velocity(struct sys_info_t *si, float *velocity);
/* 3 while the PI ramp runs, else 0, into *status.
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_pi_ramp_status(struct sys_info_t *si, int *status);
/* Reads the PI controller's integer value (object 0x2041/20) into *value;
   can_pi_load_ddl_tables reads its table count here.
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_pi_serial_integer(struct sys_info_t *si, int *value);
/* Writes 0 to the load object, waits 2 s, reads the number of tables loaded into
   *count.
   @retval 0 loaded
   @retval other as the header says */
QX_API int can_pi_load_ddl_tables(struct sys_info_t *si, int *count);

/* @} */

/* @name PZT ramp nodes
   Triple PZT (62) when rampMux is 0, Large Aperture (52) when 1.
   An absent node prints "The triple PZT node is not available\n" or "The large
   aperture PZT power node is not available\n" and gives ERR_CAN_NODE_NOT_AVAIL; any
   other rampMux prints "Invalid parameter si->rampMux=%d\n", ERR_INVALID_PARAM.
   @{ */
/* Starts the selected ramp of the PZT ramp node.
   @retval 0 started
   @retval other as the section and the header say */
QX_API int can_pztramp_start(struct sys_info_t *si);
/* Reads the PZT ramp node's status into *status (0: idle).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_pztramp_status(struct sys_info_t *si, int *status);
/* Selects a ramp slot of the PZT ramp node.
   @retval 0 selected
   @retval other as the section and the header say */
QX_API int can_write_pztramp_select(struct sys_info_t *si, int slot);
/* Reads into *valid whether a slot of the PZT ramp node holds a valid ramp.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_pztramp_valid(struct sys_info_t *si, int slot, int *valid);
/* Writes a slot's point rate in kHz (0 or more), sent as a float times 1000.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE a negative rate, or one too large for a float
   @retval other as the section and the header say */
QX_API int can_write_pztramp_rate(struct sys_info_t *si, int slot, double rate);
/* nPoints 1..CAN_RAMP_POINTS; else ERR_PARAM_OUT_OF_RANGE.  Exactly nPoints points are
   sent.
   @retval 0 sent
   @retval ERR_PARAM_OUT_OF_RANGE points null or nPoints out of range
   @retval other as the section and the header say */
QX_API int can_write_pztramp_data(struct sys_info_t *si, int slot, const uint16_t *points, int nPoints);
/* Frame number 0..16383; on ArdenPH 2 x frame + 1 is sent.
   @retval 0 sent
   @retval ERR_PARAM_OUT_OF_RANGE the value sent would exceed 16383
   @retval other a code of can_ramp_trigger_frame, or as the section and the header say */
QX_API int can_write_pztramp_trigger(struct sys_info_t *si, int slot, const struct rr_ramp_hdr_t *hdr);
/* channel 1..3, gain 0..16383.
   @retval 0 written
   @retval ERR_INVALID_PARAM channel outside 1..3
   @retval ERR_PARAM_OUT_OF_RANGE gain outside 0..16383
   @retval other as the section and the header say */
QX_API int can_write_pztramp_gain(struct sys_info_t *si, int slot, int channel, int gain);
/* Reads the PZT ramp node's error register (object 0x1002) into *errchk; its top
   byte holds the fault bits.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_pztramp_errchk(struct sys_info_t *si, uint32_t *errchk);

/* The trigger frame number of a ramp header: trigStartAddr x cameraRate /
   (sampleClkFreq x 1000) + 0.5, truncated.  Values outside 0..maxFrame (and values
   that are not numbers) print "%s: calculated frameNumber=%d outside of valid range\n"
   (maxFrame 255) or "... outside of valid range [%d,%d]\n" (other maxima) with caller
   and give ERR_PARAM_OUT_OF_RANGE.
   @param hdr       the ramp header; not null
   @param maxFrame  the largest frame number allowed
   @param caller    the name printed (null: "can_ramp_trigger_frame")
   @param frame     receives the frame number; not null
   @retval 0 computed
   @retval ERR_INVALID_PARAM hdr or frame null
   @retval ERR_PARAM_OUT_OF_RANGE as said */
QX_API int can_ramp_trigger_frame(const struct rr_ramp_hdr_t *hdr, int maxFrame, const char *caller,
                                  int *frame);
/* @} */

/* @name LED node (61)
   @{ */
/* Writes the LED node's setup byte (0: LED off).
   @retval 0 written
   @retval other as the header says */
QX_API int can_write_led_setup(struct sys_info_t *si, uint8_t setup);
/* level 0..65535, bit-inverted on the bus when invert is non-zero.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE level outside 0..65535
   @retval other as the header says */
QX_API int can_write_llc(struct sys_info_t *si, int level, int invert);
/* Reads the LED level into *level (inverted back when invert is non-zero).
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_llc(struct sys_info_t *si, int *level, int invert);
/* Writes the LED's average current limit, 0..1000.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE outside the range
   @retval other as the header says */
QX_API int can_write_llc_avgcurlmt(struct sys_info_t *si, int limit); /* 0..1000 */
/* Writes the LED's forward voltage, 0..10000.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE outside the range
   @retval other as the header says */
QX_API int can_write_llc_fwdvlt(struct sys_info_t *si, int voltage); /* 0..10000 */
/* Writes the LED's PWM frequency, 0..1000000.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE outside the range
   @retval other as the header says */
QX_API int can_write_llc_pwmfreq(struct sys_info_t *si, int32_t frequency); /* 0..1000000 */
/* range -1: limit 1000, voltage 4500; 0 or 1: the record's pairs of that range.  A
   zero limit or voltage is not written. */
/* range -1: limit 1000, voltage 4500; 0 or 1: the record's pairs of that range.  A
   zero limit or voltage is not written.
   @retval 0 set
   @retval ERR_INVALID_PARAM range not -1, 0 or 1
   @retval other a code of the writes */
QX_API int can_set_llc_range(struct sys_info_t *si, int range);
/* @} */

/* @name Dual brush motor (63): objective turret and zoom
   @{ */
/* Reads the objective turret's status byte into *status.
   @retval 0 read
   @retval ERR_MOTORIZED_OR_ENCODED_TURRET_NOT_AVAILABLE no motorised or encoded turret
   @retval other as the header says */
QX_API int can_read_turret_status(struct sys_info_t *si, uint8_t *status);
/* Reads the objective turret's position into *position.
   @retval 0 read
   @retval other as the header says */
QX_API int can_read_turret(struct sys_info_t *si, int *position);
/* Zoom position; -2 when not determined.  ERR_ZOOM_NOT_AVAILABLE without a zoom
   changer. */
/* Zoom position into *position; -2 when not determined.  ERR_ZOOM_NOT_AVAILABLE
   without a zoom changer.
   @retval 0 read
   @retval ERR_ZOOM_NOT_AVAILABLE no zoom changer
   @retval ERR_PARAM_OUT_OF_RANGE an encoded zoom reading that names no position
   @retval other as the header says */
QX_API int can_read_zoom(struct sys_info_t *si, int *position);
/* One value per configured zoom position (at most 6; *count receives the number).
   @retval 0 read
   @retval ERR_INVALID_PARAM positions or count null, or an encoded zoom on the D7
           brush motor
   @retval ERR_ZOOM_NOT_AVAILABLE no zoom changer
   @retval other as the header says */
QX_API int can_read_all_zoom(struct sys_info_t *si, int positions[6], int *count);
/* Reads how many zoom and turret positions the dual brush motor is configured for.
   zoomPositions and turretPositions may each be null.
   @retval 0 read
   @retval other as the header says */
QX_API int can_get_brmtr_config(struct sys_info_t *si, int *zoomPositions, int *turretPositions);
/* @} */

/* @name Dual motor drive nodes (nodeId 68, 70, 64 or 66)
   @{ */
/* Reads motor 1's control byte of a dual motor drive node into *control.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_motor1_control(struct sys_info_t *si, uint8_t nodeId, uint8_t *control);
/* Writes motor 1's control byte of a dual motor drive node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor1_control(struct sys_info_t *si, uint8_t nodeId, uint8_t control);
/* mode 0..4, else "%s: invalid mode=%d\n" and ERR_INVALID_PARAM.
   @retval 0 written
   @retval ERR_INVALID_PARAM as said
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor1_mode(struct sys_info_t *si, uint8_t nodeId, int mode);
/* Motor 1's target velocity, 10..10000, else ERR_PARAM_OUT_OF_RANGE.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE as said
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor1_targetVel(struct sys_info_t *si, uint8_t nodeId, double velocity);
/* Writes motor 2's control byte of a dual motor drive node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor2_control(struct sys_info_t *si, uint8_t nodeId, uint8_t control);
/* Reads motor 2's status byte into *status (bit 1: moving).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_motor2_status(struct sys_info_t *si, uint8_t nodeId, uint8_t *status);
/* Reads motor 2's light level into *level (inverted back when invert is non-zero).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_motor2_llcLevel(struct sys_info_t *si, uint8_t nodeId, int *level, int invert);
/* Writes motor 2's light level, 0..65535 (bit-inverted when invert is non-zero).
   Restarts the sleep timer only while no AGC thread runs.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE level outside 0..65535
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor2_llcLevel(struct sys_info_t *si, uint8_t nodeId, int level, int invert);
/* Writes motor 2's current.  Reads the maximum current first; a current beyond it
   gives ERR_PARAM_OUT_OF_RANGE.
   @retval 0 written
   @retval ERR_PARAM_OUT_OF_RANGE as said
   @retval other as the section and the header say */
QX_API int can_write_dmd_motor2_current(struct sys_info_t *si, uint8_t nodeId, int current);
/* Reads motor 2's maximum current into *current.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_motor2_maxCurrent(struct sys_info_t *si, uint8_t nodeId, int *current);
/* Reads motor 2's raw position into *position.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_motor2_position(struct sys_info_t *si, uint8_t nodeId, int *position);
/* Reads a dual motor drive node's keypress mode into *mode.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_dmd_keypress_mode(struct sys_info_t *si, uint8_t nodeId, uint8_t *mode);
/* Writes a dual motor drive node's keypress mode.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_dmd_keypress_mode(struct sys_info_t *si, uint8_t nodeId, uint8_t mode);
/* @} */

/* @name Node families
   Each checks the node's presence flag before any traffic (absent: a time-stamped
   "%s: CAN ... node is not available\n" naming the operation, ERR_CAN_NODE_NOT_AVAIL)
   and gives its node's code for a refused transfer.
   @{ */
/* Ring-spot and diffuser disk (68): ERR_CAN_SDO_ROF_ERROR for a refused transfer.
   can_read_dmd_motor1_control on the ring-spot and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_rs_dd_control(struct sys_info_t *si, uint8_t *control);
/* can_write_dmd_motor1_control on the ring-spot and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_rs_dd_control(struct sys_info_t *si, uint8_t control);
/* can_write_dmd_motor1_mode on the ring-spot and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_rs_dd_mode(struct sys_info_t *si, int mode);
/* can_read_dmd_motor2_status on the ring-spot and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_rs_status(struct sys_info_t *si, uint8_t *status);
/* can_write_dmd_motor2_current on the ring-spot and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_rs_current(struct sys_info_t *si, int current);
/* can_read_dmd_motor2_maxCurrent on the ring-spot and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_rs_maxCurrent(struct sys_info_t *si, int *current);
/* can_read_dmd_motor2_position on the ring-spot and diffuser disk node (raw 1 or 2).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_rs_position(struct sys_info_t *si, int *position);
/* can_read_dmd_keypress_mode on the ring-spot and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_rs_keypress_mode(struct sys_info_t *si, uint8_t *mode);
/* can_write_dmd_keypress_mode on the ring-spot and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_rs_keypress_mode(struct sys_info_t *si, uint8_t mode);
/* Zoom and diffuser disk (70): ERR_CAN_SDO_ZOOM_ERROR for a refused transfer.
   can_read_dmd_motor1_control on the zoom and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_zoom_dd_control(struct sys_info_t *si, uint8_t *control);
/* can_write_dmd_motor1_control on the zoom and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_zoom_dd_control(struct sys_info_t *si, uint8_t control);
/* can_write_dmd_motor1_mode on the zoom and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_zoom_dd_mode(struct sys_info_t *si, int mode);
/* can_write_dmd_motor1_targetVel on the zoom and diffuser disk node.  A successful
   write is kept in the record's zoomDiskVel.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_zoom_dd_targetVel(struct sys_info_t *si, double velocity);
/* can_read_dmd_keypress_mode on the zoom and diffuser disk node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_zoom_keypress_mode(struct sys_info_t *si, uint8_t *mode);
/* can_write_dmd_keypress_mode on the zoom and diffuser disk node.
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_zoom_keypress_mode(struct sys_info_t *si, uint8_t mode);
/* Focus and ND wheel (64): ERR_CAN_SDO_NDW_ERROR for a refused transfer; keypress
   mode ERR_CAN_SDO_FZM_ERROR.
   can_read_dmd_motor2_llcLevel on the focus and ND wheel node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_ndw_llcLevel(struct sys_info_t *si, int *level, int invert);
/* Processes pending CAN events, resets the "ND wheel stopped" event, writes the
   level, and sets the event again when the write failed.
   @retval 0 written
   @retval other as can_write_dmd_motor2_llcLevel, the section and the header say */
QX_API int can_write_ndw_llcLevel(struct sys_info_t *si, int level, int invert);
/* can_write_dmd_motor2_control on the focus and ND wheel node (3: home search).
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_ndw_control(struct sys_info_t *si, uint8_t control);
/* can_read_dmd_motor2_status on the focus and ND wheel node.
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_ndw_status(struct sys_info_t *si, uint8_t *status);
/* can_read_dmd_keypress_mode on the focus and ND wheel node (ERR_CAN_SDO_FZM_ERROR).
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_focus_keypress_mode(struct sys_info_t *si, uint8_t *mode);
/* can_write_dmd_keypress_mode on the focus and ND wheel node (ERR_CAN_SDO_FZM_ERROR).
   @retval 0 written
   @retval other as the section and the header say */
QX_API int can_write_focus_keypress_mode(struct sys_info_t *si, uint8_t mode);
/* @} */

/* @name Node identity (any node): ERR_CAN_ERROR for a refused transfer.
   @{ */
/* Reads a node's product ID (object 0x1018/2) into *productId.
   @param si         the instrument record
   @param nodeId     the CAN node ID
   @param productId  receives the ID; not null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_productID(struct sys_info_t *si, uint8_t nodeId, uint32_t *productId);
/* Reads a node's revision (object 0x1018/3) as major and minor.
   @param si      the instrument record
   @param nodeId  the CAN node ID
   @param major   receives the major version; not null
   @param minor   receives the minor version; not null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int can_read_version(struct sys_info_t *si, uint8_t nodeId, int *major, int *minor);
/* @} */

/* @name Encoded zoom on node 64: ERR_CAN_SDO_ENC_ZOOM_ERROR.
   @{ */
/* Sets the encoded zoom's motion mode 3.
   @retval 0 set
   @retval other as the section and the header say */
QX_API int tvr_enc_zoom_set_motion_mode(struct sys_info_t *si);
/* Sets the encoded zoom's soft limits (lower, upper).
   @retval 0 set
   @retval other as the section and the header say */
QX_API int tvr_enc_zoom_set_soft_limits(struct sys_info_t *si, int32_t lower, int32_t upper);
/* Only when the encoded zoom settings exist and are enabled: checks the node's
   firmware (4.3 or later), sets motion mode 3, the soft limits and the backlash, and
   reads the encoded-zoom calibration file (a missing file is no error).
   @retval 0 set, or no encoded zoom
   @retval ERR_TVR_ENC_ZOOM_FIRMWARE_VERSION_OLD firmware older than 4.3
   @retval other a code of the steps or of the calibration file's reading */
QX_API int tvr_enc_zoom_set_backlash(struct sys_info_t *si);
/* @} */

/* @name Composites
   @{ */
/* Selects the slot of ramp index of the loaded set on the ramp node (or the PZT ramp
   node), checks it is valid and idle, starts it and records the start time.
   @param si     the instrument record holding a ramp set
   @param index  index in the set
   @retval 0 started
   @retval ERR_NO_RAMP_INFO no set
   @retval ERR_INVALID_RAMP_INDEX index outside the set, or the slot holds no valid
           ramp
   @retval ERR_RAMP_BUSY a ramp still runs
   @retval ERR_INTERNAL_QX the system has no ramp player
   @retval other as the header says */
QX_API int can_start_ramp(struct sys_info_t *si, int index);
/* Up to 20 reads of the ramp status 100 ms apart until it is 0, else
   ERR_RAMP_WAIT_TIMEOUT.
   @retval 0 idle
   @retval ERR_RAMP_WAIT_TIMEOUT still running
   @retval other a code of can_read_ramp_status */
QX_API int can_pifoc_wait(struct sys_info_t *si);
/* Home search of the ND wheel, by polling its status (poll non-zero) or by the PDO
   decoder; timeMs bounds each of the search and the move to the start position.
   @param si      the instrument record; not null
   @param poll    non-zero: poll the status; zero: wait for the decoder's events
   @param timeMs  bound of each phase, ms
   @retval 0 homed
   @retval ERR_INVALID_PARAM si null
   @retval ERR_CAN_NODE_NOT_AVAIL no focus and ND wheel node
   @retval ERR_CAN_NDW_HOME_ERROR the search failed or ran out of time
   @retval other as the header says */
QX_API int can_home_ndw(struct sys_info_t *si, int poll, int timeMs);
/* Moves the ring-spot changer to position 0 or 1 (ERR_INVALID_PARAM otherwise);
   only ring-spot systems move (others: 0).  With wait, TVR-CAN systems poll until
   the motor stops (at most 500 polls).
   @param si        the instrument record; not null
   @param position  0 or 1
   @param wait      non-zero: wait for the end
   @retval 0 moved, there already, or not a ring-spot system
   @retval ERR_INVALID_PARAM si null or another position
   @retval ERR_RS_TIMEOUT still moving after the polls
   @retval other as the header says */
QX_API int can_rs_move(struct sys_info_t *si, int position, int wait);
/* Reads the ring-spot changer's position into *position: 0, 1, or -1 between
   positions.
   @retval 0 read
   @retval ERR_INVALID_PARAM position null
   @retval other a code of can_read_rs_position */
QX_API int can_read_rs_pos(struct sys_info_t *si, int *position);
/* OptCan only: direction 1 forward, else back; waits up to 21 polls for the end.
   @retval 0 moved
   @retval ERR_INVALID_PARAM not an OptCan system
   @retval ERR_CAN_NODE_NOT_AVAIL no auxiliary motor node
   @retval ERR_CAN_AUX_MOTOR_ERROR the node refused the start
   @retval ERR_CAN_SDO_AUX_MOTOR_ERROR the node refused a status read
   @retval ERR_AV_TIMEOUT still moving after the polls
   @retval other as the header says */
QX_API int can_aux_motor_start(struct sys_info_t *si, int direction);
/* Switches the present diffuser disks on or off (on non-zero).
   @retval 0 switched, or none present
   @retval other as the header says */
QX_API int can_dd_enable(struct sys_info_t *si, int on);
/* The zoom-disk target velocity of the record's calibration and camera mode.
   @param si  the instrument record
   @return the velocity */
QX_API double can_zoom_disk_velocity(const struct sys_info_t *si);
/* @} */

/* @name Interferometer board (QDI51, node 48)
   status: 0x1002 (bit 0 error, bit 22 home required); command 0x2100 (0x8000 reset,
   0x0040 clear home required); busy 0x2000 (bit 0 while resetting).
   @{ */
#define CAN_DMI_NODE 48
#define CAN_DMI_STATUS_ERROR 0x00000001u
#define CAN_DMI_STATUS_HOME_REQUIRED 0x00400000u
/* The status (zeroed first) of node 48 into *status.
   @retval 0 read
   @retval ERR_INVALID_PARAM status null
   @retval other a CAN code (ERR_CAN_SDO_DMI_ERROR: refused) */
QX_API int can_dmi_read_all_status(uint32_t *status);
/* Bit 22 of the status; 1 until a read succeeds.
   @retval 0 read
   @retval ERR_INVALID_PARAM required null
   @retval other a CAN code (ERR_CAN_SDO_DMI_ERROR: refused) */
QX_API int can_dmi_home_required(uint8_t *required);
/* Clears node 48's home-required flag (command 0x0040).
   @retval 0 written
   @retval other a CAN code (ERR_CAN_SDO_DMI_ERROR: refused) */
QX_API int can_dmi_reset_home_required(void);
/* Resets the board and waits (10 polls, 50 ms apart) until it is no longer busy;
   ERR_HW_FAIL when it stays busy. */
/* Resets the board and waits (10 polls, 50 ms apart) until it is no longer busy;
   ERR_HW_FAIL when it stays busy.
   @retval 0 reset
   @retval ERR_HW_FAIL still busy
   @retval other a CAN code (ERR_CAN_SDO_DMI_ERROR: refused) */
QX_API int can_dmi_reset(void);
/* @} */

QX_END_DECLS

#endif
