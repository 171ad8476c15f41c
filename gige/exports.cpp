// The frame-grabber library's 31 functions, and GetLastAcqErrorText, which says what
// the last failure was about (the acquisition manager reads only the number; tools
// may show the text).
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "gige_internal.h"

// Gives each exported function C linkage and default visibility, so the host finds it by its plain
// name even when the library is built with hidden visibility.
#define GIGE_API extern "C" __attribute__((visibility("default")))

using namespace qx::gige;

namespace {

// Every call but the error's own starts with no error.
std::unique_lock<std::mutex> begin()
{
    // The lock is returned, so it stays held until the calling export returns; every exported call
    // thus runs as one step under the one mutex.
    State &s = state();
    std::unique_lock l(s.lock);
    s.error = e_none;
    s.text.clear();
    return l;
}

// first_name and next_name walk a level's list with a cursor kept in State. Cursor 0 means no walk
// has begun; otherwise it is the index of the next name. With three entries, first returns [0] and
// sets 1, then next returns [1], [2], and then null once the cursor reaches 3.
template <class T> const char *first_name(const std::vector<T> &list, std::size_t &cursor)
{
    cursor = 0;
    if (list.empty())
        return nullptr;
    cursor = 1;
    return list[0].name.c_str();
}

template <class T> const char *next_name(const std::vector<T> &list, std::size_t &cursor)
{
    // Calling next before first, or after the end, gives null rather than restarting the walk.
    if (cursor == 0 || cursor >= list.size())
        return nullptr;
    return list[cursor++].name.c_str();
}

// An entry of a level's list: devices are held by pointer, inputs and modes by value.
template <class T> T &entry(T &e)
{
    return e;
}
template <class T> T &entry(std::unique_ptr<T> &e)
{
    return *e;
}

// Makes the entry of list with this id the current one through choose(entry); list is
// null while the level above has nothing chosen (none says so).
template <class List, class Choose>
int choose_in(State &s, List *list, int id, const char *none, int error, const std::string &missing,
              Choose choose)
{
    // A null list always fails as e_invalid_device, whatever error the caller passed, since the
    // missing choice is a level above; error is used for an id not in the list. The first entry
    // with a matching id wins.
    if (!list)
        return fail(s, e_invalid_device, none);
    for (auto &e : *list) {
        if (entry(e).id == id) {
            choose(entry(e));
            return 1;
        }
    }
    return fail(s, error, missing);
}

// The size of a level's list, null while the level above has nothing chosen.
template <class List> int count_in(State &s, const List *list, const char *none)
{
    return list ? static_cast<int>(list->size()) : fail(s, e_invalid_device, none);
}

// Why a call naming a parameter of the chosen entry cannot go on: no parameter, or
// nothing chosen (error, none); nullopt when it can.
std::optional<int> refusal(State &s, const char *parameter, bool chosen, int error, const char *none)
{
    // The parameter is checked before the choice, so a null name reports e_invalid_parameter even
    // when nothing is chosen. The optional carries fail's return value, which the export passes
    // straight back.
    if (!parameter)
        return fail(s, e_invalid_parameter, "no parameter named");
    if (!chosen)
        return fail(s, error, none);
    return std::nullopt;
}

int answer(State &s, double *value, double v)
{
    // Every query answers through here, so a null value pointer fails the same way for every
    // parameter.
    if (!value)
        return fail(s, e_invalid_parameter, "no place for the value");
    *value = v;
    return 1;
}

// A key of the INI section answers a query it names, when it is a number.
int answer_key(State &s, const Keys &keys, const char *parameter, double *value)
{
    // Only a key whose whole text parses as a number answers: "12.5" gives 12.5, while "12 px", a
    // missing key or an empty one fail. The empty check is needed because strtod on "" leaves end
    // at the terminator.
    auto it = keys.find(parameter);
    if (it != keys.end()) {
        char *end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        if (!it->second.empty() && *end == '\0')
            return answer(s, value, v);
    }
    return fail(s, e_missing_parameter, std::string("no value for \"") + parameter + "\"");
}

std::optional<double> read_double(State &s, const void *value)
{
    if (!value) {
        fail(s, e_invalid_parameter, "no value given");
        return std::nullopt;
    }
    double v;
    // The host passes a double through a const void pointer; memcpy reads it without assuming
    // alignment, and NaN or infinity is then refused, so callers see only finite values.
    std::memcpy(&v, value, sizeof v);
    if (!std::isfinite(v)) {
        fail(s, e_invalid_parameter, "a value that is not a number");
        return std::nullopt;
    }
    return v;
}

// A data scale, frame skip or binning: a whole number from 1 to 16.
std::optional<int> whole_factor(State &s, const void *value, const char *what)
{
    const auto v = read_double(s, value);
    if (!v)
        return std::nullopt;
    // 0, 17 and 1.5 are all refused; the floor test catches fractions, and the cast happens only
    // once the value is known to be whole and in range.
    if (*v < 1 || *v > 16 || *v != std::floor(*v)) {
        fail(s, e_invalid_parameter, std::string(what) + " " + std::to_string(*v) + " is not 1 to 16");
        return std::nullopt;
    }
    return static_cast<int>(*v);
}

ArvCamera *current_camera(State &s)
{
    // No device chosen, or one without an open camera, fails as e_invalid_device; a device marked
    // lost fails as e_device with its address. Callers that get null return 0 with the error
    // already set.
    if (!s.device || !s.device->camera) {
        fail(s, e_invalid_device, "no device selected");
        return nullptr;
    }
    if (s.device->lost) {
        fail(s, e_device, "the camera at " + s.device->address + " stopped answering");
        return nullptr;
    }
    return s.device->camera.get();
}

double camera_exposure(State &s, ArvCamera *camera, bool *ok)
{
    GError *err = nullptr;
    const double v = arv_camera_get_exposure_time(camera, &err);
    *ok = err == nullptr;
    if (err)
        fail(s, e_device, std::string("cannot read the exposure time: ") + err->message);
    g_clear_error(&err);
    return v;
}

int set_exposure(State &s, double us)
{
    ArvCamera *camera = current_camera(s);
    if (!camera)
        return 0;
    GError *err = nullptr;
    // A refusal by the camera is reported as e_invalid_parameter. The message is copied before the
    // GError that owns it is cleared.
    arv_camera_set_exposure_time(camera, us, &err);
    if (err) {
        const std::string why = err->message;
        g_clear_error(&err);
        return fail(s, e_invalid_parameter,
                    "the camera refuses an exposure of " + std::to_string(us) + " us: " + why);
    }
    return 1;
}

} // namespace

