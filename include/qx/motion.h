/* Motion control: the controller description, the backend operation table that every
   controller access goes through, the motion configuration file, unit conversion,
   position reads, state stacks, listings and coordinate-pair files.

   Axes are numbered 0..7: the index into mc_info_t.axis.  MC_ALL_AXES (8) names every
   axis where an operation says so; the role fields (x_axis, z_axis, ...) give the
   index of the axis with that label, MC_AXIS_NOT_FOUND when there is none.
   Positions and targets are in axis units: inches on linear axes, degrees on the
   rotary ones (labels R, P and T); counts are the controller's position units
   (steps x microsteps per revolution).

   Threads: one thread at a time per description (mc_info_t), besides the device
   event thread, which only polls the controller.  mc_ops and mc_fkey_labels are
   process-wide: select and reset backends from one thread.

   Returns: operations answering int give 0 on success or an ERR_ code (qx/common.h,
   u_error_name); most print the failure through the message sink as well.  Where the
   return values end with "a backend code", the code of the selected backend's slot
   is passed up unchanged. */
#ifndef QX_MOTION_H
#define QX_MOTION_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* @cond */
#ifdef __cplusplus
#define QX_MC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QX_MC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
/* @endcond */

#define MC_MAX_AXES 8             /* axes of one description: indices 0..7 */
#define MC_ALL_AXES 8             /* axis index: every axis */
#define MC_CONTROLLER 9           /* axis index of status and error queries: the controller */
#define MC_AXIS_NOT_FOUND 0xFFFF  /* mc_find_axis and the role fields: no such axis */
#define MC_NO_VALUE 3.4028235e38f /* "no value" in positions and targets */
#define MC_IPOS_EMPTY 0x0FFFFFFF  /* empty position cache */
#define MC_MODE_UNSET 0xFFFF      /* mc_axis_t.mode before the first set_mode */
#define MC_CONFIG_NAME_SIZE 16    /* configuration name, terminator included */

/* Backend kinds (mc_info_t.kind, mc_ops.controller_family) */
#define MC_KIND_NONE 0    /* no backend selected */
#define MC_KIND_SERIAL 1  /* serial controller: any device name not below */
#define MC_KIND_PMAC 2    /* PMAC card: device name "PMAC..." (any case) */
#define MC_KIND_LIBRARY 3 /* motion library: device name "KaltraneX" (any case) */

/* Controller states (mc_info_t.state; mc_check_state) */
#define MC_STATE_READY 0 /* moves allowed */
#define MC_STATE_RESET 1 /* needs a reset: ERR_MC_NEEDS_RESET */
#define MC_STATE_ESTOP 2 /* kill switch pressed: ERR_MC_KILL_SWITCH */

/* A compensation table: pairs {input, output} sorted by strictly increasing input. */
typedef u_array_pair_f32_t mc_comp_table_t;

/* One axis of a controller description: its configuration (from the motion
   configuration file or the motion library) and its state.  The library fills and
   updates it; a host reads it. */
typedef struct mc_axis_t {
    char label;           /* X, Y, Z, R, P, T, A, a, B, b...; 0 = unlabelled */
    int16_t active;       /* non-zero: the axis exists and is driven */
    int32_t steps;        /* motor steps per revolution */
    float pitch;          /* revolutions per inch, or gear ratio of a rotary axis */
    uint16_t mult;        /* controller rate multiplier (16 by default) */
    int16_t version;      /* axis version from the configuration file */
    int16_t limit_sw;     /* non-zero: the axis has limit switches */
    int16_t home_type;    /* how the axis finds home; 0: it has none */
    float home_limit_pos; /* position of the home limit; MC_NO_VALUE: not given */
    int16_t prog_accel;   /* acceleration code sent to the controller */
    uint16_t prog_rate;   /* velocity code sent to the controller */
    float zero;           /* travel zero: controller position of axis position 0 */
    /* Travel limits in axis units; min == max: no limit.  Not checked on home type 5. */
    float min, max;                  /* lower and upper travel limit */
    int16_t mode;                    /* move mode: 1 absolute, 0 relative, (int16_t)0xFFFF unset */
    uint8_t home;                    /* non-zero: home found */
    uint8_t joy_on;                  /* non-zero: under joystick control */
    uint8_t moved;                   /* a move was commanded and not yet waited for */
    uint8_t pos_report;              /* non-zero: the controller reports this axis's position */
    int32_t ipos;                    /* cached position in counts; MC_IPOS_EMPTY: unknown */
    float pos_rep;                   /* last reported position, axis units; MC_NO_VALUE: none */
    mc_comp_table_t *cmd_comp_table; /* command compensation (null: none); owned, see mc_free_comp_tables */
    mc_comp_table_t *pos_comp_table; /* position compensation (null: none); owned */
    float backlash;                  /* backlash take-up of mc_points, in micrometres */
    float user_zero;                 /* user zero, axis units, taken off every position */
    int16_t motor_num;               /* motor (PMAC) or library node + 1; -1 or 0: none */
    int16_t pmac_board;              /* PMAC board of the motor */
    uint16_t microsteps;             /* microsteps per step (1 by default) */
    uint8_t user_zero_set;           /* non-zero: user_zero was set */
    uint8_t can_closed_loop;         /* non-zero: closed loop on a CAN amplifier (mc_ccl_*) */
    uint32_t amp_statusword;         /* amplifier statusword at the last status read */
    uint32_t amp_status_register;    /* amplifier status register at the last read */
    int64_t amp_status_time;         /* wall-clock seconds of that read */
    uint8_t home_ok;                 /* closed-loop axis: the home is still trusted */
} mc_axis_t;

/* The controller description: one motion controller, its axes and its state.
   mc_setup makes it (held by the calibration record's motionCtrlInfo); a host may
   instead put its own record there before mc_init, which zero-fills it.  What it owns is released by
   mc_release_info. */
typedef struct mc_info_t {
    qx_handle_t handle;                    /* QX_INVALID_HANDLE when closed */
    char config_name[MC_CONFIG_NAME_SIZE]; /* the configuration file's CONFIG name */
    /* Version on the configuration file's CONFIG line. */
    uint16_t config_major, config_minor; /* major, minor */
    /* Firmware (PMAC: program) version of the controller. */
    uint16_t fw_major, fw_minor; /* major, minor */
    mc_axis_t axis[MC_MAX_AXES]; /* the axes, by index */
    /* @{ Axis index of each role, MC_AXIS_NOT_FOUND when absent: the active axis
       labelled X (else 'r'), Y, Z, R (roll), P (pitch), T, A, a, B and b. */
    uint16_t x_axis, y_axis, z_axis, r_axis, p_axis, t_axis, a_axis, a_small_axis, b_axis, b_small_axis;
    /* @} */
    uint16_t settle_ms;      /* pause after a move before its wait or take-up, ms: 60 on PMAC, 5 otherwise */
    uint8_t joy_mask;        /* axes under joystick control, bit n = axis n */
    uint8_t *joystick_stack; /* from the memory hooks; owned */
    int joy_stack_index;     /* top of joystick_stack; -1: empty */
    int joy_stack_size;      /* entries allocated in joystick_stack */
    uint8_t pos_report_on;   /* non-zero: position reports are on */
    uint8_t *pos_report_stack;  /* owned */
    int pos_report_stack_index; /* top of pos_report_stack; -1: empty */
    int pos_report_stack_size;  /* entries allocated in pos_report_stack */
    qx_handle_t event_handle;   /* PMAC: the card's event; QX_INVALID_HANDLE otherwise */
    /* @{ Global options of the configuration file (ZT8_DISABLE, SCLK_TYPE,
       Z_ENC_TYPE, the two LCDMI values, EIB_DISABLE); 0 when not given. */
    uint8_t zt8_disable, sclk_type, z_enc_type, lcdmi_x, lcdmi_y, eib_disable;
    /* @} */
    int kind;  /* MC_KIND_* of the selected backend */
    int state; /* MC_STATE_* as the controller last reported */
} mc_info_t;

/* The backend operation table.  Hosts call the slots directly, so each slot's place
   is fixed (slot n at pointer position n - 1).  Each slot answers 0 or an ERR_ code;
   before a backend is selected every slot answers ERR_MC_NOT_AVAIL (process_events
   does nothing and answers 0).  Axis arguments are indices as above. */
