// Any bytes as a ramp configuration file: the reader must refuse them or give
// entries that pass its own field checks, and the writer must write those entries.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qx/ramps.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

bool entry_ok(const rr_ramp_cfg_t &e)
{
    const bool pmi = e.RampType == 1;
    const bool btw = e.RampType == 17;
    if (e.RampType != 0 && !pmi && !btw)
        return false;
    if (e.WavelenIndex < 0 || e.WavelenIndex > 4 || (e.WavelenIndex != 0 && !btw))
        return false;
    if (strnlen(e.FileName, sizeof e.FileName) == 0 ||
        strnlen(e.FileName, sizeof e.FileName) > RR_CFG_FILE_NAME_MAX)
        return false;
    if (!(e.CameraRate > 0) || !(e.FringesPerFrame > 0 && e.FringesPerFrame < 10))
        return false;
    if (e.CameraInterlace < 0 || e.CameraInterlace > 1 || e.GrabSkip < 0 || e.GrabSkip > 99 || e.Hide < 0 ||
        e.Hide > 1)
        return false;
    return pmi ? e.ScanLen == 0 && e.ScanCal == 0 : e.ScanLen > 0 && e.RampSlope > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = "/tmp/qx_fuzz_ramp_cfg_" + std::to_string(getpid());
    static const std::string out = path + ".out";
    u_msg_sink = quiet;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    rr_ramp_cfg_t *entries = nullptr;
    int count = -1;
    int rc = rr_read_ramp_cfg(path.c_str(), &entries, &count);
    if (rc != 0 && entries != nullptr)
        __builtin_trap(); // an error must leave no array behind
    if (rc == 0) {
        if (count <= 0)
            __builtin_trap(); // success means at least one accepted line
        for (int i = 0; i < count; ++i)
            if (!entry_ok(entries[i]))
                __builtin_trap();
        if (rr_write_ramp_cfg(out.c_str(), entries, count) != 0)
            __builtin_trap();
    }
    u_free_hook(entries);
    return 0;
}
