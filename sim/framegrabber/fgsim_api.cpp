// The simulated frame grabber's control functions and the library's functions that
// choose devices, inputs and modes and query and set their parameters.
#include <cstdint>

#include "fgsim_state.h"

namespace qx::fgsim {
using namespace detail;

namespace {

template <typename List> const char *next_name(List &list, std::size_t &next)
{
    if (next >= list.size())
        return nullptr;
    return list[next++].name.c_str();
}

} // namespace

void reset()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.initialised = false;
    s.devices.clear();
    s.device = nullptr;
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    s.lastError = 0;
    s.faults.clear();
    s.wait = nullptr;
    s.zSource = nullptr;
    s.grabZSource = nullptr;
    s.scannerSocket.clear();
    s.lightSource = nullptr;
    s.timeSource = nullptr;
    s.overrides.clear();
    s.hasPrevious = false;
    s.badPixelPath.clear();
    s.badPixels.clear();
    s.badPixelsHot = false;
    s.basePhase = 0;
    s.step = pi / 2;
    s.calls.clear();
    s.liveDisplay.clear();
    s.lastSet.clear();
    s.ring.clear();
    s.rendered = 0;
}

void fail_call(const std::string &name, int error, int times)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.faults[name] = {error, times};
}

void set_wait(std::function<void(int)> wait)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.wait = std::move(wait);
}

void set_z_source(std::function<double()> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.zSource = std::move(source);
}

void set_grab_z_source(std::function<double(long)> source)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.grabZSource = std::move(source);
}

double surface_phase(int x, int y)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return surface_at(s, x, y);
}

void set_phase(double base, double step)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.basePhase = base;
    s.step = step;
}

std::vector<Call> calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.calls;
}

void clear_calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.calls.clear();
}

std::vector<std::string> live_display_calls()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.liveDisplay;
}

void record_live_display(const std::string &text)
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.liveDisplay.push_back(text);
}

long frames_rendered()
{
    State &s = state();
    std::lock_guard l(s.lock);
    return s.rendered;
}

std::string last_set(const std::string &parameter)
{
    State &s = state();
    std::lock_guard l(s.lock);
    auto it = s.lastSet.find(upper(parameter));
    return it == s.lastSet.end() ? std::string() : it->second;
}

// ---- the library's functions ------------------------------------------------------

int sim_InitDeviceMgr(const char *iniName)
{
    State &s = state();
    std::lock_guard l(s.lock);
    read_fault_environment(s);
    if (!begin(s, "InitDeviceMgr", iniName ? iniName : ""))
        return 0;
    if (!load_ini(s, ini_path(iniName)))
        return fail(s, e_no_file);
    if (s.devices.empty())
        return fail(s, e_config_invalid);
    s.initialised = true;
    s.nextDevice = s.nextInput = s.nextMode = 0;
    s.device = &s.devices[0];
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    reset_frames(s);
    return 1;
}

void sim_FreeDeviceResources()
{
    State &s = state();
    std::lock_guard l(s.lock);
    record(s, "FreeDeviceResources");
    s.initialised = false;
    s.devices.clear();
    s.device = nullptr;
    s.input = nullptr;
    s.mode = nullptr;
    s.open = s.live = false;
    s.ring.clear();
}

int sim_GetNumAcqDevices()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumAcqDevices"))
        return 0;
    s.nextDevice = 0;
    return static_cast<int>(s.devices.size());
}

const char *sim_GetFirstAcqDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstAcqDeviceName"))
        return nullptr;
    s.nextDevice = 0;
    return next_name(s.devices, s.nextDevice);
}

const char *sim_GetNextAcqDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextAcqDeviceName"))
        return nullptr;
    return next_name(s.devices, s.nextDevice);
}

int sim_GetAcqDeviceId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetAcqDeviceId", name ? name : ""))
        return 0;
    for (auto &d : s.devices)
        if (name && d.name == name)
            return d.id;
    return fail(s, e_invalid_device);
}

