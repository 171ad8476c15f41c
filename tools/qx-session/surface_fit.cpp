#include "surface_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace qx::tools::session {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int kTerms = 5; // piston, tilt x, tilt y, curvature, step
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Into -pi..pi (ties to even, as remainder has them), without a library call: adding
// and taking away 1.5 * 2^52 rounds a double below 2^51 to a whole number, ties to even,
// as nearbyint does in the default rounding mode.  The loops' phases are far below that.
double wrap(double a)
{
    const double k = a * (1 / (2 * pi));
    return a - 2 * pi * ((k + 0x1.8p52) - 0x1.8p52);
}

// wrap for any double (a step's term may be anything a solve gives).
double wrap_any(double a)
{
    const double k = a * (1 / (2 * pi));
    return std::fabs(k) < 0x1p51 ? wrap(a) : a - 2 * pi * std::nearbyint(k);
}

// The smooth terms at a pixel, over coordinates scaled to -1..1 from the field's
// centre so that the normal equations stay well conditioned: 1, u, v and the squared
// radius over the corner's.
struct Basis {
    double cx, cy, r2max;
    Basis(int w, int h) : cx(w / 2.0), cy(h / 2.0), r2max(cx * cx + cy * cy) {}
    // Per column: u and the squared distance's x part over the corner's.
    void columns(int w, std::vector<double> &u, std::vector<double> &rx) const
    {
        u.resize(static_cast<std::size_t>(w));
        rx.resize(u.size());
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx;
            u[static_cast<std::size_t>(x)] = dx / cx;
            rx[static_cast<std::size_t>(x)] = dx * dx / r2max;
        }
    }
    double v(int y) const { return (y - cy) / cy; }
    double ry(int y) const { return (y - cy) * (y - cy) / r2max; }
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
    // The model along row y, into out (w values).
    void row(const std::vector<double> &u, const std::vector<double> &rx, const Basis &b, int y,
             double *out) const
    {
        const std::size_t w = u.size();
        const double base = c[0] + c[2] * b.v(y), ry = b.ry(y);
        for (std::size_t x = 0; x < w; ++x)
            out[x] = base + c[1] * u[x] + c[3] * (rx[x] + ry);
        if (stepColumn >= 0)
            for (std::size_t x = static_cast<std::size_t>(stepColumn); x < w; ++x)
                out[x] += c[4];
    }
};

