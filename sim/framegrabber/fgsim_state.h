// The simulated frame grabber's internal state, shared by its parts: the devices of
// the INI file, the selection, the injected faults and the ring of frames.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fgsim.h"

namespace qx::sim::fgsim::detail {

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
using Section = std::map<std::string, std::string>; // upper-case keys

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
    std::map<std::string, std::string> sets; // values given through AcqDeviceSet
};

struct Buffer {
    long frame = -1;
    std::vector<uint8_t> bytes;
};

struct Fault {
    int error;
    int times;
};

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
    // The functions whose faults came from FGSIM_FAIL at the last start-up: the
    // next start-up replaces them with what the variable says then.
    std::vector<std::string> environmentFaults;
    std::function<void(int)> wait;
    std::function<double()> zSource;
    std::function<double(long)> grabZSource;
    std::string scannerSocket; // FGSIM_SCANNER: an instrument in another process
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
    // the physical camera
    std::function<double()> lightSource;
    std::function<double()> timeSource;
    Section overrides; // settings given on the control channel: they win over the INI file's
    double grabStartZ = 0, grabStartTime = 0, previousTheta = 0;
    bool hasPrevious = false;
    std::string badPixelPath; // the bad-pixel file read into badPixels
    std::vector<std::array<int, 2>> badPixels;
    bool badPixelsHot = false;
    // The cosine and sine of the surface's part that varies along a row, at each
    // column, for the surface surfaceKey names (the rest varies by row alone).
    std::string surfaceKey;
    std::vector<float> surfaceCos, surfaceSin;
    std::vector<double> surfaceRowCos, surfaceRowSin; // and of the part down a column, at each row
};

State &state();

std::string upper(std::string s);
std::string trim(const std::string &s);
void record(State &s, const char *name, std::string args = {});
// Records the call, clears the last error and applies any injected fault.
bool begin(State &s, const char *name, std::string args = {});
int fail(State &s, int error);

std::optional<double> number(const Section &sec, const std::string &key);
// A value of the current mode, else its input, else its device.
// A value given on the control channel wins.
std::optional<double> setting(const State &s, const std::string &key);
// The text of a setting, by the same rule ("" when none).
std::string text_setting(const State &s, const std::string &key);

struct Geometry {
    int width = 0, height = 0, bytes = 1, bits = 8;
};
Geometry geometry(const State &s);

// INI file: [ACQDEVICEn], [ACQDEVICEn INPUTm], [ACQDEVICEn INPUTm MODEk].
bool load_ini(State &s, const std::string &path);
void read_fault_environment(State &s);
std::string ini_path(const char *iniName);
int query(State &s, const char *call, const Section *sec, const char *parameter, double *value);
int set(State &s, const char *call, const char *parameter, const void *value);

// The simulated surface's phase at (x, y) of the current mode.
double surface_at(const State &s, int x, int y);
// Renders the next frame into buffer b; grabIndex is the frame's place in a grab
// (-1: a frame outside a grab).
void render(State &s, Buffer &b, long grabIndex = -1);

void reset_frames(State &s);

// One control command's words applied to the camera; false (and why) when refused.
bool apply_control(State &s, const std::vector<std::string> &words, std::string &why);

} // namespace qx::sim::fgsim::detail
