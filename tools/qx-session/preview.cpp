/*
 * Turns session data into 8-bit RGB pictures and PNG bytes. Large data is first cut down with
 * shrink_factor and shrunk_size, then averaged block by block by shrink_frame or shrink_map.
 * frame_picture draws a frame in grey scaled to its bit depth; map_picture colours a map through a
 * diverging or a cyclic scale and adds a scale bar beside it. png_encode turns any picture into
 * file bytes, and only in builds with QX_SESSION_PNG; in others it returns an empty string.
 */
#include "preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if QX_SESSION_PNG
#include "../png_encode.h"
#endif

namespace qx::tools::session {
namespace {

using Colour = std::array<double, 3>;

// Per-channel linear interpolation: t = 0 gives a, t = 1 gives b.
Colour mix(const Colour &a, const Colour &b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// Linear through evenly spaced stops, t in 0..1.
template <std::size_t N> Colour through(const std::array<Colour, N> &stops, double t)
{
    // With N = 5 and t = 0.6 the position is 2.4, so stops 2 and 3 are mixed at 0.4.
    t = std::clamp(t, 0.0, 1.0) * (N - 1);
    // The min keeps t = 1 (position N-1) on the last pair at weight 1.0, so stops[N] is never
    // read.
    const std::size_t i = std::min(static_cast<std::size_t>(t), N - 2);
    return mix(stops[i], stops[i + 1], t - static_cast<double>(i));
}

// A residual: blue below zero, white at it, red above.
Colour diverging(double t)
{
    // With lo and hi symmetric about zero, a value of zero maps to t = 0.5, which is exactly the
    // near-white middle stop.
    static constexpr std::array<Colour, 5> stops{
        {{0.13, 0.25, 0.60}, {0.55, 0.70, 0.90}, {0.97, 0.97, 0.97}, {0.95, 0.62, 0.50}, {0.70, 0.10, 0.15}}};
    return through(stops, t);
}

// Phase: a scale whose ends meet, so a wrap shows no edge.
Colour cyclic(double t)
{
    // The first and last stops are equal, so -pi (t = 0) and pi (t = 1) get the same colour.
    static constexpr std::array<Colour, 7> stops{{{0.85, 0.30, 0.30},
                                                  {0.90, 0.75, 0.30},
                                                  {0.40, 0.80, 0.40},
                                                  {0.30, 0.75, 0.85},
                                                  {0.30, 0.40, 0.85},
                                                  {0.75, 0.35, 0.80},
                                                  {0.85, 0.30, 0.30}}};
    return through(stops, t);
}

void put(Rgb &p, int x, int y, const Colour &c)
{
    // Row-major at 3 bytes a pixel; there is no bounds check, so callers keep x and y inside the
    // picture.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x)) * 3;
    for (int k = 0; k < 3; ++k)
        p.pixels[at + static_cast<std::size_t>(k)] =
            static_cast<uint8_t>(std::lround(std::clamp(c[k], 0.0, 1.0) * 255));
}

} // namespace

bool png_available()
{
    return QX_SESSION_PNG != 0;
}

std::string png_encode(const Rgb &p)
{
#if QX_SESSION_PNG
    // An empty picture, or a buffer whose size is not width*height*3, gives no PNG.
    if (p.width <= 0 || p.height <= 0 ||
        p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3)
        return {};
    // One pointer per row into the picture's own buffer, as the encoder takes rows; const_cast
    // only matches its pointer type.
    std::vector<png_bytep> rows(static_cast<std::size_t>(p.height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(p.pixels.data() + y * static_cast<std::size_t>(p.width) * 3);
    std::string out;
    return qx::tools::png_encode_rows(rows.data(), p.width, p.height, PNG_COLOR_TYPE_RGB, &out)
               ? out
               : std::string();
#else
    (void)p;
    return {};
#endif
}

Rgb frame_picture(std::span<const uint16_t> pixels, int w, int h, int bits)
{
    Rgb p{w, h, std::vector<uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)};
    // full is 2^bits - 1, with bits clamped to 1..16; for 12 bits it is 4095, so a pixel of 2048
    // becomes about 0.5, grey 128.
    const double full = std::ldexp(1.0, std::clamp(bits, 1, 16)) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                    static_cast<std::size_t>(x)] /
                             full;
            put(p, x, y, {v, v, v});
        }
    return p;
}

Rgb map_picture(std::span<const float> values, int w, int h, double lo, double hi, bool isCyclic)
{
    // The bar: a gap, then a strip a tenth of the width (at least 8 pixels).
    const int gap = std::max(4, w / 40), bar = std::max(8, w / 10);
    // For w = 400 the gap is 10 and the bar 40, giving a picture 450 wide; the white fill leaves
    // the gap white.
    Rgb p{w + gap + bar, h, {}};
    p.pixels.assign(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(h) * 3, 255);
    // When hi is not above lo the span falls back to 1, so there is no division by zero.
    const double span = hi > lo ? hi - lo : 1;
    auto colour = [&](double t) { return isCyclic ? cyclic(t) : diverging(t); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = values[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                   static_cast<std::size_t>(x)];
            put(p, x, y, std::isnan(v) ? Colour{0.5, 0.5, 0.5} : colour((v - lo) / span));
        }
        // The bar's top row is t = 1 (hi) and its bottom row t = 0 (lo); a single-row map gets the
        // middle colour.
        const Colour c = colour(h > 1 ? 1.0 - static_cast<double>(y) / (h - 1) : 0.5);
        for (int x = w + gap; x < p.width; ++x)
            put(p, x, y, c);
    }
    return p;
}

