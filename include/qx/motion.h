/* Motion control: the controller description, the backend operation table that every
   controller access goes through, the motion configuration file, unit conversion,
   position reads, state stacks, listings and coordinate-pair files. */
#ifndef QX_MOTION_H
#define QX_MOTION_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/export.h"

QX_BEGIN_DECLS

#ifdef __cplusplus
#define QX_MC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QX_MC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define MC_MAX_AXES 8
#define MC_ALL_AXES 8   /* axis index: every axis */
#define MC_CONTROLLER 9 /* axis index of status and error queries: the controller */
#define MC_AXIS_NOT_FOUND 0xFFFF
#define MC_NO_VALUE 3.4028235e38f /* "no value" in positions and targets */
#define MC_IPOS_EMPTY 0x0FFFFFFF  /* empty position cache */
#define MC_MODE_UNSET 0xFFFF
#define MC_CONFIG_NAME_SIZE 16

/* Backend kinds */
#define MC_KIND_NONE 0
#define MC_KIND_SERIAL 1
#define MC_KIND_PMAC 2
#define MC_KIND_LIBRARY 3

/* Controller states */
#define MC_STATE_READY 0
#define MC_STATE_RESET 1
#define MC_STATE_ESTOP 2

/* A compensation table: pairs {input, output} sorted by strictly increasing input. */
typedef u_array_pair_f32_t mc_comp_table_t;

typedef struct mc_axis_t {
    char label; /* 0 = unlabelled */
    int16_t active;
    int32_t steps;
    float pitch;
    uint16_t mult;
    int16_t version;
    int16_t limit_sw;
    int16_t home_type;
    float home_limit_pos;
    int16_t prog_accel;
    uint16_t prog_rate;
    float zero;
    float min, max;
    int16_t mode; /* 1 absolute, 0 relative, (int16_t)0xFFFF unset */
    uint8_t home;
    uint8_t joy_on;
    uint8_t moved;
    uint8_t pos_report;
    int32_t ipos; /* MC_IPOS_EMPTY: unknown */
    float pos_rep;
    mc_comp_table_t *cmd_comp_table; /* owned */
    mc_comp_table_t *pos_comp_table; /* owned */
    float backlash;
    float user_zero;
    int16_t motor_num;
    int16_t pmac_board;
    uint16_t microsteps;
    uint8_t user_zero_set;
    uint8_t can_closed_loop;
    uint32_t amp_statusword;
    uint32_t amp_status_register;
    int64_t amp_status_time;
    uint8_t home_ok;
} mc_axis_t;

typedef struct mc_info_t {
    qx_handle_t handle; /* QX_INVALID_HANDLE when closed */
    char config_name[MC_CONFIG_NAME_SIZE];
    uint16_t config_major, config_minor;
    uint16_t fw_major, fw_minor;
    mc_axis_t axis[MC_MAX_AXES];
    uint16_t x_axis, y_axis, z_axis, r_axis, p_axis, t_axis, a_axis, a_small_axis, b_axis, b_small_axis;
    uint16_t settle_ms;
    uint8_t joy_mask;
    uint8_t *joystick_stack; /* from the memory hooks; owned */
    int joy_stack_index;
    int joy_stack_size;
    uint8_t pos_report_on;
    uint8_t *pos_report_stack; /* owned */
    int pos_report_stack_index;
    int pos_report_stack_size;
    qx_handle_t event_handle;
    uint8_t zt8_disable, sclk_type, z_enc_type, lcdmi_x, lcdmi_y, eib_disable;
    int kind;
    int state;
} mc_info_t;

/* The backend operation table.  Hosts call the slots directly, so each slot's place
   is fixed (slot n at pointer position n - 1). */