typedef struct mc_ops_t {
    /* Reads an axis's configuration word. */
    int (*get_axis_config)(mc_info_t *mci, uint16_t axis, int16_t *config); /* 1 */
    /* Sets an axis's acceleration code. */
    int (*set_accel)(mc_info_t *mci, uint16_t axis, uint16_t code); /* 2 */
    /* Sets an axis's velocity code. */
    int (*set_velocity)(mc_info_t *mci, uint16_t axis, uint16_t code); /* 3 */
    /* Sets an axis's start/stop velocity code. */
    int (*set_ss_vel)(mc_info_t *mci, uint16_t axis, uint16_t code); /* 4 */
    /* Sets an axis's move mode: 1 absolute, 0 relative. */
    int (*set_mode)(mc_info_t *mci, uint16_t axis, uint16_t mode); /* 5 */
    /* Enables the function keys. */
    int (*enable_fkey)(mc_info_t *mci); /* 6 */
    /* Disables the function keys. */
    int (*disable_fkey)(mc_info_t *mci); /* 7 */
    /* Puts an axis (or MC_ALL_AXES) under joystick control. */
    int (*enable_joystick)(mc_info_t *mci, uint16_t axis); /* 8 */
    /* Takes an axis (or MC_ALL_AXES) off joystick control. */
    int (*disable_joystick)(mc_info_t *mci, uint16_t axis); /* 9 */
    /* Switches position reports on. */
    int (*enable_pos_report)(mc_info_t *mci); /* 10 */
    /* Switches position reports off. */
    int (*disable_pos_report)(mc_info_t *mci); /* 11 */
    /* Moves an axis to value (absolute mode) or by it (relative), axis units. */
    int (*move)(mc_info_t *mci, uint16_t axis, float value); /* 12 */
    /* Unused. */
    int (*reserved13)(void); /* 13 */
    /* Stops an axis (or MC_ALL_AXES). */
    int (*stop)(mc_info_t *mci, uint16_t axis); /* 14 */
    /* Reads status values (mc_status_name); MC_ALL_AXES fills 8. */
    int (*get_status)(mc_info_t *mci, uint16_t axis, uint16_t *status); /* 15 */
    /* Reads error values; MC_ALL_AXES fills 8. */
    int (*get_error)(mc_info_t *mci, uint16_t axis, uint16_t *error); /* 16 */
    /* Reads positions in counts; MC_ALL_AXES fills 8 (MC_IPOS_EMPTY: none). */
    int (*get_ipos)(mc_info_t *mci, uint16_t axis, int32_t *counts); /* 17 */
    /* Reads the controller's firmware version. */
    int (*get_revision)(mc_info_t *mci, uint16_t *major, uint16_t *minor); /* 18 */
    /* Sends the function-key label text. */
    int (*fkey_label)(mc_info_t *mci, const char *labels); /* 19 */
    /* Homes Z as the system (by serial number) needs. */
    int (*z_home)(mc_info_t *mci, int system_number); /* 20 */
    /* Searches an axis's home. */
    int (*find_home)(mc_info_t *mci, uint16_t axis); /* 21 */
    /* Reads one controller event (0: none) and its data. */
    int (*get_event)(mc_info_t *mci, int *event, int *data); /* 22 */
    /* Handles pending controller events (the device event thread's poll). */
    int (*process_events)(mc_info_t *mci); /* 23 */
    /* Reads the controller's configuration name (17 bytes or more) and version. */
    int (*get_config)(mc_info_t *mci, char *name, uint16_t *major, uint16_t *minor); /* 24 */
    /* Reads whether an axis has found its home. */
    int (*home_state)(mc_info_t *mci, uint16_t axis, uint16_t *found); /* 25 */
    /* Switches an axis's position report. */
    int (*axis_pos_report)(mc_info_t *mci, uint16_t axis, uint8_t on); /* 26 */
    /* The controller kind: MC_KIND_*. */
    int (*controller_family)(void); /* 27 */
    /* Switches vector motion. */
    int (*vect_motion)(mc_info_t *mci, uint8_t on); /* 28 */
    /* Reads the vector motion switch. */
    int (*get_vect_motion)(mc_info_t *mci, uint8_t *on); /* 29 */
    /* Joystick queue: op 0 queue an axis on, 1 off, 2 execute, 3 clear. */
    int (*queue_joystick)(mc_info_t *mci, uint16_t axis, int op); /* 30 */
    /* On: holds moves back until off starts them together. */
    int (*delay_motion)(mc_info_t *mci, uint8_t on); /* 31 */
    /* Reads the delayed-motion switch. */
    int (*get_delay_motion)(mc_info_t *mci, uint8_t *on); /* 32 */
    /* Homes the count axes listed (entries that name no axis, MC_AXIS_NOT_FOUND say, are skipped). */
    int (*home_multiple_axes)(mc_info_t *mci, uint16_t *axes, int count, int arg); /* 33 */
    /* Drops moves held back by delay_motion. */
    int (*cancel_delayed_motion)(mc_info_t *mci); /* 34 */
    /* Clamps an axis's stage. */
    int (*clamp_stage)(mc_info_t *mci, uint16_t axis); /* 35 */
    /* Unclamps an axis's stage. */
    int (*unclamp_stage)(mc_info_t *mci, uint16_t axis); /* 36 */
    /* Enables automatic clamping. */
    int (*enable_auto_clamp)(mc_info_t *mci); /* 37 */
    /* Disables automatic clamping. */
    int (*disable_auto_clamp)(mc_info_t *mci); /* 38 */
    /* Enables the auto-focus. */
    int (*enable_auto_focus)(mc_info_t *mci); /* 39 */
    /* Disables the auto-focus. */
    int (*disable_auto_focus)(mc_info_t *mci); /* 40 */
    /* Sets the auto-focus zero. */
    int (*auto_focus_zero_set)(mc_info_t *mci); /* 41 */
    /* Clears the auto-focus zero. */
    int (*auto_focus_zero_clear)(mc_info_t *mci); /* 42 */
    /* Reads whether the auto-focus is enabled. */
    int (*is_auto_focus_enabled)(mc_info_t *mci, uint8_t *out); /* 43 */
    /* Reads whether the auto-focus zero is set. */
    int (*is_auto_focus_zero_set)(mc_info_t *mci, uint8_t *out); /* 44 */
    /* Reads whether an axis's stage is clamped. */
    int (*is_stage_clamped)(mc_info_t *mci, uint16_t axis, uint8_t *out); /* 45 */
    /* The number of axes the controller drives. */
    int (*max_axes)(void); /* 46 */
    /* Reads whether an axis supports an external closed loop. */
    int (*get_supports_external_closed_loop)(mc_info_t *mci, uint16_t axis, uint8_t *out); /* 47 */
    /* Reads whether an axis's external closed loop is on. */
    int (*get_external_closed_loop_enabled)(mc_info_t *mci, uint16_t axis, uint8_t *out); /* 48 */
    /* Switches an axis's external closed loop. */
    int (*set_external_closed_loop_enabled)(mc_info_t *mci, uint16_t axis, uint8_t on); /* 49 */
    /* Reads whether an axis's closed-loop amplifier reports a fault. */
    int (*get_external_closed_loop_amp_fault)(mc_info_t *mci, uint16_t axis, uint8_t *out); /* 50 */
    /* Sets the align/view indicator. */
    int (*set_align_view_indicator)(mc_info_t *mci, int indicator); /* 51 */
    /* Closes the controller (mc_close calls it). */
    int (*close_comm)(sys_info_t *si, mc_info_t *mci); /* 52 */
    int (*open_comm)(sys_info_t *si, const char *name, uint8_t flag1,
                     uint8_t flag2); /* 53: opens the controller: name is the device (the configuration file
                                        for the motion library) */
    /* Clears a link's pending input. */
    int (*clear_comm)(qx_handle_t handle); /* 54 */
} mc_ops_t;

