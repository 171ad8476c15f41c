/* Board-family power-up and the Tundra board over the real-time I/O driver. */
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

QX_END_DECLS

#endif
