#include "surface_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qx::tools::session {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int kTerms = 5; // piston, tilt x, tilt y, curvature, step
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Into -pi..pi (ties to even, as remainder has them), without a library call.
double wrap(double a)
{
    return a - 2 * pi * std::nearbyint(a * (1 / (2 * pi)));
}

bool is_valid(std::span<const uint8_t> valid, std::size_t i)
{
    return valid.empty() || valid[i] != 0;
}

// The smooth terms at a pixel, over coordinates scaled to -1..1 from the field's
// centre so that the normal equations stay well conditioned: 1, u, v and the squared
// radius over the corner's.
struct Basis {
    double cx, cy, r2max;
    Basis(int w, int h) : cx(w / 2.0), cy(h / 2.0), r2max(cx * cx + cy * cy) {}
    // Plain arrays: the fit's inner loops stay calls-free in an unoptimised build.
    void at(int x, int y, double (&f)[4]) const
    {
        const double dx = x - cx, dy = y - cy;
        f[0] = 1.0;
        f[1] = dx / cx;
        f[2] = dy / cy;
        f[3] = (dx * dx + dy * dy) / r2max;
    }
};

// Solves the n x n system a x = b in place (partial pivoting); false when singular.
bool solve(std::array<std::array<double, kTerms>, kTerms> a, std::array<double, kTerms> b, int n,
           std::array<double, kTerms> &x)
{
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (std::fabs(a[p][c]) < 1e-12)
            return false;
        std::swap(a[p], a[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < n; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k)
            s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return true;
}

struct Model {
    std::array<double, kTerms> c{}; // piston, u, v, radius, step
    int stepColumn = -1;
    double at(const Basis &b, int x, int y) const
    {
        double f[4];
        b.at(x, y, f);
        double v = c[0] * f[0] + c[1] * f[1] + c[2] * f[2] + c[3] * f[3];
        return stepColumn >= 0 && x >= stepColumn ? v + c[4] : v;
    }
};

// Least squares over the pixels where phase is a number, the step's column chosen
// among all by the smallest sum of squares.  The sums a step term needs are the
// columns' sums from that column on, so every column costs one small solve.
bool fit_model(std::span<const float> phase, int w, int h, const Basis &basis, Model &out)
{
    struct Column {
        double ff[4][4] = {};
        double f[4] = {}, fp[4] = {};
        double n = 0, p = 0, pp = 0;
    };
    std::vector<Column> cols(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = phase[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x)];
            if (std::isnan(v))
                continue;
            Column &c = cols[static_cast<std::size_t>(x)];
            double f[4];
            basis.at(x, y, f);
            for (int i = 0; i < 4; ++i) {
                c.f[i] += f[i];
                c.fp[i] += f[i] * v;
                for (int j = 0; j < 4; ++j)
                    c.ff[i][j] += f[i] * f[j];
            }
            c.n += 1;
            c.p += v;
            c.pp += static_cast<double>(v) * v;
        }
    Column all;
    for (const Column &c : cols) {
        for (int i = 0; i < 4; ++i) {
            all.f[i] += c.f[i];
            all.fp[i] += c.fp[i];
            for (int j = 0; j < 4; ++j)
                all.ff[i][j] += c.ff[i][j];
        }
        all.n += c.n;
        all.pp += c.pp;
    }
    if (all.n < 2 * kTerms)
        return false;
    std::array<std::array<double, kTerms>, kTerms> a{};
    std::array<double, kTerms> b{};
    for (int i = 0; i < 4; ++i) {
        b[i] = all.fp[i];
        for (int j = 0; j < 4; ++j)
            a[i][j] = all.ff[i][j];
    }
    std::array<double, kTerms> x{};
    // Without a step first: a surface may have none.
    double best = std::numeric_limits<double>::infinity();
    if (solve(a, b, 4, x)) {
        double fit = 0;
        for (int i = 0; i < 4; ++i)
            fit += x[i] * b[i];
        best = all.pp - fit;
        out.c = x;
        out.c[4] = 0;
        out.stepColumn = -1;
    }
    // Then a step at each column that leaves a few columns on either side.
    Column right; // sums from column s on
    constexpr int margin = 2;
    for (int s = w - 1; s >= margin; --s) {
        const Column &c = cols[static_cast<std::size_t>(s)];
        for (int i = 0; i < 4; ++i) {
            right.f[i] += c.f[i];
            right.fp[i] += c.fp[i];
        }
        right.n += c.n;
        right.p += c.p;
        if (s > w - margin || right.n < 1 || right.n >= all.n)
            continue;
        for (int i = 0; i < 4; ++i)
            a[i][4] = a[4][i] = right.f[i];
        a[4][4] = right.n;
        b[4] = right.p;
        if (!solve(a, b, kTerms, x))
            continue;
        double fit = 0;
        for (int i = 0; i < kTerms; ++i)
            fit += x[i] * b[i];
        // A step must earn its term: a clear gain over the last best, not rounding.
        if (all.pp - fit < best - 1e-9 * all.n) {
            best = all.pp - fit;
            out.c = x;
            out.stepColumn = s;
        }
    }
    return std::isfinite(best);
}

} // namespace

