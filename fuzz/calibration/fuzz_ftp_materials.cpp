// The FTP materials file reader on arbitrary file contents: every outcome is one of
// its codes, and a list it accepts holds terminated names and comments, material
// entries numbered from 0 in order and comment lines marked -1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/calibration.h"
#include "qx/common.h"

namespace {
int quiet(const char *, ...)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = [] {
        char name[] = "/tmp/qx-fuzz-ftp-materials-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        return std::string(name);
    }();
    u_msg_sink = quiet;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    ftp_material_t *list = nullptr;
    int count = -1;
    const int rc = ftp_read_materials(path.c_str(), &list, &count);
    if (rc != 0 && rc != ERR_FTP_CORRUPT_MATLS_FILE && rc != ERR_NO_MEM)
        std::abort();
    if (rc != 0) {
        if (list != nullptr || count != -1)
            std::abort();
        return 0;
    }
    if (list == nullptr || count < 1)
        std::abort();
    int next = 0;
    for (int i = 0; i < count; ++i) {
        const ftp_material_t &m = list[i];
        if (!std::memchr(m.name, '\0', sizeof m.name) || !std::memchr(m.comment, '\0', sizeof m.comment))
            std::abort();
        if (m.index != -1 && m.index != next++)
            std::abort();
    }
    if (next == 0)
        std::abort(); // accepted only with at least one material
    u_free_hook(list);
    return 0;
}
