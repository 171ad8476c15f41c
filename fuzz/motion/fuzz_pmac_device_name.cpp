// The PMAC device-name reader: "PMAC" in any case and a decimal number, or a number
// alone; every name gives -1 or a device number that its digits spell.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/motion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string raw(reinterpret_cast<const char *>(data), size);
    const std::string name = raw.substr(0, raw.find('\0'));
    const int n = mc_pmac_device_number(name.c_str());
    if (n < -1)
        std::abort();
    std::size_t at = 0;
    if (name.size() >= 4) {
        std::string head = name.substr(0, 4);
        for (char &c : head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (head == "pmac")
            at = 4;
    }
    long long expected = 0;
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
        expected = expected * 10 + (name[at] - '0');
        if (expected > 0x7FFFFFFF) {
            expected = -1;
            break;
        }
    }
    if (n != expected)
        std::abort();
    return 0;
}
