// Acquisition start-up and shutdown: the cross-process lock, loading the
// frame-grabber library and the live-display module by name, and the translation
// of the library's error numbers.
#include <cstring>
#include <new>
#include <string>

#include "acquisition/acq_internal.h"
#include "acquisition/views_internal.h"
#include "common/profile.h"
#include "platform/c_entry.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/utilities.h"

// Holds the ONBOARD PROC query result from start-up, or 0 when the query fails. pl_start_onboard
// refuses to run while it is 0.
int onboardProc = 0;

namespace qx::acquisition {

namespace {

// Folder used for modules named without one. When it is empty, the bare file name goes to the
// loader.
std::string &library_dir()
{
    static std::string dir;
    return dir;
}

// acq_mgropen replaces this with any non-empty INI name it is given, and kt_ld_init reads the
// display module's name from that file.
std::string &ini_name()
{
    static std::string name = "ZoDer.ini";
    return name;
}

// Closes the display module if it is open and clears the whole table, so no stale function pointer
// remains.
void unload_display(Manager &m)
{
    if (m.display.handle)
        platform::close_library(m.display.handle);
    m.display = LiveDisplay{};
}

// Releases the library; FreeDeviceResources only through a complete table.
void unload_library(Manager &m)
{
    // Resetting the grab bookkeeping makes pl_copy_frame's early answers start again from "no
    // grab".
    if (m.lib.handle) {
        if (m.lib.FreeDeviceResources)
            m.lib.FreeDeviceResources();
        platform::close_library(m.lib.handle);
    }
    m.lib = Library{};
    m.acquisitionStarted = false;
    m.lastGrabFrames = 0;
}

// Each row gives the text printed and the code returned for one library error number.
struct ErrorRow {
    const char *text;
    int code;
};

// Error number n maps to row n - 1, so the row order is the mapping: moving a row changes the code
// for every number after it.
const ErrorRow error_rows[] = {
    {"Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Control File\n", ERR_ACQ_CMD},
    {"Host Resource\n", ERR_ACQ_CMD},
    {"Input Device Open\n", ERR_ACQ_DEVICE_OPEN},
    {"Device Busy\n", ERR_ACQ_DEVICE_BUSY},
    {"Device Closed\n", ERR_ACQ_DEVICE_CLOSE},
    {"Device Not Ready\n", ERR_ACQ_CMD},
    {"Device Buffer\n", ERR_ACQ_CMD},
    {"Out Of Memory\n", ERR_ACQ_CMD},
    {"Invalid Device Mode Specified\n", ERR_ACQ_INVALID_MODE},
    {"Invalid Device Specified\n", ERR_ACQ_CMD},
    {"Invalid Parameter\n", ERR_ACQ_CMD},
    {"Missing Parameter\n", ERR_ACQ_CMD},
    {"System\n", ERR_ACQ_CMD},
    {"System Resource\n", ERR_ACQ_CMD},
    {"Timed Out Waiting for Frames\n", ERR_ACQ_TIMEOUT},
    {"Frame Buffer Overflow\n", ERR_LOST_FRAME},
    {"Data Corrupt\n", ERR_FRAME_DATA_CORRUPT},
    {"Unknown\n", ERR_ACQ_CMD},
    {"Device\n", ERR_ACQ_CMD},
    {"Missed Frame\n", ERR_LOST_FRAME},
    {"Device Initialize\n", ERR_ACQ_CMD},
    {"Configuration File Invalid\n", ERR_ACQ_CFGFILE_INVALID},
    {"Cannot Find File\n", ERR_CANT_OPEN_FILE},
    {"Field Drop\n", ERR_LOST_FRAME},
    {"Attempt to use unsupported functionality\n", ERR_ACQ_CMD},
};

// The live-view mode index, the measurement mode index and the third flag.
struct ModeChoice {
    int live, meas, flag;
};

// Chooses mode indices from the camera type. With one mode or none, every index is 0. Example: an
// SB_CAM_CID2250 with 3 modes gets live 1, measurement 1, flag 0. SB_CAM_CUSTOM gets the same
// unless the system type is SB_SYS_ARDENFP or SB_SYS_ARDENPH, which give all zeros, as unlisted
// types do.
ModeChoice choose_modes(const sys_info_t *r)
{
    if (r->acq.numPrimaryModes <= 1)
        return {0, 0, 0};
    switch (r->cameraType) {
    case SB_CAM_XC77CE:
    case SB_CAM_TM6705:
    case SB_CAM_XC7500S:
    case SB_CAM_SMD4M15:
    case SB_CAM_TM6710:
    case SB_CAM_IMPERXVGA:
    case SB_CAM_ADIMEC1000:
    case SB_CAM_TM6740:
    case SB_CAM_E2V7899:
        return {1, 1, 1};
    case SB_CAM_P62505:
    case SB_CAM_CID2220:
        return {1, 0, 0};
    case SB_CAM_CID2250:
        return {1, 1, 0};
    case SB_CAM_CUSTOM:
        if (r->sysType == SB_SYS_ARDENFP || r->sysType == SB_SYS_ARDENPH)
            return {0, 0, 0};
        return {1, 1, 0};
    case SB_CAM_SCA640:
    case SB_CAM_PIA640:
    case SB_CAM_PIA1000:
    case SB_CAM_SCA640G:
        return {0, 0, 1};
    default:
        return {0, 0, 0};
    }
}

// Start-up after the library is loaded (steps that end in acq_mgrclose on failure).
int start_devices(sys_info_t *r)
{
    static const char op[] = "acq_mgrinit";
    Manager &m = manager();
    sb_acq_info_t &a = r->acq;
    // View and rate state is reset before discovery, so a restart carries nothing over from the
    // previous session.
    a.openInput = a.openMode = 0;
    a.liveRunning = 0;
    a.measView.frameSkip = 0;
    a.aoiOrigin[0] = a.aoiOrigin[1] = 0;
    a.displayOffset[0] = a.displayOffset[1] = 0;
    a.liveView.width = a.liveView.height = 0;
    a.cameraRateBase = 0;
    a.liveView.subsampling = a.measView.subsampling = 1;
    a.cameraRateCode = -1;
    // Discovery steps run in their required order (devices, inputs, modes), and the first failure
    // stops the chain.
    int rc = acq_getdevices(r);
    if (rc == 0)
        rc = acq_getinputdev(r);
    if (rc == 0)
        rc = acq_getinputmodes(r);
    if (rc != 0)
        return rc;
    u_msg_sink("Num acquisition devices    = %d\n", a.numAcqDevices);
    u_msg_sink("Num cameras                = %d\n", a.numCameras);
    u_msg_sink("Num primary camera modes   = %d\n", a.numPrimaryModes);
    u_msg_sink("Num secondary camera modes = %d\n", a.numSecondaryModes);
    u_msg_sink("Primary camera type        = %s\n", sb_camera_type_name(r->cameraType));
    // choose_modes reads numPrimaryModes, so it must run after discovery.
    const ModeChoice c = choose_modes(r);
    a.liveView.modeIndex = c.live;
    a.measView.modeIndex = c.meas;
    r->acqCameraMode = static_cast<uint8_t>(c.meas);
    a.cameraFlag = static_cast<uint8_t>(c.flag);

    if (!m.lib.SetCurrentAcqDevice(a.acqDeviceIds[0])) {
        u_msg_sink("%s: Cannot select the current acquisition device\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    a.currentAcqDevice = a.acqDeviceIds[0];
    if (const char *cfg = u_config_dir(); cfg && *cfg)
        m.lib.AcqDeviceSet("CFG FILE PATH", cfg);
    if (!m.lib.SetCurrentInputDevice(a.primaryInput)) {
        u_msg_sink("%s: Cannot set selected input device\n", op);
        return ERR_ACQ_INVALID_DEVICE;
    }
    a.usePrimary = 1;
    // The measurement mode is set up first so that pl_update_sysinfo(r, 0) records its values; the
    // live mode is then set up and left current. choose_modes returns index 1 only when at least 2
    // modes exist, so both lookups hit discovered ids.
    if ((rc = pl_device_setup(r, a.primaryInput, a.primaryModeIds[c.meas], 1)) != 0)
        return rc;
    if ((rc = pl_update_sysinfo(r, 0)) != 0)
        return rc;
    if ((rc = pl_device_setup(r, a.primaryInput, a.primaryModeIds[c.live], 1)) != 0)
        return rc;
    double v = 0;
    a.displayType = m.lib.AcqDeviceQuery("DISPLAY TYPE", &v) ? static_cast<int>(v) : 0;
    // When the display type has the bit with value 2, the maximum display size must be readable
    // and fit 16 bits; otherwise start-up fails with the library's error.
    if (a.displayType & 2) {
        double w = 0, h = 0;
        if (!m.lib.AcqDeviceQuery("MAX DISPLAY WIDTH", &w) ||
            !m.lib.AcqDeviceQuery("MAX DISPLAY HEIGHT", &h) ||
            !(w >= 0 && w <= 65535 && h >= 0 && h <= 65535))
            return library_error(ERR_ACQ_INVALID_DEVICE);
        a.maxDisplayWidth = static_cast<uint16_t>(w);
        a.maxDisplayHeight = static_cast<uint16_t>(h);
    }
    if ((rc = pl_update_sysinfo(r, 1)) != 0)
        return rc;
    v = 0;
    onboardProc = m.lib.AcqDeviceQuery("ONBOARD PROC", &v) ? static_cast<int>(v) : 0;
    // acqReady is set only here, after every start-up step has succeeded.
    r->acqReady = 1;
    return 0;
}

} // namespace

// A single process-wide manager, built on first use as a function-local static.
Manager &manager()
{
    static Manager m;
    return m;
}

// Starts from default_hooks on first use and is returned by reference, so callers can replace
// entries.
Hooks &hooks()
{
    static Hooks h = default_hooks();
    return h;
}

void set_library_dir(const std::string &dir)
{
    library_dir() = dir;
}

// Turns a module name into a platform library path. Example: on a POSIX host with library_dir
// "/opt/lib", the name "C:\Lib\acq.DLL" has no usable folder. Its stem becomes "acq" after the
// case-insensitive ".dll" strip, and the result is "/opt/lib/" plus the platform file name for
// "acq".
std::string library_file(const std::string &moduleName)
{
    // A module named with its folder is loaded from there.  On a POSIX host only a
    // POSIX folder can be kept: a Windows one ("C:\Lib\") names nothing reachable, and
    // such a module is looked for beside the library's other modules.
    const char *folderEnds = platform::kPathSeparator == '\\' ? "/\\:" : "/";
    std::string folder;
    if (const auto end = moduleName.find_last_of(folderEnds); end != std::string::npos)
        folder = moduleName.substr(0, end + 1);
    std::string stem = moduleName;
    if (const auto slash = stem.find_last_of("/\\:"); slash != std::string::npos)
        stem = stem.substr(slash + 1);
    // A stem of exactly ".dll" is kept whole, since only stems longer than four characters are
    // stripped.
    if (stem.size() > 4) {
        std::string ext = stem.substr(stem.size() - 4);
        for (char &ch : ext)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".dll")
            stem.resize(stem.size() - 4);
    }
    const std::string file = platform::library_file_name(stem);
    if (!folder.empty())
        return folder + file;
    return library_dir().empty() ? file : library_dir() + "/" + file;
}

bool is_can_board(const sys_info_t *r)
{
    return r && r->instrBdType == SB_BD_CAN;
}

// A mapped code of 0 means the library reported no error, so the caller's fallback is returned
// instead.
int library_error(int fallback)
{
    const int rc = acq_last_error();
    return rc != 0 ? rc : fallback;
}

} // namespace qx::acquisition

using namespace qx::acquisition;
namespace platform = qx::platform;

// Maps the library's last error number through error_rows and prints its text after a timestamp.
// Numbers outside the table print Unknown and return ERR_UNKNOWN. With no library loaded, or no
// error, it returns 0.
int acq_last_error(void)
try {
    Manager &m = manager();
    std::lock_guard l(m.calls);
    if (!m.lib.handle)
        return 0;
    const int n = m.lib.GetLastAcqError();
    if (n == 0)
        return 0;
    u_print_timestamped("Acq Error: ");
    constexpr int rows = static_cast<int>(sizeof error_rows / sizeof error_rows[0]);
    if (n >= 1 && n <= rows) {
        u_msg_sink("%s", error_rows[n - 1].text);
        return error_rows[n - 1].code;
    }
    u_msg_sink("%s", "Unknown\n");
    return ERR_UNKNOWN;
} catch (...) {
    return qx::c_entry_failed();
}

// Loads the live-display module. Its name comes from the ACQDEVICE1 MODULE entry of the INI file
// under SystemRoot when that variable is available, with the default name as fallback. Any
// previous module is unloaded first. A module missing any listed function is closed again, so
// m.display is either complete or empty.
int kt_ld_init(void)
try {
    static const char op[] = "kt_ld_init";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    unload_display(m);
    std::string module = "pulsaracq.dll";
    if (auto root = platform::secure_environment("SystemRoot"))
        module = qx::common::profile_string(*root + "/" + ini_name(), "ACQDEVICE1", "MODULE", module);
    void *h = platform::open_library(library_file(module));
    if (!h) {
        // The loader's reason first: the system's line runs on into the caller's next.
        u_msg_sink("%s: %s\n", op, platform::library_error().c_str());
        u_msg_sink("%s: unable to access frame grabber DLL", op);
        return ERR_ACQ_INVALID_DLL;
    }
    LiveDisplay d;
    d.handle = h;
    bool complete = true;
#define QX_LD_FIND(type, name)                                                                               \
    d.name = reinterpret_cast<type>(platform::find_symbol(h, #name));                                        \
    complete = complete && d.name != nullptr;
    LD_FUNCTION_LIST(QX_LD_FIND)
#undef QX_LD_FIND
    if (!complete) {
        platform::close_library(h);
        return ERR_ACQ_INVALID_DLL;
    }
    m.display = d;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Loads the frame-grabber library and keeps it only if every listed function resolves. It then
// sets the resource variables, echoes the INI file and runs InitDeviceMgr, whose failure unloads
// the library. A display module that fails to load only disables display control. Last, a fresh
// copy event is created for pl_copy_fb.
int acq_mgropen(const char *iniName)
try {
    static const char op[] = "acq_mgropen";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    // A second open starts from a released library.
    unload_library(m);
    unload_display(m);
    m.copyEvent.reset();

    u_msg_sink("Loading library ZoDer.dll\n");
    void *h = platform::open_library(library_file("ZoDer.dll"));
    if (!h) {
        // The loader's reason after the system's line: "missing" also stands for a
        // library that is there but cannot be loaded (a dependency not found).
        u_msg_sink("%s: ZoDer.dll missing\n", op);
        u_msg_sink("%s: %s\n", op, platform::library_error().c_str());
        return ERR_ACQ_MISSING_DLL;
    }
    Library lib;
    lib.handle = h;
    bool complete = true;
#define QX_ZD_FIND(type, name)                                                                               \
    lib.name = reinterpret_cast<type>(platform::find_symbol(h, #name));                                      \
    complete = complete && lib.name != nullptr;
    ZD_FUNCTION_LIST(QX_ZD_FIND)
#undef QX_ZD_FIND
    if (!complete) {
        u_msg_sink("%s: ZoDer.dll invalid or corrupted\n", op);
        platform::close_library(h); // an incomplete table is never called
        return ERR_ACQ_INVALID_DLL;
    }
    m.lib = lib;

    // Only when PULSARRES is unset, and then all three variables are set together from a config
    // directory that exists.
    if (!platform::environment("PULSARRES")) {
        if (const char *cfg = u_config_dir(); cfg && *cfg && platform::is_directory(cfg)) {
            platform::set_environment("PULSARRES", cfg);
            platform::set_environment("PULSARVCF", cfg);
            platform::set_environment("PULSARDCF", cfg);
        }
    }

    u_msg_sink("Initializing ZoDer.dll\n");
    if (iniName && *iniName) {
        ini_name() = iniName;
        u_msg_sink("INI file = %s\n", iniName);
        if (auto root = platform::secure_environment("SystemRoot")) {
            const std::string path = *root + "/" + iniName;
            if (platform::is_regular_file(path)) {
                u_msg_sink("Contents of INI file %s:\n", path.c_str());
                u_print_text_file(path.c_str(), "  ");
            } else {
                u_msg_sink("Cannot access INI file %s\n", path.c_str());
            }
        } else {
            u_msg_sink("Cannot access SystemRoot environment variable\n");
        }
    }
    // iniName may be null or empty here; it is passed to the library as given.
    if (!m.lib.InitDeviceMgr(iniName)) {
        u_print_timestamped("%s: ZoDer.dll initialization failed - verify that ZoDer.ini is correct\n", op);
        unload_library(m);
        return ERR_ACQ_INIT_DEV;
    }
    if (kt_ld_init() != 0) {
        unload_display(m);
        u_msg_sink("Kaltrane control of live display settings is not enabled.\n");
    }
    m.tm6705RateCode = -1;
    try {
        m.copyEvent = std::make_shared<CopyEvent>();
    } catch (const std::bad_alloc &) {
        u_msg_sink("%s: Cannot create pl_copy_fb_mutex\n", op);
        return ERR_UNKNOWN;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Unloads under the lock, so calls already in flight finish first. With a record, it also clears
// the open and live state and releases the cross-process lock; without one, that lock is kept.
// Dropping the copy event makes later pl_copy_fb calls return ERR_ACQ_DEVICE_CLOSE, while a copy
// already waiting keeps its own reference.
int acq_mgrclose(sys_info_t *record)
try {
    Manager &m = manager();
    std::lock_guard l(m.calls); // waits for the calls in flight
    unload_library(m);
    if (record) {
        record->acq.openInput = record->acq.openMode = 0;
        record->acq.liveRunning = 0;
        record->acqReady = 0;
        m.lock.reset(); // releases and closes
    }
    m.copyEvent.reset();
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Start-up for sysInfo[0]. It reads the calibration, then takes the gain-control hold. Under the
// library lock it acquires the cross-process lock, opens the library and runs start_devices,
// calling acq_mgrclose if start_devices fails. The named lock is opened once and kept across
// calls.
int acq_mgrinit(int calSlot, const char *calFileName, void * /*unused*/)
try {
    static const char op[] = "acq_mgrinit";
    sys_info_t *r = &sysInfo[0];
    Manager &m = manager();
    int rc = 0;
    {
        std::lock_guard l(m.calls);
        r->acqReady = 0;
        r->acq.bookkeeping[0] = r->acq.bookkeeping[1] = 0;
        r->calSlot = static_cast<uint8_t>(calSlot);
        // The calibration is read before anything is loaded, so a bad calibration file leaves the
        // library untouched.
        if ((rc = sb_readCal(0, calFileName)) != 0)
            return rc;
    }
    // The device set-ups below pause the gain control of a CAN system; its hold is
    // taken once for the whole start-up, before the library lock (the gain control's
    // thread copies frames under that lock).
    AgcHold hold(r);
    std::lock_guard l(m.calls);
    if (!m.lock) {
        m.lock = platform::NamedLock::open(lock_name);
        if (!m.lock) {
            u_msg_sink("%s: Cannot create system resource\n", op);
            return ERR_ACQ_INIT_DEV;
        }
    }
    // If another process holds the lock, start-up fails and the handle is dropped, so the next
    // call opens it afresh.
    if (m.lock->acquire(500) != platform::NamedLock::Result::acquired) {
        u_msg_sink("%s: Acquisition system in use by another process\n", op);
        m.lock.reset();
        return ERR_ACQ_INIT_DEV;
    }
    if (acq_mgropen("ZoDer.ini") != 0)
        return ERR_ACQ_INIT_DEV;
    rc = start_devices(r);
    if (rc != 0)
        acq_mgrclose(r);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}
