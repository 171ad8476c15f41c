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

namespace qxcheck {

// Above this many points the curve is decimated: the points are cut into
// kPlotMaxPoints / 2 runs and each run gives its minimum and its maximum, in the
// order they occur, so no peak or dip is lost.
inline constexpr std::size_t kPlotMaxPoints = 4096;

// The indices of the points that the curve passes through.
std::vector<std::size_t> plot_indices(std::span<const uint16_t> points);

// Text with & < > " ' written as character references, for SVG and HTML.
std::string markup_escaped(std::string_view text);

// The whole SVG document; name is shown in the caption.
std::string ramp_svg(std::string_view name, const rr_ramp_hdr_t &hdr, std::span<const uint16_t> points);

} // namespace qxcheck
