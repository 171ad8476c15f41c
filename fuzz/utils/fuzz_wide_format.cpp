// Any narrow format with a fixed set of arguments: the formatter must read no
// argument but its own slot, write within the buffer and always end the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "qx/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int n = data[0] % 6;
    std::string format(reinterpret_cast<const char *>(data + 1), size - 1);
    static const char16_t wide[] = {0xFFFE, u'w', u'i', u'd', u'e', 0};
    // Every slot holds a text (or null), so that whatever conversion the format gives
    // a slot, reading it is sound: numbers read the pointer's bits.
    u_arg_slot_t slots[5];
    std::memset(slots, 0, sizeof slots);
    slots[0].text = "narrow";
    slots[1].text = wide;
    slots[2].text = "";
    slots[3].text = wide;
    slots[4].text = nullptr;
    u_wchar_t out[64];
    std::memset(out, 0xAA, sizeof out);
    int r = u_wide_format_n(slots, n, format.c_str(), out, 60);
    if (r != 0 && r != 1)
        __builtin_trap();
    bool ended = false;
    for (int i = 0; i < 60; ++i)
        ended = ended || out[i] == 0;
    if (!ended || out[60] != 0xAAAA || out[0] == 0)
        __builtin_trap();
    // The argument check reads one slot per conversion, so only formats with at most
    // five conversions may be checked against these slots.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i)
        if (format[i] == '%')
            ++conversions;
    if (conversions <= 5) {
        int count = -1, wide_flag = -1;
        int got = u_wide_arg_check(slots, format.c_str(), &count, &wide_flag);
        if (got != count || got < 0 || got > conversions || (wide_flag != 0 && wide_flag != 1))
            __builtin_trap();
    }
    return 0;
}
