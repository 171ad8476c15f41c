// What the CAN power-on needs of the AGC beyond its public operations.
#pragma once

namespace qx::can {

// Releases one hold of the AGC without restarting it: a power-on that failed gives
// back its hold, but an instrument that did not come up gets no AGC thread.
void agc_release_hold_quietly();

} // namespace qx::can
