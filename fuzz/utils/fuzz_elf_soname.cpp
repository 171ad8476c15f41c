// Any bytes as a shared object: the soname reader stays within the file and ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/qx_fuzz_elf_" + std::to_string(getpid());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto name = qx::platform::elf_soname(path);
    if (name && name->empty())
        __builtin_trap();
    return 0;
}
