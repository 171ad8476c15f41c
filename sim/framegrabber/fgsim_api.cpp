// The simulated frame grabber's control functions and the library's functions that
// choose devices, inputs and modes and query and set their parameters.
#include <cstdint>

#include "fgsim_state.h"

namespace qx::sim::fgsim {
using namespace detail;

namespace {

// Answers the name under the cursor and moves the cursor on, or null once the cursor is past the
// end. With two entries, First gives entry 0 (cursor 1), Next gives entry 1 (cursor 2), and a
// further Next gives null. The pointer points into the list's own entry, so it lives only as long
// as that entry does.
template <typename List> const char *next_name(List &list, std::size_t &next)
{
    if (next >= list.size())
        return nullptr;
    return list[next++].name.c_str();
}

// Runs f on the simulation's state under its lock.
template <typename F> auto locked(F f)
{
    // Every control and library function reaches the state through here or takes the same lock
    // itself, so f runs with the lock held from start to end and its result is passed straight
    // back.
    State &s = state();
    std::lock_guard l(s.lock);
    return f(s);
}

// The three catalogues (devices, the current device's inputs, the current input's
// modes) are counted, named, looked up and chosen the same way; the list is chosen
// under the lock and is null while the level above has nothing chosen.
template <typename Pick> int count_of(const char *call, Pick pick, std::size_t State::*next, int error)
{
    return locked([&](State &s) {
        // The list is picked before begin is called, but it is used only once begin has accepted
        // the call.
        auto *list = pick(s);
        if (!begin(s, call))
            return 0;
        // A count restarts the name cursor, so a GetNext call after a count starts again from the
        // first entry.
        s.*next = 0;
        return list ? static_cast<int>(list->size()) : fail(s, error);
    });
}

template <typename Pick>
const char *name_in(const char *call, Pick pick, std::size_t State::*next, bool first)
{
    return locked([&](State &s) -> const char * {
        auto *list = pick(s);
        if (!begin(s, call) || !list)
            return nullptr;
        // Only a First call resets the cursor; a Next call continues from wherever the last count
        // or name call left it.
        if (first)
            s.*next = 0;
        return next_name(*list, s.*next);
    });
}

template <typename Pick> int id_in(const char *call, Pick pick, const char *name, int error)
{
    return locked([&](State &s) {
        auto *list = pick(s);
        // A null name is recorded as "" and matches no entry, so it ends in fail. With duplicate
        // names, the first entry in the list wins.
        if (!begin(s, call, name ? name : "") || !list)
            return 0;
        for (auto &e : *list)
            if (name && e.name == name)
                return e.id;
        return fail(s, error);
    });
}

// Makes the entry with this id the current one through choose(s, entry).
template <typename Pick, typename Choose>
int choose_in(const char *call, Pick pick, int id, int error, Choose choose)
{
    return locked([&](State &s) {
        auto *list = pick(s);
        // The id is recorded as text. An id that no entry has ends in fail, and nothing is chosen.
        if (!begin(s, call, std::to_string(id)) || !list)
            return 0;
        for (auto &e : *list) {
            if (e.id == id) {
                choose(s, e);
                return 1;
            }
        }
        return fail(s, error);
    });
}

template <typename Current> int current_of(const char *call, Current current)
{
    return locked([&](State &s) {
        if (!begin(s, call))
            return 0;
        auto *chosen = current(s);
        // Answers 0 while nothing is chosen at that level; ids that are found are the ones the INI
        // entries carry.
        return chosen ? chosen->id : 0;
    });
}

// A query answers from the level's own section, null while nothing is chosen there.
template <typename Current>
int query_in(const char *call, Current current, const char *parameter, double *value)
{
    return locked([&](State &s) {
        auto *chosen = current(s);
        // With nothing chosen at this level, query receives a null section and decides the answer
        // itself.
        return query(s, call, chosen ? &chosen->values : nullptr, parameter, value);
    });
}

int set_in(const char *call, const char *parameter, const void *value)
{
    // The device, input and mode Set functions all end here. Only the call name differs, and the
    // level is not checked.
    return locked([&](State &s) { return set(s, call, parameter, value); });
}

auto *devices(State &s)
{
    return &s.devices;
}
auto *inputs(State &s)
{
    // Null while no device is chosen; count_of then fails with the caller's error and the name
    // calls answer null.
    return s.device ? &s.device->inputs : nullptr;
}
auto *modes(State &s)
{
    // Null until an input is chosen. That is the case right after InitDeviceMgr, which chooses a
    // device but no input.
    return s.input ? &s.input->modes : nullptr;
}
auto *device(State &s)
{
    return s.device;
}
auto *input(State &s)
{
    return s.input;
}
auto *mode(State &s)
{
    return s.mode;
}

} // namespace

void reset()
{
    State &s = state();
    std::lock_guard l(s.lock);
    // Returns every setting to its start value: no configuration, no faults or sources, a base
    // phase of 0 and a step of pi/2 per frame. The faults read from FGSIM_FAIL are cleared as
    // well.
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
    // A second fault for the same name replaces the first one instead of adding to it.
    locked([&](State &s) { s.faults[name] = {error, times}; });
}

void clear_faults()
{
    locked([&](State &s) { s.faults.clear(); });
}

void set_wait(std::function<void(int)> wait)
{
    locked([&](State &s) { s.wait = std::move(wait); });
}

void set_z_source(std::function<double()> source)
{
    locked([&](State &s) { s.zSource = std::move(source); });
}

void set_grab_z_source(std::function<double(long)> source)
{
    locked([&](State &s) { s.grabZSource = std::move(source); });
}

double surface_phase(int x, int y)
{
    return locked([&](State &s) { return surface_at(s, x, y); });
}

void set_phase(double base, double step)
{
    locked([&](State &s) {
        s.basePhase = base;
        s.step = step;
    });
}

std::vector<Call> calls()
{
    return locked([&](State &s) { return s.calls; });
}

void clear_calls()
{
    locked([&](State &s) { s.calls.clear(); });
}

std::vector<std::string> live_display_calls()
{
    return locked([&](State &s) { return s.liveDisplay; });
}

void record_live_display(const std::string &text)
{
    locked([&](State &s) { s.liveDisplay.push_back(text); });
}

long frames_rendered()
{
    return locked([&](State &s) { return s.rendered; });
}

std::string last_set(const std::string &parameter)
{
    return locked([&](State &s) {
        auto it = s.lastSet.find(upper(parameter));
        return it == s.lastSet.end() ? std::string() : it->second;
    });
}

// ---- the library's functions ------------------------------------------------------

int sim_InitDeviceMgr(const char *iniName)
{
    State &s = state();
    std::lock_guard l(s.lock);
    // The variable is read on every start-up, before begin, even when the start-up then fails.
    read_fault_environment(s);
    if (!begin(s, "InitDeviceMgr", iniName ? iniName : ""))
        return 0;
    // A file that cannot be loaded gives e_no_file. A file that loads but names no device gives
    // e_config_invalid, and initialised stays unset.
    if (!load_ini(s, ini_path(iniName)))
        return fail(s, e_no_file);
    if (s.devices.empty())
        return fail(s, e_config_invalid);
    s.initialised = true;
    s.nextDevice = s.nextInput = s.nextMode = 0;
    // Device 0 becomes current, but no input or mode does; the host must choose both before
    // OpenDevice will succeed.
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
    // The call is recorded but not begun, and the configuration and ring are always cleared,
    // because this function has no result to report a failure in.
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
    // The device list is never null, so the error given here is never used.
    return count_of("GetNumAcqDevices", devices, &State::nextDevice, 0);
}

const char *sim_GetFirstAcqDeviceName()
{
    return name_in("GetFirstAcqDeviceName", devices, &State::nextDevice, true);
}

const char *sim_GetNextAcqDeviceName()
{
    return name_in("GetNextAcqDeviceName", devices, &State::nextDevice, false);
}

int sim_GetAcqDeviceId(const char *name)
{
    return id_in("GetAcqDeviceId", devices, name, e_invalid_device);
}

int sim_SetCurrentAcqDevice(int id)
{
    return choose_in("SetCurrentAcqDevice", devices, id, e_invalid_device, [](State &s, Device &d) {
        // Choosing the device that is already current changes nothing. A different device drops
        // the input and mode, closes the device and resets the frames.
        if (s.device != &d) {
            s.device = &d;
            s.input = nullptr;
            s.mode = nullptr;
            s.open = s.live = false;
            reset_frames(s);
        }
    });
}

int sim_OpenDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "OpenDevice"))
        return -1;
    // All three levels must be chosen. Otherwise the error goes through fail and fail's answer is
    // shifted down by one, following this function's 0-for-success convention.
    if (!s.device || !s.input || !s.mode)
        return fail(s, e_invalid_mode) - 1;
    s.open = true;
    s.live = false;
    // Every opening resets the frames and leaves live mode off.
    reset_frames(s);
    return 0;
}

