// Camera frame-rate programming through the CAN bridge or the instrument board,
// the JIF camera's integration code, and the switch between live and measurement.
#include <climits>
#include <cmath>

#include "acquisition/views_internal.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "qx/serial.h"

namespace qx::acquisition {

// The code is built from n = log2(t / 3.3376e-4), where 3.3376e-4 is 32 × 1.043e-5. Its integer
// part w picks a step of 2^w × 1.043e-5 s, and the code is w × 32 plus the rounded count of steps
// above 32. For t = 1e-3: n ≈ 1.58, so w = 1, the step is 2.086e-5, and m = 47.94 − 32 = 15.94,
// which rounds to 16, giving code 48.
int jif_integration_code(double t, int *code)
{
    // A time of zero, a negative time or a non-finite time would give log10 a -inf or NaN. Those
    // are rejected before any arithmetic.
    if (!std::isfinite(t) || t <= 0)
        return ERR_ACQ_INVALID_MODE;
    double n = (std::log10(t) - std::log10(3.3376e-4)) / std::log10(2.0);
    // Negative n only comes from times shorter than 3.3376e-4 s. Clamping sends them to exponent
    // 0, which floor would also give for n in [0, 1).
    if (n < 1)
        n = 0;
    const double whole = std::floor(n);
    // The cap keeps the ldexp exponent and whole * 32 well inside int.
    if (whole > 60)
        return ERR_ACQ_INVALID_MODE;
    // The integer part of n: the real n would make m 0 for every time.
    double m = t / (std::ldexp(1.0, static_cast<int>(whole)) * 1.043e-5) - 32;
    // For t = 3.3376e-4 the count is exactly 32, so m = 0 and the code is 0. Any shorter time
    // gives a negative m and takes that same code.
    if (m < 0)
        m = 0; // times below the shortest step take the shortest code
    // m is not negative here: adding a half and cutting rounds it half up.
    *code = static_cast<int>(whole) * 32 + static_cast<int>(m + 0.5); // NOLINT(bugprone-incorrect-roundings)
    return 0;
}

// Only computes and sends the code if t passes the checks above. The camera is enabled only after
// the integration hook succeeds, and either hook being absent yields ERR_NOT_IMPLEMENTED.
int program_jif_integration(sys_info_t *r, double t)
{
    int code = 0;
    int rc = jif_integration_code(t, &code);
    if (rc != 0)
        return rc;
    rc = hooks().jif_integration ? hooks().jif_integration(r, code) : ERR_NOT_IMPLEMENTED;
    if (rc == 0)
        rc = hooks().jif_camera_enable ? hooks().jif_camera_enable(r, 1) : ERR_NOT_IMPLEMENTED;
    return rc;
}

} // namespace qx::acquisition

using namespace qx::acquisition;

namespace {

// The tolerance is strictly under 1, so 59.5 matches 60 but 61 does not. The listed rates for each
// camera are far enough apart that at most one branch matches.
bool near(double r, double x)
{
    return std::fabs(r - x) < 1;
}

// A failed query and a non-finite answer both give ERR_ACQ_INVALID_MODE.
int data_rate(Library &lib, double *rate)
{
    return lib.AcqInputModeQuery("DATA RATE", rate) && std::isfinite(*rate) ? 0 : ERR_ACQ_INVALID_MODE;
}

// Logs only failures and passes rc through, so callers can write return report(op, rc) on every
// path.
int report(const char *op, int rc)
{
    if (rc != 0)
        u_msg_sink("%s: %s\n", op, u_error_name(rc));
    return rc;
}

// The two register writes that carry a TM6705 or XC7500S rate code.
int send_rate_registers(sys_info_t *r, int code)
{
    // 255 / 16 is 15, so code * 16 is at most 240 and fits the uint8_t cast. The second register
    // is written only if the first write succeeds.
    if (code < 0 || code > 255 / 16)
        return ERR_PARAM_OUT_OF_RANGE;
    int rc = uz_write_io(r, 4222, 240);
    if (rc == 0)
        rc = uz_write_io(r, 4223, static_cast<uint8_t>(code * 16));
    return rc;
}

// Sends the stored rate base itself as the "MAN SHUTTER" value. The TM6710 cases in both setup
// functions use this instead of a rate code.
int set_shutter_base(Library &lib, const sys_info_t *r)
{
    double v = r->acq.cameraRateBase;
    return lib.AcqDeviceSet("MAN SHUTTER", &v) ? 0 : library_error(ERR_INVALID_PARAM);
}

} // namespace