// K rows' part of a column's sums (see fit_model): every column at once, each
// column's sums taken from memory once for the K rows and added to in the rows'
// order (the same additions, in the same order, as a row at a time).  The arrays
// never overlap; restrict lets the loop take vector steps without checking.
template <int K>
void add_rows(const float *__restrict rows, std::size_t w, const double *__restrict rx, const double *vy,
              const double *ry, double *__restrict sn, double *__restrict sv, double *__restrict svv,
              double *__restrict sr, double *__restrict srr, double *__restrict svr, double *__restrict sp,
              double *__restrict spv, double *__restrict spr, double *__restrict spp)
{
    for (std::size_t x = 0; x < w; ++x) {
        double n = sn[x], v = sv[x], vv = svv[x], r1 = sr[x], rr = srr[x], vr = svr[x], p1 = sp[x],
               pv = spv[x], pr = spr[x], pp = spp[x];
        for (int k = 0; k < K; ++k) {
            // A NaN's bits cleared to zero's by a mask, not a branch.
            const auto bits = std::bit_cast<uint32_t>(rows[static_cast<std::size_t>(k) * w + x]);
            const uint32_t keep = (bits & 0x7FFFFFFFu) > 0x7F800000u ? 0u : ~0u;
            const double m = static_cast<double>(static_cast<int>(keep & 1u)),
                         p = std::bit_cast<float>(bits & keep);
            const double r = rx[x] + ry[k], mr = m * r;
            n += m;
            v += m * vy[k];
            vv += m * (vy[k] * vy[k]);
            r1 += mr;
            rr += mr * r;
            vr += mr * vy[k];
            p1 += p;
            pv += p * vy[k];
            pr += p * r;
            pp += p * p;
        }
        sn[x] = n;
        sv[x] = v;
        svv[x] = vv;
        sr[x] = r1;
        srr[x] = rr;
        svr[x] = vr;
        sp[x] = p1;
        spv[x] = pv;
        spr[x] = pr;
        spp[x] = pp;
    }
}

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
    // In a column u is the same at every pixel: a column needs only the sums over its
    // valid pixels of 1, v, v^2, r, r^2, v r and of the phase p, p v, p r, p^2 (r the
    // squared radius over the corner's).  They are gathered a row at a time, every
    // column at once, in flat arrays the loop can take in vector steps.
    const std::size_t W = static_cast<std::size_t>(w);
    enum { N, V, VV, R, RR, VR, P, PV, PR, PP, Sums };
    std::vector<double> sums(Sums * W, 0.0);
    std::vector<double> u, rx;
    basis.columns(w, u, rx);
    // Four rows at a time: a quarter of the sums' trips through the cache.
    constexpr int K = 4;
    for (int y = 0; y < h;) {
        double vy[K], ry[K];
        const int k = h - y >= K ? K : 1;
        for (int i = 0; i < k; ++i) {
            vy[i] = basis.v(y + i);
            ry[i] = basis.ry(y + i);
        }
        const float *rows = phase.data() + static_cast<std::size_t>(y) * W;
        (k == K ? add_rows<K> : add_rows<1>)(rows, W, rx.data(), vy, ry, &sums[N * W], &sums[V * W],
                                             &sums[VV * W], &sums[R * W], &sums[RR * W], &sums[VR * W],
                                             &sums[P * W], &sums[PV * W], &sums[PR * W], &sums[PP * W]);
        y += k;
    }
    const double *sn = &sums[N * W], *sv = &sums[V * W], *svv = &sums[VV * W], *sr = &sums[R * W],
                 *srr = &sums[RR * W], *svr = &sums[VR * W], *sp = &sums[P * W], *spv = &sums[PV * W],
                 *spr = &sums[PR * W], *spp = &sums[PP * W];
    std::vector<Column> cols(W);
    for (std::size_t x = 0; x < W; ++x) {
        Column &c = cols[x];
        const double ux = u[x], n = sn[x];
        const double f[4] = {n, ux * n, sv[x], sr[x]};
        const double fv[4] = {sv[x], ux * sv[x], svv[x], svr[x]}; // the sums of f times v
        const double fr[4] = {sr[x], ux * sr[x], svr[x], srr[x]}; // and times r
        for (int i = 0; i < 4; ++i) {
            c.f[i] = f[i];
            c.ff[0][i] = c.ff[i][0] = f[i];
            c.ff[1][i] = c.ff[i][1] = ux * f[i];
            c.ff[2][i] = c.ff[i][2] = fv[i];
            c.ff[3][i] = c.ff[i][3] = fr[i];
        }
        c.fp[0] = sp[x];
        c.fp[1] = ux * sp[x];
        c.fp[2] = spv[x];
        c.fp[3] = spr[x];
        c.n = n;
        c.p = sp[x];
        c.pp = spp[x];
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

// One row of residuals into out, and each column's figures (see Residuals).  The
// arrays never overlap; restrict lets the loop take vector steps without checking.
void residual_row(const float *__restrict un, const double *__restrict model, std::size_t w, double nmPerRad,
                  float *__restrict out, double *__restrict sum, double *__restrict lo, double *__restrict hi,
                  int *__restrict count)
{
    for (std::size_t x = 0; x < w; ++x) {
        // Both sides of each choice computed first: a choice between values the
        // compiler makes without a branch.  e is NaN where un is, and a NaN passes
        // neither comparison.
        const double e = (static_cast<double>(un[x]) - model[x]) * nmPerRad, e2 = e * e;
        const bool number = !std::isnan(un[x]);
        out[x] = static_cast<float>(e);
        sum[x] += number ? e2 : 0.0;
        lo[x] = e < lo[x] ? e : lo[x];
        hi[x] = hi[x] < e ? e : hi[x];
        count[x] += static_cast<int>(number);
    }
}

// Which pixels an unwrap may reach: valid (valid null: all) and a number.  The arrays
// never overlap; restrict lets the loops take vector steps without checking.
void open_map(const float *__restrict phase, const uint8_t *__restrict valid, uint8_t *__restrict open,
              std::size_t n)
{
    if (valid == nullptr)
        for (std::size_t i = 0; i < n; ++i)
            open[i] = static_cast<uint8_t>(!std::isnan(phase[i]));
    else
        for (std::size_t i = 0; i < n; ++i)
            open[i] = static_cast<uint8_t>((valid[i] != 0) & !std::isnan(phase[i]));
}

// The residual map (nm; NaN where the unwrapped phase is NaN), built a row at a time,
// with each column's sum of squares, lowest and highest value and count of numbers:
// the loop over a row takes vector steps, and the columns' figures are summed at the end.
struct Residuals {
    std::vector<float> map;
    std::vector<double> sum, lo, hi;
    std::vector<int> count;
    std::vector<float> row;
    Residuals(std::size_t w, std::size_t n)
        : sum(w, 0.0), lo(w, std::numeric_limits<double>::infinity()),
          hi(w, -std::numeric_limits<double>::infinity()), count(w, 0), row(w)
    {
        map.reserve(n);
    }
    void add_row(const float *un, const double *model, double nmPerRad)
    {
        residual_row(un, model, row.size(), nmPerRad, row.data(), sum.data(), lo.data(), hi.data(),
                     count.data());
        map.insert(map.end(), row.begin(), row.end());
    }
    struct Figures {
        double sumSquares = 0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
        int count = 0;
    };
    Figures figures() const
    {
        Figures f;
        for (std::size_t x = 0; x < row.size(); ++x) {
            f.sumSquares += sum[x];
            f.lo = std::min(f.lo, lo[x]);
            f.hi = std::max(f.hi, hi[x]);
            f.count += count[x];
        }
        return f;
    }
};

} // namespace

