/* Serial port layer: open, configure, read, write and close serial devices.  A port
   is nothing but its handle, kept by the caller; INVALID_HANDLE_VALUE means closed.
   Also here: the instrument board link and its commands (uz_, ur_), the wave monitor
   (wm_), the temperature controller (temp_), the external light-level instrument
   (vane) and the light level over every path (ac_llc_).

   Threads: the board commands may be called from any thread; each exchange (a request
   and its reply, or a report read) holds its link's lock, so a second caller waits for
   the one in flight.  An operation of several exchanges is not one unit.  The other
   devices here take no lock: one thread per device at a time (docs/threads.md).

   Errors: operations answer 0 or a code of qx/error_list.h, with a message through
   the message sink; the exceptions say so.  Every board command answers
   ERR_SYS_INFO_NOT_AVAIL for a null record (or a port that is no record's board link),
   and the link's failures: ERR_UZ_SEND_FAILED (the request could not be written),
   ERR_UZ_RECV_TIMEOUT (no answer in the port's time-out), ERR_UZ_RECV_FAILED (a NAK
   or corrupt answer three times, or an answer that is not the request's).  A command
   for some families answers ERR_WRONG_INSTR_BOARD on the other boards (also before a
   calibration is read), or 0 without sending where it says "others: 0".  A read
   command's output pointer may be null (the value is then dropped); it is written
   only on success. */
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
#define INVALID_HANDLE_VALUE QX_INVALID_HANDLE /* a closed port */
#endif

#define SIO_ONESTOPBIT 0   /* sio_state_t.StopBits: one stop bit */
#define SIO_ONE5STOPBITS 1 /* one and a half stop bits */
#define SIO_TWOSTOPBITS 2  /* two stop bits */

#define SIO_DTR_CONTROL_DISABLE 0   /* sio_state_t.fDtrControl: DTR low */
#define SIO_DTR_CONTROL_ENABLE 1    /* DTR raised while open */
#define SIO_DTR_CONTROL_HANDSHAKE 2 /* DTR as input handshake */
#define SIO_RTS_CONTROL_DISABLE 0   /* sio_state_t.fRtsControl: RTS low */
#define SIO_RTS_CONTROL_ENABLE 1    /* RTS raised while open */
#define SIO_RTS_CONTROL_HANDSHAKE 2 /* RTS as input handshake */
#define SIO_RTS_CONTROL_TOGGLE 3    /* RTS raised while output is pending */

/* The line settings of a port (the device control block). */
typedef struct sio_state_t {
    uint32_t BaudRate;     /* bits per second */
    uint8_t ByteSize;      /* 5..8 */
    uint8_t Parity;        /* 0 none, 1 odd, 2 even */
    uint8_t fParity;       /* 1: check parity on input */
    uint8_t StopBits;      /* SIO_ONESTOPBIT, SIO_ONE5STOPBITS, SIO_TWOSTOPBITS */
    uint8_t fBinary;       /* 1: binary mode (no end-of-file character); always 1 */
    uint8_t fOutX;         /* XON/XOFF on output */
    uint8_t fInX;          /* XON/XOFF on input */
    uint8_t fOutxCtsFlow;  /* CTS gates output */
    uint8_t fAbortOnError; /* 1: a line error aborts the reads and writes in progress */
    uint8_t fDtrControl;   /* SIO_DTR_CONTROL_... */
    uint8_t fRtsControl;   /* SIO_RTS_CONTROL_... */
    char XonChar;          /* the XON character (software flow control) */
    char XoffChar;         /* the XOFF character */
    uint16_t XonLim;       /* input bytes queued below which XON is sent */
    uint16_t XoffLim;      /* free input space below which XOFF is sent */
} sio_state_t;

/* Read and write time-outs in milliseconds.  A read returns when its count has
   arrived, when ReadIntervalTimeout passes between two bytes, or when
   ReadTotalTimeoutMultiplier x count + ReadTotalTimeoutConstant has passed; a zero
   interval or total means no such limit. */
typedef struct sio_timeouts_t {
    uint32_t ReadIntervalTimeout;         /* longest gap between two bytes, ms */
    uint32_t ReadTotalTimeoutMultiplier;  /* ms per byte asked for */
    uint32_t ReadTotalTimeoutConstant;    /* ms added to a read's total */
    uint32_t WriteTotalTimeoutMultiplier; /* ms per byte written */
    uint32_t WriteTotalTimeoutConstant;   /* ms added to a write's total */
} sio_timeouts_t;

/* Opens a device: a path as given, or COMn (see docs/serial.md for the mapping).
   The handle (also the invalid one) is stored in *handle; close it with sio_close,
   also after ERR_CANT_SET_SERIAL, which leaves it open.  name may be null (then
   ERR_CANT_OPEN_SERIAL).
   @retval 0 open @retval ERR_INVALID_PARAM handle is null
   @retval ERR_CANT_OPEN_SERIAL the device could not be opened
   @retval ERR_CANT_SET_SERIAL opened, but its input watch or queue sizes refused */
QX_API int sio_open(const char *name, sio_handle_t *handle);
/* sio_init_ex with software flow control on.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed @retval ERR_INVALID_PARAM bad settings
   @retval ERR_PARAM_OUT_OF_RANGE a value out of range @retval ERR_CANT_GET_SERIAL settings unreadable
   @retval ERR_CANT_SET_SERIAL as sio_init_ex */
QX_API int sio_init(sio_handle_t handle, const char *settings);
/* settings: null for 9600,8,0,1, or "baud,databits,parity,stopbits"; writes the full
   line settings and the standard time-outs 100/0/2000/0/1000 ms and raises DTR.
   baud is one of 150 to 115200 (the standard rates), databits 5..8, parity 0 none,
   1 odd, 2 even, stopbits 1, 1.5 or 2; a file mode ("r", "w+", ...) is ignored with a
   message.  xonXoff: non-zero for XON/XOFF, 0 for CTS/RTS hardware flow control.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN handle is INVALID_HANDLE_VALUE
   @retval ERR_INVALID_PARAM an unknown baud rate, data bits or parity, a missing field
   @retval ERR_PARAM_OUT_OF_RANGE a stop-bit count other than 1, 1.5, 2, or a parity that is no digit
   @retval ERR_CANT_GET_SERIAL settings unreadable
   @retval ERR_CANT_SET_SERIAL the driver refused to read or write the settings */
