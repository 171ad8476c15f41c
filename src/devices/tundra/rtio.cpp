// Register transfers through the real-time I/O driver: one control request per
// transfer, the same 12-byte block in and out.
#include <cstdio>

#include "common/handle_value.h"
#include "platform/c_entry.h"
#include "platform/device.h"
#include "qx/common.h"
#include "qx/power.h"

// The same 12-byte block serves as both input and output of the control request.
static_assert(sizeof(rtio_request_t) == 12);

extern "C" {

// *handle is set invalid before the open, so it holds QX_INVALID_HANDLE after any failure. The
// name carries the unit number.
int rtio_open(int unit, qx_handle_t *handle)
try {
    if (!handle)
        return ERR_INVALID_PARAM;
    *handle = QX_INVALID_HANDLE;
    char name[32];
    // the buffer holds the longest text
    (void)std::snprintf(name, sizeof name, "\\\\.\\WRTdev%d", unit);
    qx::platform::device_handle h = qx::platform::invalid_device;
    if (int err = qx::platform::device_open(name, h); err != 0) {
        u_msg_sink("%s failed: win_err = %d\n", "rtio_open", err);
        return ERR_CANT_OPEN_FILE;
    }
    *handle = qx::handle_from_value(h);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int rtio_close(qx_handle_t handle)
try {
    if (handle == QX_INVALID_HANDLE)
        return ERR_INVALID_PARAM;
    if (int err = qx::platform::device_close(qx::handle_value(handle)); err != 0) {
        u_msg_sink("%s failed: win_err = %d\n", "rtio_close", err);
        return ERR_CANT_CLOSE_DEVICE;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int rtio_in_out(int write, qx_handle_t handle, int reg, uint32_t *value, int width)
try {
    if (handle == QX_INVALID_HANDLE || !value || (width != 1 && width != 2 && width != 4))
        return ERR_INVALID_PARAM;
    const uint32_t sizeCode = width == 1 ? 1 : width == 2 ? 2 : 3;
    // Width 1, 2 or 4 becomes size code 1, 2 or 3, and a write adds 3 to give 4, 5 or 6. A write
    // carries *value, while a read sends 0 and takes the value back from the same block.
    rtio_request_t request{write ? sizeCode + 3 : sizeCode, static_cast<uint32_t>(reg), write ? *value : 0};
    std::size_t returned = 0;
    if (int err = qx::platform::device_control(qx::handle_value(handle), RTIO_IOCTL_CODE, &request,
                                               sizeof request, &request, sizeof request, returned);
        err != 0) {
        u_msg_sink("%s failed: win_err = %d\n", "rtio_in_out", err);
        return ERR_RTIO;
    }
    if (!write) {
        // A read keeps only width bytes, so width 2 masks with 0xFFFF. Width 4 needs its own mask
        // because shifting 1u by 32 is undefined.
        const uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        *value = request.value & mask;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
