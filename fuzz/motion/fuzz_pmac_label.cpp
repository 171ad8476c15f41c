// The card display's label: whatever the text, 80 columns come out, none of them a
// double quote (it would end the DISPLAY command) or a control character; an
// 80-character text that needs no change is sent as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/motion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string c_text = text.substr(0, text.find('\0'));
    char out[81];
    std::memset(out, 0x55, sizeof out);
    if (mc_pmac_format_label(c_text.c_str(), out) != 0)
        std::abort();
    if (out[80] != 0 || std::strlen(out) != 80)
        std::abort();
    bool clean = true;
    for (int i = 0; i < 80; ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F || c == '"')
            std::abort();
    }
    for (unsigned char c : c_text)
        clean = clean && c >= 0x20 && c != 0x7F && c != '"';
    if (c_text.size() == 80 && clean && c_text != out)
        std::abort();
    return 0;
}
