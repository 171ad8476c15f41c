// Every call that runs up a layer, or sideways against the includes, goes through one
// small table declared beside its caller; each table is defined and filled here,
// once, from functions its callee folders declare.  No subsystem fills another's
// table, so a library that loads has every entry filled (the seams test proves it),
// and a test replaces an entry only for the scope of one case.
//
// The tables are constant-initialised: they hold their entries before any code of
// the library runs, whatever the order in which its objects are initialised.
#include "acquisition/agc_source.h"
#include "acquisition/light_output.h"
#include "devices/can/can_events.h"
#include "devices/can/can_seams.h"
#include "devices/serial/llc_seams.h"
#include "devices/serial/uz_link.h"
#include "devices/tundra/tundra_link.h"
#include "devices/tundra/tundra_seams.h"
#include "devthread/devthread.h"
#include "light/agc_frames.h"
#include "light/agc_state.h"
#include "light/light_paths.h"
#include "motion/dev_polls.h"
#include "motion/homing_seams.h"
#include "power/pifoc_log.h"
#include "power/sleep_mode.h"
#include "qx/position.h"
#include "qx/power.h"
#include "qx/serial.h"

// ---- What the base layer asks of the layers above ----

namespace qx::devthread {

// The device event thread polls the CAN events and the motion controllers.
DevicePolls &device_polls()
{
    static DevicePolls polls{.can_poll = can::can_events_pending,
                             .motion_poll_resolver = motion::resolve_poll};
    return polls;
}

} // namespace qx::devthread

// ---- What the device links ask of the instrument's functions and of each other ----

namespace qx::can {

// The CAN node access signals activity to the sleep watch, spares the AGC's light
// writes, and times its motor moves by the camera's frame rate.
CanSeams &can_seams()
{
    static CanSeams seams{.signal_activity = power::signal_sleep_activity,
                          .agc_running = light::agc_running_now,
                          .camera_frame_rate = acquisition::camera_frame_rate};
    return seams;
}

} // namespace qx::can

namespace qx::serial {

// The instrument board's bad scanner readings go to the scanner upkeep's log.
BoardSeams &board_seams()
{
    static BoardSeams seams{.pifoc_log = power::pifoc_board_diagnostic};
    return seams;
}

// The light-level instrument writes only once the Tundra board beside it is up.
LlcSeams &llc_seams()
{
    static LlcSeams seams{.tundra_initialised = power::tundra_initialised};
    return seams;
}

} // namespace qx::serial

namespace qx::power {

// The Tundra board's operations drive the MicroVane light over the light-level
// instrument's link beside them, and RDX25's light through the acquisition.
TundraSeams &tundra_seams()
{
    static TundraSeams seams{.vane_init_llc = vaneInitLLC,
                             .vane_llc_write = vane_llc_write,
                             .vane_llc_output = vane_llc_output,
                             .rdx25_light_write = acquisition::light_write,
                             .rdx25_light_read = acquisition::light_read};
    return seams;
}

} // namespace qx::power

// ---- Between the instrument's functions, against the includes ----

namespace qx::motion {

// The smart Z homing reads the record's position instrument.
const HomingSeams &library_homing_seams()
{
    static const HomingSeams seams{.position_read = pi_dmiCtrl_getPos};
    return seams;
}
HomingSeams &homing_seams()
{
    static HomingSeams seams = library_homing_seams();
    return seams;
}

} // namespace qx::motion

namespace qx::light {

// The automatic gain control takes its frames from the acquisition.
AgcFrameSource &agc_frame_source()
{
    static AgcFrameSource source{.view = acquisition::agc_view,
                                 .copy_fb = acquisition::agc_copy_fb,
                                 .grab_frames = acquisition::agc_grab_frames,
                                 .copy_frame = acquisition::agc_copy_frame};
    return source;
}

// The light level goes to the Tundra board, or to the acquisition on system type 21.
LightPaths &light_paths()
{
    static LightPaths paths{.tundra_llc_write = tundra_write_llc,
                            .tundra_llc_read = tundra_read_llc,
                            .acq_llc_write = acquisition::light_write,
                            .acq_llc_read = acquisition::light_read};
    return paths;
}

} // namespace qx::light
