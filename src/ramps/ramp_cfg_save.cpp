// Writing the loaded ramp set back as a ramp configuration file.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/ramps.h"

// The checks run in this order, so a null sysInfo reports ERR_SYS_INFO_NOT_AVAIL even when path is
// also null, and a count outside 1..RR_MAX_RAMPS is refused before anything is written.
extern "C" QX_API int rr_save_ramp_cfg(sys_info_t *sysInfo, const char *path)
try {
    if (sysInfo == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (sysInfo->rampInfo == nullptr)
        return ERR_NO_RAMP_INFO;
    if (sysInfo->numRamps < 1 || sysInfo->numRamps > RR_MAX_RAMPS)
        return ERR_INVALID_RAMP_INDEX;
    if (path == nullptr)
        return ERR_INVALID_PARAM;
    std::vector<rr_ramp_cfg_t> entries;
    try {
        // An allocation failure here returns ERR_NO_MEM instead of the general entry failure.
        entries.resize(static_cast<size_t>(sysInfo->numRamps));
    } catch (const std::bad_alloc &) {
        return ERR_NO_MEM;
    }
    for (int i = 0; i < sysInfo->numRamps; ++i) {
        const rr_ramp_info_t &r = sysInfo->rampInfo[i];
        const rr_ramp_hdr_t &h = r.hdr;
        rr_ramp_cfg_t &e = entries[static_cast<size_t>(i)];
        e.RampType = h.rampType;
        e.WavelenIndex = h.wavelenSelect;
        // A ramp whose name starts with + is saved as + alone, the file's mark for a ramp derived
        // from the previous one.
        const char *name = r.name[0] == '+' ? "+" : r.name;
        // cut to the record's name field, as the format says
        (void)std::snprintf(e.FileName, sizeof e.FileName, "%.*s", RR_CFG_FILE_NAME_MAX, name);
        e.ScanLen = h.scanLen;
        e.CameraRate = h.cameraRate;
        e.CameraInterlace = h.cameraInterlace;
        e.GrabSkip = h.grabSkip;
        e.FringesPerFrame = h.fringesPerFrame;
        e.RampSlope = h.rampSlope;
        e.ObjMag = h.objMag;
        e.ScanCal = h.scanCal;
        e.Hide = r.hide;
    }
    // The writer groups and formats the entries, and its result is returned unchanged.
    return rr_write_ramp_cfg(path, entries.data(), sysInfo->numRamps);
} catch (...) {
    return qx::c_entry_failed();
}
