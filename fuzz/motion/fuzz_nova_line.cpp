// The serial motion controller's received lines: the first byte picks the receive
// mode, the rest is split at line ends and each line is sorted as a receive sorts it,
// then read with the reply templates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "motion/nova_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int mode = data[0] % 3;
    std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
    std::size_t pos = 0;
    int state = 0;
    while (pos <= input.size()) {
        std::size_t end = input.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        // The reader takes the text and its checksum in the caller's MC_NOVA_LINE_MAX + 1
        // bytes and refuses a longer line before it is sorted.
        if (line.size() > MC_NOVA_LINE_MAX + 1)
            continue;
        char code[3] = {'R', 'S', 0};
        bool clear = false;
        const int rc = qx::motion::nova::classify_line(line, mode, code, &state, clear);
        if (rc != 0 && rc != qx::motion::nova::kDropLine && rc != ERR_MC_NAK && rc != ERR_MC_RECV_FAILED)
            std::abort();
        if (state < 0 || state > 2)
            std::abort();
        // Whatever the verdict, the line reaches the caller's buffer of exactly its
        // documented size (on the heap, so a byte past it is caught).
        auto buffer = std::make_unique<char[]>(MC_NOVA_LINE_MAX + 1);
        const int length = qx::motion::nova::copy_line(line, buffer.get());
        if (length < 0 || length > MC_NOVA_LINE_MAX || buffer[static_cast<std::size_t>(length)] != '\0')
            std::abort();
        if (rc != 0)
            continue;
        char c[3];
        char name[MC_NOVA_LINE_MAX + 1];
        unsigned short v[7];
        int p[6];
        std::sscanf(line.c_str(), "%2s %hu %hu %hu %hu %hu %hu %hu", c, &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6]);
        std::sscanf(line.c_str(), "%2s %d %d %d %d %d %d", c, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]);
        std::sscanf(line.c_str(), "%2s %128s %hu %hu ", c, name, &v[0], &v[1]);
    }
    return 0;
}
