// The simulated frame grabber: configuration from an INI file, device/input/mode
// selection, parameter queries and sets, and fringe frames in a ring of grab buffers.
#include "fgsim.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace qx::fgsim {
namespace {

constexpr double pi = 3.14159265358979323846;

// Library error numbers the simulation gives on its own.
enum : int {
    e_device_closed = 6,
    e_invalid_mode = 10,
    e_invalid_device = 11,
    e_invalid_parameter = 12,
    e_missing_parameter = 13,
    e_timeout = 16,
    e_overflow = 17,
    e_config_invalid = 23,
    e_no_file = 24,
};

// Keys are matched by upper-casing both the INI keys and the callers' parameter names.
std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A line made only of blanks trims to an empty string, which load_ini skips.
std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

using Section = std::map<std::string, std::string>; // upper-case keys

// A mode's id is device * 100 + input * 10 + mode, so mode 2 of input 1 of device 1 is 112.
struct Mode {
    std::string name;
    int id = 0;
    Section values;
};
struct Input {
    std::string name;
    int id = 0;
    Section values;
    std::vector<Mode> modes;
};
struct Device {
    std::string name;
    int id = 0;
    Section values;
    std::vector<Input> inputs;
    // geometry reads these before the INI values for X and Y DATA SCALE, so a set changes the
    // frame size.
    std::map<std::string, std::string> sets; // values given through AcqDeviceSet
};

struct Buffer {
    long frame = -1;
    std::vector<uint8_t> bytes;
};

// times counts down on each injected failure, and the entry is erased when it reaches zero or
// less.
struct Fault {
    int error;
    int times;
};

// device, input and mode point into devices, so anything that rebuilds devices must null or
// re-point them, as InitDeviceMgr and FreeDeviceResources do.
struct State {
    std::mutex lock;
    bool initialised = false;
    std::vector<Device> devices;
    std::size_t nextDevice = 0, nextInput = 0, nextMode = 0;
    Device *device = nullptr;
    Input *input = nullptr;
    Mode *mode = nullptr;
    bool open = false;
    bool live = false;
    int lastError = 0;
    std::map<std::string, Fault> faults;
    std::function<void(int)> wait;
    std::function<double()> zSource;
    std::function<double(long)> grabZSource;
    std::string scannerSocket; // FGSIM_SCANNER: an instrument in another process
    // step is the phase added for each rendered frame when no z source is set; the default of pi/2
    // moves the fringes a quarter period a frame.
    double basePhase = 0, step = pi / 2;
    std::vector<Call> calls;
    std::vector<std::string> liveDisplay;
    std::map<std::string, std::string> lastSet;
    // frames
    std::vector<Buffer> ring;
    long rendered = 0; // since open
    long grabBase = 0; // frame number of the first frame of the current grab
    long grabbed = 0;  // frames of the current grab in the ring so far
    long latest = -1;  // ring index of the latest frame
    double onboard[3] = {0, 0, 0};
    bool onboardReady = false;
};

// The one State of the process; every public function takes its lock before touching it.
State &state()
{
    static State s;
    return s;
}

// Every call is recorded here, including calls that then fail.
void record(State &s, const char *name, std::string args = {})
{
    s.calls.push_back({name, std::move(args)});
}

// True when the call must fail now (an injected fault); sets the error.
bool injected(State &s, const char *name)
{
    // A fault with times 2 makes its call fail twice and is then erased.
    auto it = s.faults.find(name);
    if (it == s.faults.end())
        return false;
    s.lastError = it->second.error;
    if (--it->second.times <= 0)
        s.faults.erase(it);
    return true;
}

// Records the call, clears the last error and applies any injected fault.
bool begin(State &s, const char *name, std::string args = {})
{
    // The call is recorded before the fault check, so a faulted call still shows in calls().
    record(s, name, std::move(args));
    s.lastError = 0;
    return !injected(s, name);
}

// Returns 0 so that callers can write return fail(...); OpenDevice subtracts 1 to return -1.
int fail(State &s, int error)
{
    s.lastError = error;
    return 0;
}

// Only a leading number is needed: "12 px" gives 12. Text with no leading number gives nothing, so
// setting falls through to the next level.
std::optional<double> number(const Section &sec, const std::string &key)
{
    auto it = sec.find(key);
    if (it == sec.end())
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    if (end == it->second.c_str())
        return std::nullopt;
    return v;
}

// A value of the current mode, else its input, else its device.
std::optional<double> setting(const State &s, const std::string &key)
{
    if (s.mode)
        if (auto v = number(s.mode->values, key))
            return v;
    if (s.input)
        if (auto v = number(s.input->values, key))
            return v;
    if (s.device)
        if (auto v = number(s.device->values, key))
            return v;
    return std::nullopt;
}

// The text is parsed without a check: text that is not a number gives 0, which geometry raises to
// a scale of 1.
std::optional<double> device_set(const State &s, const std::string &key)
{
    if (!s.device)
        return std::nullopt;
    auto it = s.device->sets.find(key);
    if (it == s.device->sets.end())
        return std::nullopt;
    return std::strtod(it->second.c_str(), nullptr);
}

struct Geometry {
    int width = 0, height = 0, bytes = 1, bits = 8;
};

// For example, a width of 640 with an X DATA SCALE of 2 gives 320. A scale below 1 or not a number
// counts as 1, and 12 bits gives 2 bytes a pixel.
Geometry geometry(const State &s)
{
    Geometry g;
    const double w = setting(s, "MAX USER WIDTH").value_or(640);
    const double h = setting(s, "MAX USER HEIGHT").value_or(480);
    double xs = device_set(s, "X DATA SCALE").value_or(setting(s, "X DATA SCALE").value_or(1));
    double ys = device_set(s, "Y DATA SCALE").value_or(setting(s, "Y DATA SCALE").value_or(1));
    if (!(xs >= 1))
        xs = 1;
    if (!(ys >= 1))
        ys = 1;
    g.width = std::max(1, static_cast<int>(w / xs));
    g.height = std::max(1, static_cast<int>(h / ys));
    // The resolution is clamped to 8..16 bits, so a value of 4 gives 8 bits.
    g.bits = std::clamp(static_cast<int>(setting(s, "DATA RESOLUTION").value_or(8)), 8, 16);
    g.bytes = g.bits > 8 ? 2 : 1;
    return g;
}

// Stuck pixels: "x,y,value;x,y,value".
std::vector<std::array<int, 3>> stuck_pixels(const State &s)
{
    std::vector<std::array<int, 3>> out;
    // The mode's list wins; the input's is used only when the mode has none, and the device's
    // values are never read.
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
            // Items that do not parse as three integers are skipped without error.
            if (std::sscanf(item.c_str(), "%d,%d,%d", &p[0], &p[1], &p[2]) == 3)
                out.push_back(p);
        }
        // The first section that has the key ends the search, even when none of its items parse.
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

