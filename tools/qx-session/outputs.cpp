// What a session leaves in its output directory: the frames and the phase as PGM,
// PNG previews, report.html and session.json.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "preview.h"
#include "qx/common.h"
#include "report.h"
#include "session.h"

namespace qx::tools::session {
namespace {

namespace fs = std::filesystem;

// Writes bytes to a private scratch file, then lets the library copy it over path:
// a link in the output folder is followed only on the library's terms (never another
// user's in a shared folder), and the file is replaced in one step where it can be.
std::string replace_file(const fs::path &path, const std::string &bytes)
{
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    std::string scratch = (dir / "qx-session-XXXXXX").string();
    const int fd = mkstemp(scratch.data());
    if (fd < 0)
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    std::FILE *f = fdopen(fd, "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (f != nullptr ? std::fclose(f) == 0 : close(fd) == 0) && ok;
    const int rc = ok ? u_copy_file(scratch.c_str(), path.string().c_str()) : ERR_CANT_WRITE_FILE;
    fs::remove(scratch, ec);
    if (rc != 0)
        return "cannot replace " + path.string() + ": " + u_error_name(rc);
    return {};
}

std::string pgm(int w, int h, int maxval, const std::vector<uint16_t> &pixels)
{
    std::string out =
        "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    const std::size_t at = out.size();
    out.resize(at + pixels.size() * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) { // big-endian samples
        out[at + 2 * i] = static_cast<char>(pixels[i] >> 8);
        out[at + 2 * i + 1] = static_cast<char>(pixels[i] & 0xFF);
    }
    return out;
}

std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char b[8];
            (void)std::snprintf(b, sizeof b, "\\u%04x", c); // six characters fit
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A JSON number; NaN and the infinities have none.
std::string number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char b[32];
    (void)std::snprintf(b, sizeof b, "%.6g", v); // the buffer holds any %.6g number
    return b;
}

} // namespace

std::string write_outputs(const std::string &dir, const Result &r, const std::string &source)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return "cannot make " + dir + ": " + ec.message();
    const fs::path d(dir);
    std::vector<std::string> names;
    const int maxval = (1 << (r.bits > 8 ? r.bits : 8)) - 1;
    for (std::size_t n = 0; n < r.frames.size(); ++n) {
        const std::string name = "frame" + std::to_string(n + 1) + ".pgm";
        if (std::string e = replace_file(d / name, pgm(r.width, r.height, maxval, r.frames[n])); !e.empty())
            return e;
        names.push_back(name);
    }
    std::string phaseName;
    if (!r.phase.empty()) {
        // -pi..pi over the 16-bit range.
        std::vector<uint16_t> px(r.phase.size());
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<uint16_t>(std::lround((r.phase[i] + M_PI) / (2 * M_PI) * 65535.0));
        phaseName = "phase.pgm";
        if (std::string e = replace_file(d / phaseName, pgm(r.width, r.height, 65535, px)); !e.empty())
            return e;
    }
    // Previews: the first five frames (the phase's), the phase and the residual.
    Pictures pictures;
    std::vector<std::string> pngNames;
    auto preview = [&](const std::string &name, const Rgb &picture, std::string &into) -> std::string {
        into = png_encode(picture);
        if (into.empty())
            return {};
        pngNames.push_back(name);
        return replace_file(d / name, into);
    };
    const int bits = r.bits > 0 ? r.bits : 8;
    // The page shows frames small and maps larger: previews of a large camera are its
    // pictures shrunk (frames at most 512 pixels wide, maps with their bar 640), so
    // the page stays small at any size; the PGM files keep every pixel.
    const int fk = shrink_factor(r.width, 512), mk = shrink_factor(r.width + r.width / 8, 640);
    const Shrunk fsize = shrunk_size(r.width, r.height, fk), ms = shrunk_size(r.width, r.height, mk);
    for (std::size_t n = 0; n < r.frames.size() && n < 5; ++n) {
        pictures.frames.emplace_back();
        if (std::string e = preview("frame" + std::to_string(n + 1) + ".png",
                                    frame_picture(shrink_frame(r.frames[n], r.width, r.height, fk),
                                                  fsize.width, fsize.height, bits),
                                    pictures.frames.back());
            !e.empty())
            return e;
    }
    if (!r.phase.empty()) {
        pictures.phaseLo = -M_PI;
        pictures.phaseHi = M_PI;
        if (std::string e = preview("phase.png",
                                    map_picture(shrink_map(r.phase, r.width, r.height, mk, true), ms.width,
                                                ms.height, -M_PI, M_PI, true),
                                    pictures.phase);
            !e.empty())
            return e;
    }
    if (r.fit.ok) {
        // Symmetric about zero; a flat residual still gets a scale.
        double most = 0;
        for (float v : r.fit.residual)
            if (!std::isnan(v))
                most = std::max(most, static_cast<double>(std::fabs(v)));
        most = std::max(most, 0.01);
        pictures.residualLo = -most;
        pictures.residualHi = most;
        if (std::string e = preview("residual.png",
                                    map_picture(shrink_map(r.fit.residual, r.width, r.height, mk, false),
                                                ms.width, ms.height, -most, most, false),
                                    pictures.residual);
            !e.empty())
            return e;
    }
    std::ostringstream j;
    j << "{\n  \"source\": " << json_string(source) << ",\n  \"result\": " << r.result
      << ",\n  \"error\": " << json_string(u_error_name(r.result)) << ",\n  \"qx_ms\": " << r.qxMs
      << ",\n  \"wall_ms\": " << r.wallMs << ",\n  \"steps\": [\n";
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const Step &s = r.steps[i];
        j << "    {\"step\": " << json_string(s.name) << ", \"result\": " << s.result
          << ", \"error\": " << json_string(s.error) << ", \"skipped\": " << (s.skipped ? "true" : "false")
          << ", \"qx_ms\": " << s.ms << ", \"wall_ms\": " << s.wallMs
          << ", \"detail\": " << json_string(s.detail) << "}" << (i + 1 < r.steps.size() ? "," : "") << "\n";
    }
    j << "  ],\n  \"frames\": [";
    for (std::size_t i = 0; i < names.size(); ++i)
        j << (i ? ", " : "") << json_string(names[i]);
    j << "],\n  \"phase\": " << (phaseName.empty() ? "null" : json_string(phaseName));
    j << ",\n  \"previews\": [";
    for (std::size_t i = 0; i < pngNames.size(); ++i)
        j << (i ? ", " : "") << json_string(pngNames[i]);
    j << "],\n  \"png\": " << (png_available() ? "true" : "false");
    j << ",\n  \"ramp\": " << (r.rampName.empty() ? "null" : json_string(r.rampName));
    j << ",\n  \"wavelength_nm\": " << number(r.wavelengthNm) << ",\n  \"fit\": ";
    if (r.fit.ok) {
        const SurfaceFit &f = r.fit;
        j << "{\"tilt_x_fringes\": " << number(f.tiltX) << ", \"tilt_y_fringes\": " << number(f.tiltY)
          << ", \"curvature_fringes\": " << number(f.curvature)
          << ", \"step_nm\": " << (f.stepColumn >= 0 ? number(f.stepNm) : "null")
          << ", \"step_column\": " << (f.stepColumn >= 0 ? std::to_string(f.stepColumn) : "null")
          << ", \"residual_rms_nm\": " << number(f.residualRmsNm)
          << ", \"residual_pv_nm\": " << number(f.residualPvNm) << ", \"valid_pixels\": " << f.validPixels
          << "}";
    } else {
        j << "null";
    }
    j << ",\n  \"report\": \"report.html\"\n}\n";
    if (std::string e = replace_file(d / "report.html", report_html(r, source, pictures)); !e.empty())
        return e;
    return replace_file(d / "session.json", j.str());
}

} // namespace qx::tools::session