QX_API int sio_init_ex(sio_handle_t handle, const char *settings, int xonXoff);
/* Sets the baud rate (bits per second, passed to the driver unchecked).
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_GET_SERIAL settings unreadable @retval ERR_CANT_SET_SERIAL the driver refused the rate */
QX_API int sio_set_baud(sio_handle_t handle, int baud);
/* Sets the parity: 0 none, 1 odd, 2 even (checking on input follows).
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_GET_SERIAL settings unreadable @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_set_parity(sio_handle_t handle, int parity);
/* Sets the data bits, 5..8.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_GET_SERIAL settings unreadable @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_set_data_bits(sio_handle_t handle, uint8_t dataBits);
/* Turns XON/XOFF flow control on in both directions.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_GET_SERIAL settings unreadable @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_xon_xoff_on(sio_handle_t handle);
/* Turns XON/XOFF flow control off in both directions.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_GET_SERIAL settings unreadable @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_xon_xoff_off(sio_handle_t handle);
/* Reads the line settings into *state (not null).
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_INVALID_PARAM state is null @retval ERR_CANT_GET_SERIAL settings unreadable */
QX_API int sio_get_state(sio_handle_t handle, sio_state_t *state);
/* Writes the line settings *state (not null) as they are.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_INVALID_PARAM state is null @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_set_state(sio_handle_t handle, const sio_state_t *state);
/* Read time-out in whole seconds (rounded down): ReadTotalTimeoutConstant / 1000.
   @retval 0 success @retval ERR_INVALID_PARAM seconds is null
   @retval ERR_SERIAL_NOT_OPEN the port is closed @retval ERR_CANT_GET_SERIAL settings unreadable */
QX_API int sio_get_timeout(sio_handle_t handle, int *seconds);
/* Sets ReadTotalTimeoutConstant to seconds x 1000 ms; the other time-outs stay.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_SET_SERIAL settings refused */
QX_API int sio_set_timeout(sio_handle_t handle, int seconds);
/* The data operations return 0, or the failure flag 1 (not an error code).
   Writes count bytes and waits for them to leave (at most the write time-out);
   *written (may be null) receives the bytes written.
   @return 0 when all count bytes were written, else 1 */
QX_API int sio_send_data(sio_handle_t handle, const void *data, int count, int *written);
/* Reads up to count bytes within the read time-outs; *read (may be null) receives
   the bytes read.  @return 0 when all count bytes arrived with no line error, else 1 */
QX_API int sio_read_data(sio_handle_t handle, void *buffer, int count, int *read);
/* *count (not null) receives the bytes waiting in the input queue.
   @retval 0 success @retval ERR_INVALID_PARAM count is null
   @retval 1 the port's status could not be read (*count is 0) */
QX_API int sio_input_count(sio_handle_t handle, int *count);
/* Discards input and output until the line has been quiet for 100 ms (a device that
   keeps sending is given up on after a bounded number of passes).
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval 1 the purge failed, or input kept coming */
QX_API int sio_clear_buffer(sio_handle_t handle);
/* Lowers DTR, discards pending data, closes the port and sets *handle to
   INVALID_HANDLE_VALUE.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN handle is null or already closed
   @retval ERR_CANT_CLOSE_SERIAL the driver refused (the handle is kept) */
QX_API int sio_close(sio_handle_t *handle);

/* ---- Instrument board link ------------------------------------------------------
   Frames: N (bytes that follow), code, payload (big-endian), checksum (sum of the
   bytes after N, modulo 256).  The instrument is its system information record;
   its board port is instrHandle. */

#define UZ_FRAME_SIZE 128      /* the buffer ur_readUZ needs, and ur_writeUZ's frames */
#define UZ_NAK_STATUS 255      /* ur_readUZ: the board answered NAK */
#define UZ_CHECKSUM_STATUS 254 /* ur_readUZ: the answer's checksum was wrong */
#define UZ_RESP_ACK 1          /* response kinds of ur_readUZ: an acknowledgement */
#define UZ_RESP_DATA 2         /* an answer carrying data */
#define UZ_RESP_REPORT 3       /* an unsolicited report */
#define UZ_RAMP_BLOCK 512      /* points per ramp data frame */

/* Opens the board link named by instr->instrComm at 38400 baud into instrHandle
   and registers it with the device event thread.  On failure the port is closed.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null
   @retval ERR_WRONG_INSTR_BOARD no instrument board family (no calibration read)
   @retval ERR_UZ_COMM the port could not be opened, set up or registered */
QX_API int ur_initUZ(sys_info_t *instr);
/* Unregisters the link from the device event thread, waits for an exchange in
   flight, closes the port and sets *port to QX_INVALID_HANDLE.
   @retval 0 success @retval ERR_INVALID_PARAM port is null or closed
   @retval ERR_CANT_CLOSE_SERIAL, or the device thread's code when it refuses to let the port go */
QX_API int ur_closeUZ(qx_handle_t *port);
/* Discards what is waiting on the link (after an exchange in flight).
   @retval 0 success @retval ERR_INVALID_PARAM port is null @retval ERR_UZ_COMM the purge failed */
QX_API int ur_flushUZ(qx_handle_t *port);
/* Sends the request in frame (N at [0], code at [1], payload after it) and waits for
   its answer, resending on NAK or a corrupt answer (three attempts).  With
   expectData the answer (code, payload, checksum) is copied over frame from [0]; its
   length must be the command's answer length, else ERR_UZ_RECV_FAILED.  frame holds
   at least UZ_FRAME_SIZE bytes (or the whole request when larger).  With noChecksum
   n is the full length and frame carries its checksums.
   @retval 0 success @retval ERR_INVALID_PARAM port or frame is null
   @retval ERR_SYS_INFO_NOT_AVAIL the port is no record's board link
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int ur_writeUZ(qx_handle_t *port, int n, uint8_t *frame, int expectData, int noChecksum);
/* Reads one frame after its count byte into buffer (UZ_FRAME_SIZE bytes).  May
   return UZ_NAK_STATUS or UZ_CHECKSUM_STATUS besides the error codes.  respKind:
   UZ_RESP_ACK, UZ_RESP_DATA or UZ_RESP_REPORT; *length receives the bytes read.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer
   @retval ERR_SYS_INFO_NOT_AVAIL the port is no record's board link
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_RECV_TIMEOUT no answer
   @retval ERR_UZ_RECV_FAILED a bad count, or not the kind asked for @retval UZ_NAK_STATUS NAK
   @retval UZ_CHECKSUM_STATUS bad checksum */