    // The step's phase is 4 pi step / wavelength, so a step of 0.15 at a wavelength of 0.6 gives
    // pi.
    explicit Surface(const State &s, const Geometry &g)
        : sphere(setting(s, "SIM SPHERE").value_or(0) > 0), fx(setting(s, "SIM FRINGES X").value_or(3)),
          fy(setting(s, "SIM FRINGES Y").value_or(1)), curvature(setting(s, "SIM CURVATURE").value_or(0)),
          stepPhase(4 * pi * setting(s, "SIM STEP").value_or(0) / setting(s, "SIM WAVELENGTH").value_or(0.6)),
          stepAt(setting(s, "SIM STEP AT").value_or(0.5)), cx(g.width / 2.0), cy(g.height / 2.0),
          r2max(cx * cx + cy * cy), width(g.width), height(g.height)
    {
    }
    // A sphere ignores fy, curvature and the step, and reaches 2 pi fx at the corners, where dx
    // squared plus dy squared equals r2max.
    double at(int x, int y) const
    {
        const double dx = x - cx, dy = y - cy;
        if (sphere)
            return 2 * pi * fx * (dx * dx + dy * dy) / r2max;
        double shape = 2 * pi * (fx * x / width + fy * y / height);
        shape += 2 * pi * curvature * (dx * dx + dy * dy) / r2max;
        // The step covers the columns from stepAt * width on: with a width of 640 and 0.5, that is
        // x of 320 and more.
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
    // sun_path must hold the path and its closing NUL, so longer paths give no answer.
    if (path.size() >= sizeof a.sun_path)
        return std::nullopt;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Each receive waits at most one second, so a silent instrument costs a second a frame, not a
    // hang.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<double> z;
    const std::string request = "frame " + std::to_string(n) + "\n";
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string line;
        char c = 0;
        // Reads byte by byte up to a line end or 64 characters; the answer counts only if a line
        // end came and it starts with a finite number.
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

// Renders the next frame into buffer b; grabIndex is the frame's place in a grab
// (-1: a frame outside a grab).
void render(State &s, Buffer &b, long grabIndex = -1)
{
    // The phase comes from the first of these that applies: the grab z source for a grab frame,
    // the scanner socket, the z source, or else step times the frame count.
    const Geometry g = geometry(s);
    const double full = std::ldexp(1.0, g.bits) - 1;
    const double bias = setting(s, "SIM BIAS").value_or(0.45) * full;
    const double modulation = setting(s, "SIM MODULATION").value_or(0.4) * full;
    const double noise = setting(s, "SIM NOISE").value_or(0);
    const double wavelength = setting(s, "SIM WAVELENGTH").value_or(0.6);
    const Surface surface(s, g);
    double phase = s.basePhase;
    std::optional<double> scanner;
    // The scanner is asked only for grab frames and only when no grab z source is set.
    if (grabIndex >= 0 && !s.grabZSource && !s.scannerSocket.empty())
        scanner = ask_scanner(s.scannerSocket, grabIndex);
    // A z of 0.15 at a wavelength of 0.6 adds pi.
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
    // Frame numbers count from the last reset_frames.
    b.frame = s.rendered++;
    b.bytes.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) *
                   static_cast<std::size_t>(g.bytes));
    // The noise seed depends only on the frame's number, so a frame number always gets the same
    // "SIM NOISE".
    uint32_t seed = static_cast<uint32_t>(b.frame) * 2654435761u + 12345u;
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            double v = bias + modulation * std::cos(surface.at(x, y) + phase);
            if (noise > 0) {
                seed = seed * 1664525u + 1013904223u;
                v += noise * ((seed >> 8) / 16777216.0 - 0.5) * 2;
            }
            // Rounded, then clamped to [0, full]: 255 at 8 bits.
            const auto q = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(full)));
            const std::size_t at =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x);
            if (g.bytes == 1)
                b.bytes[at] = static_cast<uint8_t>(q);
            else
                std::memcpy(&b.bytes[at * 2], &q, 2);
        }
    }
    // Stuck pixels are written after the noise, so they always hold their value; out-of-frame
    // coordinates are skipped.
    for (const auto &p : stuck_pixels(s)) {
        if (p[0] < 0 || p[1] < 0 || p[0] >= g.width || p[1] >= g.height)
            continue;
        // The stuck value is clamped to the converter's range like any other pixel.
        const auto q = static_cast<uint16_t>(std::clamp(p[2], 0, static_cast<int>(full)));
        const std::size_t at = static_cast<std::size_t>(p[1]) * static_cast<std::size_t>(g.width) +
                               static_cast<std::size_t>(p[0]);
        if (g.bytes == 1)
            b.bytes[at] = static_cast<uint8_t>(q);
        else
            std::memcpy(&b.bytes[at * 2], &q, 2);
    }
}

