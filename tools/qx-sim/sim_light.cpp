// The light at the simulated instrument's camera: the source's level as the
// simulator holds it (the instrument board's LLC, the Tundra board's light output,
// the CAN LED node's level dimmed by the ND wheel where there is one), as the
// camera's relative irradiance.  The scale puts the calibration's LLC target at
// mid-range: with the light at half its range, the picture's brightest pixels stand
// where the target asks them (the target over 256 of full scale, some 60 per cent).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "cansim.h"
#include "qx/can.h"
#include "rtiosim.h"
#include "sim_instrument.h"

namespace qx::sim {

namespace {

// The picture's brightest pixels at irradiance 1: the camera's SIM BIAS plus its
// SIM MODULATION, 0.85 of full scale.
constexpr double topAtOne = 0.85;

// A CAN node's 16-bit level, as the library writes it (inverted on the bus).
std::optional<int> can_level(uint8_t node, uint16_t index)
{
    uint8_t raw[2] = {};
    if (cansim_get_object(node, index, 0, raw, 2) != 2)
        return std::nullopt;
    return 0xFFFF & ~(raw[0] | raw[1] << 8);
}

} // namespace

double light_irradiance(double fraction, int target)
{
    return std::max(fraction, 0.0) / 0.5 * ((target + 1) / 256.0) / topAtOne;
}

int SimInstrument::regulated_level(int target) const
{
    // The level whose picture stands at target: irradiance grows with the level, and
    // at half the range the picture stands at the calibration's target.
    const double fraction = 0.5 * (target + 1) / (SimModel::llcTarget + 1);
    return static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * light_range()));
}

double nd_wheel_transmission(int level)
{
    // A graded wheel: clear at 0, one per cent at the end of its travel.
    return 1 - 0.99 * std::clamp(level, 0, 65535) / 65535.0;
}

double can_light_irradiance(int ledMax, int target)
{
    const auto led = can_level(CAN_NODE_ID_LED, 0x2001);
    const auto nd = can_level(CAN_NODE_ID_FOCUS_NDW, 0x2028);
    // Without an LED node, the lamp burns at full and the wheel alone dims it: at
    // half its travel the picture stands at the target.
    return light_irradiance(led ? static_cast<double>(*led) / ledMax : 1, target) *
           (nd ? nd_wheel_transmission(*nd) : 1);
}

double SimInstrument::light_output() const
{
    const double range = light_range();
    const double now = std::chrono::duration<double>(platform::clock().now()).count();
    const double settle = SimModel::lampFrames / camera_rate();
    if (options_.family == SimFamily::can)
        return lamp_.output(can_light_irradiance(static_cast<int>(range), SimModel::llcTarget), now, settle);
    double level = range / 2;
    if (options_.family == SimFamily::tundra) {
        rtiosim_tundra_t t{};
        if (rtiosim_tundra_get(0, &t) == 0)
            level = 4095 - t.llc; // inverted in the register
    } else if (board_) {
        const BoardState b = board_->state();
        // In an automatic mode the board regulates its light itself (and reads that
        // level back): the picture's brightest pixels at the mode's target.
        level = b.llcMode != 0 ? regulated_level(b.llcModeValue) : b.llcOutput;
    }
    return lamp_.output(light_irradiance(level / range, SimModel::llcTarget), now, settle);
}

} // namespace qx::sim
