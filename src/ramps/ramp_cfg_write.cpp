// Writer of the ramp configuration file: the title, the format description, then
// the entries in groups separated by empty lines.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/c_entry.h"
#include "platform/platform.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

namespace qx::ramps {
namespace {

void type_text(const rr_ramp_cfg_t &e, char (&out)[8])
{
    if (e.RampType == type_swli)
        // the buffer holds the longest text (one of five short names)
        (void)std::snprintf(out, sizeof out, "SWLI");
    else if (is_pmi_type(e.RampType))
        (void)std::snprintf(out, sizeof out, "PMI");
    else if (e.RampType == type_btw && e.WavelenIndex >= cfg_min_wavelen && e.WavelenIndex <= cfg_max_wavelen)
        (void)std::snprintf(out, sizeof out, "BTW%d", static_cast<int>(e.WavelenIndex));
    else if (e.RampType == type_btw)
        (void)std::snprintf(out, sizeof out, "BTW");
    else
        (void)std::snprintf(out, sizeof out, "XXX");
}

// A new group starts when the type, the file name or the camera rate (by more than
// 1 Hz) differs from the group's first entry.
bool starts_group(const rr_ramp_cfg_t &first, const rr_ramp_cfg_t &e)
{
    return e.RampType != first.RampType || std::strncmp(e.FileName, first.FileName, sizeof e.FileName) != 0 ||
           std::fabs(e.CameraRate - first.CameraRate) > 1.0f;
}

bool write_entries(std::FILE *out, const rr_ramp_cfg_t *entries, int count)
{
    bool ok = std::fprintf(out, "%s\n", cfg_title) > 0;
    for (const char *line : cfg_description)
        ok = ok && std::fprintf(out, "%s\n", line) > 0;
    const rr_ramp_cfg_t *group = nullptr;
    for (int i = 0; ok && i < count; ++i) {
        const rr_ramp_cfg_t &e = entries[i];
        if (group == nullptr || starts_group(*group, e)) {
            group = &e;
            ok = std::fputc('\n', out) != EOF;
        }
        char type[8];
        type_text(e, type);
        // The name is bounded by its array even when the caller left no terminator.
        int name_len = static_cast<int>(strnlen(e.FileName, sizeof e.FileName));
        ok = ok &&
             std::fprintf(out, " %-4s %-22.*s %6.2f %6.2f %2d %2d %5.3f %8.4f %6.2f %7.5f %1d\n", type,
                          name_len, e.FileName, e.ScanLen, e.CameraRate, static_cast<int>(e.CameraInterlace),
                          static_cast<int>(e.GrabSkip), e.FringesPerFrame, e.RampSlope, e.ObjMag, e.ScanCal,
                          static_cast<int>(e.Hide)) > 0;
    }
    return ok;
}

} // namespace
} // namespace qx::ramps

extern "C" QX_API int rr_write_ramp_cfg(const char *path, const rr_ramp_cfg_t *entries, int count)
try {
    if (path == nullptr || entries == nullptr || count < 0)
        return ERR_INVALID_PARAM;
    auto out = qx::platform::PendingFile::create(path);
    if (!out)
        return ERR_CANT_OPEN_FILE;
    if (!qx::ramps::write_entries(out->stream(), entries, count))
        return ERR_CANT_WRITE_FILE;
    return out->commit() ? 0 : ERR_CANT_WRITE_FILE;
} catch (...) {
    return qx::c_entry_failed();
}