void reset_frames(State &s)
{
    // The ring's size is read from the device section only, not from the input or mode: 4 by
    // default, clamped to 1..4096.
    const int n = std::clamp(
        static_cast<int>(s.device ? number(s.device->values, "GRAB DATA BUFFERS").value_or(4) : 4), 1, 4096);
    s.ring.assign(static_cast<std::size_t>(n), Buffer{});
    s.rendered = 0;
    s.grabBase = 0;
    s.grabbed = 0;
    s.latest = -1;
    // Onboard results belong to the frames just cleared, so they must be computed again.
    s.onboardReady = false;
}

// The lock is released for the wait, so other calls may change the state before this returns; the
// wait function is copied first so it survives a set_wait made meanwhile.
void wait_ms(State &s, int ms, std::unique_lock<std::mutex> &l)
{
    auto w = s.wait;
    l.unlock();
    if (w)
        w(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    l.lock();
}

// INI file: [ACQDEVICEn], [ACQDEVICEn INPUTm], [ACQDEVICEn INPUTm MODEk].
bool load_ini(State &s, const std::string &path)
{
    std::ifstream in(path);
    // When the file cannot be read, the devices loaded before are left as they were.
    if (!in)
        return false;
    std::map<std::string, Section> sections;
    std::string line, current;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = upper(trim(line.substr(1, line.size() - 2)));
            // Creating the entry makes a header with no keys still count as a section.
            sections[current];
            continue;
        }
        const auto eq = line.find('=');
        // Lines before any header and lines without '=' are ignored; a key given twice keeps its
        // last value.
        if (eq == std::string::npos || current.empty())
            continue;
        sections[current][upper(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    s.devices.clear();
    // Numbering must run on from 1 without gaps: ACQDEVICE1 and ACQDEVICE3 without ACQDEVICE2 give
    // one device. There are at most 3 devices, 3 inputs and 8 modes.
    for (int d = 1; d <= 3; ++d) {
        const std::string dn = "ACQDEVICE" + std::to_string(d);
        auto ds = sections.find(dn);
        if (ds == sections.end())
            break;
        Device dev;
        dev.id = d;
        dev.values = ds->second;
        // Without a NAME key, the section's own name is the name.
        dev.name = dev.values.count("NAME") ? dev.values["NAME"] : dn;
        for (int i = 1; i <= 3; ++i) {
            const std::string in_name = dn + " INPUT" + std::to_string(i);
            auto is = sections.find(in_name);
            if (is == sections.end())
                break;
            Input inp;
            inp.id = d * 10 + i;
            inp.values = is->second;
            inp.name = inp.values.count("NAME") ? inp.values["NAME"] : in_name;
            for (int m = 1; m <= 8; ++m) {
                const std::string mn = in_name + " MODE" + std::to_string(m);
                auto ms = sections.find(mn);
                if (ms == sections.end())
                    break;
                Mode mode;
                mode.id = d * 100 + i * 10 + m;
                mode.values = ms->second;
                mode.name = mode.values.count("NAME") ? mode.values["NAME"] : mn;
                inp.modes.push_back(std::move(mode));
            }
            dev.inputs.push_back(std::move(inp));
        }
        s.devices.push_back(std::move(dev));
    }
    return true;
}

// Reads FGSIM_FAIL as name:error:times items separated by commas: "OpenDevice:6:2" makes
// OpenDevice fail twice with error 6. A missing times means 1, and anything below 1 means 1.
void read_fault_environment(State &s)
{
    const char *scanner = std::getenv("FGSIM_SCANNER");
    s.scannerSocket = scanner ? scanner : "";
    const char *env = std::getenv("FGSIM_FAIL");
    if (!env)
        return;
    std::stringstream list(env);
    std::string item;
    while (std::getline(list, item, ',')) {
        std::stringstream parts(item);
        std::string name, error, times;
        std::getline(parts, name, ':');
        std::getline(parts, error, ':');
        std::getline(parts, times, ':');
        if (!name.empty() && !error.empty())
            s.faults[name] = {std::atoi(error.c_str()),
                              times.empty() ? 1 : std::max(1, std::atoi(times.c_str()))};
    }
}

// A name with a slash or backslash is used as given; otherwise SystemRoot, when set, is put before
// it.
std::string ini_path(const char *iniName)
{
    std::string name = iniName ? iniName : "";
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return name;
    if (const char *root = std::getenv("SystemRoot"))
        return std::string(root) + "/" + name;
    return name;
}

// A cursor over the names: nullptr past the end.
template <typename List> const char *next_name(List &list, std::size_t &next)
{
    if (next >= list.size())
        return nullptr;
    return list[next++].name.c_str();
}

std::string number_text(double v)
{
    char b[64];
    // 17 significant digits give the same double back when the text is parsed again.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Reads only the given level's values, without the mode-input-device fallback that setting uses. A
// missing level gives an invalid parameter error.
int query(State &s, const char *call, const Section *sec, const char *parameter, double *value)
{
    if (!begin(s, call, parameter ? parameter : ""))
        return 0;
    if (!sec || !parameter || !value)
        return fail(s, e_invalid_parameter);
    auto v = number(*sec, upper(parameter));
    if (!v)
        return fail(s, e_missing_parameter);
    *value = *v;
    return 1;
}

// The value's type depends on the key: CFG FILE PATH is text, GRAPHICS COMMAND is the struct, and
// anything else is a double.
int set(State &s, const char *call, const char *parameter, const void *value)
{
    // A null argument is recorded but checked for no injected fault.
    if (!parameter || !value) {
        record(s, call);
        return fail(s, e_invalid_parameter);
    }
    const std::string key = upper(parameter);
    std::string text;
    if (key == "CFG FILE PATH") {
        text = static_cast<const char *>(value);
    } else if (key == "GRAPHICS COMMAND") {
        zd_graphics_command_t c;
        std::memcpy(&c, value, sizeof c);
        text = std::to_string(c.command);
        // Command 9 carries eight fields; every other command carries one.
        for (int i = 0; i < (c.command == 9 ? 8 : 1); ++i)
            text += " " + std::to_string(c.field[i]);
    } else {
        double d;
        std::memcpy(&d, value, sizeof d);
        text = number_text(d);
    }
    if (!begin(s, call, key + "=" + text))
        return 0;
    // lastSet keeps the last text for each key, whatever level set it; only device sets reach
    // geometry.
    s.lastSet[key] = text;
    if (s.device && std::string(call) == "AcqDeviceSet")
        s.device->sets[key] = text;
    return 1;
}

} // namespace

// Returns to the state before InitDeviceMgr and drops every test hook, fault and recorded call.
void reset()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.initialised = false;
    s.devices.clear();
    s.device = nullptr;
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    s.lastError = 0;
    s.faults.clear();
    s.wait = nullptr;
    s.zSource = nullptr;
    s.grabZSource = nullptr;
    s.scannerSocket.clear();
    s.basePhase = 0;
    s.step = pi / 2;
    s.calls.clear();
    s.liveDisplay.clear();
    s.lastSet.clear();
    s.ring.clear();
    s.rendered = 0;
}

// A times of 0 or less still fails once, as injected erases the entry after the first decrement.
void fail_call(const std::string &name, int error, int times)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.faults[name] = {error, times};
}

