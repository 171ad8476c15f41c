// What the driver library stand-in asks of the simulated driver.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RTIOSIM_INTERNAL __declspec(dllexport)
#else
#define RTIOSIM_INTERNAL __attribute__((visibility("default")))
#endif

namespace qx::sim::rtiosim {
RTIOSIM_INTERNAL int32_t device_open(const char *name, intptr_t *handle);
RTIOSIM_INTERNAL int32_t device_control(intptr_t handle, uint32_t code, const void *in, size_t inSize,
                                        void *out, size_t outSize, size_t *returned);
RTIOSIM_INTERNAL int32_t device_close(intptr_t handle);
} // namespace qx::sim::rtiosim
