// The surface fit on synthetic phase maps: a surface of known tilt, curvature and
// step, wrapped, with noise and with pixels that carry no phase, comes back within
// the stated tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "session.h"
#include "surface_fit.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double lambda = 632.8; // nm
constexpr int W = 160, H = 120;

struct Surface {
    double tiltX, tiltY, curvature; // fringes
    double stepNm;                  // 0: none
    double stepAt;                  // fraction of the width
    double noiseRad;                // Gaussian phase noise (standard deviation)
    double piston = 0.7;
};

// The surface as the simulated camera draws it: a plane from the corner, a
// paraboloid about the centre, the step from a column on; phase in radians.
double phase_at(const Surface &s, int x, int y)
{
    const double cx = W / 2.0, cy = H / 2.0, dx = x - cx, dy = y - cy;
    double p = s.piston + 2 * pi * (s.tiltX * x / W + s.tiltY * y / H) +
               2 * pi * s.curvature * (dx * dx + dy * dy) / (cx * cx + cy * cy);
    if (s.stepNm != 0 && x >= s.stepAt * W)
        p += 4 * pi * s.stepNm / lambda;
    return p;
}

std::vector<float> wrapped_map(const Surface &s, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, s.noiseRad > 0 ? s.noiseRad : 1);
    std::vector<float> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(static_cast<float>(
                std::remainder(phase_at(s, x, y) + (s.noiseRad > 0 ? noise(rng) : 0), 2 * pi)));
    return out;
}

struct Case {
    const char *name;
    Surface surface;
    double tolFringes; // tilt and curvature
    double tolStepNm;
    double maxResidualNm; // RMS
};

TEST(SurfaceFit, RecoversTiltCurvatureAndStep)
{
    // One fringe of phase is half a wavelength of height: a noise of s rad leaves a
    // residual of about s * lambda / (4 pi) nm RMS (0.05 rad: 2.5 nm).
    const Case cases[] = {
        {"the simulated surface", {3, 1.5, 0.6, 100, 0.55, 0}, 1e-4, 0.05, 0.01},
        {"tilt only", {-2.2, 0.8, 0, 0, 0.5, 0}, 1e-4, 0.05, 0.01},
        {"curvature only, step down", {0, 0, -1.1, -60, 0.3, 0}, 1e-4, 0.05, 0.01},
        {"noisy", {3, 1.5, 0.6, 100, 0.55, 0.05}, 5e-3, 1.0, 3.0},
        {"noisier, step near an edge", {1, -2, 0.4, 40, 0.9, 0.15}, 1e-2, 2.5, 8.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = wrapped_map(c.surface);
        const auto fit = qx::tools::session::fit_surface(map, W, H, lambda);
        ASSERT_TRUE(fit.ok);
        EXPECT_NEAR(fit.tiltX, c.surface.tiltX, c.tolFringes);
        EXPECT_NEAR(fit.tiltY, c.surface.tiltY, c.tolFringes);
        EXPECT_NEAR(fit.curvature, c.surface.curvature, c.tolFringes);
        if (c.surface.stepNm != 0) {
            EXPECT_EQ(fit.stepColumn, static_cast<int>(std::ceil(c.surface.stepAt * W)));
            EXPECT_NEAR(fit.stepNm, c.surface.stepNm, c.tolStepNm);
        } else {
            EXPECT_NEAR(fit.stepNm, 0, c.tolStepNm) << "a step fitted to a surface without one is nothing";
        }
        EXPECT_LT(fit.residualRmsNm, c.maxResidualNm);
        if (c.surface.noiseRad > 0) {
            EXPECT_NEAR(fit.residualRmsNm, c.surface.noiseRad * lambda / (4 * pi), 0.15 * c.maxResidualNm)
                << "the residual is the noise";
        }
        EXPECT_EQ(fit.validPixels, W * H);
    }
}

// The map wraps several times across the field; the unwrapped phase differs from
// the surface by one constant only.
TEST(SurfaceFit, UnwrapsAWrappedMap)
{
    const Surface s{3, 1.5, 0.6, 100, 0.55, 0};
    const auto map = wrapped_map(s);
    int wraps = 0;
    for (int x = 1; x < W; ++x)
        wraps += std::fabs(map[static_cast<size_t>(x)] - map[static_cast<size_t>(x - 1)]) > pi;
    ASSERT_GE(wraps, 2) << "the fixture must wrap";
    const auto u = qx::tools::session::unwrap_phase(map, W, H);
    const double offset = u[0] - phase_at(s, 0, 0);
    EXPECT_NEAR(std::remainder(offset, 2 * pi), 0, 1e-5);
    double worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            worst =
                std::max(worst, std::fabs(u[static_cast<size_t>(y * W + x)] - phase_at(s, x, y) - offset));
    EXPECT_LT(worst, 1e-4);
}

// Stuck pixels carry no phase: left out by the mask they change nothing, and an
// island cut off by them is unwrapped on its own and still fits.
TEST(SurfaceFit, MaskedPixelsAreLeftOut)
{
    const Surface s{3, 1.5, 0.6, 100, 0.55, 0};
    auto map = wrapped_map(s);
    std::vector<uint8_t> valid(map.size(), 1);
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) { // scattered bad pixels with nonsense phase
        const size_t i = rng() % map.size();
        valid[i] = 0;
        map[i] = 3.0f;
    }
    for (int y = 10; y < 30; ++y) // a ring of bad pixels round an island
        for (int x = 10; x < 30; ++x)
            if (y == 10 || y == 29 || x == 10 || x == 29) {
                valid[static_cast<size_t>(y * W + x)] = 0;
                map[static_cast<size_t>(y * W + x)] = -3.0f;
            }
    const auto fit = qx::tools::session::fit_surface(map, W, H, lambda, valid);
    ASSERT_TRUE(fit.ok);
    EXPECT_NEAR(fit.stepNm, 100, 0.05);
    EXPECT_NEAR(fit.tiltX, 3, 1e-4);
    EXPECT_LT(fit.residualRmsNm, 0.01);
    EXPECT_TRUE(std::isnan(fit.residual[static_cast<size_t>(10 * W + 10)]));
    EXPECT_FALSE(std::isnan(fit.residual[static_cast<size_t>(20 * W + 20)])) << "the island is measured";

    // Without the mask the same map is visibly worse: the mask is what helps.
    const auto unmasked = qx::tools::session::fit_surface(map, W, H, lambda);
    EXPECT_GT(unmasked.residualRmsNm, 1.0);
}