typedef struct mc_ops_t {
    int (*get_axis_config)(mc_info_t *mci, uint16_t axis, int16_t *config);                 /* 1 */
    int (*set_accel)(mc_info_t *mci, uint16_t axis, uint16_t code);                         /* 2 */
    int (*set_velocity)(mc_info_t *mci, uint16_t axis, uint16_t code);                      /* 3 */
    int (*set_ss_vel)(mc_info_t *mci, uint16_t axis, uint16_t code);                        /* 4 */
    int (*set_mode)(mc_info_t *mci, uint16_t axis, uint16_t mode);                          /* 5 */
    int (*enable_fkey)(mc_info_t *mci);                                                     /* 6 */
    int (*disable_fkey)(mc_info_t *mci);                                                    /* 7 */
    int (*enable_joystick)(mc_info_t *mci, uint16_t axis);                                  /* 8 */
    int (*disable_joystick)(mc_info_t *mci, uint16_t axis);                                 /* 9 */
    int (*enable_pos_report)(mc_info_t *mci);                                               /* 10 */
    int (*disable_pos_report)(mc_info_t *mci);                                              /* 11 */
    int (*move)(mc_info_t *mci, uint16_t axis, float value);                                /* 12 */
    int (*reserved13)(void);                                                                /* 13 */
    int (*stop)(mc_info_t *mci, uint16_t axis);                                             /* 14 */
    int (*get_status)(mc_info_t *mci, uint16_t axis, uint16_t *status);                     /* 15 */
    int (*get_error)(mc_info_t *mci, uint16_t axis, uint16_t *error);                       /* 16 */
    int (*get_ipos)(mc_info_t *mci, uint16_t axis, int32_t *counts);                        /* 17 */
    int (*get_revision)(mc_info_t *mci, uint16_t *major, uint16_t *minor);                  /* 18 */
    int (*fkey_label)(mc_info_t *mci, const char *labels);                                  /* 19 */
    int (*z_home)(mc_info_t *mci, int system_number);                                       /* 20 */
    int (*find_home)(mc_info_t *mci, uint16_t axis);                                        /* 21 */
    int (*get_event)(mc_info_t *mci, int *event, int *data);                                /* 22 */
    int (*process_events)(mc_info_t *mci);                                                  /* 23 */
    int (*get_config)(mc_info_t *mci, char *name, uint16_t *major, uint16_t *minor);        /* 24 */
    int (*home_state)(mc_info_t *mci, uint16_t axis, uint16_t *found);                      /* 25 */
    int (*axis_pos_report)(mc_info_t *mci, uint16_t axis, uint8_t on);                      /* 26 */
    int (*controller_family)(void);                                                         /* 27 */
    int (*vect_motion)(mc_info_t *mci, uint8_t on);                                         /* 28 */
    int (*get_vect_motion)(mc_info_t *mci, uint8_t *on);                                    /* 29 */
    int (*queue_joystick)(mc_info_t *mci, uint16_t axis, int op);                           /* 30 */
    int (*delay_motion)(mc_info_t *mci, uint8_t on);                                        /* 31 */
    int (*get_delay_motion)(mc_info_t *mci, uint8_t *on);                                   /* 32 */
    int (*home_multiple_axes)(mc_info_t *mci, uint16_t *axes, int count, int arg);          /* 33 */
    int (*cancel_delayed_motion)(mc_info_t *mci);                                           /* 34 */
    int (*clamp_stage)(mc_info_t *mci, uint16_t axis);                                      /* 35 */
    int (*unclamp_stage)(mc_info_t *mci, uint16_t axis);                                    /* 36 */
    int (*enable_auto_clamp)(mc_info_t *mci);                                               /* 37 */
    int (*disable_auto_clamp)(mc_info_t *mci);                                              /* 38 */
    int (*enable_auto_focus)(mc_info_t *mci);                                               /* 39 */
    int (*disable_auto_focus)(mc_info_t *mci);                                              /* 40 */
    int (*auto_focus_zero_set)(mc_info_t *mci);                                             /* 41 */
    int (*auto_focus_zero_clear)(mc_info_t *mci);                                           /* 42 */
    int (*is_auto_focus_enabled)(mc_info_t *mci, uint8_t *out);                             /* 43 */
    int (*is_auto_focus_zero_set)(mc_info_t *mci, uint8_t *out);                            /* 44 */
    int (*is_stage_clamped)(mc_info_t *mci, uint16_t axis, uint8_t *out);                   /* 45 */
    int (*max_axes)(void);                                                                  /* 46 */
    int (*get_supports_external_closed_loop)(mc_info_t *mci, uint16_t axis, uint8_t *out);  /* 47 */
    int (*get_external_closed_loop_enabled)(mc_info_t *mci, uint16_t axis, uint8_t *out);   /* 48 */
    int (*set_external_closed_loop_enabled)(mc_info_t *mci, uint16_t axis, uint8_t on);     /* 49 */
    int (*get_external_closed_loop_amp_fault)(mc_info_t *mci, uint16_t axis, uint8_t *out); /* 50 */
    int (*set_align_view_indicator)(mc_info_t *mci, int indicator);                         /* 51 */
    int (*close_comm)(sys_info_t *si, mc_info_t *mci);                                      /* 52 */
    int (*open_comm)(sys_info_t *si, const char *name, uint8_t flag1, uint8_t flag2);       /* 53 */
    int (*clear_comm)(qx_handle_t handle);                                                  /* 54 */
} mc_ops_t;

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