int pl_can_setup(sys_info_t *r)
try {
    static const char op[] = "pl_can_setup";
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    Manager &m = manager();
    std::lock_guard l(m.calls);
    if (!is_can_board(r))
        return report(op, ERR_WRONG_INSTR_BOARD);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    double rate = 0;
    // The rate is queried before the camera switch. A failed query is therefore an error even for
    // camera types that would otherwise return 0.
    if (int rc = data_rate(*lib, &rate); rc != 0)
        return report(op, rc);
    // This path uses the base shifted right by 2, while pl_uz_setup uses it unshifted. For
    // example, base 8 gives 2, so a TM6705 at 120 Hz writes 10.
    const int base = r->acq.cameraRateBase >> 2;
    int value = -1;
    switch (r->cameraType) {
    case SB_CAM_TM6705:
        if (near(rate, 221.6))
            value = base + 4;
        else if (near(rate, 130))
            value = base;
        else if (near(rate, 120))
            value = base + 8;
        else if (near(rate, 60))
            value = base + 12;
        break;
    case SB_CAM_XC7500S:
        if (near(rate, 59.82))
            value = base + 12;
        else if (near(rate, 29.97))
            value = base + 4;
        break;
    case SB_CAM_TM6710:
        return report(op, set_shutter_base(*lib, r));
    default:
        return 0;
    }
    // A rate matching none of the listed frequencies leaves value at -1, which is reported as an
    // invalid mode.
    if (value < 0)
        return report(op, ERR_ACQ_INVALID_MODE);
    const int rc =
        hooks().write_digital_outputs ? hooks().write_digital_outputs(r, value) : ERR_NOT_IMPLEMENTED;
    return report(op, rc);
} catch (...) {
    return qx::c_entry_failed();
}

// force only matters for the TM6705, where it resends a code equal to the cached one. live only
// matters for the SMD4M15 on a JIF board.
int pl_uz_setup(sys_info_t *r, int live, int force)
try {
    static const char op[] = "pl_uz_setup";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    if (!sb_has_instr_link(r))
        return report(op, ERR_WRONG_INSTR_BOARD);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    double rate = 0;
    if (int rc = data_rate(*lib, &rate); rc != 0)
        return report(op, rc);
    sb_acq_info_t &a = r->acq;
    const int base = a.cameraRateBase;
    int rc = 0;
    switch (r->cameraType) {
    case SB_CAM_TM6705: {
        int code;
        if (near(rate, 221.6))
            code = base + 2;
        else if (near(rate, 130))
            code = base & 0xff;
        else if (near(rate, 120))
            code = base + 1;
        else if (near(rate, 60))
            code = base + 3;
        else
            return report(op, ERR_ACQ_INVALID_MODE);
        // The cache lives in the Manager and is updated only after both register writes succeed,
        // so a failed write is retried on the next call.
        if (code != m.tm6705RateCode || force) {
            rc = send_rate_registers(r, code);
            if (rc == 0)
                m.tm6705RateCode = code;
        }
        break;
    }
    case SB_CAM_TM6710:
        rc = set_shutter_base(*lib, r);
        break;
    case SB_CAM_XC7500S:
        // On a TVR board the rate picks a resolution (1 at or below 29.97, else 0), written only
        // when it differs from cameraRateCode. Other boards write register codes every time, with
        // no cache.
        if (r->instrBdType == SB_BD_TVR) {
            const int sel = rate <= 29.97 ? 1 : 0;
            if (sel != a.cameraRateCode) {
                rc = uz_camera_res(r, static_cast<uint8_t>(sel));
                if (rc == 0)
                    a.cameraRateCode = sel;
            }
        } else if (near(rate, 59.82)) {
            rc = send_rate_registers(r, base + 3);
        } else if (near(rate, 29.97)) {
            rc = send_rate_registers(r, base + 2);
        } else {
            rc = ERR_ACQ_INVALID_MODE;
        }
        break;
    case SB_CAM_SMD4M15:
        // Only disables the camera, and only in live mode on a JIF board. In every other case this
        // type writes nothing.
        if (r->instrBdType == SB_BD_JIF && live)
            rc = hooks().jif_camera_enable ? hooks().jif_camera_enable(r, 0) : ERR_NOT_IMPLEMENTED;
        break;
    case SB_CAM_XC77CE: {
        // Rates above 25 select 0 and the rest select 1. The 240 ms wait on XRTV happens only
        // after a successful change.
        const int sel = rate > 25 ? 0 : 1;
        if (sel != a.cameraRateCode) {
            rc = uz_camera_res(r, static_cast<uint8_t>(sel));
            if (rc == 0) {
                a.cameraRateCode = sel;
                if (r->instrBdType == SB_BD_XRTV)
                    qx::platform::sleep_ms(240);
            }
        }
        break;
    }
    default:
        break;
    }
    return report(op, rc);
} catch (...) {
    return qx::c_entry_failed();
}