int sim_SetCurrentAcqDevice(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentAcqDevice", std::to_string(id)))
        return 0;
    for (auto &d : s.devices) {
        if (d.id == id) {
            if (s.device != &d) {
                s.device = &d;
                s.input = nullptr;
                s.mode = nullptr;
                s.open = s.live = false;
                reset_frames(s);
            }
            return 1;
        }
    }
    return fail(s, e_invalid_device);
}

int sim_OpenDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "OpenDevice"))
        return -1;
    if (!s.device || !s.input || !s.mode)
        return fail(s, e_invalid_mode) - 1;
    s.open = true;
    s.live = false;
    reset_frames(s);
    return 0;
}

int sim_CloseDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "CloseDevice"))
        return -1;
    s.open = s.live = false;
    return 0;
}

int sim_AcqDeviceQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqDeviceQuery", s.device ? &s.device->values : nullptr, parameter, value);
}

int sim_AcqDeviceSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqDeviceSet", parameter, value);
}

int sim_GetLastAcqError()
{
    State &s = state();
    std::lock_guard l(s.lock);
    record(s, "GetLastAcqError");
    return s.lastError;
}

int sim_GetNumInputDevices()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumInputDevices"))
        return 0;
    s.nextInput = 0;
    return s.device ? static_cast<int>(s.device->inputs.size()) : fail(s, e_invalid_device);
}

const char *sim_GetFirstInputDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstInputDeviceName") || !s.device)
        return nullptr;
    s.nextInput = 0;
    return next_name(s.device->inputs, s.nextInput);
}

const char *sim_GetNextInputDeviceName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextInputDeviceName") || !s.device)
        return nullptr;
    return next_name(s.device->inputs, s.nextInput);
}

int sim_GetInputDeviceId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetInputDeviceId", name ? name : "") || !s.device)
        return 0;
    for (auto &i : s.device->inputs)
        if (name && i.name == name)
            return i.id;
    return fail(s, e_invalid_device);
}

int sim_SetCurrentInputDevice(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentInputDevice", std::to_string(id)) || !s.device)
        return 0;
    for (auto &i : s.device->inputs) {
        if (i.id == id) {
            if (s.input != &i) {
                s.input = &i;
                s.mode = nullptr;
            }
            return 1;
        }
    }
    return fail(s, e_invalid_device);
}

int sim_GetCurrentInputDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetCurrentInputDevice"))
        return 0;
    return s.input ? s.input->id : 0;
}

int sim_AcqInputDeviceQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqInputDeviceQuery", s.input ? &s.input->values : nullptr, parameter, value);
}

int sim_AcqInputDeviceSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqInputDeviceSet", parameter, value);
}

int sim_GetNumInputModes()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNumInputModes"))
        return 0;
    s.nextMode = 0;
    return s.input ? static_cast<int>(s.input->modes.size()) : fail(s, e_invalid_device);
}

const char *sim_GetFirstInputModeName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetFirstInputModeName") || !s.input)
        return nullptr;
    s.nextMode = 0;
    return next_name(s.input->modes, s.nextMode);
}

const char *sim_GetNextInputModeName()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetNextInputModeName") || !s.input)
        return nullptr;
    return next_name(s.input->modes, s.nextMode);
}

int sim_GetInputModeId(const char *name)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetInputModeId", name ? name : "") || !s.input)
        return 0;
    for (auto &m : s.input->modes)
        if (name && m.name == name)
            return m.id;
    return fail(s, e_invalid_mode);
}

int sim_SetCurrentInputMode(int id)
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "SetCurrentInputMode", std::to_string(id)) || !s.input)
        return 0;
    for (auto &m : s.input->modes) {
        if (m.id == id) {
            s.mode = &m;
            return 1;
        }
    }
    return fail(s, e_invalid_mode);
}

int sim_GetCurrentInputMode()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "GetCurrentInputMode"))
        return 0;
    return s.mode ? s.mode->id : 0;
}

int sim_AcqInputModeQuery(const char *parameter, double *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return query(s, "AcqInputModeQuery", s.mode ? &s.mode->values : nullptr, parameter, value);
}

int sim_AcqInputModeSet(const char *parameter, const void *value)
{
    State &s = state();
    std::lock_guard l(s.lock);
    return set(s, "AcqInputModeSet", parameter, value);
}

} // namespace qx::fgsim