/* @cond */
#define QX_MC_SLOT(field, n)                                                                                 \
    QX_MC_STATIC_ASSERT(offsetof(mc_ops_t, field) == ((n)-1) * sizeof(void (*)(void)), "mc_ops slot " #n)
QX_MC_SLOT(get_axis_config, 1);
QX_MC_SLOT(set_accel, 2);
QX_MC_SLOT(set_velocity, 3);
QX_MC_SLOT(set_ss_vel, 4);
QX_MC_SLOT(set_mode, 5);
QX_MC_SLOT(enable_fkey, 6);
QX_MC_SLOT(disable_fkey, 7);
QX_MC_SLOT(enable_joystick, 8);
QX_MC_SLOT(disable_joystick, 9);
QX_MC_SLOT(enable_pos_report, 10);
QX_MC_SLOT(disable_pos_report, 11);
QX_MC_SLOT(move, 12);
QX_MC_SLOT(reserved13, 13);
QX_MC_SLOT(stop, 14);
QX_MC_SLOT(get_status, 15);
QX_MC_SLOT(get_error, 16);
QX_MC_SLOT(get_ipos, 17);
QX_MC_SLOT(get_revision, 18);
QX_MC_SLOT(fkey_label, 19);
QX_MC_SLOT(z_home, 20);
QX_MC_SLOT(find_home, 21);
QX_MC_SLOT(get_event, 22);
QX_MC_SLOT(process_events, 23);
QX_MC_SLOT(get_config, 24);
QX_MC_SLOT(home_state, 25);
QX_MC_SLOT(axis_pos_report, 26);
QX_MC_SLOT(controller_family, 27);
QX_MC_SLOT(vect_motion, 28);
QX_MC_SLOT(get_vect_motion, 29);
QX_MC_SLOT(queue_joystick, 30);
QX_MC_SLOT(delay_motion, 31);
QX_MC_SLOT(get_delay_motion, 32);
QX_MC_SLOT(home_multiple_axes, 33);
QX_MC_SLOT(cancel_delayed_motion, 34);
QX_MC_SLOT(clamp_stage, 35);
QX_MC_SLOT(unclamp_stage, 36);
QX_MC_SLOT(enable_auto_clamp, 37);
QX_MC_SLOT(disable_auto_clamp, 38);
QX_MC_SLOT(enable_auto_focus, 39);
QX_MC_SLOT(disable_auto_focus, 40);
QX_MC_SLOT(auto_focus_zero_set, 41);
QX_MC_SLOT(auto_focus_zero_clear, 42);
QX_MC_SLOT(is_auto_focus_enabled, 43);
QX_MC_SLOT(is_auto_focus_zero_set, 44);
QX_MC_SLOT(is_stage_clamped, 45);
QX_MC_SLOT(max_axes, 46);
QX_MC_SLOT(get_supports_external_closed_loop, 47);
QX_MC_SLOT(get_external_closed_loop_enabled, 48);
QX_MC_SLOT(set_external_closed_loop_enabled, 49);
QX_MC_SLOT(get_external_closed_loop_amp_fault, 50);
QX_MC_SLOT(set_align_view_indicator, 51);
QX_MC_SLOT(close_comm, 52);
QX_MC_SLOT(open_comm, 53);
QX_MC_SLOT(clear_comm, 54);
QX_MC_STATIC_ASSERT(sizeof(mc_ops_t) == 54 * sizeof(void (*)(void)), "mc_ops has 54 slots");
#undef QX_MC_SLOT
/* @endcond */

/* The one operation table; defaults until a backend is selected.  Process-wide:
   mc_init selects the backend, mc_close and mc_reset_backend put the defaults back. */
QX_API extern mc_ops_t mc_ops;

/* Function-key label text for the controller's display. */
typedef struct mc_fkey_labels_t {
    char text[81]; /* two 40-column lines and a terminator */
} mc_fkey_labels_t;
/* Labels mc_init sends after a successful open; null by default (none sent).  The
   host owns what it points at and keeps it alive while set. */
QX_API extern mc_fkey_labels_t *mc_fkey_labels;

#define MC_SETUP_DEFAULT 0 /* mc_setup's open_flag: the only value in use */
/* @name Lifecycle
   @{ */

/* Builds and opens the record's motion controller.
   Makes the motion description si->motionCtrlInfo (from the memory hooks) unless
   the record already holds one, then runs mc_init on si->motionCtrlFile[0] (the
   configuration file; a relative name is looked up with u_find_file) and
   si->motionCtrlFile[1] (the device), and finds the home of every home type 5 axis.
   A second mc_setup closes the controller of the description it made and reuses
   the description.  A failed set-up closes the controller and releases the
   description (si->motionCtrlInfo null again).  The host releases a description
   with mc_close(si, mci), mc_release_info(mci), u_free_hook(mci) and
   si->motionCtrlInfo = NULL, or with sb_releaseCal (calibration.h) for the whole
   record.  Start-up rule: one thread, no other call on the record running.
   @param si         calibration record, read (sb_readCal) before; null: refused
   @param open_flag  handed to the controller's open as its second flag, which no
                     controller kind uses: pass MC_SETUP_DEFAULT
   @retval 0 the controller is open and registered with the device event thread
   @retval ERR_INVALID_PARAM si null, or a motionCtrlFile name missing or empty
   @retval ERR_CANT_READ_FILE the configuration file was not found
   @retval ERR_NO_MEM no memory for the description
   @retval other a code of mc_init or of the home search */
QX_API int mc_setup(sys_info_t *si, uint8_t open_flag);
/* Opens the controller of si->motionCtrlInfo (the host's record, which is zero-filled
   first, or one mc_setup made, whose controller is closed and whose description is
   released first): selects the backend by the device name, opens it, registers it
   with the device event thread and reads its axes and state.  dev_init_cntrl must
   have run before.  A failure closes whatever was reached.
   @param si          calibration record whose motionCtrlInfo is set; not null
   @param config_file motion configuration file (the motion library's own file for
                      the device "KaltraneX")
   @param device      device name: a serial port, "KaltraneX" or "PMAC..."; not null
   @param open_flag1  first flag of the backend's open (mc_setup passes 1)
   @param open_flag2  second flag of the backend's open (unused by every backend)
   @retval 0 open
   @retval ERR_INVALID_PARAM si, si->motionCtrlInfo or device null
   @retval ERR_MC_NOT_AVAIL no backend for the device name
   @retval ERR_MC_CONFIG the configuration file could not be read
   @retval other a backend code */
QX_API int mc_init(sys_info_t *si, const char *config_file, const char *device, uint8_t open_flag1,
                   uint8_t open_flag2);
/* Unregisters and closes the controller and puts the default operation table back;
   the description stays (release it with mc_release_info).  Closing a description
   with no backend does nothing.  Later position reads answer ERR_MC_NOT_AVAIL until
   mc_init opens it again.
   @param si   calibration record, handed to the backend's close (may be null)
   @param mci  the description; null: ERR_INVALID_PARAM
   @retval 0 closed, or nothing was open
   @retval ERR_INVALID_PARAM mci null
   @retval other the code of the unregistering or of the backend's close (the close
           and reset happen whatever it is) */
QX_API int mc_close(sys_info_t *si, mc_info_t *mci);
/* Fills mc_ops for the device name and sets mci->kind: "KaltraneX" (any case) the
   motion library, "PMAC..." (any case) the PMAC card, anything else the serial
   controller.  Called by mc_init; opens nothing.
   @param si      unused (may be null)
   @param mci     the description; not null
   @param device  device name; not null
   @retval 0 selected
   @retval ERR_INVALID_PARAM mci or device null
   @retval ERR_MC_NOT_AVAIL that backend is not built in */
QX_API int mc_select_backend(sys_info_t *si, mc_info_t *mci, const char *device);
/* Closes an open controller of mci (if any), puts the default operation table back
   and sets mci->kind to MC_KIND_NONE.
   @param si   handed to the backend's close (may be null)
   @param mci  the description (null: only the table is reset) */
QX_API void mc_reset_backend(sys_info_t *si, mc_info_t *mci);
/* Releases what the description owns (stacks, compensation tables) and zero-fills
   it; the handle becomes closed.  mc_init closes and frees first only a description
   it set up itself; after this call the record is the host's again (call it before
   freeing a description), and a later mc_init only zero-fills it.
   @param mci  the description (null: nothing happens); close it first (mc_close) */
QX_API void mc_release_info(mc_info_t *mci);

/* The index of the active axis with this label (case matters).
   @param mci    the description (null: not found)
   @param label  axis label, as in mc_axis_t.label
   @return the axis index 0..7, or MC_AXIS_NOT_FOUND */
QX_API uint16_t mc_find_axis(mc_info_t *mci, char label);
/* Whether the controller may move, from the state it last reported.  Controllers
   without state reports (feature 5 not supported) always may.
   @param mci  the description
   @retval 0 ready
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_MC_NEEDS_RESET MC_STATE_RESET
   @retval ERR_MC_KILL_SWITCH MC_STATE_ESTOP
   @retval ERR_MC_MISC any other state */
QX_API int mc_check_state(mc_info_t *mci);
/* Whether the controller supports a feature, by backend kind and firmware version:
   0, 1 and 3 firmware features, 2 closed-loop Z (by system number), 4 PMAC only,
   5 and 6 state reports.  The motion library supports every feature.
   @param feature        0..6 (others: 0)
   @param mci            the description (null: 0)
   @param system_number  the system's serial number (feature 2)
   @return 1 supported, 0 not */
QX_API int mc_feature_supported(int feature, mc_info_t *mci, int system_number);
/* @} */

/* @name Compensation tables
   @{ */
/* Releases an axis's command and position compensation tables (pointers nulled).
   @param mci   the description
   @param axis  0..7
   @retval 0 released (or there were none)
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_MC_INVALID_AXIS axis above 7 */
QX_API int mc_free_comp_tables(mc_info_t *mci, uint16_t axis);
/* Interpolates a compensation table linearly at x.
   @param table  finite pairs, inputs strictly increasing; not null
   @param x      input, inside the table's first and last input
   @param y      receives the output; not null
   @retval 0 *y set
   @retval ERR_INVALID_PARAM null argument, empty table, a value not finite or inputs
           not strictly increasing
   @retval ERR_PARAM_OUT_OF_RANGE x NaN or outside the table */
QX_API int mc_comp_lookup(const mc_comp_table_t *table, double x, double *y);
/* @} */

/* @name Units and positions
   @{ */
/* Counts for a value in axis units (steps x pitch x microsteps per inch, or per 360
   degrees on a rotary axis), rounded half away from zero.  No zero or compensation
   is applied.
   @param mci    the description
   @param axis   0..7
   @param value  axis units
   @return the counts; 0 for a null mci, an axis out of range or inactive, or a NaN
           value; INT32_MIN or INT32_MAX when they do not fit 32 bits */
QX_API int32_t mc_units_to_counts(mc_info_t *mci, uint16_t axis, float value);
/* Axis units for a count: through the position compensation table if any, less the
   travel zero and (active axis) the user zero; a T axis is folded into one turn
   (-180..180 when the stage has a Y axis).
   @param mci     the description
   @param axis    0..7
   @param counts  controller counts
   @return the position in axis units; MC_NO_VALUE for a null mci, an axis out of
           range, an axis without steps or pitch, or a count outside the
           compensation table */
QX_API float mc_counts_to_units(mc_info_t *mci, uint16_t axis, int32_t counts);
/* Reads positions in axis units, from the position cache or else the controller.
   @param mci   the description
   @param axis  0..7, or MC_ALL_AXES for all eight
   @param pos   receives one value, or eight for MC_ALL_AXES (MC_NO_VALUE for an
                axis without a position); set to MC_NO_VALUE first; not null
   @retval 0 read
   @retval ERR_MC_NOT_AVAIL mci null, or the controller was closed with mc_close
   @retval ERR_INVALID_PARAM pos null
   @retval ERR_MC_INVALID_AXIS axis above MC_ALL_AXES
   @retval ERR_MC_AXIS_INACTIVE the axis is not active
   @retval ERR_MC_NO_HOME the axis has not found its home
   @retval ERR_MC_GET_POS the controller gave no position for the axis
   @retval other a code of mc_check_state or of the backend's get_ipos */
QX_API int mc_get_pos(mc_info_t *mci, uint16_t axis, float *pos);
/* Reads the position of the X axis (mc_get_pos on mci->x_axis).
   @param mci  the description
   @param pos  receives the position in inches (MC_NO_VALUE on failure); may be null
   @retval 0 read
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_MC_INVALID_AXIS no X axis
   @retval ERR_MC_AXIS_INACTIVE the axis is not active
   @retval ERR_MC_NO_HOME the axis has not found its home
   @retval other a code of mc_get_pos (ERR_INVALID_PARAM for a null pos) */
QX_API int mc_get_x_pos(mc_info_t *mci, float *pos);
/* As mc_get_x_pos, for the Y axis (inches). */
QX_API int mc_get_y_pos(mc_info_t *mci, float *pos);
/* As mc_get_x_pos, for the Z axis (inches). */
QX_API int mc_get_z_pos(mc_info_t *mci, float *pos);
/* As mc_get_x_pos, for the pitch axis P (degrees). */
QX_API int mc_get_pitch_pos(mc_info_t *mci, float *pos);
/* As mc_get_x_pos, for the roll axis R (degrees). */
QX_API int mc_get_roll_pos(mc_info_t *mci, float *pos);
/* Sets an axis's velocity from a linear velocity: code = pitch x steps x microsteps
   x mult x 32768 / 8000000 x velocity, rounded.
   @param mci       the description
   @param axis      0..7
   @param velocity  axis units per second
   @param actual    receives the velocity the code gives (0 on failure); may be null
   @retval 0 set
   @retval ERR_MC_INVALID_AXIS axis above 7
   @retval ERR_PARAM_OUT_OF_RANGE the code falls outside 0..65535, or is not a number
   @retval other a code of mc_check_state or of the backend's set_velocity */
QX_API int mc_set_lin_velocity(mc_info_t *mci, uint16_t axis, float velocity, float *actual);
/* @} */

/* @name Joystick and position-report state
   @{ */
/* Saves the joystick mask on the description's stack (grown by 10 entries from the
   memory hooks when full) and switches the joysticks to mask.
   @param mci   the description
   @param mask  axes to put under joystick control, bit n = axis n (0: none)
   @retval 0 pushed and switched
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_NO_MEM the stack could not grow
   @retval other a backend code of the switch (nothing pushed) */
QX_API int mc_push_joystick(mc_info_t *mci, uint8_t mask);
/* Pops the saved joystick mask and switches the joysticks back to it.  An empty
   stack is reported through the sink and answers 0.
   @param mci  the description
   @retval 0 restored, or the stack was empty
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_INTERNAL_QX the stack index is beyond the stack
   @retval other a backend code of the switch (the entry is popped all the same) */
QX_API int mc_pop_joystick(mc_info_t *mci);
/* Saves the position-report switch on its stack and switches reports on or off.
   @param mci  the description
   @param on   non-zero: on
   @retval 0 pushed and switched
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_NO_MEM the stack could not grow
   @retval other a backend code (nothing pushed) */
QX_API int mc_push_pos_report(mc_info_t *mci, uint8_t on);
/* Pops the saved position-report switch and applies it; an empty stack answers 0.
   @param mci  the description
   @retval 0 restored, or the stack was empty
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_INTERNAL_QX the stack index is beyond the stack
   @retval other a backend code */
QX_API int mc_pop_pos_report(mc_info_t *mci);
/* Copies each axis's joystick switch (mc_axis_t.joy_on) into states.
   @param mci     the description (null: nothing written)
   @param states  receives 8 bytes, one per axis (null: nothing written) */
QX_API void mc_get_joystick_states(mc_info_t *mci, char states[8]);
/* Puts the joysticks back as mc_get_joystick_states saved them: all on at once, or
   the axes that were on queued and executed together.
   @param mci     the description
   @param states  8 bytes, one per axis, non-zero: on; not null
   @retval 0 restored
   @retval ERR_INVALID_PARAM mci or states null
   @retval other a backend code (the joystick queue is cleared) */
QX_API int mc_restore_joystick(mc_info_t *mci, const char states[8]);
/* Whether no active axis is under joystick control.
   @param mci  the description (null: 1)
   @return 1 every joystick off, 0 at least one on */
QX_API int mc_joystick_all_off(mc_info_t *mci);
/* @} */

/* @name Listings
   @{ */
/* Writes one line per active axis: label, status code and word, and the error when
   positive.
   @param mci  the description; not null
   @param out  the stream written to; not null
   @retval 0 written
   @retval ERR_INVALID_PARAM mci or out null
   @retval ERR_CANT_WRITE_FILE the stream failed
   @retval other a backend code of get_status or get_error */
QX_API int mc_show_status(mc_info_t *mci, FILE *out);
/* Prints each axis's configuration and state through the message sink.
   @param mci  the description (null: nothing printed) */
QX_API void mc_show_config(mc_info_t *mci);
/* The text of an axis status as get_status reports it (1 moving ... 7 kill switch),
   refined by the error for status 5 (invalid move).
   @param status  status value
   @param error   error value, read for status 5 only
   @return a static text, never null; "bad status value" for an unknown status */
QX_API const char *mc_status_name(uint16_t status, uint16_t error);
/* Whether every active axis has found its home, asked of the backend axis by axis.
   @param mci  the description (null: 1)
   @return 1 all homed; 0 when an axis has not, when a query fails, or when no axis
           is active */
QX_API int mc_all_axes_homed(mc_info_t *mci);
/* @} */

/* @name Serial motion controller link
   Lines of ASCII text, one checksum character ((sum of the bytes mod 256) AND 0x3F,
   OR 0x40) and LF out, CR or LF in.
   @{ */
#define MC_NOVA_LINE_MAX 128 /* the longest line accepted from the controller */
#define MC_NOVA_ACK 0x06     /* first character of the controller's acceptance */
#define MC_NOVA_NAK 0x15     /* first character of the controller's refusal */
/* The checksum character of a line.
   @param text  the line's characters; not null when n > 0
   @param n     how many of them
   @return ((sum of the n bytes) mod 256 AND 0x3F) OR 0x40 */
QX_API char mc_nova_checksum(const char *text, int n);
/* Sends one command (without checksum and line end) and waits for its ACK; NAK is
   retried, five NAKs give ERR_MC_RECV_FAILED.
   @param mci   the description of an open serial controller
   @param text  the command text; not null
   @retval 0 acknowledged
   @retval ERR_INVALID_PARAM mci or text null
   @retval ERR_MC_SEND_FAILED the line could not be written whole
   @retval ERR_MC_RECV_FAILED five NAKs, or a bad answer
   @retval ERR_MC_RECV_TIMEOUT no answer within the port's time-out */
QX_API int mc_nova_send(mc_info_t *mci, const char *text);
/* Reads one line into line, which holds MC_NOVA_LINE_MAX + 1 bytes (a longer line is
   ERR_MC_RECV_FAILED); *length is output only: the text's length (checksum removed).  mode 0: ACK/NAK; 1: the
   reply whose first two characters are code; 2: any unsolicited message (its code written to code, 3 bytes).
   state: the description's state, set by EP and EL.  Unsolicited reports (EP, EL,
   RP, RF) that are not asked for are dropped; the whole call is bounded by the
   port's read time-out (2 s when the port has none).
   @param mci     the description of an open serial controller; not null
   @param line    receives the text, terminated; not null
   @param length  receives the text's length; not null
   @param mode    0, 1 or 2
   @param code    mode 1: the two characters looked for; mode 2: receives the code;
                  may be null in mode 0 only
   @param state   receives MC_STATE_ESTOP on EP, MC_STATE_RESET on EL; may be null
   @retval 0 the line asked for
   @retval ERR_INVALID_PARAM a null argument or mode outside 0..2
   @retval ERR_MC_NAK mode 0: the controller refused
   @retval ERR_MC_RECV_FAILED bad checksum, overlong or unexpected line
   @retval ERR_MC_RECV_TIMEOUT no complete line in time, or 64 dropped reports */
QX_API int mc_nova_recv(mc_info_t *mci, char *line, int *length, int mode, char *code, int *state);
/* The name of a serial controller command.
   @param code  the command's two characters (null: unknown)
   @return a static text such as "MC_AXIS_ACCEL_CMD"; "MC_INVALID_CMD" for an unknown code */
QX_API const char *mc_nova_cmd_name(const char *code);
/* @} */

/* @name Closed-loop axes on CAN amplifiers
   Amplifier nodes by role: X 16, Y 18, Z 20, P 22, R 24.  The closed-loop switch lives
   on the Z amplifier whatever the axis.  The operations below that take an axis need
   an axis with can_closed_loop set (ERR_INTERNAL_QX otherwise, ERR_MC_NOT_AVAIL for a
   null mci); a transfer the amplifier refuses gives ERR_CAN_SDO_CLM_ERROR, a failed
   CAN call the CAN layer's code.
   @{ */
/* The amplifier node of an axis, by its role.
   @param mci   the description; not null
   @param axis  0..5
   @param node  receives the node (0 on failure); not null
   @retval 0 found
   @retval ERR_INVALID_PARAM mci or node null
   @retval ERR_MC_INVALID_AXIS axis above 5, or not the X, Y, Z, P or R axis */
QX_API int mc_ccl_axis_node(mc_info_t *mci, uint16_t axis, uint8_t *node);
/* Prepares a closed-loop axis: resets the position instrument if it reports an
   error, checks the amplifier (resetting it on a fault) and switches the closed
   loop on.  Waits up to 3 s through the replaceable clock.
   @retval 0 ready
   @retval ERR_MC_CAN_CLOSED_LOOP_DMI_INIT the position instrument stays in error
   @retval ERR_MC_CAN_CLOSED_LOOP_AMP_INIT the amplifier stays faulted
   @retval other as the section says, or a code of the position instrument node */
QX_API int mc_ccl_init(mc_info_t *mci, uint16_t axis);
/* Reads the amplifier's status; on a fault the home is no longer trusted and the
   position cache is emptied.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param allow_reset  1: reset a faulted amplifier and read again after 2 s
   @param ok           receives 1 not faulted, 0 faulted; may be null
   @retval 0 read (*ok says the outcome)
   @retval other as the section says */
QX_API int mc_ccl_amplifier_ok(mc_info_t *mci, uint16_t axis, uint8_t allow_reset, uint8_t *ok);
/* Reads the amplifier's statusword and status register, also kept in the axis
   (amp_statusword, amp_status_register, amp_status_time).
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param statusword       receives the statusword; may be null
   @param status_register  receives the status register; may be null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_ccl_get_amplifier_status(mc_info_t *mci, uint16_t axis, uint32_t *statusword,
                                       uint32_t *status_register);
/* Reads the amplifier's position window (object 0x6067), in counts.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param window  receives it; may be null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_ccl_get_amplifier_position_window(mc_info_t *mci, uint16_t axis, int32_t *window);
/* Reads the amplifier's following error (object 0x60F4), in counts.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param error  receives it; may be null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_ccl_get_amplifier_position_error(mc_info_t *mci, uint16_t axis, int32_t *error);
/* Resets a faulted amplifier: fault-reset edge on the controlword, internal
   position zeroed.
   @retval 0 sent
   @retval other as the section says */
QX_API int mc_ccl_reset_amplifier(mc_info_t *mci, uint16_t axis);
/* Reads the closed-loop switch (on the Z amplifier).
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param on  receives 1 on, 0 off; may be null
   @retval 0 read
   @retval other as the section says (ERR_MC_INVALID_AXIS without a Z axis) */
QX_API int mc_ccl_get_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t *on);
/* Switches the closed loop (on the Z amplifier).
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param on  1: on; anything else: off
   @retval 0 written
   @retval other as the section says (ERR_MC_INVALID_AXIS without a Z axis) */
