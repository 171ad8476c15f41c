#include "camera_model.h"

#include <algorithm>
#include <cmath>

namespace qx::fgsim {

namespace {
constexpr double two_pi = 6.28318530717958647692;

uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
} // namespace

double sensor_variance(const SensorParams &p, double counts)
{
    const double full = std::ldexp(1.0, p.bits) - 1;
    const double gain = p.fullWell / full;
    return (std::max(counts, 0.0) * gain + p.readNoise * p.readNoise) / (gain * gain) + 1.0 / 12;
}

SensorFrame::SensorFrame(const SensorParams &p, long frame)
    : p_(p), full_(std::ldexp(1.0, p.bits) - 1), gain_(p.fullWell > 0 ? p.fullWell / full_ : 0),
      dark_(p.physics ? p.dark * full_ : 0), read2_(p.readNoise * p.readNoise),
      state_(mix((static_cast<uint64_t>(p.seed) << 32) ^ static_cast<uint64_t>(frame))),
      legacy_(static_cast<uint32_t>(frame) * 2654435761u + 12345u)
{
}

uint64_t SensorFrame::next()
{
    state_ += 0x9E3779B97F4A7C15ull; // splitmix64
    return mix(state_);
}

// Box-Muller, two normals a draw.
double SensorFrame::normal()
{
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    const double u1 = (static_cast<double>(next() >> 11) + 1) * 0x1.0p-53; // (0, 1]
    const double u2 = static_cast<double>(next() >> 11) * 0x1.0p-53;
    const double r = std::sqrt(-2 * std::log(u1));
    spare_ = r * std::sin(two_pi * u2);
    hasSpare_ = true;
    return r * std::cos(two_pi * u2);
}

uint16_t SensorFrame::expose(double counts)
{
    double v = counts;
    if (p_.physics && gain_ > 0) {
        // A well holds no fewer than no electrons, and no more than it holds.
        const double electrons = std::clamp(counts * gain_, 0.0, p_.fullWell);
        v = (electrons + std::sqrt(electrons + read2_) * normal()) / gain_ + dark_;
    }
    if (p_.uniform > 0) {
        legacy_ = legacy_ * 1664525u + 1013904223u;
        v += p_.uniform * ((legacy_ >> 8) / 16777216.0 - 0.5) * 2;
    }
    return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(full_)));
}

} // namespace qx::fgsim