TEST(SurfaceFit, ModulationMaskFindsStuckPixels)
{
    std::vector<std::vector<uint16_t>> frames(5, std::vector<uint16_t>(W * H));
    for (int k = 0; k < 5; ++k)
        for (size_t i = 0; i < frames[0].size(); ++i)
            frames[static_cast<size_t>(k)][i] = static_cast<uint16_t>(
                2000 + 1500 * std::cos(0.01 * static_cast<double>(i) + (k - 2) * pi / 2));
    for (auto &f : frames) {
        f[5] = 4095; // hot
        f[77] = 0;   // dead
    }
    const auto mask = qx::tools::session::modulation_mask(frames);
    ASSERT_EQ(mask.size(), frames[0].size());
    EXPECT_EQ(mask[5], 0);
    EXPECT_EQ(mask[77], 0);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1), W * H - 2);
}

// The phase's atan2: within its stated 4e-7 rad everywhere, and atan2's own answer on
// the axes and at the origin, signed zeros included.
TEST(SurfaceFit, PhaseAtan2)
{
    double worst = 0;
    for (int i = -400; i <= 400; ++i)
        for (int j = -400; j <= 400; ++j) {
            // Whole numbers (as the phase's sums are) and fractions near the octants' edges.
            const float y = static_cast<float>(i * 163) + (j % 7 == 0 ? 0.37f : 0.0f);
            const float x = static_cast<float>(j * 163) + (i % 5 == 0 ? 0.21f : 0.0f);
            worst = std::max(
                worst, std::fabs(qx::tools::session::phase_atan2(y, x) - std::atan2(double{y}, double{x})));
        }
    for (float y = 1; y < 3e4f; y *= 1.37f) // along the diagonals
        for (float s : {-1.0f, 1.0f})
            for (float t : {-1.0f, 1.0f})
                for (float d : {0.0f, 1.0f, -1.0f})
                    worst = std::max(worst, std::fabs(qx::tools::session::phase_atan2(s * y, t * (y + d)) -
                                                      std::atan2(double{s * y}, double{t * (y + d)})));
    EXPECT_LT(worst, 4e-7);
    const float axes[][2] = {{0.0f, 5.0f},  {-0.0f, 5.0f}, {0.0f, -5.0f}, {-0.0f, -5.0f},
                             {5.0f, 0.0f},  {-5.0f, 0.0f}, {5.0f, -0.0f}, {0.0f, 0.0f},
                             {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}};
    for (const auto &[y, x] : axes) {
        const float want = std::atan2(y, x), got = qx::tools::session::phase_atan2(y, x);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0) << y << " " << x << ": " << got << " for " << want;
    }
}

