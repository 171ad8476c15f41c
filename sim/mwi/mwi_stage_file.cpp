// The stage file the library is opened with: AXIS blocks of keyword lines.
#include "mwi_sim_state.h"

namespace qx::sim::mwisim {

bool read_stage(Sim &s, const std::string &path, int &status)
{
    // Reading fills a local array first and replaces s.axes only at the end, so a refused file
    // leaves the previous stage in place.
    std::ifstream in(path);
    if (!in) {
        status = fail(s, kMissing, "motion configuration file " + path + " not found");
        return false;
    }
    std::array<Axis, kAxes> axes{};
    // Axes without NAME or MOTOR_NUM keep these labels, and their node is their index.
    const char defaults[kAxes] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
    for (int i = 0; i < kAxes; ++i) {
        axes[i].label = defaults[i];
        axes[i].node = static_cast<int16_t>(i);
        // The default acceleration equals PROG_ACCEL 50, which gives 977000000 / 800 = 1221250.
        axes[i].accel = 977000000.0 / (50.0 * 16.0);
        // The default velocity equals PROG_RATE 8000, which gives 8000 × 8000000 / 524288 =
        // 122070.3125.
        axes[i].velocity = 8000.0 * 8000000.0 / (16.0 * 32768.0);
    }
    std::string line;
    int current = -1;
    int number = 0;
    bool any = false;
    auto corrupt = [&](const std::string &why) {
        status = fail(s, kCorrupt, "line " + std::to_string(number) + ": " + why);
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        std::istringstream ws(line);
        std::string key;
        // A blank line before the first AXIS is skipped; after one, reading stops and the lines
        // that follow are never checked.
        if (!(ws >> key)) {
            if (any)
                break; // a blank line ends the body
            continue;
        }
        // Keywords match in any case, but the PITCH_GEARRATIO unit does not go through this
        // conversion.
        for (char &c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "AXIS") {
            int n = -1;
            // The AXIS number must be 0 to 7, and a repeated number makes the file corrupt.
            if (!(ws >> n) || n < 0 || n >= kAxes || axes[n].defined)
                return corrupt("bad AXIS");
            current = n;
            axes[n].defined = true;
            any = true;
            continue;
        }
        // Lines before the first AXIS and '#' lines are skipped; unknown keywords fall through
        // with ok still true.
        if (current < 0 || key[0] == '#')
            continue;
        Axis &a = axes[current];
        bool ok = true;
        if (key == "NAME") {
            ok = static_cast<bool>(ws >> a.label);
        } else if (key == "GOT_AXIS") {
            int v = 0;
            ok = static_cast<bool>(ws >> v);
            a.active = v != 0;
        } else if (key == "HOME_TYPE") {
            ok = static_cast<bool>(ws >> a.home_type);
        } else if (key == "STEPS_PER_REV") {
            ok = static_cast<bool>(ws >> a.steps);
        } else if (key == "MICROSTEP") {
            ok = static_cast<bool>(ws >> a.microsteps);
        } else if (key == "PITCH_GEARRATIO") {
            std::string unit;
            ok = static_cast<bool>(ws >> a.revs_per_unit >> unit);
            // Revolutions per millimetre become per inch: 2 per mm gives 50.8; any other unit is
            // kept as written.
            if (ok && (unit == "REVS_PER_MM" || unit == "revs_per_mm"))
                a.revs_per_unit *= 25.4;
        } else if (key == "TRAVEL") {
            ok = static_cast<bool>(ws >> a.zero >> a.min >> a.max) && a.min <= a.max;
        } else if (key == "MOTOR_NUM") {
            int v = 0;
            // MOTOR_NUM 0 to 8 maps to node -1 to 7, and node -1 makes axis_call refuse the axis.
            ok = static_cast<bool>(ws >> v) && v >= 0 && v <= 8;
            a.node = static_cast<int16_t>(v - 1);
        } else if (key == "PROG_ACCEL") {
            double v = 0;
            ok = static_cast<bool>(ws >> v) && v > 0;
            if (ok)
                a.accel = 977000000.0 / (v * 16.0);
        } else if (key == "PROG_RATE") {
            double v = 0;
            ok = static_cast<bool>(ws >> v) && v > 0;
            if (ok)
                a.velocity = v * 8000000.0 / (16.0 * 32768.0);
        } else if (key == "CAN_CLOSED_LOOP") {
            int v = 0;
            ok = static_cast<bool>(ws >> v);
            a.closed_loop = v != 0;
        }
        if (!ok)
            return corrupt("bad " + key);
    }
    // A file that holds no AXIS line is corrupt, with number at the last line read.
    if (!any)
        return corrupt("no axis");
    s.axes = axes;
    return true;
}

} // namespace qx::sim::mwisim
