// Any line through the field readers, token by token: never a read past the line,
// never a message past its buffer.
#include <cstdint>
#include <cstring>
#include <string>

#include "qx/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    char message[QX_FIELD_MESSAGE_SIZE + 1];
    message[QX_FIELD_MESSAGE_SIZE] = '\x5A';
    char text[9];
    int i = 0;
    double d = 0;
    const char *start = line.c_str();
    for (int k = 0; k < 8; ++k) {
        const char *from = k == 0 ? start : nullptr;
        switch (k % 3) {
        case 0:
            u_read_int_field(from, " \t,", "count", -100, 100, message, &i);
            break;
        case 1:
            u_read_real_field(from, nullptr, "rate", 0.0, 1e6, message, &d);
            break;
        default:
            u_read_string_field(from, ",", "name", 8, message, text);
            break;
        }
        if (message[QX_FIELD_MESSAGE_SIZE] != '\x5A' || std::strlen(message) >= QX_FIELD_MESSAGE_SIZE)
            __builtin_trap();
    }
    return 0;
}