QX_API int mc_ccl_set_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t on);
/* One step of a settling wait: the first call starts it; after 5 s the loop is
   opened, the following error compared with twice the position window, and the
   loop closed again.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param start    *start: wall-clock seconds of the first call of a wait (0 before
                   it); not null
   @param settled  receives 1 once settled, else 0; may be null
   @retval 0 not yet decided, or settled
   @retval ERR_INVALID_PARAM start null
   @retval ERR_MC_CAN_CLOSED_LOOP_TIMEOUT the error exceeds the window after 5 s
   @retval other as the section says */
QX_API int mc_ccl_check_settled(mc_info_t *mci, uint16_t axis, int64_t *start, uint8_t *settled);
/* Marks the closed-loop axis's home trusted (1: clears the position instrument's
   home-required flag) or not.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param ok  1: trusted; anything else: not
   @retval 0 set
   @retval other as the section says, or a code of the position instrument node */
QX_API int mc_ccl_set_home_ok(mc_info_t *mci, uint16_t axis, uint8_t ok);
/* Whether the closed-loop axis's home is trusted: marked so and the position
   instrument does not ask for a home.
   @param mci  the description
   @param axis  0..7, an axis with can_closed_loop set
   @param ok  receives 1 trusted, else 0; may be null
   @retval 0 read
   @retval other as the section says, or a code of the position instrument node */
