// A host that loads the library, starts the device event thread and unloads the
// library without dev_free_cntrl, twice.  Exits with 0 when all went well.
#include <dlfcn.h>

#include <cstdio>

#include "qx/devthread.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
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
        if (dlclose(lib) != 0)
            return 6;
        // Really gone, so its unload teardown ran.
        if (void *still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            std::fprintf(stderr, "the library stayed loaded\n");
            return 7;
        }
    }
    return 0;
}
