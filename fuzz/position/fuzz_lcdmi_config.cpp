// The LCDMI configuration file reader on arbitrary file contents, with a small error
// text buffer: every outcome is a code, the text stays inside its capacity.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qx/common.h"
#include "qx/position.h"

namespace {
int quiet(const char *, ...)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made once per process: mkstemp creates a unique file and its descriptor is closed at once,
    // because each input reopens the file by path and rewrites it.
    static std::string path = [] {
        char name[] = "/tmp/qx-fuzz-lcdmi-XXXXXX";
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
    lcdmi_card_t card;
    // Filling the card with 0xA5 first means a field the reader leaves unset holds that pattern
    // rather than zero, so the range checks below see it.
    std::memset(&card, 0xA5, sizeof card);
    char text[64 + 1];
    // The reader is given 64 bytes, so index 64 is a guard: if it no longer holds 'Z', the reader
    // wrote past its capacity, and a length above 63 means the text was left unterminated within
    // it.
    text[64] = 'Z';
    const int rc = pi_lcdmi_read_config_n(path.c_str(), &card, text, 64);
    if (text[64] != 'Z' || std::strlen(text) > 63)
        std::abort();
    if (rc != 0 && rc != ERR_LCDMI_CONFIG && rc != ERR_CANT_OPEN_FILE)
        std::abort();
    if (rc == 0) {
        if (card.primaryChannel < 0 || card.primaryChannel > 3)
            std::abort();
        for (const auto &c : card.channel)
            if (!std::memchr(c.label, '\0', LCDMI_LABEL_SIZE))
                std::abort();
        char listing[LCDMI_LISTING_SIZE];
        // Only run to see that formatting an accepted card does not fault; its text is not
        // checked.
        pi_lcdmi_format_config(&card, listing, sizeof listing);
    }
    return 0;
}
