// Discovery of the acquisition devices, their inputs (cameras) and the primary
// camera's modes.
#include <cmath>
#include <cstring>

#include "acquisition/acq_internal.h"
#include "platform/c_entry.h"

using namespace qx::acquisition;

// Scans every device row and input column for the given input id and returns the device id of the
// first match. An input of 0 never matches, because unused slots hold 0. An id found nowhere also
// returns 0.
int qx::acquisition::owning_device(const sb_acq_info_t &a, int input)
{
    for (int d = 0; d < SB_ACQ_MAX_DEVICES; ++d)
        for (int i = 0; i < SB_ACQ_MAX_INPUTS; ++i)
            if (input != 0 && a.inputDeviceIds[d][i] == input)
                return a.acqDeviceIds[d];
    return 0;
}

namespace {

// Returns the manager's library, or null after a message naming the calling operation when no
// handle is held. The callers here take the library lock before calling it.
Library *loaded(const char *op)
{
    Library &lib = manager().lib;
    if (!lib.handle) {
        u_msg_sink("%s: DLL handle invalid\n", op);
        return nullptr;
    }
    return &lib;
}

// Asks the library for a named value of the current input mode. When the query reports failure,
// the read value is discarded and the fallback is returned.
double query_or(Library &lib, const char *name, double fallback)
{
    double v = 0;
    return lib.AcqInputModeQuery(name, &v) ? v : fallback;
}

// A data scale of 0 or less (or none) counts as 1.
double scale(Library &lib, const char *name)
{
    // NaN and infinity also fall back to 1, so read_mode never divides by zero or by a negative
    // scale.
    const double s = query_or(lib, name, 1);
    return std::isfinite(s) && s > 0 ? s : 1;
}

// Reads the current mode's values into entry m; false when a size does not fit its
// 16-bit field.
bool read_mode(Library &lib, sb_acq_mode_t &m)
{
    // A non-finite rate is stored as 0. The integration period fallback below then also yields 0.
    const double rate = query_or(lib, "DATA RATE", 0);
    m.dataRate = std::isfinite(rate) ? rate : 0;
    // Size is the maximum user size divided by the data scale, rounded down. For example, a width
    // of 1280 with an X scale of 2 gives 640.
    const double w = std::floor(query_or(lib, "MAX USER WIDTH", 0) / scale(lib, "X DATA SCALE"));
    const double h = std::floor(query_or(lib, "MAX USER HEIGHT", 0) / scale(lib, "Y DATA SCALE"));
    // The test is written negated so that NaN is rejected too, since every comparison with NaN is
    // false.
    if (!(w >= 0 && w <= 65535 && h >= 0 && h <= 65535))
        return false;
    m.width = static_cast<uint16_t>(w);
    m.height = static_cast<uint16_t>(h);
    const double bits = query_or(lib, "DATA RESOLUTION", 8);
    // Depths outside 1..64 become 8. Bytes per pixel rounds up, so 12 bits gives (12 + 7) / 8 = 2
    // bytes.
    m.bitsPerPixel = bits > 0 && bits <= 64 ? static_cast<int>(bits) : 8;
    m.bytesPerPixel = (m.bitsPerPixel + 7) / 8;
    double period = 0;
    // The library's period is kept only when finite and under 2e9 in magnitude, so the int cast
    // cannot overflow. Otherwise it is 1000 / rate truncated: a rate of 30 gives 33, and a rate of
    // 0 or less gives 0.
    if (lib.AcqInputModeQuery("MEAS INTEGRATION PERIOD", &period) && std::isfinite(period) &&
        std::fabs(period) < 2e9)
        m.integrationPeriod = static_cast<int>(period);
    else
        m.integrationPeriod = m.dataRate > 0 ? static_cast<int>(1000 / m.dataRate) : 0;
    return true;
}

} // namespace