// Where noise makes the path matter (neighbours up to pi and more apart), with holes,
// NaNs, a column cut through the map, and maps one pixel wide or high: every pixel with a
// phase is reached (each region from its own start), keeps its phase modulo 2 pi, and
// lies within pi of a reached neighbour (the one it was taken from) unless it has none.
TEST(SurfaceFit, UnwrapReachesEveryPixelFromANeighbour)
{
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{37, 23}, Size{1, 9}, Size{9, 1}, Size{64, 64}}) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        std::mt19937 rng(5);
        std::normal_distribution<double> noise(0, 1.2);
        std::vector<float> map;
        std::vector<uint8_t> valid;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const double p = 0.9 * x - 0.7 * y + 0.02 * x * y + noise(rng);
                map.push_back(rng() % 17 == 0 ? std::nanf("")
                                              : static_cast<float>(std::remainder(p, 2 * pi)));
                valid.push_back(rng() % 9 == 0 || (x == sz.w / 3 && sz.w > 3) ? 0 : 1);
            }
        const auto u = qx::tools::session::unwrap_phase(map, sz.w, sz.h, valid);
        ASSERT_EQ(u.size(), map.size());
        int unreached = 0, offPhase = 0, farFromAll = 0, taken = 0;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const auto i = static_cast<size_t>(y * sz.w + x);
                const bool has = valid[i] && !std::isnan(map[i]);
                if (!has) {
                    unreached += !std::isnan(u[i]); // "reached" where it must not be
                    continue;
                }
                if (std::isnan(u[i])) {
                    ++unreached;
                    continue;
                }
                offPhase += std::fabs(std::remainder(double{u[i]} - map[i], 2 * pi)) > 1e-5;
                bool neighbour = false, near = false;
                const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
                for (const auto &[nx, ny] : nb) {
                    if (nx < 0 || ny < 0 || nx >= sz.w || ny >= sz.h)
                        continue;
                    const float v = u[static_cast<size_t>(ny * sz.w + nx)];
                    if (std::isnan(v))
                        continue;
                    neighbour = true;
                    near = near || std::fabs(v - u[i]) <= pi + 1e-5;
                }
                farFromAll += neighbour && !near;
                taken += std::fabs(u[i] - map[i]) > 1; // unwrapped away from its wrapped phase
            }
        EXPECT_EQ(unreached, 0);
        EXPECT_EQ(offPhase, 0);
        EXPECT_EQ(farFromAll, 0);
        if (sz.w > 30) {
            EXPECT_GT(taken, sz.w * sz.h / 4) << "the fixture must wrap";
        }
    }
}

