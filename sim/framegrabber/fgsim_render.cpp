// The simulated frame grabber's pictures: the surface, the scanner's place at each
// frame, and fringe frames rendered from them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "fgsim_state.h"

namespace qx::fgsim::detail {
namespace {

// Stuck pixels: "x,y,value;x,y,value".
std::vector<std::array<int, 3>> stuck_pixels(const State &s)
{
    std::vector<std::array<int, 3>> out;
    const Section *secs[] = {s.mode ? &s.mode->values : nullptr, s.input ? &s.input->values : nullptr};
    for (const Section *sec : secs) {
        if (!sec)
            continue;
        auto it = sec->find("SIM STUCK");
        if (it == sec->end())
            continue;
        std::stringstream list(it->second);
        std::string item;
        while (std::getline(list, item, ';')) {
            std::array<int, 3> p{};
            if (std::sscanf(item.c_str(), "%d,%d,%d", &p[0], &p[1], &p[2]) == 3)
                out.push_back(p);
        }
        break;
    }
    return out;
}

// The surface of the current mode: its phase at each pixel, without the scanner's.
struct Surface {
    bool sphere;
    double fx, fy, curvature, stepPhase, stepAt;
    double cx, cy, r2max;
    int width, height;

    explicit Surface(const State &s, const Geometry &g)
        : sphere(setting(s, "SIM SPHERE").value_or(0) > 0), fx(setting(s, "SIM FRINGES X").value_or(3)),
          fy(setting(s, "SIM FRINGES Y").value_or(1)), curvature(setting(s, "SIM CURVATURE").value_or(0)),
          stepPhase(4 * pi * setting(s, "SIM STEP").value_or(0) / setting(s, "SIM WAVELENGTH").value_or(0.6)),
          stepAt(setting(s, "SIM STEP AT").value_or(0.5)), cx(g.width / 2.0), cy(g.height / 2.0),
          r2max(cx * cx + cy * cy), width(g.width), height(g.height)
    {
    }
    double at(int x, int y) const
    {
        const double dx = x - cx, dy = y - cy;
        if (sphere)
            return 2 * pi * fx * (dx * dx + dy * dy) / r2max;
        double shape = 2 * pi * (fx * x / width + fy * y / height);
        shape += 2 * pi * curvature * (dx * dx + dy * dy) / r2max;
        if (stepPhase != 0 && x >= stepAt * width)
            shape += stepPhase;
        return shape;
    }
};

// Asks the instrument that listens on the local socket at path where its scanner was
// at frame n of a grab: the request "frame n", the answer a number and a line end.
std::optional<double> ask_scanner(const std::string &path, long n)
{
#if defined(_WIN32)
    (void)path;
    (void)n;
    return std::nullopt;
#else
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path)
        return std::nullopt;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<double> z;
    const std::string request = "frame " + std::to_string(n) + "\n";
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string line;
        char c = 0;
        while (line.size() < 64 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        char *end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        if (c == '\n' && end != line.c_str() && std::isfinite(v))
            z = v;
    }
    ::close(fd);
    return z;
#endif
}

} // namespace

double surface_at(const State &s, int x, int y)
{
    return Surface(s, geometry(s)).at(x, y);
}

void render(State &s, Buffer &b, long grabIndex)
{
    const Geometry g = geometry(s);
    const double full = std::ldexp(1.0, g.bits) - 1;
    const double bias = setting(s, "SIM BIAS").value_or(0.45) * full;
    const double modulation = setting(s, "SIM MODULATION").value_or(0.4) * full;
    const double noise = setting(s, "SIM NOISE").value_or(0);
    const double wavelength = setting(s, "SIM WAVELENGTH").value_or(0.6);
    const Surface surface(s, g);
    double phase = s.basePhase;
    std::optional<double> scanner;
    if (grabIndex >= 0 && !s.grabZSource && !s.scannerSocket.empty())
        scanner = ask_scanner(s.scannerSocket, grabIndex);
    if (grabIndex >= 0 && s.grabZSource)
        phase += 4 * pi * s.grabZSource(grabIndex) / wavelength;
    else if (scanner)
        phase += 4 * pi * *scanner / wavelength;
    else if (s.zSource)
        phase += 4 * pi * s.zSource() / wavelength;
    else
        phase += s.step * static_cast<double>(s.rendered);
    // Frames a whole number of fringes apart come out alike.
    phase = std::remainder(phase, 2 * pi);
    b.frame = s.rendered++;
    b.bytes.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) *
                   static_cast<std::size_t>(g.bytes));
    uint32_t seed = static_cast<uint32_t>(b.frame) * 2654435761u + 12345u;
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            double v = bias + modulation * std::cos(surface.at(x, y) + phase);
            if (noise > 0) {
                seed = seed * 1664525u + 1013904223u;
                v += noise * ((seed >> 8) / 16777216.0 - 0.5) * 2;
            }
            const auto q = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(full)));
            const std::size_t at =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x);
            if (g.bytes == 1)
                b.bytes[at] = static_cast<uint8_t>(q);
            else
                std::memcpy(&b.bytes[at * 2], &q, 2);
        }
    }
    for (const auto &p : stuck_pixels(s)) {
        if (p[0] < 0 || p[1] < 0 || p[0] >= g.width || p[1] >= g.height)
            continue;
        const auto q = static_cast<uint16_t>(std::clamp(p[2], 0, static_cast<int>(full)));
        const std::size_t at = static_cast<std::size_t>(p[1]) * static_cast<std::size_t>(g.width) +
                               static_cast<std::size_t>(p[0]);
        if (g.bytes == 1)
            b.bytes[at] = static_cast<uint8_t>(q);
        else
            std::memcpy(&b.bytes[at * 2], &q, 2);
    }
}

} // namespace qx::fgsim::detail
