// A host that starts the device event thread and leaves without dev_free_cntrl, in
// the way named by its argument.  Exits with 0 when the process ends normally.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qx/devthread.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (dev_init_cntrl(0) != 0)
        return 3;
    dev_info_t device{};
    // One sweep, so the thread has surely run.
    if (dev_data_read(DEV_ALL_TYPES, &device, 0) != DEV_NO_DATA)
        return 4;
    const char *how = argv[1];
    if (std::strcmp(how, "return") == 0)
        return 0;
    if (std::strcmp(how, "exit-from-thread") == 0) {
        std::thread([] { std::exit(0); }).join();
        return 5;
    }
    if (std::strcmp(how, "exit-while-reading") == 0) {
        // Another thread ends the process while this one waits in the library
        // (no device reports, so the read never returns by itself).
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::exit(0);
        }).detach();
        dev_data_read(DEV_ALL_TYPES, &device, 1);
        return 6;
    }
    return 2;
}