QX_API int mc_ccl_get_home_ok(mc_info_t *mci, uint16_t axis, uint8_t *ok);
/* Switches the closed loop of the record's Z axis.
   @param si  calibration record whose zExternalClosedLoop is set and whose
              description has a closed-loop Z axis
   @param on  1: on; anything else: off
   @retval 0 written
   @retval ERR_INTERNAL_QX si null, no external closed loop, no description, or no
           closed-loop Z axis
   @retval other as the section says */
QX_API int mc_ccl_set_z_closed_loop(sys_info_t *si, uint8_t on);
/* @} */

/* @name Motion library backend (kind 3)
   @{ */
/* Loads the motion library (kept loaded once loaded): ERR_KTX_NO_DLL, ERR_KTX_FUNCTION_MAP
   or 0.
   @retval 0 loaded (or already)
   @retval ERR_KTX_NO_DLL the library could not be opened
   @retval ERR_KTX_FUNCTION_MAP a required function or a usable set of position
           readers is missing */
QX_API int mc_mwi_load(void);
/* The error code of a library status.
   @param status  status the library answered
   @return 0 for 0, the matching ERR_MC_ code (ERR_CAN_NODE_NOT_AVAIL for 276), or
           ERR_MC_MISC for a status without one */
QX_API int mc_mwi_error(int status);
/* Fills the description's axes from the open library.
   @param mci  description of an open library controller
   @retval 0 filled
   @retval ERR_MC_NOT_AVAIL mci null, the library not loaded or the handle closed */
QX_API int mc_mwi_fill_description(mc_info_t *mci);
/* Reads the home state of every library axis into the description.
   @param mci  description of an open library controller
   @retval 0 read
   @retval ERR_MC_NOT_AVAIL mci null, the library not loaded or the handle closed
   @retval other a code of mc_check_state, or mc_mwi_error of the library's answer */
QX_API int mc_update_home_states_ktx(mc_info_t *mci);
/* @} */

/* @name PMAC backend (kind 2)
   Card variables by family and id (motor families also by motor 1..8), mapped for the
   description's program version (fw_major, fw_minor).  A get passes *value as the
   default that the library returns when the card cannot deliver the variable.
   The get and put operations below answer:
   0; ERR_INVALID_PARAM (a get's value null); ERR_MC_NOT_AVAIL (mci null or closed);
   ERR_MC_WRONG_MC (not a PMAC description); ERR_MC_VAR_NOT_DEFINED (id outside the
   family); ERR_PARAM_OUT_OF_RANGE (motor outside 1..8); ERR_MC_WRONG_VERSION (the
   program version does not define the variable); ERR_PMAC_WRONG_VAR_TYPE (the
   variable is of another kind).  Ids per family: general 0..63, interrupt 0..9,
   action 0..8, joystick 0..21, configuration 0..15, motor configuration 0..50,
   motor 0..118.
   @{ */
