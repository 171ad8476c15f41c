// The wave monitor, temperature controller and light-level instrument readers fed
// from arbitrary bytes: the first byte picks the reader and its kind, the second the
// response length asked for, the rest is the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "devices/serial/serial_devices.h"
#include "qx/common.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

bool known_code(int rc, std::initializer_list<int> codes)
{
    if (rc == 0)
        return true;
    for (int c : codes)
        if (rc == c)
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    u_msg_sink = quiet;
    const int pick = data[0] % 8;
    const int length = static_cast<int8_t>(data[1]);
    std::span<const uint8_t> line(data + 2, size - 2);
    qx::serial::MemorySource src(line);
    if (pick < 4) {
        // Wave monitor, the four response kinds.
        std::vector<uint8_t> out;
        std::string detail;
        const int item = data[1] & 7;
        int rc = qx::serial::wm_decode(src, out, length, item, pick + 1, detail);
        if (!known_code(rc, {ERR_WM_TIMEOUT, ERR_WM_READ, ERR_WM_NAK}))
            std::abort();
        if (rc == 0 && out.size() > line.size())
            std::abort(); // kept more bytes than arrived
        if (rc == 0 && pick + 1 != WM_RESP_READ && out.back() != 0x06)
            std::abort(); // an ending other than ACK was accepted
    } else if (pick < 6) {
        std::string text, detail;
        int rc = qx::serial::temp_decode(
            src, pick == 4 ? TEMP_WRITE : TEMP_READ, text, [](auto) { return true; }, detail);
        if (!known_code(rc, {ERR_TEMP_SENSOR_TIMEOUT, ERR_TEMP_SENSOR_COMM, ERR_TEMP_SENSOR_READ,
                             ERR_TEMP_SENSOR_CHECKSUM}))
            std::abort();
        if (text.size() >= TEMP_STR_MAX_LEN)
            std::abort();
    } else {
        int value = 0;
        static const char *const commands[] = {"F", "H", "S2500", "D"};
        int rc = qx::serial::vane_decode(src, pick - 5, commands[data[1] & 3], value);
        if (!known_code(rc, {ERR_LLC_INSTR_COMM}))
            std::abort();
    }
    return 0;
}
