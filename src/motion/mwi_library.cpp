// The motion library's loader: which exports are required, which optional, the lines
// for missing ones, and the map of the library's statuses to error codes.
#include "motion/mwi_library.h"

#include <cerrno>
#include <string>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"
#include "platform/utilities.h"

namespace {

// Found by name through the library search path, as on an instrument.
std::string default_file()
{
    return qx::platform::library_file_name("MotionWrapperInterface");
}

// A null handle means no library is loaded, and then every table member is null.
struct Loaded {
    void *handle = nullptr;
    std::string path; // the file the handle came from
    mwi_table_t table{};
};

Loaded &loaded()
{
    // The state is built on first use and lives for the process, shared by every loader call and
    // by fn().
    static Loaded l;
    return l;
}

std::string &file_name()
{
    // The default name is worked out once, on first use, unless set_library_file has replaced it.
    static std::string f = default_file();
    return f;
}

void unload(Loaded &l)
{
    qx::platform::close_library(l.handle);
    // Resetting to a fresh Loaded leaves the handle, the path and every table pointer null, so
    // fn() reports nothing loaded.
    l = Loaded{};
}

template <typename F> bool lookup(void *lib, const char *base, F *&slot)
{
    // The export name is the base plus "_MWI", so "Stop" is looked up as "Stop_MWI".
    const std::string name = std::string(base) + "_MWI";
    // The slot is overwritten even on failure, so a missing export leaves its member null.
    slot = reinterpret_cast<F *>(qx::platform::find_symbol(lib, name.c_str()));
    return slot != nullptr;
}

} // namespace

namespace qx::motion::mwi {

void set_library_file(const std::string &file)
{
    // An empty name restores the default. A new name takes effect at the next mc_mwi_load, which
    // unloads a library opened from a different path.
    file_name() = file.empty() ? default_file() : file;
}
const std::string &library_file()
{
    return file_name();
}
const mwi_table_t &fn()
{
    return loaded().table;
}
bool has_can_events()
{
    // Groups are kept or cleared as a whole, so testing one member answers for its group.
    return fn().RegisterCanEvents != nullptr;
}
bool has_closed_loop()
{
    return fn().SetExternalClosedLoopEnabled != nullptr;
}
bool has_align_view()
{
    return fn().SetAlignViewIndicator != nullptr;
}
bool has_config_file()
{
    return fn().GetConfigurationFile != nullptr;
}

} // namespace qx::motion::mwi

