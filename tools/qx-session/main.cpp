// qx-session: one measurement session on an instrument, as a host application runs
// it.  By default on a simulated XRTV instrument built in this process (on a virtual
// clock: the scan takes no real time); with --config on the instrument that a
// configuration directory describes (a running qx-sim's, or a real one's).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../output_check.h"
#include "fgsim.h"
#include "preview.h"
#include "session.h"
#include "sim_instrument.h"

namespace {

// The program's name as finish_output takes it; the exits through finish_output are --help,
// --version, a failed write of the outputs and the end of the run.
constexpr const char *tool = "qx-session";

// Goes to stdout as part of --help and to stderr when an argument is not understood.
void usage(std::FILE *to)
{
    // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
    (void)std::fprintf(
        to, "usage: qx-session [--sim FAMILY [--real-time] [--fault KIND]] [--config DIR] [--cal FILE]\n"
            "                  [--out DIR] [--buckets N] [--opd MM] [--move-x INCH] [--quiet]\n"
            "                  [--camera COMMAND]...\n");
}

// Printed after the usage lines for --help or -h; that exit goes through finish_output with status
// 0.
const char *help_text =
    "Runs one measurement session: acquisition start-up, power-on and identity checks,\n"
    "the ramp set, a PMI ramp found by its buckets and rate, the light brought to the\n"
    "calibration's target, the ramp loaded, started and grabbed in step, the five-step\n"
    "phase and the surface fitted to it, power-off.\n"
    "  --sim FAMILY    a simulated instrument in this process (default: xrtv)\n"
    "  --real-time     the simulation on the real clock (default: a virtual clock)\n"
    "  --fault KIND    scan-silence, camera-timeout or ramp-nak; can-bridge-lost for can,\n"
    "                  wave-monitor-silent for kst (simulation only; tundra has no ramp-nak)\n"
    "  --camera CMD    a command to the simulated camera, as qx-sim's --camera takes them\n"
    "                  (\"physics 0\": an ideal camera and scanner; \"noise read 30\"; ...)\n"
    "  --config DIR    the instrument of configuration directory DIR (QX_CONFIG_DIR)\n"
    "  --cal FILE      its calibration file (default: DIR/system.cal)\n"
    "  --out DIR       where frames, phase.pgm, PNG previews, report.html and session.json\n"
    "                  go (default: qx-session-out)\n"
    "  --buckets N     the PMI ramp's buckets (default 5)\n"
    "  --opd MM        a laser-tuning (KST) system: the path difference its tuning range\n"
    "                  steps a quarter fringe a bucket at (default 500 mm, the simulation's)\n"
    "  --move-x INCH   move the stage's X axis there (simulation default: 0.25;\n"
    "                  with --config the stage stays where it is unless asked)\n"
    "  --quiet         no progress log\n";

// The callback that session::run calls for each step: once when the step starts (finished false)
// and once when it ends (finished true).
struct Progress {
    // Set from --quiet: nothing is printed, but the simulated camera's model is still recorded.
    bool quiet = false;
    // Set only when stdout is a terminal, so redirected output gets plain rows without
    // carriage-return redraws.
    bool bar = false;
    // Steps finished so far; only used to size the bar.
    int done = 0;
    // The bar's denominator: the number of steps the session names.
    int expected = static_cast<int>(qx::tools::session::step_names().size());
    std::string camera; // the simulated camera's model, once it gave frames

