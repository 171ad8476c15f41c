// Device set-up: input and mode selection, opening, subsampling and frame skip, the
// views recorded in the system information record, and the camera controls.
#include <cmath>
#include <optional>

#include "acquisition/acq_internal.h"
#include "acquisition/views_internal.h"
#include "platform/c_entry.h"

namespace qx::acquisition {

Library *loaded_library(const char *op)
{
    // Callers in these files turn a null return into ERR_ACQ_DEVICE_CLOSE.
    Library &lib = manager().lib;
    if (!lib.handle) {
        u_msg_sink("%s: DLL handle invalid\n", op);
        return nullptr;
    }
    return &lib;
}

// r_ stays null unless the record exists, is on a CAN board and the hook is set, in which case the
// destructor does nothing. The shared depth counter makes nested holds call the hook only at the
// outermost start and end: depth goes 0→1 (hook 1), 1→2, 2→1, 1→0 (hook 0).
AgcHold::AgcHold(sys_info_t *r) : r_(r && is_can_board(r) && hooks().agc_hold ? r : nullptr)
{
    if (r_ && manager().agcHoldDepth++ == 0)
        hooks().agc_hold(r_, 1);
}

AgcHold::~AgcHold()
{
    if (r_ && --manager().agcHoldDepth == 0)
        hooks().agc_hold(r_, 0);
}

bool set_value(zd_set_fn set, const char *name, double value)
{
    // A nonzero return from the set counts as success. It receives the address of this function's
    // own copy of value.
    return set(name, &value) != 0;
}

double mode_scale(Library &lib, const char *name)
{
    double s = 0;
    // A failed query, a non-finite scale, or zero or less all give 1, so callers can divide or
    // multiply by the result without further checks.
    if (!lib.AcqInputModeQuery(name, &s) || !std::isfinite(s) || s <= 0)
        return 1;
    return s;
}

} // namespace qx::acquisition

using namespace qx::acquisition;