int sim_CloseDevice()
{
    State &s = state();
    std::lock_guard l(s.lock);
    if (!begin(s, "CloseDevice"))
        return -1;
    // Closing keeps the frames and the rendered count; the next OpenDevice resets them.
    s.open = s.live = false;
    return 0;
}

int sim_AcqDeviceQuery(const char *parameter, double *value)
{
    return query_in("AcqDeviceQuery", device, parameter, value);
}

int sim_AcqDeviceSet(const char *parameter, const void *value)
{
    return set_in("AcqDeviceSet", parameter, value);
}

int sim_GetLastAcqError()
{
    State &s = state();
    std::lock_guard l(s.lock);
    // Only recorded, not begun, so this call reads lastError as the previous call left it.
    record(s, "GetLastAcqError");
    return s.lastError;
}

int sim_GetNumInputDevices()
{
    // With no device chosen, the input list is null and the count fails with e_invalid_device.
    return count_of("GetNumInputDevices", inputs, &State::nextInput, e_invalid_device);
}

const char *sim_GetFirstInputDeviceName()
{
    return name_in("GetFirstInputDeviceName", inputs, &State::nextInput, true);
}

const char *sim_GetNextInputDeviceName()
{
    return name_in("GetNextInputDeviceName", inputs, &State::nextInput, false);
}