/* The one operation table; defaults until a backend is selected. */
QX_API extern mc_ops_t mc_ops;

/* Function-key label text the host may set (null by default). */
typedef struct mc_fkey_labels_t {
    char text[81];
} mc_fkey_labels_t;
QX_API extern mc_fkey_labels_t *mc_fkey_labels;

#define MC_SETUP_DEFAULT 0 /* mc_setup's open_flag: the only value in use */
/* ---- Lifecycle -------------------------------------------------------------------
   mc_setup builds the record's motion description (si->motionCtrlInfo, from the
   memory hooks) from motionCtrlFile and initialises it; a second mc_setup closes the
   controller of the description it made and reuses the description.  A failed
   set-up releases it (si->motionCtrlInfo null again).  The host releases it with
   mc_close(si, mci), mc_release_info(mci), u_free_hook(mci) and
   si->motionCtrlInfo = NULL, or with sb_releaseCal (calibration.h) for the whole
   record.  open_flag is handed to the controller's open as its second flag, which
   no controller kind uses: pass MC_SETUP_DEFAULT. */
QX_API int mc_setup(sys_info_t *si, uint8_t open_flag);
/* dev_init_cntrl must have run before: the controller registers with the device
   event thread. */
QX_API int mc_init(sys_info_t *si, const char *config_file, const char *device, uint8_t open_flag1,
                   uint8_t open_flag2);
QX_API int mc_close(sys_info_t *si, mc_info_t *mci);
QX_API int mc_select_backend(sys_info_t *si, mc_info_t *mci, const char *device);
QX_API void mc_reset_backend(sys_info_t *si, mc_info_t *mci);
/* Releases what the description owns (stacks, compensation tables) and zero-fills
   it; the handle becomes closed.  mc_init closes and frees first only a description
   it set up itself; after this call the record is the host's again (call it before
   freeing a description), and a later mc_init only zero-fills it. */
QX_API void mc_release_info(mc_info_t *mci);

QX_API uint16_t mc_find_axis(mc_info_t *mci, char label);
QX_API int mc_check_state(mc_info_t *mci);
QX_API int mc_feature_supported(int feature, mc_info_t *mci, int system_number);

/* ---- Compensation tables ----------------------------------------------------------- */
QX_API int mc_free_comp_tables(mc_info_t *mci, uint16_t axis);
QX_API int mc_comp_lookup(const mc_comp_table_t *table, double x, double *y);

