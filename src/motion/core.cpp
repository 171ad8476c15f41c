// The backend-neutral motion core: the operation table and its defaults, backend
// selection, and the controller's setup, initialisation and close.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "common/handle_value.h"
#include "motion/backend_std.h"
#include "motion/motion_internal.h"
#include "platform/c_entry.h"
#include "qx/devthread.h"

using namespace qx::motion;

namespace {

using qx::motion::standard::not_avail;

// Used for process_events, so polling with no backend selected succeeds and does nothing.
int does_nothing(mc_info_t *)
{
    return 0;
}
int family_none()
{
    return 0;
}
int eight_axes()
{
    return 8;
}

// Every slot gets not_avail with the slot's own signature, except the three that must answer
// without a backend: process_events, controller_family (0) and max_axes (8). Fillers start from
// this table after mc_reset_backend.
mc_ops_t default_ops()
{
    mc_ops_t o{};
    o.get_axis_config = not_avail<mc_info_t *, uint16_t, int16_t *>;
    o.set_accel = o.set_velocity = o.set_ss_vel = o.set_mode = not_avail<mc_info_t *, uint16_t, uint16_t>;
    o.enable_fkey = o.disable_fkey = o.enable_pos_report = o.disable_pos_report = not_avail<mc_info_t *>;
    o.enable_joystick = o.disable_joystick = o.stop = o.find_home = o.clamp_stage = o.unclamp_stage =
        not_avail<mc_info_t *, uint16_t>;
    o.move = not_avail<mc_info_t *, uint16_t, float>;
    o.reserved13 = not_avail<>;
    o.get_status = o.get_error = not_avail<mc_info_t *, uint16_t, uint16_t *>;
    o.get_ipos = not_avail<mc_info_t *, uint16_t, int32_t *>;
    o.get_revision = not_avail<mc_info_t *, uint16_t *, uint16_t *>;
    o.fkey_label = not_avail<mc_info_t *, const char *>;
    o.z_home = o.set_align_view_indicator = not_avail<mc_info_t *, int>;
    o.get_event = not_avail<mc_info_t *, int *, int *>;
    o.process_events = does_nothing;
    o.get_config = not_avail<mc_info_t *, char *, uint16_t *, uint16_t *>;
    o.home_state = not_avail<mc_info_t *, uint16_t, uint16_t *>;
    o.axis_pos_report = o.set_external_closed_loop_enabled = not_avail<mc_info_t *, uint16_t, uint8_t>;
    o.controller_family = family_none;
    o.vect_motion = o.delay_motion = not_avail<mc_info_t *, uint8_t>;
    o.get_vect_motion = o.get_delay_motion = o.is_auto_focus_enabled = o.is_auto_focus_zero_set =
        not_avail<mc_info_t *, uint8_t *>;
    o.queue_joystick = not_avail<mc_info_t *, uint16_t, int>;
    o.home_multiple_axes = not_avail<mc_info_t *, uint16_t *, int, int>;
    o.cancel_delayed_motion = o.enable_auto_clamp = o.disable_auto_clamp = o.enable_auto_focus =
        o.disable_auto_focus = o.auto_focus_zero_set = o.auto_focus_zero_clear = not_avail<mc_info_t *>;
    o.is_stage_clamped = o.get_supports_external_closed_loop = o.get_external_closed_loop_enabled =
        o.get_external_closed_loop_amp_fault = not_avail<mc_info_t *, uint16_t, uint8_t *>;
    o.max_axes = eight_axes;
    o.close_comm = not_avail<sys_info_t *, mc_info_t *>;
    o.open_comm = not_avail<sys_info_t *, const char *, uint8_t, uint8_t>;
    o.clear_comm = not_avail<qx_handle_t>;
    return o;
}

// Indexed by backend kind 1 to 3, with slot 0 empty; backend_filler returns null outside that
// range, and mc_select_backend then reports ERR_MC_NOT_AVAIL.
BackendFiller fillers[4] = {nullptr, fill_nova_ops, fill_pmac_ops, fill_ktx_ops};
LibraryDescribeFn library_describe = describe_ktx;

bool handle_open(const mc_info_t *mci)
{
    return mci->handle != QX_INVALID_HANDLE;
}

// The descriptions that qx set up and has not released since: only these may hold an
// open controller, stacks or tables that an initialisation closes and frees first.  A
// record the host hands over is otherwise taken as raw memory.
class SetUpRecords {
  public:
    // Records are keyed by address only. The mutex lets the device thread and the host call these
    // concurrently.
    void add(const mc_info_t *mci)
    {
        std::lock_guard<std::mutex> g(lock_);
        records_.insert(mci);
    }
    void remove(const mc_info_t *mci)
    {
        std::lock_guard<std::mutex> g(lock_);
        records_.erase(mci);
    }
    bool contains(const mc_info_t *mci) const
    {
        std::lock_guard<std::mutex> g(lock_);
        return records_.count(mci) != 0;
    }