void set_wait(std::function<void(int)> wait)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.wait = std::move(wait);
}

void set_z_source(std::function<double()> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.zSource = std::move(source);
}

void set_grab_z_source(std::function<double(long)> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.grabZSource = std::move(source);
}

// The surface phase at a pixel, without any frame's phase.
double surface_phase(int x, int y)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return Surface(s, geometry(s)).at(x, y);
}

void set_phase(double base, double step)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.basePhase = base;
    s.step = step;
}

std::vector<Call> calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.calls;
}

void clear_calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.calls.clear();
}

std::vector<std::string> live_display_calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.liveDisplay;
}

void record_live_display(const std::string &text)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.liveDisplay.push_back(text);
}

long frames_rendered()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.rendered;
}

std::string last_set(const std::string &parameter)
{
    State &s = state();
    std::lock_guard l(s.lock);
    auto it = s.lastSet.find(upper(parameter));
    return it == s.lastSet.end() ? std::string() : it->second;
}

// ---- the library's functions ------------------------------------------------------

int sim_InitDeviceMgr(const char *iniName)
{
    State &s = state();
    std::lock_guard l(s.lock);
    // The environment is read before the fault check, so FGSIM_FAIL can fault InitDeviceMgr
    // itself.
    read_fault_environment(s);
    if (!begin(s, "InitDeviceMgr", iniName ? iniName : ""))
        return 0;
    if (!load_ini(s, ini_path(iniName)))
        return fail(s, e_no_file);
    if (s.devices.empty())
        return fail(s, e_config_invalid);
    s.initialised = true;
    s.nextDevice = s.nextInput = s.nextMode = 0;
    // The first device becomes current, with no input or mode, which OpenDevice needs.
    s.device = &s.devices[0];
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    reset_frames(s);
    return 1;
}

