// A ramp header and arguments from the input, through everything that computes from
// them without an instrument: the trigger frame, matching, the standard name, the
// channel gains and the slope adjustment.  Bad values must get their codes; nothing
// may crash or be undefined (the target runs under UBSan).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx/calibration.h"
#include "qx/can_nodes.h"
#include "qx/ramps.h"
#include "ramps/ramp_gain.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

template <typename T> T take(const uint8_t *&p, size_t &n)
{
    T v{};
    size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u_msg_sink = quiet;
    rr_ramp_info_t ramp{};
    ramp.instrSlot = RR_NO_SLOT;
    ramp.hdr = take<rr_ramp_hdr_t>(data, size);
    const int rampType = take<int32_t>(data, size);
    const int nBuckets = take<int32_t>(data, size);
    const double scanLen = take<double>(data, size);
    const int rampMux = take<int32_t>(data, size);
    const double cameraRate = take<double>(data, size);
    const int grabSkip = take<int32_t>(data, size);
    const int gain = take<int32_t>(data, size);
    const double factor = take<double>(data, size);
    const int maxFrame = take<uint8_t>(data, size) & 1 ? 255 : 16383;

    int frame = -1;
    int rc = can_ramp_trigger_frame(&ramp.hdr, maxFrame, "fuzz", &frame);
    check(rc == 0 ? frame >= 0 && frame <= maxFrame : rc == ERR_PARAM_OUT_OF_RANGE);

    sys_info_t rec{};
    rec.instrBdType = SB_BD_CAN;
    rec.acqReady = 1;
    rec.rampInfo = &ramp;
    rec.numRamps = 1;
    char message[RR_FIT_MSG_SIZE];
    const int fits =
        rr_ramp_fits(&rec, 0, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip, message);
    check(fits == 0 || fits == 1);
    check(std::memchr(message, '\0', sizeof message) != nullptr);
    check(rr_find_ramp(&rec, rampType, nBuckets, scanLen, rampMux, cameraRate, grabSkip) == (fits ? 0 : -1));

    const char *name = nullptr;
    rc = rr_get_std_ramp_filename(&ramp.hdr, &name);
    check(name != nullptr && (rc == 0 || (rc == ERR_INVALID_PARAM && name[0] == '\0')));

    int g[3] = {-1, -1, -1};
    rc = qx::ramps::channel_gains(ramp, gain, 4.0, 16383, g);
    if (rc == 0)
        for (int v : g)
            check(v >= 0 && v <= 16383);
    else
        check(rc == ERR_PARAM_OUT_OF_RANGE);

    rec.curRampIndex = 0;
    const rr_ramp_hdr_t before = ramp.hdr;
    rc = rr_adjust_ramp_slope(&rec, 0, factor);
    if (rc != 0)
        check(std::memcmp(&before, &ramp.hdr, sizeof before) == 0); // refused: nothing changed
    else
        check(ramp.hdr.updateRate >= 0 && ramp.hdr.updateRate < 65536);
    return 0;
}