// The mask's median found by buckets is nth_element's, and a pixel is kept exactly
// when its modulation is above the fraction of it: ties at the median, fractions that
// put the floor on a pixel's modulation, a floor of zero, flat frames, and squares so
// close together that many round to the same float.  Taken with the phase, the mask
// and the phase are the same as taken alone.
TEST(SurfaceFit, ModulationMaskMatchesTheSortedMedian)
{
    struct Frames {
        const char *name;
        int levels; // distinct frame values drawn (few: many ties); 0: close squares
        int n;
    };
    for (const Frames fr :
         {Frames{"many values", 60000, 5001}, Frames{"few values", 4, 4000}, Frames{"flat", 1, 300},
          Frames{"one pixel", 50, 1}, Frames{"close squares", 0, 4500}}) {
        std::mt19937 rng(3);
        std::vector<std::vector<uint16_t>> f(5, std::vector<uint16_t>(static_cast<size_t>(fr.n)));
        for (auto &frame : f)
            for (auto &v : frame)
                v = fr.levels ? static_cast<uint16_t>(rng() % static_cast<unsigned>(fr.levels) *
                                                      (65535 / fr.levels))
                              : 0;
        if (fr.levels == 0)
            // The cosine part fixed near its largest, the sine part small: the squares
            // 130000^2 + 4 j^2 step by less than a float's spacing there (2048).
            for (size_t i = 0; i < f[0].size(); ++i) {
                f[2][i] = 65000;
                f[1][i] = static_cast<uint16_t>(30000 + rng() % 200);
                f[3][i] = 30000;
            }
        std::vector<double> m;
        for (size_t i = 0; i < f[0].size(); ++i) {
            const double s = 2.0 * (f[1][i] - f[3][i]), c = 2.0 * f[2][i] - f[0][i] - f[4][i];
            m.push_back(std::sqrt(s * s + c * c));
        }
        auto sorted = m;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(m.size() / 2), sorted.end());
        const double median = sorted[m.size() / 2];
        const auto phase = qx::tools::session::five_step_phase(f);
        // Fractions that land the floor exactly on some pixel's modulation, and plain ones.
        const double exact = m[m.size() / 3] / (median > 0 ? median : 1);
        for (double fraction : {0.2, 1.0, exact, 0.0, -1.0, 2.5}) {
            SCOPED_TRACE(std::string(fr.name) + " fraction " + std::to_string(fraction));
            const auto mask = qx::tools::session::modulation_mask(f, fraction);
            ASSERT_EQ(mask.size(), m.size());
            int differ = 0, kept = 0;
            for (size_t i = 0; i < m.size(); ++i) {
                differ += mask[i] != (m[i] > median * fraction ? 1 : 0);
                kept += mask[i];
            }
            EXPECT_EQ(differ, 0) << kept << " kept";
            const auto both = qx::tools::session::phase_and_mask(f, fraction);
            EXPECT_EQ(both.mask, mask);
            ASSERT_EQ(both.phase.size(), phase.size());
            EXPECT_EQ(std::memcmp(both.phase.data(), phase.data(), phase.size() * sizeof(float)), 0);
        }
    }
}

// The residual's figures are the residual map's: NaN exactly where the unwrapped phase
// is, the count, RMS and peak to valley over the rest.  The maps with holes and an
// island unwrapped on its own are fitted twice (the island's pixels are taken again
// from the first model): the residual is the second model's.
TEST(SurfaceFit, ResidualFiguresAreTheResidualMaps)
{
    const Surface noisy{3, 1.5, 0.6, 100, 0.55, 0.05};
    for (const bool holes : {false, true}) {
        SCOPED_TRACE(holes ? "holes and an island" : "noisy");
        auto map = wrapped_map(noisy, 5);
        std::vector<uint8_t> valid(map.size(), 1);
        if (holes) {
            for (int y = 10; y < 30; ++y) // a ring of pixels without phase round an island
                for (int x = 10; x < 30; ++x)
                    if (y == 10 || y == 29 || x == 10 || x == 29)
                        map[static_cast<size_t>(y) * W + static_cast<size_t>(x)] =
                            std::numeric_limits<float>::quiet_NaN();
            for (int x = 0; x < W; x += 3) // and masked pixels
                valid[static_cast<size_t>(x * 7 % H) * W + static_cast<size_t>(x)] = 0;
        }
        const auto fit = qx::tools::session::fit_surface(map, W, H, lambda, valid);
        ASSERT_TRUE(fit.ok);
        ASSERT_EQ(fit.residual.size(), map.size());
        ASSERT_EQ(fit.unwrapped.size(), map.size());
        int count = 0, nanMismatch = 0, numbers = 0;
        for (size_t i = 0; i < map.size(); ++i)
            numbers += valid[i] && !std::isnan(map[i]);
        double sum = 0, lo = 1e300, hi = -1e300;
        for (size_t i = 0; i < map.size(); ++i) {
            nanMismatch += std::isnan(fit.residual[i]) != std::isnan(fit.unwrapped[i]);
            if (std::isnan(fit.residual[i]))
                continue;
            ++count;
            sum += double{fit.residual[i]} * fit.residual[i];
            lo = std::min(lo, double{fit.residual[i]});
            hi = std::max(hi, double{fit.residual[i]});
        }
        EXPECT_EQ(nanMismatch, 0);
        EXPECT_EQ(fit.validPixels, count);
        EXPECT_EQ(count, numbers) << "every pixel with a phase is reached";
        // The map holds the residual rounded to float.
        EXPECT_NEAR(fit.residualRmsNm, std::sqrt(sum / count), 1e-6 * fit.residualRmsNm);
        EXPECT_NEAR(fit.residualPvNm, hi - lo, 1e-6 * fit.residualPvNm);
        EXPECT_NEAR(fit.residualRmsNm, noisy.noiseRad * lambda / (4 * pi), 0.3)
            << "the residual is the noise";
        EXPECT_NEAR(fit.tiltX, 3, 5e-3);
    }
}