  private:
    mutable std::mutex lock_;
    std::set<const mc_info_t *> records_;
};

SetUpRecords &set_up_records()
{
    // A function-local static, built on first use, so it exists before any entry can reach it.
    static SetUpRecords records;
    return records;
}

// The descriptions whose controller mc_close closed (until mc_init opens one again or
// mc_release_info empties them): their cached positions are no answer any more.
SetUpRecords &closed_records()
{
    static SetUpRecords records;
    return records;
}

// Closes what a description qx set up still holds, before it is set up again.
void close_if_set_up(sys_info_t *si, mc_info_t *mci)
{
    // Only a description qx set up, with a backend selected and a handle still open, is closed; a
    // host's raw record is never closed from here.
    if (set_up_records().contains(mci) && mci->kind != MC_KIND_NONE && handle_open(mci))
        mc_close(si, mci);
}

std::string upper(const char *s)
{
    // A null string gives an empty one, and only ASCII a to z are raised.
    std::string u = s ? s : "";
    for (char &c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

void release_stack(uint8_t *&stack, int &index, int &size)
{
    if (stack)
        u_free_hook(stack);
    stack = nullptr;
    // An index of -1 and a size of 0 mark the stack as empty.
    index = -1;
    size = 0;
}

// Steps 3 to 12 of the initialisation, once the controller is open and registered.
int init_open_controller(sys_info_t *si, mc_info_t *mci)
{
    // When the query itself fails, e stays 0 and is not treated as an error; code 21 is taken as
    // the kill switch.
    uint16_t e = 0; // a failed query leaves no error to act on
    mc_ops.get_error(mci, MC_CONTROLLER, &e);
    if (e == 21) {
        mci->state = MC_STATE_ESTOP;
        return ERR_MC_KILL_SWITCH;
    }
    // The result of this first joystick enable is ignored. The second one, after the configuration
    // check, is checked.
    mc_ops.enable_joystick(mci, MC_ALL_AXES);
    if (mci->kind != MC_KIND_LIBRARY) {
        // PMAC configuration names have 16 characters; room for more is harmless
        char name[64] = {};
        uint16_t major = 0, minor = 0;
        if (int rc = mc_ops.get_config(mci, name, &major, &minor); rc != 0)
            return rc;
        // The controller's configuration name must equal the loaded one and fit in its buffer with
        // a terminator; the version must match too. The library backend skips these checks because
        // its description comes from library_describe, not from a file.
        if (std::strncmp(name, mci->config_name, sizeof mci->config_name) != 0 ||
            std::strlen(name) >= sizeof mci->config_name) {
            u_msg_sink("file name\n");
            return ERR_MC_CONFIG;
        }
        if (major != mci->config_major || minor != mci->config_minor) {
            u_msg_sink("vers number\n");
            return ERR_MC_CONFIG;
        }
        // The revision overwrites major and minor and is not kept; only a failing query stops the
        // initialisation.
        if (int rc = mc_ops.get_revision(mci, &major, &minor); rc != 0)
            return rc;
    }
    if (int rc = mc_ops.enable_joystick(mci, MC_ALL_AXES); rc != 0)
        return rc;
    if (int rc = mc_ops.disable_fkey(mci); rc != 0)
        return rc;
    if (int rc = mc_ops.disable_pos_report(mci); rc != 0)
        return rc;
    mci->joy_stack_index = -1;
    mci->pos_report_stack_index = -1;
    // With feature 1, each active axis's home state is queried. The found value is discarded, and
    // only an error aborts.
    if (mc_feature_supported(1, mci, 0))
        for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
            if (mci->axis[a].active) {
                uint16_t found = 0;
                if (int rc = mc_ops.home_state(mci, a, &found); rc != 0)
                    return rc;
            }
    mci->x_axis = mc_find_axis(mci, 'X');
    // A configuration with a lowercase r axis but no X axis uses it as the X axis.
    if (mci->x_axis == MC_AXIS_NOT_FOUND)
        mci->x_axis = mc_find_axis(mci, 'r');
    mci->y_axis = mc_find_axis(mci, 'Y');
    mci->z_axis = mc_find_axis(mci, 'Z');
    mci->r_axis = mc_find_axis(mci, 'R');
    mci->p_axis = mc_find_axis(mci, 'P');
    mci->t_axis = mc_find_axis(mci, 'T');
    mci->a_axis = mc_find_axis(mci, 'A');
    mci->a_small_axis = mc_find_axis(mci, 'a');
    mci->b_axis = mc_find_axis(mci, 'B');
    mci->b_small_axis = mc_find_axis(mci, 'b');
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        if (!mci->axis[a].active)
            continue;
        // The cached mode is set to MC_MODE_UNSET before the backend sets mode 0, so the two never
        // appear to agree by accident.
        mci->axis[a].mode = static_cast<int16_t>(MC_MODE_UNSET);
        if (int rc = mc_ops.set_mode(mci, a, 0); rc != 0)
            return rc;
        if (mci->axis[a].can_closed_loop == 1) {
            int rc = closed_loop().init(mci, a);
            // A failed closed-loop DMI initialisation is tolerated and the axis stays in use; any
            // other error aborts.
            if (rc != 0 && rc != ERR_MC_CAN_CLOSED_LOOP_DMI_INIT)
                return rc;
        }
    }
    if (mci->z_axis != MC_AXIS_NOT_FOUND)
        if (int rc = mc_ops.get_supports_external_closed_loop(mci, mci->z_axis, &si->zExternalClosedLoop);
            rc != 0)
            return rc;
    // PMAC controllers get 60 ms of settling, every other backend 5 ms.
    mci->settle_ms = mci->kind == MC_KIND_PMAC ? 60 : 5;
    return 0;
}

// The library backend is opened with the configuration file as its argument and then describes the
// controller itself. Every other backend first loads the file into the description, using the
// system record as calibration, and is opened with the device name. Either way the controller is
// registered before the common steps run.
int init_controller(sys_info_t *si, mc_info_t *mci, const char *config_file, const char *device, uint8_t f1,
                    uint8_t f2)
{
    if (upper(device) == "KALTRANEX") {
        if (int rc = mc_select_backend(si, mci, device); rc != 0)
            return rc;
        if (int rc = mc_ops.open_comm(si, config_file, f1, f2); rc != 0)
            return rc;
        if (int rc = register_controller(mci); rc != 0)
            return rc;
        if (!library_describe)
            return ERR_MC_NOT_AVAIL;
        if (int rc = library_describe(si, mci); rc != 0)
            return rc;
    } else {
        if (load_config(mci, config_file, si) != 0)
            return ERR_MC_CONFIG;
        if (int rc = mc_select_backend(si, mci, device); rc != 0)
            return rc;
        if (int rc = mc_ops.open_comm(si, device, f1, f2); rc != 0)
            return rc;
        if (int rc = register_controller(mci); rc != 0)
            return rc;
    }
    return init_open_controller(si, mci);
}

bool skips_z_home(int sys_type)
{
    // The system types for which a Z axis with home type 5 is not homed at setup when feature 2 is
    // supported.
    switch (sys_type) {
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
    case 13:
    case 22:
    case 28:
    case 29:
    case 31:
    case 34:
    case 35:
        return true;
    default:
        return false;
    }
}

// Steps 6 and 7 of the setup: ZAxisCal, homing at setup and the a/b reports.
int home_at_setup(sys_info_t *si, mc_info_t *mci)
{
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a) {
        mc_axis_t &ax = mci->axis[a];
        if (!ax.active)
            continue;
        const bool z = a == mci->z_axis;
        // A nonzero ZAxisCal divides the Z pitch: a pitch of 1.0 with ZAxisCal 2 becomes 0.5. This
        // runs for the Z axis whatever its home type.
        if (z && si->zAxisCal != 0.0f)
            ax.pitch /= si->zAxisCal;
        if (ax.home_type != 5)
            continue;
        if (z && skips_z_home(si->sysType) && mc_feature_supported(2, mci, si->sysSerial))
            continue;
        int rc = 0;
        // An axis with home type 5 whose home field is 0 is sent find_home. When the field is
        // nonzero, only the Z axis does anything: it has its focus zero set.
        if (!ax.home)
            rc = mc_ops.find_home(mci, a);
        else if (z)
            rc = mc_set_focus_zero(mci);
        if (rc != 0)
            return rc;
    }
    // Lowercase a and b axes have their position report switched off.
    if (uint16_t a = mc_find_axis(mci, 'a'); a != MC_AXIS_NOT_FOUND)
        if (int rc = mc_ops.axis_pos_report(mci, a, 0); rc != 0)
            return rc;
    if (uint16_t b = mc_find_axis(mci, 'b'); b != MC_AXIS_NOT_FOUND)
        if (int rc = mc_ops.axis_pos_report(mci, b, 0); rc != 0)
            return rc;
    return 0;
}

} // namespace