void sim_FreeDeviceResources()
{
    State &s = state();
    std::lock_guard l(s.lock);
    // This call is recorded but cannot be made to fail.
    record(s, "FreeDeviceResources");
    s.initialised = false;
    s.devices.clear();
    s.device = nullptr;
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    s.ring.clear();
}

int sim_GetNumAcqDevices()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumAcqDevices"))
        return 0;
    // Counting the devices also resets the name cursor.
    s.nextDevice = 0;
    return static_cast<int>(s.devices.size());
}

const char *sim_GetFirstAcqDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstAcqDeviceName"))
        return nullptr;
    s.nextDevice = 0;
    return next_name(s.devices, s.nextDevice);
}

const char *sim_GetNextAcqDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextAcqDeviceName"))
        return nullptr;
    return next_name(s.devices, s.nextDevice);
}

int sim_GetAcqDeviceId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetAcqDeviceId", name ? name : ""))
        return 0;
    for (auto &d : s.devices)
        if (name && d.name == name)
            return d.id;
    return fail(s, e_invalid_device);
}

int sim_SetCurrentAcqDevice(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentAcqDevice", std::to_string(id)))
        return 0;
    for (auto &d : s.devices) {
        if (d.id == id) {
            // Selecting the current device again keeps its input, mode and open state; another
            // device closes and clears the ring.
            if (s.device != &d) {
                s.device = &d;
                s.input = nullptr;
                s.mode = nullptr;
                s.open = s.live = false;
                reset_frames(s);
            }
            return 1;
        }
    }
    return fail(s, e_invalid_device);
}

