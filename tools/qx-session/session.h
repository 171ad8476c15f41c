// One measurement session, the way a host application runs the instrument, through
// the library's public C API only: acquisition start-up, power-on with its identity
// checks, the ramp set, a ramp found by its scan values, the light brought to the
// calibration's target, the ramp loaded, started and grabbed in step, the wrapped
// phase of a phase-shifting ramp and the surface fitted to it, power-off.  A failed step ends the
// measurement; power-off and the acquisition's close always run.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qx/export.h"
#include "qx/ramps.h"
#include "surface_fit.h"

namespace qx::tools::session {

struct Options {
    std::string calFile; // the system calibration file (path)
    int buckets = 5;     // the PMI ramp to find: buckets and camera rate
    double cameraRate = 25.0;
    int lightWaits = 10;         // the light's settling waits at most (an AGC's)
    double copyTimeout = 2.0;    // seconds a frame may take
    double rampWait = 5.0;       // seconds the ramp may take to end
    double moveX = std::nan(""); // where the stage's X axis goes (inch); NaN: it stays
    // A system that measures by tuning its laser (a wave monitor's built-in ramps):
    // the ramp to find, and the path difference its tuning range is set for, a
    // quarter fringe a bucket (mm).
    int tuningBuckets = 400;
    double tuningRate = 30.0;
    double tuningOpdMm = 500.0;
};

struct Step {
    std::string name;
    int result = 0;       // the library's code (0: success)
    std::string error;    // its name
    double ms = 0;        // on the qx clock (a virtual clock's time in a simulation)
    double wallMs = 0;    // real time
    std::string detail;   // what the step found
    bool skipped = false; // not run: nothing to do on this instrument
};

struct Result {
    std::vector<Step> steps;
    int result = 0; // the first failure's code
    std::string error;
    std::string failedStep; // the step that failed first (empty: none)
    int width = 0, height = 0, bits = 0;
    std::vector<std::vector<uint16_t>> frames;
    std::vector<float> phase;         // wrapped phase in radians (five buckets), else empty
    double positionMm = std::nan(""); // the position instrument after the stage step
    double wavelengthNm = 0;          // the light's, from the calibration
    SurfaceFit fit;                   // of the phase (fit.ok false: none)
    // The ramp played: its file's name, header and points (none for a tuning ramp,
    // which the wave monitor plays: then the range it swept, MHz).
    std::string rampName;
    double sweepMHz = 0;
    rr_ramp_hdr_t rampHeader{};
    std::vector<uint16_t> rampPoints;
    double qxMs = 0, wallMs = 0;
    // The simulated camera's model and its values ("" for a real camera).
    std::string simulatedCamera;
};

// Runs the session; progress receives each step as it ends (and an unfinished step
// with its name as it begins, result -1).
Result run(const Options &options, const std::function<void(const Step &, bool done)> &progress = {});

// Every step's name, in the order a session runs them.
const std::vector<std::string> &step_names();

// One row of the printed step table: the name, the time on the qx clock, the result
// and what the step found, each column at the same place in every row whatever the
// step (a failed step's detail follows on lines of its own).
std::string step_row(const Step &step);

// What failed, in words: "power on failed: ERR_UZ_RECV_TIMEOUT, the instrument board
// did not answer in time" (the error's meaning where the library has one; joiner
// between the step and the error); "" when every step succeeded.
std::string failure_summary(const Result &result, const char *joiner = " failed: ");

// text with every line (each "\n"-, "\r\n"- or "\r"-ended piece) after prefix and
// ended by "\n"; the line ends at the very end are dropped first.
std::string indented(const std::string &text, const std::string &prefix);

// The file a ramp set's ramp came from: its configuration's name with a final "*"
// replaced by the serial number the header carries ("p5c25.p*" is "p5c25.p4711").
std::string ramp_file_name(const std::string &name, const rr_ramp_hdr_t &hdr);

// printf into a string (up to 511 bytes).
std::string text(const char *format, ...) QX_PRINTF(1, 2);

// The five-step wrapped phase of five frames a quarter fringe apart (the first five
// of more).
std::vector<float> five_step_phase(const std::vector<std::vector<uint16_t>> &frames);

// The tuning range (Hz) that steps the phase a quarter fringe a bucket at a path
// difference of opdMm: c * buckets / (4 * OPD).
double quarter_fringe_tuning_hz(int buckets, double opdMm);

// Writes frames, the phase picture and session.json into dir (made when missing);
// every file is written beside its name and renamed over it.  Returns an empty
// string, or what failed.
std::string write_outputs(const std::string &dir, const Result &result, const std::string &source);

} // namespace qx::tools::session
