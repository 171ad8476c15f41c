// The simulated frame grabber's settings: the INI file, values by mode, input and
// device, parameter queries and sets, the call record and injected faults.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "fgsim_state.h"

namespace qx::sim::fgsim::detail {

std::string upper(std::string s)
{
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    // An all-whitespace string gives "".
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

State &state()
{
    // One State for the process, built on first use; C++11 makes that first construction
    // thread-safe.
    static State s;
    return s;
}

void record(State &s, const char *name, std::string args)
{
    s.calls.push_back({name, std::move(args)});
}

namespace {

// True when the call must fail now (an injected fault); sets the error.
bool injected(State &s, const char *name)
{
    auto it = s.faults.find(name);
    if (it == s.faults.end())
        return false;
    s.lastError = it->second.error;
    // times counts the remaining failures: times 2 fails two calls, and the entry is then erased
    // so the third call proceeds.
    if (--it->second.times <= 0)
        s.faults.erase(it);
    return true;
}

} // namespace

bool begin(State &s, const char *name, std::string args)
{
    // The order matters: clearing lastError before the fault check lets an injected error survive
    // as the last error while the call returns 0.
    record(s, name, std::move(args));
    s.lastError = 0;
    return !injected(s, name);
}

// Returns 0 so that callers can end with "return fail(...)".
int fail(State &s, int error)
{
    s.lastError = error;
    return 0;
}

std::optional<double> number(const Section &sec, const std::string &key)
{
    auto it = sec.find(key);
    if (it == sec.end())
        return std::nullopt;
    char *end = nullptr;
    // Parses the leading number only, so "30 fps" gives 30, while text with no number gives
    // nothing.
    const double v = std::strtod(it->second.c_str(), &end);
    if (end == it->second.c_str())
        return std::nullopt;
    return v;
}

// The first section holding a parsable number wins, so a mode value that is not a number falls
// through to the input's value.
std::optional<double> setting(const State &s, const std::string &key)
{
    if (auto v = number(s.overrides, key))
        return v;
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

std::string text_setting(const State &s, const std::string &key)
{
    const Section *secs[] = {&s.overrides, s.mode ? &s.mode->values : nullptr,
                             s.input ? &s.input->values : nullptr, s.device ? &s.device->values : nullptr};
    // Unlike setting, a key that is present wins even when its text is empty or not a number.
    for (const Section *sec : secs)
        if (sec)
            if (auto it = sec->find(key); it != sec->end())
                return it->second;
    return {};
}

namespace {

std::optional<double> device_set(const State &s, const std::string &key)
{
    if (!s.device)
        return std::nullopt;
    auto it = s.device->sets.find(key);
    if (it == s.device->sets.end())
        return std::nullopt;
    // Unparsable text yields 0 here, which geometry then raises to a scale of 1.
    return std::strtod(it->second.c_str(), nullptr);
}

} // namespace

Geometry geometry(const State &s)
{
    Geometry g;
    // SIM sizes win over the host's limits, and the scales divide them: 640 with X DATA SCALE 2
    // gives a width of 320.
    const double w = setting(s, "SIM WIDTH").value_or(setting(s, "MAX USER WIDTH").value_or(640));
    const double h = setting(s, "SIM HEIGHT").value_or(setting(s, "MAX USER HEIGHT").value_or(480));
    double xs = device_set(s, "X DATA SCALE").value_or(setting(s, "X DATA SCALE").value_or(1));
    double ys = device_set(s, "Y DATA SCALE").value_or(setting(s, "Y DATA SCALE").value_or(1));
    // "!(xs >= 1)" also catches NaN, so any scale below 1 or NaN becomes 1.
    if (!(xs >= 1))
        xs = 1;
    if (!(ys >= 1))
        ys = 1;
    g.width = std::max(1, static_cast<int>(w / xs));
    g.height = std::max(1, static_cast<int>(h / ys));
    g.bits = std::clamp(
        static_cast<int>(setting(s, "SIM BITS").value_or(setting(s, "DATA RESOLUTION").value_or(8))), 8, 16);
    // Depths above 8 bits take two bytes a pixel: 12 bits gives 2 bytes, and 8 bits gives 1.
    g.bytes = g.bits > 8 ? 2 : 1;
    return g;
}

// Returns false only when the file cannot be opened. Section names and keys are upper-cased, and
// values keep their case. Keys before the first section are ignored, a repeated key keeps its last
// value, and a repeated section merges.
bool load_ini(State &s, const std::string &path)
{
    std::ifstream in(path);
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
            // Creating the entry lets a header with no keys still count when devices, inputs and
            // modes are discovered.
            sections[current];
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || current.empty())
            continue;
        sections[current][upper(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    // Every device and input the file describes, up to a gap in the numbering: the
    // host's own limits (three of each) are the host's to apply.
    s.devices.clear();
    // Each level stops at its first missing number. Ids encode the position: device 2, input 1 has
    // id 21, and its mode 3 has id 213.
    for (int d = 1; d <= 9; ++d) {
        const std::string dn = "ACQDEVICE" + std::to_string(d);
        auto ds = sections.find(dn);
        if (ds == sections.end())
            break;
        Device dev;
        dev.id = d;
        dev.values = ds->second;
        // The NAME key, else the section's name.
        dev.name = dev.values.count("NAME") ? dev.values["NAME"] : dn;
        for (int i = 1; i <= 9; ++i) {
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

void read_fault_environment(State &s)
{
    // Unset gives an empty path, which makes render consult no instrument.
    const char *scanner = std::getenv("FGSIM_SCANNER");
    s.scannerSocket = scanner ? scanner : "";
    // Only faults that came from the variable last time are removed; faults set in other ways stay
    // unless a name here replaces them.
    for (const auto &name : s.environmentFaults)
        s.faults.erase(name);
    s.environmentFaults.clear();
    const char *env = std::getenv("FGSIM_FAIL");
    if (!env)
        return;
    std::stringstream list(env);
    std::string item;
    // Items read "name:error:times", so "ReadDevice:16:2" fails two ReadDevice calls with error
    // 16. A missing times means 1, times is at least 1, and items lacking a name or an error are
    // skipped.
    while (std::getline(list, item, ',')) {
        std::stringstream parts(item);
        std::string name, error, times;
        std::getline(parts, name, ':');
        std::getline(parts, error, ':');
        std::getline(parts, times, ':');
        if (!name.empty() && !error.empty()) {
            s.faults[name] = {std::atoi(error.c_str()),
                              times.empty() ? 1 : std::max(1, std::atoi(times.c_str()))};
            s.environmentFaults.push_back(name);
        }
    }
}

std::string ini_path(const char *iniName)
{
    std::string name = iniName ? iniName : "";
    // Names holding a slash or a backslash are used as given. Bare names go under SystemRoot when
    // that variable exists, and a null name gives "".
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return name;
    if (const char *root = std::getenv("SystemRoot"))
        return std::string(root) + "/" + name;
    return name;
}

namespace {

std::string number_text(double v)
{
    char b[64];
    (void)std::snprintf(b, sizeof b, "%.17g", v); // any %.17g number fits
    return b;
}

} // namespace

int query(State &s, const char *call, const Section *sec, const char *parameter, double *value)
{
    if (!begin(s, call, parameter ? parameter : ""))
        return 0;
    if (!sec || !parameter || !value)
        return fail(s, e_invalid_parameter);
    const std::string key = upper(parameter);
    // The camera keys are swapped for their SIM values only when the section itself has the key:
    // with MAX USER WIDTH 1024 and SIM WIDTH 640 the answer is 640, but a missing key still fails.
    auto v = number(*sec, key);
    // The camera's size and depth as the SIM keys (or the control channel) set them.
    static const std::pair<const char *, const char *> camera[] = {
        {"MAX USER WIDTH", "SIM WIDTH"}, {"MAX USER HEIGHT", "SIM HEIGHT"}, {"DATA RESOLUTION", "SIM BITS"}};
    for (const auto &[asked, sim] : camera)
        if (v && key == asked)
            if (auto given = setting(s, sim))
                v = given;
    if (!v)
        return fail(s, e_missing_parameter);
    *value = *v;
    return 1;
}

int set(State &s, const char *call, const char *parameter, const void *value)
{
    if (!parameter || !value) {
        record(s, call);
        return fail(s, e_invalid_parameter);
    }
    const std::string key = upper(parameter);
    std::string text;
    // The value's type depends on the key: a C string for CFG FILE PATH, a zd_graphics_command_t
    // for GRAPHICS COMMAND, and a double for any other key.
    if (key == "CFG FILE PATH") {
        text = static_cast<const char *>(value);
    } else if (key == "GRAPHICS COMMAND") {
        zd_graphics_command_t c;
        std::memcpy(&c, value, sizeof c);
        text = std::to_string(c.command);
        // Command 9 carries eight fields and every other command carries one.
        for (int i = 0; i < (c.command == 9 ? 8 : 1); ++i) {
            text += ' ';
            text += std::to_string(c.field[i]);
        }
    } else {
        double d;
        std::memcpy(&d, value, sizeof d);
        text = number_text(d);
    }
    // The text is built first so the record shows the value, and an injected fault stops it from
    // being stored.
    if (!begin(s, call, key + "=" + text))
        return 0;
    s.lastSet[key] = text;
    // Values set on the device are read back by geometry, for example X DATA SCALE.
    if (s.device && std::string(call) == "AcqDeviceSet")
        s.device->sets[key] = text;
    return 1;
}

} // namespace qx::sim::fgsim::detail