GIGE_API int InitDeviceMgr(const char *iniName)
{
    auto l = begin();
    State &s = state();
    // Any previous configuration is dropped first, so a failed reload leaves no devices rather
    // than the old ones.
    free_devices(s);
    if (!iniName || !*iniName)
        return fail(s, e_no_file, "no INI file named");
    if (!init_devices(s, iniName)) {
        // The load's error and text are copied out and set again after free_devices, so the host
        // sees why init_devices failed whatever the cleanup does to the state.
        const int error = s.error;
        const std::string text = s.text;
        free_devices(s);
        return fail(s, error, text);
    }
    return 1;
}

// Keeps the last error: a host that releases the library after a failure may still
// ask what it was.
GIGE_API void FreeDeviceResources()
{
    // The lock is taken directly rather than through begin, which would clear the error.
    State &s = state();
    std::lock_guard l(s.lock);
    free_devices(s);
}

GIGE_API int GetNumAcqDevices()
{
    auto l = begin();
    return static_cast<int>(state().devices.size());
}

GIGE_API const char *GetFirstAcqDeviceName()
{
    auto l = begin();
    State &s = state();
    // Written out rather than through first_name and next_name because devices are held by
    // unique_ptr, which has no name member. A new walk starts even when one is under way.
    s.deviceCursor = s.devices.empty() ? 0 : 1;
    return s.devices.empty() ? nullptr : s.devices[0]->name.c_str();
}

GIGE_API const char *GetNextAcqDeviceName()
{
    auto l = begin();
    State &s = state();
    if (s.deviceCursor == 0 || s.deviceCursor >= s.devices.size())
        return nullptr;
    return s.devices[s.deviceCursor++]->name.c_str();
}

GIGE_API int GetAcqDeviceId(const char *name)
{
    auto l = begin();
    State &s = state();
    // A null name matches nothing and falls through to the error.
    for (auto &d : s.devices)
        if (name && d->name == name)
            return d->id;
    return fail(s, e_invalid_device, std::string("no device named ") + (name ? name : "(none)"));
}

