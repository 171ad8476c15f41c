// pi_dmiCtrl: one position instrument behind initialise, read and read-in-a-unit.
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/c_entry.h"
#include "position/pos_drivers.h"
#include "qx/common.h"

namespace qx::position {
namespace {

// Left in *position by getPos on every failure.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Units per metre, by unit code; 0 marks a code that is no length unit.
constexpr double units_per_metre[23] = {
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    1e10,              // 11 angstrom
    100,               // 12 centimetre
    3.280839895013123, // 13 foot
    39.37007874015748, // 14 inch
    1,                 // 15 metre
    39370078.74015748, // 16 micro-inch
    1e6,               // 17 micrometre
    1e6,               // 18 micrometre
    1000,              // 19 millimetre
    39370.07874015748, // 20 mil
    39370078740.15748, // 21 nano-inch
    1e9,               // 22 nanometre
};
// Wavelengths in metres, used to turn Orbex and Qdi counts into a length.
constexpr double wavelength_a = 6.32991528e-7; // posWavelenSel 24
constexpr double wavelength_b = 6.32991501e-7; // posWavelenSel 25

// Names of a kind in the failure lines: "pi_dmiCtrl::init<Title> - Error calling
// pi_<lower>_open".
struct KindNames {
    const char *title;
    const char *lower;
};
// Kinds not listed, such as ZEncoder, get empty names; the ZEncoder path prints no line that uses
// them.
KindNames names_of(int kind)
{
    switch (kind) {
    case PI_ORBEX:
        return {"Orbex", "orbex"};
    case PI_QDI:
        return {"Qdi", "qdi"};
    case PI_HEID:
        return {"Heid", "heid"};
    case PI_LCDMI:
        return {"Lcdmi", "lcdmi"};
    case PI_USDED2:
        return {"Usded2", "usded2"};
    case PI_QDI51:
        return {"Qdi51", "qdi51"};
    case PI_METRONICS:
        return {"Metronics", "metronics"};
    case PI_KTXQDI51:
        return {"KtxQdi51", "ktx_qdi51"};
    case PI_RENISHAW_STEPNET:
        return {"RenishawStepnet", "renishaw_stepnet"};
    case PI_STEPNET:
        return {"Stepnet", "stepnet"};
    default:
        return {"", ""};
    }
}

// Orbex is read through the instrument board and ZEncoder through the motion controller, so
// neither opens a port here.
bool has_open(int kind)
{
    return kind != PI_ORBEX && kind != PI_ZENCODER;
}
// Kinds whose reading after initialisation becomes the zero.
bool zeroed_at_init(int kind)
{
    return kind == PI_HEID || kind == PI_ZENCODER || kind == PI_USDED2 || kind == PI_METRONICS;
}

// Only USDED2 and KtxQdi51 receive option; kinds without a case return 0 and open nothing.
int call_open(Drivers &d, sys_info_t *r, int option)
{
    switch (r->posInstrType) {
    case PI_QDI:
        return d.qdi_open(r);
    case PI_HEID:
        return d.heid_open(r);
    case PI_LCDMI:
        return d.lcdmi_open(r);
    case PI_USDED2:
        return d.usded2_open(r, option);
    case PI_QDI51:
        return d.qdi51_open(r);
    case PI_METRONICS:
        return d.metronics_open(r);
    case PI_KTXQDI51:
        return d.ktx_qdi51_open(r, option);
    case PI_RENISHAW_STEPNET:
        return d.renishaw_stepnet_open(r);
    case PI_STEPNET:
        return d.stepnet_open(r);
    default:
        return 0;
    }
}

// The kind's init; *status is the instrument's own status for the kinds that give one.
int call_init(Drivers &d, sys_info_t *r, int option, int *status)
{
    // Kinds that take a byte receive only option's low 8 bits: option 0x1234 passes 0x34.
    const auto low = static_cast<uint8_t>(option & 0xFF);
    switch (r->posInstrType) {
    case PI_ORBEX:
        return d.orbex_init(r, status);
    case PI_QDI:
        return d.qdi_init(r, status);
    case PI_HEID:
        return d.heid_init(r, status);
    case PI_LCDMI:
        return d.lcdmi_init(r);
    case PI_QDI51:
        return d.qdi51_init(r, low);
    case PI_METRONICS:
        return d.metronics_init(r);
    case PI_KTXQDI51:
        return d.ktx_qdi51_init(r, low);
    case PI_RENISHAW_STEPNET:
        return d.renishaw_stepnet_init(r, low);
    case PI_STEPNET:
        return d.stepnet_init(r, low);
    default:
        return 0; // USDED2: none
    }
}

// Fails when there is no motion controller or no Z axis. Home type 5 runs a home search, and a
// failed search becomes ERR_POS_INSTR_INIT; other home types need nothing here.
int init_zencoder(Drivers &d, sys_info_t *r)
{
    int homeType = 0;
    int rc = d.z_axis(r, &homeType);
    if (rc == ERR_MC_NOT_AVAIL) {
        u_msg_sink("pi_dmiCtrl::initZEncoder - No active motion controller\n");
        return rc;
    }
    if (rc == ERR_MC_NO_ACTIVE_ZENCODER) {
        u_msg_sink("pi_dmiCtrl::initZEncoder - No Z axis\n");
        return rc;
    }
    if (rc != 0)
        return rc;
    if (homeType == 5) {
        rc = d.z_find_home(r);
        if (rc != 0) {
            u_msg_sink("pi_dmiCtrl::initZEncoder - Error calling mc_find_home: %s\n", u_error_name(rc));
            return ERR_POS_INSTR_INIT;
        }
    }
    return 0;
}

// Valid kinds are 1..PI_STEPNET except Microlynx. The steps are: open the port if needed, run the
// kind's init and check its status, reset the tracking state, and for the zeroed kinds take a
// reading that becomes posZero. posReady is set only when every step succeeds.
int init(sys_info_t *r, int option)
{
    Drivers &d = drivers();
    const int kind = r->posInstrType;
    if (kind <= 0 || kind == PI_MICROLYNX || kind > PI_STEPNET)
        return ERR_NO_POSITION_INSTR;
    const KindNames n = names_of(kind);

    if (kind == PI_ZENCODER) {
        if (int rc = init_zencoder(d, r); rc != 0)
            return rc;
    } else {
        if (has_open(kind)) {
            // A connection another kind left open is closed before this kind opens
            // its own (a CAN kind's 1 is no serial handle, say).
            if (r->posPort != QX_INVALID_HANDLE && r->posPortKind != 0 && r->posPortKind != kind) {
                d.close_kind(r, r->posPortKind);
                r->posPort = QX_INVALID_HANDLE;
                r->posPortKind = 0;
            }
            // An open port of the same kind is reused; open is called only when no port is held.
            if (r->posPort == QX_INVALID_HANDLE) {
                int rc = call_open(d, r, option);
                if (rc != 0) {
                    u_msg_sink("pi_dmiCtrl::init%s - Error calling pi_%s_open: %s\n", n.title, n.lower,
                               u_error_name(rc));
                    // Every USDED2 open failure is reported as ERR_CANT_ACCESS_USDED2.
                    return kind == PI_USDED2 ? ERR_CANT_ACCESS_USDED2 : rc;
                }
                // The owner kind is recorded only when open produced a handle.
                if (r->posPort != QX_INVALID_HANDLE)
                    r->posPortKind = kind;
            }
        }
        if (kind != PI_USDED2) {
            int status = 0;
            int rc = call_init(d, r, option, &status);
            if (rc != 0) {
                u_msg_sink("pi_dmiCtrl::init%s - Error calling pi_%s_init: %s\n", n.title, n.lower,
                           u_error_name(rc));
                return rc;
            }
            // Only Orbex, Qdi and Heid report an init status, and any nonzero one fails init.
            if ((kind == PI_ORBEX || kind == PI_QDI || kind == PI_HEID) && status != 0) {
                u_msg_sink("pi_dmiCtrl::init%s - pi_%s_init status: %d\n", n.title, n.lower, status);
                return ERR_POS_INSTR_READ;
            }
        }
    }

    // These are reset before the zeroing read. With posZero at 0, the read leaves the raw value in
    // posValue, which becomes the zero: a raw 12.5 at init gives posZero 12.5, so a later raw 13.0
    // reads 0.5.
    r->posLastCount = 0;
    r->posValue = 0;
    r->posZero = 0;
    r->posTrack = 1;
    if (zeroed_at_init(kind)) {
        if (int rc = pi_dmiCtrl_readPos(r); rc != 0)
            return rc;
        r->posZero = r->posValue;
        r->posValue = 0;
    }
    r->posReady = 1;
    return 0;
}

// Adds the signed step since the last count to posValue, in counts. Status 1 clears posStatusOk,
// and an unchanged count returns at once. A jump of 2^30 counts or more turns tracking off until
// the next init; while tracking is on, a status 2 reading fails instead of counting.
int read_orbex(Drivers &d, sys_info_t *r, double sign)
{
    int count = 0, status = 0;
    if (int rc = d.orbex_pos(r, &count, &status); rc != 0) {
        u_msg_sink("pi_dmiCtrl::readPosOrbex - Error calling pi_orbex_pos: %s\n", u_error_name(rc));
        return rc;
    }
    if (status == 1)
        r->posStatusOk = 0;
    const bool bad = status == 2;
    if (count == r->posLastCount)
        return 0;
    if (orbex_jump(count, r->posLastCount))
        r->posTrack = 0;
    if (r->posTrack && bad) {
        u_msg_sink("pi_dmiCtrl::readPosOrbex - Error reading the position instrument\n");
        return ERR_POS_INSTR_READ;
    }
    const int64_t step = orbex_step(count, r->posLastCount);
    r->posLastCount = count;
    r->posValue += sign * static_cast<double>(step);
    return 0;
}

// Accepts only status OK or OVERFLOW; the overflow flag tells qdi_step to bridge a counter wrap.
int read_qdi(Drivers &d, sys_info_t *r, double sign)
{
    int count = 0, status = 0;
    if (int rc = d.qdi_pos(r, &count, &status); rc != 0) {
        u_msg_sink("pi_dmiCtrl::readPosQdi - Error calling pi_qdi_pos: %s\n", u_error_name(rc));
        return rc;
    }
    if (status != QDI_STAT_OK && status != QDI_STAT_OVERFLOW) {
        u_msg_sink("pi_dmiCtrl::readPosQdi - pi_qdi_pos status: %d\n", status);
        return ERR_POS_INSTR_READ;
    }
    const int64_t step = qdi_step(count, r->posLastCount, status == QDI_STAT_OVERFLOW);
    r->posLastCount = count;
    r->posValue += sign * static_cast<double>(step);
    return 0;
}

// The Z position arrives in inches and is stored in millimetres, 1 in giving 25.4; it takes no
// wavelength sign.
int read_zencoder(Drivers &d, sys_info_t *r)
{
    int homeType = 0;
    int rc = d.z_axis(r, &homeType);
    if (rc == ERR_MC_NOT_AVAIL) {
        u_msg_sink("pi_dmiCtrl::readPosZEncoder - No active motion controller\n");
        return rc;
    }
    if (rc == ERR_MC_NO_ACTIVE_ZENCODER) {
        u_msg_sink("pi_dmiCtrl::readPosZEncoder - No Z axis\n");
        return rc;
    }
    if (rc != 0)
        return rc;
    double inches = 0;
    if (rc = d.z_position(r, &inches); rc != 0) {
        u_msg_sink("pi_dmiCtrl::readPosZEncoder - Error calling mc_get_ipos: %s\n", u_error_name(rc));
        return rc;
    }
    r->posValue = inches * 25.4;
    return 0;
}

// Reads a kind that gives millimetres; failure prints line with the error name.
template <class Fn> int read_mm(sys_info_t *r, double sign, const char *line, Fn fn)
{
    double mm = 0;
    if (int rc = fn(&mm); rc != 0) {
        u_msg_sink(line, u_error_name(rc));
        return rc;
    }
    r->posValue = sign * mm;
    return 0;
}

// sign is -1 only when wavelength A is selected, and only Orbex, Qdi, Lcdmi, Qdi51 and KtxQdi51
// apply it. posZero is subtracted after each successful read; a failed read leaves posValue
// unchanged.
int read(sys_info_t *r)
{
    Drivers &d = drivers();
    const double sign = r->posWavelenSel == PI_WAVELEN_A ? -1.0 : 1.0;
    const double air = r->posAirIndex;
    int rc = 0;
    switch (r->posInstrType) {
    case PI_ORBEX:
        rc = read_orbex(d, r, sign);
        break;
    case PI_QDI:
        rc = read_qdi(d, r, sign);
        break;
    case PI_HEID: {
        double mm = 0;
        int status = 0;
        rc = d.heid_pos(r, &mm, &status);
        if (rc != 0) {
            u_msg_sink("pi_dmiCtrl::readPosHeid - Error calling pi_heid_pos: %s\n", u_error_name(rc));
        } else if (status != 0) {
            u_msg_sink("pi_dmiCtrl::readPosHeid - pi_heid_pos status: %d\n", status);
            rc = ERR_POS_INSTR_READ;
        } else {
            r->posValue = mm;
        }
        break;
    }
    case PI_LCDMI:
        rc = read_mm(r, sign, "pi_dmiCtrl::readPosLcdmi - Error calling pi_lcdmi_read_pos: %s\n",
                     [&](double *mm) { return d.lcdmi_read_pos(r, 0, air, mm); });
        break;
    case PI_QDI51:
        rc = read_mm(r, sign, "pi_dmiCtrl::readPosQdi51 - Error calling pi_qdi51_read_pos: %s\n",
                     [&](double *mm) { return d.qdi51_read_pos(r, air, mm); });
        break;
    case PI_KTXQDI51:
        rc = read_mm(r, sign, "pi_dmiCtrl::readPosKtxQdi51 - Error calling pi_ktx_qdi51_read_pos: %s\n",
                     [&](double *mm) { return d.ktx_qdi51_read_pos(r, air, mm); });
        break;
    case PI_ZENCODER:
        rc = read_zencoder(d, r);
        break;
    case PI_USDED2:
        rc = read_mm(r, 1.0, "pi_dmiCtrl::readPosUsded2 - Error calling pi_usded2_pos: %s\n",
                     [&](double *mm) { return d.usded2_pos(r, mm); });
        break;
    case PI_METRONICS:
        rc = read_mm(r, 1.0, "pi_dmiCtrl::readPosMetronics - Error calling pi_metronics_pos: %s\n",
                     [&](double *mm) { return d.metronics_pos(r, mm); });
        break;
    case PI_RENISHAW_STEPNET:
        rc = read_mm(r, 1.0,
                     "pi_dmiCtrl::readRenishawStepnet - Error calling pi_renishaw_stepnet_read_pos: %s\n",
                     [&](double *mm) { return d.renishaw_stepnet_read_pos(r, air, mm); });
        break;
    case PI_STEPNET:
        rc = read_mm(r, 1.0, "pi_dmiCtrl::readStepnet - Error calling pi_stepnet_read_pos: %s\n",
                     [&](double *mm) { return d.stepnet_read_pos(r, mm); });
        break;
    default:
        return ERR_NO_POSITION_INSTR;
    }
    if (rc == 0)
        r->posValue -= r->posZero;
    return rc;
}

} // namespace

// The wrapped difference is a signed 32-bit value, and one beyond ±2^30 is moved by 2^31. Example:
// count 0x50000000, last 0 gives d = 0x50000000, and 0x50000000 - 0x80000000 wraps to -0x30000000;
// count 5, last 0 gives 5.
int64_t orbex_step(int32_t count, int32_t last)
{
    // Differences are taken modulo 2^32 and read back as signed: no signed overflow.
    auto d = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(last));
    if (d > (1 << 30) || d < -(1 << 30))
        d = static_cast<int32_t>(static_cast<uint32_t>(d) - 0x80000000u);
    return d;
}

