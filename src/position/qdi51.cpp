// The QDI51 interferometer board, on CAN node 48 (QDI51) or behind the motion library
// (KTXQDI51): one driver over two ways of reaching the board.
#include <limits>
#include <memory>

#include "common/handle_value.h"
#include "platform/c_entry.h"
#include "position/can_seams.h"
#include "position/ktx_seams.h"
#include "position/readout_link.h"
#include "qx/common.h"
#include "qx/motion.h"
#include "qx/position.h"

namespace qx::position {
namespace {

// Used only by to_mm, divided there by the air index.
constexpr double qdi51_wavelength = 6.32992e-7;

// How the board is reached.
struct Backend {
    int kind;
    const char *name;   // in the status and failure lines: "QDI51" or "KTX QDI51"
    const char *device; // in the device text lines: "QDI51" or "KTXQDI51"
    const char *initOp; // the init operation's name
    int (*read_status)(sys_info_t *, uint32_t *);
    int (*reset)(sys_info_t *);
    // Called only after a reset whose status check came back good.
    int (*after_good_reset)(sys_info_t *); // null: nothing
    int (*read_pos)(sys_info_t *, int channel, int32_t *);
    int (*preset)(sys_info_t *, int channel);
    int (*capture_count)(sys_info_t *, uint32_t *);
    // Reads up to n counts; *delivered: how many came.
    int (*capture)(sys_info_t *, int32_t *, uint32_t n, uint32_t *delivered);
};

// ---- node 48 ----
int can_status(sys_info_t *, uint32_t *s)
{
    // The node 48 calls ignore the record and go through the CAN seams.
    return dmi_node_seams().read_all_status(s);
}
int can_reset(sys_info_t *)
{
    return dmi_node_seams().reset();
}
int can_pos(sys_info_t *, int ch, int32_t *c)
{
    return can_dmi_read_pos(ch, c);
}
int can_preset(sys_info_t *, int ch)
{
    return can_dmi_preset_pos(ch, 0);
}
int can_count(sys_info_t *, uint32_t *n)
{
    return can_dmi_read_capture_buffer_count(n);
}
int can_capture(sys_info_t *, int32_t *c, uint32_t n, uint32_t *delivered)
{
    // The SDO transfer fails unless it carried all n counts.
    *delivered = n;
    return can_dmi_read_capture_buffer_array(c, n);
}

// ---- motion library ----
int lacking()
{
    return ktx_dmi_lacking();
}
// Prints the required-version line and answers ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION.
int lacking_line()
{
    u_msg_sink(
        "Support for motion DLL controlled DMI position instrument requires v1.5.1.17780 or later of the "
        "motion DLL\n");
    return ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION;
}
int ktx_status(sys_info_t *r, uint32_t *s)
{
    auto f = ktx_dmi_seams().GetDmiStatus;
    // Each library call looks up its seam pointer at call time, and a null pointer gives the
    // lacking error. posPort here is the library handle stored by open.
    return f ? f(r->posPort, s) : lacking();
}
int ktx_reset(sys_info_t *r)
{
    auto f = ktx_dmi_seams().DmiReset;
    return f ? f(r->posPort) : lacking();
}
int ktx_home(sys_info_t *r)
{
    // This is ktx_board's after_good_reset, so home states are only updated after a successful
    // reset.
    return ktx_dmi_seams().update_home_states(r);
}
int ktx_pos(sys_info_t *r, int ch, int32_t *c)
{
    auto f = ktx_dmi_seams().GetDmiPosition;
    return f ? f(r->posPort, ch, c) : lacking();
}
int ktx_preset(sys_info_t *r, int ch)
{
    auto f = ktx_dmi_seams().SetDmiPreset;
    return f ? f(r->posPort, ch, 0) : lacking();
}
int ktx_count(sys_info_t *r, uint32_t *n)
{
    auto f = ktx_dmi_seams().GetDmiCaptureBufferSize;
    return f ? f(r->posPort, n) : lacking();
}
int ktx_capture(sys_info_t *r, int32_t *c, uint32_t n, uint32_t *delivered)
{
    auto f = ktx_dmi_seams().GetDmiCaptureBuffer;
    return f ? f(r->posPort, c, n, delivered) : lacking();
}

// The initialisers follow the Backend field order; a field added or moved there must move here
// too.
const Backend can_board{PI_QDI51, "QDI51", "QDI51",    "pi_qdi51_init", can_status, can_reset,
                        nullptr,  can_pos, can_preset, can_count,       can_capture};
const Backend ktx_board{PI_KTXQDI51, "KTX QDI51", "KTXQDI51", "pi_ktx_qdi51_init", ktx_status, ktx_reset,
                        ktx_home,    ktx_pos,     ktx_preset, ktx_count,           ktx_capture};

// ---- seams' defaults ----
int controller_family(sys_info_t *, int *family)
{
    // A missing controller_family operation is reported as no controller.
    if (!mc_ops.controller_family)
        return ERR_MC_NOT_AVAIL;
    *family = mc_ops.controller_family();
    return 0;
}
qx_handle_t library_handle(sys_info_t *r)
{
    return r->motionCtrlInfo ? r->motionCtrlInfo->handle : QX_INVALID_HANDLE;
}
// The two defaults are set first, then fill_library_dmi_seams fills in the library calls.
// ktx_dmi_seams() returns this object by reference, so its entries can be replaced later.
KtxDmiSeams ktx_seams = [] {
    KtxDmiSeams s{};
    s.controller_family = controller_family;
    s.library_handle = library_handle;
    fill_library_dmi_seams(s);
    return s;
}();

struct Device {
    // 1 or 2, taken from the first device character; it picks the channel that read_pos reads.
    int chanId;
    int select; // bit 0 channel 1, bit 1 channel 2
};

int check(const sys_info_t *r, const Backend &b)
{
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    return r->posInstrType == b.kind ? 0 : ERR_INVALID_PARAM;
}

int device_of(const sys_info_t *r, const Backend &b, Device &d)
{
    // A null device reads as empty text, so its first character is '\0' and fails the first test
    // before text[1] is ever read. "13" gives chanId 1 and select 3, which is both channels; "12"
    // reads channel 1 but checks and presets only channel 2.
    const char *text = r->posInstrDevice ? r->posInstrDevice : "";
    if (text[0] != '1' && text[0] != '2') {
        u_msg_sink("First character of %s device parameter is the chan_id; it must be '1' or '2'\n",
                   b.device);
        return ERR_INVALID_PARAM;
    }
    if (text[1] < '1' || text[1] > '3') {
        u_msg_sink("Second character of %s device parameter is the chan_select; it must be '1', '2' or '3'\n",
                   b.device);
        return ERR_INVALID_PARAM;
    }
    d.chanId = text[0] - '0';
    d.select = text[1] - '0';
    return 0;
}

double to_mm(int64_t count, double air)
{
    // With count 512 and air 1.0 this gives 2 × 6.32992e-7 × 512 / 512 × 1000 = 0.001265984 mm. A
    // negative count gives a negative position.
    return 2 * (qdi51_wavelength / air) * static_cast<double>(count) / 512 * 1000;
}

// The board's status word; with print, what is wrong with it and with each
// selected channel.
int status_check(sys_info_t *r, const Backend &b, bool print, int select, bool &good)
{
    uint32_t s = 0;
    if (int rc = b.read_status(r, &s); rc != 0)
        return rc;
    // Bit 0 clear means good. The error lines are written only when the word is bad and print was
    // asked for.
    good = (s & 1) == 0;
    if (good || !print)
        return 0;
    char now[QX_TIME_TEXT_SIZE];
    u_local_time_text(now);
    u_msg_sink("%s %s general errors:\n", now, b.name);
    if (!(s & 0x2))
        u_msg_sink("\t\tNo reference signal present\n");
    for (int ch = 1; ch <= 2; ++ch) {
        if (!(select & ch))
            continue;
        // Channel 1's flags come from the word shifted right by 6, and channel 2's from its low
        // bits. The two lowest bits are masked off and the result is cut to 8 bits, so channel 1's
        // 0x04 test reads bit 8 of the word.
        const uint8_t f = static_cast<uint8_t>((ch == 1 ? s >> 6 : s) & ~3u);
        u_msg_sink("%s %s channel %d errors:\n", now, b.name, ch);
        if (!(f & 0x04))
            u_msg_sink("\t\tNo measurement signal present\n");
        if (f & 0x08)
            u_msg_sink("\t\tQuadrature velocity error\n");
        if (f & 0x10)
            u_msg_sink("\t\tDigital filter overflow error\n");
        if (f & 0x20)
            u_msg_sink("\t\tInterpolation overflow error\n");
        if (f & 0x40)
            u_msg_sink("\t\tPosition overflow error\n");
    }
    return 0;
}

int init(sys_info_t *r, const Backend &b, uint8_t option)
{
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    Device d{};
    if (int rc = device_of(r, b, d); rc != 0)
        return rc;
    bool good = true;
    // With option 0, the status is checked quietly and the board is reset only if it is bad. With
    // option 1, it is always reset. Any other option skips both and only presets.
    if (option == 0)
        if (int rc = status_check(r, b, false, d.select, good); rc != 0)
            return rc;
    if (option == 1 || (option == 0 && !good)) {
        if (int rc = b.reset(r); rc != 0)
            return rc;
        if (int rc = status_check(r, b, true, d.select, good); rc != 0)
            return rc;
        // The post-reset check printed the details, so only the init error is returned here.
        if (!good)
            return ERR_POS_INSTR_INIT;
        if (b.after_good_reset)
            if (int rc = b.after_good_reset(r); rc != 0)
                return rc;
    }
    // Both backends preset the selected channels to 0.
    for (int ch = 1; ch <= 2; ++ch)
        if (d.select & ch)
            if (int rc = b.preset(r, ch); rc != 0)
                return rc;
    return 0;
}

int init_op(sys_info_t *r, const Backend &b, uint8_t option)
{
    // A missing or foreign record is a failure like any other and says so.
    int rc = check(r, b);
    if (rc == 0)
        rc = init(r, b, option);
    if (rc != 0) {
        char now[QX_TIME_TEXT_SIZE];
        u_local_time_text(now);
        // The line names both the init operation and the board.
        u_msg_sink("%s %s: Error initializing %s: %s\n", now, b.initOp, b.name, u_error_name(rc));
    }
    return rc;
}

int close_op(sys_info_t *r, const Backend &b)
{
    if (int rc = check(r, b); rc != 0) {
        // "QDI 51" with a blank, as the close line has always read.
        u_msg_sink(b.kind == PI_QDI51 ? "Error closing QDI 51: %s\r\n" : "Error closing KTX QDI 51: %s\r\n",
                   u_error_name(rc));
        return rc;
    }
    r->posReady = 0; // initialised again before its next reading
    // Nothing is closed on the device itself: the handle is forgotten and the driver data freed.
    if (r->posPort != QX_INVALID_HANDLE) {
        r->posPort = QX_INVALID_HANDLE;
        r->posPortKind = 0;
        u_free_hook(r->posDriverData);
        r->posDriverData = nullptr;
    }
    return 0;
}

int read_op(sys_info_t *r, const Backend &b, double air, double *position)
{
    // Zeroed first, so every failure leaves 0 in *position.
    if (position)
        *position = 0;
    if (int rc = check(r, b); rc != 0)
        return rc;
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    if (!air_index_ok(air))
        return ERR_PARAM_OUT_OF_RANGE;
    Device d{};
    if (int rc = device_of(r, b, d); rc != 0)
        return rc;
    int32_t count = 0;
    // The count is read before the status, and it is converted only when the printed status check
    // comes back good.
    if (int rc = b.read_pos(r, d.chanId, &count); rc != 0)
        return rc;
    bool good = true;
    if (int rc = status_check(r, b, true, d.select, good); rc != 0)
        return rc;
    if (!good)
        return ERR_POS_INSTR_READ;
    if (position)
        *position = to_mm(count, air);
    return 0;
}

struct FreeHook {
    // The deleter for the count buffer: it frees with u_free_hook on every return from capture_op.
    void operator()(void *p) const { u_free_hook(p); }
};

int capture_op(sys_info_t *r, const Backend &b, double air, double *positions, int capacity)
{
    if (int rc = check(r, b); rc != 0)
        return rc;
    if (!positions || capacity <= 0)
        return ERR_INVALID_PARAM;
    // From here on, a failure leaves all capacity entries at infinity, and a success leaves the
    // entries past n at infinity.
    for (int i = 0; i < capacity; ++i)
        positions[i] = std::numeric_limits<double>::infinity();
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    if (!air_index_ok(air))
        return ERR_PARAM_OUT_OF_RANGE;
    Device d{};
    if (int rc = device_of(r, b, d); rc != 0)
        return rc;
    bool good = true;
    if (int rc = status_check(r, b, true, d.select, good); rc != 0)
        return rc;
    if (!good)
        return ERR_POS_INSTR_READ;
    uint32_t n = 0;
    if (int rc = b.capture_count(r, &n); rc != 0)
        return rc;
    // Nothing captured, more than the caller has room for, or more than one transfer
    // holds: no reading.
    const uint32_t limit = static_cast<uint32_t>(capacity) < QDI51_CAPTURE_MAX
                               ? static_cast<uint32_t>(capacity)
                               : QDI51_CAPTURE_MAX;
    // With capacity 10 and the board holding 12 counts, the limit is 10, so the call fails rather
    // than truncating.
    if (n < 1 || n > limit)
        return ERR_POS_INSTR_READ;
    std::unique_ptr<int32_t, FreeHook> counts(static_cast<int32_t *>(u_calloc_hook(n, sizeof(int32_t))));
    if (!counts)
        return ERR_NO_MEM;
    uint32_t delivered = 0;
    if (int rc = b.capture(r, counts.get(), n, &delivered); rc != 0)
        return rc;
    // The library says how many it delivered: never more than asked for is taken,
    // and fewer is a failed reading (the positions it lacks would read as none).
    if (delivered < n)
        return ERR_POS_INSTR_READ;
    for (uint32_t i = 0; i < n; ++i)
        positions[i] = to_mm(counts.get()[i], air);
    return 0;
}

} // namespace

KtxDmiSeams &ktx_dmi_seams()
{
    return ktx_seams;
}

int ktx_dmi_lacking()
{
    return lacking_line();
}

} // namespace qx::position