#define MC_PMAC_GENERAL 0      /* variable family: general */
#define MC_PMAC_INTERRUPT 1    /* variable family: interrupt */
#define MC_PMAC_ACTION 2       /* variable family: action requests */
#define MC_PMAC_JOYSTICK 3     /* variable family: joystick */
#define MC_PMAC_CONFIG 4       /* variable family: configuration */
#define MC_PMAC_MOTOR_CONFIG 5 /* variable family: motor configuration, per motor */
#define MC_PMAC_MOTOR 6        /* variable family: motor, per motor */
#define MC_PMAC_LONG 0         /* variable kind: 32-bit integer */
#define MC_PMAC_DOUBLE 1       /* variable kind: double */
#define MC_PMAC_STRING 2       /* four characters in a long, the first in the low byte */
/* Where a card variable lives for one program version. */
typedef struct mc_pmac_var_t {
    char letter;     /* I, M, P or Q */
    uint32_t number; /* the variable's number */
    int kind;        /* MC_PMAC_LONG, MC_PMAC_DOUBLE or MC_PMAC_STRING */
    int defined;     /* the version defines it */
} mc_pmac_var_t;
/* Maps a family and id to the card variable for a program version.
   @param family  MC_PMAC_GENERAL .. MC_PMAC_MOTOR
   @param id      id within the family (see the section)
   @param motor   1..8 for the motor families, ignored otherwise
   @param major   program version, major
   @param minor   program version, minor
   @param var     receives the variable (defined 0 when the version lacks it); not null
   @retval 0 mapped
   @retval ERR_INVALID_PARAM var null or family outside 0..6
   @retval ERR_MC_VAR_NOT_DEFINED id outside the family
   @retval ERR_PARAM_OUT_OF_RANGE motor outside 1..8 */
QX_API int mc_pmac_map_var(int family, int id, int motor, uint16_t major, uint16_t minor, mc_pmac_var_t *var);
/* The card's device number of an open description.
   @param mci     the description
   @param device  receives the number; may be null
   @retval 0 open PMAC description
   @retval ERR_MC_NOT_AVAIL mci null or closed
   @retval ERR_MC_WRONG_MC not a PMAC description */
QX_API int mc_pmac_device(const mc_info_t *mci, int *device);
/* Reads an action variable (ids 0..8).
   @param mci  the description
   @param id  the variable's id in its family
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_action_var_long(mc_info_t *mci, int id, int32_t *value);
/* Writes an action variable (ids 0..8).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_action_var_long(mc_info_t *mci, int id, int32_t value);
/* Reads a general variable (ids 0..63).
   @param mci  the description
   @param id  the variable's id in its family
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_general_var_long(mc_info_t *mci, int id, int32_t *value);
/* Writes a general variable (ids 0..63).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_general_var_long(mc_info_t *mci, int id, int32_t value);
/* Reads an interrupt variable (ids 0..9).
   @param mci  the description
   @param id  the variable's id in its family
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_interrupt_var_long(mc_info_t *mci, int id, int32_t *value);
/* Writes an interrupt variable (ids 0..9).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_interrupt_var_long(mc_info_t *mci, int id, int32_t value);
/* Writes a joystick variable (ids 0..21).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_joy_var_long(mc_info_t *mci, int id, int32_t value);
/* Reads a configuration variable (ids 0..15) of kind MC_PMAC_LONG.
   @param mci  the description
   @param id  the variable's id in its family
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_config_var_long(mc_info_t *mci, int id, int32_t *value);
/* Reads a configuration variable of kind MC_PMAC_STRING: four characters and a
   terminator.
   @param mci  the description
   @param id  the variable's id in its family
   @param text  in: the default's four characters; out: the text; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_config_var_string(mc_info_t *mci, int id, char text[5]);
/* Reads a motor configuration variable (ids 0..50) of a motor (1..8).
   @param mci  the description
   @param id  the variable's id in its family
   @param motor  1..8
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_motor_config_var_long(mc_info_t *mci, int id, int motor, int32_t *value);
/* Reads a motor variable (ids 0..118) of kind MC_PMAC_LONG of a motor (1..8).
   @param mci  the description
   @param id  the variable's id in its family
   @param motor  1..8
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_motor_var_long(mc_info_t *mci, int id, int motor, int32_t *value);
/* Writes a motor variable of kind MC_PMAC_LONG of a motor (1..8).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_motor_var_long(mc_info_t *mci, int id, int motor, int32_t value);
/* Reads a motor variable of kind MC_PMAC_DOUBLE of a motor (1..8).
   @param mci  the description
   @param id  the variable's id in its family
   @param motor  1..8
   @param value  in: the default; out: the value; not null
   @retval 0 read
   @retval other as the section says */
QX_API int mc_pmac_get_motor_var_double(mc_info_t *mci, int id, int motor, double *value);
/* Writes a motor variable of kind MC_PMAC_DOUBLE of a motor (1..8).
   @retval 0 written
   @retval other as the section says */
QX_API int mc_pmac_put_motor_var_double(mc_info_t *mci, int id, int motor, double value);
/* Asks the card's program for an action and waits until the card takes it (and,
   with wait, until it has ended); every poll is 250 ms.
   @param mci         description of an open PMAC card
   @param action      the program's action number
   @param flag        written to the program's flag variable as 1 (non-zero) or 0
   @param wait        non-zero: also wait for the action to end
   @param timeout_ms  bound of the whole wait, in ms (polled every 250 ms)
   @retval 0 taken (and ended, with wait)
   @retval ERR_MC_COMM the card's program does not toggle its acknowledgement
   @retval ERR_MC_RECV_TIMEOUT not taken, or not ended, in time
   @retval other a code of mc_check_state or of the variable access */
QX_API int mc_pmac_run_action(mc_info_t *mci, uint32_t action, uint8_t flag, uint8_t wait, int timeout_ms);
/* Waits until the card's program reports no action running, polling every 250 ms.
   @param mci         description of an open PMAC card
   @param timeout_ms  bound of the wait, in ms
   @retval 0 no action running
   @retval ERR_MC_RECV_TIMEOUT still busy after timeout_ms
   @retval other a code of mc_check_state or of the variable access */
QX_API int mc_pmac_wait_for_action(mc_info_t *mci, int timeout_ms);
/* The card display's two 40-column lines for a label (null: blanks): always 80
   characters and a terminator, no double quote or control character.  A text of
   exactly 80 characters is taken as it is; a line break splits the lines; a longer
   text is split at a blank near its middle.
   @param text  the label (null: blanks)
   @param out   receives 80 characters and a terminator; not null
   @retval 0 formatted
   @retval ERR_INVALID_PARAM out null */
QX_API int mc_pmac_format_label(const char *text, char out[81]);
/* Reads one event from the card (0 when none).  An emergency stop or reset sets
   mci->state; the same event again within 500 ms is not reported twice.
   @param mci    description of an open PMAC card
   @param event  receives the event code (0: none); not null
   @retval 0 read
   @retval ERR_INVALID_PARAM event null
   @retval ERR_MC_NOT_AVAIL mci null or closed
   @retval ERR_MC_WRONG_MC not a PMAC description
   @retval other a code of the variable access */
QX_API int mc_pmac_read_event(mc_info_t *mci, int *event);
/* The device number a device name opens: the digits after an optional "PMAC" (any
   case); "PMAC", or a name without leading digits, gives 0.
   @param name  device name (null: -1)
   @return the number; -1 for null or a number beyond 2147483647 */
QX_API int mc_pmac_device_number(const char *name);
/* @} */

/* @name Motion commands
   Targets and positions in axis units; MC_NO_VALUE leaves an axis out.  wait: the
   joysticks and position reports are pushed off and restored after the wait;
   without it they are switched off and stay so.  Every command first checks its
   axes: ERR_MC_NOT_AVAIL for a null mci, ERR_MC_INVALID_AXIS for an axis that does
   not exist, ERR_MC_AXIS_INACTIVE for an inactive one, ERR_PARAM_OUT_OF_RANGE for a
   value that is NaN or infinite (nothing moves then); later failures are those of
   mc_points, of the waits and of the backend.
   @{ */
/* Moves the given axes together (one delayed-motion block), each by its mode:
   absolute axes to the target (plus travel zero and user zero), relative ones by it;
   then takes up the backlash of axes that have one.  Does not wait for the end.
   @param mci      the description
   @param targets  8 values by axis index, MC_NO_VALUE to leave an axis; absolute
                   targets are modified in place (zeros added); not null
   @retval 0 started
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_INVALID_PARAM targets null
   @retval ERR_MC_AXIS_INACTIVE a given axis is inactive
   @retval ERR_MC_MISC a given axis is under joystick control
   @retval ERR_PARAM_OUT_OF_RANGE a target not finite
   @retval ERR_MC_NO_HOME an absolute axis has not found its home
   @retval ERR_MC_RANGE a target outside the axis's travel
   @retval other a backend code (delayed motion cancelled) */
QX_API int mc_points(mc_info_t *mci, float targets[8]); /* targets modified in place */
/* mc_points for one axis.
   @param mci  the description
   @param axis    0..7 (ERR_MC_INVALID_AXIS otherwise)
   @param target  as in mc_points
   @retval 0 started
   @retval other as mc_points */
