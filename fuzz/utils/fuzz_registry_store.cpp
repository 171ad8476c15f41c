// Any bytes as the registry store: every query answers 0 or 1 and a text read fits
// its buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qx/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once, before the first read: it makes a per-process folder and points QX_CONFIG_DIR at
    // it, so registry.txt written below is the store the reads use.
    static const std::string dir = [] {
        std::string d = "/tmp/qx_fuzz_registry_" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        setenv("QX_CONFIG_DIR", d.c_str(), 1);
        return d;
    }();
    FILE *f = std::fopen((dir + "/registry.txt").c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // The keys differ in case, separator and trailing slash and include an empty key; the names
    // include a null pointer.
    static const char *keys[] = {"Software\\A", "software/a/", "B", ""};
    static const char *names[] = {"x", "X", "@", nullptr, "InstallDir"};
    char buf[17];
    // Five root values, four keys and five names give 100 reads per input.
    for (int root = 0; root < 5; ++root)
        for (const char *k : keys)
            for (const char *n : names) {
                // The guard is reset before every call because the reader is given only 16 bytes;
                // a success must leave a string shorter than 16.
                buf[16] = '\x5A';
                int r = u_read_registry_string(root, k, n, buf, 16);
                if ((r != 0 && r != 1) || buf[16] != '\x5A' || (r == 0 && std::strlen(buf) >= 16))
                    __builtin_trap();
            }
    return 0;
}
