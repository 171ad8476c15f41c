// A whole simulated instrument of one board family: the emulated instrument board and
// the serial motion controller of an X, Y, Z stage with a scale readout on its X axis,
// on pseudo-terminals, the camera of the frame-grabber
// stand-in and a configuration directory that matches them (system calibration, ramp configuration and ramp
// library, motion configuration, frame-grabber INI, the stand-in libraries).  One physical model ties
// them: the camera renders the interferogram of a simulated surface at the optical
// path difference of the scanner position that the board plays from its loaded ramp
// at each frame's time, on the qx clock.
//
// The camera lives in the host's process (the host loads the frame-grabber library).
// When the instrument runs in the host's process too (qx-session's embedded default,
// the tests) the camera asks the board emulator directly; a host in another process
// asks through a local socket (qx-sim).
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_emulator.h"
#include "light_model.h"
#include "motion_emulator.h"
#include "platform/clock.h"
#include "readout_emulator.h"
#include "scanner_socket.h"
#include "serial_emulator.h"

namespace qx::sim {

enum class SimFamily { xrtv, tvr, kst, jif, ftp, tundra, can };

std::optional<SimFamily> family_from_name(std::string_view name);
const char *family_name(SimFamily family);
// Every family by name, in the order of the command line's list.
const std::vector<SimFamily> &all_families();
// Why the family cannot be simulated by this build (its power-on is not in the
// library, or the simulator does not build that instrument yet); empty when it can.
std::string family_unavailable(SimFamily family);

// The simulated surface and camera, shared by the INI file and the checks.
struct SimModel {
    static constexpr int width = 160, height = 120, bits = 12;
    static constexpr double cameraRate = 25.0;   // frames per second
    static constexpr double wavelength = 0.6328; // um (HeNe)
    // Scanner travel per DAC count: a quarter fringe (an eighth of a wavelength of
    // travel) is 8000 counts, the phase step of the PMI ramp of the library.
    static constexpr double umPerCount = wavelength / 64000.0;
    static constexpr double fringesX = 3, fringesY = 1.5, curvature = 0.6;
    static constexpr double stepHeight = 0.1, stepAt = 0.55; // um, fraction of width
    static constexpr int serial = 4711, date = 2310;
    static constexpr int llcTarget = 150;   // the calibration's LLC target
    static constexpr double lampFrames = 4; // the frames the lamp takes to settle
    // The camera's bad pixels (the instrument's bad-pixel file lists them).
    static constexpr std::array<std::array<int, 2>, 3> badPixels{{{17, 23}, {80, 60}, {141, 99}}};
    // A KST measures by tuning its laser: its camera runs at the wave monitor's
    // built-in ramps' 30 frames a second, and the surface sits at a path difference
    // of 0.5 m from the reference, so tuning by dnu shifts the phase by
    // 2 pi D dnu / c, as a scanner travel of D dnu lambda / (2 c) would.  A session
    // that sweeps 400 buckets over c * 400 / (4 D) (about 60 GHz, inside the wave
    // monitor's limits) steps a quarter fringe a frame.
    static constexpr double tuningCameraRate = 30.0;
    static constexpr double tuningPathDifference = 500000.0; // um
    static constexpr double lightSpeed = 299792458.0e6;      // um/s
};

// The camera's irradiance (1: the picture of the mode's SIM keys) for a light at
// fraction of its range: at half its range the brightest pixels stand at the
// calibration's LLC target (target + 1 over 256 of full scale).
double light_irradiance(double fraction, int target);
// The ND wheel's transmission at its level (0 clear, 65535 darkest).
double nd_wheel_transmission(int level);
// The simulated CAN bus's light at the camera: its LED node's level (full when it has
// none) through its ND wheel (when it has one).
double can_light_irradiance(int ledMax, int target);

class SimInstrument {
  public:
    struct Options {
        SimFamily family = SimFamily::xrtv;
        // Install a virtual qx clock for the instrument's lifetime (a host in this
        // process then runs on it too: a whole scan takes no real time).
        bool virtualClock = false;
        // Answer a camera in another process where the scanner was at each frame of
        // a grab, through a local socket (FGSIM_SCANNER in the environment).
        bool scannerSocket = false;
    };
    // Throws std::runtime_error when the family cannot be built or the directory
    // or the emulators cannot be set up.
    explicit SimInstrument(const Options &options);
    ~SimInstrument();
    SimInstrument(const SimInstrument &) = delete;
    SimInstrument &operator=(const SimInstrument &) = delete;

