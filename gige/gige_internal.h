// The GigE Vision frame-grabber library: devices are the cameras the INI file names
// by address, each with one input (its stream) whose modes are pixel formats with a
// binning.  Everything here lives behind the library's 31 functions.
#pragma once

#include <arv.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/zoder_library.h"

namespace qx::gige {

// The library's error numbers (GetLastAcqError), as the acquisition manager reads them.
enum Error {
    e_none = 0,
    e_device_open = 1,
    e_device_closed = 6,
    e_out_of_memory = 9,
    e_invalid_mode = 10,
    e_invalid_device = 11,
    e_invalid_parameter = 12,
    e_missing_parameter = 13,
    e_timeout = 16,
    e_overflow = 17,
    e_data_corrupt = 18,
    e_device = 20,
    e_missed_frame = 21,
    e_device_initialize = 22,
    e_config_invalid = 23,
    e_no_file = 24,
    e_unsupported = 26,
};

// ---- The INI file -------------------------------------------------------------------
using Keys = std::map<std::string, std::string>; // upper-case key -> value
using Sections = std::map<std::string, Keys>;    // upper-case section name -> keys

// Reads the file; nullopt when it cannot be read.  Sections and keys are upper-cased,
// blanks around names and values dropped, one pair of quotes around a value removed;
// lines starting with ';' or '#' are comments, as is the rest of a line after " ;".
std::optional<Sections> read_ini(const std::string &path);

// ---- Pixel formats ---------------------------------------------------------------------
struct PixelFormat {
    const char *name;
    ArvPixelFormat code;
    int bits;  // significant bits
    int bytes; // bytes a pixel in the frame (little-endian when 2)
};
// The formats qx takes: monochrome, one or two whole bytes a pixel.  Null otherwise.
const PixelFormat *find_pixel_format(const std::string &name);
// Their names, for messages: "Mono8, Mono10, ...".
std::string pixel_format_names();

// GObject references owned by unique_ptr.
struct GObjectUnref {
    void operator()(void *p) const { g_object_unref(p); }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

// ---- Devices, inputs, modes ------------------------------------------------------------
struct Mode {
    int id = 0;
    std::string name;
    const PixelFormat *format = nullptr;
    int binning = 1;
    int width = 0, height = 0;      // at binning 1
    std::optional<double> rate;     // frames a second set at open (INI); else the camera's
    std::optional<double> exposure; // microseconds set at open (INI); else the camera's
    Keys keys;                      // the mode section: further queries
};

enum class Trigger { free_run, software, hardware };

struct Input {
    int id = 0;
    std::string name;
    Keys keys;
    std::vector<Mode> modes;
};

// One frame of a grab or of live acquisition, as the stream delivered it.
struct Held {
    long number = 0;
    ArvBuffer *buffer = nullptr; // null: lost (no buffer, or returned to the stream)
    bool whole = false;
};

struct Device {
    int id = 0;
    std::string name;
    std::string address;   // the camera's IPv4 address
    std::string interface; // the local address it is reached from
    std::string deviceId;  // when given: the camera at the address must report it
    Keys keys;
    Trigger trigger = Trigger::free_run;
    std::string triggerSource = "Line0";
    int buffers = 8;           // "GRAB DATA BUFFERS"
    std::vector<Input> inputs; // one: the camera's stream

    GPtr<ArvDevice> device;
    GPtr<ArvCamera> camera;
    std::atomic<bool> lost{false}; // the control channel was lost (set on Aravis's heartbeat thread)
    gulong lostHandler = 0;
};

} // namespace qx::gige

namespace qx::gige {

enum class Run { stopped, grab, live };

// The library's one state, behind one lock (the manager serialises its calls too).
struct State {
    std::mutex lock;
    std::vector<std::unique_ptr<Device>> devices;
    int error = e_none;
    std::string text; // what the last failure was about
    std::string cfgPath;

    std::size_t deviceCursor = 0, inputCursor = 0, modeCursor = 0;
    Device *device = nullptr;
    Input *input = nullptr;
    Mode *mode = nullptr;

    // The open device: its stream and the frames taken from it.
    Device *openDevice = nullptr;
    Mode *openMode = nullptr;
    GPtr<ArvStream> stream;
    std::size_t payload = 0;
    int frameWidth = 0, frameHeight = 0; // pixels of a delivered frame
    int binX = 1, binY = 1;              // applied to the camera
    int wantBinX = 1, wantBinY = 1;      // "X DATA SCALE", "Y DATA SCALE" set
    int skip = 1;                        // "DATA SKIP": one frame of every skip
    double triggerMode = 0;              // "TRIGGER MODE" as set (the INI chooses the trigger)
    Run run = Run::stopped;
    bool acquiring = false; // the camera is streaming
    long count = 0;         // frames of the grab
    long accounted = 0;     // frames numbered so far
    long seen = 0;          // camera frames seen (before the skip)
    long lastLatest = -1;   // the last frame a latest-frame read handed over
    std::optional<guint64> lastFrameId;
    guint64 startedAt = 0; // wall time (ns, as Aravis stamps buffers) the acquisition started
    std::deque<Held> held;
};

State &state();
// Records a failure: the number and what it was about; answers 0.
int fail(State &s, int error, const std::string &text);

// The open device's stream (stream.cpp); each called with the lock held.
int open_device(State &s);
void close_device(State &s);
int acquire_start(State &s, const zd_start_request_t &r);
void acquire_stop(State &s);
int read_device(State &s, zd_read_request_t &r);

// Devices from the INI file (devices.cpp).
int init_devices(State &s, const std::string &iniName);
void free_devices(State &s);

} // namespace qx::gige