// Turning live on stops any running live acquisition, selects the input and mode, refreshes the
// live view, programs the rate, opens or re-triggers the device, applies the mode, sets JIF
// integration, then starts acquisition. Turning it off returns to the primary input with the
// measurement mode through the same steps, without starting.
int pl_live(sys_info_t *r, int on)
try {
    static const char op[] = "pl_live";
    Manager &m = manager();
    AgcHold hold(r); // before the library lock
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    sb_acq_info_t &a = r->acq;
    const int board = r->instrBdType;
    int rc = 0;
    // Clamps an out-of-range mode index to 0, so it never reads outside primaryModeIds.
    auto index = [](int i) { return i >= 0 && i < SB_ACQ_MAX_MODES ? i : 0; };
    if (on) {
        if (a.liveRunning) {
            lib->AcquireStop();
            a.liveRunning = 0;
        }
        // The primary input takes its mode from the live view's index. The secondary input has a
        // single mode id.
        const int input = a.usePrimary ? a.primaryInput : a.secondaryInput;
        const int mode = a.usePrimary ? a.primaryModeIds[index(a.liveView.modeIndex)] : a.secondaryModeId;
        if ((rc = pl_device_setup(r, input, mode, 0)) != 0)
            return rc;
        if ((rc = pl_update_sysinfo(r, 1)) != 0)
            return rc;
        // The rate is programmed only for a TVR board on the primary input, an XRTV board at
        // software version 4 or later, or a CAN board. Any other board skips this step.
        if ((board == SB_BD_TVR && a.usePrimary) || (board == SB_BD_XRTV && r->instrSwVersion >= 4))
            rc = pl_uz_setup(r, 1, 0);
        else if (board == SB_BD_CAN)
            rc = pl_can_setup(r);
        if (rc != 0)
            return rc;
        // An already open device is only re-triggered, and that set's result is ignored. A closed
        // device is opened here.
        if (a.openInput != 0)
            set_value(lib->AcqDeviceSet, "TRIGGER MODE", 1);
        else if ((rc = pl_device_open(r)) != 0)
            return rc;
        if ((rc = pl_mode_setup(r, 1)) != 0)
            return rc;
        // t is readout clocks over pixel clock, in seconds. Above 32 ms it is averaged with 32 ms:
        // 0.040 becomes 0.036, which is then sent as 36 ms capped to 32. !(clock > 0) also rejects
        // a NaN clock before the division.
        if (board == SB_BD_JIF) {
            double clocks = 0, clock = 0;
            if (!lib->AcqInputModeQuery("READOUT CLOCKS", &clocks) ||
                !lib->AcqInputModeQuery("PIXEL CLOCK", &clock) || !(clock > 0))
                return report(op, ERR_ACQ_INVALID_MODE);
            double t = clocks / clock;
            if (t > 0.032)
                t = (t + 0.032) / 2;
            if ((rc = program_jif_integration(r, t)) != 0)
                return report(op, rc);
            if (!set_value(lib->AcqDeviceSet, "INTEGRATION PERIOD", std::fmin(t * 1000, 32)))
                return report(op, library_error(ERR_INVALID_PARAM));
        }
        zd_start_request_t start{};
        start.mode = ZD_START_LIVE;
        if (!lib->AcquireStart(&start))
            return report(op, library_error(ERR_INVALID_PARAM));
        // Both flags are set only after AcquireStart succeeds.
        a.liveRunning = 1;
        manager().acquisitionStarted = true;
        return 0;
    }
    // Stops unconditionally, whether or not liveRunning is set.
    lib->AcquireStop();
    a.liveRunning = 0;
    if ((rc = pl_device_setup(r, a.primaryInput, a.primaryModeIds[index(a.measView.modeIndex)], 0)) != 0)
        return rc;
    if ((rc = pl_update_sysinfo(r, 0)) != 0)
        return rc;
    // Measurement mode also programs JIF boards, and TVR boards without the usePrimary condition.
    // For an int version, "> 3" is the same test as ">= 4".
    if (board == SB_BD_TVR || board == SB_BD_JIF || (board == SB_BD_XRTV && r->instrSwVersion > 3))
        rc = pl_uz_setup(r, 0, 0);
    else if (board == SB_BD_CAN)
        rc = pl_can_setup(r);
    if (rc != 0)
        return rc;
    if (a.openInput == 0 && (rc = pl_device_open(r)) != 0)
        return rc;
    if ((rc = pl_mode_setup(r, 0)) != 0)
        return rc;
    // The graphics command's result is ignored, so this branch returns 0 once the mode setup
    // succeeds.
    zd_graphics_command_t g{};
    g.command = 10;
    g.field[0] = 2;
    lib->AcqDeviceSet("GRAPHICS COMMAND", &g);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