QX_API int mc_point(mc_info_t *mci, uint16_t axis, float target);
/* mc_points for two axes together.
   @param mci  the description
   @param axis1, axis2      0..7 (ERR_MC_INVALID_AXIS otherwise)
   @param target1, target2  as in mc_points
   @retval 0 started
   @retval other as mc_points */
QX_API int mc_coordinate(mc_info_t *mci, uint16_t axis1, uint16_t axis2, float target1, float target2);
#define MC_UNITS_AXIS 0      /* mc_move_axis_abs: value in the axis's units */
#define MC_UNITS_COUNTS (-1) /* mc_move_axis_abs: value a raw count */
/* Moves one axis to an absolute position (absolute mode is set first).
   units: MC_UNITS_AXIS (any value >= 0), value in the axis's units; MC_UNITS_COUNTS
   (any value < 0), value a raw count, which needs the axis homed (ERR_MC_NO_HOME
   otherwise).
   @param mci    the description
   @param axis   0..7
   @param units  MC_UNITS_AXIS or MC_UNITS_COUNTS
   @param value  the target; NaN or beyond the float range: ERR_PARAM_OUT_OF_RANGE
   @param wait   non-zero: wait until the axis stops
   @retval 0 moved (and stopped, with wait)
   @retval other as the section says */
QX_API int mc_move_axis_abs(mc_info_t *mci, uint16_t axis, int units, double value, uint8_t wait);
/* Moves X and Y to absolute positions (inches); one given alone moves that axis
   alone.
   @param mci  the description
   @param x, y  targets; MC_NO_VALUE (or any value >= FLT_MAX) leaves the axis
   @param wait  non-zero: wait until both stop
   @retval 0 moved
   @retval ERR_PARAM_OUT_OF_RANGE neither given, or a given one not finite
   @retval other as the section says */
QX_API int mc_move_xy_abs(mc_info_t *mci, double x, double y, uint8_t wait);
/* Moves roll and pitch to absolute positions (degrees), together.
   @param mci  the description
   @param roll, pitch  targets; MC_NO_VALUE leaves the axis
   @param wait         non-zero: wait until both stop
   @retval 0 moved
   @retval ERR_PARAM_OUT_OF_RANGE neither given, or a given one not finite
   @retval other as the section says */
QX_API int mc_move_rp_abs(mc_info_t *mci, double roll, double pitch, uint8_t wait);
/* Moves Z to an absolute position (inches).
   @param mci  the description
   @param z     target
   @param wait  non-zero: wait until it stops
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_move_z_abs(mc_info_t *mci, double z, uint8_t wait);
/* Moves T to an absolute position (degrees).
   @param mci  the description
   @param t     target
   @param wait  non-zero: wait until it stops
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_move_t_abs(mc_info_t *mci, double t, uint8_t wait);
/* Moves roll and pitch by relative amounts (degrees), together.  A backlash of the
   same sign as its change is overshot and taken back after the axis stops.
   @param mci  the description
   @param roll_delta, pitch_delta        changes; 0 or MC_NO_VALUE leaves the axis
   @param roll_backlash, pitch_backlash  take-up, degrees
   @param wait  non-zero: wait until both stop
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_adjust_tilt(mc_info_t *mci, double roll_delta, double pitch_delta, double roll_backlash,
                          double pitch_backlash, uint8_t wait);
/* Moves roll by a relative amount (degrees), with backlash take-up as
   mc_adjust_tilt.  A delta of 0 does nothing.
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_adjust_roll(mc_info_t *mci, double delta, double backlash, uint8_t wait);
/* Moves pitch by a relative amount (degrees), with backlash take-up as
   mc_adjust_tilt.  A delta of 0 does nothing.
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_adjust_pitch(mc_info_t *mci, double delta, double backlash, uint8_t wait);
/* Moves Z by a relative amount and waits until it stops.
   @param mci  the description
   @param delta_microinch  the change in microinches; 0 does nothing
   @retval 0 moved
   @retval other as the section says */
QX_API int mc_adjust_focus(mc_info_t *mci, double delta_microinch);
/* Whether a value lies in an axis's travel (1e-6 of slack).  Home type 5 axes,
   axes with min == max and values >= FLT_MAX always do.
   @return 1 inside, 0 outside, NaN, null mci or axis above 7 */
QX_API int mc_in_travel_range(mc_info_t *mci, uint16_t axis, float value);
/* Waits until an axis (or every moved axis) stops.
   No time limit of its own: only the abort hook, a controller error or the kill
   switch end a wait on a moving axis.
   @param mci   the description
   @param axis  0..7, or MC_ALL_AXES
   @retval 0 stopped
   @retval ERR_MC_NOT_AVAIL mci null
   @retval ERR_MC_INVALID_AXIS axis above MC_ALL_AXES
   @retval ERR_MC_AXIS_INACTIVE the axis is inactive
   @retval ERR_MC_MISC the axis is under joystick control
   @retval ERR_SKYPORT_ABORTED the host's abort hook asked to stop (every axis stopped)
   @retval ERR_MC_KILL_SWITCH an axis reported the kill switch
   @retval other a backend code */
QX_API int mc_wait_for_stop(mc_info_t *mci, uint16_t axis);
/* Waits until X and Y (those that exist) stop.
   @retval 0 stopped
   @retval ERR_MC_INVALID_AXIS neither exists
   @retval other as mc_wait_for_stop */
QX_API int mc_wait_xy(mc_info_t *mci);
/* Waits until roll and pitch stop.
   @retval 0 stopped
   @retval other as the section says and mc_wait_for_stop */
QX_API int mc_wait_rp(mc_info_t *mci);
/* Waits until Z stops.
   @retval 0 stopped
   @retval other as the section says and mc_wait_for_stop */
QX_API int mc_wait_z(mc_info_t *mci);
/* Waits until T stops.
   @retval 0 stopped
   @retval other as the section says and mc_wait_for_stop */
QX_API int mc_wait_t(mc_info_t *mci);
/* @} */

/* @name Zero references
   A user zero is subtracted from every position read of its axis; it needs an
   active axis with a home type that has found its home.  Answers: ERR_MC_NOT_AVAIL
   (null mci), ERR_MC_INVALID_AXIS (no such axis), ERR_MC_AXIS_INACTIVE,
   ERR_MC_NO_HOME (home type 0), ERR_MC_AXIS_NOT_HOMED (home not found).
   @{ */
/* Sets an axis's user zero to value (axis units).
   @param mci  the description
   @param axis  0..7
   @param value  the zero, axis units
   @retval 0 set
   @retval other as the section says */
QX_API int mc_set_user_zero(mc_info_t *mci, uint16_t axis, float value);
/* Clears an axis's user zero.
   @param mci  the description
   @param axis  0..7
   @retval 0 cleared
   @retval ERR_MC_NOT_AVAIL, ERR_MC_INVALID_AXIS, ERR_MC_AXIS_INACTIVE as the section says */
QX_API int mc_clear_user_zero(mc_info_t *mci, uint16_t axis);
/* Makes Z's current position its user zero (joysticks off for the read).  A failed
   read keeps the old zero.
   @retval 0 set
   @retval other as the section says, a code of mc_check_state or of mc_get_pos */
QX_API int mc_set_focus_zero(mc_info_t *mci);
/* Sets Z's user zero to value (inches).
   @retval 0 set
   @retval other as the section says */
QX_API int mc_set_focus_zero_to(mc_info_t *mci, float value);
/* Clears Z's user zero.
   @retval 0 cleared
   @retval other as mc_clear_user_zero */
QX_API int mc_unset_focus_zero(mc_info_t *mci);
/* Makes the current roll and pitch positions (those that exist) their user zeros.
   @retval 0 set
   @retval ERR_MC_INVALID_AXIS neither axis exists
   @retval ERR_MC_SET_ZERO an axis has no home type
   @retval other as the section says, a code of mc_check_state or of mc_get_pos */
QX_API int mc_set_tilt_zero(mc_info_t *mci);
/* Sets the pitch and roll user zeros (degrees); both axes must exist.
   @retval 0 set
   @retval other as the section says */
QX_API int mc_set_tilt_zero_to(mc_info_t *mci, float pitch_zero, float roll_zero);
/* Clears the pitch and roll user zeros; both axes must exist and be active.
   @retval 0 cleared
   @retval other as the section says */
QX_API int mc_unset_tilt_zero(mc_info_t *mci);
/* An axis's user zero.
   @return the zero in axis units; 0 for null mci, axis above 7 or an inactive axis */
QX_API float mc_get_user_zero(mc_info_t *mci, uint16_t axis);
/* Z's user zero (inches); 0 as mc_get_user_zero. */
QX_API float mc_get_focus_zero(mc_info_t *mci);
/* Pitch's user zero (degrees); 0 as mc_get_user_zero. */
QX_API float mc_get_pitch_zero(mc_info_t *mci);
/* Roll's user zero (degrees); 0 as mc_get_user_zero. */
QX_API float mc_get_roll_zero(mc_info_t *mci);
/* Whether an axis's user zero is set.
   @return 1 set, 0 not (also for null mci, axis above 7 or an inactive axis) */
