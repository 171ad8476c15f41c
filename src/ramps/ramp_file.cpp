#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "platform/platform.h"
#include "qx/ramps.h"
#include "ramps/ramp_header_layout.h"

namespace {

struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Points of a ramp, owned until handed to the caller; released through the hook.
struct HookFree {
    void operator()(uint16_t *p) const { u_free_hook(p); }
};
using Points = std::unique_ptr<uint16_t, HookFree>;

void swap_header(rr_ramp_hdr_t &hdr)
{
    auto *fields = reinterpret_cast<unsigned char *>(&hdr);
    for (std::size_t i = 0; i < RR_RAMP_HDR_BIG_ENDIAN_FIELDS; ++i)
        u_swap_bytes(fields + 4 * i, 4);
}

// Big-endian 16-bit points to host order and back (the same reversal both ways).
void swap_points(uint16_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint16_t>((p[i] >> 8) | (p[i] << 8));
}

// Bytes left in f from its current position, or -1 when the stream cannot tell.
long long bytes_left(std::FILE *f)
{
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(f);
    if (std::fseek(f, here, SEEK_SET) != 0)
        return -1;
    return end < here ? 0 : end - here;
}

int read_points(std::FILE *f, int32_t n, Points &out)
{
    const size_t want = static_cast<size_t>(n);
    long long left = bytes_left(f);
    // A file too short for its declared points is refused before anything is
    // allocated for them: a damaged header must not cost gigabytes.
    if (left >= 0 && static_cast<unsigned long long>(left) < 2 * static_cast<unsigned long long>(want))
        return ERR_CORRUPT_RAMP_FILE;
    if (left < 0) {
        // An unseekable stream: grow as the points arrive.
        std::vector<uint16_t> got;
        size_t chunk = 1 << 16;
        while (got.size() < want) {
            size_t before = got.size();
            size_t step = std::min(chunk, want - before);
            got.resize(before + step);
            size_t r = std::fread(got.data() + before, 2, step, f);
            if (r < step)
                return ERR_CORRUPT_RAMP_FILE;
        }
        out.reset(static_cast<uint16_t *>(u_malloc_hook(2 * want)));
        if (!out)
            return ERR_NO_MEM;
        std::memcpy(out.get(), got.data(), 2 * want);
    } else {
        out.reset(static_cast<uint16_t *>(u_malloc_hook(2 * want)));
        if (!out)
            return ERR_NO_MEM;
        if (std::fread(out.get(), 2, want, f) < want)
            return ERR_CORRUPT_RAMP_FILE;
    }
    swap_points(out.get(), want);
    return 0;
}

} // namespace

extern "C" QX_API int rr_read_ramp_file(const char *path, rr_ramp_hdr_t *header, uint16_t **data)
try {
    if (header == nullptr)
        return ERR_INVALID_PARAM;
    std::memset(header, 0, sizeof *header);
    if (data != nullptr && *data != nullptr) {
        u_free_hook(*data);
        *data = nullptr;
    }
    if (path == nullptr)
        return ERR_INVALID_PARAM; // a missing argument, not a file that cannot be opened

    File f(qx::platform::open_file(path, "rb"));
    if (!f)
        return ERR_CANT_OPEN_FILE;
    // The header in one pass, never seeking back: the file may be a pipe.
    unsigned char raw[RR_RAMP_HDR_SIZE];
    const size_t got = std::fread(raw, 1, sizeof raw, f.get());
    // A file that cannot be read at all (a directory, which some systems let fopen
    // open) cannot be opened for reading.
    if (got == 0 && std::ferror(f.get()))
        return ERR_CANT_OPEN_FILE;
    if (got < 4)
        return ERR_PREMATURE_EOF;
    if (raw[0] != 0x52 || raw[1] != 0x41 || raw[2] != 0x4D || raw[3] != 0x51)
        return ERR_NOT_A_RAMP_FILE;
    if (got < sizeof raw)
        return ERR_PREMATURE_EOF;
    std::memcpy(header, raw, sizeof raw);
    swap_header(*header);

    if (header->nPoints > 0 && data != nullptr) {
        Points points;
        if (int rc = read_points(f.get(), header->nPoints, points))
            return rc;
        *data = points.release();
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

extern "C" QX_API int rr_write_ramp_file(const char *path, const rr_ramp_hdr_t *header,
                                         const uint16_t *points)
try {
    if (header == nullptr || points == nullptr || path == nullptr)
        return ERR_INVALID_PARAM;

    rr_ramp_hdr_t file_hdr = *header;
    file_hdr.magicNumber = RR_RAMP_MAGIC;
    swap_header(file_hdr);
    const size_t n = header->nPoints > 0 ? static_cast<size_t>(header->nPoints) : 0;
    std::vector<uint16_t> file_points;
    try {
        file_points.assign(points, points + n);
    } catch (const std::bad_alloc &) {
        return ERR_NO_MEM;
    }
    swap_points(file_points.data(), n);

    auto out = qx::platform::PendingFile::create(path);
    if (!out)
        return ERR_CANT_CREATE_FILE;
    if (std::fwrite(&file_hdr, 1, RR_RAMP_HDR_SIZE, out->stream()) < RR_RAMP_HDR_SIZE ||
        std::fwrite(file_points.data(), 2, n, out->stream()) < n)
        return ERR_CANT_WRITE_FILE;
    return out->commit() ? 0 : ERR_CANT_WRITE_FILE;
} catch (...) {
    return qx::c_entry_failed();
}
