// The simulated frame grabber's pictures: the surface, the scanner's place at each
// frame, and fringe frames rendered from them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "camera_model.h"
#include "fgsim_state.h"
#include "scanner_model.h"

namespace qx::sim::fgsim::detail {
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
    // The surface is a part that varies along a row plus one that varies down a
    // column: at(x, y) = along(x) + down(y), but for rounding.
    double along(int x) const
    {
        const double dx = x - cx;
        if (sphere)
            return 2 * pi * fx * dx * dx / r2max;
        double shape = 2 * pi * fx * x / width + 2 * pi * curvature * dx * dx / r2max;
        if (stepPhase != 0 && x >= stepAt * width)
            shape += stepPhase;
        return shape;
    }
    double down(int y) const
    {
        const double dy = y - cy;
        if (sphere)
            return 2 * pi * fx * dy * dy / r2max;
        return 2 * pi * fy * y / height + 2 * pi * curvature * dy * dy / r2max;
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

// Asks the instrument that listens on the local socket at path: one request a
// connection, one line back ("frame n": where the scanner was at frame n of a grab;
// "light": the light's irradiance; "camera": the camera's settings, commands
// separated by ';').  Nothing when it does not answer (an older instrument does not
// know the last two).
std::optional<std::string> ask(const std::string &path, const std::string &request)
{
#if defined(_WIN32)
    (void)path;
    (void)request;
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
    std::optional<std::string> answer;
    const std::string line_out = request + "\n";
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 &&
        ::send(fd, line_out.data(), line_out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line_out.size())) {
        std::string line;
        char c = 0;
        while (line.size() < 4096 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        if (c == '\n')
            answer = line;
    }
    ::close(fd);
    return answer;
#endif
}

std::optional<double> ask_number(const std::string &path, const std::string &request)
{
    const auto line = ask(path, request);
    if (!line)
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(line->c_str(), &end);
    if (end == line->c_str() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The instrument's camera settings, applied over the INI file's.
void ask_camera_settings(State &s)
{
    const auto text = ask(s.scannerSocket, "camera");
    if (!text)
        return;
    std::stringstream list(*text);
    std::string command, why;
    while (std::getline(list, command, ';')) {
        std::stringstream ws(command);
        std::vector<std::string> words;
        for (std::string w; ws >> w;)
            words.push_back(w);
        if (!words.empty())
            (void)apply_control(s, words, why);
    }
}

SensorParams sensor_params(const State &s, const Geometry &g, bool physics)
{
    SensorParams p;
    p.bits = g.bits;
    p.physics = physics;
    p.fullWell = setting(s, "SIM FULL WELL").value_or(p.fullWell);
    p.readNoise = setting(s, "SIM READ NOISE").value_or(p.readNoise);
    p.dark = setting(s, "SIM DARK").value_or(p.dark);
    p.uniform = setting(s, "SIM NOISE").value_or(0);
    p.seed = static_cast<uint32_t>(setting(s, "SIM SEED").value_or(p.seed));
    return p;
}

ScannerParams scanner_params(const State &s, bool physics)
{
    ScannerParams p;
    p.physics = physics;
    p.stepError = setting(s, "SIM STEP ERROR").value_or(p.stepError);
    p.nonlinearity = setting(s, "SIM NONLINEARITY").value_or(p.nonlinearity);
    p.vibrationNm = setting(s, "SIM VIBRATION").value_or(p.vibrationNm);
    p.vibrationHz = setting(s, "SIM VIBRATION FREQUENCY").value_or(p.vibrationHz);
    p.settling = setting(s, "SIM SETTLING").value_or(p.settling);
    return p;
}

// The camera's bad-pixel file: "[" block lines and "x y" lines as the instrument's
// file has them; a comment "# kind: hot" makes its pixels hot, else they are dead.
void load_bad_pixels(State &s, const std::string &path)
{
    if (path == s.badPixelPath)
        return;
    s.badPixelPath = path;
    s.badPixels.clear();
    s.badPixelsHot = false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '[')
            continue;
        if (line[b] == '#') {
            if (line.find("kind: hot") != std::string::npos)
                s.badPixelsHot = true;
            continue;
        }
        std::array<int, 2> p{};
        if (std::sscanf(line.c_str() + b, "%d %d", &p[0], &p[1]) == 2)
            s.badPixels.push_back(p);
    }
}

void put(std::vector<uint8_t> &bytes, const Geometry &g, std::size_t at, uint16_t q)
{
    if (g.bytes == 1)
        bytes[at] = static_cast<uint8_t>(q);
    else
        std::memcpy(&bytes[at * 2], &q, 2);
}

} // namespace

double surface_at(const State &s, int x, int y)
{
    return Surface(s, geometry(s)).at(x, y);
}

void render(State &s, Buffer &b, long grabIndex)
{
    if (!s.scannerSocket.empty())
        ask_camera_settings(s);
    const Geometry g = geometry(s);
    const double full = std::ldexp(1.0, g.bits) - 1;
    const bool physics = setting(s, "SIM PHYSICS").value_or(1) != 0;
    const double bias = setting(s, "SIM BIAS").value_or(0.45) * full;
    const double modulation = setting(s, "SIM MODULATION").value_or(0.4) * full;
    const double wavelength = setting(s, "SIM WAVELENGTH").value_or(0.6);
    const double rate = setting(s, "DATA RATE").value_or(30);
    const Surface surface(s, g);

    // The light: the instrument's (its lamp settles there), else the mode's.
    double light = setting(s, "SIM LIGHT").value_or(1);
    if (s.lightSource)
        light = s.lightSource();
    else if (!s.scannerSocket.empty())
        light = ask_number(s.scannerSocket, "light").value_or(light);
    light = std::max(light, 0.0);

    // The scanner: where the instrument put it, as the piezo truly goes there.
    std::optional<double> z;
    if (grabIndex >= 0 && s.grabZSource)
        z = s.grabZSource(grabIndex);
    else if (grabIndex >= 0 && !s.scannerSocket.empty())
        z = ask_number(s.scannerSocket, "frame " + std::to_string(grabIndex));
    if (!z && s.zSource)
        z = s.zSource();
    Fringe fringe{1, s.basePhase};
    if (z) {
        const ScannerParams sp = scanner_params(s, physics);
        const double now = s.timeSource ? s.timeSource() : static_cast<double>(s.rendered) / rate;
        if (grabIndex <= 0) {
            s.grabStartZ = *z;
            s.grabStartTime = now;
        }
        const double t = grabIndex > 0 ? s.grabStartTime + static_cast<double>(grabIndex) / rate : now;
        const double theta = s.basePhase + 4 * pi * scanner_z(sp, *z, s.grabStartZ, t) / wavelength;
        fringe = exposure_fringe(sp, theta, grabIndex > 0 && s.hasPrevious ? s.previousTheta : theta);
        s.previousTheta = theta;
        s.hasPrevious = true;
    } else {
        // Without a scanner: a fixed step a frame, counted from each grab's start (a
        // repeated scan sees the same phases), and from the opening for live frames.
        fringe.phase += s.step * static_cast<double>(grabIndex >= 0 ? grabIndex : s.rendered);
    }
    // Frames a whole number of fringes apart come out alike.
    const double phase = std::remainder(fringe.phase, 2 * pi);
    const double contrast = modulation * fringe.contrast;

    b.frame = s.rendered++;
    b.bytes.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) *
                   static_cast<std::size_t>(g.bytes));
    SensorFrame sensor(sensor_params(s, g, physics), b.frame);
    const std::size_t w = static_cast<std::size_t>(g.width);
    {
        char key[256];
        // three ints and five %.17g numbers fit
        (void)std::snprintf(key, sizeof key, "%d %d %d %.17g %.17g %.17g %.17g %.17g", g.width, g.height,
                            surface.sphere ? 1 : 0, surface.fx, surface.fy, surface.curvature,
                            surface.stepPhase, surface.stepAt);
        if (s.surfaceKey != key) {
            s.surfaceKey = key;
            s.surfaceCos.resize(w);
            s.surfaceSin.resize(w);
            for (int x = 0; x < g.width; ++x) {
                const double a = surface.along(x);
                s.surfaceCos[static_cast<std::size_t>(x)] = static_cast<float>(std::cos(a));
                s.surfaceSin[static_cast<std::size_t>(x)] = static_cast<float>(std::sin(a));
            }
            s.surfaceRowCos.resize(static_cast<std::size_t>(g.height));
            s.surfaceRowSin.resize(static_cast<std::size_t>(g.height));
            for (int y = 0; y < g.height; ++y) {
                const double a = surface.down(y);
                s.surfaceRowCos[static_cast<std::size_t>(y)] = std::cos(a);
                s.surfaceRowSin[static_cast<std::size_t>(y)] = std::sin(a);
            }
        }
    }
    // cos(along + down + phase) = cos along cos(down + phase) - sin along sin(down + phase):
    // two numbers a row, two a column; the row's turned by the frame's phase.
    const auto level = static_cast<float>(light * bias);
    const double lit = light * contrast, cosPhase = std::cos(phase), sinPhase = std::sin(phase);
    std::vector<float> counts(w);
    std::vector<uint16_t> row(w);
    const float *c = s.surfaceCos.data(), *sn = s.surfaceSin.data();
    for (int y = 0; y < g.height; ++y) {
        const double cd = s.surfaceRowCos[static_cast<std::size_t>(y)],
                     sd = s.surfaceRowSin[static_cast<std::size_t>(y)];
        const auto rowCos = static_cast<float>(lit * (cd * cosPhase - sd * sinPhase)),
                   rowSin = static_cast<float>(lit * (sd * cosPhase + cd * sinPhase));
        const std::size_t first = static_cast<std::size_t>(y) * w;
        float *v = counts.data();
        for (std::size_t x = 0; x < w; ++x)
            v[x] = level + rowCos * c[x] - rowSin * sn[x];
        sensor.expose(v, first, w, row.data());
        if (g.bytes == 2)
            std::memcpy(b.bytes.data() + first * 2, row.data(), w * 2);
        else {
            uint8_t *to = b.bytes.data() + first;
            const uint16_t *from = row.data();
            for (std::size_t x = 0; x < w; ++x)
                to[x] = static_cast<uint8_t>(from[x]);
        }
    }
    auto stick = [&](int x, int y, int value) {
        if (x < 0 || y < 0 || x >= g.width || y >= g.height)
            return;
        put(b.bytes, g,
            static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x),
            static_cast<uint16_t>(std::clamp(value, 0, static_cast<int>(full))));
    };
    for (const auto &p : stuck_pixels(s))
        stick(p[0], p[1], p[2]);
    if (physics) {
        load_bad_pixels(s, text_setting(s, "SIM BAD PIXEL FILE"));
        // Dead: the dark offset only; hot: full scale.
        const int stuck = s.badPixelsHot
                              ? static_cast<int>(full)
                              : static_cast<int>(std::lround(setting(s, "SIM DARK").value_or(0.01) * full));
        for (const auto &p : s.badPixels)
            stick(p[0], p[1], stuck);
    }
}

} // namespace qx::sim::fgsim::detail

namespace qx::sim::fgsim {

std::string camera_description()
{
    detail::State &s = detail::state();
    std::lock_guard l(s.lock);
    if (detail::setting(s, "SIM PHYSICS").value_or(1) == 0)
        return "ideal (physics 0): no noise, the scanner exactly where commanded";
    const SensorParams c = detail::sensor_params(s, detail::geometry(s), true);
    const ScannerParams k = detail::scanner_params(s, true);
    char text[512];
    // a longer text would be cut at the buffer's end
    (void)std::snprintf(
        text, sizeof text,
        "with noise and scanner errors: full well %g e-, read noise %g e- RMS, dark offset %g of full "
        "scale, extra noise +-%g counts, seed %u; scanner step error %g %%, nonlinearity %g per um, "
        "vibration %g nm at %g Hz, settling %g of the exposure",
        c.fullWell, c.readNoise, c.dark, c.uniform, static_cast<unsigned>(c.seed), k.stepError,
        k.nonlinearity, k.vibrationNm, k.vibrationHz, k.settling);
    return text;
}

} // namespace qx::sim::fgsim