QX_API int ur_readUZ(qx_handle_t *port, uint8_t *buffer, int respKind, int *length);
/* The name of command code on the board family of port's record.
   @return a static text (never freed): the command's name; for a code beyond the
   family's list "JIF_INVALID_CMD" on JIF boards, else the list's first name;
   "INVALID_PARAM" for a port of no record; null for an unknown board */
QX_API const char *ur_cmd_str(qx_handle_t port, int code);
/* The error code for a board's error number of the family instrBdType (SB_BD_...);
   print non-zero: also "Error: <text>" through the message sink.
   @return 0 for boardError 0, the family's code for that error, else ERR_UNKNOWN */
QX_API int uz_board_error(int boardError, int instrBdType, int print);

/* Commands of every family. */
/* Reads the board's power status byte into *boardError (0: no fault; uz_board_error
   names it).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_power_chk(sys_info_t *instr, uint8_t *boardError);
/* Reads the board's system error byte into *boardError (0: none).
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_syserr(sys_info_t *instr, uint8_t *boardError);
/* Reads the board firmware's version number into *version.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_sw_version(sys_info_t *instr, uint8_t *version);
/* Resets the board's UART.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_reset_uart(sys_info_t *instr);
/* Board EEPROM: writes the instrument's serial number.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_serial_set(sys_info_t *instr, uint32_t serial);
/* Board EEPROM: reads the serial number into *serial.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_serial_read(sys_info_t *instr, uint32_t *serial);
/* Board EEPROM: writes the camera code.
   @retval 0 success @retval ERR_INVALID_PARAM the record's camera is the custom one (12)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_camera_set(sys_info_t *instr, uint8_t value);
/* Board EEPROM: reads the camera code into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_camera_read(sys_info_t *instr, uint8_t *value);
/* Board EEPROM: writes the light source code.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_light_set(sys_info_t *instr, uint8_t value);
/* Board EEPROM: reads the light source code into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_light_read(sys_info_t *instr, uint8_t *value);
/* Board EEPROM: writes the system type code.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_system_set(sys_info_t *instr, uint8_t value);
/* Board EEPROM: reads the system type code into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_system_read(sys_info_t *instr, uint8_t *value);
/* Board EEPROM: writes the system date word.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_sysdate_set(sys_info_t *instr, uint16_t value);
/* Board EEPROM: reads the system date word into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_sysdate_read(sys_info_t *instr, uint16_t *value);
/* Board EEPROM: writes the instrument board code.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_instrbd_set(sys_info_t *instr, uint8_t value);
/* Board EEPROM: reads the instrument board code into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ee_instrbd_read(sys_info_t *instr, uint8_t *value);
/* Reads the +12 V supply's ADC count into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_adc_p12_read(sys_info_t *instr, uint8_t *value);
/* Reads the -15 V supply's ADC count into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_adc_n15_read(sys_info_t *instr, uint8_t *value);
/* Reads the +15 V supply's ADC count into *value.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_adc_p15_read(sys_info_t *instr, uint8_t *value);
/* Reads the board's I/O byte at address into *value.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE address outside 0x1000..0x17FF
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_read_io(sys_info_t *instr, int address, uint8_t *value);
/* Writes value to the board's I/O byte at address (0x1000..0x17FF).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE address outside 0x1000..0x17FF
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_write_io(sys_info_t *instr, int address, uint8_t value);
/* Sets the board's light level: 0 .. the family's level count - 1 (the board's own
   scale; hosts use ac_llc_set_level, which keeps the record's level).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE level beyond the family's levels
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_llc_set(sys_info_t *instr, int level);
/* Reads the board's light level into *level, on uz_llc_set's scale.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_llc_read(sys_info_t *instr, int *level);
/* Starts loading a ramp into board slot: sends the header's ramp ID, polarity,
   points, offset, trigger addresses and update rate (header not null).
   @retval 0 success @retval ERR_INVALID_PARAM header is null
   @retval ERR_PARAM_OUT_OF_RANGE slot or polarity beyond 255, or a header field beyond 65535
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_load(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header);
/* Sends n points (DAC counts) of the ramp being loaded; status may be null.
   1 to UZ_RAMP_BLOCK points; *status receives the board's status byte.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE n outside 1..UZ_RAMP_BLOCK, or points null
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_data(sys_info_t *instr, int n, const uint16_t *points, uint8_t *status);
/* Ends the ramp load begun by uz_ramp_load.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_complete(sys_info_t *instr);
/* *idle receives non-zero when no ramp is running.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_idle(sys_info_t *instr, uint8_t *idle);
/* Starts the ramp in slot (0..255) at once (uz_start_ramp checks idle first).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE slot outside 0..255
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_start(sys_info_t *instr, int slot);
/* Deletes the ramp in slot (0..255).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE slot outside 0..255
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_delete(sys_info_t *instr, int slot);
/* Sets the ramp DAC's output to value (counts, 0..65535).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE value outside 0..65535
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_dac(sys_info_t *instr, int value);
/* Reads the board's list of loaded ramps; the family's answer length of bytes is
   copied into buffer (may be null), the rest stays 0xFF.
   buffer: 12 bytes, filled with 0xFF first.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_request(sys_info_t *instr, uint8_t *buffer);

/* Commands of some families. */
/* Sets the PZT outputs a, b, c (counts, 0..65535; JIF boards take only a).  XRTV,
   TVR, JIF.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value beyond 0..65535
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt_set(sys_info_t *instr, int a, int b, int c);
/* Switches the PZT supply on (non-zero) or off.  XRTV, TVR.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt_power(sys_info_t *instr, uint8_t on);
/* Sets the light control mode (0 manual, 1 and 2 automatic) with its level or
   target: 0..65535 on XRTV, 0..255 on TVR.  XRTV, TVR.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE value beyond the family's range
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_write_llcMode(sys_info_t *instr, uint8_t mode, int value);
/* Reads the light control mode into *mode.  XRTV, TVR.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_read_llcMode(sys_info_t *instr, uint8_t *mode);
/* Reads the +200 V (PZT) supply's ADC count into *value.  XRTV, TVR.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_adc_p200_read(sys_info_t *instr, uint8_t *value);
/* Reads the PZT check byte into *value.  XRTV, TVR.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt_chk(sys_info_t *instr, uint8_t *value);
/* Sets the camera resolution code.  XRTV, TVR.
   @retval 0 success @retval ERR_INVALID_PARAM the record's camera is the custom one (12)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_camera_res(sys_info_t *instr, uint8_t value);
/* Sends the custom camera's settings from the record's cameraConfig.  XRTV, TVR, FTP.
   @retval 0 success @retval ERR_INVALID_PARAM the record's camera is not the custom one (12)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_custom_camera(sys_info_t *instr);
/* Sets the update rate (0..65535) of the ramp in slot (0..255); *status (may be
   null) receives the board's status byte.  XRTV, FTP.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range
   @retval ERR_INVALID_RAMP_INDEX the board has no ramp in slot
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_updaterate(sys_info_t *instr, int slot, int updateRate, uint8_t *status);
/* Stops the running ramp.  XRTV, FTP; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_abort(sys_info_t *instr);
/* Sets the wand (align-view) position code.  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_wand(sys_info_t *instr, uint8_t value);
/* Reads whether the wand is moving into *value.  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_wand_motion(sys_info_t *instr, uint8_t *value);
/* Reads the wand (align-view) mode into *mode.  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_av_mode(sys_info_t *instr, uint8_t *mode);
/* *stable receives non-zero when the light level has settled.  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_llc_stable(sys_info_t *instr, uint8_t *stable);
/* Sends the lock-position code.  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_lock_pos(sys_info_t *instr, uint8_t value);
/* Sends the video command (VIDEO_PR).  TVR, JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_video_pr(sys_info_t *instr);
/* Initialises the board's position encoder.  TVR; others: 0.
   @retval 0 success @retval ERR_ORBEX_INIT the board reported a failure
   @retval ERR_SYS_INFO_NOT_AVAIL a null record @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_orbex_init(sys_info_t *instr);
/* Reads the encoder's position (counts) and its two status bytes a, b; each pointer
   may be null.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_orbex_pos(sys_info_t *instr, uint32_t *position, uint8_t *a, uint8_t *b);
/* Reads the encoder's status byte into *value.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_orbex(sys_info_t *instr, uint8_t *value);
/* Reads the three-axis PZT's byte into *value.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3(sys_info_t *instr, uint8_t *value);
/* Resets the three-axis PZT.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3_reset(sys_info_t *instr);
/* Reads the three-axis PZT's status into *value.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3_status(sys_info_t *instr, uint8_t *value);
/* Reads the three-axis PZT's power check into *value.  TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3_pwrchk(sys_info_t *instr, uint8_t *value);
/* Sends the three-axis PZT's ramp values a, b, c (0..65535 each).  TVR; others: 0.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value beyond 0..65535
   @retval ERR_SYS_INFO_NOT_AVAIL a null record @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3_ramp(sys_info_t *instr, int a, int b, int c);
/* Reads the drive's voltage check into *value (system type 18: nothing sent, 0).
   TVR; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_dd_voltchk(sys_info_t *instr, uint8_t *value);
/* *moving receives non-zero while the align-view changer moves.  TVR; others: 0.
   @retval 0 success @retval ERR_NOT_IMPLEMENTED board firmware before version 13
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_av_moving(sys_info_t *instr, uint8_t *moving);
/* *moving receives non-zero while the ring-spot changer moves (set to 0 first; 0
   without a ring spot).  TVR; others: 0.
   @retval 0 success @retval ERR_NOT_IMPLEMENTED board firmware before version 13
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_rs_moving(sys_info_t *instr, uint8_t *moving);
/* Reads the second wand mode into *value (nothing sent without a ring spot).  TVR;
   others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_wand_mode2(sys_info_t *instr, uint8_t *value);
/* Moves the align-view changer to position 0 or 1; wait non-zero: polls every 250 ms
   until it stops (at most about 125 s).  TVR; others: 0.
   @retval 0 success @retval ERR_INVALID_PARAM position not 0 or 1
   @retval ERR_NOT_IMPLEMENTED board firmware before version 13
   @retval ERR_AV_TIMEOUT still moving after the wait @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_UZ_SEND_FAILED not sent @retval ERR_UZ_RECV_FAILED a bad answer
   @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_change_alignview(sys_info_t *instr, int position, int wait);
/* Moves the ring-spot changer as uz_change_alignview does (0 without a ring spot).
   TVR; others: 0.
   @retval 0 success @retval ERR_INVALID_PARAM position not 0 or 1
   @retval ERR_NOT_IMPLEMENTED board firmware before version 13
   @retval ERR_RS_TIMEOUT still moving after the wait @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_UZ_SEND_FAILED not sent @retval ERR_UZ_RECV_FAILED a bad answer
   @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_change_ringspot(sys_info_t *instr, int position, int wait);
/* Sets the shutter state code.  JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_shutter_state(sys_info_t *instr, uint8_t value);
/* Sets the shutter output code.  JIF; others: 0.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_shutter_output(sys_info_t *instr, uint8_t value);
/* Moves motor 0 or 1 to position 1..5 with the given setting byte.  XRTV.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE motor or position out of range
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_motor_move(sys_info_t *instr, int motor, uint8_t setting, int position);
/* Reads motor 0 or 1's position into *position.  XRTV.
   @retval 0 success @retval ERR_INVALID_PARAM motor not 0 or 1
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_motor_read(sys_info_t *instr, int motor, uint8_t *position);
/* Turns the zoom position reports on (1) or off (0).  XRTV.
   @retval 0 success @retval ERR_INVALID_PARAM on not 0 or 1 @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_zoompos_report(sys_info_t *instr, int on);
/* Turns the turret position reports on (1) or off (0).  XRTV.
   @retval 0 success @retval ERR_INVALID_PARAM on not 0 or 1 @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_turretpos_report(sys_info_t *instr, int on);
/* Sends the LCZ drive code.  XRTV.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_lczdrive(sys_info_t *instr, uint8_t value);
/* Reads the expansion board's code into *value.  XRTV.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_expansion_bd(sys_info_t *instr, uint8_t *value);
/* Sets the PZT type code.  XRTV.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt_type(sys_info_t *instr, uint8_t value);
/* Connects (0) or disconnects the three-axis PZT by the given code.  XRTV.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pzt3_disconnect(sys_info_t *instr, uint8_t value);
/* Tells the board the PIFOC compensated ramp is done.  XRTV.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pc_ramp_done(sys_info_t *instr);
/* Loads the PIFOC compensation of slot: the header's gain, interlace, filter and
   buckets with the record's camera mode (header not null).  XRTV.
   @retval 0 success @retval ERR_INVALID_PARAM header is null
   @retval ERR_PARAM_OUT_OF_RANGE slot, gain or interlace beyond 255, filter or buckets beyond 65535
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_ramp_comp_load(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header);
/* Sets the PIFOC ADC: a one of 0, 1, 5, 6, 7; b (gain) 0..3; c 0..1; value (filter)
   0..65535.  XRTV.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE an argument out of its range
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pc_adc_set(sys_info_t *instr, int a, int b, int c, int value);
/* Reads the PIFOC compensation: a, b the board's two 16-bit words, readings the
   five 24-bit readings with 4 bits of fraction; each pointer may be null.  XRTV.
   readings: min, max, first, mid, last
   @retval 0 success
   @retval ERR_PIFOC_COMP a saturated reading or a bad resolution (also written to the PIFOC log)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pifoc_comp(sys_info_t *instr, int16_t *a, int16_t *b, int32_t readings[5]);
/* Reads PIFOC ADC channel 0 or 1 into *value (channel 1 with 4 bits of fraction).
   XRTV.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE channel not 0 or 1
   @retval ERR_PIFOC_COMP channel 1 saturated or invalid @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pifoc_adcRead(sys_info_t *instr, int channel, int32_t *value);
/* Sets the PIFOC level (0..65535); 0 without sending on systems without a PIFOC
   (XRTV system types 5, 7, 11, 13, 20 and FTP type 16 have one).  XRTV, FTP.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range
   @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pifoc_level(sys_info_t *instr, int value);
/* Resets the PIFOC to value (0..65535) with the byte b; 0 without sending on
   systems without a PIFOC.  XRTV.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range
   @retval ERR_SYS_INFO_NOT_AVAIL a null record
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_pifoc_reset(sys_info_t *instr, int value, uint8_t b);
/* Measures the PIFOC leakage: the mean of ten channel-1 readings, after a settling
   time of filter x 9000 / 15625 ms, into *value (may be null).  XRTV.
   header may be null (gain 2, filter 625).
   @retval 0 and the codes of uz_pc_adc_set and uz_pifoc_adcRead */
