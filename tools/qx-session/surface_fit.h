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

#include <algorithm>
#include <cfloat>
#include <cmath>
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

// atan2(y, x) by a polynomial in min/max(|x|, |y|) with the quadrant chosen by selects, so
// that a loop of them vectorises: within 4e-7 rad of the true angle (float's own rounding of
// pi is 9e-8), and exactly atan2's answer on the axes, signed zeros included.
inline float phase_atan2(float y, float x)
{
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    // 0 / FLT_MIN is 0: atan2(0, 0) without a branch.
    const float a = lo / std::max(hi, FLT_MIN), s = a * a;
    float r = -0.004054527f;
    r = r * s + 0.02186279f;
    r = r * s - 0.05591204f;
    r = r * s + 0.09642173f;
    r = r * s - 0.13908617f;
    r = r * s + 0.19946563f;
    r = r * s - 0.33329859f;
    r = (r * s + 0.99999934f) * a;
    // pi/2 - r and pi - r as off + sign * r with off and sign chosen: a choice between
    // constants, which the compiler makes without a branch (it would not compute a
    // subtraction it might not need).  Both forms give the same bits.
    const bool steep = ay > ax;
    r = (steep ? 1.57079633f : 0.0f) + (steep ? -1.0f : 1.0f) * r;
    const bool back = std::signbit(x);
    r = (back ? 3.14159265f : 0.0f) + (back ? -1.0f : 1.0f) * r;
    return std::copysign(r, y);
}

// The five-step wrapped phase of one pixel from its five bucket values a..e.  The sums
// are whole numbers below 2^18: exact in float.
inline float five_step_at(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e)
{
    return phase_atan2(2.0f * (static_cast<float>(b) - static_cast<float>(d)),
                       2.0f * static_cast<float>(c) - static_cast<float>(a) - static_cast<float>(e));
}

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

// The five-step wrapped phase of the first five frames (as the session's five_step_phase
// gives it) and their modulation mask (as modulation_mask gives it), the frames read once.
struct PhaseAndMask {
    std::vector<float> phase;
    std::vector<uint8_t> mask;
};
PhaseAndMask phase_and_mask(const std::vector<std::vector<uint16_t>> &frames, double fraction = 0.2);

} // namespace qx::tools::session
