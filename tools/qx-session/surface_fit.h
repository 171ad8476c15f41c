// The shape of a measured surface from its wrapped phase map: the phase unwrapped,
// then fitted by least squares with a plane (tilt in x and y), a paraboloid about the
// field's centre (curvature) and one step across the width at the column that fits
// best.  What the fit leaves is the residual.
//
// Units follow the simulated surface's: tilt in fringes across the field's width and
// height, curvature in fringes from the centre to a corner, the step and the
// residual in nm of surface height (a fringe of phase is half a wavelength of
// height).  A step is known only modulo half a wavelength: it is reported within
// plus or minus a quarter wavelength.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qx::tools::session {

struct SurfaceFit {
    bool ok = false;      // false: too few valid pixels to fit
    double tiltX = 0;     // fringes across the width
    double tiltY = 0;     // fringes across the height
    double curvature = 0; // fringes from the centre to a corner
    double stepNm = 0;    // height of the columns from stepColumn on over the others
    int stepColumn = -1;  // the step's first column (-1: no step fitted)
    double residualRmsNm = 0;
    double residualPvNm = 0; // peak to valley
    int validPixels = 0;
    std::vector<float> unwrapped; // radians; NaN where the pixel was not valid
    std::vector<float> residual;  // nm; NaN where the pixel was not valid
};

// Unwraps a wrapped phase map (radians) by flood fill from the centre over valid
// pixels (valid empty: all), each pixel taken within pi of the neighbour that reached
// it.  Pixels not valid or not reached are NaN.
std::vector<float> unwrap_phase(std::span<const float> wrapped, int width, int height,
                                std::span<const uint8_t> valid = {});

// Fits the surface; wavelengthNm turns phase into height.  valid (empty: all)
// leaves out pixels whose phase means nothing (no fringe modulation).
SurfaceFit fit_surface(std::span<const float> wrapped, int width, int height, double wavelengthNm,
                       std::span<const uint8_t> valid = {});

// Pixels whose fringe modulation in the first five frames (a quarter fringe apart) is at least
// fraction of the median modulation: a stuck, dark or saturated pixel has none.
std::vector<uint8_t> modulation_mask(const std::vector<std::vector<uint16_t>> &frames, double fraction = 0.2);

} // namespace qx::tools::session