// Uses 64-bit arithmetic, so the true difference is compared without wrapping; it is a jump when
// |count - last| is 2^30 or more. From last 0, count 0x40000000 is a jump and 0x3FFFFFFF is not.
bool orbex_jump(int32_t count, int32_t last)
{
    const int64_t twice = 2 * static_cast<int64_t>(count) - 2 * static_cast<int64_t>(last);
    return twice > 2147483647 || twice < -2147483647;
}

// Without overflow the step is the plain 64-bit difference. With overflow, a last count of 0 or
// less gives count - last - 2^31, and a positive one gives 2^31-1 - last + count: last 2147483600,
// count 100 gives 47 + 100 = 147.
int64_t qdi_step(int32_t count, int32_t last, bool overflowed)
{
    const int64_t c = count, l = last;
    if (!overflowed)
        return c - l;
    return l <= 0 ? c - (l + 2147483648LL) : 2147483647LL - l + c;
}

} // namespace qx::position

using namespace qx::position;

extern "C" {

// A null record gives ERR_NO_POSITION_INSTR; every failure is logged with its error name.
int pi_dmiCtrl_initDmi(sys_info_t *record, int option)
try {
    int rc = record ? init(record, option) : ERR_NO_POSITION_INSTR;
    if (rc != 0)
        u_msg_sink("pi_dmiCtrl_initDmi: %s\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_dmiCtrl_readPos(sys_info_t *record)
try {
    int rc = record ? read(record) : ERR_NO_POSITION_INSTR;
    if (rc != 0)
        u_msg_sink("pi_dmiCtrl_readPos: %s\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Gives the position relative to the init zero in the requested unit. *position stays infinity on
// every failure. It also stays infinity while 0 is returned when the unit is no length unit, or
// when Orbex or Qdi has neither wavelength selected.
int pi_dmiCtrl_getPos(sys_info_t *record, int unit, double *position)
try {
    if (position)
        *position = infinity;
    int rc = 0;
    if (!record || record->posInstrType == PI_NONE)
        rc = ERR_NO_POSITION_INSTR;
    else if (!position)
        rc = ERR_BAD_PARAM;
    if (rc != 0) {
        u_msg_sink("pi_dmiCtrl_readPos: %s\n", u_error_name(rc));
        return rc;
    }
    // Not initialised: initialise, which leaves a first reading behind, then read.
    if (!record->posReady) {
        if (rc = pi_dmiCtrl_initDmi(record, 0); rc != 0)
            return rc;
    }
    if (rc = pi_dmiCtrl_readPos(record); rc != 0)
        return rc;

    // Only length units convert; the wavelength entries 24 and 25 are not units.
    if (unit < PI_UNIT_ANGSTROM || unit > PI_UNIT_NANOMETER)
        return 0;
    const double perMetre = units_per_metre[unit];
    // Other kinds already hold millimetres and scale by perMetre/1000: 2 mm in inches is 2 ×
    // 39.37007874/1000 ≈ 0.0787.
    const int kind = record->posInstrType;
    if (kind == PI_ORBEX || kind == PI_QDI) {
        double lambda = 0;
        if (record->posWavelenSel == PI_WAVELEN_A)
            lambda = wavelength_a;
        else if (record->posWavelenSel == PI_WAVELEN_B)
            lambda = wavelength_b;
        else
            return 0;
        // Orbex and Qdi hold counts, and metres = count × λ / (air index × divisor) before scaling
        // to the unit. Example: Qdi, wavelength B, air index 1, 256 counts, metres gives
        // 6.32991501e-7.
        const double divisor = kind == PI_ORBEX ? 254.0 : 256.0;
        *position = lambda / (record->posAirIndex * divisor) * record->posValue * perMetre;
    } else {
        *position = perMetre / units_per_metre[PI_UNIT_MILLIMETER] * record->posValue;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Rounds to whole seconds and writes HH:MM:SS, so 3725.4 s becomes "01:02:05". A negative or
// non-finite time, or one of 100 hours or more, writes eight blanks instead.
void u_hms_text(char *buffer, double seconds)
try {
    if (!buffer)
        return;
    const double total = std::nearbyint(seconds);
    if (!std::isfinite(total) || total < 0 || total >= 100.0 * 3600) {
        // QX_HMS_TEXT_SIZE holds the longest text, blank or not
        (void)std::snprintf(buffer, QX_HMS_TEXT_SIZE, "%8s", "");
        return;
    }
    const double hours = std::floor(total / 3600);
    const double minutes = std::floor((total - hours * 3600) / 60);
    const double secs = total - hours * 3600 - minutes * 60;
    (void)std::snprintf(buffer, QX_HMS_TEXT_SIZE, "%02.0f:%02.0f:%02.0f", hours, minutes, secs);
} catch (...) {
    // Any exception is passed to c_entry_failed and the buffer is left as it was.
    qx::c_entry_failed();
}

} // extern "C"
