// The four system information records, their reset values and the lookup from an
// instrument-board link to its record.
#include <cstring>
#include <limits>

#include "calibration/record_memory.h"
#include "platform/c_entry.h"

namespace qx::cal {
namespace {

// Never freed: rampCfgFile points here until a file names another.
char built_in_ramp_cfg[] = SB_DEFAULT_RAMP_CFG_FILE;

constexpr double infinity = std::numeric_limits<double>::infinity();

// A record as the process starts: reset values, closed links, empty ramp slots.
sys_info_t initial_record()
{
    // Zero-fills every member first, so each pointer that sb_resetCal frees is null and is only
    // cleared. Members the reset does not set, such as the run-time ones, start at 0.
    sys_info_t r{};
    // Set before the reset so that its ramp-file branch sees the built-in array and leaves it as
    // it is.
    r.rampCfgFile = built_in_ramp_cfg;
    sb_resetCal(&r);
    // The reset does not touch the link handles, so they are closed here after it.
    r.instrHandle = QX_INVALID_HANDLE;
    r.posPort = QX_INVALID_HANDLE;
    r.llcInstrHandle = QX_INVALID_HANDLE;
    r.wmHandle = QX_INVALID_HANDLE;
    r.tempSensorHandle = QX_INVALID_HANDLE;
    std::memset(r.instrRampIds, 255, sizeof r.instrRampIds);
    return r;
}

} // namespace

// The built-in array does not come from the memory hooks; sb_resetCal compares rampCfgFile against
// this pointer to decide whether to free it.
char *default_ramp_cfg_file()
{
    return built_in_ramp_cfg;
}

bool set_text(char **field, std::string_view text)
{
    // The copy is made before the old text is freed. On failure the field keeps its old text, and
    // a view into the field's own buffer is still read intact. "abc" takes 4 bytes with its
    // terminator.
    auto *copy = static_cast<char *>(u_malloc_hook(text.size() + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    free_text(field);
    *field = copy;
    return true;
}

namespace {

// Gives a block back to the memory hooks (none: nothing to do) and forgets it.
template <typename T> void release(T *&block)
{
    // Takes the pointer by reference so the caller's field is nulled, which makes a second release
    // of the same field do nothing.
    if (block != nullptr)
        u_free_hook(block);
    block = nullptr;
}

} // namespace

void free_text(char **field)
{
    release(*field);
}

void free_can_info(sb_can_info_t **info)
{
    release(*info);
}

void free_ftp_info(sb_ftp_info_t **info)
{
    // Null is checked before the members are reached. The texts and materials go first because the
    // block holding their pointers is freed last.
    if (*info == nullptr)
        return;
    free_text(&(*info)->materialsFile);
    free_text(&(*info)->logFile);
    free_text(&(*info)->logPath);
    release((*info)->materials);
    release(*info);
}

void free_enc_zoom(sb_enc_zoom_config_t **config)
{
    if (*config == nullptr)
        return;
    free_text(&(*config)->calFile);
    free_text(&(*config)->loadedFile);
    release((*config)->pairs);
    release(*config);
}

void free_dyn_wave_gen(sb_dyn_wave_gen_t **gen)
{
    if (*gen == nullptr)
        return;
    // Each buffer slot is released through a reference, so it is nulled as it goes.
    for (void *&b : (*gen)->buffer)
        release(b);
    release(*gen);
}

void clear_record(sys_info_t &r)
{
    // Reset first, then release what the reset keeps; pifoc is a plain block and is freed
    // directly. Only cameraSplitVal[1] is cleared below because the reset already clears index 0.
    sb_resetCal(&r);
    free_text(&r.calFileName);
    free_text(&r.wmComm);
    if (r.pifoc != nullptr)
        u_free_hook(r.pifoc);
    r.pifoc = nullptr;
    free_dyn_wave_gen(&r.dynWaveGen);
    r.wmSysGain = 0.0f;
    for (auto &v : r.llcAvgCurLimit)
        v = 0;
    for (auto &v : r.llcFwdVoltage)
        v = 0;
    for (auto &v : r.cameraConfig)
        v = 0;
    r.cameraSplitVal[1] = 0;
}

void restart_record(sys_info_t &r)
{
    clear_record(r);
    // The position driver's block is given back before the assignment below, which overwrites
    // every member and would lose the pointer.
    u_free_hook(r.posDriverData);
    r.posDriverData = nullptr;
    r = initial_record();
}

sb_ftp_info_t *make_ftp_info()
{
    auto *f = new_zeroed<sb_ftp_info_t>();
    if (f == nullptr)
        return nullptr;
    // The block is zero-filled, so if a copy fails, free_ftp_info skips any text not yet set and
    // frees the rest. When the first copy fails, the second is not tried.
    if (!set_text(&f->materialsFile, "FtpMaterials.txt") || !set_text(&f->logFile, "FtpLog.txt")) {
        free_ftp_info(&f);
        return nullptr;
    }
    f->dmiScale = 2.0;
    f->imageRot = 0.0;
    for (double &v : f->sys)
        v = infinity;
    for (double &v : f->zeroPtPos)
        v = infinity;
    for (auto &row : f->disper)
        for (double &v : row)
            v = infinity;
    for (auto &row : f->avgK0)
        for (double &v : row)
            v = infinity;
    f->zeroGagePeriod = 1800;
    f->tempPeriod = 1800;
    f->tempThreshold = 1.0;
    f->logLimits[0] = 1000000;
    f->logLimits[1] = 500000;
    // The four magnifications fill the first four ftpMags entries.
    const double mags[4] = {0.8, 1.0, 1.7, 4.0};
    std::memcpy(f->ftpMags, mags, sizeof mags);
    for (int &i : f->magIndex)
        i = -1;
    return f;
}

sb_dyn_wave_gen_t *make_dyn_wave_gen()
{
    auto *g = new_zeroed<sb_dyn_wave_gen_t>();
    // On success every val entry starts at -1; a null block is returned as it is.
    if (g != nullptr)
        for (int &v : g->val)
            v = -1;
    return g;
}

sb_can_info_t *make_can_info()
{
    auto *c = new_zeroed<sb_can_info_t>();
    if (c != nullptr) {
        std::memset(c->macAddress, 0xFF, sizeof c->macAddress);
        std::memset(c->ipAddress, 0xFF, sizeof c->ipAddress);
    }
    return c;
}

} // namespace qx::cal

using namespace qx::cal;

// Each listed slot is built by initial_record at static initialisation, so its rampCfgFile already
// points at the built-in array and its links are closed.
sys_info_t sysInfo[SB_NUM_SLOTS] = {initial_record(), initial_record(), initial_record(), initial_record()};
char *remoteName = nullptr;

void sb_resetCal(sys_info_t *r)
try {
    // A null record is ignored. The reset frees texts and the canInfo, ftpInfo, encZoomConfig and
    // pidVals sub-records, but keeps calFileName, wmComm, pifoc and dynWaveGen, which clear_record
    // releases.
    if (r == nullptr)
        return;
    // identity, camera type and light
    free_text(&r->instrName);
    free_text(&r->instrComm);
    r->frameGrabberType = 0;
    r->frameGrabberVersion = 0;
    r->unitNumber = 0;
    r->sysDate = 0;
    r->sysSerial = 0;
    r->sysRFlag = 0; // only ever set by the system line: it must not outlive the file
    r->instrBdType = 0;
    r->sysType = 0;
    r->cameraType = 0;
    r->lightType = SB_LIGHT_HENE;
    for (auto &w : r->wavelengths)
        w = {0.0, 0.0};
    // Only the first wavelength gets a value: 6.328e-7, which in the record's metres is 0.6328
    // micrometres, matching the HeNe light set above.
    r->wavelengths[0].wavelength = 6.328e-7;

    // light level control
    for (auto &v : r->llcRange)
        v = 0;
    r->llcTarget = 150;
    r->llcConfig[0] = 1;
    r->llcConfig[1] = 0;
    r->llcFreq = r->llcFreqCur = 35000;
    r->llcAlignModePct = r->llcAlignModePctCur = 100.0f;
    r->llcOptions = 0;

    // magnifications
    r->numMags = 0;
    // Every slot up to SB_MAX_MAGS is reset, not only the first numMags, and each gets magState
    // -2.
    for (int i = 0; i < SB_MAX_MAGS; ++i) {
        r->nomMag[i] = 0.0;
        r->sysMag[i] = 0.0;
        r->magState[i] = -2;
    }
    r->scanCal[0] = r->scanCal[1] = 1.0;

    // stage, options and camera
    r->turret[0] = 0;
    r->turret[1] = 5;
    r->zoom = 0;
    for (auto &u : r->useNode)
        u = 1;
    r->ringSpot = 0;
    r->diffDiskRate = -1.0f;
    r->diffDiskFraction = 0.85f;
    r->invertData = 0;
    r->noIntensAvg = 0;
    r->xAxisBacklash = r->yAxisBacklash = 0.0;
    r->zAxisCal = 1.0f;
    r->zAxisBacklash = 5.0;
    r->zEncoder = 0;
    r->zExternalClosedLoop = 0;
    r->pifocPolarity = 0;
    r->cameraDark = 0;
    r->pztPwr = -1;
    r->adcClock = 0;
    r->cameraAlign = 0;
    r->cameraPll = 1;
    r->cameraBpix = 0;
    free_text(&r->cameraBpixFile);
    for (auto &p : r->cameraBadPixels)
        p[0] = p[1] = -1;
    for (auto &f : r->cameraFile)
        free_text(&f);
    r->touchScreen = 0;
    r->cameraOptions = 0;
    r->cameraSplit = 0;
    r->cameraSplitVal[0] = 0;
    for (auto &t : r->cameraTrans)
        t[0] = t[1] = 0;

    // files, position instrument, temperature sensor, LLC instrument
    if (r->rampCfgFile != default_ramp_cfg_file()) {
        // Reached only when rampCfgFile is not the built-in array, which is never freed. Any other
        // non-null pointer came from the hooks and is freed before rampCfgFile points back at the
        // built-in array.
        if (r->rampCfgFile != nullptr)
            u_free_hook(r->rampCfgFile);
        r->rampCfgFile = default_ramp_cfg_file();
    }
    free_text(&r->motionCtrlFile[0]);
    free_text(&r->motionCtrlFile[1]);
    r->posInstrType = 0;
    free_text(&r->posInstrDevice);
    free_text(&r->posInstrConfig);
    r->tempSensorType = 0;
    free_text(&r->tempSensorComm);
    r->llcInstrType = 0;
    free_text(&r->llcInstrComm);

    // SDC, names, sub-records and wave monitor
    for (auto &s : r->sdcCal) {
        for (float &f : s.f)
            f = SB_FLT_MAX;
        s.d[0] = s.d[1] = 0.0;
    }
    free_text(&r->pendentMenu);
    free_can_info(&r->canInfo);
    for (int i = 0; i < SB_NUM_AXES; ++i) {
        free_text(&r->axisComp[i]);
        if (r->pidVals[i] != nullptr)
            u_free_hook(r->pidVals[i]);
        r->pidVals[i] = nullptr;
    }
    r->wmTuneRange[0] = r->wmTuneRate[0] = std::numeric_limits<double>::infinity();
    r->wmTuneRange[1] = r->wmTuneRate[1] = 0.0;
    r->wmMonOPD = 0.0;
    r->wmMaxBuckets[0] = 1900;
    r->wmMaxBuckets[1] = 2147483647;
    r->ftpsiInvertData = 0;
    r->absWaveMeter = 0;
    free_text(&r->absWaveMeterComm);
    r->sleepTimeout = 14400;
    r->radCrvFocCal = r->radCrvPwrCal = 1.0f;

    // Both sub-records go as a whole, with their texts and arrays; make_ftp_info builds a fresh
    // FTP record when one is needed again.
    free_ftp_info(&r->ftpInfo);
    free_enc_zoom(&r->encZoomConfig);
    r->encodedRadiusScale = {};
    r->intfRadiusScale = {};
    r->posWavelenSel = 24;
    r->posAirIndex = 1.0002714;
    r->posTrack = 1;
    r->posStatusOk = 1;
    r->posReady = 0;
    r->posOpen = 0;
    r->posLastCount = 0;
    r->posValue = 0.0;
    r->posZero = 0.0;
} catch (...) {
    qx::c_entry_failed();
}

int sb_has_instr_link(const sys_info_t *r)
try {
    if (r == nullptr)
        return 0;
    // Only XRTV, TVR, JIF and FTP boards count as having a link; CAN, Tundra and any other code
    // give 0, as does a null record.
    switch (r->instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_TVR:
    case SB_BD_JIF:
    case SB_BD_FTP:
        return 1;
    default:
        return 0;
    }
} catch (...) {
    return qx::c_entry_failed(0);
}

sys_info_t *sb_find_instr_link(qx_handle_t link)
try {
    // Returning early means a closed slot, whose handle is QX_INVALID_HANDLE, can never match. If
    // two slots share a handle, the lower slot wins.
    if (link == QX_INVALID_HANDLE)
        return nullptr;
    for (auto &r : sysInfo)
        if (r.instrHandle == link)
            return &r;
    return nullptr;
} catch (...) {
    return qx::c_entry_failed(nullptr);
}