    void operator()(const qx::tools::session::Step &s, bool finished)
    {
        // The frame-grabber stand-in rendered the frames: a real camera renders none.
        if (finished && s.name == "grab frames" && qx::sim::fgsim::frames_rendered() > 0)
            camera = qx::sim::fgsim::camera_description();
        // The camera check above runs before this return, so the report gets the camera's model
        // even under --quiet.
        if (quiet)
            return;
        if (!finished) {
            if (bar) {
                // Fills the bar in proportion to the steps done; e.g. 3 of 10 steps done gives
                // 3*20/10 = 6 '#' characters out of 20.
                const int filled = std::min(20, done * 20 / expected);
                // %-20.*s prints the first `filled` hashes padded to 20 columns; the step name is
                // padded to 28 so a shorter name overwrites a longer one.
                std::printf("\r[%-20.*s] %-28s", filled, "####################", s.name.c_str());
                (void)std::fflush(stdout);
            }
            return;
        }
        ++done;
        // Blanks the 60-column bar line and returns to its start, so the step row is printed over
        // it instead of after it.
        if (bar)
            std::printf("\r%60s\r", "");
        std::printf("%s\n", qx::tools::session::step_row(s).c_str());
        // A failed step's detail follows its row, indented by four spaces.
        if (s.result != 0)
            (void)std::fputs(qx::tools::session::indented(s.detail, "    ").c_str(), stdout);
        (void)std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::optional<std::string> family, config, cal, fault;
    std::vector<std::string> cameraCommands;
    std::string out = "qx-session-out";
    bool realTime = false, quiet = false;
    int buckets = 5;
    std::optional<double> moveX, opd;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this option's value and moves i past it; false when the
        // option is the last argument.
        auto value = [&](std::optional<std::string> &into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        // Scratch for options whose value is parsed at once instead of kept as given.
        std::optional<std::string> v;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            (void)std::fputs(help_text, stdout);
            return qx::tools::finish_output(tool, 0);
        } else if (a == "--version") {
            std::printf("qx-session (qx) %s\n", QX_VERSION_TEXT);
            return qx::tools::finish_output(tool, 0);
        } else if (a == "--sim") {
            // For --sim, --config, --cal and --fault a missing value ends the parse (break) and
            // the option stays unset.
            if (!value(family))
                break;
        } else if (a == "--config") {
            if (!value(config))
                break;
        } else if (a == "--cal") {
            if (!value(cal))
                break;
        } else if (a == "--fault") {
            if (!value(fault))
                break;
        } else if (a == "--camera" && value(v)) {
            cameraCommands.push_back(*v);
        } else if (a == "--out" && value(v)) {
            out = *v;
        } else if (a == "--move-x" && value(v)) {
            char *end = nullptr;
            moveX = std::strtod(v->c_str(), &end);
            if (*end != '\0' || !std::isfinite(*moveX)) {
                (void)std::fprintf(stderr, "qx-session: --move-x takes a number of inches\n");
                return 2;
            }
        } else if (a == "--opd" && value(v)) {
            char *end = nullptr;
            opd = std::strtod(v->c_str(), &end);
            // Written as !(*opd > 0) so that NaN, which fails every comparison, is refused with
            // zero and negative values.
            if (*end != '\0' || !(*opd > 0) || !std::isfinite(*opd)) {
                (void)std::fprintf(stderr, "qx-session: --opd takes a path difference in millimetres\n");
                return 2;
            }
        } else if (a == "--buckets" && value(v)) {
            // atoi gives 0 for text that is not a number, which the 5-or-11 check below refuses.
            buckets = std::atoi(v->c_str());
        } else if (a == "--real-time") {
            realTime = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // The built-in simulation runs only when neither --config nor --cal is given; either one
    // selects an outside instrument.
    const bool embedded = !config && !cal;
    // These four options only shape the in-process simulation, so they are refused when the
    // instrument is outside.
    if (!embedded && (family || fault || realTime || !cameraCommands.empty())) {
        (void)std::fprintf(
            stderr, "qx-session: --sim, --fault, --camera and --real-time are for the built-in simulation\n");
        return 2;
    }
    if (buckets != 5 && buckets != 11) {
        (void)std::fprintf(stderr, "qx-session: --buckets takes 5 or 11\n");
        return 2;
    }

    qx::tools::session::Options o;
    o.buckets = buckets;
    if (opd)
        o.tuningOpdMm = *opd;
    // An explicit --move-x always wins; without one the simulation moves to 0.25 inch and an
    // outside instrument is left with no move.
    if (moveX)
        o.moveX = *moveX;
    else if (embedded)
        o.moveX = 0.25;
    std::unique_ptr<qx::sim::SimInstrument> sim;
    std::string source;
    if (embedded) {
        // No --sim means the xrtv family.
        const auto f = qx::sim::family_from_name(family.value_or("xrtv"));
        if (!f) {
            (void)std::fprintf(stderr, "qx-session: unknown family %s\n", family->c_str());
            return 2;
        }
        // A family that this build cannot simulate gets exit status 3, which sets it apart from
        // the usage errors' status 2.
        if (const std::string why = qx::sim::family_unavailable(*f); !why.empty()) {
            (void)std::fprintf(stderr, "qx-session: family %s is not available: %s\n", family->c_str(),
                               why.c_str());
            return 3;
        }
        // Built on the virtual clock unless --real-time; a failure to build is reported with exit
        // status 1.
        try {
            sim = std::make_unique<qx::sim::SimInstrument>(
                qx::sim::SimInstrument::Options{*f, !realTime, false});
        } catch (const std::exception &e) {
            (void)std::fprintf(stderr, "qx-session: %s\n", e.what());
            return 1;
        }
        sim->attach_host();
        // The camera commands are applied in the order given, after attach_host and before the
        // session starts; the first one refused stops the program.
        for (const std::string &command : cameraCommands) {
            std::string why;
            if (!sim->camera(command, why)) {
                (void)std::fprintf(stderr, "qx-session: --camera %s: %s\n", command.c_str(), why.c_str());
                return 2;
            }
        }
        // Checked before the fault switch so that this pairing gets its own message rather than
        // "unknown fault".
        if (fault && *fault == "ramp-nak" && *f == qx::sim::SimFamily::tundra) {
            (void)std::fprintf(stderr, "qx-session: error: %s\n", qx::sim::SimInstrument::ramp_nak_on_tundra);
            return 2;
        }
        if (fault) {
            // Each fault is accepted only for the families listed beside it; any other pairing,
            // such as scan-silence or ramp-nak on can, ends in the unknown-fault error.
            if (*fault == "scan-silence" && *f != qx::sim::SimFamily::can)
                sim->fault_silent_mid_scan();
            else if (*fault == "camera-timeout")
                sim->fault_camera_timeout();
            else if (*fault == "ramp-nak" && *f != qx::sim::SimFamily::can)
                sim->fault_ramp_download_nak();
            else if (*fault == "can-bridge-lost" && *f == qx::sim::SimFamily::can)
                sim->fault_can_bridge_lost();
            else if (*fault == "wave-monitor-silent" && *f == qx::sim::SimFamily::kst)
                sim->fault_wave_monitor_silent();
            else {
                (void)std::fprintf(stderr, "qx-session: unknown fault %s for %s\n", fault->c_str(),
                                   qx::sim::family_name(*f));
                return 2;
            }
        }
        // The session reads the calibration that the simulated instrument supplies, so no --cal is
        // needed.
        o.calFile = sim->cal_file();
        source = std::string("simulated ") + qx::sim::family_name(*f) + (realTime ? "" : " (virtual clock)");
    } else {
        // --cal wins when given; --config alone means DIR/system.cal. The path also serves as the
        // source named in the log, report and session.json.
        o.calFile = cal ? *cal : *config + "/system.cal";
        source = o.calFile;
    }

    Progress progress;
    progress.quiet = quiet;
    progress.bar = !quiet && ::isatty(STDOUT_FILENO);
    if (!quiet)
        std::printf("qx-session on %s\n", source.c_str());
    // std::ref makes any copy that run makes of the callback still update this object, so done and
    // camera are seen afterwards.
    qx::tools::session::Result r = qx::tools::session::run(o, std::ref(progress));
    r.simulatedCamera = progress.camera;
    sim.reset(); // the simulated instrument goes before the report
    // Empty on success, otherwise the message of the first file that could not be made or written.
    const std::string written = qx::tools::session::write_outputs(out, r, source);
    if (!written.empty()) {
        (void)std::fprintf(stderr, "qx-session: %s\n", written.c_str());
        return qx::tools::finish_output(tool, 1);
    }
    if (!quiet) {
        // On failure the first word is failure_summary's text in place of "done"; phase.pgm is
        // named only when a phase was computed.
        std::printf("%s: %zu frames%s, report.html and session.json in %s/\n",
                    r.result == 0 ? "done" : qx::tools::session::failure_summary(r).c_str(), r.frames.size(),
                    r.phase.empty() ? "" : ", phase.pgm", out.c_str());
        if (!qx::tools::session::png_available())
            std::printf("no PNG previews: this build has no libpng\n");
        std::printf("%.1f ms on the qx clock, %.1f ms real\n", r.qxMs, r.wallMs);
    }
    // Status 0 only when every step succeeded, otherwise 1.
    return qx::tools::finish_output(tool, r.result == 0 ? 0 : 1);
}
