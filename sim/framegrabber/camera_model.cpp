/*
 * Turns a frame's ideal pixel levels into sensor output. The SensorFrame constructor derives the
 * gain, the dark offset and a key from the seed and the frame's number. expose then walks the
 * pixels in chunks of 256, adding hashed shot and read noise when physics is on and optional
 * pixel-by-pixel uniform noise, and then rounds and clips. sensor_variance gives the variance that
 * the same noise model predicts.
 */
#include "camera_model.h"

#include <algorithm>
#include <cmath>

namespace qx::sim::fgsim {

namespace {

// Spreads each bit of the seed and frame number over the whole 64-bit key, so neighbouring frames
// get unrelated noise.
uint64_t mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// A 32-bit integer hash with good avalanche (two multiply-xorshift rounds).
uint32_t hash32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

} // namespace

double sensor_variance(const SensorParams &p, double counts)
{
    // The gain is in electrons a count. With 8 bits and 20000 electrons it is about 78.4, so 100
    // counts give (7843 + 144) / 6151 + 1/12, about 1.38 counts squared.
    const double full = std::ldexp(1.0, p.bits) - 1;
    const double gain = p.fullWell / full;
    return (std::max(counts, 0.0) * gain + p.readNoise * p.readNoise) / (gain * gain) + 1.0 / 12;
}

// A full well of zero or less gives zero gain, which turns the Gaussian noise off in expose.
SensorFrame::SensorFrame(const SensorParams &p, long frame)
    : p_(p), full_(static_cast<float>(std::ldexp(1.0, p.bits) - 1)),
      gain_(p.fullWell > 0 ? static_cast<float>(p.fullWell) / full_ : 0), invGain_(gain_ > 0 ? 1 / gain_ : 0),
      dark_(p.physics ? static_cast<float>(p.dark) * full_ : 0),
      read2_(static_cast<float>(p.readNoise * p.readNoise)), fullWell_(static_cast<float>(p.fullWell)),
      key_(mix((static_cast<uint64_t>(p.seed) << 32) ^ static_cast<uint64_t>(frame))),
      legacy_(static_cast<uint32_t>(frame) * 2654435761u + 12345u)
{
}

void SensorFrame::expose(const float *counts, uint64_t first, std::size_t n, uint16_t *out)
{
    // Four 16-bit uniforms u summed: mean 4 * 32767.5, variance 4 * (65536^2 - 1) / 12.
    constexpr float mean = 4 * 32767.5f;
    const float unit = static_cast<float>(1 / std::sqrt(4 * (65536.0 * 65536.0 - 1) / 12));
    const bool noisy = p_.physics && gain_ > 0;
    const float top = full_;
    constexpr std::size_t chunk = 256;
    float extra[chunk] = {};
    for (std::size_t at = 0; at < n; at += chunk) {
        const std::size_t m = std::min(chunk, n - at);
        if (p_.uniform > 0)
            for (std::size_t i = 0; i < m; ++i) {
                // This generator advances once a pixel across calls, so its values depend on how
                // many pixels were exposed before.
                legacy_ = legacy_ * 1664525u + 1013904223u;
                // The top 24 bits over 2^24 lie in [0, 1), so the extra noise lies in [-uniform,
                // uniform).
                extra[i] = static_cast<float>(p_.uniform * ((legacy_ >> 8) / 16777216.0 - 0.5) * 2);
            }
        const float *c = counts + at;
        uint16_t *o = out + at;
        const uint64_t base = first + at + 1;
        if (noisy) {
            float normal[chunk];
            // Two 32-bit hashes a pixel (32-bit multiplies: the loop vectorises).
            const auto k1 = static_cast<uint32_t>(key_), k2 = static_cast<uint32_t>(key_ >> 32);
            const auto b32 = static_cast<uint32_t>(base);
            for (std::size_t i = 0; i < m; ++i) {
                const uint32_t at = b32 + static_cast<uint32_t>(i);
                const uint32_t h1 = hash32(at ^ k1), h2 = hash32((at + 0x9E3779B9u) ^ k2);
                const uint32_t sum = (h1 & 0xFFFF) + (h1 >> 16) + (h2 & 0xFFFF) + (h2 >> 16);
                normal[i] = (static_cast<float>(sum) - mean) * unit;
            }
            for (std::size_t i = 0; i < m; ++i) {
                // A well holds no fewer than no electrons, and no more than it holds.
                const float electrons = std::min(std::max(c[i] * gain_, 0.0f), fullWell_);
                // For example, 7843 electrons with a read noise of 12 give a sigma of about 89
                // electrons, which is 1.14 counts.
                const float v = (electrons + std::sqrt(electrons + read2_) * normal[i]) * invGain_ + dark_;
                // Rounded to the nearest count, clipped to the converter's range.
                o[i] = static_cast<uint16_t>(std::min(std::max(v + extra[i] + 0.5f, 0.0f), top));
            }
        } else {
            for (std::size_t i = 0; i < m; ++i)
                o[i] = static_cast<uint16_t>(std::min(std::max(c[i] + extra[i] + 0.5f, 0.0f), top));
        }
    }
}

} // namespace qx::sim::fgsim