int sim_OpenDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "OpenDevice"))
        return -1;
    if (!s.device || !s.input || !s.mode)
        return fail(s, e_invalid_mode) - 1;
    s.open = true;
    s.live = false;
    // Opening clears the ring, the frame count and the onboard results.
    reset_frames(s);
    return 0;
}

int sim_CloseDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "CloseDevice"))
        return -1;
    s.open = s.live = false;
    return 0;
}

int sim_ReadDevice(zd_read_request_t *r)
{
    State &s = state();
    std::unique_lock l(s.lock);
    if (!r) {
        record(s, "ReadDevice");
        return fail(s, e_invalid_parameter);
    }
    if (!begin(s, "ReadDevice",
               std::to_string(r->type) + " " + std::to_string(r->frame) + " " + std::to_string(r->timeout) +
                   " " + std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->width) +
                   " " + std::to_string(r->height)))
        return 0;
    if (!s.open)
        return fail(s, e_device_closed);
    // The destination is an integer holding an address; the zero and one fields must be exactly 0
    // and 1.
    auto *dest = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(r->destination));
    if (!dest || r->zero != 0 || r->one != 1)
        return fail(s, e_invalid_parameter);
    // Onboard types index onboard from ZD_READ_ONBOARD_FIRST and need a finished onboard start
    // since the ring was last cleared.
    if (r->type >= ZD_READ_ONBOARD_FIRST && r->type <= ZD_READ_ONBOARD_LAST) {
        if (!s.onboardReady)
            return fail(s, e_device_closed);
        std::memcpy(dest, &s.onboard[r->type - ZD_READ_ONBOARD_FIRST], sizeof(double));
        return 1;
    }
    const Geometry g = geometry(s);
    if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x + r->width > g.width ||
        r->y + r->height > g.height)
        return fail(s, e_invalid_parameter);
    const Buffer *b = nullptr;
    const long n = static_cast<long>(s.ring.size());
    if (r->type == ZD_READ_LATEST) {
        // In live mode each read renders a new frame into the next slot; otherwise the last frame
        // is returned again.
        if (s.live) {
            s.latest = (s.latest + 1) % n;
            render(s, s.ring[static_cast<std::size_t>(s.latest)]);
        }
        // No frame yet: waits the request's timeout, then fails with a timeout.
        if (s.latest < 0) {
            wait_ms(s, r->timeout, l);
            return fail(s, e_timeout);
        }
        b = &s.ring[static_cast<std::size_t>(s.latest)];
    } else if (r->type == ZD_READ_NUMBERED) {
        // The frame number counts within the current grab; a frame not yet grabbed waits the
        // timeout, then fails.
        if (r->frame < 0 || r->frame >= s.grabbed) {
            wait_ms(s, r->timeout, l);
            return fail(s, e_timeout);
        }
        // With 4 buffers and 10 frames grabbed, frames 0 to 5 are overwritten and give an
        // overflow, and frames 6 to 9 can be read.
        if (r->frame < s.grabbed - n)
            return fail(s, e_overflow);
        b = &s.ring[static_cast<std::size_t>((s.grabBase + r->frame) % n)];
    } else {
        return fail(s, e_invalid_parameter);
    }
    const std::size_t bpp = static_cast<std::size_t>(g.bytes);
    const std::size_t row = static_cast<std::size_t>(r->width) * bpp;
    // A full-width area is contiguous in the buffer, so a single copy covers it.
    if (r->x == 0 && r->width == g.width) { // whole rows: one block
        std::memcpy(dest, b->bytes.data() + static_cast<std::size_t>(r->y) * row,
                    row * static_cast<std::size_t>(r->height));
        return 1;
    }
    for (int y = 0; y < r->height; ++y) {
        const std::size_t from = (static_cast<std::size_t>(r->y + y) * static_cast<std::size_t>(g.width) +
                                  static_cast<std::size_t>(r->x)) *
                                 bpp;
        std::memcpy(dest + static_cast<std::size_t>(y) * row, b->bytes.data() + from, row);
    }
    return 1;
}

