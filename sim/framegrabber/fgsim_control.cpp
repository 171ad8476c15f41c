// The camera's physics on the control channel: each command sets one or two of the
// INI file's SIM keys, and wins over the file until the simulation is reset.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fgsim_state.h"

namespace qx::sim::fgsim {
using namespace detail;

namespace {

struct Command {
    // A command whose second word is "" matches on its first word alone, and its numbers start at
    // words[1].
    const char *first, *second; // the command's words ("" second: none)
    // A null second key means the command takes one number; otherwise it takes two, stored into
    // the two keys in order.
    const char *keys[2];        // the settings its numbers go to, in order
    // lo and hi are checked only when whole is set; only size and bits set it.
    bool whole = false;         // whole numbers from lo to hi only
    double lo = 0, hi = 0;
};

// Searched in order and the first match wins. Every noise and scanner entry needs its second word,
// so "noise 3" on its own matches nothing.
const Command commands[] = {
    {"physics", "", {"SIM PHYSICS", nullptr}},
    {"light", "", {"SIM LIGHT", nullptr}},
    {"noise", "full-well", {"SIM FULL WELL", nullptr}},
    {"noise", "read", {"SIM READ NOISE", nullptr}},
    {"noise", "dark", {"SIM DARK", nullptr}},
    {"noise", "seed", {"SIM SEED", nullptr}},
    {"noise", "uniform", {"SIM NOISE", nullptr}},
    {"scanner", "step-error", {"SIM STEP ERROR", nullptr}},
    {"scanner", "nonlinearity", {"SIM NONLINEARITY", nullptr}},
    {"scanner", "vibration", {"SIM VIBRATION", "SIM VIBRATION FREQUENCY"}},
    {"scanner", "settling", {"SIM SETTLING", nullptr}},
    {"size", "", {"SIM WIDTH", "SIM HEIGHT"}, true, 8, 8192},
    {"bits", "", {"SIM BITS", nullptr}, true, 8, 16},
};

} // namespace

// Text only; apply_control matches commands against the table above, not against this text.
const char *const control_help =
    "Camera commands (numbers; each sets the ZoDer.ini key named, over the file's):\n"
    "  physics 0|1                  SIM PHYSICS: 0 an ideal camera and scanner\n"
    "  light K                      SIM LIGHT: irradiance without an instrument's light (1)\n"
    "  noise full-well E            SIM FULL WELL: electrons at full scale (20000)\n"
    "  noise read E                 SIM READ NOISE: electrons RMS (12)\n"
    "  noise dark F                 SIM DARK: dark offset, fraction of full scale (0.01)\n"
    "  noise seed N                 SIM SEED (1)\n"
    "  noise uniform C              SIM NOISE: extra uniform noise, +-counts (0)\n"
    "  scanner step-error P         SIM STEP ERROR: phase-step miscalibration, percent (1)\n"
    "  scanner nonlinearity Q       SIM NONLINEARITY: travel d goes d + Q d^2, per um (0.001)\n"
    "  scanner vibration NM HZ      SIM VIBRATION, SIM VIBRATION FREQUENCY (0.5 nm, 37 Hz)\n"
    "  scanner settling F           SIM SETTLING: exposure share that sees the step move (0.25)\n"
    "  size W H                     SIM WIDTH, SIM HEIGHT: the frame in pixels (8 to 8192 each);\n"
    "                               before the host opens the camera\n"
    "  bits N                       SIM BITS: the converter's depth, 8 to 16\n";

namespace detail {

bool apply_control(State &s, const std::vector<std::string> &words, std::string &why)
{
    for (const Command &c : commands) {
        // Whether the command has a second word to match.
        const bool two = *c.second != 0;
        if (words.empty() || words[0] != c.first || (two && (words.size() < 2 || words[1] != c.second)))
            continue;
        // Example: "scanner vibration 0.5 37" gives first 2 and count 2, so exactly four words are
        // needed.
        const std::size_t first = two ? 2 : 1;
        const std::size_t count = c.keys[1] ? 2 : 1;
        if (words.size() != first + count) {
            why = "wrong number of values";
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            char *end = nullptr;
            const double v = std::strtod(words[first + i].c_str(), &end);
            // Refuses text with no number at its start, and text with anything after the number,
            // such as "12x".
            if (end == words[first + i].c_str() || *end != 0) {
                why = "not a number: " + words[first + i];
                return false;
            }
            // A NaN fails every comparison here, so it is refused too. "bits 17" and "size 640
            // 480.5" are refused for range and for fraction.
            if (c.whole && !(v >= c.lo && v <= c.hi && v == std::floor(v))) {
                char range[64];
                // two %g numbers fit
                (void)std::snprintf(range, sizeof range, "a whole number from %g to %g", c.lo, c.hi);
                why = "not " + std::string(range) + ": " + words[first + i];
                return false;
            }
        }
        // Values are stored only once all of them have passed the checks, so a refused command
        // changes no setting. Each is kept as typed, e.g. "1e1".
        for (std::size_t i = 0; i < count; ++i)
            s.overrides[c.keys[i]] = words[first + i];
        return true;
    }
    // Reached for an empty line too, since no table entry matches zero words.
    why = "unknown camera command";
    return false;
}

} // namespace detail

bool control(const std::string &line, std::string &why)
{
    std::istringstream ws(line);
    std::vector<std::string> words;
    // The line is split on whitespace before the lock is taken; only applying the words needs the
    // state.
    for (std::string w; ws >> w;)
        words.push_back(w);
    State &s = state();
    std::lock_guard l(s.lock);
    return apply_control(s, words, why);
}

void set_light_source(std::function<double()> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    // Replaced under the lock, so a frame being rendered at the same time sees either the old
    // source or the new one.
    s.lightSource = std::move(source);
}

void set_time_source(std::function<double()> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.timeSource = std::move(source);
}

} // namespace qx::sim::fgsim
