// The real-time I/O driver library stand-in: the three calls qx looks up, each handed
// to the simulated driver.  Nothing else is exported.
#include "platform/device_library.h"
#include "rtiosim_internal.h"

#if defined(_WIN32)
#define RTIO_EXPORT extern "C" __declspec(dllexport)
#else
#define RTIO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

RTIO_EXPORT int32_t qx_device_open(const char *name, intptr_t *handle)
{
    return qx::sim::rtiosim::device_open(name, handle);
}
RTIO_EXPORT int32_t qx_device_control(intptr_t handle, uint32_t code, const void *in, size_t inSize,
                                      void *out, size_t outSize, size_t *returned)
{
    return qx::sim::rtiosim::device_control(handle, code, in, inSize, out, outSize, returned);
}
RTIO_EXPORT int32_t qx_device_close(intptr_t handle)
{
    return qx::sim::rtiosim::device_close(handle);
}
