/* Serial port layer: open, configure, read, write and close serial devices.  A port
   is nothing but its handle, kept by the caller; INVALID_HANDLE_VALUE means closed. */
#ifndef QX_SERIAL_H
#define QX_SERIAL_H

#include <stdint.h>

#include "qx/export.h"

QX_BEGIN_DECLS

/* The platform handle of an open serial device. */
typedef intptr_t sio_handle_t;
#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE ((sio_handle_t)-1)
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

QX_END_DECLS

#endif
