// The simulated frame grabber's control functions and the library's functions that
// choose devices, inputs and modes and query and set their parameters.
#include <cstdint>

#include "fgsim_state.h"

namespace qx::sim::fgsim {
using namespace detail;

namespace {

template <typename List> const char *next_name(List &list, std::size_t &next)
{
    if (next >= list.size())
        return nullptr;
    return list[next++].name.c_str();
}

// The three catalogues (devices, the current device's inputs, the current input's
// modes) are counted, named and looked up the same way; the list is chosen under the
// lock and is null while the level above has nothing chosen.
template <typename Pick> int count_of(State &s, const char *call, Pick pick, std::size_t &next, int error)
{
    std::lock_guard l(s.lock);
    auto *list = pick(s);
    if (!begin(s, call))
        return 0;
    next = 0;
    return list ? static_cast<int>(list->size()) : fail(s, error);
}

template <typename Pick>
const char *name_in(State &s, const char *call, Pick pick, std::size_t &next, bool first)
{
    std::lock_guard l(s.lock);
    auto *list = pick(s);
    if (!begin(s, call) || !list)
        return nullptr;
    if (first)
        next = 0;
    return next_name(*list, next);
}

template <typename Pick> int id_in(State &s, const char *call, Pick pick, const char *name, int error)
{
    std::lock_guard l(s.lock);
    auto *list = pick(s);
    if (!begin(s, call, name ? name : "") || !list)
        return 0;
    for (auto &e : *list)
        if (name && e.name == name)
            return e.id;
    return fail(s, error);
}

auto *devices(State &s)
{
    return &s.devices;
}
auto *inputs(State &s)
{
    return s.device ? &s.device->inputs : nullptr;
}
auto *modes(State &s)
{
    return s.input ? &s.input->modes : nullptr;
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
    s.environmentFaults.clear();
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

void clear_faults()
{
    State &s = state();
    std::lock_guard l(s.lock);
    s.faults.clear();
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
    return count_of(s, "GetNumAcqDevices", devices, s.nextDevice, 0);
}

const char *sim_GetFirstAcqDeviceName()
{
    State &s = state();
    return name_in(s, "GetFirstAcqDeviceName", devices, s.nextDevice, true);
}

const char *sim_GetNextAcqDeviceName()
{
    State &s = state();
    return name_in(s, "GetNextAcqDeviceName", devices, s.nextDevice, false);
}

int sim_GetAcqDeviceId(const char *name)
{
    State &s = state();
    return id_in(s, "GetAcqDeviceId", devices, name, e_invalid_device);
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
    return count_of(s, "GetNumInputDevices", inputs, s.nextInput, e_invalid_device);
}

const char *sim_GetFirstInputDeviceName()
{
    State &s = state();
    return name_in(s, "GetFirstInputDeviceName", inputs, s.nextInput, true);
}

const char *sim_GetNextInputDeviceName()
{
    State &s = state();
    return name_in(s, "GetNextInputDeviceName", inputs, s.nextInput, false);
}

int sim_GetInputDeviceId(const char *name)
{
    State &s = state();
    return id_in(s, "GetInputDeviceId", inputs, name, e_invalid_device);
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
    return count_of(s, "GetNumInputModes", modes, s.nextMode, e_invalid_device);
}

const char *sim_GetFirstInputModeName()
{
    State &s = state();
    return name_in(s, "GetFirstInputModeName", modes, s.nextMode, true);
}

const char *sim_GetNextInputModeName()
{
    State &s = state();
    return name_in(s, "GetNextInputModeName", modes, s.nextMode, false);
}

int sim_GetInputModeId(const char *name)
{
    State &s = state();
    return id_in(s, "GetInputModeId", modes, name, e_invalid_mode);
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

} // namespace qx::sim::fgsim
