// The coordinate-pair file reader fed arbitrary bytes (through a temporary file, as
// the reader takes a path).  Whatever it accepts holds only the pairs it counted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qx/motion.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    u_msg_sink = quiet;
    static const std::string path = "/tmp/qx-fuzz-pairs-" + std::to_string(::getpid());
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    u_array_pair_f32_t out{};
    const int rc = u_read_pair_file(path.c_str(), &out);
    if (rc == 0 && (out.n <= 0 || out.data == nullptr))
        std::abort();
    if (rc != 0 && out.n != 0)
        std::abort();
    u_array_pair_f32_free(&out);
    return 0;
}