// The fit is the least-squares fit over every pixel with a number in the unwrapped map:
// the solution of the normal equations, gathered here pixel by pixel in long double, at
// sizes whose rows and columns are not multiples of anything, with noise and holes.
TEST(SurfaceFit, IsTheLeastSquaresFitOverEveryPixel)
{
    struct Size {
        int w, h;
    };
    for (const Size sz : {Size{97, 61}, Size{160, 7}, Size{6, 45}}) {
        SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 0.1);
        const double cx = sz.w / 2.0, cy = sz.h / 2.0, r2max = cx * cx + cy * cy;
        const int stepAt = sz.w * 3 / 5;
        std::vector<float> map;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const double u = (x - cx) / cx, v = (y - cy) / cy,
                             r = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2max;
                const double p =
                    0.4 + pi * (1.3 * u - 0.8 * v) + 2 * pi * 0.45 * r + (x >= stepAt ? 1.1 : 0) + noise(rng);
                map.push_back(static_cast<float>(std::remainder(p, 2 * pi)));
            }
        for (int i = 0; i < sz.w; ++i) // holes
            map[static_cast<size_t>(rng() % map.size())] = std::numeric_limits<float>::quiet_NaN();
        const auto fit = qx::tools::session::fit_surface(map, sz.w, sz.h, lambda);
        ASSERT_TRUE(fit.ok);
        ASSERT_GE(fit.stepColumn, 0);
        // The normal equations of piston, u, v, r and the step over the unwrapped map.
        long double a[5][6] = {};
        int count = 0;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const float p = fit.unwrapped[static_cast<size_t>(y) * static_cast<size_t>(sz.w) +
                                              static_cast<size_t>(x)];
                if (std::isnan(p))
                    continue;
                ++count;
                const long double f[6] = {1,
                                          (x - cx) / cx,
                                          (y - cy) / cy,
                                          ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / r2max,
                                          x >= fit.stepColumn ? 1.0L : 0.0L,
                                          p};
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 6; ++j)
                        a[i][j] += f[i] * f[j];
            }
        for (int c = 0; c < 5; ++c) // Gauss-Jordan (the matrix is positive definite)
            for (int r = 0; r < 5; ++r)
                if (r != c) {
                    const long double k = a[r][c] / a[c][c];
                    for (int j = c; j < 6; ++j)
                        a[r][j] -= k * a[c][j];
                }
        double coef[5];
        for (int i = 0; i < 5; ++i)
            coef[i] = static_cast<double>(a[i][5] / a[i][i]);
        EXPECT_EQ(fit.validPixels, count);
        EXPECT_NEAR(fit.tiltX, coef[1] / pi, 1e-9);
        EXPECT_NEAR(fit.tiltY, coef[2] / pi, 1e-9);
        EXPECT_NEAR(fit.curvature, coef[3] / (2 * pi), 1e-9);
        EXPECT_NEAR(fit.stepNm, std::remainder(coef[4], 2 * pi) * lambda / (4 * pi), 1e-7);
        EXPECT_NEAR(fit.tiltX, 1.3, 0.05) << "the fixture's surface";
    }
}

TEST(SurfaceFit, TooFewPixelsIsNoFit)
{
    const auto map = wrapped_map({1, 1, 0, 0, 0.5, 0});
    EXPECT_FALSE(qx::tools::session::fit_surface(map, W, H, lambda, std::vector<uint8_t>(map.size(), 0)).ok);
    EXPECT_FALSE(qx::tools::session::fit_surface(map, W, H + 1, lambda).ok) << "a map smaller than its size";
}

} // namespace