// Fills acqDeviceIds from the library, capped at SB_ACQ_MAX_DEVICES, and makes the first device
// current. The table and count are cleared first, and numAcqDevices is set only after every id was
// read. So any failure leaves the record showing no devices. A missing name or an id of 0 stops
// with ERR_ACQ_INIT_DEV.
int acq_getdevices(sys_info_t *r)
try {
    static const char op[] = "acq_getdevices";
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    Manager &m = manager();
    std::lock_guard l(m.calls);
    sb_acq_info_t &a = r->acq;
    std::memset(a.acqDeviceIds, 0, sizeof a.acqDeviceIds);
    a.numAcqDevices = 0;
    Library *lib = loaded(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    int n = lib->GetNumAcqDevices();
    if (n > SB_ACQ_MAX_DEVICES)
        n = SB_ACQ_MAX_DEVICES;
    if (n < 1)
        return ERR_ACQ_INIT_DEV;
    for (int i = 0; i < n; ++i) {
        // Names come from a first/next enumeration, so index 0 must call the first-name function
        // to restart it.
        const char *name = i == 0 ? lib->GetFirstAcqDeviceName() : lib->GetNextAcqDeviceName();
        if (!name) {
            u_msg_sink("%s: specified device does not exist\n", op);
            return ERR_ACQ_INIT_DEV;
        }
        const int id = lib->GetAcqDeviceId(name);
        if (id == 0) {
            u_msg_sink("%s: cannot retrieve specified device ID\n", op);
            return ERR_ACQ_INIT_DEV;
        }
        a.acqDeviceIds[i] = id;
    }
    a.numAcqDevices = n;
    a.currentAcqDevice = a.acqDeviceIds[0];
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Requires acq_getdevices to have run. Each device is made current in the library, and its inputs'
// ids go into row d of inputDeviceIds, capped at SB_ACQ_MAX_INPUTS. A device with no inputs, or an
// input id of 0, aborts the call. A missing name only leaves that slot 0.
int acq_getinputdev(sys_info_t *r)
try {
    static const char op[] = "acq_getinputdev";
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    Manager &m = manager();
    std::lock_guard l(m.calls);
    sb_acq_info_t &a = r->acq;
    std::memset(a.inputDeviceIds, 0, sizeof a.inputDeviceIds);
    a.numCameras = 0;
    a.primaryInput = a.secondaryInput = 0;
    Library *lib = loaded(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (a.numAcqDevices < 1)
        return ERR_ACQ_INIT_DEV;
    // The input enumeration below works on the library's current device, so each device is
    // selected first. currentAcqDevice is updated to keep the record in step with the library.
    for (int d = 0; d < a.numAcqDevices && d < SB_ACQ_MAX_DEVICES; ++d) {
        if (!lib->SetCurrentAcqDevice(a.acqDeviceIds[d])) {
            u_msg_sink("%s: cannot set selected acquisition device\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        a.currentAcqDevice = a.acqDeviceIds[d];
        int n = lib->GetNumInputDevices();
        if (n < 1) {
            u_msg_sink("%s: no valid input devices\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        if (n > SB_ACQ_MAX_INPUTS)
            n = SB_ACQ_MAX_INPUTS;
        for (int i = 0; i < n; ++i) {
            const char *name = i == 0 ? lib->GetFirstInputDeviceName() : lib->GetNextInputDeviceName();
            if (!name)
                continue;
            const int id = lib->GetInputDeviceId(name);
            if (id == 0) {
                u_msg_sink("%s: cannot set selected input device\n", op);
                return ERR_ACQ_INVALID_DEVICE;
            }
            a.inputDeviceIds[d][i] = id;
        }
    }
    // Cameras are counted slot first: input slot 0 of every device, then slot 1. The first
    // non-zero id becomes primaryInput and the second secondaryInput. For example, two devices
    // with one input each give a primary from device 0 and a secondary from device 1. Any further
    // cameras are counted but not recorded.
    for (int i = 0; i < SB_ACQ_MAX_INPUTS; ++i)
        for (int d = 0; d < SB_ACQ_MAX_DEVICES; ++d) {
            const int id = a.inputDeviceIds[d][i];
            if (id == 0)
                continue;
            if (a.numCameras == 0)
                a.primaryInput = id;
            else if (a.numCameras == 1)
                a.secondaryInput = id;
            ++a.numCameras;
        }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Requires acq_getdevices and acq_getinputdev to have run. Every mode of the primary input on
// device 0 is selected in turn so that read_mode reads that mode's values. Only the first mode id
// of a secondary input is kept. numPrimaryModes grows entry by entry, so after a failure it counts
// only fully read modes.
int acq_getinputmodes(sys_info_t *r)
try {
    static const char op[] = "acq_getinputmodes";
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    Manager &m = manager();
    std::lock_guard l(m.calls);
    sb_acq_info_t &a = r->acq;
    if (a.numAcqDevices == 0)
        return ERR_ACQ_INIT_DEV;
    Library *lib = loaded(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    a.numPrimaryModes = 0;
    a.numSecondaryModes = 0;
    a.secondaryModeId = 0;
    std::memset(a.primaryModeIds, 0, sizeof a.primaryModeIds);
    if (!lib->SetCurrentAcqDevice(a.acqDeviceIds[0])) {
        u_msg_sink("%s: cannot set selected acquisition device\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    a.currentAcqDevice = a.acqDeviceIds[0];
    if (!lib->SetCurrentInputDevice(a.primaryInput)) {
        u_msg_sink("%s: cannot set selected input device\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    const int n = lib->GetNumInputModes();
    if (n < 1) {
        u_msg_sink("%s: No valid input modes\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    // Unlike devices and inputs, too many modes is an error rather than a cap.
    if (n > SB_ACQ_MAX_MODES) {
        u_msg_sink("%s: Number of input modes exceeds maximum\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    for (int i = 0; i < n; ++i) {
        const char *name = i == 0 ? lib->GetFirstInputModeName() : lib->GetNextInputModeName();
        const int id = name ? lib->GetInputModeId(name) : 0;
        if (id == 0) {
            u_msg_sink("%s: Cannot obtain mode ID\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        if (!lib->SetCurrentInputMode(id)) {
            u_msg_sink("%s: Cannot set selected input mode\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        if (!read_mode(*lib, a.modes[i])) {
            u_msg_sink("%s: Mode size out of range\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        a.primaryModeIds[i] = id;
        a.numPrimaryModes = i + 1;
    }
    // The secondary input may belong to another device, so its owner is looked up and made current
    // before the input is selected.
    if (a.secondaryInput != 0) {
        const int owner = owning_device(a, a.secondaryInput);
        if (!lib->SetCurrentAcqDevice(owner)) {
            u_msg_sink("%s: cannot set selected acquisition device\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        a.currentAcqDevice = owner;
        if (!lib->SetCurrentInputDevice(a.secondaryInput)) {
            u_msg_sink("%s: cannot set selected input device\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        const char *name = lib->GetNumInputModes() >= 1 ? lib->GetFirstInputModeName() : nullptr;
        const int id = name ? lib->GetInputModeId(name) : 0;
        if (id == 0) {
            u_msg_sink("%s: Cannot obtain mode ID\n", op);
            return ERR_ACQ_INVALID_DEVICE;
        }
        a.secondaryModeId = id;
        a.numSecondaryModes = 1;
    }
    // Success guarantees at least one primary mode, so this is the highest valid mode index: 4
    // modes give 3.
    a.maxCameraSel = static_cast<uint8_t>(a.numPrimaryModes - 1);
    double buffers = 0;
    // A failed query records 0 buffers.
    a.grabDataBuffers = lib->AcqDeviceQuery("GRAB DATA BUFFERS", &buffers) ? static_cast<int>(buffers) : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
