// The PMAC backend's link to the card: the communication library's loader, the
// table of open boards, the drain of unsolicited characters, command sends and the
// action handshake.
#include <cerrno>
#include <string>

#include "common/handle_value.h"
#include "motion/pmac_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/native_event.h"
#include "platform/utilities.h"

using namespace qx::motion::pmac;

namespace {

// Holds the process-wide PMAC link: a library loaded on demand, whose functions fn() exposes, and
// kBoards board entries, each with a device number, an open count and the program version read at
// the first open. open_board loads the library and opens the device on a board's first share;
// close_board closes it on the last share and unloads the library once every entry is free. drain
// and command read away unsolicited characters before each exchange so their reset and kill-switch
// meanings reach the caller's state. The action calls run a request handshake through action
// variables 3 to 6.
struct Library {
    void *handle = nullptr;
    pmac_table_t table{};
};

Library &lib()
{
    static Library l;
    return l;
}

std::string &file_name()
{
    static std::string f;
    return f;
}

Board boards[kBoards];

void unload()
{
    qx::platform::close_library(lib().handle);
    // Resetting the table leaves every entry of fn() null again.
    lib() = Library{};
}

int load_library()
{
    const std::string &path = library_file();
    // Cleared so the errno reported is the one the open set.
    errno = 0;
    void *h = qx::platform::open_library(path);
    if (!h) {
        u_msg_sink("Error: %d in loading PMAC library %s.", errno, path.c_str());
        return ERR_PMAC_NO_DLL;
    }
    pmac_table_t t{};
    bool missing = false;
// Every name in QX_PMAC_ALL is looked up, unused ones too: any missing name closes the handle and
// fails the load, and the table is stored only when all were found.
#define QX_PMAC_LOOKUP(name, ret, params, args)                                                              \
    t.name = reinterpret_cast<decltype(t.name)>(qx::platform::find_symbol(h, #name));                        \
    missing = missing || !t.name;
    errno = 0;
    QX_PMAC_ALL(QX_PMAC_LOOKUP)
#undef QX_PMAC_LOOKUP
    if (missing) {
        u_msg_sink("Error: %d in loading PMAC library functions from %s.", errno, path.c_str());
        qx::platform::close_library(h);
        return ERR_PMAC_FUNCTION_MAP;
    }
    lib().handle = h;
    lib().table = t;
    return 0;
}

bool all_free()
{
    for (const Board &b : boards)
        if (b.device >= 0)
            return false;
    return true;
}

// The interrupt acknowledge variable of a program version, when it has one.
bool acknowledge_var(unsigned major, unsigned minor, VarRef *ref)
{
    // Both the mapping must succeed and the version must define the variable.
    return map_var(Family::interrupt, 8, 0, major, minor, ref) == 0 && ref->defined;
}

// The power-up defaults of auto clamp and auto focus, from M1008 (3.0 and later).
void write_power_up_defaults(const Board &b, int *state)
{
    // Before version 3.0 nothing is written. Bit 0 of M1008 goes to P93 and bit 1 to P87: a value
    // of 2 gives P93 = 0 and P87 = 1.
    if (!version_at_least(b.major, b.minor, 3, 0))
        return;
    const auto &f = fn();
    drain(b.device, state);
    const int32_t defaults = f.PmacGetVariableLong(static_cast<uint32_t>(b.device), 'M', 1008, 0);
    drain(b.device, state);
    f.PmacSetVariableLong(static_cast<uint32_t>(b.device), 'P', 93, defaults & 1);
    drain(b.device, state);
    f.PmacSetVariableLong(static_cast<uint32_t>(b.device), 'P', 87, (defaults >> 1) & 1);
}

} // namespace

namespace qx::motion::pmac {

void set_library_file(const std::string &file)
{
    file_name() = file;
}
const std::string &library_file()
{
    // Built once; an empty test name falls back to it.
    static const std::string standard = qx::platform::library_file_name("PComm32");
    return file_name().empty() ? standard : file_name();
}
bool library_loaded()
{
    return lib().handle != nullptr;
}
const pmac_table_t &fn()
{
    return lib().table;
}

Board *board(int device)
{
    // The device >= 0 test keeps free entries (-1) from matching, even for board(-1).
    for (Board &b : boards)
        if (b.device >= 0 && b.device == device)
            return &b;
    return nullptr;
}

void reset_boards()
{
    for (Board &b : boards)
        b = Board{};
    if (library_loaded())
        unload();
}

ModuleState &module()
{
    static ModuleState m;
    return m;
}

int open_board(int device, int *state)
{
    // A device already open reuses its entry; otherwise the first free entry is taken with its
    // count reset.
    Board *b = board(device);
    if (!b)
        for (Board &e : boards)
            if (e.device < 0) {
                b = &e;
                b->count = 0;
                break;
            }
    if (!b)
        return ERR_PMAC_TOO_MANY_PMAC_BOARDS;
    if (!library_loaded())
        if (int rc = load_library(); rc != 0)
            return rc;
    if (b->count == 0) {
        const auto &f = fn();
        const auto dev = static_cast<uint32_t>(device);
        if (!f.OpenPmacDevice(dev)) {
            u_msg_sink("Failed to open PMAC Device %d\n", device);
            // The library is unloaded only when no other board still uses it.
            if (all_free())
                unload();
            return ERR_PMAC_OPEN_DEVICE;
        }
        drain(device, state);
        // Every library call here is preceded by a drain, so unsolicited characters are not taken
        // as its answer.
        f.PmacSetVariableLong(dev, 'I', 64, 0);
        drain(device, state);
        b->major = static_cast<uint16_t>(f.PmacGetVariableLong(dev, 'P', 1, 0));
        drain(device, state);
        b->minor = static_cast<uint16_t>(f.PmacGetVariableLong(dev, 'P', 2, 0));
        // Set before write_power_up_defaults so its drains find this board and its version for the
        // interrupt acknowledge.
        b->device = device;
        write_power_up_defaults(*b, state);
    }
    ++b->count;
    b->device = device;
    return 0;
}

int close_board(int device)
{
    // No library loaded means no board is open.
    if (!library_loaded())
        return 0;
    Board *b = board(device);
    if (!b)
        return ERR_PMAC_DEVICE_NOT_OPENED;
    // The last share writes the defaults, stops interrupts and closes the device; on a failed
    // close the entry keeps its count of 1.
    if (b->count == 1) {
        write_power_up_defaults(*b, nullptr);
        const auto dev = static_cast<uint32_t>(device);
        fn().PmacINTRTerminate(dev);
        if (!fn().ClosePmacDevice(dev)) {
            u_msg_sink("Failed to close PMAC Device %d\n", device);
            return ERR_PMAC_CLOSE_DEVICE;
        }
        *b = Board{};
    } else {
        --b->count;
    }
    // A description that shared the board has released its share: that is a
    // complete close for it.
    if (all_free())
        unload();
    return 0;
}

void drain(int device, int *state)
{
    const auto &f = fn();
    if (!f.PmacReadReady)
        return;
    const auto dev = static_cast<uint32_t>(device);
    for (int round = 0; round < kDrainRounds; ++round) {
        std::string chars;
        // One character per PmacGetLineA call with a 2-byte buffer, at most kDrainChars a round
        // and kDrainRounds rounds.
        while (static_cast<int>(chars.size()) < kDrainChars && f.PmacReadReady(dev)) {
            char buf[2] = {};
            f.PmacGetLineA(dev, buf, 2);
            chars += buf[0];
        }
        if (chars.empty())
            return;
        // Only the state effects are kept; the event is dropped.
        decode_characters(chars, true, state);
        VarRef ack;
        // After each round that read something, the acknowledge variable is cleared when the
        // version defines one.
        if (const Board *b = board(device); b && acknowledge_var(b->major, b->minor, &ack))
            f.PmacSetVariableLong(dev, ack.letter, ack.number, 0);
    }
}

void command(int device, const char *text, int *state, std::string *response)
{
    drain(device, state);
    char buf[1024] = {};
    fn().PmacGetResponseA(static_cast<uint32_t>(device), buf, sizeof buf, text);
    // Terminated whatever the library left in the last byte.
    buf[sizeof buf - 1] = 0;
    decode_characters(buf, true, state);
    if (response)
        *response = buf;
}

int device_of(const mc_info_t *mci, int *device)
{
    if (!mci || mci->handle == QX_INVALID_HANDLE)
        return ERR_MC_NOT_AVAIL;
    if (mci->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    *device = static_cast<int>(static_cast<uint32_t>(qx::handle_value(mci->handle)) ^ kHandleTag);
    return 0;
}

int poll_pmac(std::int64_t, void *context)
{
    auto *mci = static_cast<mc_info_t *>(context);
    if (!mci || mci->event_handle == QX_INVALID_HANDLE)
        return 0;
    if (!qx::platform::native_event_signalled(qx::handle_value(mci->event_handle)))
        return 0;
    // Reset so that each signal is reported by one poll only.
    qx::platform::reset_native_event(qx::handle_value(mci->event_handle));
    return 1;
}

} // namespace qx::motion::pmac

extern "C" {

int mc_pmac_device(const mc_info_t *mci, int *device)
try {
    int d = 0;
    int rc = device_of(mci, &d);
    if (rc == 0 && device)
        *device = d;
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_pmac_wait_for_action(mc_info_t *mci, int timeout_ms)
try {
    // The number of 250 ms polls: 1000 ms gives 4; below 250 the limit is 0 and a busy action
    // times out after one sleep.
    const int limit = timeout_ms / 250;
    int rc = 0;
    int32_t busy = 0;
    for (int polls = 0;;) {
        if ((rc = mc_check_state(mci)) != 0)
            break;
        // Action variable 1 nonzero means the card is still busy; 0 ends the wait with rc 0.
        if ((rc = mc_pmac_get_action_var_long(mci, 1, &busy)) != 0 || busy == 0)
            break;
        qx::platform::sleep_ms(250);
        if (++polls >= limit) {
            rc = ERR_MC_RECV_TIMEOUT;
            break;
        }
    }
    if (rc != 0)
        u_msg_sink("mc_pmac_wait_for_action() failed - %s\n\t%d msec\n", u_error_name(rc), timeout_ms);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int mc_pmac_run_action(mc_info_t *mci, uint32_t action, uint8_t flag, uint8_t wait, int timeout_ms)
try {
    const int limit = timeout_ms / 250;
    int32_t t0 = 0, t = 0;
    bool unchanged = false, no_toggle = false;
    int rc = mc_check_state(mci);
    if (rc == 0)
        rc = mc_pmac_get_action_var_long(mci, 6, &t0);
    // Action variable 6 is the handshake toggle; its value before the request is kept in t0.
    if (rc == 0 && t0 == 0) {
        no_toggle = true;
        // The card shows no handshake: nothing was asked of it, so nothing happened.
        rc = ERR_MC_COMM;
    } else if (rc == 0) {
        // Variables 5 and 4 are written first, the action number in 3 last; any failed write skips
        // the rest.
        rc = mc_pmac_put_action_var_long(mci, 5, 1);
        if (rc == 0)
            rc = mc_pmac_put_action_var_long(mci, 4, flag ? 1 : 0);
        if (rc == 0)
            rc = mc_pmac_put_action_var_long(mci, 3, static_cast<int32_t>(action));
        t = t0;
        int polls = 0;
        // The request counts as taken when the toggle differs from t0; the same poll limit bounds
        // this wait.
        while (rc == 0) {
            if ((rc = mc_pmac_get_action_var_long(mci, 6, &t)) != 0 || t != t0)
                break;
            if (polls >= limit) {
                rc = ERR_MC_RECV_TIMEOUT;
                unchanged = true;
                break;
            }
            qx::platform::sleep_ms(250);
            ++polls;
        }
        // A toggle reading 0 ends the polls without a request to wait on.
        if (rc == 0 && wait && t != 0)
            rc = mc_pmac_wait_for_action(mci, timeout_ms - 250 * polls);
    }
    if (rc != 0)
        u_msg_sink("mc_pmac_run_action(%d) failed - %s\n\t%d msec\n", static_cast<int>(action),
                   u_error_name(rc), timeout_ms);
    // A missing or unchanged toggle adds a second message with both toggle readings.
    if (no_toggle || unchanged)
        u_msg_sink("mc_pmac_run_action(%d) failed - Toggle Flag %d, %d\n", static_cast<int>(action), t0, t);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
