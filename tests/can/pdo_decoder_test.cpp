/*
 * Checks decode_pdo by feeding it hand-built PDO records and comparing the event codes it returns,
 * in order, along with its ND-wheel-stopped flag. Each Sequence fixes a system type and turret
 * type and then runs its steps on one DecoderState and one turret status byte. Because that state
 * carries over from step to step, the tests can check transitions such as a zoom stop that follows
 * a move, a turret change, or a single ND wheel stop. Separate tests pin down the encoded zoom
 * table and show what decode_pdo remembers after a zoom or turret PDO.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/can/pdo_decoder.h"

namespace {

using namespace qx::can;

// One PDO and what decode_pdo must give for it: cob becomes cobId, d0 to d2 fill data[0..2], codes
// must match exactly in order, and ndwStops must equal ndwheelStopped.
struct Step {
    uint32_t cob;
    uint8_t d0, d1, d2;
    std::vector<int> codes; // in the order produced
    bool ndwStops = false;
};

struct Sequence {
    const char *name;
    int sysType;
    int turretType;
    // kZoomUnset here makes the first position PDO report, even though lastZoom would otherwise
    // match.
    uint8_t lastZoom; // decoder state before the first step
    std::vector<Step> steps;
};

// Short names for the turretType values, so the table rows stay on one line.
constexpr int ENC = CAN_CHANGER_ENCODED;
constexpr int MOT = CAN_CHANGER_MOTORIZED;

// Every row is run in order on fresh state. In the encoded zoom row, raw 1 gives position 6 and is
// reported because lastZoom starts unset. The same raw value again gives nothing. Raw 6 gives
// position 1. Raw 8 and 0xFF fall outside the table and give nothing. Raw 7 gives position 7.
const Sequence sequences[] = {
    {"zoom moves, stops moving, then is reported stopped",
     kLyra60,
     0,
     0,
     {{0x2BF, 0x08, 0, 0, {CAN_EVT_ZOOM_MOVING}},
      {0x2BF, 0x20, 0, 0, {}},
      {0x2BF, 0x00, 0, 0, {CAN_EVT_ZOOM_STOPPED}},
      {0x2BF, 0x00, 0, 0, {}}}},
    {"a new move while stopping reports the stop first, then the move and the position",
     kLyra70,
     0,
     0,
     {{0x2BF, 0x08, 0, 0, {CAN_EVT_ZOOM_MOVING}},
      {0x2BF, 0x00, 0, 0, {}},
      {0x2BF, 0x08, 1, 0, {CAN_EVT_ZOOM_STOPPED, CAN_EVT_ZOOM_MOVING, CAN_EVT_ZOOM_POSITION}}}},
    {"stopping waits while bit 5 is set",
     kBriskXRICO,
     0,
     0,
     {{0x2BF, 0x08, 0, 0, {CAN_EVT_ZOOM_MOVING}},
      {0x2BF, 0x20, 0, 0, {}},
      {0x2BF, 0x20, 0, 0, {}},
      {0x2BF, 0x00, 0, 0, {CAN_EVT_ZOOM_STOPPED}}}},
    {"zoom positions through the encoded table; raw values beyond it give nothing",
     kLyra6P,
     0,
     kZoomUnset,
     {{0x2BF, 0, 1, 0, {CAN_EVT_ZOOM_POSITION}}, // position 6
      {0x2BF, 0, 1, 0, {}},
      {0x2BF, 0, 6, 0, {CAN_EVT_ZOOM_POSITION}}, // position 1
      {0x2BF, 0, 8, 0, {}},
      {0x2BF, 0, 0xFF, 0, {}},
      {0x2BF, 0, 7, 0, {CAN_EVT_ZOOM_POSITION}}, // position 7
      {0x2BF, 0, 7, 0, {}}}},
    {"encoded turret reports each change of its status byte",
     kBriskXRTVICO,
     ENC,
     0,
     {{0x1BF, 0x81, 0, 0, {CAN_EVT_TURRET_POSITION}},
      {0x1BF, 0x81, 0, 0, {}},
      {0x1BF, 0x82, 0, 0, {CAN_EVT_TURRET_POSITION}}}},
    {"a motorized turret's PDO gives nothing", kLyra7P, MOT, 0, {{0x1BF, 0x81, 0, 0, {}}}},
    {"other nodes and functions of the brush motor group give nothing",
     kLyra60,
     ENC,
     0,
     {{0x1C8, 1, 0, 0, {}}, {0x3BF, 0x08, 0, 0, {}}, {0x2C0, 0x02, 0, 0, {}}}},
    {"wand buttons 1, 2 and 3 from either wand; other codes and functions give nothing",
     kTvrCan,
     0,
     0,
     {{0x1C8, 1, 0, 0, {CAN_EVT_WAND_BUTTON_1}},
      {0x1C8, 2, 0, 0, {CAN_EVT_WAND_BUTTON_2}},
      {0x1C9, 3, 0, 0, {CAN_EVT_WAND_BUTTON_3}},
      {0x1C8, 4, 0, 0, {}},
      {0x1C8, 0, 0, 0, {}},
      {0x2C8, 1, 0, 0, {}}}},
    {"ND wheel: moving, moving, stopped signals the stop once",
     kKstCan,
     0,
     0,
     {{0x2C0, 0x02, 0, 0, {}},
      {0x2C0, 0x1A, 0, 0, {}},
      {0x2C0, 0x18, 0, 0, {}, true},
      {0x2C0, 0x00, 0, 0, {}}}},
    {"ring-spot arrival only once the changer has stopped",
     kWsTvrCan,
     0,
     0,
     {{0x2C4, 0x00, 0, 1, {CAN_EVT_RS_POSITION_1}},
      {0x2C4, 0x00, 0, 2, {CAN_EVT_RS_POSITION_2}},
      {0x2C4, 0x02, 0, 2, {}},
      {0x2C4, 0x00, 0, 3, {}}}},
    {"OptCan has no ring-spot changer",
     kOptCan,
     0,
     0,
     {{0x2C4, 0x00, 0, 1, {}}, {0x1C8, 1, 0, 0, {CAN_EVT_WAND_BUTTON_1}}}},
    {"focus and ND wheel report on the systems that send it",
     kJifCan,
     0,
     0,
     {{0x1C0, 0, 0, 0, {CAN_EVT_FOCUS_NDW}}}},
    {"no focus report on ArdenPH",
     kArdenPH,
     0,
     0,
     {{0x1C0, 0, 0, 0, {}}, {0x2C4, 0, 0, 2, {CAN_EVT_RS_POSITION_2}}}},
    {"no decoders on LYRA6S",
     kLyra6S,
     ENC,
     0,
     {{0x2BF, 0x08, 1, 0, {}}, {0x1BF, 0x81, 0, 0, {}}, {0x1C8, 1, 0, 0, {}}}},
};

TEST(PdoDecoder, Sequences)
{
    // Setup, state and turretStatus are rebuilt for each sequence, so no memory leaks from one row
    // into the next.
    for (const Sequence &seq : sequences) {
        SCOPED_TRACE(seq.name);
        DecoderSetup setup;
        setup.sysType = seq.sysType;
        setup.turretType = seq.turretType;
        DecoderState state;
        state.lastZoom = seq.lastZoom;
        uint8_t turretStatus = 0;
        int n = 0;
        for (const Step &step : seq.steps) {
            // n numbers the steps, so a failure names both the sequence and the step.
            SCOPED_TRACE("step " + std::to_string(n++));
            can_pdo_rec_t pdo{};
            pdo.cobId = step.cob;
            pdo.data[0] = step.d0;
            pdo.data[1] = step.d1;
            pdo.data[2] = step.d2;
            // decode_pdo reads and updates state and turretStatus; r.codes holds r.count codes.
            DecodeResult r = decode_pdo(setup, state, turretStatus, pdo);
            // Comparing whole vectors also catches codes that are right but out of order, and
            // codes that are extra.
            EXPECT_EQ(std::vector<int>(r.codes, r.codes + r.count), step.codes);
            EXPECT_EQ(r.ndwheelStopped, step.ndwStops);
        }
    }
}

TEST(PdoDecoder, EncodedZoomTable)
{
    // Indexed by raw value: 0 and 7 map to themselves, while 1 to 6 are reversed, so raw 1 gives 6
    // and raw 6 gives 1.
    const int expected[] = {0, 6, 5, 4, 3, 2, 1, 7};
    for (unsigned raw = 0; raw < 8; ++raw)
        EXPECT_EQ(encoded_zoom_position(raw), expected[raw]) << raw;
    // Anything from 8 up, including the full byte 255, gives -1.
    for (unsigned raw : {8u, 15u, 255u})
        EXPECT_EQ(encoded_zoom_position(raw), -1) << raw;
}

TEST(PdoDecoder, ZoomAndTurretMemory)
{
    DecoderSetup setup;
    setup.sysType = kLyra60;
    setup.turretType = ENC;
    DecoderState state;
    uint8_t turretStatus = 0;
    // data[1] = 2 is the raw zoom value, so lastZoom must hold the converted position 5, not the
    // raw 2.
    can_pdo_rec_t zoom{0x2BF, 0, 0, {0, 2}};
    decode_pdo(setup, state, turretStatus, zoom);
    EXPECT_EQ(state.lastZoom, 5);
    // For the turret, the raw status byte 0x83 itself is kept.
    can_pdo_rec_t turret{0x1BF, 0, 0, {0x83}};
    decode_pdo(setup, state, turretStatus, turret);
    EXPECT_EQ(turretStatus, 0x83);
}

} // namespace
