/* Serial port layer: open, configure, read, write and close serial devices.  A port
   is nothing but its handle, kept by the caller; INVALID_HANDLE_VALUE means closed. */
#ifndef QX_SERIAL_H
#define QX_SERIAL_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/export.h"
#include "qx/ramps.h"

QX_BEGIN_DECLS

/* The platform handle of an open serial device: the system information record's
   handle type. */
typedef qx_handle_t sio_handle_t;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE QX_INVALID_HANDLE
#endif

#define SIO_ONESTOPBIT 0
#define SIO_ONE5STOPBITS 1
#define SIO_TWOSTOPBITS 2

#define SIO_DTR_CONTROL_DISABLE 0
#define SIO_DTR_CONTROL_ENABLE 1
#define SIO_DTR_CONTROL_HANDSHAKE 2
#define SIO_RTS_CONTROL_DISABLE 0
#define SIO_RTS_CONTROL_ENABLE 1
#define SIO_RTS_CONTROL_HANDSHAKE 2
#define SIO_RTS_CONTROL_TOGGLE 3

/* The line settings of a port (the device control block). */
typedef struct sio_state_t {
    uint32_t BaudRate;
    uint8_t ByteSize; /* 5..8 */
    uint8_t Parity;   /* 0 none, 1 odd, 2 even */
    uint8_t fParity;  /* 1: check parity on input */
    uint8_t StopBits; /* SIO_ONESTOPBIT, SIO_ONE5STOPBITS, SIO_TWOSTOPBITS */
    uint8_t fBinary;
    uint8_t fOutX;        /* XON/XOFF on output */
    uint8_t fInX;         /* XON/XOFF on input */
    uint8_t fOutxCtsFlow; /* CTS gates output */
    uint8_t fAbortOnError;
    uint8_t fDtrControl; /* SIO_DTR_CONTROL_... */
    uint8_t fRtsControl; /* SIO_RTS_CONTROL_... */
    char XonChar;
    char XoffChar;
    uint16_t XonLim;
    uint16_t XoffLim;
} sio_state_t;

/* Read and write time-outs in milliseconds.  A read returns when its count has
   arrived, when ReadIntervalTimeout passes between two bytes, or when
   ReadTotalTimeoutMultiplier x count + ReadTotalTimeoutConstant has passed; a zero
   interval or total means no such limit. */
typedef struct sio_timeouts_t {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
} sio_timeouts_t;

/* Opens a device: a path as given, or COMn (see docs/serial.md for the mapping).
   The handle (also the invalid one) is stored in *handle. */
QX_API int sio_open(const char *name, sio_handle_t *handle);
/* sio_init_ex with software flow control on. */
QX_API int sio_init(sio_handle_t handle, const char *settings);
/* settings: null for 9600,8,0,1, or "baud,databits,parity,stopbits"; writes the full
   line settings and the standard time-outs 100/0/2000/0/1000 ms and raises DTR. */
QX_API int sio_init_ex(sio_handle_t handle, const char *settings, int xonXoff);
QX_API int sio_set_baud(sio_handle_t handle, int baud);
QX_API int sio_set_parity(sio_handle_t handle, int parity);
QX_API int sio_set_data_bits(sio_handle_t handle, uint8_t dataBits);
QX_API int sio_xon_xoff_on(sio_handle_t handle);
QX_API int sio_xon_xoff_off(sio_handle_t handle);
QX_API int sio_get_state(sio_handle_t handle, sio_state_t *state);
QX_API int sio_set_state(sio_handle_t handle, const sio_state_t *state);
/* Read time-out in whole seconds (rounded down). */
QX_API int sio_get_timeout(sio_handle_t handle, int *seconds);
QX_API int sio_set_timeout(sio_handle_t handle, int seconds);
/* The data operations return 0, or the failure flag 1 (not an error code). */
QX_API int sio_send_data(sio_handle_t handle, const void *data, int count, int *written);
QX_API int sio_read_data(sio_handle_t handle, void *buffer, int count, int *read);
QX_API int sio_input_count(sio_handle_t handle, int *count);
QX_API int sio_clear_buffer(sio_handle_t handle);
QX_API int sio_close(sio_handle_t *handle);

/* ---- Instrument board link ------------------------------------------------------
   Frames: N (bytes that follow), code, payload (big-endian), checksum (sum of the
   bytes after N, modulo 256).  The instrument is its system information record;
   its board port is instrHandle. */