QX_API int uz_pifoc_leakage(sys_info_t *instr, const rr_ramp_hdr_t *header, int32_t *value);

/* Unsolicited reports (read after the device event thread saw input).  A NAK or a
   corrupt frame gives ERR_UZ_RECV_FAILED. */
/* Reads a zoom or turret position report: *kind 0 zoom, 1 turret; *position from 0.
   Both may be null.  XRTV.
   @retval 0 success @retval ERR_UZ_RECV_FAILED not a position report, NAK or corrupt
   @retval ERR_UZ_RECV_TIMEOUT no answer @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int uz_read_position_report(sys_info_t *instr, int *kind, int *position);
/* Reads a TVR board event: *kind 0 (a board error, *value 2, 8, 9 or 12), 1 or 2
   (*value 0 or 1).  Both may be null.  TVR.
   @retval 0 success @retval ERR_UZ_RECV_FAILED no such event, NAK or corrupt
   @retval ERR_UZ_RECV_TIMEOUT no answer @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int uz_read_tvr_event(sys_info_t *instr, int *kind, int *value);
/* Reads a JIF board event: *kind 10 (a board error, *value 102, 108, 109 or 112) or
   11 (*value 0 or 1).  Both may be null.  JIF.
   @retval 0 success @retval ERR_UZ_RECV_FAILED no such event, NAK or corrupt
   @retval ERR_UZ_RECV_TIMEOUT no answer @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int uz_read_jif_event(sys_info_t *instr, int *kind, int *value);
/* Reads any report of the board's family; *value (may be null) receives its first
   payload byte.
   @retval 0 success @retval ERR_UZ_RECV_FAILED not a report, NAK or corrupt
   @retval ERR_UZ_RECV_TIMEOUT no answer @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none */
