// The check of a ramp that a PI digital scanner keeps in its own controller.
#include <cmath>

#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/can_nodes.h"
#include "qx/ramps.h"

extern "C" QX_API int rr_check_pi_ramp(sys_info_t *sysInfo, const rr_ramp_info_t *ramp)
try {
    if (sysInfo == nullptr || ramp == nullptr)
        return ERR_INVALID_PARAM;
    const rr_ramp_hdr_t &h = ramp->hdr;
    const double amplitude = h.scanLen;
    double velocity = double(h.rampSlope) * double(h.cameraRate) / 1000.0;
    if (h.rampRising == 0)
        velocity = -velocity;
    if (int err = can_write_pi_ramp_select(sysInfo, h.rampID & 0xFF))
        return err;
    float a = 0.0f, v = 0.0f;
    if (int err = can_read_pi_ramp_amplitude(sysInfo, &a))
        return err;
    if (int err = can_read_pi_ramp_velocity(sysInfo, &v))
        return err;
    // Written so that a NaN from the controller counts as a mismatch.
    if (!(std::fabs(double(a) - amplitude) <= 1.0)) {
        u_msg_sink("PI ramp %s amplitude = %g, expected %g um\n", ramp->name, double(a), amplitude);
        return ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
    }
    if (!(std::fabs(double(v) - velocity) <= 1.0)) {
        u_msg_sink("PI ramp %s velocity = %g, expected %g nm/s\n", ramp->name, double(v), velocity);
        return ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
