// Step-network device and configuration texts: a node ID 1..127 and a finite,
// non-zero scale factor, or ERR_INVALID_PARAM.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/common.h"
#include "qx/position.h"

namespace {
int quiet(const char *, ...)
{
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u_msg_sink = quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    sys_info_t r{};
    // Both fields point at the same text, so each reader sees the whole input whichever field it
    // parses.
    r.posInstrDevice = text.data();
    r.posInstrConfig = text.data();
    uint8_t node = 0;
    const int a = get_can_node_id_for_stepnet_device(&r, &node);
    // Success must give a node ID in 1..127, and failure only ERR_INVALID_PARAM; any other code
    // aborts.
    if ((a == 0 && (node < 1 || node > 127)) || (a != 0 && a != ERR_INVALID_PARAM))
        std::abort();
    double scale = 0;
    const int b = get_scale_factor_for_stepnet_device(&r, &scale);
    // Zero, infinity or NaN are not accepted as a scale factor on success.
    if ((b == 0 && (scale == 0 || !std::isfinite(scale))) || (b != 0 && b != ERR_INVALID_PARAM))
        std::abort();
    return 0;
}