QX_API int uz_read_report(sys_info_t *instr, uint8_t *value);

/* Composite operations. */
/* Loads a ramp into board slot (0..255): its header, then header->nPoints points
   (DAC counts) in frames of UZ_RAMP_BLOCK, then the completion.  A failed block is
   sent once more; after a failure the slot is deleted.  points may be null only for
   a ramp of no points.  Several exchanges: not one unit for other threads.
   @retval 0 success @retval ERR_INVALID_PARAM header null, or points null with points to send
   @retval ERR_PARAM_OUT_OF_RANGE a header field beyond its frame field (nothing sent)
   @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_download_ramp(sys_info_t *instr, int slot, const rr_ramp_hdr_t *header, const uint16_t *points);
/* Starts the ramp in slot (0..255) when the board is idle.
   @retval 0 success @retval ERR_RAMP_BUSY a ramp is still running
   @retval ERR_PARAM_OUT_OF_RANGE slot outside 0..255 @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_UZ_SEND_FAILED not sent
   @retval ERR_UZ_RECV_FAILED a bad answer @retval ERR_UZ_RECV_TIMEOUT no answer */
QX_API int uz_start_ramp(sys_info_t *instr, int slot);

/* ---- Wave monitor ----------------------------------------------------------------
   ASCII commands ended by a carriage return; responses in one of four layouts.
   Numeric response fields are little-endian 32-bit integers or floats.  A request
   with its reply answers ERR_WM_COMM (not written), ERR_WM_TIMEOUT (no reply),
   ERR_WM_READ (a reply cut short or malformed), ERR_WM_NAK (the device refused) or
   ERR_NO_MEM. */

#define WM_RESP_ACK 1           /* ACK 0x06 or NAK 0x15 */
#define WM_RESP_READ 2          /* exactly L bytes */
#define WM_RESP_READ_ACK 3      /* L bytes, then ACK or NAK */
#define WM_RESP_SIZE_READ_ACK 4 /* count n, 3 bytes, n items of S bytes, L bytes, ACK or NAK */

