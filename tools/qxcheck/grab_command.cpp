// qxcheck grab --frames N --out DIR [--cal FILE] [--timeout SECONDS]: starts the
// acquisition from the configuration (the calibration, the frame-grabber library and
// its ZoDer.ini as qx finds them), grabs N frames with pl_grab_frames and writes them
// as DIR/frame1.pgm ... (16-bit PGM when the pixels are deeper than 8 bits) and the
// first whole frame as DIR/preview.png.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if QXCHECK_PNG
#include "../png_encode.h"
#endif
#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "commands.h"
#include "qx/qx.h"

namespace qx::tools::check {

namespace {

struct Options {
    long frames = 5;
    std::string out;
    const char *cal = nullptr;
    double timeout = 5;
};

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *v = argv[++i];
        char *end = nullptr;
        if (a == "--frames") {
            o->frames = std::strtol(v, &end, 10);
            if (*end != '\0' || o->frames < 1 || o->frames > 100000)
                return false;
        } else if (a == "--out") {
            o->out = v;
        } else if (a == "--cal") {
            o->cal = v;
        } else if (a == "--timeout") {
            o->timeout = std::strtod(v, &end);
            if (*end != '\0' || !(o->timeout > 0) || o->timeout > 3600)
                return false;
        } else {
            return false;
        }
    }
    return !o->out.empty();
}

// A frame as a binary PGM; two bytes a pixel are written most significant first.
bool write_pgm(const std::string &path, const std::vector<uint8_t> &pixels, int width, int height, int bits)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const int bytes = bits > 8 ? 2 : 1;
    const bool header = std::fprintf(f, "P5\n%d %d\n%d\n", width, height, (1 << bits) - 1) > 0;
    bool ok = true;
    if (bytes == 1) {
        ok = std::fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
    } else {
        std::vector<uint8_t> be(pixels.size());
        for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) { // the frame's pixels are little-endian
            be[i] = pixels[i + 1];
            be[i + 1] = pixels[i];
        }
        ok = std::fwrite(be.data(), 1, be.size(), f) == be.size();
    }
    return std::fclose(f) == 0 && header && ok;
}

// The frame in 8-bit grey (the top 8 of its bits) as a PNG; false without libpng.
bool write_preview(const std::string &path, const std::vector<uint8_t> &pixels, int width, int height,
                   int bits)
{
#if QXCHECK_PNG
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<uint8_t> grey(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (bits <= 8) {
            grey[i] = pixels[i];
        } else {
            const unsigned v = pixels[2 * i] | (pixels[2 * i + 1] << 8);
            grey[i] = static_cast<uint8_t>(std::min(v >> (bits - 8), 255u));
        }
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] =
            grey.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::string png;
    const bool ok = qx::tools::png_encode_rows(rows.data(), width, height, PNG_COLOR_TYPE_GRAY, &png) &&
                    std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
#else
    (void)path, (void)pixels, (void)width, (void)height, (void)bits;
    return false;
#endif
}

// What a frame-grabber library that can say more than its error number said about
// its last failure (the GigE library's GetLastAcqErrorText).  The library is held
// open here so that its account outlives the manager's release of it.
class LibraryAccount {
  public:
    LibraryAccount()
    {
#if !defined(_WIN32)
        handle_ = dlopen("libZoDer.so", RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~LibraryAccount()
    {
#if !defined(_WIN32)
        if (handle_)
            dlclose(handle_);
#endif
    }
    LibraryAccount(const LibraryAccount &) = delete;
    LibraryAccount &operator=(const LibraryAccount &) = delete;
    std::string text() const
    {
#if !defined(_WIN32)
        if (handle_)
            if (auto fn = reinterpret_cast<const char *(*)()>(dlsym(handle_, "GetLastAcqErrorText")))
                if (const char *t = fn())
                    return t;
#endif
        return {};
    }

  private:
    void *handle_ = nullptr;
};

void report_failure(const char *what, int rc, const LibraryAccount &library)
{
    // Writes to the terminal are cast to void here and below: a failed one has nowhere to be reported.
    (void)std::fprintf(stderr, "qxcheck grab: %s: %s\n", what, u_error_name(rc));
    const std::string detail = library.text();
    if (!detail.empty())
        (void)std::fprintf(stderr, "qxcheck grab: the frame-grabber library says: %s\n", detail.c_str());
}

} // namespace

int run_grab(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o))
        return 2;
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) {
        (void)std::fprintf(stderr, "qxcheck grab: cannot make %s: %s\n", o.out.c_str(), ec.message().c_str());
        return 1;
    }
    LibraryAccount library;
    sys_info_t *r = &sysInfo[0];
    int rc = acq_mgrinit(0, o.cal, nullptr);
    if (rc != 0) {
        report_failure("acquisition start-up failed", rc, library);
        return 1;
    }
    const sb_acq_view_t view = r->acq.measView;
    const int index = view.modeIndex;
    const int bits = index >= 0 && index < SB_ACQ_MAX_MODES ? r->acq.modes[index].bitsPerPixel : 8;
    const int bytes = bits > 8 ? 2 : 1;
    int status = 0;
    if ((rc = pl_grab_frames(r, static_cast<int>(o.frames), 0)) != 0) {
        report_failure("the grab did not start", rc, library);
        acq_mgrclose(r);
        return 1;
    }
    std::vector<uint8_t> pixels(static_cast<std::size_t>(view.width) * view.height *
                                static_cast<std::size_t>(bytes));
    bool preview = false;
    long written = 0;
    for (long n = 0; n < o.frames; ++n) {
        pl_frame_buffer_t b{};
        b.width = view.width;
        b.height = view.height;
        b.data = pixels.data();
        rc = pl_copy_frame(r, &b, static_cast<int>(n), o.timeout);
        if (rc != 0) {
            (void)std::fprintf(stderr, "qxcheck grab: frame %ld: %s\n", n + 1, u_error_name(rc));
            status = 1;
            if (rc == ERR_LOST_FRAME)
                continue;
            report_failure("the grab stopped", rc, library);
            break;
        }
        const std::string path =
            (std::filesystem::path(o.out) / ("frame" + std::to_string(n + 1) + ".pgm")).string();
        if (!write_pgm(path, pixels, view.width, view.height, bits)) {
            (void)std::fprintf(stderr, "qxcheck grab: cannot write %s: %s\n", path.c_str(),
                               std::strerror(errno));
            status = 1;
            break;
        }
        ++written;
        if (!preview) {
            const std::string png = (std::filesystem::path(o.out) / "preview.png").string();
            preview = write_preview(png, pixels, view.width, view.height, bits);
        }
    }
    acq_mgrclose(r);
    std::printf("%ld of %ld frames of %d x %d pixels, %d bits, written to %s%s\n", written, o.frames,
                view.width, view.height, bits, o.out.c_str(), preview ? " (preview.png: the first)" : "");
    return status;
}

} // namespace qx::tools::check