#define UZ_FRAME_SIZE 128      /* the buffer ur_readUZ needs, and ur_writeUZ's frames */
#define UZ_NAK_STATUS 255      /* ur_readUZ: the board answered NAK */
#define UZ_CHECKSUM_STATUS 254 /* ur_readUZ: the answer's checksum was wrong */
#define UZ_RESP_ACK 1          /* response kinds of ur_readUZ */
#define UZ_RESP_DATA 2
#define UZ_RESP_REPORT 3
#define UZ_RAMP_BLOCK 512 /* points per ramp data frame */

QX_API int ur_initUZ(sys_info_t *instr);
QX_API int ur_closeUZ(qx_handle_t *port);
QX_API int ur_flushUZ(qx_handle_t *port);
/* Sends the request in frame (N at [0], code at [1], payload after it) and waits for
   its answer, resending on NAK or a corrupt answer (three attempts).  With
   expectData the answer (code, payload, checksum) is copied over frame from [0]; its
   length must be the command's answer length, else ERR_UZ_RECV_FAILED.  frame holds
   at least UZ_FRAME_SIZE bytes (or the whole request when larger).  With noChecksum
   n is the full length and frame carries its checksums. */
QX_API int ur_writeUZ(qx_handle_t *port, int n, uint8_t *frame, int expectData, int noChecksum);
/* Reads one frame after its count byte into buffer (UZ_FRAME_SIZE bytes).  May
   return UZ_NAK_STATUS or UZ_CHECKSUM_STATUS besides the error codes. */
QX_API int ur_readUZ(qx_handle_t *port, uint8_t *buffer, int respKind, int *length);
QX_API const char *ur_cmd_str(qx_handle_t port, int code);
QX_API int uz_board_error(int boardError, int instrBdType, int print);

/* Commands of every family. */
QX_API int uz_power_chk(sys_info_t *instr, uint8_t *boardError);
QX_API int uz_syserr(sys_info_t *instr, uint8_t *boardError);
QX_API int uz_sw_version(sys_info_t *instr, uint8_t *version);
QX_API int uz_reset_uart(sys_info_t *instr);
QX_API int uz_ee_serial_set(sys_info_t *instr, uint32_t serial);
QX_API int uz_ee_serial_read(sys_info_t *instr, uint32_t *serial);
QX_API int uz_ee_camera_set(sys_info_t *instr, uint8_t value);
QX_API int uz_ee_camera_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_ee_light_set(sys_info_t *instr, uint8_t value);
QX_API int uz_ee_light_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_ee_system_set(sys_info_t *instr, uint8_t value);
QX_API int uz_ee_system_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_ee_sysdate_set(sys_info_t *instr, uint16_t value);
QX_API int uz_ee_sysdate_read(sys_info_t *instr, uint16_t *value);
QX_API int uz_ee_instrbd_set(sys_info_t *instr, uint8_t value);
QX_API int uz_ee_instrbd_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_adc_p12_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_adc_n15_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_adc_p15_read(sys_info_t *instr, uint8_t *value);
/* address 0x1000 to 0x17FF */
QX_API int uz_read_io(sys_info_t *instr, int address, uint8_t *value);
QX_API int uz_write_io(sys_info_t *instr, int address, uint8_t value);
QX_API int uz_llc_set(sys_info_t *instr, int level);
QX_API int uz_llc_read(sys_info_t *instr, int *level);
QX_API int uz_ramp_load(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header);
/* 1 to UZ_RAMP_BLOCK points; *status receives the board's status byte. */
QX_API int uz_ramp_data(sys_info_t *instr, int n, const uint16_t *points, uint8_t *status);
QX_API int uz_ramp_complete(sys_info_t *instr);
QX_API int uz_ramp_idle(sys_info_t *instr, uint8_t *idle);
QX_API int uz_ramp_start(sys_info_t *instr, int slot);
QX_API int uz_ramp_delete(sys_info_t *instr, int slot);
QX_API int uz_ramp_dac(sys_info_t *instr, int value);
/* buffer: 12 bytes, filled with 0xFF first. */
QX_API int uz_ramp_request(sys_info_t *instr, uint8_t *buffer);