// Starts as the default table, so each entry answers not_avail until a backend is selected.
mc_ops_t mc_ops = default_ops();
mc_fkey_labels_t *mc_fkey_labels = nullptr;

namespace qx::motion {

bool closed_by_mc_close(const mc_info_t *mci)
{
    return closed_records().contains(mci);
}

void set_backend_filler(int kind, BackendFiller fill)
{
    // Only the PMAC and library fillers can be replaced; other kinds are ignored.
    if (kind == MC_KIND_PMAC || kind == MC_KIND_LIBRARY)
        fillers[kind] = fill;
}
BackendFiller backend_filler(int kind)
{
    return kind >= 1 && kind <= 3 ? fillers[kind] : nullptr;
}
void set_library_describe(LibraryDescribeFn fn)
{
    library_describe = fn;
}

} // namespace qx::motion

extern "C" {

void mc_release_info(mc_info_t *mci)
try {
    if (!mci)
        return;
    for (uint16_t a = 0; a < MC_MAX_AXES; ++a)
        mc_free_comp_tables(mci, a);
    release_stack(mci->joystick_stack, mci->joy_stack_index, mci->joy_stack_size);
    release_stack(mci->pos_report_stack, mci->pos_report_stack_index, mci->pos_report_stack_size);
    // Does not close the controller: callers close first (mc_init through close_if_set_up,
    // mc_setup through mc_close). After zeroing, the record is dropped from both sets, so a later
    // mc_init treats it as raw host memory.
    std::memset(mci, 0, sizeof *mci);
    mci->handle = QX_INVALID_HANDLE;
    set_up_records().remove(mci); // nothing left to free; the host may free the record
    closed_records().remove(mci);
} catch (...) {
    qx::c_entry_failed();
}

int mc_select_backend(sys_info_t *, mc_info_t *mci, const char *device)
try {
    if (!mci || !device)
        return ERR_INVALID_PARAM;
    const std::string name = upper(device);
    // Names are compared case-insensitively: KALTRANEX selects the library, any name beginning
    // with PMAC ("pmac0", say) selects PMAC, and everything else is serial.
    int kind = MC_KIND_SERIAL;
    if (name == "KALTRANEX")
        kind = MC_KIND_LIBRARY;
    else if (name.rfind("PMAC", 0) == 0)
        kind = MC_KIND_PMAC;
    BackendFiller fill = backend_filler(kind);
    if (!fill)
        return ERR_MC_NOT_AVAIL;
    // Filled aside and put in place whole: another thread calling through the table
    // (the device thread's poll) never meets a slot the filler has emptied.
    mc_ops_t ops = mc_ops;
    // The filler starts from the current table, so slots it does not fill keep whatever they held,
    // which is the defaults after mc_reset_backend.
    fill(ops);
    mc_ops = ops;
    mci->kind = kind;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

void mc_reset_backend(sys_info_t *si, mc_info_t *mci)
try {
    // The handle field is left as it is; only the table and kind are reset.
    if (mci && mci->kind != MC_KIND_NONE && handle_open(mci))
        mc_ops.close_comm(si, mci);
    mc_ops = default_ops();
    if (mci)
        mci->kind = MC_KIND_NONE;
} catch (...) {
    qx::c_entry_failed();
}

int mc_close(sys_info_t *si, mc_info_t *mci)
try {
    if (!mci)
        return ERR_INVALID_PARAM;
    // A description with no backend, or one already reset, is left alone and reported as success.
    if (mci->kind < MC_KIND_SERIAL || mci->kind > MC_KIND_LIBRARY)
        return 0;
    // Close and reset even when the device thread has lost the handle: a port left
    // open and slots left filled would outlive the description.
    int rc = 0;
    if (dev_is_registered(qx::handle_value(mci->handle)))
        rc = dev_remove_device(qx::handle_value(mci->handle));
    int closed = handle_open(mci) ? mc_ops.close_comm(si, mci) : 0;
    // A failed device removal takes priority over the close result in the returned code.
    if (rc == 0)
        rc = closed;
    mc_reset_backend(si, mci);
    // Marks the cached positions as stale until mc_init or mc_release_info removes the mark.
    closed_records().add(mci);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_init(sys_info_t *si, const char *config_file, const char *device, uint8_t f1, uint8_t f2)
try {
    if (!si || !si->motionCtrlInfo || !device)
        return ERR_INVALID_PARAM;
    mc_info_t *mci = si->motionCtrlInfo;
    // A description qx set up earlier is closed and released first. A host's record is only
    // zeroed, since its pointers cannot be trusted to free.
    if (set_up_records().contains(mci)) {
        close_if_set_up(si, mci);
        mc_release_info(mci);
    } else {
        // the host's record: zero-filled, whatever it held
        std::memset(mci, 0, sizeof *mci);
        mci->handle = QX_INVALID_HANDLE;
    }
    // The record is added before the initialisation, so the mc_close on failure and later setups
    // treat it as set up. It stays set up after a failure.
    set_up_records().add(mci);
    closed_records().remove(mci);
    int rc = init_controller(si, mci, config_file, device, f1, f2);
    if (rc != 0) {
        u_msg_sink("mc_init failed: %s\n", u_error_name(rc));
        // close and reset whatever was reached: port, registration, table
        if (mci->kind != MC_KIND_NONE)
            mc_close(si, mci);
        return rc;
    }
    // The labels are sent only after a successful initialisation, and that call's result is
    // ignored.
    if (mc_fkey_labels)
        mc_ops.fkey_label(mci, mc_fkey_labels->text);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_setup(sys_info_t *si, uint8_t open_flag)
try {
    if (!si)
        return ERR_INVALID_PARAM;
    // Any controller still open on the current description is closed before the files are checked.
    if (si->motionCtrlInfo)
        close_if_set_up(si, si->motionCtrlInfo);
    const char *cfg = si->motionCtrlFile[0];
    const char *device = si->motionCtrlFile[1];
    if (!cfg || !*cfg || !device || !*device) {
        u_msg_sink("Missing motion controller config file or device file specification\n");
        return ERR_INVALID_PARAM;
    }
    std::string path = cfg;
    // Only a leading '/' counts as absolute; every other name is looked up through u_find_file.
    if (cfg[0] != '/') {
        const char *found = nullptr;
        if (u_find_file(cfg, &found) != 0 || !found) {
            u_msg_sink("Cannot access motion controller config file %s\n", cfg);
            return ERR_CANT_READ_FILE;
        }
        path = found;
    }
    if (!si->motionCtrlInfo) {
        // Allocated zero-filled with an invalid handle, so mc_init sees it as a host record not
        // yet set up.
        auto *mci = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        if (!mci)
            return ERR_NO_MEM;
        mci->handle = QX_INVALID_HANDLE;
        si->motionCtrlInfo = mci;
    }
    mc_info_t *mci = si->motionCtrlInfo;
    u_msg_sink("Initializing motion controller\n");
    u_msg_sink("\tConfig file: %s\n", path.c_str());
    u_msg_sink("\tDevice file: %s\n", device);
    // f1 is always 1; the caller's open_flag is passed as f2.
    int rc = mc_init(si, path.c_str(), device, 1, open_flag);
    if (rc == 0)
        rc = home_at_setup(si, mci);
    // Any failure, in initialisation or in homing, closes the controller, releases and frees the
    // description and clears si's pointer, so a later mc_setup allocates a fresh one.
    if (rc != 0) {
        // the controller goes before the description that names it
        mc_close(si, mci);
        mc_release_info(mci);
        u_free_hook(mci);
        si->motionCtrlInfo = nullptr;
        u_msg_sink("mc_setup failed: %s\n", u_error_name(rc));
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
