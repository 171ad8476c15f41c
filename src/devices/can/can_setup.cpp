// What the event decoders and registrations read from the system information record.
#include "devices/can/can_events.h"
#include "qx/calibration.h"

namespace qx::can {

DecoderSetup decoder_setup(const sys_info_t *si)
{
    DecoderSetup setup;
    setup.sysType = si->sysType;
    setup.turretType = si->canTurretType;
    setup.zoomType = si->canZoomType;
    setup.brushMotorProductId = si->canInfo ? si->canInfo->brushMotorProductId : 0;
    return setup;
}

uint8_t &turret_status_byte(sys_info_t *si)
{
    return si->canTurretStatus;
}

} // namespace qx::can