namespace {

// nullopt separates a failed query from a non-interlaced answer. Callers choose what a failure
// means.
std::optional<bool> interlaced(Library &lib)
{
    double v = 0;
    if (!lib.AcqInputModeQuery("DATA INTERLACE", &v))
        return std::nullopt;
    return v > 0;
}

double query_mode(Library &lib, const char *name, double fallback)
{
    double v = 0;
    return lib.AcqInputModeQuery(name, &v) && std::isfinite(v) ? v : fallback;
}

// Floors size / scale: 1024 / 2 gives 512. A negative result, a NaN or anything above 65535
// becomes 0, since every comparison with NaN is false.
uint16_t view_size(double size, double scale)
{
    const double v = std::floor(size / scale);
    return v >= 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

// The view is divided by subsampling and the difference halved, truncating toward zero. Display
// 640, view 512 and subsampling 2 give (640 − 256) / 2 = 192. A view wider than the display gives
// a negative offset.
int16_t centre(uint16_t display, uint16_t view, int subsampling)
{
    const int sub = subsampling > 0 ? subsampling : 1;
    return static_cast<int16_t>((static_cast<int>(display) - static_cast<int>(view) / sub) / 2);
}

// Sets the device value name under the calls lock: ERR_ACQ_DEVICE_CLOSE without a
// library, ERR_SYS_INFO_NOT_AVAIL where applies() needs a record and r is null, 0
// without a call where applies(*r) is false; what names it in the message.
int set_device_value(const char *op, const sys_info_t *r, const char *name, const char *what, double v,
                     bool (*applies)(const sys_info_t &))
{
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    // A null applies needs no record at all, which is how pl_set_trig passes a null r.
    if (applies && !r)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (applies && !applies(*r))
        return 0;
    if (!set_value(lib->AcqDeviceSet, name, v)) {
        u_msg_sink("%s: error setting %s = %g\n", op, what, v);
        return library_error(ERR_INVALID_PARAM);
    }
    return 0;
}

} // namespace

int pl_device_open(sys_info_t *r)
try {
    static const char op[] = "pl_device_open";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    // A current input or mode of 0 is treated as nothing selected.
    const int input = lib->GetCurrentInputDevice();
    const int mode = lib->GetCurrentInputMode();
    if (input == 0 || mode == 0) {
        u_msg_sink("%s: Error opening device\n", op);
        return ERR_ACQ_DEVICE_CLOSE;
    }
    if (lib->OpenDevice() != 0) {
        u_msg_sink("%s: Could not open the device in the selected mode\n", op);
        // Clearing both fields on failure makes the next pl_device_setup or pl_live treat the
        // device as closed.
        r->acq.openInput = r->acq.openMode = 0;
        return library_error(ERR_ACQ_DEVICE_OPEN);
    }
    // The trigger mode is set after every successful open, and its result is ignored.
    set_value(lib->AcqDeviceSet, "TRIGGER MODE", 1);
    r->acq.openInput = input;
    r->acq.openMode = mode;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// A changed input stops, closes, reselects the acquisition device, input and mode, and optionally
// opens. A changed mode alone does the same for the mode. With neither changed, no device call is
// made, but the illumination step still runs.
int pl_device_setup(sys_info_t *r, int input, int mode, int open)
try {
    static const char op[] = "pl_device_setup";
    Manager &m = manager();
    // A switch pauses the gain control first, outside the library lock.
    std::optional<AgcHold> hold;
    // The hold is made only when something will switch, and before the lock, as AgcHold requires.
    if (r && (input != r->acq.openInput || mode != r->acq.openMode))
        hold.emplace(r);
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    sb_acq_info_t &a = r->acq;
    int rc = 0;
    bool changed = false;
    if (input != a.openInput) {
        lib->AcquireStop();
        // In this branch the CloseDevice result is ignored, unlike the mode-only branch below.
        lib->CloseDevice();
        // State is cleared before reselecting. A failed switch then leaves nothing recorded as
        // open, and a later call with the same input goes through the switch again.
        a.openInput = a.openMode = 0;
        a.liveRunning = 0;
        changed = true;
        const int device = owning_device(a, input);
        // A device of 0 is always reselected, even when it matches currentAcqDevice.
        if (device != a.currentAcqDevice || device == 0) {
            if (!lib->SetCurrentAcqDevice(device)) {
                u_msg_sink("%s: could not set the selected acquisition device\n", op);
                rc = library_error(ERR_INVALID_PARAM);
            } else {
                a.currentAcqDevice = device;
            }
        }
        // Each step runs only if the ones before it succeeded, so rc keeps the first failure.
        if (rc == 0 && !lib->SetCurrentInputDevice(input)) {
            u_msg_sink("%s: could not set the selected input device\n", op);
            rc = library_error(ERR_INVALID_PARAM);
        }
        if (rc == 0 && !lib->SetCurrentInputMode(mode)) {
            u_msg_sink("%s: could not set the selected input mode\n", op);
            rc = library_error(ERR_INVALID_PARAM);
        }
        if (rc == 0 && open)
            rc = pl_device_open(r);
    } else if (mode != a.openMode) {
        lib->AcquireStop();
        changed = true;
        if (lib->CloseDevice() != 0) {
            u_msg_sink("%s: could not close the device\n", op);
            rc = library_error(ERR_INVALID_PARAM);
        }
        a.openInput = a.openMode = 0;
        a.liveRunning = 0;
        if (rc == 0 && !lib->SetCurrentInputMode(mode)) {
            u_msg_sink("%s: error setting selected input mode\n", op);
            rc = library_error(ERR_INVALID_PARAM);
        }
        if (rc == 0 && open)
            rc = pl_device_open(r);
    }
    // A missing zoom hook is skipped silently, while a missing illumination hook below yields
    // ERR_NOT_IMPLEMENTED.
    if (rc == 0 && changed && is_can_board(r) && hooks().update_zoom_velocity)
        rc = hooks().update_zoom_velocity(r);
    if (rc == 0 && (r->sysType == SB_SYS_KST_CAN || r->sysType == SB_SYS_WSTVRCAN))
        rc = hooks().illumination_diode ? hooks().illumination_diode(r, a.usePrimary ? 0 : 1)
                                        : ERR_NOT_IMPLEMENTED;
    if (rc != 0)
        u_msg_sink("%s: %s\n", op, u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pl_mode_setup(sys_info_t *r, int live)
try {
    static const char op[] = "pl_mode_setup";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    sb_acq_info_t &a = r->acq;
    const sb_acq_view_t &view = live ? a.liveView : a.measView;
    // The mode's own data scale is multiplied by the view's subsampling, with 0 or less treated as
    // 1. A native scale of 1 with subsampling 2 sets 2.
    const int sub = view.subsampling > 0 ? view.subsampling : 1;
    const double xs = mode_scale(*lib, "X DATA SCALE") * sub;
    const double ys = mode_scale(*lib, "Y DATA SCALE") * sub;
    if (!set_value(lib->AcqDeviceSet, "X DATA SCALE", xs) ||
        !set_value(lib->AcqDeviceSet, "Y DATA SCALE", ys)) {
        u_msg_sink("%s: error setting subsampling = (%g,%g)\n", op, xs, ys);
        return library_error(ERR_INVALID_PARAM);
    }
    // Live always skips 1. Measurement skips frameSkip + 1, so a frameSkip of 2 sends 3.
    const int skip = live ? 1 : a.measView.frameSkip + 1;
    if (!set_value(lib->AcqDeviceSet, "DATA SKIP", skip)) {
        u_msg_sink("%s: error setting frame skip = %d\n", op, skip);
        return library_error(ERR_INVALID_PARAM);
    }
    // Only the SMD4M15 gets an AOI origin, taken from aoiOrigin[0] and aoiOrigin[1].
    if (r->cameraType == SB_CAM_SMD4M15) {
        if (!set_value(lib->AcqDeviceSet, "AOI ORIGIN X", a.aoiOrigin[0])) {
            u_msg_sink("%s: error setting AOI origin X = %d\n", op, a.aoiOrigin[0]);
            return library_error(ERR_INVALID_PARAM);
        }
        if (!set_value(lib->AcqDeviceSet, "AOI ORIGIN Y", a.aoiOrigin[1])) {
            u_msg_sink("%s: error setting AOI origin Y = %d\n", op, a.aoiOrigin[1]);
            return library_error(ERR_INVALID_PARAM);
        }
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pl_update_sysinfo(sys_info_t *r, int live)
try {
    static const char op[] = "pl_update_sysinfo";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    sb_acq_info_t &a = r->acq;
    sb_acq_view_t &view = live ? a.liveView : a.measView;
    // Width and height are the mode's maximum user size divided by its data scale. They are
    // refreshed for both views, while every other field is refreshed only for measurement.
    view.width = view_size(query_mode(*lib, "MAX USER WIDTH", 0), mode_scale(*lib, "X DATA SCALE"));
    view.height = view_size(query_mode(*lib, "MAX USER HEIGHT", 0), mode_scale(*lib, "Y DATA SCALE"));
    if (!live) {
        view.horzPeriod = query_mode(*lib, "HORZ. PERIOD", 0);
        // The vertical period is doubled, and the pixel clock is scaled by 1e-6.
        view.vertPeriod = 2 * query_mode(*lib, "VERT. PERIOD", 0);
        view.pixelClock = query_mode(*lib, "PIXEL CLOCK", 0) * 1e-6;
        double size = 0;
        view.pixelSize = lib->AcqInputDeviceQuery("PIXEL SIZE", &size) ? size : 0;
        const int index = view.modeIndex >= 0 && view.modeIndex < SB_ACQ_MAX_MODES ? view.modeIndex : 0;
        // The old rate is kept so the sync generator is written only when the rate changes on a
        // powered CAN board. ERR_CAN_NOT_CONNECTED is tolerated, and on any other error the view
        // fields stay updated.
        const double previous = view.dataRate;
        view.dataRate =
            r->cameraType == SB_CAM_SMD4M15 ? a.modes[index].dataRate : query_mode(*lib, "DATA RATE", 0);
        if (auto i = interlaced(*lib)) {
            view.interlaced = *i ? 1 : 0;
        } else {
            u_msg_sink("%s: error querying interlaced, default to non-interlaced\n", op);
            view.interlaced = 0;
        }
        view.integrationPeriod = a.modes[index].integrationPeriod;
        if (view.dataRate != previous && is_can_board(r) && r->instrOn) {
            const int rc = hooks().write_sync_gen_rate ? hooks().write_sync_gen_rate(r, view.dataRate)
                                                       : ERR_NOT_IMPLEMENTED;
            if (rc != 0 && rc != ERR_CAN_NOT_CONNECTED) {
                u_msg_sink("%s: error writing sync gen rate: %s\n", op, u_error_name(rc));
                return rc;
            }
        }
    }
    // The display offsets are recentred only when bit 2 of displayType is set.
    if (a.displayType & 2) {
        a.displayOffset[0] = centre(a.maxDisplayWidth, view.width, view.subsampling);
        a.displayOffset[1] = centre(a.maxDisplayHeight, view.height, view.subsampling);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Gives 0 when no library is loaded, when the query fails, and, through c_entry_failed(0), on an
// exception.
int pl_interlaced(void)
try {
    Manager &m = manager();
    std::lock_guard l(m.calls);
    if (!m.lib.handle)
        return 0;
    auto i = interlaced(m.lib);
    return i && *i ? 1 : 0;
} catch (...) {
    return qx::c_entry_failed(0);
}

// The record is ignored, and passing no applies means the trigger is set whether or not a record
// exists.
int pl_set_trig(sys_info_t * /*record*/, double mode)
try {
    return set_device_value("pl_set_trig", nullptr, "TRIGGER MODE", "trigger mode", mode, nullptr);
} catch (...) {
    return qx::c_entry_failed();
}

int pl_set_gain(sys_info_t *r, double gain)
try {
    // With the instrument off this returns 0 without touching the library.
    return set_device_value("pl_set_gain", r, "CHAB_GAIN", "camera gain value", gain,
                            [](const sys_info_t &s) { return s.instrOn != 0; });
} catch (...) {
    return qx::c_entry_failed();
}

int pl_set_shutter(sys_info_t *r, double value)
try {
    // Requires the instrument on and the primary input; otherwise it returns 0 without a call.
    return set_device_value("pl_set_shutter", r, "MAN SHUTTER", "shutter value", value,
                            [](const sys_info_t &s) { return s.instrOn && s.acq.usePrimary; });
} catch (...) {
    return qx::c_entry_failed();
}

int pl_get_shutter(sys_info_t *r, double *value)
try {
    static const char op[] = "pl_get_shutter";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    // *value is zeroed first, so every early return and every failure leaves 0 in it.
    if (value)
        *value = 0;
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!r->instrOn || !value)
        return 0;
    if (!lib->AcqInputModeQuery("MAN SHUTTER", value)) {
        *value = 0;
        u_msg_sink("%s: error getting shutter value\n", op);
        return library_error(ERR_INVALID_PARAM);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

namespace {
// For these three cameras host values are 20 times the device value. The setter divides by 20 and
// the getter multiplies, so host 100 is sent as 5.
bool scaled_shutter(const sys_info_t *r)
{
    return r &&
           (r->cameraType == SB_CAM_A311F || r->cameraType == SB_CAM_A312F || r->cameraType == SB_CAM_SCA640);
}
} // namespace

int pl_set_host_shutter(sys_info_t *r, double value)
try {
    return pl_set_shutter(r, scaled_shutter(r) ? value / 20 : value);
} catch (...) {
    return qx::c_entry_failed();
}

int pl_get_host_shutter(sys_info_t *r, double *value)
try {
    const int rc = pl_get_shutter(r, value);
    if (rc == 0 && value && scaled_shutter(r))
        *value *= 20;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Only stores the base, without the library lock. pl_can_setup and pl_uz_setup read it on their
// next call.
int pl_set_camera_rate_base(sys_info_t *r, int base)
try {
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    r->acq.cameraRateBase = base;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