extern "C" {

int mc_mwi_error(int status)
try {
    // 0 stays 0, several statuses share one code (18 and 19 both mean at limit), and any status
    // not listed becomes ERR_MC_MISC.
    switch (status) {
    case 0:
        return 0;
    case 12:
        return ERR_MC_AXIS_BUSY;
    case 17:
        return ERR_MC_NO_HOME;
    case 18:
    case 19:
        return ERR_MC_AXIS_AT_LIMIT;
    case 21:
        return ERR_MC_KILL_SWITCH;
    case 22:
        return ERR_MC_JOYSTICK_ENABLE;
    case 256:
    case 275:
        return ERR_MC_COMM;
    case 267:
        return ERR_MC_AXIS_INACTIVE;
    case 268:
    case 269:
    case 270:
        return ERR_MC_CONFIG;
    case 271:
    case 274:
        return ERR_MC_NEEDS_RESET;
    case 276:
        return ERR_CAN_NODE_NOT_AVAIL;
    case 277:
        return ERR_MC_CONFIRM_INIT;
    case 278:
        return ERR_MC_CONFIG_MISSING;
    case 279:
        return ERR_MC_CONFIG_CORRUPT;
    default:
        return ERR_MC_MISC;
    }
} catch (...) {
    return qx::c_entry_failed();
}

int mc_mwi_load(void)
try {
    Loaded &l = loaded();
    const std::string &path = file_name();
    if (l.handle && l.path == path)
        return 0; // loaded once, kept for the life of the process
    // A different path unloads the old library first, so a failed open leaves nothing loaded at
    // all.
    if (l.handle)
        unload(l);
    // errno is cleared before the open so the logged number does not come from an earlier call.
    errno = 0;
    void *lib = qx::platform::open_library(path);
    if (!lib) {
        u_msg_sink("Error: %d in loading Kaltrane 10 Motion library %s.\n", errno, path.c_str());
        return ERR_KTX_NO_DLL;
    }
    // Lookups fill a local table; loaded() changes only after every check passes.
    mwi_table_t t{};
    bool missing = false;
#define QX_MWI_REQUIRE(name, ret, params, args)                                                              \
    errno = 0;                                                                                               \
    if (!lookup(lib, #name, t.name)) {                                                                       \
        u_msg_sink("Error: %d in loading %s from %s.\n", errno, #name "_MWI", path.c_str());                 \
        missing = true;                                                                                      \
    }
    // Every missing required export is looked up and logged before the library is refused, not
    // only the first one.
    QX_MWI_REQUIRED(QX_MWI_REQUIRE)
#undef QX_MWI_REQUIRE
    lookup(lib, "GetPosition", t.GetPosition);
    if (missing) {
        qx::platform::close_library(lib);
        return ERR_KTX_FUNCTION_MAP;
    }
    lookup(lib, "GetActualPosition", t.GetActualPosition);
    lookup(lib, "GetCommandedPosition", t.GetCommandedPosition);
    // Only {GetPosition} or {GetActualPosition, GetCommandedPosition} without GetPosition pass.
    // For example, GetPosition together with GetActualPosition is refused.
    if ((!t.GetPosition && !t.GetCommandedPosition) || (t.GetActualPosition && t.GetPosition) ||
        (t.GetCommandedPosition && !t.GetActualPosition)) {
        u_msg_sink("Error: missing GetPosition_MWI or (GetActualPosition_MWI and GetCommandedPosition_MWI) "
                   "functions from %s.\n",
                   path.c_str());
        qx::platform::close_library(lib);
        return ERR_KTX_FUNCTION_MAP;
    }
    bool all = true;
// The lookup runs before "&& all", so every member of a group is still looked up after one is
// missing.
#define QX_MWI_OPTIONAL(name, ret, params, args) all = lookup(lib, #name, t.name) && all;
#define QX_MWI_CLEAR(name, ret, params, args) t.name = nullptr;
    QX_MWI_CAN_EVENTS(QX_MWI_OPTIONAL)
    if (!all) {
        u_msg_sink("Warning: Motion DLL does not support CAN event notification pass-through.\n");
        u_msg_sink("         Kaltrane may not behave as expected if CAN events are used.\n");
        // The whole group is cleared, so a partly exported group leaves no member set.
        QX_MWI_CAN_EVENTS(QX_MWI_CLEAR)
    }
    all = true;
    QX_MWI_CLOSED_LOOP(QX_MWI_OPTIONAL)
    if (!all) {
        u_msg_sink(
            "Info: Motion DLL does not support axis with external closed loop or DMI position instrument\n");
        QX_MWI_CLOSED_LOOP(QX_MWI_CLEAR)
    }
    all = true;
    QX_MWI_ALIGN_VIEW(QX_MWI_OPTIONAL)
    if (!all) {
        u_msg_sink("Info: Motion DLL does not support setting the align/view indicator on the pendent\n");
        QX_MWI_ALIGN_VIEW(QX_MWI_CLEAR)
    }
    all = true;
    QX_MWI_CONFIG_FILE(QX_MWI_OPTIONAL)
    if (!all) {
        u_msg_sink("Info: Motion DLL does not support getting the effective motion configuration file\n");
        QX_MWI_CONFIG_FILE(QX_MWI_CLEAR)
    }
#undef QX_MWI_OPTIONAL
#undef QX_MWI_CLEAR
    // The handle, path and table are stored together only after every check has passed.
    l.handle = lib;
    l.path = path;
    l.table = t;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
