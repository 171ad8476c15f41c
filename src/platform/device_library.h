// The three calls a device driver library serves on POSIX in place of a kernel
// driver: open by the device's name, one control request, close.  Each answers 0 or
// a system error number (2: no such device, 32: in use by another opener).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {
typedef int32_t (*qx_device_open_fn)(const char *name, intptr_t *handle);
typedef int32_t (*qx_device_control_fn)(intptr_t handle, uint32_t code, const void *in, size_t inSize,
                                        void *out, size_t outSize, size_t *returned);
typedef int32_t (*qx_device_close_fn)(intptr_t handle);
}

#define QX_DEVICE_OPEN_SYMBOL "qx_device_open"
#define QX_DEVICE_CONTROL_SYMBOL "qx_device_control"
#define QX_DEVICE_CLOSE_SYMBOL "qx_device_close"
