// The console's checks of what a request brings: its token, Host and Origin, and
// its parameters (each parsed in full, in range, of bounded length).
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace qx::tools::console {

// Parameters longer than this are refused whatever they hold.
inline constexpr std::size_t kMaxParam = 32;

inline std::optional<long> parse_long(const std::string &s)
{
    if (s.empty() || s.size() > kMaxParam || std::isspace(static_cast<unsigned char>(s[0])))
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return v;
}

inline std::optional<int> parse_int(const std::string &s, long lo, long hi)
{
    const auto v = parse_long(s);
    if (!v || *v < lo || *v > hi)
        return std::nullopt;
    return static_cast<int>(*v);
}

inline std::optional<double> parse_double(const std::string &s, double lo, double hi)
{
    if (s.empty() || s.size() > kMaxParam || std::isspace(static_cast<unsigned char>(s[0])))
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        return std::nullopt;
    return v;
}

inline std::optional<bool> parse_bool(const std::string &s)
{
    if (s == "1")
        return true;
    if (s == "0")
        return false;
    return std::nullopt;
}

inline std::string json_quote(const std::string &s)
{
    std::string o = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            (void)std::snprintf(b, sizeof b, "\\u%04x", c); // six characters fit
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

inline std::string range_text(const std::string &axis, double to, double lo, double hi)
{
    char b[160];
    // a very long axis name is cut at the buffer's end
    (void)std::snprintf(b, sizeof b, "%.6g is outside axis %s's travel, %.6g to %.6g", to, axis.c_str(), lo,
                        hi);
    return b;
}

// Who may talk to the console: the token's holder, through a Host that names this
// server (a loopback name, or on another address an address literal: a DNS name
// that points here is how another site's page would reach it) and from no other
// site's page (Origin, when sent, the same server).
struct Guard {
    std::string token;
    std::string listen;
    int port = 0;

    bool host_ok(const std::string &host) const
    {
        const std::string p = ":" + std::to_string(port);
        if (host.size() <= p.size() || host.compare(host.size() - p.size(), p.size(), p) != 0)
            return false;
        const std::string name = host.substr(0, host.size() - p.size());
        if (name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == listen)
            return true;
        if (listen == "127.0.0.1" || listen == "localhost")
            return false;
        // Serving beyond the machine: an IPv4 literal.
        for (const char c : name)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
                return false;
        return true;
    }

    // Empty when the request may go on, else why not.
    std::string refusal(const std::string &host, const std::string *origin, const std::string &given) const
    {
        unsigned diff = given.size() == token.size() ? 0u : 1u;
        for (std::size_t i = 0; i < token.size(); ++i)
            diff |= static_cast<unsigned>(token[i] ^ (i < given.size() ? given[i] : 0));
        if (diff != 0)
            return "forbidden: the console's token is missing or wrong";
        if (!host_ok(host))
            return "forbidden: the Host header does not name this console";
        if (origin && (*origin != "http://" + host))
            return "forbidden: a request from another site";
        return {};
    }
};

} // namespace qx::tools::console
