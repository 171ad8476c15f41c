// Devices by name (see device.h): the kernel driver's device ("\\.\WRTdev0") opened
// with CreateFile and driven with DeviceIoControl.  When QX_RTIO_LIBRARY names a
// driver library (device_library.h), that library serves the devices instead, as on
// POSIX: it is loaded once, on the first open, and kept for the life of the process.
#include "platform/device.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device_library.h"
#include "platform/system.h"
#include "platform/utilities.h"
#include "platform/win32/api.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

struct Driver {
    qx_device_open_fn open = nullptr;
    qx_device_control_fn control = nullptr;
    qx_device_close_fn close = nullptr;
};

// The library's calls, or null when the devices are the kernel's.  A library that is
// named but cannot be loaded (or lacks a call) leaves every device absent rather than
// reaching for hardware the caller did not mean.
struct Served {
    bool by_library = false;
    bool ok = false;
    Driver calls;
};

const Served &served()
{
    static std::once_flag once;
    static Served s;
    std::call_once(once, [] {
        const std::optional<std::string> file = environment("QX_RTIO_LIBRARY");
        if (!file || file->empty())
            return;
        s.by_library = true;
        void *lib = open_library(*file);
        if (lib == nullptr)
            return;
        s.calls.open = reinterpret_cast<qx_device_open_fn>(find_symbol(lib, QX_DEVICE_OPEN_SYMBOL));
        s.calls.control = reinterpret_cast<qx_device_control_fn>(find_symbol(lib, QX_DEVICE_CONTROL_SYMBOL));
        s.calls.close = reinterpret_cast<qx_device_close_fn>(find_symbol(lib, QX_DEVICE_CLOSE_SYMBOL));
        s.ok = s.calls.open && s.calls.control && s.calls.close;
        if (!s.ok)
            close_library(lib);
    });
    return s;
}

HANDLE as_handle(device_handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

int device_open(const std::string &name, device_handle &handle)
{
    handle = invalid_device;
    const Served &s = served();
    if (s.by_library) {
        if (!s.ok)
            return ERROR_FILE_NOT_FOUND; // no driver: the device is not there
        intptr_t h = invalid_device;
        const int rc = s.calls.open(name.c_str(), &h);
        if (rc == 0)
            handle = h;
        return rc;
    }
    // No access rights asked for (the driver's requests need none, and a driver
    // that keeps standard users from writing still lets them in); not shared: a
    // second opener is refused (ERROR_SHARING_VIOLATION), as the driver refuses it.
    HANDLE h =
        win32::api().create_file(win32::to_wide(name).c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return static_cast<int>(GetLastError());
    handle = reinterpret_cast<device_handle>(h);
    return 0;
}

int device_control(device_handle handle, uint32_t code, const void *in, std::size_t inSize, void *out,
                   std::size_t outSize, std::size_t &returned)
{
    returned = 0;
    const Served &s = served();
    if (handle == invalid_device)
        return ERROR_INVALID_HANDLE;
    if (s.by_library) {
        if (!s.ok)
            return ERROR_INVALID_HANDLE;
        return s.calls.control(handle, code, in, inSize, out, outSize, &returned);
    }
    constexpr std::size_t most = std::numeric_limits<DWORD>::max();
    if (inSize > most || outSize > most)
        return ERROR_INVALID_PARAMETER;
    DWORD got = 0;
    if (!win32::api().device_io_control(as_handle(handle), code, const_cast<void *>(in),
                                        static_cast<DWORD>(inSize), out, static_cast<DWORD>(outSize), &got,
                                        nullptr))
        return static_cast<int>(GetLastError());
    returned = got;
    return 0;
}

int device_close(device_handle handle)
{
    const Served &s = served();
    if (handle == invalid_device)
        return ERROR_INVALID_HANDLE;
    if (s.by_library)
        return s.ok ? s.calls.close(handle) : ERROR_INVALID_HANDLE;
    return win32::api().close_handle(as_handle(handle)) ? 0 : static_cast<int>(GetLastError());
}

} // namespace qx::platform
