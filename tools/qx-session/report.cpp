/*
 * Builds the session's HTML report as one string. report_html walks a Result in order: summary,
 * step table, the ramp's SVG, up to five frames, the phase and residual maps, then the fit's
 * numbers. Every picture is embedded by image as a base64 data: URI. PNGs and colour-scale ranges
 * arrive ready-made in Pictures, and an empty PNG is replaced by figure's placeholder box. Every
 * session-supplied text passes through markup_escaped, and the markup's classes are those defined
 * in style.
 */
#include "report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <span>

#include "qx/common.h"
#include "ramp_plot.h"

namespace qx::tools::session {
namespace {

using qx::tools::check::markup_escaped;

// An inline img whose src carries the bytes as a data: URI, so the page needs no file beside it.
// Only alt is escaped; mime and cls go in as given, and every caller here passes a literal.
std::string image(std::string_view mime, std::string_view bytes, std::string_view alt, std::string_view cls)
{
    return "<img class=\"" + std::string(cls) + "\" alt=\"" + markup_escaped(alt) +
           "\" src=\"data:" + std::string(mime) + ";base64," + base64(bytes) + "\">";
}

// Text of several lines (a failed step's messages) for an element whose white-space
// is pre-line: escaped, one "\n" at each line end, none at the end.
std::string html_lines(const std::string &text)
{
    // Lines are joined, not ended, by "\n". For example, "a\r\nb\n" comes back from indented as
    // "a\nb\n"; the loop adds "a", then "\n" and "b", so the cell holds "a\nb". An empty detail
    // gives an empty cell.
    std::string out;
    const std::string all = indented(text, ""); // every line "\n"-ended
    for (std::size_t at = 0; at < all.size();) {
        // indented ends every line with "\n", so find always succeeds here and end is never npos.
        const std::size_t end = all.find('\n', at);
        if (!out.empty())
            out += '\n';
        out += markup_escaped(std::string_view(all).substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A picture with its caption, or why there is none.
std::string figure(const std::string &png, const std::string &caption, const char *cls)
{
    // An empty PNG (none encoded) becomes a dashed box as wide as a frame picture instead of a
    // broken image.
    std::string out = "<figure>";
    out += png.empty() ? "<div class=\"none\">no PNG encoder in this build</div>"
                       : image("image/png", png, caption, cls);
    return out + "<figcaption>" + markup_escaped(caption) + "</figcaption></figure>\n";
}

// A map with its colour bar's values beside the bar: five, evenly spaced from hi at
// the bar's top to lo at its foot, as the bar's colours run.
std::string map_figure(const std::string &png, const std::string &caption, double lo, double hi,
                       const char *unit)
{
    // Without a picture there is no bar to label, so the plain placeholder figure is used.
    if (png.empty())
        return figure(png, caption, "map");
    std::string out = "<figure><div class=\"scaled\">" + image("image/png", png, caption, "map") +
                      "<div class=\"ticks\" aria-hidden=\"true\">";
    // Five labels at i/4 of the way down: with lo -1 and hi 3 they read 3, 2, 1, 0, -1. The .ticks
    // flex column spreads them from the bar's top to its foot.
    for (int i = 0; i <= 4; ++i)
        out += text("<span>%.3g</span>", hi - (hi - lo) * i / 4);
    out += text("</div></div><figcaption>%s (bar values in %s)</figcaption></figure>\n",
                markup_escaped(caption).c_str(), unit);
    return out;
}

// Inline stylesheet, since the page's policy loads none from outside. td.detail's pre-line is what
// turns html_lines' "\n" into visible breaks.
const char *style = R"(body{font-family:sans-serif;margin:24px;color:#222;max-width:1100px}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em;border-bottom:1px solid #ccc}
table{border-collapse:collapse}td,th{padding:2px 10px;text-align:left;vertical-align:top}
th{border-bottom:1px solid #888}td:first-child{white-space:nowrap}td.num{text-align:right;font-variant-numeric:tabular-nums}
tr.failed td{background:#fde2e2}td.detail{white-space:pre-line}tr.skipped td{color:#888}
figure{display:inline-block;margin:6px 12px 6px 0}figcaption{font-size:.85em;color:#555}
img.frame{width:240px;image-rendering:pixelated;border:1px solid #ccc}
img.map{width:420px;image-rendering:pixelated;border:1px solid #ccc}
.scaled{display:flex;align-items:stretch}.ticks{display:flex;flex-direction:column;justify-content:space-between;
font-size:.75em;color:#333;padding-left:3px;line-height:1;margin:-.35em 0}
img.ramp{max-width:100%;border:1px solid #ccc}.ok{color:#176117}.bad{color:#a11}
.none{width:240px;height:60px;border:1px dashed #aaa;color:#888;padding:8px})";

} // namespace

std::string base64(std::string_view bytes)
{
    // The standard base64 alphabet. The reserve below is the exact output length, padding
    // included.
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Whole three-byte groups give four digits each. The test i + 2 < size stops before a tail of
    // one or two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // A tail is padded with "=". For example, "Ma" gives 0x4D6100, digits 19, 22 and 4 and then
    // "=", i.e. "TWE=". A single leftover byte gets two "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string report_html(const Result &r, const std::string &source, const Pictures &p)
{
    // The Content-Security-Policy allows only data: images and the inline style, so a viewer
    // fetches nothing beyond the file.
    std::string o =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        // Nothing outside the page may load: pictures are data: URIs.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
        "style-src 'unsafe-inline'\">\n<title>qx-session: " +
        markup_escaped(source) + "</title>\n<style>" + style + "</style></head><body>\n";
    o += "<h1>qx-session on " + markup_escaped(source) + "</h1>\n";
    // The first step is open acquisition. When it succeeded, its detail names the system, board,
    // camera and grabber, and is shown under the heading.
    if (!r.steps.empty() && r.steps.front().result == 0 && !r.steps.front().detail.empty())
        o += "<p class=\"instrument\">" + markup_escaped(r.steps.front().detail) + "</p>\n";
    o += r.result == 0 ? "<p class=\"ok\">Every step succeeded.</p>\n"
                       : "<p class=\"bad\">Failed: " + markup_escaped(failure_summary(r, ": ")) + "</p>\n";
    o += text("<p>%.1f ms on the qx clock, %.1f ms real.</p>\n", r.qxMs, r.wallMs);

    o += "<h2>Steps</h2>\n<table class=\"steps\"><tr><th>step</th><th>result</th><th>qx ms</th><th>real "
         "ms</th><th>detail</th></tr>\n";
    for (const Step &s : r.steps) {
        // Skipped is tested first, since a skipped step keeps result 0. The class picks the row's
        // colour from style.
        const char *cls = s.skipped ? "skipped" : s.result != 0 ? "failed" : "ok";
        o += text("<tr class=\"%s\"><td>", cls) + markup_escaped(s.name) + "</td><td>" +
             markup_escaped(s.skipped ? "skipped" : s.error) + "</td>";
        o += text("<td class=\"num\">%.1f</td><td class=\"num\">%.1f</td>", s.ms, s.wallMs);
        // Every row shows its detail here, failed or not, unlike the printed step_row table.
        o += "<td class=\"detail\">" + html_lines(s.detail) + "</td></tr>\n";
    }
    o += "</table>\n";

    if (!r.rampName.empty()) {
        o += "<h2>Ramp played</h2>\n";
        const std::span<const uint16_t> points(r.rampPoints);
        qx::tools::check::Sweep sweep;
        sweep.rangeMHz = r.sweepMHz;
        // The frame count comes from the grabbed frames when there are any, else from the ramp
        // header's bucket count. This way the plot's sweep still has a value when grabbing never
        // ran.
        sweep.frames = r.frames.empty() ? r.rampHeader.nBuckets : static_cast<int>(r.frames.size());
        sweep.cameraRateHz = r.rampHeader.cameraRate;
        o += "<figure>" + image("image/svg+xml",
                                qx::tools::check::ramp_svg(r.rampName, r.rampHeader, points, &sweep),
                                r.rampName, "ramp");
        o += "<figcaption>" + markup_escaped(r.rampName) +
             (points.empty() ? " (no points: played by the device itself)" : "") + "</figcaption></figure>\n";
    }

    if (!r.frames.empty()) {
        o += "<h2>Frames</h2>\n";
        if (!r.simulatedCamera.empty())
            o += "<p class=\"camera\">Camera simulated " + markup_escaped(r.simulatedCamera) + ".</p>\n";
        // At most five frames are shown. A frame with no PNG in p (p.frames shorter than r.frames)
        // gets the placeholder.
        for (std::size_t i = 0; i < r.frames.size() && i < 5; ++i)
            o += figure(i < p.frames.size() ? p.frames[i] : std::string(),
                        text("frame %zu (%dx%d, %d bits)", i + 1, r.width, r.height, r.bits), "frame");
        if (r.frames.size() > 5)
            o += text("<p>The first five of %zu frames.</p>\n", r.frames.size());
    }

    if (!r.phase.empty()) {
        o += "<h2>Phase and surface</h2>\n";
        o += map_figure(p.phase,
                        text("wrapped phase, colour scale %.2f to %.2f rad (bar at the right, foot low)",
                             p.phaseLo, p.phaseHi),
                        p.phaseLo, p.phaseHi, "rad");
        // The residual map exists only once the fit succeeded.
        if (r.fit.ok)
            o += map_figure(
                p.residual,
                text("residual after the fit, colour scale %.3g to %.3g nm", p.residualLo, p.residualHi),
                p.residualLo, p.residualHi, "nm");
    }
    if (r.fit.ok) {
        const SurfaceFit &f = r.fit;
        o += "<table class=\"fit\">\n";
        o += text("<tr><td>tilt x</td><td class=\"num\">%.4f</td><td>fringes across the width</td></tr>\n",
                  f.tiltX);
        o += text("<tr><td>tilt y</td><td class=\"num\">%.4f</td><td>fringes across the height</td></tr>\n",
                  f.tiltY);
        o += text(
            "<tr><td>curvature</td><td class=\"num\">%.4f</td><td>fringes from centre to corner</td></tr>\n",
            f.curvature);
        // A negative stepColumn means the fit found no step, and its row is left out.
        if (f.stepColumn >= 0)
            o += text("<tr><td>step</td><td class=\"num\">%.2f</td><td>nm, from column %d on</td></tr>\n",
                      f.stepNm, f.stepColumn);
        o += text("<tr><td>residual</td><td class=\"num\">%.3f</td><td>nm RMS (%.3f nm peak to valley, %d "
                  "pixels)</td></tr>\n",
                  f.residualRmsNm, f.residualPvNm, f.validPixels);
        o += text("<tr><td>wavelength</td><td class=\"num\">%.1f</td><td>nm</td></tr>\n", r.wavelengthNm);
        o += "</table>\n";
    }
    o += "</body></html>\n";
    return o;
}

} // namespace qx::tools::session