/* Commands of some families. */
QX_API int uz_pzt_set(sys_info_t *instr, int a, int b, int c);
QX_API int uz_pzt_power(sys_info_t *instr, uint8_t on);
QX_API int uz_write_llcMode(sys_info_t *instr, uint8_t mode, int value);
QX_API int uz_read_llcMode(sys_info_t *instr, uint8_t *mode);
QX_API int uz_adc_p200_read(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt_chk(sys_info_t *instr, uint8_t *value);
QX_API int uz_camera_res(sys_info_t *instr, uint8_t value);
QX_API int uz_custom_camera(sys_info_t *instr);
QX_API int uz_ramp_updaterate(sys_info_t *instr, int slot, int updateRate, uint8_t *status);
QX_API int uz_ramp_abort(sys_info_t *instr);
QX_API int uz_wand(sys_info_t *instr, uint8_t value);
QX_API int uz_wand_motion(sys_info_t *instr, uint8_t *value);
QX_API int uz_av_mode(sys_info_t *instr, uint8_t *mode);
QX_API int uz_llc_stable(sys_info_t *instr, uint8_t *stable);
QX_API int uz_lock_pos(sys_info_t *instr, uint8_t value);
QX_API int uz_video_pr(sys_info_t *instr);
QX_API int uz_orbex_init(sys_info_t *instr);
QX_API int uz_orbex_pos(sys_info_t *instr, uint32_t *position, uint8_t *a, uint8_t *b);
QX_API int uz_orbex(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt3(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt3_reset(sys_info_t *instr);
QX_API int uz_pzt3_status(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt3_pwrchk(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt3_ramp(sys_info_t *instr, int a, int b, int c);
QX_API int uz_dd_voltchk(sys_info_t *instr, uint8_t *value);
QX_API int uz_av_moving(sys_info_t *instr, uint8_t *moving);
QX_API int uz_rs_moving(sys_info_t *instr, uint8_t *moving);
QX_API int uz_wand_mode2(sys_info_t *instr, uint8_t *value);
QX_API int uz_change_alignview(sys_info_t *instr, int position, int wait);
QX_API int uz_change_ringspot(sys_info_t *instr, int position, int wait);
QX_API int uz_shutter_state(sys_info_t *instr, uint8_t value);
QX_API int uz_shutter_output(sys_info_t *instr, uint8_t value);
QX_API int uz_motor_move(sys_info_t *instr, int motor, uint8_t setting, int position);
QX_API int uz_motor_read(sys_info_t *instr, int motor, uint8_t *position);
QX_API int uz_zoompos_report(sys_info_t *instr, int on);
QX_API int uz_turretpos_report(sys_info_t *instr, int on);
QX_API int uz_lczdrive(sys_info_t *instr, uint8_t value);
QX_API int uz_expansion_bd(sys_info_t *instr, uint8_t *value);
QX_API int uz_pzt_type(sys_info_t *instr, uint8_t value);
QX_API int uz_pzt3_disconnect(sys_info_t *instr, uint8_t value);
QX_API int uz_pc_ramp_done(sys_info_t *instr);
QX_API int uz_ramp_comp_load(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header);
QX_API int uz_pc_adc_set(sys_info_t *instr, int a, int b, int c, int value);
/* readings: min, max, first, mid, last */
QX_API int uz_pifoc_comp(sys_info_t *instr, int16_t *a, int16_t *b, int32_t readings[5]);
QX_API int uz_pifoc_adcRead(sys_info_t *instr, int channel, int32_t *value);
QX_API int uz_pifoc_level(sys_info_t *instr, int value);
QX_API int uz_pifoc_reset(sys_info_t *instr, int value, uint8_t b);
/* header may be null (gain 2, filter 625). */
QX_API int uz_pifoc_leakage(sys_info_t *instr, const rr_ramp_hdr_t *header, int32_t *value);

/* Unsolicited reports (read after the device event thread saw input).  A NAK or a
   corrupt frame gives ERR_UZ_RECV_FAILED. */
QX_API int uz_read_position_report(sys_info_t *instr, int *kind, int *position);
QX_API int uz_read_tvr_event(sys_info_t *instr, int *kind, int *value);
QX_API int uz_read_jif_event(sys_info_t *instr, int *kind, int *value);
QX_API int uz_read_report(sys_info_t *instr, uint8_t *value);

/* Composite operations. */
QX_API int uz_download_ramp(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header, const uint16_t *points);
QX_API int uz_start_ramp(sys_info_t *instr, int slot);

/* ---- Wave monitor ----------------------------------------------------------------
   ASCII commands ended by a carriage return; responses in one of four layouts.
   Numeric response fields are little-endian 32-bit integers or floats. */

#define WM_RESP_ACK 1           /* ACK 0x06 or NAK 0x15 */
#define WM_RESP_READ 2          /* exactly L bytes */
#define WM_RESP_READ_ACK 3      /* L bytes, then ACK or NAK */
#define WM_RESP_SIZE_READ_ACK 4 /* count n, 3 bytes, n items of S bytes, L bytes, ACK or NAK */

#define WM_FLAG_CALIBRATED 0x00000001u
#define WM_FLAG_LASER_ON 0x00008000u
#define WM_FLAG_EXT_CAL 0x40000000u
#define WM_FLAG_NO_EXT_CAL 0x80000000u

/* A response: bytes from the memory hooks, released with u_free_hook (or
   wm_resp_free).  wm_comm_read sizes and fills it and releases it on failure. */
typedef struct wm_resp_t {
    int capacity;
    int length;
    uint8_t *bytes;
} wm_resp_t;
QX_API void wm_resp_free(wm_resp_t *resp);

/* The status record of "MS?" (nine 32-bit words). */
typedef struct wm_status_t {
    int32_t unused;
    float value1;
    float value2;
    float maxRangeMHz;
    float minRateMHz;
    float maxRateMHz;
    int32_t calAge; /* seconds */
    int32_t value7;
    uint32_t flags; /* WM_FLAG_... */
} wm_status_t;

/* The calibration record of "CC?" (40 bytes). */
typedef struct wm_cal_record_t {
    float adcGain[4];
    float sysGain;
    uint16_t adcOffs[4];
    float phsOffs[3];
} wm_cal_record_t;

/* A ramp to check against the wave monitor's limits: tuning range in Hz and buckets.
   The buckets are taken at the frame rate of the acquisition's current camera mode;
   while it knows none the rate is 0 and the ramp too slow. */
typedef struct wm_ramp_request_t {
    double range;
    int buckets;
} wm_ramp_request_t;

QX_API int wm_comm_open_fd(sio_handle_t *handle, const char *device);
QX_API int wm_comm_close(sio_handle_t *handle);
QX_API int wm_flush_inp(sio_handle_t *handle);
QX_API int wm_comm_write(sio_handle_t *handle, const char *command);
/* firstTimeout: seconds for the first byte (below 1: 10 s). */
QX_API int wm_comm_read(sio_handle_t *handle, wm_resp_t *resp, int length, int itemSize, int kind,
                        int firstTimeout);
/* The operations below take the port handle itself; the five above take its address. */
QX_API int wm_comm_write_rd(sio_handle_t handle, const char *command, wm_resp_t *resp, int length,
                            int itemSize, int kind, int firstTimeout);
QX_API int wm_read_laser(sio_handle_t handle, uint32_t *status);
QX_API int wm_read_status(sio_handle_t handle, wm_status_t *status);
QX_API int wm_set_laser(sio_handle_t handle, int on);
QX_API int wm_set_laser_with_wait(sio_handle_t handle, int on);
/* value x 10 000 000 is sent; |value| beyond what that holds: ERR_PARAM_OUT_OF_RANGE. */
QX_API int wm_set_cl(sio_handle_t handle, double value);
QX_API int wm_set_system_gain(sio_handle_t handle, double gain);
QX_API int wm_read_rr(sio_handle_t handle, int a, int b, int32_t *outA, int32_t *outB);
/* The instrument's link is wmHandle; the values read are kept in its wmState. */
QX_API int wm_read_calibration(sys_info_t *instr);
QX_API int wm_print_calibration(sys_info_t *instr);
QX_API int wm_verify_ramp_in_limits(sys_info_t *instr, const wm_ramp_request_t *request);
/* The ramp set of a wave-monitor system (KST, WsTvr, KST_CAN, WsTvrCan, JIF_CAN;
   others: "%s: invalid system type" and ERR_UNKNOWN).  Each entry plays in the slot
   of its index, with the in-memory flags reserved188 = 1 and reserved192 = 0 on
   WsTvr, WsTvrCan and JIF_CAN, 1 on the others.  KST and KST_CAN replace the set by
   two built-in tuning ramps, "wm_tune_short" (400 buckets) and "wm_tune_long"
   (1600), at 30 frames/s; without the extended calibration (or uncalibrated) each
   has twice the buckets. */
QX_API int wm_init_ramp_info(sys_info_t *instr);
/* Hands a ramp to the wave monitor: the range gain x wmSysGain MHz with the ramp's
   buckets at the current camera mode's frame rate is checked against the limits,
   then sent as "RR=" (range in MHz, buckets). */
QX_API int wm_request_ramp(sys_info_t *instr, const rr_ramp_info_t *ramp, int gain);

/* ---- Temperature controller -------------------------------------------------------
   Write requests (kind TEMP_WRITE) carry a mnemonic and its data; read requests
   (TEMP_READ) a mnemonic.  Replies carry at most TEMP_STR_MAX_LEN - 1 characters. */

#define TEMP_WRITE 1
#define TEMP_READ 2
#define TEMP_STR_MAX_LEN 256

QX_API int temp_comm_open(sio_handle_t *handle, const char *device);
QX_API int temp_comm_close(sio_handle_t *handle);
/* text: the request (length characters); for a read, the reply after the mnemonic
   is copied back into text, which holds TEMP_STR_MAX_LEN bytes (every reply fits). */
QX_API int temp_comm_write(sio_handle_t handle, char *text, int length, int kind);
/* The same with the capacity of text given: a read's reply must fit it with its
   terminator (at most capacity - 1 characters; a longer reply: ERR_TEMP_SENSOR_READ). */
QX_API int temp_comm_write_n(sio_handle_t handle, char *text, int length, int capacity, int kind);
/* text: TEMP_STR_MAX_LEN bytes. */
QX_API int temp_comm_read(sio_handle_t handle, char *text, int kind);
QX_API int temp_comm_init(sio_handle_t handle);

/* ---- External LLC instrument ------------------------------------------------------
   Types SB_LLC_DD100MC (1) and SB_LLC_DD100MC_B (2) on llcInstrComm; the port is
   llcInstrHandle. */

#define VANE_LINE_MAX 255 /* longest reply line */

QX_API int vaneInitLLC(sys_info_t *instr);
QX_API int vane_llc_open(sys_info_t *instr);
QX_API int vane_llc_close(sys_info_t *instr);
QX_API int vane_llc_send(sys_info_t *instr, const char *command);
/* value: the number of the reply's value line (0 when it has none); may be null. */
QX_API int vane_llc_reply(sys_info_t *instr, const char *command, int *value);
QX_API int vane_llc_write(sys_info_t *instr, int value);
/* The last level written to the light output (shared with the Tundra board). */
QX_API int vane_llc_output(void);

/* ---- Light level control ----------------------------------------------------------
   Levels are counts within the current light source's range (llcRange pairs);
   percent runs the other way: 0 % is the maximum level, 100 % the minimum.  Modes:
   0 manual, 1 and 2 automatic (TVR boards and the TVR-CAN systems only). */

QX_API int ac_llc_set_level(sys_info_t *instr, int level);
QX_API int ac_llc_get_level(sys_info_t *instr, int *level);
QX_API int ac_llc_read_level(sys_info_t *instr, int *level);
QX_API int ac_llc_mode(sys_info_t *instr, int mode);
QX_API int ac_llc_read_mode(sys_info_t *instr, int *level, int *mode);
/* absolute 0: percent is added to the current percentage. */
QX_API int ac_llc_set_percent(sys_info_t *instr, float percent, int absolute);
QX_API int ac_llc_get_percent(sys_info_t *instr, float *percent);
QX_API int ac_llc_restore(sys_info_t *instr);
QX_API int ac_llc_wait(sys_info_t *instr);
QX_API int ac_llc_set_level_wait(sys_info_t *instr, int level);
/* Linear mapping between [lo, hi] and the counts range; an empty range maps to the
   minimum count, or to lo. */
QX_API int ac_llc_value_to_counts(sys_info_t *instr, double value, double lo, double hi, int *counts);
QX_API int ac_llc_counts_to_value(sys_info_t *instr, int counts, double lo, double hi, double *value);
/* 100 / (maximum - minimum); 0 for an empty range. */
QX_API double ac_llc_percent_per_count(sys_info_t *instr);
QX_API double ac_llc_step(int sysType, int coarse);

QX_END_DECLS

#endif