GIGE_API int SetCurrentAcqDevice(int id)
{
    auto l = begin();
    State &s = state();
    // Choosing the current device again keeps its input and mode. Choosing another clears both,
    // since they point into the old device's lists.
    return choose_in(s, &s.devices, id, "", e_invalid_device, "no device " + std::to_string(id),
                     [&](Device &d) {
                         if (s.device != &d) {
                             s.device = &d;
                             s.input = nullptr;
                             s.mode = nullptr;
                         }
                     });
}

GIGE_API int OpenDevice()
{
    auto l = begin();
    // Success here is 0 and failure -1, unlike most exports, which return 1 on success.
    return open_device(state()) ? 0 : -1;
}

GIGE_API int CloseDevice()
{
    auto l = begin();
    close_device(state());
    return 0;
}

GIGE_API int ReadDevice(zd_read_request_t *request)
{
    auto l = begin();
    State &s = state();
    // A null request fails here, before read_device takes it by reference.
    if (!request)
        return fail(s, e_invalid_parameter, "no read request");
    return read_device(s, *request);
}

GIGE_API int AcquireStart(zd_start_request_t *request)
{
    auto l = begin();
    State &s = state();
    if (!request)
        return fail(s, e_invalid_parameter, "no start request");
    return acquire_start(s, *request);
}

GIGE_API void AcquireStop()
{
    auto l = begin();
    acquire_stop(state());
}

GIGE_API int AcqDeviceQuery(const char *parameter, double *value)
{
    auto l = begin();
    State &s = state();
    if (auto r = refusal(s, parameter, s.device != nullptr, e_invalid_device, "no device selected"))
        return *r;
    const std::string p = parameter;
    if (p == "GRAB DATA BUFFERS")
        return answer(s, value, s.device->buffers);
    if (p == "X DATA SCALE")
        return answer(s, value, s.wantBinX);
    if (p == "Y DATA SCALE")
        return answer(s, value, s.wantBinY);
    if (p == "DATA SKIP")
        return answer(s, value, s.skip);
    if (p == "TRIGGER MODE")
        return answer(s, value, s.triggerMode);
    // The exposure is read live from the camera. A missing camera or a failed read returns 0, with
    // the error already set by current_camera or camera_exposure.
    if (p == "MAN SHUTTER") {
        ArvCamera *camera = current_camera(s);
        bool ok = false;
        const double v = camera ? camera_exposure(s, camera, &ok) : 0;
        return ok ? answer(s, value, v) : 0;
    }
    // Any other name is looked up among the device section's INI keys.
    return answer_key(s, s.device->keys, parameter, value);
}