int sim_GetInputDeviceId(const char *name)
{
    return id_in("GetInputDeviceId", inputs, name, e_invalid_device);
}

int sim_SetCurrentInputDevice(int id)
{
    return choose_in("SetCurrentInputDevice", inputs, id, e_invalid_device, [](State &s, Input &i) {
        // A different input drops the mode, so SetCurrentInputMode must follow. The open and live
        // flags are left as they are.
        if (s.input != &i) {
            s.input = &i;
            s.mode = nullptr;
        }
    });
}

int sim_GetCurrentInputDevice()
{
    return current_of("GetCurrentInputDevice", input);
}

int sim_AcqInputDeviceQuery(const char *parameter, double *value)
{
    return query_in("AcqInputDeviceQuery", input, parameter, value);
}

int sim_AcqInputDeviceSet(const char *parameter, const void *value)
{
    return set_in("AcqInputDeviceSet", parameter, value);
}

int sim_GetNumInputModes()
{
    // With no input chosen, counting modes also fails with e_invalid_device, not e_invalid_mode.
    return count_of("GetNumInputModes", modes, &State::nextMode, e_invalid_device);
}

const char *sim_GetFirstInputModeName()
{
    return name_in("GetFirstInputModeName", modes, &State::nextMode, true);
}

const char *sim_GetNextInputModeName()
{
    return name_in("GetNextInputModeName", modes, &State::nextMode, false);
}

int sim_GetInputModeId(const char *name)
{
    return id_in("GetInputModeId", modes, name, e_invalid_mode);
}

int sim_SetCurrentInputMode(int id)
{
    // The mode is always repointed, whether or not it is already current.
    return choose_in("SetCurrentInputMode", modes, id, e_invalid_mode,
                     [](State &s, Mode &m) { s.mode = &m; });
}

int sim_GetCurrentInputMode()
{
    return current_of("GetCurrentInputMode", mode);
}

int sim_AcqInputModeQuery(const char *parameter, double *value)
{
    return query_in("AcqInputModeQuery", mode, parameter, value);
}

int sim_AcqInputModeSet(const char *parameter, const void *value)
{
    return set_in("AcqInputModeSet", parameter, value);
}

} // namespace qx::sim::fgsim