/* ---- Units and positions ----------------------------------------------------------- */
QX_API int32_t mc_units_to_counts(mc_info_t *mci, uint16_t axis, float value);
QX_API float mc_counts_to_units(mc_info_t *mci, uint16_t axis, int32_t counts);
QX_API int mc_get_pos(mc_info_t *mci, uint16_t axis, float *pos);
QX_API int mc_get_x_pos(mc_info_t *mci, float *pos);
QX_API int mc_get_y_pos(mc_info_t *mci, float *pos);
QX_API int mc_get_z_pos(mc_info_t *mci, float *pos);
QX_API int mc_get_pitch_pos(mc_info_t *mci, float *pos);
QX_API int mc_get_roll_pos(mc_info_t *mci, float *pos);
QX_API int mc_set_lin_velocity(mc_info_t *mci, uint16_t axis, float velocity, float *actual);

/* ---- Joystick and position-report state ---------------------------------------------- */
QX_API int mc_push_joystick(mc_info_t *mci, uint8_t mask);
QX_API int mc_pop_joystick(mc_info_t *mci);
QX_API int mc_push_pos_report(mc_info_t *mci, uint8_t on);
QX_API int mc_pop_pos_report(mc_info_t *mci);
QX_API void mc_get_joystick_states(mc_info_t *mci, char states[8]);
QX_API int mc_restore_joystick(mc_info_t *mci, const char states[8]);
QX_API int mc_joystick_all_off(mc_info_t *mci);

/* ---- Listings ------------------------------------------------------------------------ */
QX_API int mc_show_status(mc_info_t *mci, FILE *out);
QX_API void mc_show_config(mc_info_t *mci);
QX_API const char *mc_status_name(uint16_t status, uint16_t error);
QX_API int mc_all_axes_homed(mc_info_t *mci);

/* ---- Serial motion controller link ---------------------------------------------------
   Lines of ASCII text, one checksum character ((sum of the bytes mod 256) AND 0x3F,
   OR 0x40) and LF out, CR or LF in. */
#define MC_NOVA_LINE_MAX 128 /* the longest line accepted from the controller */
#define MC_NOVA_ACK 0x06
#define MC_NOVA_NAK 0x15
QX_API char mc_nova_checksum(const char *text, int n);
/* Sends one command (without checksum and line end) and waits for its ACK; NAK is
   retried, five NAKs give ERR_MC_RECV_FAILED. */
QX_API int mc_nova_send(mc_info_t *mci, const char *text);
/* Reads one line into line, which holds MC_NOVA_LINE_MAX + 1 bytes (a longer line is
   ERR_MC_RECV_FAILED); *length is output only: the text's length (checksum removed).  mode 0: ACK/NAK; 1: the
   reply whose first two characters are code; 2: any unsolicited message (its code written to code, 3 bytes).
   state: the description's state, set by EP and EL. */
QX_API int mc_nova_recv(mc_info_t *mci, char *line, int *length, int mode, char *code, int *state);
QX_API const char *mc_nova_cmd_name(const char *code);

/* ---- Closed-loop axes on CAN amplifiers ---------------------------------------------
   Amplifier nodes by role: X 16, Y 18, Z 20, P 22, R 24.  The closed-loop switch lives
   on the Z amplifier whatever the axis. */
QX_API int mc_ccl_axis_node(mc_info_t *mci, uint16_t axis, uint8_t *node);
QX_API int mc_ccl_init(mc_info_t *mci, uint16_t axis);
QX_API int mc_ccl_amplifier_ok(mc_info_t *mci, uint16_t axis, uint8_t allow_reset, uint8_t *ok);
QX_API int mc_ccl_get_amplifier_status(mc_info_t *mci, uint16_t axis, uint32_t *statusword,
                                       uint32_t *status_register);
