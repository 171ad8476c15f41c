// Devices through the driver library (see device.h): loaded once, on the first open,
// and kept for the life of the process.
#include "platform/device.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/device_library.h"

namespace qx::platform {
namespace {

// The three entry points of the driver library; driver() hands them out only when all three were
// found.
struct Driver {
    qx_device_open_fn open = nullptr;
    qx_device_control_fn control = nullptr;
    qx_device_close_fn close = nullptr;
};

const Driver *driver()
{
    // The load runs once per process under call_once, so concurrent first calls share one attempt;
    // a failed load is not tried again, and a loaded library is never unloaded.
    static std::once_flag once;
    static Driver d;
    static bool ok = false;
    std::call_once(once, [] {
        // secure_getenv ignores the variable in a set-id process; an unset or empty variable falls
        // back to the default library name.
        const char *env = secure_getenv("QX_RTIO_LIBRARY");
        void *lib = ::dlopen(env && *env ? env : "libqx_rtio.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        d.open = reinterpret_cast<qx_device_open_fn>(::dlsym(lib, QX_DEVICE_OPEN_SYMBOL));
        d.control = reinterpret_cast<qx_device_control_fn>(::dlsym(lib, QX_DEVICE_CONTROL_SYMBOL));
        d.close = reinterpret_cast<qx_device_close_fn>(::dlsym(lib, QX_DEVICE_CLOSE_SYMBOL));
        ok = d.open && d.control && d.close;
        // A library missing any entry point is unloaded, and every later call then gets null.
        if (!ok)
            ::dlclose(lib);
    });
    return ok ? &d : nullptr;
}

} // namespace

int device_open(const std::string &name, device_handle &handle)
{
    // The handle is reset first so a failed open never leaves the caller's earlier value in it.
    handle = invalid_device;
    const Driver *d = driver();
    if (!d)
        return ENOENT; // no driver: the device is not there
    intptr_t h = invalid_device;
    const int rc = d->open(name.c_str(), &h);
    if (rc == 0)
        handle = h;
    return rc;
}

int device_control(device_handle handle, uint32_t code, const void *in, std::size_t inSize, void *out,
                   std::size_t outSize, std::size_t &returned)
{
    returned = 0;
    const Driver *d = driver();
    // An invalid handle is refused here rather than passed to the driver.
    if (!d || handle == invalid_device)
        return EBADF;
    return d->control(handle, code, in, inSize, out, outSize, &returned);
}

int device_close(device_handle handle)
{
    const Driver *d = driver();
    if (!d || handle == invalid_device)
        return EBADF;
    return d->close(handle);
}

} // namespace qx::platform
