// Builds the SVG of a ramp as text; no drawing library is needed for SVG.
#include "ramp_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qx::tools::check {
namespace {

// Geometry of the picture, in SVG user units.
constexpr double kWidth = 900, kHeight = 480;
// The right margin holds the offset line's label, beside the curve's end.
constexpr double kLeft = 80, kRight = 90, kTop = 30, kPlotHeight = 330;
constexpr double kPlotWidth = kWidth - kLeft - kRight;

void append(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0)
        out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

// Maps point indices to time (ms, from the sample clock in kHz) or, without a
// usable clock, to the index itself, and values to the plot's y.
struct Scale {
    double xMax;     // largest x value (time or index)
    double perIndex; // x units per point
    double vMin, vMax;
    bool timed;

    double x(double index) const { return kLeft + (xMax > 0 ? index * perIndex / xMax : 0) * kPlotWidth; }
    double y(double value) const { return kTop + (vMax - value) / (vMax - vMin) * kPlotHeight; }
};

Scale make_scale(const rr_ramp_hdr_t &hdr, std::span<const uint16_t> points)
{
    Scale s{};
    s.timed = std::isfinite(hdr.sampleClkFreq) && hdr.sampleClkFreq > 0;
    s.perIndex = s.timed ? 1.0 / hdr.sampleClkFreq : 1.0;
    s.xMax = points.size() > 1 ? static_cast<double>(points.size() - 1) * s.perIndex : 0;
    double lo = hdr.offset, hi = hdr.offset;
    if (!points.empty()) {
        auto [mn, mx] = std::minmax_element(points.begin(), points.end());
        lo = std::min<double>(lo, *mn);
        hi = std::max<double>(hi, *mx);
    }
    if (hi - lo < 1) {
        lo -= 1;
        hi += 1;
    }
    // A margin above and below, but not beyond what a point can hold.
    double pad = (hi - lo) * 0.04;
    s.vMin = lo >= 0 ? std::max(lo - pad, 0.0) : lo - pad;
    s.vMax = hi <= 65535 ? std::min(hi + pad, 65535.0) : hi + pad;
    return s;
}

// A tick value's text with as many decimals as the step between ticks needs.
std::string tick_text(double v, double step)
{
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 9);
    char buf[64];
    // a plot's ticks are short numbers; a longer text would be cut at the buffer's end
    (void)std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < step * 1e-9 ? 0.0 : v);
    return buf;
}

void axes(std::string &out, const Scale &s, const char *xLabel, const char *yLabel)
{
    // The values at the area's top and bottom edges, so readers can map back.
    append(out,
           "<rect class=\"plot-area\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
           "data-value-top=\"%.17g\" data-value-bottom=\"%.17g\" fill=\"none\" stroke=\"#444\"/>\n",
           kLeft, kTop, kPlotWidth, kPlotHeight, s.vMax, s.vMin);
    const double bottom = kTop + kPlotHeight;
    const double yStep = tick_step(s.vMin, s.vMax);
    for (double v : nice_ticks(s.vMin, s.vMax)) {
        const double y = s.y(v);
        append(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#ddd\"/>\n", kLeft, y,
               kLeft + kPlotWidth, y);
        append(out, "<text class=\"y-tick\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n", kLeft - 6,
               y + 4, tick_text(v, yStep).c_str());
    }
    if (s.xMax > 0) {
        const double xStep = tick_step(0, s.xMax);
        for (double v : nice_ticks(0, s.xMax)) {
            const double x = kLeft + v / s.xMax * kPlotWidth;
            append(out, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#444\"/>\n", x,
                   bottom, x, bottom + 4);
            append(out, "<text class=\"x-tick\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", x,
                   bottom + 17, tick_text(v, xStep).c_str());
        }
    }
    append(out, "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", kLeft + kPlotWidth / 2,
           bottom + 34, xLabel);
    append(out,
           "<text x=\"16\" y=\"%.2f\" text-anchor=\"middle\" transform=\"rotate(-90 16 %.2f)\">%s</text>\n",
           kTop + kPlotHeight / 2, kTop + kPlotHeight / 2, yLabel);
}