QX_API int mc_ccl_get_amplifier_position_window(mc_info_t *mci, uint16_t axis, int32_t *window);
QX_API int mc_ccl_get_amplifier_position_error(mc_info_t *mci, uint16_t axis, int32_t *error);
QX_API int mc_ccl_reset_amplifier(mc_info_t *mci, uint16_t axis);
QX_API int mc_ccl_get_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t *on);
QX_API int mc_ccl_set_closed_loop(mc_info_t *mci, uint16_t axis, uint8_t on);
/* *start: wall-clock seconds of the first call of a wait (0 before it). */
QX_API int mc_ccl_check_settled(mc_info_t *mci, uint16_t axis, int64_t *start, uint8_t *settled);
QX_API int mc_ccl_set_home_ok(mc_info_t *mci, uint16_t axis, uint8_t ok);
QX_API int mc_ccl_get_home_ok(mc_info_t *mci, uint16_t axis, uint8_t *ok);
QX_API int mc_ccl_set_z_closed_loop(sys_info_t *si, uint8_t on);

/* ---- Motion library backend (kind 3) ------------------------------------------------ */
/* Loads the motion library (kept loaded once loaded): ERR_KTX_NO_DLL, ERR_KTX_FUNCTION_MAP
   or 0. */
QX_API int mc_mwi_load(void);
/* The error code of a library status. */
QX_API int mc_mwi_error(int status);
/* Fills the description's axes from the open library. */
QX_API int mc_mwi_fill_description(mc_info_t *mci);
/* Reads the home state of every library axis into the description. */
QX_API int mc_update_home_states_ktx(mc_info_t *mci);

/* ---- PMAC backend (kind 2) --------------------------------------------------------
   Card variables by family and id (motor families also by motor 1..8), mapped for the
   description's program version (fw_major, fw_minor).  A get passes *value as the
   default that the library returns when the card cannot deliver the variable. */
#define MC_PMAC_GENERAL 0
#define MC_PMAC_INTERRUPT 1
#define MC_PMAC_ACTION 2
#define MC_PMAC_JOYSTICK 3
#define MC_PMAC_CONFIG 4
#define MC_PMAC_MOTOR_CONFIG 5
#define MC_PMAC_MOTOR 6
#define MC_PMAC_LONG 0
#define MC_PMAC_DOUBLE 1
#define MC_PMAC_STRING 2 /* four characters in a long, the first in the low byte */
typedef struct mc_pmac_var_t {
    char letter; /* I, M, P or Q */
    uint32_t number;
    int kind;    /* MC_PMAC_LONG, MC_PMAC_DOUBLE or MC_PMAC_STRING */
    int defined; /* the version defines it */
} mc_pmac_var_t;
QX_API int mc_pmac_map_var(int family, int id, int motor, uint16_t major, uint16_t minor, mc_pmac_var_t *var);
/* The card's device number of an open description. */
QX_API int mc_pmac_device(const mc_info_t *mci, int *device);
QX_API int mc_pmac_get_action_var_long(mc_info_t *mci, int id, int32_t *value);
QX_API int mc_pmac_put_action_var_long(mc_info_t *mci, int id, int32_t value);
QX_API int mc_pmac_get_general_var_long(mc_info_t *mci, int id, int32_t *value);
QX_API int mc_pmac_put_general_var_long(mc_info_t *mci, int id, int32_t value);
QX_API int mc_pmac_get_interrupt_var_long(mc_info_t *mci, int id, int32_t *value);
QX_API int mc_pmac_put_interrupt_var_long(mc_info_t *mci, int id, int32_t value);
QX_API int mc_pmac_put_joy_var_long(mc_info_t *mci, int id, int32_t value);
QX_API int mc_pmac_get_config_var_long(mc_info_t *mci, int id, int32_t *value);
QX_API int mc_pmac_get_config_var_string(mc_info_t *mci, int id, char text[5]);
QX_API int mc_pmac_get_motor_config_var_long(mc_info_t *mci, int id, int motor, int32_t *value);
QX_API int mc_pmac_get_motor_var_long(mc_info_t *mci, int id, int motor, int32_t *value);
QX_API int mc_pmac_put_motor_var_long(mc_info_t *mci, int id, int motor, int32_t value);
QX_API int mc_pmac_get_motor_var_double(mc_info_t *mci, int id, int motor, double *value);
QX_API int mc_pmac_put_motor_var_double(mc_info_t *mci, int id, int motor, double value);
/* Asks the card's program for an action and waits until the card takes it (and,
   with wait, until it has ended); every poll is 250 ms. */
