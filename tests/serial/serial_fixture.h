// Serial device tests: a virtual clock whose silent-device waits cost little real
// time, and helpers for the emulators' records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial_emulator.h"

namespace qx::test {

struct VirtualTime {
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use{vc};
    VirtualTime() { vc.set_real_grace(std::chrono::milliseconds(400)); }
    long long ms() const { return qx::platform::now_ms(); }
};

inline std::string text_of(const std::vector<uint8_t> &b)
{
    return std::string(b.begin(), b.end());
}

inline std::vector<std::string> request_texts(const qx::sim::SerialEmulator &emu)
{
    std::vector<std::string> out;
    for (const auto &r : emu.requests())
        out.push_back(text_of(r));
    return out;
}

// The messages with the leading "YYYY-MM-DD hh:mm:ss " time stamps taken out.
inline std::string without_stamps(const std::string &text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool stamp = text.size() - i >= 20 && text[i + 4] == '-' && text[i + 7] == '-' &&
                           text[i + 10] == ' ' && text[i + 13] == ':' && text[i + 16] == ':' &&
                           text[i + 19] == ' ' && (i == 0 || text[i - 1] == '\n');
        if (stamp) {
            i += 20;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

} // namespace qx::test
