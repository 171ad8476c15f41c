/*
 * Turns received PDOs into event codes. pdo_registrations picks the COB-IDs to receive from the
 * instrument set-up. decode_pdo splits each COB-ID into node and function and dispatches to the
 * brush motor decoder or the TVR decoder by system type, checking the brush motor decoder first.
 * Memory between PDOs lives in DecoderState and the caller's turret status byte. Each call returns
 * up to four codes plus an ND wheel stop flag.
 */
#include "devices/can/pdo_decoder.h"

namespace qx::can {

namespace {

// COB-ID bases of the first and second transmit PDOs; the node ID is ORed in, so 0x280 | 0x40
// gives 0x2C0.
constexpr uint32_t kFirstTxPdo = 0x180;
constexpr uint32_t kSecondTxPdo = 0x280;
constexpr uint32_t kBrushMotorNode = CAN_NODE_ID_BRUSHMOTOR; // 0x3F
constexpr uint32_t kNdwNode = CAN_NODE_ID_FOCUS_NDW;         // 0x40
constexpr uint32_t kRingSpotNode = CAN_NODE_ID_DD_RS;        // 0x44
constexpr uint32_t kWandNode = CAN_NODE_ID_WAND;             // 0x48
constexpr uint32_t kWand2Node = CAN_NODE_ID_WAND2;           // 0x49

// Systems whose ND wheel node's first transmit PDO is registered and reported as
// CAN_EVT_FOCUS_NDW.
bool sends_ndw_report(int sysType)
{
    return sysType == kTvrCan || sysType == kKstCan || sysType == kWsTvrCan || sysType == kJifCan;
}

void decode_brush_motor(const DecoderSetup &setup, DecoderState &s, uint8_t &turretStatus, uint32_t function,
                        const uint8_t *d, DecodeResult &r)
{
    if (function == kFirstTxPdo) {
        // Reported only for an encoded turret and only when the byte changes; storing it keeps
        // repeats silent.
        if (setup.turretType == CAN_CHANGER_ENCODED && d[0] != turretStatus) {
            r.add(CAN_EVT_TURRET_POSITION);
            turretStatus = d[0];
        }
        return;
    }
    if (function != kSecondTxPdo)
        return;
    // Zoom state machine: a PDO with bit 0x08 reports MOVING and sets state 1. The next PDO
    // without 0x08 moves it to 2. A PDO in state 2 with bit 0x20 clear reports STOPPED and returns
    // to 0. A PDO can yield STOPPED, MOVING and POSITION together, which fits codes[4].
    if (s.zoomState == 2 && !(d[0] & 0x20)) {
        r.add(CAN_EVT_ZOOM_STOPPED);
        s.zoomState = 0;
    } else if (s.zoomState == 1) {
        s.zoomState = (d[0] & 0x08) ? 1 : 2;
    }
    if (d[0] & 0x08) {
        r.add(CAN_EVT_ZOOM_MOVING);
        s.zoomState = 1;
    }
    // lastZoom starts at 255, so the first valid position always fires. Out-of-table raw values
    // are ignored.
    int position = encoded_zoom_position(d[1]);
    if (position >= 0 && position != s.lastZoom) {
        r.add(CAN_EVT_ZOOM_POSITION);
        s.lastZoom = uint8_t(position);
    }
}

void decode_tvr(const DecoderSetup &setup, DecoderState &s, uint32_t node, uint32_t function,
                const uint8_t *d, DecodeResult &r)
{
    // Button values 1 to 3 become button events; other bytes are ignored.
    if ((node == kWandNode || node == kWand2Node) && function == kFirstTxPdo) {
        static const int wand_codes[] = {0, CAN_EVT_WAND_BUTTON_1, CAN_EVT_WAND_BUTTON_2,
                                         CAN_EVT_WAND_BUTTON_3};
        if (d[0] >= 1 && d[0] <= 3)
            r.add(wand_codes[d[0]]);
    }
    // ndwheelStopped is raised once, on the transition from moving to still; repeated still
    // reports do not raise it again.
    if (node == kNdwNode && function == kSecondTxPdo) {
        s.ndwHomeState = d[0] & 0x18;
        s.ndwMoving = d[0] & 0x02;
        if (s.ndwMoving) {
            s.ndwWasMoving = true;
        } else if (s.ndwWasMoving) {
            r.ndwheelStopped = true;
            s.ndwWasMoving = false;
        }
    }
    // Ring-spot positions are reported only when the changer is not moving (bit 0x02 clear) and
    // not on OPT CAN, and only for values 1 or 2 in byte 2.
    if (node == kRingSpotNode && function == kSecondTxPdo && setup.sysType != kOptCan && !(d[0] & 0x02)) {
        if (d[2] == 1)
            r.add(CAN_EVT_RS_POSITION_1);
        else if (d[2] == 2)
            r.add(CAN_EVT_RS_POSITION_2);
    }
    if (node == kNdwNode && function == kFirstTxPdo && sends_ndw_report(setup.sysType))
        r.add(CAN_EVT_FOCUS_NDW);
}

} // namespace

// Table lookup; raw values 8 and above give -1.
int encoded_zoom_position(unsigned raw)
{
    static const int table[8] = {0, 6, 5, 4, 3, 2, 1, 7};
    return raw < 8 ? table[raw] : -1;
}

bool has_brush_motor_decoder(int t)
{
    return t == kBriskXRICO || t == kBriskXRTVICO || t == kLyra60 || t == kLyra70 || t == kLyra6P ||
           t == kLyra7P;
}

bool has_tvr_decoder(int t)
{
    return t == kTvrCan || t == kArdenPH || t == kOptCan || t == kKstCan || t == kWsTvrCan || t == kJifCan;
}

// The brush motor branch adds at most 2 IDs. The TVR branch adds 5 for TVR, KST, WS TVR and JIF
// CAN, 4 for ArdenPH, and 3 for OPT CAN (no ND wheel report, no ring spot). Other types give 0.
int pdo_registrations(const DecoderSetup &setup, uint32_t cobIds[5])
{
    int n = 0;
    int t = setup.sysType;
    if (has_brush_motor_decoder(t)) {
        uint32_t product = setup.brushMotorProductId;
        if (setup.turretType == CAN_CHANGER_ENCODED)
            cobIds[n++] = kFirstTxPdo | kBrushMotorNode;
        // The second PDO is registered only for a motorized zoom on product D5, or an encoded zoom
        // on D5 or D7.
        bool motorized = setup.zoomType == CAN_CHANGER_MOTORIZED && product == kBrushMotorProductD5;
        bool encoded = setup.zoomType == CAN_CHANGER_ENCODED &&
                       (product == kBrushMotorProductD5 || product == kBrushMotorProductD7);
        if (motorized || encoded)
            cobIds[n++] = kSecondTxPdo | kBrushMotorNode;
    } else if (has_tvr_decoder(t)) {
        if (sends_ndw_report(t))
            cobIds[n++] = kFirstTxPdo | kNdwNode;
        cobIds[n++] = kFirstTxPdo | kWandNode;
        cobIds[n++] = kFirstTxPdo | kWand2Node;
        cobIds[n++] = kSecondTxPdo | kNdwNode;
        if (t != kOptCan)
            cobIds[n++] = kSecondTxPdo | kRingSpotNode;
    }
    return n;
}

DecodeResult decode_pdo(const DecoderSetup &setup, DecoderState &state, uint8_t &turretStatus,
                        const can_pdo_rec_t &pdo)
{
    DecodeResult r;
    // Example: COB-ID 0x2C0 gives node 0x40 and function 0x280.
    uint32_t node = pdo.cobId & 0x7F;
    uint32_t function = pdo.cobId & 0x780;
    if (has_brush_motor_decoder(setup.sysType)) {
        if (node == kBrushMotorNode)
            decode_brush_motor(setup, state, turretStatus, function, pdo.data, r);
    } else if (has_tvr_decoder(setup.sysType)) {
        decode_tvr(setup, state, node, function, pdo.data, r);
    }
    return r;
}

} // namespace qx::can