int shrink_factor(int width, int most)
{
    // A most of zero or less cannot be met, and it yields 1 instead of a division by zero.
    if (width <= most || most <= 0)
        return 1;
    // Ceiling division, so the result fits: width 1300 with most 512 gives k = 3, i.e. 434 pixels.
    return (width + most - 1) / most;
}

Shrunk shrunk_size(int width, int height, int k)
{
    k = std::max(k, 1);
    // Ceilings keep the partial blocks at the edges: 1300 x 1000 with k = 3 gives 434 x 334.
    return {(width + k - 1) / k, (height + k - 1) / k};
}

namespace {

// Calls add(block x, block y, source index) for every source pixel.
template <typename Add> void blocks(int width, int height, int k, Add add)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            add(x / k, y / k,
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
}

} // namespace

std::vector<uint16_t> shrink_frame(std::span<const uint16_t> pixels, int width, int height, int k)
{
    k = std::max(k, 1);
    const Shrunk o = shrunk_size(width, height, k);
    const std::size_t n = static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height);
    std::vector<uint32_t> sum(n, 0), count(n, 0);
    blocks(width, height, k, [&](int bx, int by, std::size_t i) {
        const std::size_t at =
            static_cast<std::size_t>(by) * static_cast<std::size_t>(o.width) + static_cast<std::size_t>(bx);
        sum[at] += pixels[i];
        ++count[at];
    });
    std::vector<uint16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>((sum[i] + count[i] / 2) / std::max(count[i], 1u));
    return out;
}

std::vector<float> shrink_map(std::span<const float> values, int width, int height, int k, bool isCyclic)
{
    k = std::max(k, 1);
    const Shrunk o = shrunk_size(width, height, k);
    const std::size_t n = static_cast<std::size_t>(o.width) * static_cast<std::size_t>(o.height);
    std::vector<double> a(n, 0), b(n, 0);
    std::vector<uint32_t> count(n, 0);
    blocks(width, height, k, [&](int bx, int by, std::size_t i) {
        const float v = values[i];
        if (std::isnan(v))
            return;
        const std::size_t at =
            static_cast<std::size_t>(by) * static_cast<std::size_t>(o.width) + static_cast<std::size_t>(bx);
        if (isCyclic) {
            // Angles are summed as unit vectors, so that 3.1 and -3.1 average to about pi and not
            // to 0.
            a[at] += std::cos(v);
            b[at] += std::sin(v);
        } else {
            a[at] += v;
        }
        ++count[at];
    });
    // Blocks whose every value was NaN keep NaN and are drawn grey.
    std::vector<float> out(n, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < n; ++i)
        if (count[i] > 0)
            out[i] = static_cast<float>(isCyclic ? std::atan2(b[i], a[i]) : a[i] / count[i]);
    return out;
}

} // namespace qx::tools::session
