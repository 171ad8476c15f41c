// An SVG picture of one ramp: the points against time, the trigger window, the
// offset line, the lead-in and lead-out, and the header's key values as a caption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qx/ramps.h"

namespace qx::tools::check {

// Above this many points the curve is decimated: the points are cut into
// kPlotMaxPoints / 2 runs and each run gives its minimum and its maximum, in the
// order they occur, so no peak or dip is lost.
inline constexpr std::size_t kPlotMaxPoints = 4096;

// The indices of the points that the curve passes through.
std::vector<std::size_t> plot_indices(std::span<const uint16_t> points);

// Text with & < > " ' written as character references, for SVG and HTML.
std::string markup_escaped(std::string_view text);

// A sweep the device played itself (a ramp without points): the range swept, over
// frames grabbed at the camera rate.
struct Sweep {
    double rangeMHz = 0;
    int frames = 0;
    double cameraRateHz = 0;
};

// The whole SVG document; name is shown in the caption.  A ramp without points
// shows the sweep when one is given, else a note that the device plays it.
std::string ramp_svg(std::string_view name, const rr_ramp_hdr_t &hdr, std::span<const uint16_t> points,
                     const Sweep *sweep = nullptr);

// Round steps for an axis from lo to hi: 1, 2 or 5 times a power of ten, the
// smallest that gives at most `most` ticks.
double tick_step(double lo, double hi, int most = 6);
// The multiples of tick_step within lo..hi.
std::vector<double> nice_ticks(double lo, double hi, int most = 6);

} // namespace qx::tools::check
