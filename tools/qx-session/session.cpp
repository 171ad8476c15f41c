/*
 * Runs one measurement session against the instrument library and records each stage as a Step in
 * a Result. run calls Runner::step once per stage, in the order step_names lists. Each measuring
 * step is gated on run.ok(), so the first failure stops the measurement. The closing steps depend
 * only on what was opened, so they run after a failure too. While run lives, SinkScope routes the
 * library's messages into the file-wide messages string; step clears it at each start and attaches
 * it to a failed step's detail.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/devthread.h"
#include "qx/motion.h"
#include "qx/position.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

namespace qx::tools::session {
namespace {

// The library's messages during the session, kept for the step they belong to.
std::string messages;

// Matches the library's sink signature and formats into a 1024-byte buffer, so a longer message
// keeps only its first 1023 characters. Returns vsnprintf's count, the length the full message
// would have had.
int keep_message(const char *format, ...)
{
    char buf[1024];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    messages += buf;
    return n;
}

// The library's sink while the session runs; the previous one comes back after.
class SinkScope {
  public:
    // The previous sink is saved before keep_message is installed and put back by the destructor
    // on every exit from run. Copying is deleted so only one object restores it.
    SinkScope() : previous_(u_msg_sink) { u_msg_sink = keep_message; }
    ~SinkScope() { u_msg_sink = previous_; }
    SinkScope(const SinkScope &) = delete;
    SinkScope &operator=(const SinkScope &) = delete;

  private:
    u_msg_fn previous_;
};

class Runner {
  public:
    // progress is held by reference; in run it is run's own parameter, which outlives the Runner.
    Runner(Result &r, const std::function<void(const Step &, bool)> &progress) : r_(r), progress_(progress) {}

    // Runs one step: f returns the library's code and may fill the detail.
    template <class F> bool step(const std::string &name, F &&f)
    {
        Step s;
        s.name = name;
        // -1 marks the step as begun but unfinished for the first progress call; f's return
        // replaces it.
        s.result = -1;
        if (progress_)
            progress_(s, false);
        // Cleared at each start, so a failed step's detail holds only the messages logged during
        // its own f.
        messages.clear();
        const double q0 = u_time_now();
        const auto w0 = std::chrono::steady_clock::now();
        // Both clocks are read around f alone: ms from u_time_now's seconds, wallMs from
        // steady_clock.
        s.result = f(s);
        s.ms = (u_time_now() - q0) * 1000.0;
        s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
        s.error = u_error_name(s.result);
        // A success keeps only the detail f wrote. A failure appends the library's messages after
        // it, on a new line.
        if (s.result != 0 && !messages.empty())
            s.detail = s.detail.empty() ? messages : s.detail + "\n" + messages;
        // Only the first failure is copied into the Result. A closing step that fails later keeps
        // its code in its own Step but does not replace the first failure.
        if (s.result != 0 && r_.result == 0) {
            r_.result = s.result;
            r_.error = s.error;
            r_.failedStep = s.name;
        }
        r_.steps.push_back(s);
        if (progress_)
            progress_(s, true);
        // True only on success; run stores it in flags such as acqOpen and devThread that decide
        // which closing steps run.
        return s.result == 0;
    }
    // A skipped step counts as a success: result stays 0 and r_.result is untouched, so later
    // steps still run. No begin notice is sent for it.
    void skip(const std::string &name, const std::string &why)
    {
        Step s;
        s.name = name;
        s.skipped = true;
        s.error = u_error_name(0);
        s.detail = why;
        r_.steps.push_back(s);
        if (progress_)
            progress_(s, true);
    }
    bool ok() const { return r_.result == 0; }

  private:
    Result &r_;
    const std::function<void(const Step &, bool)> &progress_;
};

// Brings the light to the calibration's target before the scan.  Where the family
// has automatic control (asking for it leaves the mode set) the control runs with the
// target until the level settles, at most waits times the light's own wait, and is
// stopped again; elsewhere the target's place on its 0..255 scale is set as the
// level within the light's range, and the light waited for.
int light_to_target(sys_info_t *si, int waits, Step &s)
{
    // llcSource is clamped into the table of light sources before it indexes llcMode.
    const int source = std::clamp(si->llcSource, 0, SB_NUM_LIGHT_SOURCES - 1);
    // A failure to request automatic mode ends the step before any level is touched.
    int rc = ac_llc_mode(si, 1);
    if (rc != 0)
        return rc;
    if (si->llcMode[source] != 0) {
        int level = 0, previous = -1, n = 0;
        bool settled = false;
        // The level counts as settled when two readings in a row differ by less than 3. For
        // example, levels 120, 124, 126 stop the loop after the third wait with n 3. The loop also
        // ends on an error or after waits waits.
        for (; rc == 0 && n < waits && !settled; ++n) {
            rc = ac_llc_wait(si);
            if (rc == 0)
                rc = ac_llc_read_level(si, &level);
            settled = rc == 0 && previous >= 0 && std::abs(level - previous) < 3;
            previous = level;
        }
        // Stopped on every path; the first error is the step's.
        const int stop = ac_llc_mode(si, 0);
        if (rc == 0)
            rc = stop;
        s.detail = text("automatic control to target %d: level %d %s after %d waits", si->llcTarget, level,
                        settled ? "settled" : "still moving", n);
        return rc;
    }
    int level = 0;
    // The manual path maps the target from a 0..255 scale into the light's counts, then sets that
    // level and waits for it.
    rc = ac_llc_value_to_counts(si, si->llcTarget, 0, 255, &level);
    if (rc == 0)
        rc = ac_llc_set_level_wait(si, level);
    float percent = 0;
    // The percentage is read for the detail only; its return code does not change the step's.
    ac_llc_get_percent(si, &percent);
    s.detail =
        text("target %d of 255: level %d (%.1f %%)", si->llcTarget, level, static_cast<double>(percent));
    return rc;
}

} // namespace

Result run(const Options &o, const std::function<void(const Step &, bool)> &progress)
{
    Result r;
    Runner run(r, progress);
    SinkScope sink;
    // The session uses the library's first system entry throughout.
    sys_info_t *si = &sysInfo[0];
    const double q0 = u_time_now();
    const auto w0 = std::chrono::steady_clock::now();
    // These flags record what was started, so the closing steps at the end undo exactly those.
    bool acqOpen = false, powered = false, devThread = false;
    int index = -1;
    // A wave monitor's tuning ramps stand for the scanner's: the laser sweeps while
    // the camera grabs.
    const auto tuning = [&] { return si->sysType == SB_SYS_KST || si->sysType == SB_SYS_KST_CAN; };
    // Replaced in find ramp by the tuning bucket count on a wave monitor. Tuning range, grab
    // frames and phase all use the replaced value.
    int buckets = o.buckets;

    acqOpen = run.step("open acquisition", [&](Step &s) {
        const int rc = acq_mgrinit(0, o.calFile.c_str(), nullptr);
        if (rc == 0)
            s.detail = text("%s, %s board, %s camera, %s frame grabber", sb_sys_type_name(si->sysType),
                            sb_instr_board_name(si->instrBdType), sb_camera_type_name(si->cameraType),
                            sb_frame_grabber_name(si->frameGrabberType));
        return rc;
    });
    if (run.ok())
        devThread = run.step("start device thread", [&](Step &) { return dev_init_cntrl(1); });
    if (run.ok()) {
        // The power-up entry: the family's power-on (links, ramp set) and the checks
        // of the board's stored identity and the camera combination.
        powered = true;
        // powered was set before this step, so power off runs even when power-on fails.
        run.step("power on", [&](Step &s) {
            const int rc = inst_on(si);
            if (rc == 0) // a failed power-on read no version: its messages are the detail
                s.detail = text("instrument software version %d", si->instrSwVersion);
            return rc;
        });
    }
    if (run.ok())
        run.step("identity", [&](Step &s) {
            const int rc = inst_check_identity(si, 1);
            if (rc != 0)
                return rc;                       // the check's messages say what differs
            if (si->instrBdType == SB_BD_TUNDRA) // the board stores its type only
                s.detail = text("board type %s matches the board", sb_instr_board_name(si->instrBdType));
            else
                s.detail = text("system %s serial %d date %d matches the board",
                                sb_sys_type_name(si->sysType), si->sysSerial, si->sysDate);
            return rc;
        });
    if (run.ok())
        run.step("ramp set", [&](Step &s) {
            int rc = 0;
            // The ramp set is read only when the library holds none yet.
            if (si->numRamps <= 0)
                rc = rr_get_ramp_info(si);
            s.detail = text("%d ramps, %d PMI", si->numRamps, si->numPmiRamps);
            return rc;
        });
    if (run.ok())
        run.step("find ramp", [&](Step &s) {
            const double rate = tuning() ? o.tuningRate : o.cameraRate;
            buckets = tuning() ? o.tuningBuckets : o.buckets;
            // The search uses the bucket count and rate chosen just above, which come from the
            // tuning options on a wave monitor.
            index = rr_find_ramp(si, 1, buckets, 0, -1, rate, -1);
            if (index < 0) {
                // Starts empty; when no ramps exist, rr_ramp_fits is not asked and the detail
                // shows "()".
                char why[RR_FIT_MSG_SIZE] = "";
                if (si->numRamps > 0)
                    rr_ramp_fits(si, 0, 1, buckets, 0, -1, rate, -1, why);
                s.detail = text("no PMI ramp of %d buckets at %g Hz (%s)", buckets, rate, why);
                return static_cast<int>(ERR_NO_RAMP_INFO);
            }
            const rr_ramp_info_t &ramp = si->rampInfo[index];
            r.rampName = ramp_file_name(ramp.name, ramp.hdr);
            s.detail = text("ramp %d: %s", index, r.rampName.c_str());
            r.rampHeader = ramp.hdr;
            // Points are copied only when the library has them. A ramp without points leaves
            // rampPoints empty, which the report captions as played by the device.
            if (ramp.data && ramp.hdr.nPoints > 0)
                r.rampPoints.assign(ramp.data, ramp.data + ramp.hdr.nPoints);
            return 0;
        });
    if (run.ok())
        run.step("light", [&](Step &s) { return light_to_target(si, o.lightWaits, s); });
    // The position instrument is zeroed (the zeroing kinds take their first reading as
    // the zero) before the stage moves, and read after.
    bool posOpen = false;
    if (run.ok()) {
        if (si->posInstrType != PI_NONE) {
            posOpen = true;
            run.step("position instrument", [&](Step &s) {
                const int rc = pi_dmiCtrl_initDmi(si, 0);
                s.detail = sb_pos_instr_name(si->posInstrType);
                return rc;
            });
        } else {
            run.skip("position instrument", "none in the calibration");
        }
    }
    bool stageOpen = false;
    if (run.ok()) {
        // A motion controller counts as configured when the first control-file entry is set and is
        // not an empty string.
        if (si->motionCtrlFile[0] && si->motionCtrlFile[0][0]) {
            // The host's start-up of motion (the controller, its homing at set-up),
            // then the X axis moved when asked, and its position read back.
            stageOpen = true;
            run.step("stage", [&](Step &s) {
                int rc = mc_setup(si, 0);
                mc_info_t *m = si->motionCtrlInfo;
                if (rc == 0 && !m)
                    rc = ERR_MC_NOT_AVAIL;
                if (rc != 0)
                    return rc;
                const uint16_t x = mc_find_axis(m, 'X');
                // A stage without an X axis is no failure: the step succeeds and reads no
                // position.
                if (x == MC_AXIS_NOT_FOUND) {
                    s.detail = "no X axis";
                    return 0;
                }
                if (!std::isnan(o.moveX) && !m->axis[x].home)
                    rc = mc_home_stage_axes(m); // a move needs the axis's home found
                if (rc == 0 && !std::isnan(o.moveX))
                    rc = mc_move_axis_abs(m, x, 0, o.moveX, 1);
                // An axis still unhomed has no known position, so the step succeeds without
                // reading one.
                if (rc == 0 && !m->axis[x].home) {
                    s.detail =
                        text("%.*s: X not homed, position unknown", MC_CONFIG_NAME_SIZE, m->config_name);
                    return 0;
                }
                float pos = 0;
                if (rc == 0)
                    rc = mc_get_pos(m, x, &pos);
                s.detail = text("%.*s: %s at %.4f in", MC_CONFIG_NAME_SIZE, m->config_name,
                                std::isnan(o.moveX) ? "X" : "X moved, now", static_cast<double>(pos));
                return rc;
            });
        } else {
            run.skip("stage", "no motion controller in the calibration");
        }
    }
    // Runs after the stage step so the reading reflects any move made there.
    if (run.ok() && posOpen)
        run.step("read position", [&](Step &s) {
            double mm = 0;
            const int rc = pi_dmiCtrl_getPos(si, PI_UNIT_MILLIMETER, &mm);
            if (rc == 0)
                r.positionMm = mm;
            s.detail = text("%.4f mm", mm);
            return rc;
        });
    if (run.ok() && tuning())
        // The ramp's gain is the tuning range, in units of the calibration's
        // wave-monitor gain scale (MHz); the wave monitor checks it against its limits.
        run.step("tuning range", [&](Step &s) {
            // For example, 400 buckets at 500 mm give 299792458 * 400 / 2 = 5.9958e10 Hz. With a
            // wmSysGain of 10 MHz the gain rounds to 5996, a sweep of 59960 MHz.
            const double hz = quarter_fringe_tuning_hz(buckets, o.tuningOpdMm);
            const double gain = std::round(hz / 1e6 / static_cast<double>(si->wmSysGain));
            // The negated test also rejects NaN and infinity, as from a wmSysGain of 0. It rejects
            // gains that round below 1 or past the int range too.
            if (!(gain >= 1 && gain <= 2147483647.0)) {
                s.detail = text("%.0f MHz is no gain of a scale of %g MHz (wmSysGain)", hz / 1e6,
                                static_cast<double>(si->wmSysGain));
                return static_cast<int>(ERR_PARAM_OUT_OF_RANGE);
            }
            // The found ramp is made current before its gain is set.
            si->curRampIndex = index;
            const int rc = rr_setRampGain(si, static_cast<int>(gain));
            s.detail = text("%.0f MHz over %d buckets: a quarter fringe a bucket at %g mm",
                            gain * si->wmSysGain, buckets, o.tuningOpdMm);
            if (rc == 0)
                r.sweepMHz = gain * si->wmSysGain;
            return rc;
        });
    if (run.ok())
        run.step("load ramp", [&](Step &s) {
            const int rc = rr_load_ramp(si, index);
            s.detail = text("%d points", si->rampInfo[index].hdr.nPoints);
            return rc;
        });
    if (run.ok())
        run.step("start ramp", [&](Step &) { return rr_ramp_start_index(si, index); });
    if (run.ok())
        run.step("grab frames", [&](Step &s) {
            int rc = pl_grab_frames(si, buckets, 0);
            const sb_acq_view_t &view = si->acq.measView;
            const int w = view.width, h = view.height;
            r.width = w;
            r.height = h;
            // The pixel depth comes from the measurement view's mode; an index outside the mode
            // table falls back to 8 bits.
            r.bits = view.modeIndex >= 0 && view.modeIndex < SB_ACQ_MAX_MODES
                         ? si->acq.modes[view.modeIndex].bitsPerPixel
                         : 8;
            for (int n = 0; rc == 0 && n < buckets; ++n) {
                std::vector<uint16_t> f(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
                // The copy buffer holds two bytes a pixel. Samples over 8 bits are read as 16-bit
                // values in host byte order, and narrower ones are widened one byte each.
                std::vector<uint8_t> raw(f.size() * 2);
                pl_frame_buffer_t b{0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h), raw.data(), 0};
                // Frames are copied one by one by index. The first failure stops the loop, and the
                // frames copied before it are kept.
                rc = pl_copy_frame(si, &b, n, o.copyTimeout);
                if (rc != 0)
                    break;
                if (r.bits > 8)
                    std::memcpy(f.data(), raw.data(), f.size() * 2);
                else
                    for (std::size_t i = 0; i < f.size(); ++i)
                        f[i] = raw[i];
                r.frames.push_back(std::move(f));
            }
            s.detail = text("%d frames of %dx%d", static_cast<int>(r.frames.size()), w, h);
            return rc;
        });
    if (run.ok())
        run.step("wait ramp", [&](Step &) {
            // A tuning sweep lasts its buckets' frames: the wait allows for that too.
            const double sweep = tuning() ? si->rampInfo[index].rampTime / 1000.0 : 0;
            return rr_wait_ramp_idle(si, o.rampWait + sweep);
        });
    // The first five frames' modulation mask, found with the phase (a KST's sweep has more
    // frames).
    std::vector<uint8_t> mask;
    if (run.ok()) {
        // The phase needs five frames: a five-bucket ramp, or a wave monitor's longer sweep, of
        // which the first five frames are used. Anything else is skipped.
        if ((buckets == 5 || tuning()) && r.frames.size() >= 5)
            run.step("phase", [&](Step &s) {
                PhaseAndMask pm = phase_and_mask(r.frames);
                r.phase = std::move(pm.phase);
                mask = std::move(pm.mask);
                s.detail = r.frames.size() == 5 ? "five-step wrapped phase"
                                                : "five-step wrapped phase of the first five frames";
                return 0;
            });
        else
            run.skip("phase", "not a five-bucket ramp");
    }
    if (run.ok() && !r.phase.empty())
        run.step("surface fit", [&](Step &s) {
            // The calibration's wavelength times 1e9, so 6.328e-7 becomes 632.8 nm. The negated
            // test below rejects 0 and NaN.
            r.wavelengthNm = si->wavelengths[0].wavelength * 1e9;
            if (!(r.wavelengthNm > 0)) {
                s.detail = "no wavelength in the calibration";
                return static_cast<int>(ERR_INVALID_PARAM);
            }
            // The mask from the phase step limits the fit to pixels with fringes.
            r.fit = fit_surface(r.phase, r.width, r.height, r.wavelengthNm, mask);
            if (!r.fit.ok) {
                s.detail = "too few pixels with fringes to fit";
                return static_cast<int>(ERR_ALL_BAD_DATA);
            }
            const SurfaceFit &f = r.fit;
            s.detail =
                text("tilt %.3f x %.3f fringes, curvature %.3f fringes, step %.2f nm, residual %.2f nm RMS",
                     f.tiltX, f.tiltY, f.curvature, f.stepNm, f.residualRmsNm);
            return 0;
        });
    else if (run.ok())
        run.skip("surface fit", "no phase to fit");
    // The closing steps run in the reverse order of opening, each only when its opening step ran.
    // They are not gated on run.ok(), so they run after a failure too.
    if (stageOpen)
        run.step("close stage", [&](Step &) {
            int rc = 0;
            // The controller info is closed, released and freed, and the pointer cleared, so si no
            // longer refers to the freed block.
            if (mc_info_t *m = si->motionCtrlInfo) {
                rc = mc_close(si, m);
                mc_release_info(m);
                u_free_hook(m);
                si->motionCtrlInfo = nullptr;
            }
            return rc;
        });
    if (posOpen)
        run.step("close position instrument", [&](Step &) {
            // Each position instrument kind has its own close; a kind not listed has nothing to
            // close and returns 0.
            switch (si->posInstrType) {
            case PI_QDI:
                return pi_qdi_close(si);
            case PI_HEID:
                return pi_heid_close(si);
            case PI_METRONICS:
                return pi_metronics_close(si);
            default:
                return 0;
            }
        });
    if (powered)
        run.step("power off", [&](Step &) { return inst_off(si); });
    if (devThread)
        run.step("stop device thread", [&](Step &) {
            dev_free_cntrl();
            return 0;
        });
    // Open acquisition is always the first step, so this runs whether it succeeded or failed. A
    // failed start-up is closed too.
    if (acqOpen || r.steps.front().result != 0)
        run.step("close acquisition", [&](Step &) { return acq_mgrclose(si); });
    // The session totals span every step, the closing ones included.
    r.qxMs = (u_time_now() - q0) * 1000.0;
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
    return r;
}

const std::vector<std::string> &step_names()
{
    // Same order as run's steps; step_row also takes its name column's width from this list.
    static const std::vector<std::string> names{"open acquisition",
                                                "start device thread",
                                                "power on",
                                                "identity",
                                                "ramp set",
                                                "find ramp",
                                                "light",
                                                "position instrument",
                                                "stage",
                                                "read position",
                                                "tuning range",
                                                "load ramp",
                                                "start ramp",
                                                "grab frames",
                                                "wait ramp",
                                                "phase",
                                                "surface fit",
                                                "close stage",
                                                "close position instrument",
                                                "power off",
                                                "stop device thread",
                                                "close acquisition"};
    return names;
}

std::string ramp_file_name(const std::string &name, const rr_ramp_hdr_t &hdr)
{
    // A name without a final "*", or an empty one, passes through unchanged.
    if (name.empty() || name.back() != '*')
        return name;
    return name.substr(0, name.size() - 1) + std::to_string(hdr.pztID);
}

std::string failure_summary(const Result &r, const char *joiner)
{
    if (r.result == 0)
        return "";
    // A failure with no recorded step name is reported as the session's.
    std::string out = (r.failedStep.empty() ? std::string("the session") : r.failedStep) + joiner + r.error;
    const std::string meaning = u_error_meaning(r.result);
    return meaning.empty() ? out : out + ", " + meaning;
}

std::string indented(const std::string &t, const std::string &prefix)
{
    std::string_view rest(t);
    // Trailing line ends go first, so the output ends in exactly one "\n" and a blank tail adds no
    // empty lines.
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
        rest.remove_suffix(1);
    std::string out;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        out += prefix;
        out += rest.substr(0, end);
        out += '\n';
        if (end == std::string_view::npos)
            break;
        // "\r\n" counts as one break, and a lone "\r" as one. For example, "a\r\nb\rc" gives "a",
        // "b" and "c" on three lines, each after prefix.
        const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
        rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    return out;
}

std::string step_row(const Step &s)
{
    // Computed once, from the longest step name: "close position instrument", 25 characters.
    static const int width = [] {
        std::size_t w = 0;
        for (const auto &n : step_names())
            w = std::max(w, n.size());
        return static_cast<int>(w);
    }();
    // The time comes before the result: an error's name may be long, and only a
    // failed step's row has one.
    if (s.skipped)
        return text("%-*s %9s     %-24s %s", width, s.name.c_str(), "-", "skipped", s.detail.c_str());
    // Timed rows follow the number with " ms  ", and the skipped row above pads that place with
    // spaces after its "-", so the result column lines up. A failed step's row ends after its
    // error name.
    return text("%-*s %9.1f ms  %-24s %s", width, s.name.c_str(), s.ms, s.error.c_str(),
                s.result == 0 ? s.detail.c_str() : "");
}

std::vector<float> five_step_phase(const std::vector<std::vector<uint16_t>> &f)
{
    std::vector<float> out;
    if (f.size() < 5)
        return out;
    // Every frame is taken to be as long as the first. Pixel i of each of the first five frames
    // goes to five_step_at.
    const std::size_t n = f[0].size();
    out.resize(n);
    const uint16_t *a = f[0].data(), *b = f[1].data(), *c = f[2].data(), *d = f[3].data(), *e = f[4].data();
    float *o = out.data();
    for (std::size_t i = 0; i < n; ++i)
        o[i] = five_step_at(a[i], b[i], c[i], d[i], e[i]);
    return out;
}

double quarter_fringe_tuning_hz(int buckets, double opdMm)
{
    // Tuning by dnu shifts the phase at a path difference D by 2 pi D dnu / c.
    constexpr double c = 299792458.0; // m/s
    // The shift 2 pi D dnu / c equals a quarter fringe, pi/2, per bucket over all buckets when dnu
    // = c * buckets / (4 D). opdMm / 1000 gives D in metres, so 5 buckets at 500 mm need about
    // 7.49e8 Hz.
    return c * buckets / (4 * opdMm / 1000.0);
}

std::string text(const char *format, ...)
{
    // vsnprintf NUL-terminates within the buffer, so buf is a complete string even when the
    // message is cut.
    char buf[512];
    std::va_list args;
    va_start(args, format);
    (void)std::vsnprintf(buf, sizeof buf, format, args); // a longer message is cut at the buffer's end
    va_end(args);
    return buf;
}

} // namespace qx::tools::session