int sim_AcquireStart(zd_start_request_t *r)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!r) {
        record(s, "AcquireStart");
        return fail(s, e_invalid_parameter);
    }
    if (!begin(s, "AcquireStart",
               std::to_string(r->mode) + " " + std::to_string(r->count) + " " + std::to_string(r->value) +
                   " " + std::to_string(r->x) + " " + std::to_string(r->y) + " " + std::to_string(r->width) +
                   " " + std::to_string(r->height)))
        return 0;
    if (!s.open)
        return fail(s, e_device_closed);
    const long n = static_cast<long>(s.ring.size());
    switch (r->mode) {
    case ZD_START_GRAB: {
        if (r->count < 1)
            return fail(s, e_invalid_parameter);
        s.live = false;
        s.grabbed = 0;
        // The grab starts in the slot after the latest frame and renders every frame at once; a
        // count above the ring's size overwrites its own first frames.
        s.grabBase = (s.latest + 1) % n;
        for (int i = 0; i < r->count; ++i) {
            const long at = (s.grabBase + i) % n;
            // The frame's place in the grab goes to render, so the grab z source or scanner is
            // asked frame by frame.
            render(s, s.ring[static_cast<std::size_t>(at)], i);
            s.latest = at;
            ++s.grabbed;
        }
        return 1;
    }
    case ZD_START_LIVE:
        // Live only sets the flag; the frames are rendered by ReadDevice.
        s.live = true;
        return 1;
    case ZD_START_ONBOARD: {
        // ONBOARD PROC is looked up through mode, input and device, and must be nonzero.
        if (setting(s, "ONBOARD PROC").value_or(0) == 0)
            return fail(s, e_invalid_parameter);
        // The results: mean, minimum and maximum of the area of a fresh frame.
        const Geometry g = geometry(s);
        if (r->x < 0 || r->y < 0 || r->width <= 0 || r->height <= 0 || r->x + r->width > g.width ||
            r->y + r->height > g.height)
            return fail(s, e_invalid_parameter);
        s.latest = (s.latest + 1) % n;
        Buffer &b = s.ring[static_cast<std::size_t>(s.latest)];
        render(s, b);
        double sum = 0, lo = 1e300, hi = -1e300;
        for (int y = r->y; y < r->y + r->height; ++y)
            for (int x = r->x; x < r->x + r->width; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) +
                                       static_cast<std::size_t>(x);
                double v;
                if (g.bytes == 1) {
                    v = b.bytes[at];
                } else {
                    uint16_t q;
                    std::memcpy(&q, &b.bytes[at * 2], 2);
                    v = q;
                }
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        // The area's size is nonzero, as the bounds check above requires.
        s.onboard[0] = sum / (static_cast<double>(r->width) * r->height);
        s.onboard[1] = lo;
        s.onboard[2] = hi;
        s.onboardReady = true;
        return 1;
    }
    default:
        return fail(s, e_invalid_parameter);
    }
}