#define WM_FLAG_CALIBRATED 0x00000001u /* wm_status_t.flags: the device is calibrated */
#define WM_FLAG_LASER_ON 0x00008000u   /* the laser is on (also in wm_read_laser's word) */
#define WM_FLAG_EXT_CAL 0x40000000u    /* it holds the extended calibration */
#define WM_FLAG_NO_EXT_CAL 0x80000000u /* it holds none (neither flag: not known yet) */

/* A response: bytes from the memory hooks, released with u_free_hook (or
   wm_resp_free).  wm_comm_read sizes and fills it and releases it on failure.
   Start with all fields zero. */
typedef struct wm_resp_t {
    int capacity;   /* bytes allocated at bytes */
    int length;     /* bytes of the last response */
    uint8_t *bytes; /* the response; null when none is held */
} wm_resp_t;
/* Releases resp's bytes and zeroes it; resp may be null. */
QX_API void wm_resp_free(wm_resp_t *resp);

/* The status record of "MS?" (nine 32-bit words). */
typedef struct wm_status_t {
    int32_t unused;    /* word 0, not used */
    float value1;      /* word 1, kept as the record's wmState.status1 */
    float value2;      /* word 2, kept as wmState.status2 */
    float maxRangeMHz; /* the largest tuning range, MHz */
    float minRateMHz;  /* the slowest tuning rate, MHz/s */
    float maxRateMHz;  /* the fastest tuning rate, MHz/s */
    int32_t calAge;    /* seconds */
    int32_t value7;    /* word 7, kept as wmState.status7 */
    uint32_t flags;    /* WM_FLAG_... */
} wm_status_t;

/* The calibration record of "CC?" (40 bytes). */
typedef struct wm_cal_record_t {
    float adcGain[4];    /* ADC gains A to D */
    float sysGain;       /* the system gain */
    uint16_t adcOffs[4]; /* ADC offsets A to D */
    float phsOffs[3];    /* phase offsets 0-1, 1-2, 2-3 */
} wm_cal_record_t;

/* A ramp to check against the wave monitor's limits: tuning range in Hz and buckets.
   The buckets are taken at the frame rate of the acquisition's current camera mode;
   while it knows none the rate is 0 and the ramp too slow. */
typedef struct wm_ramp_request_t {
    double range; /* tuning range, Hz */
    int buckets;  /* frames the ramp lasts, at least 1 */
} wm_ramp_request_t;

/* Opens device (not null) at 115200 baud, no parity, into *handle (not null); on
   failure the port is closed and *handle is INVALID_HANDLE_VALUE.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer @retval ERR_WM_COMM the link failed */
QX_API int wm_comm_open_fd(sio_handle_t *handle, const char *device);
/* Closes the port and sets *handle to INVALID_HANDLE_VALUE; a null handle: 0.
   @retval 0 success @retval ERR_SERIAL_NOT_OPEN the port is closed
   @retval ERR_CANT_CLOSE_SERIAL the close failed */
QX_API int wm_comm_close(sio_handle_t *handle);
/* Discards waiting input.
   @retval 0 success @retval ERR_INVALID_PARAM handle is null @retval ERR_WM_COMM the link failed */
QX_API int wm_flush_inp(sio_handle_t *handle);
/* Sends command (not null) and a carriage return.
   @retval 0 success @retval ERR_INVALID_PARAM handle or command is null
   @retval ERR_WM_COMM the link failed */
QX_API int wm_comm_write(sio_handle_t *handle, const char *command);
/* Reads one response of layout kind (WM_RESP_...) with length (L) bytes and items of
   itemSize (S) bytes into *resp (see wm_resp_t).
   firstTimeout: seconds for the first byte (below 1: 10 s).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer @retval ERR_WM_TIMEOUT no reply
   @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused @retval ERR_NO_MEM out of memory */
QX_API int wm_comm_read(sio_handle_t *handle, wm_resp_t *resp, int length, int itemSize, int kind,
                        int firstTimeout);
/* wm_comm_write, then wm_comm_read.
   The operations below take the port handle itself; the five above take its address.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer @retval ERR_WM_COMM not written
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_comm_write_rd(sio_handle_t handle, const char *command, wm_resp_t *resp, int length,
                            int itemSize, int kind, int firstTimeout);
/* "LO?": the laser status word into *status (not null; WM_FLAG_LASER_ON).
   @retval 0 success @retval ERR_INVALID_PARAM status is null @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_read_laser(sio_handle_t handle, uint32_t *status);
/* "MS?": the status record into *status (not null).
   @retval 0 success @retval ERR_INVALID_PARAM status is null @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_read_status(sio_handle_t handle, wm_status_t *status);
/* Switches the laser on (non-zero) or off, without waiting.
   @retval 0 success @retval ERR_WM_COMM not written @retval ERR_WM_TIMEOUT no reply
   @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused @retval ERR_NO_MEM out of memory */
QX_API int wm_set_laser(sio_handle_t handle, int on);
/* Switches the laser and polls its status once a second, ten times at most (the host
   hooks' idle call runs between polls).
   @retval 0 success @retval ERR_WM_LASER_CONTROL_TIMEOUT not switched after ten polls
   @retval ERR_SKYPORT_ABORTED the host hooks asked to stop @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_set_laser_with_wait(sio_handle_t handle, int on);
/* Sends "CL=" with value x 10 000 000 (truncated to an int).
   value x 10 000 000 is sent; |value| beyond what that holds: ERR_PARAM_OUT_OF_RANGE.
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE a value out of range @retval ERR_WM_COMM not written
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_set_cl(sio_handle_t handle, double value);
/* Sends "SS=" with gain (a finite number).
   @retval 0 success @retval ERR_PARAM_OUT_OF_RANGE gain is not finite @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_set_system_gain(sio_handle_t handle, double gain);
/* Sends "RR=a,b" (range in MHz, buckets); the two answer words go to *outA, *outB
   (not null).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_read_rr(sio_handle_t handle, int a, int b, int32_t *outA, int32_t *outB);
/* Reads the status and "CC?" (the whole record with the extended calibration, else
   the system gain) into instr->wmState.
   The instrument's link is wmHandle; the values read are kept in its wmState.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null @retval ERR_WM_COMM the link failed
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_read_calibration(sys_info_t *instr);
/* Prints instr->wmState's calibration through the message sink.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null */
QX_API int wm_print_calibration(sys_info_t *instr);
/* Checks request (not null) against the record's tuning limits (wmTuneRange,
   wmTuneRate, and on KST systems the device's calibrated limits: all 0 when it is
   not calibrated).
   @retval 0 success
   @retval ERR_INVALID_PARAM a null pointer, buckets below 1 or a range that is not finite
   @retval ERR_WM_TUNE_RANGE_TOO_LARGE the range or the rate too large
   @retval ERR_WM_NUM_BUCKETS_TOO_LARGE 3801 buckets or more
   @retval ERR_WM_TUNE_RATE_TOO_SLOW the rate too slow */
