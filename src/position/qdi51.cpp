// The QDI51 interferometer board on CAN node 48.
#include <limits>
#include <memory>

#include "position/can_seams.h"
#include "position/readout_link.h"
#include "qx/common.h"
#include "qx/position.h"

namespace qx::position {
namespace {

constexpr double qdi51_wavelength = 6.32992e-7;

struct Device {
    int chanId;
    int select; // bit 0 channel 1, bit 1 channel 2
};

int check(const sys_info_t *r)
{
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    return r->posInstrType == PI_QDI51 ? 0 : ERR_INVALID_PARAM;
}

int device_of(const sys_info_t *r, Device &d)
{
    const char *text = r->posInstrDevice ? r->posInstrDevice : "";
    if (text[0] != '1' && text[0] != '2') {
        u_msg_sink("First character of QDI51 device parameter is the chan_id; it must be '1' or '2'\n");
        return ERR_INVALID_PARAM;
    }
    if (text[1] < '1' || text[1] > '3') {
        u_msg_sink(
            "Second character of QDI51 device parameter is the chan_select; it must be '1', '2' or '3'\n");
        return ERR_INVALID_PARAM;
    }
    d.chanId = text[0] - '0';
    d.select = text[1] - '0';
    return 0;
}

double to_mm(int64_t count, double air)
{
    return 2 * (qdi51_wavelength / air) * static_cast<double>(count) / 512 * 1000;
}

// The board's status word; with print, what is wrong with it and with each
// selected channel.
int status_check(bool print, int select, bool &good)
{
    uint32_t s = 0;
    if (int rc = dmi_node_seams().read_all_status(&s); rc != 0)
        return rc;
    good = (s & 1) == 0;
    if (good || !print)
        return 0;
    char now[QX_TIME_TEXT_SIZE];
    u_local_time_text(now);
    u_msg_sink("%s QDI51 general errors:\n", now);
    if (!(s & 0x2))
        u_msg_sink("\t\tNo reference signal present\n");
    for (int ch = 1; ch <= 2; ++ch) {
        if (!(select & ch))
            continue;
        const uint8_t f = static_cast<uint8_t>((ch == 1 ? s >> 6 : s) & ~3u);
        u_msg_sink("%s QDI51 channel %d errors:\n", now, ch);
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

int init(sys_info_t *r, uint8_t option)
{
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    Device d{};
    if (int rc = device_of(r, d); rc != 0)
        return rc;
    bool good = true;
    if (option == 0)
        if (int rc = status_check(false, d.select, good); rc != 0)
            return rc;
    if (option == 1 || (option == 0 && !good)) {
        if (int rc = dmi_node_seams().reset(); rc != 0)
            return rc;
        if (int rc = status_check(true, d.select, good); rc != 0)
            return rc;
        if (!good)
            return ERR_POS_INSTR_INIT;
    }
    for (int ch = 1; ch <= 2; ++ch)
        if (d.select & ch)
            if (int rc = can_dmi_preset_pos(ch, 0); rc != 0)
                return rc;
    return 0;
}

struct FreeHook {
    void operator()(void *p) const { u_free_hook(p); }
};

} // namespace
} // namespace qx::position

using namespace qx::position;

extern "C" {

int pi_qdi51_open(sys_info_t *r)
{
    if (int rc = check(r); rc != 0)
        return rc;
    Device d{};
    int rc = r->instrBdType != SB_BD_CAN ? ERR_WRONG_INSTR_BOARD : device_of(r, d);
    if (rc != 0) {
        u_msg_sink("Error opening QDI51: %s\n", u_error_name(rc));
        return rc;
    }
    if (r->posPortKind != PI_QDI51)
        release_held_port(r);
    r->posPort = 1;
    r->posPortKind = PI_QDI51;
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;
    return 0;
}

int pi_qdi51_close(sys_info_t *r)
{
    if (int rc = check(r); rc != 0)
        return rc;
    if (r->posPort != QX_INVALID_HANDLE) {
        r->posPort = QX_INVALID_HANDLE;
        r->posPortKind = 0;
        u_free_hook(r->posDriverData);
        r->posDriverData = nullptr;
    }
    return 0;
}

int pi_qdi51_init(sys_info_t *r, uint8_t option)
{
    if (int rc = check(r); rc != 0)
        return rc;
    const int rc = init(r, option);
    if (rc != 0) {
        char now[QX_TIME_TEXT_SIZE];
        u_local_time_text(now);
        u_msg_sink("%s %s: Error initializing QDI51: %s\n", now, "pi_qdi51_init", u_error_name(rc));
    }
    return rc;
}

int pi_qdi51_read_pos(sys_info_t *r, double air, double *position)
{
    if (position)
        *position = 0;
    if (int rc = check(r); rc != 0)
        return rc;
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    Device d{};
    if (int rc = device_of(r, d); rc != 0)
        return rc;
    int32_t count = 0;
    if (int rc = can_dmi_read_pos(d.chanId, &count); rc != 0)
        return rc;
    bool good = true;
    if (int rc = status_check(true, d.select, good); rc != 0)
        return rc;
    if (!good)
        return ERR_POS_INSTR_READ;
    if (position)
        *position = to_mm(count, air);
    return 0;
}

int pi_qdi51_read_capture(sys_info_t *r, double air, double *positions, int capacity)
{
    if (int rc = check(r); rc != 0)
        return rc;
    if (!positions || capacity <= 0)
        return ERR_INVALID_PARAM;
    for (int i = 0; i < capacity; ++i)
        positions[i] = std::numeric_limits<double>::infinity();
    if (r->posPort == QX_INVALID_HANDLE)
        return ERR_NO_POSITION_INSTR;
    Device d{};
    if (int rc = device_of(r, d); rc != 0)
        return rc;
    bool good = true;
    if (int rc = status_check(true, d.select, good); rc != 0)
        return rc;
    if (!good)
        return ERR_POS_INSTR_READ;
    uint32_t n = 0;
    if (int rc = can_dmi_read_capture_buffer_count(&n); rc != 0)
        return rc;
    // Nothing captured, more than the caller has room for, or more than one transfer
    // holds: no reading.
    const uint32_t limit = static_cast<uint32_t>(capacity) < QDI51_CAPTURE_MAX
                               ? static_cast<uint32_t>(capacity)
                               : QDI51_CAPTURE_MAX;
    if (n < 1 || n > limit)
        return ERR_POS_INSTR_READ;
    std::unique_ptr<int32_t, FreeHook> counts(static_cast<int32_t *>(u_calloc_hook(n, sizeof(int32_t))));
    if (!counts)
        return ERR_NO_MEM;
    if (int rc = can_dmi_read_capture_buffer_array(counts.get(), n); rc != 0)
        return rc;
    for (uint32_t i = 0; i < n; ++i)
        positions[i] = to_mm(counts.get()[i], air);
    return 0;
}

} // extern "C"