using namespace qx::position;

extern "C" {

int pi_qdi51_open(sys_info_t *r)
try {
    Device d{};
    int rc = check(r, can_board);
    if (rc == 0)
        rc = r->instrBdType != SB_BD_CAN ? ERR_WRONG_INSTR_BOARD : device_of(r, can_board, d);
    if (rc != 0) {
        u_msg_sink("Error opening QDI51: %s\n", u_error_name(rc));
        return rc;
    }
    // The port is released only when another kind holds it. A QDI51 handle is simply overwritten:
    // it is the value 1, which close_kind's default branch only forgets.
    if (r->posPortKind != PI_QDI51)
        release_held_port(r);
    r->posPort = qx::handle_from_value(1);
    r->posPortKind = PI_QDI51;
    // Driver data from the previous kind is freed on every successful open.
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_ktx_qdi51_open(sys_info_t *r, int)
try {
    int rc = check(r, ktx_board);
    int family = 0;
    Device d{};
    if (rc != 0)
        ; // reported below with the other failures
    else if (!r->motionCtrlInfo)
        rc = ERR_MC_NOT_AVAIL;
    else if (rc = ktx_seams.controller_family(r, &family); rc == 0 && family != 3)
        rc = ERR_MC_WRONG_MC;
    if (rc == 0)
        rc = device_of(r, ktx_board, d);
    qx_handle_t handle = QX_INVALID_HANDLE;
    if (rc == 0) {
        // This is the motion controller record's handle, so an invalid one means the library is
        // not usable.
        handle = ktx_seams.library_handle(r);
        if (handle == QX_INVALID_HANDLE) {
            u_msg_sink("Cannot open KTX QDI51, KTX motion not available\n");
            rc = ERR_POS_INSTR_COMM;
        }
    }
    // All the open failures above print this one line before returning.
    if (rc != 0) {
        u_msg_sink("Error opening KTX QDI51: %s\n", u_error_name(rc));
        return rc;
    }
    if (r->posPortKind != PI_KTXQDI51)
        release_held_port(r);
    r->posPort = handle;
    r->posPortKind = PI_KTXQDI51;
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_qdi51_close(sys_info_t *r)
try {
    return close_op(r, can_board);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_ktx_qdi51_close(sys_info_t *r)
try {
    return close_op(r, ktx_board);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_qdi51_init(sys_info_t *r, uint8_t option)
try {
    return init_op(r, can_board, option);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_ktx_qdi51_init(sys_info_t *r, uint8_t option)
try {
    return init_op(r, ktx_board, option);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_qdi51_read_pos(sys_info_t *r, double air, double *position)
try {
    return read_op(r, can_board, air, position);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_ktx_qdi51_read_pos(sys_info_t *r, double air, double *position)
try {
    return read_op(r, ktx_board, air, position);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_qdi51_read_capture(sys_info_t *r, double air, double *positions, int capacity)
try {
    return capture_op(r, can_board, air, positions, capacity);
} catch (...) {
    return qx::c_entry_failed();
}
int pi_ktx_qdi51_read_capture(sys_info_t *r, double air, double *positions, int capacity)
try {
    return capture_op(r, ktx_board, air, positions, capacity);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
