// Turns PDOs into PDO event codes for the system types whose nodes send them.
#pragma once

#include <cstdint>

#include "qx/calibration.h"
#include "qx/can.h"

namespace qx::can {

// System types of the CAN instruments.
constexpr int kBriskXRICO = SB_SYS_BRISKXRICO;
constexpr int kBriskXRTVICO = SB_SYS_BRISKXRTVICO;
constexpr int kLyra60 = SB_SYS_LYRA60;
constexpr int kTvrCan = SB_SYS_TVRCAN;
constexpr int kArdenPH = SB_SYS_ARDENPH;
constexpr int kOptCan = SB_SYS_OPTCAN;
constexpr int kLyra6S = SB_SYS_LYRA6S;
constexpr int kLyra6P = SB_SYS_LYRA6P;
constexpr int kKstCan = SB_SYS_KST_CAN;
constexpr int kLyra70 = SB_SYS_LYRA70;
constexpr int kWsTvrCan = SB_SYS_WSTVRCAN;
constexpr int kJifCan = SB_SYS_JIF_CAN;
constexpr int kLyra7S = SB_SYS_LYRA7S;
constexpr int kLyra7P = SB_SYS_LYRA7P;

constexpr uint32_t kBrushMotorProductD5 = 0x267215D5;
constexpr uint32_t kBrushMotorProductD7 = 0x267215D7;
constexpr uint8_t kZoomUnset = 255;

// What of the instrument the decoders and registrations depend on.
struct DecoderSetup {
    int sysType = 0;
    int turretType = CAN_CHANGER_NONE; // CAN_CHANGER_...
    int zoomType = CAN_CHANGER_NONE;
    uint32_t brushMotorProductId = 0;
};

// The decoders' memory between PDOs (one instance, under the event lock).
struct DecoderState {
    uint8_t lastZoom = kZoomUnset;
    uint8_t zoomState = 0; // 0 idle, 1 moving, 2 stopping
    uint8_t ndwHomeState = 0;
    uint8_t ndwMoving = 0;
    bool ndwWasMoving = false;
};

struct DecodeResult {
    int codes[4];
    int count = 0;
    bool ndwheelStopped = false; // the ND wheel came to rest
    void add(int code) { codes[count++] = code; }
};

// The zoom position of an encoded zoom's raw value, or -1 for a value outside the
// table (a byte from the bus may hold anything).
int encoded_zoom_position(unsigned raw);

// True for the system types with the dual brush motor decoders and with the TVR
// decoders.
bool has_brush_motor_decoder(int sysType);
bool has_tvr_decoder(int sysType);

// The COB-IDs to receive on this instrument, in registration order; returns their
// number (at most 5).
int pdo_registrations(const DecoderSetup &setup, uint32_t cobIds[5]);

// Decodes one PDO.  turretStatus is the last turret status byte (kept in the
// system information record).
DecodeResult decode_pdo(const DecoderSetup &setup, DecoderState &state, uint8_t &turretStatus,
                        const can_pdo_rec_t &pdo);

} // namespace qx::can
