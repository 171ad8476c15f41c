// The instrument behind the service console.  One worker thread makes every library
// call: the HTTP threads hand it jobs and wait for their answers; a stop goes to the
// front of the queue.  Between jobs the worker refreshes a snapshot of the instrument
// (power, light, stage, position instrument, the live camera frame) that any thread
// may read without a library call.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if QX_CONSOLE_SIM
#include "sim_instrument.h"
#endif

namespace qx::tools::console {

// A job's answer: the HTTP status and its body (JSON unless a type is given).
struct Answer {
    Answer() = default;
    Answer(int status_, std::string body_, std::string type_ = "application/json", std::string filename_ = {})
        : status(status_), body(std::move(body_)), type(std::move(type_)), filename(std::move(filename_))
    {
    }
    int status = 200;
    long job = 0; // the job's number in the order the worker ran them (0: no job)
    std::string body;
    std::string type = "application/json";
    std::string filename; // a download's name (Content-Disposition), else empty
};

// An error of a panel: the library's code, its name and the step that failed.
struct PanelError {
    int code = 0;
    std::string name;
    std::string step;
    std::string detail;
};

struct Axis {
    char label = 0;
    int index = 0;
    double min = 0, max = 0; // travel (axis units); min == max: none known
    std::string units;       // "in" for a linear axis, "deg" for a rotary one
    double position = 0;
    double target = std::nan(""); // where the last move asked it to go
    bool homed = false;
};

// What the worker last saw; read under the snapshot's lock.
struct Snapshot {
    std::string family; // simulated family, or "" on a real instrument
    std::string system, board, camera;
    bool powered = false;
    int serial = 0, date = 0, swVersion = 0;
    int lightLevel = 0;
    double lightPercent = 0;
    int lightMode = 0;
    int lightTarget = 0;
    bool agcAvailable = false;
    std::vector<Axis> axes;
    bool positionOpen = false;
    double positionMm = 0;
    struct Ramp {
        std::string name;
        std::string file; // the data file read for it ("+" and its base's for a derived ramp; "" if none)
        int points = 0, buckets = 0;
        double rate = 0;
    };
    std::vector<Ramp> ramps;
    int loadedRamp = -1;
    // The live frame.
    long frameSeq = 0;
    int width = 0, height = 0, bits = 0;
    std::vector<uint16_t> frame;
    double mean = 0, saturated = 0; // mean level (counts), share of pixels at full scale
    std::vector<int> histogram;     // 64 bins over the full scale
    // The last grab.
    int grabFrames = 0;
    std::string phaseInfo;
    std::map<std::string, PanelError> errors; // by panel
    std::vector<std::string> faults;          // what the simulated family offers
    long commands = 0;                        // jobs run for requests
};

class Console {
  public:
    struct Options {
#if QX_CONSOLE_SIM
        std::optional<qx::sim::SimFamily> sim; // a simulated family in this process
        std::vector<std::string> camera;       // commands to its camera, before it opens
#endif
        std::string calFile; // else the instrument of this calibration
    };
    // Throws std::runtime_error when the simulated family cannot be built.
    explicit Console(const Options &options);
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Opens the acquisition and the device thread (on the worker).
    Answer start();
    // Powers off and closes (on the worker), then ends the worker.
    void shutdown();

    // Runs f on the worker and waits for its answer; front: before every queued job.
    Answer call(std::function<Answer()> f, bool front = false);

    Snapshot snapshot() const;
    // The state as JSON (no frame pixels).
    std::string state_json() const;
    // The live frame as an 8-bit grey BMP, once there is one newer than frame `after`
    // (waiting a second at most; "" when none came) and its number in *seq.
    std::string live_bmp(long after, long *seq = nullptr) const;
    // Ask for live frames for the next two seconds.
    void want_live();

    // The jobs; each runs on the worker (through call) and validates nothing: the
    // HTTP layer checks its input first.
    Answer power(bool on);
    Answer light_percent(double percent);
    Answer agc(bool on, int target);
    // To a place, or by a distance from where the last move sent the axis (else from
    // where it stands): jogs sent one after another add up.
    Answer move(int axis, double value, bool relative);
    Answer home();
    Answer stop();
    Answer ramp_plot(int index);
    Answer ramp_load(int index);
    Answer ramp_start(int index);
    Answer grab(int frames);
    Answer grab_frame(int index, bool png);
    Answer fault(const std::string &kind);
    Answer clear_faults();

    // The library's messages and the link trace, newest last (lines after seq).
    struct Line {
        long seq;
        std::string text;
    };
    std::vector<Line> messages(long after, std::size_t max) const;
    std::vector<Line> trace(long after, const std::string &filter, std::size_t max) const;

  private:
    void run();
    void tick();
    // Reads one item of the state (item >= 0, in turn), or all of them.
    void refresh(int item = -1);
    void grab_live();
    Answer fail(const std::string &panel, const std::string &step, int code, const std::string &detail = {});
    void ok(const std::string &panel);
    Answer grab_into(int frames, const std::string &panel);
    void power_off();
    void forget_targets();
#if QX_CONSOLE_SIM
    void set_faults();
#endif

    Options options_;
#if QX_CONSOLE_SIM
    std::unique_ptr<qx::sim::SimInstrument> sim_;
#endif
    // Library state, the worker's only.
    bool acqOpen_ = false, devThread_ = false, powered_ = false, stageOpen_ = false, posOpen_ = false;
    std::vector<std::vector<uint16_t>> grabbed_;
    int grabW_ = 0, grabH_ = 0, grabBits_ = 0;
    // The queue.
    std::mutex qLock_;
    std::condition_variable qWake_;
    std::deque<std::function<void()>> queue_;
    std::atomic<int> queued_{0}; // jobs waiting behind the one that runs (the state shows it)
    bool ending_ = false;
    std::thread worker_;
    std::atomic<long long> liveUntil_{0};
    long long lastFrame_ = 0, lastRead_ = 0, lastPosition_ = 0;
    long jobStart_ = 0; // the sink's last line when the running job (or idle step) began
    int nextRead_ = 0;
    // The snapshot.
    mutable std::mutex sLock_;
    mutable std::condition_variable frameCv_; // a new live frame
    Snapshot s_;
};

// The message sink's lines, kept for the console (any thread writes).
void install_sink();

} // namespace qx::tools::console