QX_API int wm_verify_ramp_in_limits(sys_info_t *instr, const wm_ramp_request_t *request);
/* The ramp set of a wave-monitor system (KST, WsTvr, KST_CAN, WsTvrCan, JIF_CAN;
   others: "%s: invalid system type" and ERR_UNKNOWN).  Each entry plays in the slot
   of its index, with the in-memory flags reserved188 = 1 and reserved192 = 0 on
   WsTvr, WsTvrCan and JIF_CAN, 1 on the others.  KST and KST_CAN replace the set by
   two built-in tuning ramps, "wm_tune_short" (400 buckets) and "wm_tune_long"
   (1600), at 30 frames/s; without the extended calibration (or uncalibrated) each
   has twice the buckets.  The replaced set is released; the new one belongs to the
   record (released with it by sb_releaseCal).
   @retval 0 success @retval ERR_INVALID_PARAM instr is null @retval ERR_UNKNOWN not such a system
   @retval ERR_NO_MEM out of memory */
QX_API int wm_init_ramp_info(sys_info_t *instr);
/* Hands a ramp to the wave monitor: the range gain x wmSysGain MHz with the ramp's
   buckets at the current camera mode's frame rate is checked against the limits,
   then sent as "RR=" (range in MHz, buckets).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer, and wm_verify_ramp_in_limits' codes
   @retval ERR_PARAM_OUT_OF_RANGE the range in MHz beyond an int @retval ERR_WM_COMM not written
   @retval ERR_WM_TIMEOUT no reply @retval ERR_WM_READ a bad reply @retval ERR_WM_NAK refused
   @retval ERR_NO_MEM out of memory */
QX_API int wm_request_ramp(sys_info_t *instr, const rr_ramp_info_t *ramp, int gain);

/* ---- Temperature controller -------------------------------------------------------
   Write requests (kind TEMP_WRITE) carry a mnemonic and its data; read requests
   (TEMP_READ) a mnemonic.  Replies carry at most TEMP_STR_MAX_LEN - 1 characters. */

#define TEMP_WRITE 1         /* a request that sets a value */
#define TEMP_READ 2          /* a request that reads a value */
#define TEMP_STR_MAX_LEN 256 /* a request's or reply's buffer, with its terminator */

/* Opens device (not null) at 9600 baud, even parity, 7 data bits into *handle (not
   null); on failure the port is closed and *handle is INVALID_HANDLE_VALUE.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer @retval ERR_TEMP_SENSOR_COMM the link failed */
QX_API int temp_comm_open(sio_handle_t *handle, const char *device);
/* Closes the port and sets *handle to INVALID_HANDLE_VALUE; a null handle: 0.
   @retval 0 success @retval ERR_TEMP_SENSOR_COMM the close failed */
QX_API int temp_comm_close(sio_handle_t *handle);
/* temp_comm_write_n with a capacity of TEMP_STR_MAX_LEN.
   text: the request (length characters); for a read, the reply after the mnemonic is
   copied back into text, which holds TEMP_STR_MAX_LEN bytes (every reply fits).
   @retval 0 and the codes of temp_comm_write_n */
QX_API int temp_comm_write(sio_handle_t handle, char *text, int length, int kind);
/* Sends the request and reads its reply; kind TEMP_WRITE or TEMP_READ, length
   0..TEMP_STR_MAX_LEN - 1 (a read: at least 2, the mnemonic).  A closed handle sends
   nothing and answers ERR_TEMP_SENSOR_COMM.  A garbled reply is discarded from the line.
   The same with the capacity of text given: a read's reply must fit it with its
   terminator (at most capacity - 1 characters; a longer reply: ERR_TEMP_SENSOR_READ).
   @retval 0 success @retval ERR_INVALID_PARAM text null or length out of range
   @retval ERR_TEMP_SENSOR_COMM a closed handle, an unknown kind, a failed write, a NAK or EOT
   @retval ERR_TEMP_SENSOR_TIMEOUT no reply
   @retval ERR_TEMP_SENSOR_READ a reply cut short, too long, or not for this mnemonic
   @retval ERR_TEMP_SENSOR_CHECKSUM a bad check byte */
QX_API int temp_comm_write_n(sio_handle_t handle, char *text, int length, int capacity, int kind);
/* Reads one reply of kind into text (may be null; set to "" first).
   text: TEMP_STR_MAX_LEN bytes.
   @retval 0 success
   @retval ERR_TEMP_SENSOR_COMM the port's time-out unreadable, a NAK, EOT or an unknown kind
   @retval ERR_TEMP_SENSOR_TIMEOUT no reply @retval ERR_TEMP_SENSOR_READ a bad reply
   @retval ERR_TEMP_SENSOR_CHECKSUM a bad check byte */
QX_API int temp_comm_read(sio_handle_t handle, char *text, int kind);
/* Sends the controller's four set-up requests, then waits 5 s.
   @retval 0 and the codes of temp_comm_write_n */
QX_API int temp_comm_init(sio_handle_t handle);

/* ---- External LLC instrument ------------------------------------------------------
   Types SB_LLC_DD100MC (1) and SB_LLC_DD100MC_B (2) on llcInstrComm; the port is
   llcInstrHandle. */

#define VANE_LINE_MAX 255 /* longest reply line */

/* Opens the instrument of llcInstrType (none: 0 with a message), sets it up and
   writes the first level llcRange[0]; a refused first level closes it, still 0.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null, or vane_llc_open's
   @retval ERR_INVALID_LLC_INSTR an unknown type @retval ERR_LLC_INSTR_COMM the link failed */
QX_API int vaneInitLLC(sys_info_t *instr);
/* Opens llcInstrComm at 9600 baud into llcInstrHandle.
   @retval 0 success @retval ERR_INVALID_PARAM instr null, an unknown type or no port name
   @retval ERR_LLC_INSTR_COMM the link failed */
