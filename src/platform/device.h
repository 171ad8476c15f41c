// Devices reached by name and driven by control requests (a kernel driver's device on
// Windows).  On POSIX the driver is served by a library loaded at run time that
// exports the three calls of device_library.h; QX_RTIO_LIBRARY may name its file,
// else "libqx_rtio.so" is found on the loader's search path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::platform {

using device_handle = std::intptr_t;
inline constexpr device_handle invalid_device = -1;

// Each answers 0 or the system's error number for the failure.
int device_open(const std::string &name, device_handle &handle);
// One control request; in and out may be the same buffer.  returned: bytes written
// to out.
int device_control(device_handle handle, uint32_t code, const void *in, std::size_t inSize, void *out,
                   std::size_t outSize, std::size_t &returned);
int device_close(device_handle handle);

} // namespace qx::platform
