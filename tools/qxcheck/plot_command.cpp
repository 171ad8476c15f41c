// qxcheck plot FILE [-o OUT.svg]: draws a ramp data file as an SVG picture, on
// standard output or into OUT, which is replaced only by a complete picture.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>

#include "commands.h"
#include "qx/qx.h"
#include "ramp_plot.h"

namespace qx::tools::check {
namespace {

bool write_all(std::FILE *f, const std::string &text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
           !std::ferror(f);
}

// Writes text to a scratch file, then lets the library copy it over out in one
// step (a link stays a link; a failed write leaves out as it was).
int write_picture(const char *out, const std::string &svg)
{
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = ".";
    std::random_device rd;
    std::string scratch;
    std::FILE *f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; ++attempt) {
        scratch = (dir / ("qxcheck-plot-" + std::to_string(rd()) + ".svg")).string();
        f = std::fopen(scratch.c_str(), "wx");
    }
    if (!f) {
        // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", scratch.c_str(), std::strerror(errno));
        return 1;
    }
    bool written = write_all(f, svg);
    int err = errno;
    written = (std::fclose(f) == 0) && written;
    int rc = written ? u_copy_file(scratch.c_str(), out) : ERR_CANT_WRITE_FILE;
    // the scratch file is only left behind if its removal fails
    (void)std::remove(scratch.c_str());
    if (!written) {
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", scratch.c_str(), std::strerror(err));
        return 1;
    }
    if (rc != 0) {
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", out, u_error_name(rc));
        return 1;
    }
    return 0;
}

} // namespace

int run_plot(int argc, char **argv)
{
    const char *file = nullptr;
    const char *out = nullptr;
    if (!file_and_option(argc, argv, "-o", &file, &out))
        return 2;
    rr_ramp_hdr_t hdr;
    uint16_t *points = nullptr;
    int rc = rr_read_ramp_file(file, &hdr, &points);
    if (rc != 0) {
        (void)std::fprintf(stderr, "qxcheck: %s: %s\n", file, u_error_name(rc));
        return 1;
    }
    std::span<const uint16_t> data;
    if (points && hdr.nPoints > 0)
        data = {points, static_cast<std::size_t>(hdr.nPoints)};
    std::string svg = ramp_svg(file, hdr, data);
    u_free_hook(points);
    if (out)
        return write_picture(out, svg);
    if (!write_all(stdout, svg)) {
        (void)std::fprintf(stderr, "qxcheck: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace qx::tools::check