// The trigger window and the lead-in before it and lead-out after it, when the
// header's window lies within the points.
void regions(std::string &out, const rr_ramp_hdr_t &hdr, const Scale &s, std::size_t n)
{
    if (n == 0 || hdr.trigStartAddr < 0 || hdr.trigEndAddr < hdr.trigStartAddr ||
        static_cast<std::size_t>(hdr.trigEndAddr) >= n)
        return;
    const double x0 = s.x(0), xs = s.x(hdr.trigStartAddr), xe = s.x(hdr.trigEndAddr),
                 x1 = s.x(static_cast<double>(n - 1));
    auto band = [&](const char *cls, double a, double b, const char *fill, const char *label) {
        append(out,
               "<rect class=\"%s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n"
               "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" fill=\"#555\">%s</text>\n",
               cls, a, kTop, std::max(b - a, 0.0), kPlotHeight, fill, (a + b) / 2, kTop - 8, label);
    };
    if (xs > x0)
        band("lead-in", x0, xs, "#f3efe4", "lead-in");
    band("trigger-window", xs, xe, "#e2f0e2", "trigger window");
    if (x1 > xe)
        band("lead-out", xe, x1, "#f3efe4", "lead-out");
}

// A ramp without points is played by the device itself (a wave monitor's tuning
// ramp): the picture shows what was swept when that is known (the laser's frequency
// against time, a mark at each frame), else says that there is nothing to draw.
void no_points(std::string &out, const rr_ramp_hdr_t &hdr, const Sweep *sweep)
{
    if (sweep == nullptr || !(sweep->rangeMHz > 0) || sweep->frames < 1 || !(sweep->cameraRateHz > 0)) {
        append(
            out,
            "<rect class=\"no-points\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"#f6f6f6\" "
            "stroke=\"#bbb\" stroke-dasharray=\"4 3\"/>\n<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\" "
            "fill=\"#555\">no points: the device plays this ramp itself (%d buckets at %g Hz)</text>\n",
            kLeft, kTop, kPlotWidth, kPlotHeight, kLeft + kPlotWidth / 2, kTop + kPlotHeight / 2,
            hdr.nBuckets, static_cast<double>(hdr.cameraRate));
        return;
    }
    // Frame k is grabbed at k / rate; the sweep runs linearly over the frames.
    Scale s{};
    s.timed = true;
    s.xMax = sweep->frames / sweep->cameraRateHz * 1000.0;
    s.perIndex = 1;
    s.vMin = 0;
    s.vMax = sweep->rangeMHz * 1.04;
    axes(out, s, "time (ms, from the camera rate)", "laser frequency change (MHz)");
    const double x1 = kLeft + kPlotWidth, y0 = s.y(0), y1 = s.y(sweep->rangeMHz);
    append(out,
           "<polyline class=\"sweep\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.5\" "
           "points=\"%.2f,%.2f %.2f,%.2f\"/>\n",
           kLeft, y0, x1, y1);
    const int marks = sweep->frames <= 60 ? sweep->frames : 0; // more would hide the line
    for (int k = 0; k < marks; ++k) {
        const double f = static_cast<double>(k) / sweep->frames;
        append(out, "<circle class=\"frame\" cx=\"%.2f\" cy=\"%.2f\" r=\"1.6\" fill=\"#c33\"/>\n",
               kLeft + f * kPlotWidth, y0 + f * (y1 - y0));
    }
    append(out,
           "<text x=\"%.2f\" y=\"%.2f\" fill=\"#555\">swept by the device: %g MHz over %d frames at %g Hz "
           "%s</text>\n",
           kLeft + 8, kTop + 16, sweep->rangeMHz, sweep->frames, sweep->cameraRateHz,
           marks > 0 ? "(a mark a frame)" : "");
}