std::vector<float> unwrap_phase(std::span<const float> wrapped, int w, int h, std::span<const uint8_t> valid)
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> out(n, nan);
    if (w <= 0 || h <= 0 || wrapped.size() < n || (!valid.empty() && valid.size() < n))
        return out;
    const float *phase = wrapped.data();
    float *value = out.data();
    // Pixels still to reach: valid, a number, not yet taken (1; else 0).
    const auto openBytes = std::make_unique_for_overwrite<uint8_t[]>(n);
    uint8_t *open = openBytes.get();
    open_map(phase, valid.empty() ? nullptr : valid.data(), open, n);
    const std::size_t W = static_cast<std::size_t>(w);
    // A fill by spans: a seed's whole run of open pixels along its row is taken pixel
    // after pixel from its left or right neighbour, then each run of open pixels just
    // above or below the span becomes a seed, taken from the span's pixel beside it.
    // The fill walks along rows (the memory's order) instead of spreading as a front
    // across them.
    struct Seed {
        std::size_t at;
        float from; // the neighbour's value it is taken from
    };
    std::vector<Seed> stack;
    // A pixel's value is its phase plus whole fringes; along a span the count of fringes
    // steps by the rounded difference of neighbouring phases (the value within pi of its
    // neighbour's).  Counting fringes keeps the pixels' values independent of each other's
    // rounding, and the loop free of a long chain from pixel to pixel: the counts are
    // whole numbers, exact in any order of addition, so four steps are added together
    // before the running count takes them.
    constexpr double turn = 2 * pi;
    auto fringes = [](double a) { return (a * (1 / turn) + 0x1.8p52) - 0x1.8p52; };
    auto step = [&](std::size_t from, std::size_t to) {
        return fringes(static_cast<double>(phase[from]) - phase[to]);
    };
    constexpr uint64_t allOpen = 0x0101010101010101u;
    // A start is taken from its own phase (no fringes).
    auto fill = [&](std::size_t start) {
        stack.push_back({start, phase[start]});
        while (!stack.empty()) {
            const Seed seed = stack.back();
            stack.pop_back();
            if (!open[seed.at])
                continue; // reached since it was seen
            const std::size_t y = seed.at / W, first = y * W, last = first + W - 1;
            std::size_t l = seed.at;
            while (l > first && open[l - 1])
                --l;
            const void *closed = std::memchr(open + seed.at, 0, last + 1 - seed.at);
            const std::size_t r =
                closed ? static_cast<std::size_t>(static_cast<const uint8_t *>(closed) - open) - 1 : last;
            std::memset(open + l, 0, r + 1 - l);
            const double k0 = fringes(static_cast<double>(seed.from) - phase[seed.at]);
            value[seed.at] = static_cast<float>(phase[seed.at] + turn * k0);
            double k = k0;
            std::size_t j = seed.at + 1;
            for (; j + 3 <= r; j += 4) {
                const double d0 = step(j - 1, j), d1 = step(j, j + 1), d2 = step(j + 1, j + 2),
                             d3 = step(j + 2, j + 3);
                value[j] = static_cast<float>(phase[j] + turn * (k + d0));
                value[j + 1] = static_cast<float>(phase[j + 1] + turn * (k + (d0 + d1)));
                value[j + 2] = static_cast<float>(phase[j + 2] + turn * (k + (d0 + d1 + d2)));
                k += (d0 + d1) + (d2 + d3);
                value[j + 3] = static_cast<float>(phase[j + 3] + turn * k);
            }
            for (; j <= r; ++j) {
                k += step(j - 1, j);
                value[j] = static_cast<float>(phase[j] + turn * k);
            }
            k = k0;
            for (j = seed.at; j > l; --j) {
                k += step(j, j - 1);
                value[j - 1] = static_cast<float>(phase[j - 1] + turn * k);
            }
            // A seed at the start of each open run above and below the span (eight
            // pixels at once where they neither start nor end a run).
            for (const bool above : {true, false}) {
                if (above ? y == 0 : y + 1 == static_cast<std::size_t>(h))
                    continue;
                const std::size_t base = above ? l - W : l + W, len = r + 1 - l;
                const uint8_t *row = open + base;
                bool inRun = false;
                for (std::size_t i = 0; i < len;) {
                    if (i + 8 <= len) {
                        uint64_t eight;
                        std::memcpy(&eight, row + i, sizeof eight);
                        if (eight == (inRun ? allOpen : 0)) {
                            i += 8;
                            continue;
                        }
                    }
                    const bool isOpen = row[i] != 0;
                    if (isOpen && !inRun)
                        stack.push_back({base + i, value[l + i]});
                    inRun = isOpen;
                    ++i;
                }
            }
        }
    };
    // Every separate region gets its own start: the one holding the centre first.
    const std::size_t centre = static_cast<std::size_t>(h / 2) * W + static_cast<std::size_t>(w / 2);
    if (open[centre])
        fill(centre);
    for (std::size_t i = 0; i < n; ++i) {
        const void *next = std::memchr(open + i, 1, n - i);
        if (!next)
            break;
        i = static_cast<std::size_t>(static_cast<const uint8_t *>(next) - open);
        fill(i);
    }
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
    // fit again when that moved one by a fringe.  While none has moved, the model is
    // the final one and each row's residual is taken in the same pass.
    const std::size_t W = static_cast<std::size_t>(w);
    std::vector<double> u, rx, model(W);
    basis.columns(w, u, rx);
    const std::vector<uint8_t> all(valid.empty() ? W : 0, 1);
    const double nmPerRad = wavelengthNm / (4 * pi);
    Residuals res(W, n);
    std::size_t moved = 0;
    for (int y = 0; y < h; ++y) {
        m.row(u, rx, basis, y, model.data());
        const std::size_t first = static_cast<std::size_t>(y) * W;
        const float *in = wrapped.data() + first;
        const uint8_t *ok = valid.empty() ? all.data() : valid.data() + first;
        float *un = r.unwrapped.data() + first;
        // Every value computed, then chosen (no branch: the loop takes vector steps).
        for (std::size_t x = 0; x < W; ++x) {
            const float was = un[x];
            const float taken = static_cast<float>(model[x] + wrap(static_cast<double>(in[x]) - model[x]));
            const bool use = (ok[x] != 0) & !std::isnan(in[x]);
            moved += static_cast<std::size_t>(use & !(static_cast<double>(std::fabs(taken - was)) < pi));
            un[x] = use ? taken : was;
        }
        if (moved == 0)
            res.add_row(un, model.data(), nmPerRad);
    }
    if (moved) {
        if (!fit_model(r.unwrapped, w, h, basis, m))
            return r;
        res = Residuals(W, n);
        for (int y = 0; y < h; ++y) {
            m.row(u, rx, basis, y, model.data());
            res.add_row(r.unwrapped.data() + static_cast<std::size_t>(y) * W, model.data(), nmPerRad);
        }
    }
    r.residual = std::move(res.map);
    const Residuals::Figures fig = res.figures();
    r.validPixels = fig.count;
    if (r.validPixels == 0)
        return r;
    r.ok = true;
    // u and v run over -1..1: a coefficient is half the phase across the field.
    r.tiltX = m.c[1] / pi;
    r.tiltY = m.c[2] / pi;
    r.curvature = m.c[3] / (2 * pi);
    r.stepColumn = m.stepColumn;
    r.stepNm = m.stepColumn >= 0 ? wrap_any(m.c[4]) * nmPerRad : 0;
    r.residualRmsNm = std::sqrt(fig.sumSquares / r.validPixels);
    r.residualPvNm = fig.hi - fig.lo;
    return r;
}