QX_API int mc_is_user_zero_set(mc_info_t *mci, uint16_t axis);
/* Whether Z's user zero is set (as mc_is_user_zero_set). */
QX_API int mc_is_focus_zero_set(mc_info_t *mci);
/* Whether pitch's user zero is set (as mc_is_user_zero_set). */
QX_API int mc_is_pitch_zero_set(mc_info_t *mci);
/* Whether roll's user zero is set (as mc_is_user_zero_set). */
QX_API int mc_is_roll_zero_set(mc_info_t *mci);
/* @} */

/* @name Homing groups
   @{ */
/* Z's home type; a type 5 on a Z-range system with closed-loop Z (feature 2) reads 1.
   @param mci  the description
   @param system_number  the system's serial number
   @return the home type; 0 for null mci or no active Z axis */
QX_API int16_t mc_get_z_home_type(mc_info_t *mci, int system_number);
/* Homes X, Y, T, B and A (those present) through the backend.
   @retval 0 homed
   @retval other a code of mc_check_state or a backend code */
QX_API int mc_home_stage_axes(mc_info_t *mci);
/* Homes roll and pitch through the backend.
   @retval 0 homed
   @retval ERR_MC_NOT_AVAIL mci null
   @retval other a backend code */
QX_API int mc_home_tilt(mc_info_t *mci);
/* Homes Z, X, Y, T, B, A, P and R (those present) through the backend.
   @param mci  the description
   @param flag  handed to the backend's home_multiple_axes
   @retval 0 homed
   @retval ERR_MC_NOT_AVAIL mci null
   @retval other a backend code */
QX_API int mc_home_all_axes(mc_info_t *mci, int flag);
/* Homes Z as the system type asks (on the controller, a home search, or a focus
   zero when already homed), then reads the position instrument for a Z of home
   type 5 and makes its negated reading (inches) the focus zero.
   @param si   calibration record; not null
   @param mci  the description
   @retval 0 homed
   @retval ERR_INVALID_PARAM si null
   @retval other a code of mc_check_state, the backend, the position read or the zero */
QX_API int mc_smart_z_home(sys_info_t *si, mc_info_t *mci);
/* Switches Z's external closed loop.  Without a description (null) the switch goes
   to the Z amplifier (node 20) over CAN.
   @param mci     the description, or null
   @param enable  non-zero: on
   @retval 0 switched
   @retval ERR_MC_INVALID_AXIS the description has no Z axis
   @retval ERR_CAN_SDO_CLM_ERROR the amplifier refused the write
   @retval other a backend or CAN layer code */
QX_API int mc_set_z_external_closed_loop_enabled(mc_info_t *mci, uint8_t enable);
/* @} */

/* @name Coordinate-pair files
   @{ */
/* Reads a file of "x y" pairs (blank or comma separated; '#' lines and blank lines
   skipped) into out, resized through the memory hooks; release it with
   u_array_pair_f32_free.  Lines over 512 characters are refused.
   @param path  the file; not null
   @param out   receives the pairs (freed on failure); not null
   @retval 0 read, at least one pair
   @retval ERR_INVALID_PARAM path or out null
   @retval ERR_CANT_OPEN_FILE the file cannot be opened
   @retval ERR_CANT_READ_FILE a bad or overlong line, a read error, no pair, or no
           memory (the line is printed through the sink) */
QX_API int u_read_pair_file(const char *path, u_array_pair_f32_t *out);
/* Writes the pairs, one per line.  Replaces the target only by a complete file.
   @param path  the file; not null
   @param in    the pairs (n >= 0, data not null when n > 0); not null
   @retval 0 written
   @retval ERR_INVALID_PARAM a null argument or a bad array
   @retval ERR_CANT_OPEN_FILE the file cannot be created, or the target is refused
   @retval ERR_CANT_WRITE_FILE a write failed (the old file untouched) */
QX_API int u_write_pair_file(const char *path, const u_array_pair_f32_t *in);
/* @} */

/* @name Motion configuration file
   @{ */
/* One axis as the motion configuration file describes it (the same meanings as in
   mc_axis_t). */
typedef struct mc_config_axis_t {
    char label;           /* axis label; 0 = unlabelled */
    uint8_t defined;      /* non-zero: the file has a block for this axis */
    int16_t active;       /* non-zero: the axis is present */
    int16_t limit_sw;     /* non-zero: limit switches */
    int16_t home_type;    /* home type; 0: none */
    int32_t steps;        /* motor steps per revolution */
    float pitch;          /* revolutions per inch or gear ratio */
    uint16_t mult;        /* rate multiplier (default 16) */
    int16_t version;      /* axis version */
    float home_limit_pos; /* home limit position; MC_NO_VALUE: not given */
    int16_t prog_accel;   /* acceleration code (default 50) */
    uint16_t prog_rate;   /* velocity code (default 8000) */
    /* @{ Travel zero, lower and upper limit, axis units (min == max: no limit). */
    float zero, min, max;
    /* @} */
    uint16_t microsteps;     /* microsteps per step (default 1) */
    int16_t motor_num;       /* motor number */
    int16_t pmac_board;      /* PMAC board */
    uint8_t can_closed_loop; /* non-zero: closed loop on a CAN amplifier */
    uint8_t group;           /* 0 unset; renumbered to the first member's index + 1 */
    uint8_t enc_axis_num;    /* 255 none */
    uint8_t own_servo;       /* PID_ keywords given */
    sb_pid_vals_t servo;     /* own values, or the calibration's for the label */
    char *comp_file;         /* AXIS_COMP, or the calibration's name; from the memory hooks */
} mc_config_axis_t;

/* A motion configuration file as read; release it with mc_config_free. */
typedef struct mc_config_t {
    char config_name[MC_CONFIG_NAME_SIZE]; /* CONFIG name ("default" when none) */
    /* Version on the CONFIG line. */
    uint16_t config_major, config_minor; /* major, minor */
    /* @{ Global options (ZT8_DISABLE, SCLK_TYPE, Z_ENC_TYPE, the two LCDMI values,
       EIB_DISABLE); 0 when not given. */
    uint8_t zt8_disable, sclk_type, z_enc_type, lcdmi_x, lcdmi_y, eib_disable;
    /* @} */
    mc_config_axis_t axis[MC_MAX_AXES]; /* the axes by index */
    int enc_table_entries;              /* ENC_TABLE lines read */
} mc_config_t;

/* Fills out with the defaults of a file that says nothing: name "default", labels
   X Y Z P R T for axes 0..5, nothing active, no compensation file.
   @param out  the record (null: nothing happens); what it held is not released */
QX_API void mc_config_defaults(mc_config_t *out);
/* Releases the compensation file names (out stays usable).
   @param cfg  the record (null: nothing happens) */
QX_API void mc_config_free(mc_config_t *cfg);
/* Reads against calibration slot 0, read first (default file) when it has not been
   read yet.  The result owns memory: release it with mc_config_free, also after a
   failure.
   @param path  the file; not null
   @param out   receives the configuration; not null
   @retval 0 read
   @retval ERR_INVALID_PARAM path or out null
   @retval ERR_CANT_OPEN_FILE the file cannot be opened
   @retval ERR_CANT_READ_FILE a read error
   @retval ERR_PREMATURE_EOF the file ends early
   @retval ERR_CORRUPT_DATA_FILE a line or an axis that makes no sense
   @retval ERR_PARAM_OUT_OF_RANGE a value out of its range (printed with its line)
   @retval ERR_NO_MEM no memory
   @retval other a code of sb_readCal for slot 0 */
QX_API int mc_read_config(const char *path, mc_config_t *out);
/* Reads against the given calibration record (null: its reset values), which is
   never read here.
   @param path  the file; not null
   @param out   receives the configuration; not null
   @param cal   calibration record supplying servo values and compensation names
   @retval 0 read
   @retval other as mc_read_config, without the sb_readCal codes */
QX_API int mc_read_config_cal(const char *path, mc_config_t *out, const sys_info_t *cal);
/* The token of a configuration keyword; word is upper-cased in place.
   @param word  the keyword, terminated (null or empty: blank)
   @return 0 blank (null, empty, or a newline first), 6 comment ('#' first), 1 an
           unknown word, otherwise the keyword's token */
QX_API int mc_config_keyword(char *word);
/* The keyword of a token.
   @param token  a token of mc_config_keyword
   @return the keyword's static text ("#" for the comment token), or null for a token
           without one */
QX_API const char *mc_config_keyword_name(int token);
/* Reads a configuration file (against calibration slot 0, as mc_read_config) into a
   description's axes and settings.
   @param mci   the description; not null
   @param path  the file; not null
   @retval 0 loaded
   @retval ERR_INVALID_PARAM mci null
   @retval ERR_MC_CONFIG slot 0 could not be read, or the file not (any reason) */
QX_API int mc_load_config(mc_info_t *mci, const char *path);
/* @} */

QX_END_DECLS

#endif
