// report.html: one self-contained page of a session for people to look at (the
// pictures inline as data: URIs, no reference outside the page).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace qx::tools::session {

// The PNG files of a session's pictures (empty where there is none) and the
// ranges of the maps' colour scales.
struct Pictures {
    std::vector<std::string> frames;
    std::string phase, residual;
    double phaseLo = 0, phaseHi = 0;       // radians
    double residualLo = 0, residualHi = 0; // nm
};

std::string report_html(const Result &result, const std::string &source, const Pictures &pictures);

std::string base64(std::string_view bytes);

} // namespace qx::tools::session