QX_API int vane_llc_open(sys_info_t *instr);
/* Closes llcInstrHandle.
   @retval 0 success @retval ERR_INVALID_PARAM instr null or the port closed
   @retval ERR_LLC_INSTR_COMM the link failed */
QX_API int vane_llc_close(sys_info_t *instr);
/* Sends command (not null, at most VANE_LINE_MAX characters; an "S" command gets its
   line end).
   @retval 0 success
   @retval ERR_INVALID_PARAM a null pointer, too long, an unknown type or the port closed
   @retval ERR_LLC_INSTR_COMM the link failed */
QX_API int vane_llc_send(sys_info_t *instr, const char *command);
/* Reads the reply to command; a bad reply is discarded from the line.
   value: the number of the reply's value line (0 when it has none); may be null.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer, an unknown type or the port closed
   @retval ERR_LLC_INSTR_COMM no reply, or a bad one */
QX_API int vane_llc_reply(sys_info_t *instr, const char *command, int *value);
/* Writes the light output value ("S<value>") and reads its reply; no instrument
   type: 0.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null
   @retval ERR_HW_FAIL the Tundra board is not initialised @retval ERR_INVALID_LLC_INSTR an unknown type
   @retval ERR_LLC_INSTR_COMM the link failed */
QX_API int vane_llc_write(sys_info_t *instr, int value);
/* The last level written to the light output (shared with the Tundra board).
   @return that level */
QX_API int vane_llc_output(void);

/* ---- Light level control ----------------------------------------------------------
   Levels are counts within the current light source's range (llcRange pairs);
   percent runs the other way: 0 % is the maximum level, 100 % the minimum.  Modes:
   0 manual, 1 and 2 automatic (TVR boards and the TVR-CAN systems only).
   The path is the record's board: instrument board (uz_ commands), Tundra board,
   CAN LED node or ND wheel, or the acquisition (system type 21); each answers its
   own codes besides those listed.  A record with no calibration read answers
   ERR_WRONG_INSTR_BOARD with "<op>: no calibration read (sb_readCal or acq_mgrinit
   first)". */

/* Sets the level (clamped to the source's range), makes it current (the previous
   one is kept for ac_llc_restore) and switches to manual mode.  On an XRTV board
   only source 0 has a light: other sources answer 0 unchanged.
   @retval 0 success @retval ERR_INVALID_PARAM instr is null
   @retval ERR_WRONG_INSTR_BOARD no calibration read, or an unknown board
   @retval ERR_WRONG_SYSTEM_TYPE no board and not system type 21
   @retval ERR_HW_FAIL the Tundra or acquisition path is not installed */
QX_API int ac_llc_set_level(sys_info_t *instr, int level);
/* The record's current level (no exchange).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer */
QX_API int ac_llc_get_level(sys_info_t *instr, int *level);
/* Reads the level from the hardware into *level and the record (0 on failure).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_WRONG_SYSTEM_TYPE no light path
   @retval ERR_HW_FAIL a light path not installed */
QX_API int ac_llc_read_level(sys_info_t *instr, int *level);
/* Sets mode 0..2: manual keeps the hardware's level, automatic aims at llcTarget.
   Systems without automatic mode answer 0 to 1 and 2 unchanged.
   @retval 0 success @retval ERR_INVALID_PARAM instr null or mode outside 0..2
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_WRONG_SYSTEM_TYPE no light path
   @retval ERR_HW_FAIL a light path not installed */
QX_API int ac_llc_mode(sys_info_t *instr, int mode);
/* Reads the hardware's level into *level and the mode into *mode (none null).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer
   @retval ERR_WRONG_INSTR_BOARD another board family, or none @retval ERR_WRONG_SYSTEM_TYPE no light path
   @retval ERR_HW_FAIL a light path not installed */
QX_API int ac_llc_read_mode(sys_info_t *instr, int *level, int *mode);
/* Sets the level by percent (0..100, clamped; NaN refused), through ac_llc_set_level.
   absolute 0: percent is added to the current percentage.
   @retval 0 success
   @retval ERR_INVALID_PARAM instr null or percent NaN, and the codes of ac_llc_set_level */
QX_API int ac_llc_set_percent(sys_info_t *instr, float percent, int absolute);
/* The record's current level as a percentage (0 for an empty range; no exchange).
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer */
QX_API int ac_llc_get_percent(sys_info_t *instr, float *percent);
/* Sets the level back to the previous one.
   @retval 0 success @retval ERR_INVALID_PARAM, and the codes of ac_llc_set_level */
QX_API int ac_llc_restore(sys_info_t *instr);
/* Waits until the light has settled: a fixed time on XRTV (700 ms), FTP (1 s), CAN
   LED (250 ms), Tundra and no-board systems; on TVR and JIF boards polls every
   250 ms, at most 80 times; on ND-wheel systems waits for the wheel's stop event.
   @retval 0 success
   @retval ERR_INVALID_PARAM instr null, or an automatic mode where the board has none to wait for
   @retval ERR_HW_FAIL not settled @retval ERR_WRONG_INSTR_BOARD, and the board link's codes */
QX_API int ac_llc_wait(sys_info_t *instr);
/* ac_llc_set_level, then ac_llc_wait; nothing is done when the clamped level is
   already current (except on TVR, JIF and CAN boards).
   @retval 0 and the codes of those two */
QX_API int ac_llc_set_level_wait(sys_info_t *instr, int level);
/* Maps value (clamped to [lo, hi]) to counts in *counts.
   Linear mapping between [lo, hi] and the counts range; an empty range maps to the
   minimum count, or to lo.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer, value NaN, or lo > hi */
QX_API int ac_llc_value_to_counts(sys_info_t *instr, double value, double lo, double hi, int *counts);
/* Maps counts (clamped to the range) to a value in [lo, hi] in *value.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer, or lo > hi */
QX_API int ac_llc_counts_to_value(sys_info_t *instr, int counts, double lo, double hi, double *value);
/* Percent per count of the current source: 100 / (maximum - minimum).
   @return that; 0 for an empty range or a null record */
QX_API double ac_llc_percent_per_count(sys_info_t *instr);
/* The light slider's step for sysType: coarse non-zero 1.0 (0.5 on the Lyra 6 and 7
   systems), fine 0.2 (0.01 on those).  @return the step, in percent */
QX_API double ac_llc_step(int sysType, int coarse);

QX_END_DECLS

#endif
