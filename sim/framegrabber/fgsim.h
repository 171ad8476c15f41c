// The simulated frame grabber behind the library stand-in: up to three acquisition
// devices, each with up to three inputs (cameras) of up to eight modes, described by
// an INI file; frames are fringe images rendered into a ring of grab buffers.  Tests
// and host developers drive it through the control functions below.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "acquisition/zoder_library.h"

#if defined(_WIN32)
// Marked for export, a DLL exports these names and no others (nothing of the
// run-time libraries linked into it).
#define FGSIM_API __declspec(dllexport)
#else
#define FGSIM_API __attribute__((visibility("default")))
#endif

namespace qx::sim::fgsim {

// One library call as it arrived: the function's name and its arguments as text.
struct Call {
    std::string name;
    std::string args;
};

// Forgets the configuration, faults, hooks and the call record.
FGSIM_API void reset();
// The next `times` calls of function `name` fail with library error number `error`
// (a call answering a count or an id then answers 0).  Also read at InitDeviceMgr
// from the environment variable FGSIM_FAIL ("Name:error[:times],..."): each start-up
// replaces the faults the variable gave at the last one, so that its removal ends
// them.
FGSIM_API void fail_call(const std::string &name, int error, int times = 1);
// Ends every injected fault (until the next start-up reads FGSIM_FAIL again).
FGSIM_API void clear_faults();
// How the library waits out a read time-out (milliseconds); default: real time.
FGSIM_API void set_wait(std::function<void(int)> wait);
// Where the scanner is (same unit as the mode's "SIM WAVELENGTH"); the phase of
// each frame is then 4 pi z / wavelength plus the base phase.  Empty: a fixed step
// per frame, from each grab's first frame (live frames: from the opening).
FGSIM_API void set_z_source(std::function<double()> source);
// Where the scanner was when frame n of a grab (0 first) was exposed: a camera
// triggered by the instrument's ramp.  Wins over set_z_source for grabbed frames.
FGSIM_API void set_grab_z_source(std::function<double(long)> source);
// The simulated surface's phase at pixel (x, y) of the current mode (radians, the
// frame's own phase left out).
FGSIM_API double surface_phase(int x, int y);
// Phase added to every frame (radians), and the step per frame without a source.
FGSIM_API void set_phase(double base, double step);
// The light reaching the camera, as an irradiance relative to the picture the
// mode's SIM keys describe (1; brighter pictures clip at full scale).  Empty: the
// instrument behind FGSIM_SCANNER ("light"), else SIM LIGHT (1).
FGSIM_API void set_light_source(std::function<double()> source);
// The time a frame is exposed (seconds; the scanner's vibration runs on it).  Empty:
// the frame's number over the mode's DATA RATE.
FGSIM_API void set_time_source(std::function<double()> source);
// A camera command (noise, scanner, light, physics: control_help lists them); false
// and why when refused.  The instrument behind FGSIM_SCANNER hands its own ("camera").
FGSIM_API bool control(const std::string &line, std::string &why);
FGSIM_API extern const char *const control_help;
FGSIM_API std::vector<Call> calls();
FGSIM_API void clear_calls();
// Values given to the live-display module's setters, in order ("SetLDNFringes 4").
FGSIM_API std::vector<std::string> live_display_calls();
// The number of frames rendered since the device was opened.
FGSIM_API long frames_rendered();
// The camera and scanner model in use, in words with its values, to follow "camera
// simulated " in a report: "with noise and scanner errors: full well 20000 e-, ..."
// or "ideal (physics 0): ...".
FGSIM_API std::string camera_description();
// The last value set through a device, input or mode set ("" when never set).
FGSIM_API std::string last_set(const std::string &parameter);

// The library's functions, for the stand-in's exports (and for a direct
// comparison in the benchmarks).
#define FGSIM_DECLARE(type, name) FGSIM_API std::remove_pointer_t<type> sim_##name;
ZD_FUNCTION_LIST(FGSIM_DECLARE)
#undef FGSIM_DECLARE

// The live-display module records what it is given here.
FGSIM_API void record_live_display(const std::string &text);

} // namespace qx::sim::fgsim