GIGE_API int AcqDeviceSet(const char *parameter, const void *value)
{
    auto l = begin();
    State &s = state();
    if (auto r = refusal(s, parameter, s.device != nullptr, e_invalid_device, "no device selected"))
        return *r;
    const std::string p = parameter;
    if (p == "CFG FILE PATH") {
        // The string is copied, and a null value stores an empty path.
        s.cfgPath = value ? static_cast<const char *>(value) : "";
        return 1;
    }
    if (p == "X DATA SCALE" || p == "Y DATA SCALE") {
        const auto f = whole_factor(s, value, parameter);
        if (!f)
            return 0;
        ArvCamera *camera = current_camera(s);
        if (!camera)
            return 0;
        // Factor 1 is accepted without checking binning support, so turning binning off never
        // fails on a camera without it.
        if (*f > 1 && !arv_camera_is_binning_available(camera, nullptr))
            return fail(s, e_invalid_parameter, "the camera has no binning");
        (p[0] == 'X' ? s.wantBinX : s.wantBinY) = *f; // applied when acquisition starts
        return 1;
    }
    if (p == "DATA SKIP") {
        const auto f = whole_factor(s, value, parameter);
        if (!f)
            return 0;
        s.skip = *f;
        return 1;
    }
    if (p == "TRIGGER MODE") {
        const auto v = read_double(s, value);
        if (!v)
            return 0;
        // Any finite number is kept as the trigger mode; no range is checked here.
        s.triggerMode = *v;
        return 1;
    }
    if (p == "MAN SHUTTER" || p == "INTEGRATION PERIOD") {
        const auto v = read_double(s, value);
        if (!v)
            return 0;
        // The negated test refuses 0 and negatives. INTEGRATION PERIOD is in milliseconds and is
        // converted to microseconds (2.5 becomes 2500 us), while MAN SHUTTER is passed through as
        // microseconds.
        if (!(*v > 0))
            return fail(s, e_invalid_parameter, std::string(parameter) + " must be above 0");
        return set_exposure(s, p == "MAN SHUTTER" ? *v : *v * 1000);
    }
    if (p == "CHAB_GAIN") {
        const auto v = read_double(s, value);
        // When read_double fails it has already set the error, so camera stays null and the call
        // returns 0 without touching the camera.
        ArvCamera *camera = v ? current_camera(s) : nullptr;
        if (!camera)
            return 0;
        if (!arv_camera_is_gain_available(camera, nullptr))
            return fail(s, e_unsupported, "the camera has no gain control");
        GError *err = nullptr;
        arv_camera_set_gain(camera, *v, &err);
        if (err) {
            const std::string why = err->message;
            g_clear_error(&err);
            return fail(s, e_invalid_parameter,
                        "the camera refuses a gain of " + std::to_string(*v) + ": " + why);
        }
        return 1;
    }
    // These names are known but refused as e_unsupported, so the host can tell them from an
    // unknown name, which gets e_missing_parameter.
    if (p == "GRAPHICS COMMAND" || p == "AOI ORIGIN X" || p == "AOI ORIGIN Y")
        return fail(s, e_unsupported, std::string("\"") + parameter + "\" is not available on a GigE camera");
    return fail(s, e_missing_parameter, std::string("no parameter \"") + parameter + "\"");
}

GIGE_API int GetLastAcqError()
{
    State &s = state();
    // Reads under the lock without begin, so asking for the error does not clear it.
    std::lock_guard l(s.lock);
    return s.error;
}

// What the last failure was about ("" when the last call succeeded); valid until the
// next call.
GIGE_API const char *GetLastAcqErrorText()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.text.c_str();
}

GIGE_API int GetNumInputDevices()
{
    auto l = begin();
    State &s = state();
    return count_in(s, s.device ? &s.device->inputs : nullptr, "no device selected");
}

GIGE_API const char *GetFirstInputDeviceName()
{
    auto l = begin();
    State &s = state();
    // With no device chosen this returns null without setting an error, so to the host it looks
    // the same as an empty list.
    if (!s.device)
        return nullptr;
    return first_name(s.device->inputs, s.inputCursor);
}

GIGE_API const char *GetNextInputDeviceName()
{
    auto l = begin();
    State &s = state();
    return s.device ? next_name(s.device->inputs, s.inputCursor) : nullptr;
}

GIGE_API int GetInputDeviceId(const char *name)
{
    auto l = begin();
    State &s = state();
    // While no device is chosen, the inputs of every device are searched and the first device in
    // order with that name supplies the id. Once a device is chosen, only its inputs match.
    for (auto &d : s.devices)
        for (auto &in : d->inputs)
            if (name && in.name == name && (!s.device || s.device == d.get()))
                return in.id;
    return fail(s, e_invalid_device, std::string("no input named ") + (name ? name : "(none)"));
}

GIGE_API int SetCurrentInputDevice(int id)
{
    auto l = begin();
    State &s = state();
    // Choosing another input clears the mode, which points into the old input's list; choosing the
    // current input again keeps it.
    return choose_in(s, s.device ? &s.device->inputs : nullptr, id, "no device selected", e_invalid_device,
                     "no input " + std::to_string(id) + " on this device", [&](Input &in) {
                         if (s.input != &in) {
                             s.input = &in;
                             s.mode = nullptr;
                         }
                     });
}

GIGE_API int GetCurrentInputDevice()
{
    auto l = begin();
    State &s = state();
    // Returns 0 when no input is chosen.
    return s.input ? s.input->id : 0;
}

GIGE_API int AcqInputDeviceQuery(const char *parameter, double *value)
{
    auto l = begin();
    State &s = state();
    if (auto r = refusal(s, parameter, s.input != nullptr, e_invalid_device, "no input selected"))
        return *r;
    return answer_key(s, s.input->keys, parameter, value);
}