std::vector<float> unwrap_phase(std::span<const float> wrapped, int w, int h, std::span<const uint8_t> valid)
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> out(n, nan);
    if (w <= 0 || h <= 0 || wrapped.size() < n || (!valid.empty() && valid.size() < n))
        return out;
    std::vector<uint8_t> seen(n, 0);
    // First in, first out: each pixel enters once, so one pass over a flat array holds
    // the whole queue.
    std::vector<std::size_t> queue(n);
    std::size_t head = 0, tail = 0;
    // Every separate region gets its own start: the one holding the centre first.
    auto start_at = [&](std::size_t i) {
        if (seen[i] || !is_valid(valid, i) || std::isnan(wrapped[i]))
            return;
        seen[i] = 1;
        out[i] = wrapped[i];
        queue[tail++] = i;
        while (head < tail) {
            const std::size_t at = queue[head++];
            const int x = static_cast<int>(at % static_cast<std::size_t>(w));
            const int y = static_cast<int>(at / static_cast<std::size_t>(w));
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h)
                    continue;
                const std::size_t j = static_cast<std::size_t>(ny[k]) * static_cast<std::size_t>(w) +
                                      static_cast<std::size_t>(nx[k]);
                if (seen[j] || !is_valid(valid, j) || std::isnan(wrapped[j]))
                    continue;
                seen[j] = 1;
                out[j] = static_cast<float>(out[at] + wrap(static_cast<double>(wrapped[j]) - out[at]));
                queue[tail++] = j;
            }
        }
    };
    start_at(static_cast<std::size_t>(h / 2) * static_cast<std::size_t>(w) + static_cast<std::size_t>(w / 2));
    for (std::size_t i = 0; i < n; ++i)
        start_at(i);
    return out;
}

SurfaceFit fit_surface(std::span<const float> wrapped, int w, int h, double wavelengthNm,
                       std::span<const uint8_t> valid)
{
    SurfaceFit r;
    const std::size_t n = static_cast<std::size_t>(std::max(w, 0)) * static_cast<std::size_t>(std::max(h, 0));
    if (w < 2 * 2 + 1 || h < 2 || wrapped.size() < n || (!valid.empty() && valid.size() < n))
        return r;
    const Basis basis(w, h);
    r.unwrapped = unwrap_phase(wrapped, w, h, valid);
    Model m;
    if (!fit_model(r.unwrapped, w, h, basis, m))
        return r;
    // Separate regions were unwrapped from separate starts, and a noisy path may
    // have slipped a fringe: take every valid pixel within pi of the first model and
    // fit again when that moved one by a fringe.
    bool moved = false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            if (!is_valid(valid, i) || std::isnan(wrapped[i]))
                continue;
            const double model = m.at(basis, x, y);
            const float taken = static_cast<float>(model + wrap(static_cast<double>(wrapped[i]) - model));
            moved = moved || !(std::fabs(taken - r.unwrapped[i]) < pi);
            r.unwrapped[i] = taken;
        }
    if (moved && !fit_model(r.unwrapped, w, h, basis, m))
        return r;

    const double nmPerRad = wavelengthNm / (4 * pi);
    r.residual.assign(n, nan);
    double sum = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            if (std::isnan(r.unwrapped[i]))
                continue;
            const double e = (r.unwrapped[i] - m.at(basis, x, y)) * nmPerRad;
            r.residual[i] = static_cast<float>(e);
            sum += e * e;
            lo = std::min(lo, e);
            hi = std::max(hi, e);
            ++r.validPixels;
        }
    if (r.validPixels == 0)
        return r;
    r.ok = true;
    // u and v run over -1..1: a coefficient is half the phase across the field.
    r.tiltX = m.c[1] / pi;
    r.tiltY = m.c[2] / pi;
    r.curvature = m.c[3] / (2 * pi);
    r.stepColumn = m.stepColumn;
    r.stepNm = m.stepColumn >= 0 ? wrap(m.c[4]) * nmPerRad : 0;
    r.residualRmsNm = std::sqrt(sum / r.validPixels);
    r.residualPvNm = hi - lo;
    return r;
}

std::vector<uint8_t> modulation_mask(const std::vector<std::vector<uint16_t>> &f, double fraction)
{
    if (f.size() < 5)
        return {};
    const std::size_t n = f[0].size();
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = 2.0 * (f[1][i] - f[3][i]), c = 2.0 * f[2][i] - f[0][i] - f[4][i];
        m[i] = std::sqrt(s * s + c * c);
    }
    std::vector<double> sorted = m;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end());
    const double floor = n ? sorted[n / 2] * fraction : 0;
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = m[i] > floor ? 1 : 0;
    return out;
}

} // namespace qx::tools::session