    SimFamily family() const { return options_.family; }
    const std::string &config_dir() const { return dir_; }
    std::string ramps_dir() const { return dir_ + "/ramps"; }
    std::string cal_file() const { return dir_ + "/system.cal"; }
    // NAME=value pairs a host needs, in the order printed.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets that environment in this process, points the acquisition at the
    // stand-ins and wires the camera to the board's scanner (an in-process host).
    // The previous environment comes back with the destructor.
    void attach_host();
    // The instrument board (not for can: its instrument is the simulated CAN bus of
    // this process).
    BoardEmulator &board() { return *board_; }
    MotionEmulator &stage() { return *stage_; }
    ReadoutEmulator &scale() { return *scale_; }
    // The wave monitor of a kst instrument (null for the others).
    WaveMonitorEmulator *wave_monitor() { return wm_.get(); }
    // The light at the camera now, as its irradiance: the level set, through the lamp.
    double light_output() const;
    // The light level's range (its maximum) on this family's board.
    double light_range() const;
    // The level (counts of the light's range) at which the picture's brightest pixels
    // stand at target (0..255): where a board's automatic mode drives its light.
    int regulated_level(int target) const;
    // Virtual time passed since the instrument came up (0 on the real clock).
    long long virtual_ms() const;

    // Faults and state, as text commands (the control channel's): reply gets the
    // line's answer.  False when the line asks to end.
    bool control(const std::string &line, std::string &reply);
    // A camera command (the control channel's "camera COMMAND"): applied to a camera
    // in this process, kept for one in another; "size" and "bits" rewrite the
    // grabber's file to match.  False, and why, when refused.
    bool camera(const std::string &command, std::string &why);
    // The command list of a family's control channel ("help"); every family's when
    // none is given.
    static std::string control_help(std::optional<SimFamily> family = std::nullopt);
    // Ends every fault injected so far (the control channel's "clear").
    void clear_faults();
    // Why ramp-nak cannot be injected into a Tundra board.
    static const char *const ramp_nak_on_tundra;

    // The faults of a measurement session, for the tests and the control channel.
    void fault_silent_mid_scan();     // the board falls silent at the scan's first frame
    void fault_camera_timeout();      // frame reads time out (in the host's process)
    void fault_ramp_download_nak();   // the ramp points are refused with NAK (and the retry);
                                      // throws std::runtime_error on tundra (no serial download)
    void fault_can_bridge_lost();     // the CAN bridge is lost at the scan's first frame
    void fault_wave_monitor_silent(); // kst: the wave monitor falls silent at the ramp request

  private:
    void write_configuration();
    // The grabber's ZoDer.ini and the camera's bad-pixel file, at the camera's size.
    void write_camera_files();
    double grab_frame_z(long index);
    double can_frame_z(long index);
    // The camera's frame rate: the ramps' (the wave monitor's for kst).
    double camera_rate() const;
    double tundra_frame_z(long index);
    void command(const std::string &line, std::string &reply);
    void tundra_command(const std::string &word, std::string &reply);

    Options options_;
    std::string dir_;
    std::unique_ptr<platform::VirtualClock> clock_;
    std::unique_ptr<platform::ScopedClock> scopedClock_;
    std::unique_ptr<BoardEmulator> board_;
    std::unique_ptr<MotionEmulator> stage_;
    std::unique_ptr<ReadoutEmulator> scale_;
    std::unique_ptr<WaveMonitorEmulator> wm_;
    std::unique_ptr<ScannerSocket> scanner_;
    std::string rtioLibrary_; // tundra: the board's driver library the host loads
    std::map<std::string, std::optional<std::string>> savedEnv_;
    bool attached_ = false;
    std::atomic<bool> silentMidScan_{false};
    std::atomic<bool> bridgeLostMidScan_{false};
    bool triggered_ = false; // the grab under way is triggered by a ramp start
    std::optional<int64_t> lastGrabStart_;
    mutable fgsim::Lamp lamp_;
    mutable std::mutex cameraLock_;
    std::vector<std::string> cameraCommands_; // for a camera in another process
    int cameraWidth_ = SimModel::width, cameraHeight_ = SimModel::height, cameraBits_ = SimModel::bits;
};

} // namespace qx::sim