QX_API int mc_pmac_run_action(mc_info_t *mci, uint32_t action, uint8_t flag, uint8_t wait, int timeout_ms);
QX_API int mc_pmac_wait_for_action(mc_info_t *mci, int timeout_ms);
/* The card display's two 40-column lines for a label (null: blanks): always 80
   characters and a terminator, no double quote or control character. */
QX_API int mc_pmac_format_label(const char *text, char out[81]);
/* Reads one event from the card (0 when none). */
QX_API int mc_pmac_read_event(mc_info_t *mci, int *event);
/* The device number a device name opens ("PMACn" in any case, "PMAC": 0, or a
   number); -1 when the name gives none. */
QX_API int mc_pmac_device_number(const char *name);

/* ---- Motion commands -------------------------------------------------------------------
   Targets and positions in axis units; MC_NO_VALUE leaves an axis out.  wait: the
   joysticks and position reports are pushed off and restored after the wait;
   without it they are switched off and stay so. */
QX_API int mc_points(mc_info_t *mci, float targets[8]); /* targets modified in place */
QX_API int mc_point(mc_info_t *mci, uint16_t axis, float target);
QX_API int mc_coordinate(mc_info_t *mci, uint16_t axis1, uint16_t axis2, float target1, float target2);
#define MC_UNITS_AXIS 0      /* mc_move_axis_abs: value in the axis's units */
#define MC_UNITS_COUNTS (-1) /* mc_move_axis_abs: value a raw count */
/* units: MC_UNITS_AXIS (any value >= 0), value in the axis's units; MC_UNITS_COUNTS
   (any value < 0), value a raw count, which needs the axis homed (ERR_MC_NO_HOME
   otherwise). */
QX_API int mc_move_axis_abs(mc_info_t *mci, uint16_t axis, int units, double value, uint8_t wait);
QX_API int mc_move_xy_abs(mc_info_t *mci, double x, double y, uint8_t wait);
QX_API int mc_move_rp_abs(mc_info_t *mci, double roll, double pitch, uint8_t wait);
QX_API int mc_move_z_abs(mc_info_t *mci, double z, uint8_t wait);
QX_API int mc_move_t_abs(mc_info_t *mci, double t, uint8_t wait);
QX_API int mc_adjust_tilt(mc_info_t *mci, double roll_delta, double pitch_delta, double roll_backlash,
                          double pitch_backlash, uint8_t wait);
QX_API int mc_adjust_roll(mc_info_t *mci, double delta, double backlash, uint8_t wait);
QX_API int mc_adjust_pitch(mc_info_t *mci, double delta, double backlash, uint8_t wait);
QX_API int mc_adjust_focus(mc_info_t *mci, double delta_microinch);
QX_API int mc_in_travel_range(mc_info_t *mci, uint16_t axis, float value);
/* No time limit of its own: only the abort hook, a controller error or the kill
   switch end a wait on a moving axis. */
QX_API int mc_wait_for_stop(mc_info_t *mci, uint16_t axis);
QX_API int mc_wait_xy(mc_info_t *mci);
QX_API int mc_wait_rp(mc_info_t *mci);
QX_API int mc_wait_z(mc_info_t *mci);
QX_API int mc_wait_t(mc_info_t *mci);