void caption(std::string &out, std::string_view name, const rr_ramp_hdr_t &hdr)
{
    const double y = kTop + kPlotHeight + 60;
    append(out, "<text class=\"caption\" x=\"%.2f\" y=\"%.2f\" font-weight=\"bold\">", kLeft, y);
    out += markup_escaped(name);
    out += "</text>\n";
    append(out,
           "<text class=\"caption\" x=\"%.2f\" y=\"%.2f\">rampType %d, pztID %d, rampID %d, nPoints %d, "
           "sampleClkFreq %g kHz, cameraRate %g Hz</text>\n",
           kLeft, y + 20, hdr.rampType, hdr.pztID, hdr.rampID, hdr.nPoints,
           static_cast<double>(hdr.sampleClkFreq), static_cast<double>(hdr.cameraRate));
    append(out,
           "<text class=\"caption\" x=\"%.2f\" y=\"%.2f\">scanLen %g um, rampSlope %g nm/frame, nBuckets %d, "
           "offset %d, trigger %d to %d, polar %c</text>\n",
           kLeft, y + 40, static_cast<double>(hdr.scanLen), static_cast<double>(hdr.rampSlope), hdr.nBuckets,
           hdr.offset, hdr.trigStartAddr, hdr.trigEndAddr,
           (hdr.polar > 0x20 && hdr.polar < 0x7f && hdr.polar != '<' && hdr.polar != '&') ? hdr.polar : '?');
}

} // namespace

double tick_step(double lo, double hi, int most)
{
    if (!(hi > lo) || !std::isfinite(hi - lo) || most < 2)
        return 1;
    const double raw = (hi - lo) / (most - 1);
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (decade * m >= raw * (1 - 1e-9))
            return decade * m;
    return decade * 10;
}

std::vector<double> nice_ticks(double lo, double hi, int most)
{
    std::vector<double> out;
    if (!(hi >= lo) || !std::isfinite(hi - lo))
        return out;
    if (hi == lo)
        return {lo};
    const double step = tick_step(lo, hi, most);
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1)
        out.push_back(k * step);
    return out;
}

std::vector<std::size_t> plot_indices(std::span<const uint16_t> points)
{
    std::vector<std::size_t> out;
    const std::size_t n = points.size();
    if (n <= kPlotMaxPoints) {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = i;
        return out;
    }
    const std::size_t runs = kPlotMaxPoints / 2;
    out.reserve(kPlotMaxPoints);
    for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t begin = r * n / runs, end = (r + 1) * n / runs;
        auto first = points.begin() + static_cast<std::ptrdiff_t>(begin);
        auto [mn, mx] = std::minmax_element(first, points.begin() + static_cast<std::ptrdiff_t>(end));
        std::size_t a = static_cast<std::size_t>(mn - points.begin());
        std::size_t b = static_cast<std::size_t>(mx - points.begin());
        if (a > b)
            std::swap(a, b);
        out.push_back(a);
        if (b != a)
            out.push_back(b);
    }
    return out;
}

std::string markup_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? '?' : c;
        }
    }
    return out;
}

std::string ramp_svg(std::string_view name, const rr_ramp_hdr_t &hdr, std::span<const uint16_t> points,
                     const Sweep *sweep)
{
    const Scale s = make_scale(hdr, points);
    std::string out;
    out.reserve(std::size_t{64} * 1024);
    append(
        out,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
        "font-family=\"sans-serif\" font-size=\"12\">\n"
        "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
        kWidth, kHeight, kWidth, kHeight);
    if (points.empty()) {
        no_points(out, hdr, sweep);
        caption(out, name, hdr);
        out += "</svg>\n";
        return out;
    }
    regions(out, hdr, s, points.size());
    axes(out, s, s.timed ? "time (ms, from the sample clock)" : "point index (no sample clock)",
         "point value");
    const double yo = s.y(hdr.offset);
    // The label in the right margin, beside the line's end: never over the curve.
    append(out,
           "<line class=\"offset\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#c33\" "
           "stroke-dasharray=\"6 4\"/>\n<text class=\"offset-label\" x=\"%.2f\" y=\"%.2f\" "
           "text-anchor=\"start\" fill=\"#c33\">offset %d</text>\n",
           kLeft, yo, kLeft + kPlotWidth, yo, kLeft + kPlotWidth + 6, yo + 4, hdr.offset);
    out += "<polyline class=\"ramp\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1.2\" points=\"";
    bool first = true;
    for (std::size_t i : plot_indices(points)) {
        append(out, first ? "%.2f,%.2f" : " %.2f,%.2f", s.x(static_cast<double>(i)), s.y(points[i]));
        first = false;
    }
    out += "\"/>\n";
    if (points.size() == 1)
        append(out, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"#1f4e9c\"/>\n", s.x(0), s.y(points[0]));
    caption(out, name, hdr);
    out += "</svg>\n";
    return out;
}

} // namespace qx::tools::check