void sim_AcquireStop()
{
    State &s = state();
    std::lock_guard l(s.lock);
    record(s, "AcquireStop");
    // Stopping cannot be made to fail and leaves the frames already grabbed readable.
    s.live = false;
}

int sim_AcqDeviceQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqDeviceQuery", s.device ? &s.device->values : nullptr, parameter, value);
}

int sim_AcqDeviceSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqDeviceSet", parameter, value);
}

int sim_GetLastAcqError()
{
    State &s = state();
    std::lock_guard l(s.lock);
    // Reading the error does not clear it; the next call that uses begin does.
    record(s, "GetLastAcqError");
    return s.lastError;
}

int sim_GetNumInputDevices()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumInputDevices"))
        return 0;
    s.nextInput = 0;
    // With no current device this returns 0 and sets an invalid device error.
    return s.device ? static_cast<int>(s.device->inputs.size()) : fail(s, e_invalid_device);
}

const char *sim_GetFirstInputDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstInputDeviceName") || !s.device)
        return nullptr;
    s.nextInput = 0;
    return next_name(s.device->inputs, s.nextInput);
}

const char *sim_GetNextInputDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextInputDeviceName") || !s.device)
        return nullptr;
    return next_name(s.device->inputs, s.nextInput);
}

int sim_GetInputDeviceId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetInputDeviceId", name ? name : "") || !s.device)
        return 0;
    for (auto &i : s.device->inputs)
        if (name && i.name == name)
            return i.id;
    return fail(s, e_invalid_device);
}

int sim_SetCurrentInputDevice(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentInputDevice", std::to_string(id)) || !s.device)
        return 0;
    for (auto &i : s.device->inputs) {
        if (i.id == id) {
            // Selecting the current input again keeps its mode; another input clears the mode but
            // does not close the device.
            if (s.input != &i) {
                s.input = &i;
                s.mode = nullptr;
            }
            return 1;
        }
    }
    return fail(s, e_invalid_device);
}

int sim_GetCurrentInputDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetCurrentInputDevice"))
        return 0;
    return s.input ? s.input->id : 0;
}

int sim_AcqInputDeviceQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqInputDeviceQuery", s.input ? &s.input->values : nullptr, parameter, value);
}

int sim_AcqInputDeviceSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqInputDeviceSet", parameter, value);
}

int sim_GetNumInputModes()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumInputModes"))
        return 0;
    s.nextMode = 0;
    return s.input ? static_cast<int>(s.input->modes.size()) : fail(s, e_invalid_device);
}

const char *sim_GetFirstInputModeName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstInputModeName") || !s.input)
        return nullptr;
    s.nextMode = 0;
    return next_name(s.input->modes, s.nextMode);
}

const char *sim_GetNextInputModeName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextInputModeName") || !s.input)
        return nullptr;
    return next_name(s.input->modes, s.nextMode);
}

int sim_GetInputModeId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetInputModeId", name ? name : "") || !s.input)
        return 0;
    for (auto &m : s.input->modes)
        if (name && m.name == name)
            return m.id;
    return fail(s, e_invalid_mode);
}

int sim_SetCurrentInputMode(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentInputMode", std::to_string(id)) || !s.input)
        return 0;
    for (auto &m : s.input->modes) {
        if (m.id == id) {
            // The mode takes effect at the next rendered frame; the ring is not cleared.
            s.mode = &m;
            return 1;
        }
    }
    return fail(s, e_invalid_mode);
}

int sim_GetCurrentInputMode()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetCurrentInputMode"))
        return 0;
    // 0 means no mode is selected.
    return s.mode ? s.mode->id : 0;
}

int sim_AcqInputModeQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqInputModeQuery", s.mode ? &s.mode->values : nullptr, parameter, value);
}

int sim_AcqInputModeSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqInputModeSet", parameter, value);
}

} // namespace qx::fgsim