/* ---- Zero references ------------------------------------------------------------------ */
QX_API int mc_set_user_zero(mc_info_t *mci, uint16_t axis, float value);
QX_API int mc_clear_user_zero(mc_info_t *mci, uint16_t axis);
QX_API int mc_set_focus_zero(mc_info_t *mci);
QX_API int mc_set_focus_zero_to(mc_info_t *mci, float value);
QX_API int mc_unset_focus_zero(mc_info_t *mci);
QX_API int mc_set_tilt_zero(mc_info_t *mci);
QX_API int mc_set_tilt_zero_to(mc_info_t *mci, float pitch_zero, float roll_zero);
QX_API int mc_unset_tilt_zero(mc_info_t *mci);
QX_API float mc_get_user_zero(mc_info_t *mci, uint16_t axis);
QX_API float mc_get_focus_zero(mc_info_t *mci);
QX_API float mc_get_pitch_zero(mc_info_t *mci);
QX_API float mc_get_roll_zero(mc_info_t *mci);
QX_API int mc_is_user_zero_set(mc_info_t *mci, uint16_t axis);
QX_API int mc_is_focus_zero_set(mc_info_t *mci);
QX_API int mc_is_pitch_zero_set(mc_info_t *mci);
QX_API int mc_is_roll_zero_set(mc_info_t *mci);

/* ---- Homing groups ---------------------------------------------------------------------- */
QX_API int16_t mc_get_z_home_type(mc_info_t *mci, int system_number);
QX_API int mc_home_stage_axes(mc_info_t *mci);
QX_API int mc_home_tilt(mc_info_t *mci);
QX_API int mc_home_all_axes(mc_info_t *mci, int flag);
/* Reads the position instrument for a Z of home type 5; until the position
   instruments are connected that read answers ERR_NOT_IMPLEMENTED. */
QX_API int mc_smart_z_home(sys_info_t *si, mc_info_t *mci);
/* Without a description (null) the switch goes to the Z amplifier over CAN. */
QX_API int mc_set_z_external_closed_loop_enabled(mc_info_t *mci, uint8_t enable);

/* ---- Coordinate-pair files ----------------------------------------------------------- */
QX_API int u_read_pair_file(const char *path, u_array_pair_f32_t *out);
/* Replaces the target only by a complete file. */
QX_API int u_write_pair_file(const char *path, const u_array_pair_f32_t *in);

/* ---- Motion configuration file ------------------------------------------------------- */
typedef struct mc_config_axis_t {
    char label;
    uint8_t defined;
    int16_t active;
    int16_t limit_sw;
    int16_t home_type;
    int32_t steps;
    float pitch; /* revolutions per inch or gear ratio */
    uint16_t mult;
    int16_t version;
    float home_limit_pos;
    int16_t prog_accel;
    uint16_t prog_rate;
    float zero, min, max;
    uint16_t microsteps;
    int16_t motor_num;
    int16_t pmac_board;
    uint8_t can_closed_loop;
    uint8_t group;        /* 0 unset; renumbered to the first member's index + 1 */
    uint8_t enc_axis_num; /* 255 none */
    uint8_t own_servo;    /* PID_ keywords given */
    sb_pid_vals_t servo;  /* own values, or the calibration's for the label */
    char *comp_file;      /* AXIS_COMP, or the calibration's name; from the memory hooks */
} mc_config_axis_t;

typedef struct mc_config_t {
    char config_name[MC_CONFIG_NAME_SIZE];
    uint16_t config_major, config_minor;
    uint8_t zt8_disable, sclk_type, z_enc_type, lcdmi_x, lcdmi_y, eib_disable;
    mc_config_axis_t axis[MC_MAX_AXES];
    int enc_table_entries; /* ENC_TABLE lines read */
} mc_config_t;

QX_API void mc_config_defaults(mc_config_t *out);
/* Releases the compensation file names (out stays usable). */
QX_API void mc_config_free(mc_config_t *cfg);
/* Reads against calibration slot 0, read first (default file) when it has not been
   read yet. */
QX_API int mc_read_config(const char *path, mc_config_t *out);
/* Reads against the given calibration record (null: its reset values), which is
   never read here. */
QX_API int mc_read_config_cal(const char *path, mc_config_t *out, const sys_info_t *cal);
QX_API int mc_config_keyword(char *word);
QX_API const char *mc_config_keyword_name(int token);
QX_API int mc_load_config(mc_info_t *mci, const char *path);

QX_END_DECLS

#endif
