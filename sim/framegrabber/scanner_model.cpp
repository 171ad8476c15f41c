#include "scanner_model.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qx::sim::fgsim {

namespace {
constexpr double two_pi = 6.28318530717958647692;
} // namespace

double scanner_z(const ScannerParams &p, double z, double start, double t)
{
    if (!p.physics)
        return z;
    // The travel's scale and curvature are the piezo's, measured from where the grab
    // began.
    const double d = z - start;
    return start + d * (1 + p.stepError / 100) + p.nonlinearity * d * d +
           p.vibrationNm / 1000 * std::sin(two_pi * p.vibrationHz * t);
}

Fringe exposure_fringe(const ScannerParams &p, double theta, double previous)
{
    const double move = theta - previous;
    if (!p.physics || p.settling <= 0 || std::fabs(move) < 1e-12)
        return {1, theta};
    const std::complex<double> at = std::polar(1.0, theta);
    // The phase runs linearly from previous to theta over the first part of the
    // exposure: the mean of e^(i phi) over it is (e^(i theta) - e^(i previous)) / (i move).
    const std::complex<double> moving = (at - std::polar(1.0, previous)) / std::complex<double>(0, move);
    const double f = std::min(p.settling, 1.0);
    const std::complex<double> seen = (1 - f) * at + f * moving;
    return {std::abs(seen), std::arg(seen)};
}

} // namespace qx::sim::fgsim
