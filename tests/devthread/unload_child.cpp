// A host that loads the library, starts the device event thread and unloads the
// library without dev_free_cntrl, twice.  With "with-port", it also opens a serial
// port through the library each time and never closes it: the unload closes it.
// Exits with 0 when all went well.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qx/calibration.h"
#include "qx/devthread.h"

namespace {

// A pseudo-terminal's master; its slave's name in slave.
int open_pty(char *slave, std::size_t size)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const char *name = ptsname(master);
    if (!name)
        return -1;
    std::snprintf(slave, size, "%s", name);
    return master;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    const bool withPort = argc == 3 && std::strcmp(argv[2], "with-port") == 0;
    for (int round = 0; round < 2; ++round) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 3;
        }
        auto init = reinterpret_cast<int (*)(int)>(dlsym(lib, "dev_init_cntrl"));
        auto read = reinterpret_cast<int (*)(int, dev_info_t *, int)>(dlsym(lib, "dev_data_read"));
        if (!init || !read || init(0) != 0)
            return 4;
        dev_info_t device{};
        if (read(DEV_ALL_TYPES, &device, 0) != DEV_NO_DATA)
            return 5;
        int port = -1, master = -1;
        if (withPort) {
            auto open = reinterpret_cast<int (*)(const char *, qx_handle_t *)>(dlsym(lib, "sio_open"));
            char slave[256];
            master = open_pty(slave, sizeof slave);
            qx_handle_t handle = QX_INVALID_HANDLE;
            if (!open || master < 0 || open(slave, &handle) != 0)
                return 8;
            port = static_cast<int>(handle); // the descriptor, on POSIX
            if (fcntl(port, F_GETFD) == -1)
                return 9;
        }
        if (dlclose(lib) != 0)
            return 6;
        // Really gone, so its unload teardown ran.
        if (void *still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            std::fprintf(stderr, "the library stayed loaded\n");
            return 7;
        }
        if (withPort) {
            if (fcntl(port, F_GETFD) != -1 || errno != EBADF) {
                std::fprintf(stderr, "the port's descriptor %d survived the unload\n", port);
                return 10;
            }
            close(master);
        }
    }
    return 0;
}