namespace {

// The first five frames' values at a pixel, as the phase and the modulation take them.
struct Buckets {
    const uint16_t *a, *b, *c, *d, *e;
    explicit Buckets(const std::vector<std::vector<uint16_t>> &f)
        : a(f[0].data()), b(f[1].data()), c(f[2].data()), d(f[3].data()), e(f[4].data())
    {
    }
    // The modulation's square, a whole number below 2^36: the sum of two squares of
    // numbers below 2^18 (their sizes taken, so that the squares are unsigned products).
    uint64_t square(std::size_t i) const
    {
        const int s = 2 * (b[i] - d[i]), k = 2 * c[i] - a[i] - e[i];
        const auto us = static_cast<uint32_t>(s < 0 ? -s : s), uk = static_cast<uint32_t>(k < 0 ? -k : k);
        return static_cast<uint64_t>(us) * us + static_cast<uint64_t>(uk) * uk;
    }
};

// Pixels are taken a block at a time: the frames' values are read once from memory
// and a block's working values stay in the first-level cache.
constexpr std::size_t kBlock = 2048;

// The modulation mask, and the wrapped phase into phase when it is not null.  The
// squares are kept rounded to float (half the memory of the whole numbers): rounding
// keeps their order, so the histogram that finds the median's bucket and the
// comparison with the floor's threshold work on the rounded values, and only the
// pixels whose rounded square cannot tell (in the median's bucket, or rounded to the
// threshold's own float) are looked at again as whole numbers.
std::vector<uint8_t> phase_mask(const std::vector<std::vector<uint16_t>> &f, double fraction,
                                std::vector<float> *phase)
{
    if (f.size() < 5)
        return {};
    const std::size_t n = f[0].size();
    const Buckets px(f);
    auto q = std::make_unique_for_overwrite<float[]>(n);
    if (phase) {
        phase->clear();
        phase->reserve(n);
    }
    uint32_t topBits = 0; // the largest rounded square's bits (their order is the values')
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t m = std::min(kBlock, n - i0);
        const uint16_t *a = px.a + i0, *b = px.b + i0, *c = px.c + i0, *d = px.d + i0, *e = px.e + i0;
        if (phase) {
            std::array<float, kBlock> ph;
            for (std::size_t j = 0; j < m; ++j)
                ph[j] = five_step_at(a[j], b[j], c[j], d[j], e[j]);
            phase->insert(phase->end(), ph.begin(), ph.begin() + static_cast<std::ptrdiff_t>(m));
        }
        float *qb = q.get() + i0;
        for (std::size_t j = 0; j < m; ++j) {
            // Whole numbers below 2^36: exact in double, then rounded once.
            const double s = 2.0 * (static_cast<int>(b[j]) - static_cast<int>(d[j])),
                         k = static_cast<double>(2 * static_cast<int>(c[j]) - static_cast<int>(a[j]) -
                                                 static_cast<int>(e[j]));
            qb[j] = static_cast<float>(s * s + k * k);
            topBits = std::max(topBits, std::bit_cast<uint32_t>(qb[j]));
        }
    }
    if (n == 0)
        return {};
    std::vector<uint8_t> out;
    out.reserve(n);
    std::array<uint8_t, kBlock> ob;
    // The median of the squares (the square root keeps the order): a histogram of
    // 2^18 buckets in proportion to the rounded squares finds the bucket that holds it,
    // and only that bucket's whole numbers are sorted.
    constexpr int kKeys = 1 << 18;
    const float top = std::bit_cast<float>(topBits);
    const float scale = top > 0 ? static_cast<float>(kKeys - 1) / top : 0.0f;
    std::array<int, kBlock> key;
    auto keys = [&](std::size_t i0, std::size_t m) {
        const float *qb = q.get() + i0;
        for (std::size_t j = 0; j < m; ++j)
            key[j] = std::min(static_cast<int>(qb[j] * scale), kKeys - 1);
    };
    std::vector<uint32_t> count(kKeys, 0);
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t m = std::min(kBlock, n - i0);
        keys(i0, m);
        for (std::size_t j = 0; j < m; ++j)
            ++count[static_cast<std::size_t>(key[j])];
    }
    std::size_t rank = n / 2;
    int bucket = 0;
    while (rank >= count[static_cast<std::size_t>(bucket)])
        rank -= count[static_cast<std::size_t>(bucket++)];
    std::vector<uint64_t> in;
    in.reserve(count[static_cast<std::size_t>(bucket)]);
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t m = std::min(kBlock, n - i0);
        keys(i0, m);
        for (std::size_t j = 0; j < m; ++j)
            if (key[j] == bucket)
                in.push_back(px.square(i0 + j));
    }
    std::nth_element(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(rank), in.end());
    const double floor = std::sqrt(static_cast<double>(in[rank])) * fraction;
    if (!(floor >= 0)) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(std::sqrt(static_cast<double>(px.square(i))) > floor ? 1 : 0);
        return out;
    }
    if (floor * floor >= 0x1p40) { // above every square's root
        out.resize(n, 0);
        return out;
    }
    // sqrt(q) > floor for whole q is q > t, t the largest whole number whose root is not
    // above the floor.
    auto t = static_cast<uint64_t>(floor * floor);
    while (std::sqrt(static_cast<double>(t + 1)) <= floor)
        ++t;
    while (t > 0 && std::sqrt(static_cast<double>(t)) > floor)
        --t;
    // A square rounded above t's float is above t, one rounded below it is below; one
    // rounded to it is compared whole.
    const auto tf = static_cast<float>(t);
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t m = std::min(kBlock, n - i0);
        const float *qb = q.get() + i0;
        int tied = 0;
        for (std::size_t j = 0; j < m; ++j) {
            ob[j] = qb[j] > tf ? 1 : 0;
            tied |= qb[j] == tf ? 1 : 0;
        }
        if (tied)
            for (std::size_t j = 0; j < m; ++j)
                if (qb[j] == tf)
                    ob[j] = px.square(i0 + j) > t ? 1 : 0;
        out.insert(out.end(), ob.begin(), ob.begin() + static_cast<std::ptrdiff_t>(m));
    }
    return out;
}

} // namespace

std::vector<uint8_t> modulation_mask(const std::vector<std::vector<uint16_t>> &f, double fraction)
{
    return phase_mask(f, fraction, nullptr);
}

PhaseAndMask phase_and_mask(const std::vector<std::vector<uint16_t>> &f, double fraction)
{
    PhaseAndMask r;
    r.mask = phase_mask(f, fraction, &r.phase);
    return r;
}

} // namespace qx::tools::session