// Inputs have no settable parameters, so every name, null included, fails as e_unsupported.
GIGE_API int AcqInputDeviceSet(const char *parameter, const void *)
{
    auto l = begin();
    return fail(state(), e_unsupported,
                std::string("an input has no settable \"") + (parameter ? parameter : "") + "\"");
}

GIGE_API int GetNumInputModes()
{
    auto l = begin();
    State &s = state();
    return count_in(s, s.input ? &s.input->modes : nullptr, "no input selected");
}

GIGE_API const char *GetFirstInputModeName()
{
    auto l = begin();
    State &s = state();
    return s.input ? first_name(s.input->modes, s.modeCursor) : nullptr;
}

GIGE_API const char *GetNextInputModeName()
{
    auto l = begin();
    State &s = state();
    return s.input ? next_name(s.input->modes, s.modeCursor) : nullptr;
}

GIGE_API int GetInputModeId(const char *name)
{
    auto l = begin();
    State &s = state();
    if (s.input)
        for (auto &m : s.input->modes)
            if (name && m.name == name)
                return m.id;
    return fail(s, e_invalid_mode, std::string("no mode named ") + (name ? name : "(none)"));
}

GIGE_API int SetCurrentInputMode(int id)
{
    auto l = begin();
    State &s = state();
    // Modes are the lowest level, so choosing one clears nothing else.
    return choose_in(s, s.input ? &s.input->modes : nullptr, id, "no input selected", e_invalid_mode,
                     "no mode " + std::to_string(id) + " on this input", [&](Mode &m) { s.mode = &m; });
}

GIGE_API int GetCurrentInputMode()
{
    auto l = begin();
    State &s = state();
    return s.mode ? s.mode->id : 0;
}

GIGE_API int AcqInputModeQuery(const char *parameter, double *value)
{
    auto l = begin();
    State &s = state();
    if (auto r = refusal(s, parameter, s.mode != nullptr, e_invalid_mode, "no mode selected"))
        return *r;
    const Mode &m = *s.mode;
    const std::string p = parameter;
    // Geometry, scale and resolution answer from the mode's own fields; DATA INTERLACE always
    // answers 0.
    if (p == "MAX USER WIDTH")
        return answer(s, value, m.width);
    if (p == "MAX USER HEIGHT")
        return answer(s, value, m.height);
    if (p == "X DATA SCALE" || p == "Y DATA SCALE")
        return answer(s, value, m.binning);
    if (p == "DATA RESOLUTION")
        return answer(s, value, m.format->bits);
    if (p == "DATA INTERLACE")
        return answer(s, value, 0);
    // Rate and exposure answer from the mode when it fixes them. MAN SHUTTER is in microseconds
    // and MEAS INTEGRATION PERIOD in milliseconds, so an exposure of 20000 answers 20000 and 20
    // respectively.
    if (p == "DATA RATE" && m.rate)
        return answer(s, value, *m.rate);
    if ((p == "MEAS INTEGRATION PERIOD" || p == "MAN SHUTTER") && m.exposure)
        return answer(s, value, p == "MAN SHUTTER" ? *m.exposure : *m.exposure / 1000);
    // When the mode leaves them open, the same three names are read live from the current camera,
    // with the same unit conversion.
    if (p == "DATA RATE" || p == "MEAS INTEGRATION PERIOD" || p == "MAN SHUTTER") {
        ArvCamera *camera = current_camera(s);
        if (!camera)
            return 0;
        GError *err = nullptr;
        double v = 0;
        if (p == "DATA RATE") {
            v = arv_camera_get_frame_rate(camera, &err);
        } else {
            v = arv_camera_get_exposure_time(camera, &err);
            if (p == "MEAS INTEGRATION PERIOD")
                v /= 1000;
        }
        if (err) {
            const std::string why = err->message;
            g_clear_error(&err);
            return fail(s, e_device, "cannot read \"" + p + "\" from the camera: " + why);
        }
        return answer(s, value, v);
    }
    // Other names fall to the mode's INI keys.
    return answer_key(s, m.keys, parameter, value);
}

GIGE_API int AcqInputModeSet(const char *parameter, const void *)
{
    auto l = begin();
    return fail(state(), e_unsupported,
                std::string("a mode has no settable \"") + (parameter ? parameter : "") + "\"");
}
