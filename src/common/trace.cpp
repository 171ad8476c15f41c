/*
 * Chooses which links to trace from a comma-separated word list in QX_TRACE, and formats each
 * traced frame as one line for the message sink. parse accepts board, serial, can and all in any
 * letter case, ignoring other words. load_mask stores the result in mask, and reload reads the
 * environment again. frame writes the monotonic time in seconds with six fraction digits, then the
 * link, the port or "-", a direction arrow, each byte as two uppercase hex digits, and the
 * optional name.
 */
#include "common/trace.h"

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "qx/common.h"

namespace qx::trace {
namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Only a is lowered, so b must already be lowercase, as every literal passed here is.
bool same_word(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

} // namespace

unsigned parse(std::string_view text)
{
    unsigned m = 0;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view word = trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        // "Board, CAN" gives board | can; empty words from ",," match nothing.
        if (same_word(word, "board"))
            m |= board;
        else if (same_word(word, "serial"))
            m |= serial;
        else if (same_word(word, "can"))
            m |= can;
        else if (same_word(word, "all"))
            m |= board | serial | can;
    }
    return m;
}

int detail::load_mask()
{
    const char *value = std::getenv("QX_TRACE");
    const int m = static_cast<int>(parse(value ? value : ""));
    // A relaxed store, because only the mask value itself is published.
    mask.store(m, std::memory_order_relaxed);
    return m;
}

void reload()
{
    (void)detail::load_mask();
}

void frame(Link link, std::string_view port, Direction dir, std::span<const uint8_t> bytes,
           std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const long long us =
        std::chrono::duration_cast<std::chrono::microseconds>(qx::platform::clock().now()).count();
    // Any link that is neither board nor serial prints as "can".
    const char *link_name = link == board ? "board" : link == serial ? "serial" : "can";
    std::string line = "trace " + std::to_string(us / 1000000) + ".";
    // The fraction is zero-padded to six digits: 3004567 µs gives "3." and "4567", padded to
    // "3.004567".
    const std::string frac = std::to_string(us % 1000000);
    line.append(6 - frac.size(), '0');
    line += frac;
    line += ' ';
    line += link_name;
    line += ' ';
    line += port.empty() ? std::string_view("-") : port;
    line += dir == Direction::sent ? " >" : " <";
    for (uint8_t b : bytes) {
        line += ' ';
        line += hex[b >> 4];
        line += hex[b & 15];
    }
    if (!name.empty()) {
        line += ' ';
        line += name;
    }
    line += '\n';
    u_msg_sink("%s", line.c_str());
}

} // namespace qx::trace
