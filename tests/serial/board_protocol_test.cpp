// The instrument board protocol against the board emulator over a real pty.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board_fixture.h"
#include "devices/serial/stale_input.h"
#include "devices/serial/uz_link.h"
#include "platform/clock.h"
#include "test_support.h"

namespace {

using namespace qx::test;
using qx::platform::ScopedClock;
using qx::platform::VirtualClock;

// One row of the framing table: a call made on a fresh board of the given family, and the single
// request frame it must produce.
struct FramingCase {
    const char *what;
    Family family;
    std::function<int(sys_info_t *)> call;
    Bytes request;
};

TEST(BoardFraming, RequestBytesPerFamily)
{
    // Each expected frame is a count of the bytes after it, the command code, the payload, and the
    // low byte of the sum of code and payload. For example {4, 5, 0x0F, 0xFF, 0x13} sums 5 + 0x0F
    // + 0xFF = 0x113 and keeps 0x13. Multi-byte values go high byte first, so sysdate 2310 =
    // 0x0906 goes out as 9, 6.
    const FramingCase cases[] = {
        {"X llc read",
         Family::xrtv,
         [](sys_info_t *i) {
             // X sends 4095 minus the light level: setting 4095 sends 0, 0 and setting 0 sends
             // 0x0F, 0xFF. F does the same from 3685 (0x0E65). T sends its level, at most 159, as
             // one byte.
             int v;
             return uz_llc_read(i, &v);
         },
         {2, 6, 6}},
        {"X llc 4095", Family::xrtv, [](sys_info_t *i) { return uz_llc_set(i, 4095); }, {4, 5, 0, 0, 5}},
        {"X llc 0", Family::xrtv, [](sys_info_t *i) { return uz_llc_set(i, 0); }, {4, 5, 0x0F, 0xFF, 0x13}},
        {"X serial",
         Family::xrtv,
         [](sys_info_t *i) { return uz_ee_serial_set(i, 0x01020304); },
         {6, 10, 1, 2, 3, 4, 0x14}},
        {"X read io",
         Family::xrtv,
         [](sys_info_t *i) {
             uint8_t v;
             // The I/O address goes out as 0x12, 0x34; the checksum is 29 + 0x12 + 0x34 = 0x63.
             return uz_read_io(i, 0x1234, &v);
         },
         {4, 29, 0x12, 0x34, 0x63}},
        {"X motor",
         Family::xrtv,
         [](sys_info_t *i) { return uz_motor_move(i, 1, 7, 5); },
         {5, 1, 1, 7, 5, 14}},
        {"X pzt",
         Family::xrtv,
         [](sys_info_t *i) { return uz_pzt_set(i, 0x100, 0x200, 0x300); },
         {8, 3, 1, 0, 2, 0, 3, 0, 9}},
        {"X llc mode",
         Family::xrtv,
         [](sys_info_t *i) { return uz_write_llcMode(i, 2, 0x1234); },
         {5, 7, 2, 0x12, 0x34, 0x4F}},
        {"X pc adc",
         Family::xrtv,
         [](sys_info_t *i) { return uz_pc_adc_set(i, 7, 3, 1, 625); },
         {7, 47, 7, 3, 1, 0x02, 0x71, 0xAD}},
        {"T ramp start 3",
         Family::tvr,
         [](sys_info_t *i) { return uz_ramp_start(i, 3); },
         {3, 0x1A, 3, 0x1D}},
        {"T llc 159", Family::tvr, [](sys_info_t *i) { return uz_llc_set(i, 159); }, {3, 3, 0x9F, 0xA2}},
        {"T llc mode",
         Family::tvr,
         [](sys_info_t *i) { return uz_write_llcMode(i, 1, 200); },
         {4, 5, 1, 200, 206}},
        {"T align/view",
         Family::tvr,
         [](sys_info_t *i) { return uz_change_alignview(i, 1, 0); },
         {3, 59, 1, 60}},
        {"T sysdate",
         Family::tvr,
         [](sys_info_t *i) { return uz_ee_sysdate_set(i, 2310); },
         {4, 15, 9, 6, 30}},
        {"J power chk",
         Family::jif,
         [](sys_info_t *i) {
             uint8_t v;
             // J uses its own codes: the power check is code 38 with no payload, so its checksum
             // is 38 as well. J's pzt frame carries only the first value, 0x102 as 1, 2.
             return uz_power_chk(i, &v);
         },
         {2, 38, 38}},
        {"J shutter out", Family::jif, [](sys_info_t *i) { return uz_shutter_output(i, 1); }, {3, 42, 1, 43}},
        {"J pzt", Family::jif, [](sys_info_t *i) { return uz_pzt_set(i, 0x102, 9, 9); }, {4, 1, 1, 2, 4}},
        {"F llc 3685", Family::ftp, [](sys_info_t *i) { return uz_llc_set(i, 3685); }, {4, 3, 0, 0, 3}},
        {"F llc 0", Family::ftp, [](sys_info_t *i) { return uz_llc_set(i, 0); }, {4, 3, 0x0E, 0x65, 0x76}},
        {"F update rate",
         Family::ftp,
         [](sys_info_t *i) {
             uint8_t s;
             // On F the slot and the rate 0x300 go out as 2, 3, 0. The status out-pointer is
             // filled from the answer.
             return uz_ramp_updaterate(i, 2, 0x300, &s);
         },
         {5, 40, 2, 3, 0, 45}},
        {"X comp load",
         Family::xrtv,
         [](sys_info_t *i) {
             // The gain, interlace and filter come from the ramp header, but the camera mode comes
             // from the instrument record. The payload is therefore 4, 3, 1, 9, then filter 625 as
             // 0x02, 0x71 and nBuckets as 0x01, 0x02.
             rr_ramp_hdr_t h{};
             h.compGain = 3;
             h.cameraInterlace = 1;
             h.compFilter = 625;
             h.nBuckets = 0x0102;
             i->acqCameraMode = 9;
             return uz_ramp_comp_load(i, 4, &h);
         },
         {10, 49, 4, 3, 1, 9, 0x02, 0x71, 0x01, 0x02, 0xB8}},
        {"X pifoc reset",
         Family::xrtv,
         [](sys_info_t *i) { return uz_pifoc_reset(i, 0x0A0B, 1); },
         {5, 43, 0x0A, 0x0B, 1, 0x41}},
        {"F pifoc level",
         Family::ftp,
         [](sys_info_t *i) {
             // With sysType 16 the call sends its frame. FamilyChecks shows sysType 6 on X
             // returning 0 with nothing sent.
             i->sysType = 16;
             return uz_pifoc_level(i, 0x0100);
         },
         {4, 37, 1, 0, 38}},
        {"T pzt3 ramp",
         Family::tvr,
         [](sys_info_t *i) { return uz_pzt3_ramp(i, 1, 2, 3); },
         {8, 44, 0, 1, 0, 2, 0, 3, 50}},
        {"F sw version",
         Family::ftp,
         [](sys_info_t *i) {
             uint8_t v;
             // F's version query is code 27, where X uses 31 and J uses 24.
             return uz_sw_version(i, &v);
         },
         {2, 27, 27}},
    };
    // Each case gets its own board and pty, so each request list starts empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedBoard b(c.family);
        // By default the emulator NAKs a start of an empty slot; turning that off lets "T ramp
        // start 3" on an empty slot be acknowledged.
        b.emu.with_state([](qx::sim::BoardState &s) { s.refuseEmptyStart = false; });
        EXPECT_EQ(c.call(b.instr), 0);
        // Exactly one frame: none of these calls may poll or retry.
        ASSERT_EQ(b.requests().size(), 1u);
        EXPECT_EQ(b.requests()[0], c.request);
    }
}

TEST(BoardFraming, AnswersAreDecodedPerFamily)
{
    // Every field is written and then read back through each family, so both the request encoders
    // and the answer decoders are checked against the emulator's stored state.
    for (Family f : {Family::xrtv, Family::tvr, Family::jif, Family::ftp}) {
        SCOPED_TRACE(static_cast<int>(f));
        LinkedBoard b(f);
        // What is written comes back through the board's EEPROM.
        ASSERT_EQ(uz_ee_serial_set(b.instr, 0xA1B2C3D4), 0);
        ASSERT_EQ(uz_ee_sysdate_set(b.instr, 0xBEEF), 0);
        ASSERT_EQ(uz_ee_light_set(b.instr, 7), 0);
        ASSERT_EQ(uz_ee_system_set(b.instr, 9), 0);
        ASSERT_EQ(uz_ee_instrbd_set(b.instr, 3), 0);
        ASSERT_EQ(uz_ee_camera_set(b.instr, 4), 0);
        // Zeroed outputs make a decoder that writes nothing fail the checks below.
        uint32_t serial = 0;
        uint16_t date = 0;
        uint8_t light = 0, system = 0, bd = 0, cam = 0, io = 0;
        ASSERT_EQ(uz_ee_serial_read(b.instr, &serial), 0);
        ASSERT_EQ(uz_ee_sysdate_read(b.instr, &date), 0);
        ASSERT_EQ(uz_ee_light_read(b.instr, &light), 0);
        ASSERT_EQ(uz_ee_system_read(b.instr, &system), 0);
        ASSERT_EQ(uz_ee_instrbd_read(b.instr, &bd), 0);
        ASSERT_EQ(uz_ee_camera_read(b.instr, &cam), 0);
        EXPECT_EQ(serial, 0xA1B2C3D4u);
        EXPECT_EQ(date, 0xBEEF);
        EXPECT_EQ(light, 7);
        EXPECT_EQ(system, 9);
        EXPECT_EQ(bd, 3);
        EXPECT_EQ(cam, 4);
        ASSERT_EQ(uz_write_io(b.instr, 0x17FF, 0x5A), 0);
        ASSERT_EQ(uz_read_io(b.instr, 0x17FF, &io), 0);
        EXPECT_EQ(io, 0x5A);
        // The light level goes out inverted on X and F and comes back as it was set.
        const int level = f == Family::tvr ? 150 : 200;
        ASSERT_EQ(uz_llc_set(b.instr, level), 0);
        int back = -1;
        ASSERT_EQ(uz_llc_read(b.instr, &back), 0);
        EXPECT_EQ(back, level);
        // req is left uninitialized, so the 0xFF past the family's answer length must be written
        // by uz_ramp_request itself.
        uint8_t req[12];
        b.emu.with_state([](qx::sim::BoardState &s) { s.rampRequest.fill(0x42); });
        ASSERT_EQ(uz_ramp_request(b.instr, req), 0);
        // X and F answer with 12 bytes, T and J with 4; on T, req[4] through req[11] must read
        // 0xFF.
        const int n = f == Family::xrtv || f == Family::ftp ? 12 : 4;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(req[k], k < n ? 0x42 : 0xFF) << k;
    }
}

TEST(BoardFraming, SupplyAndStatusReaders)
{
    LinkedBoard b(Family::xrtv);
    // Distinct values per field catch a reader that decodes another reader's answer.
    b.emu.with_state([](qx::sim::BoardState &s) {
        s.adcP12 = 11;
        s.adcN15 = 22;
        s.adcP15 = 33;
        s.adcP200 = 44;
        s.swVersion = 17;
        s.powerChk = 4;
        s.sysErr = 23;
    });
    uint8_t p12 = 0, n15 = 0, p15 = 0, p200 = 0, ver = 0, pc = 0, se = 0;
    ASSERT_EQ(uz_adc_p12_read(b.instr, &p12), 0);
    ASSERT_EQ(uz_adc_n15_read(b.instr, &n15), 0);
    ASSERT_EQ(uz_adc_p15_read(b.instr, &p15), 0);
    ASSERT_EQ(uz_adc_p200_read(b.instr, &p200), 0);
    ASSERT_EQ(uz_sw_version(b.instr, &ver), 0);
    ASSERT_EQ(uz_power_chk(b.instr, &pc), 0);
    ASSERT_EQ(uz_syserr(b.instr, &se), 0);
    EXPECT_EQ((std::vector<int>{p12, n15, p15, p200, ver, pc, se}),
              (std::vector<int>{11, 22, 33, 44, 17, 4, 23}));
    CapturedMessages m;
    // Power-check value 4 on X's board type maps to ERR_INST_POWER. With last argument 1 the
    // message is printed; BoardErrorTable shows the same code with nothing printed for 0.
    EXPECT_EQ(uz_board_error(pc, b.instr->instrBdType, 1), ERR_INST_POWER);
    EXPECT_EQ(m.text(), "Error: Over voltage +12 volt power supply\n");
}

TEST(BoardFraming, FamilyChecks)
{
    // A call that must be refused, or skipped, before any frame goes out, together with the code
    // it returns.
    struct Case {
        const char *what;
        Family family;
        std::function<int(sys_info_t *)> call;
        int rc;
    };
    // A zero rc here means the call is accepted but sends nothing for that family or
    // configuration. The non-zero codes tell a wrong board, an invalid option and an out-of-range
    // value apart.
    const Case cases[] = {
        {"motor on TVR", Family::tvr, [](sys_info_t *i) { return uz_motor_move(i, 0, 0, 1); },
         ERR_WRONG_INSTR_BOARD},
        {"pzt power on JIF", Family::jif, [](sys_info_t *i) { return uz_pzt_power(i, 1); },
         ERR_WRONG_INSTR_BOARD},
        {"wand on XRTV", Family::xrtv, [](sys_info_t *i) { return uz_wand(i, 1); }, 0},
        {"shutter on FTP", Family::ftp, [](sys_info_t *i) { return uz_shutter_state(i, 1); }, 0},
        {"ramp abort on TVR", Family::tvr, [](sys_info_t *i) { return uz_ramp_abort(i); }, 0},
        {"align/view on JIF", Family::jif, [](sys_info_t *i) { return uz_change_alignview(i, 1, 1); }, 0},
        {"pifoc level on a non-PIFOC XRTV", Family::xrtv,
         [](sys_info_t *i) {
             i->sysType = 6;
             return uz_pifoc_level(i, 100);
         },
         0},
        {"dd volt on system 18", Family::tvr,
         [](sys_info_t *i) {
             i->sysType = 18;
             uint8_t v;
             return uz_dd_voltchk(i, &v);
         },
         0},
        {"wand mode 2 without ring spot", Family::tvr,
         [](sys_info_t *i) {
             i->ringSpot = 0;
             uint8_t v;
             return uz_wand_mode2(i, &v);
         },
         0},
        {"ring spot without changer", Family::tvr,
         [](sys_info_t *i) {
             i->ringSpot = 0;
             return uz_change_ringspot(i, 1, 1);
         },
         0},
        {"av moving on old board", Family::tvr,
         [](sys_info_t *i) {
             // At version 12, uz_av_moving reports ERR_NOT_IMPLEMENTED without sending.
             i->instrSwVersion = 12;
             uint8_t v;
             return uz_av_moving(i, &v);
         },
         ERR_NOT_IMPLEMENTED},
        {"align/view position 2", Family::tvr, [](sys_info_t *i) { return uz_change_alignview(i, 2, 0); },
         ERR_INVALID_PARAM},
        {"motor 2 read", Family::xrtv,
         [](sys_info_t *i) {
             // Motor 2 is an invalid parameter, while position 6 in the next case is out of range:
             // the two kinds of check return different codes.
             uint8_t v;
             return uz_motor_read(i, 2, &v);
         },
         ERR_INVALID_PARAM},
        {"motor position 6", Family::xrtv, [](sys_info_t *i) { return uz_motor_move(i, 0, 0, 6); },
         ERR_PARAM_OUT_OF_RANGE},
        {"zoom reports 2", Family::xrtv, [](sys_info_t *i) { return uz_zoompos_report(i, 2); },
         ERR_INVALID_PARAM},
        {"camera res on custom camera", Family::xrtv,
         [](sys_info_t *i) {
             // Camera type 12 is refused by uz_camera_res. The F case below refuses
             // uz_custom_camera when the type is the fixture's 1.
             i->cameraType = 12;
             return uz_camera_res(i, 1);
         },
         ERR_INVALID_PARAM},
        {"camera EEPROM on custom camera", Family::jif,
         [](sys_info_t *i) {
             i->cameraType = 12;
             return uz_ee_camera_set(i, 1);
         },
         ERR_INVALID_PARAM},
        {"custom camera without one", Family::ftp, [](sys_info_t *i) { return uz_custom_camera(i); },
         ERR_INVALID_PARAM},
        {"pc adc a=2", Family::xrtv, [](sys_info_t *i) { return uz_pc_adc_set(i, 2, 0, 0, 1); },
         ERR_PARAM_OUT_OF_RANGE},
        {"pifoc adc channel 2", Family::xrtv,
         [](sys_info_t *i) {
             int32_t v;
             return uz_pifoc_adcRead(i, 2, &v);
         },
         ERR_PARAM_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedBoard b(c.family);
        EXPECT_EQ(c.call(b.instr), c.rc);
        // The emulator must record no frame, because each refusal happens before the link is used.
        EXPECT_TRUE(b.requests().empty()) << "nothing is sent";
    }
    // A board outside the four families is refused by every command.
    LinkedBoard b(Family::xrtv);
    // 2 is no family's board type. The board check comes before parameter checks, so even a null
    // ramp gets ERR_WRONG_INSTR_BOARD.
    b.instr->instrBdType = 2;
    uint8_t v;
    EXPECT_EQ(uz_sw_version(b.instr, &v), ERR_WRONG_INSTR_BOARD);
    EXPECT_EQ(uz_download_ramp(b.instr, 1, nullptr, nullptr), ERR_WRONG_INSTR_BOARD);
    b.instr->cameraType = 12; // the board, not the camera, is what is wrong
    EXPECT_EQ(uz_ee_camera_set(b.instr, 3), ERR_WRONG_INSTR_BOARD);
    // Restores X's settings before the destructor closes the port.
    b.instr->cameraType = 1;
    b.instr->instrBdType = 1;
}

TEST(BoardFraming, OrbexAnswers)
{
    LinkedBoard b(Family::tvr);
    // The emulator answers the position query with this count and the two status bytes.
    b.emu.set_orbex_count(0x12345678);
    b.emu.set_orbex_status(7, 8);
    uint32_t pos = 0;
    uint8_t a = 0, c = 0;
    ASSERT_EQ(uz_orbex_pos(b.instr, &pos, &a, &c), 0);
    EXPECT_EQ(pos, 0x12345678u);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(c, 8);
    EXPECT_EQ(uz_orbex_init(b.instr), 0);
    // A non-zero init state on the board makes uz_orbex_init fail with ERR_ORBEX_INIT.
    b.emu.with_state([](qx::sim::BoardState &s) { s.orbexInit = 1; });
    EXPECT_EQ(uz_orbex_init(b.instr), ERR_ORBEX_INIT);
}

TEST(BoardFraming, CustomCameraBytes)
{
    {
        LinkedBoard b(Family::xrtv);
        // X sends config bytes 2 to 9 with indices 7 and 8 swapped: from values 10 + k the board
        // gets 12 to 16, then 18, 17, 19.
        b.instr->cameraType = 12;
        for (int k = 0; k < 10; ++k)
            b.instr->cameraConfig[k] = static_cast<uint8_t>(10 + k);
        ASSERT_EQ(uz_custom_camera(b.instr), 0);
        EXPECT_EQ(b.emu.state().customCamera, (Bytes{12, 13, 14, 15, 16, 18, 17, 19}));
    }
    {
        LinkedBoard b(Family::tvr);
        b.instr->cameraType = 12;
        // T sends only the first two config bytes.
        b.instr->cameraConfig[0] = 1;
        b.instr->cameraConfig[1] = 2;
        ASSERT_EQ(uz_custom_camera(b.instr), 0);
        EXPECT_EQ(b.emu.state().customCamera, (Bytes{1, 2}));
    }
}

TEST(BoardFraming, ValuesThatDoNotFitTheirFieldsAreRefused)
{
    // Every refusal in the first half shares this one board, so the empty request list at the end
    // proves that none of them sent a frame.
    LinkedBoard x(Family::xrtv);
    rr_ramp_hdr_t h{};
    // Ten points keep the base header valid, so each case spoils exactly one field.
    h.nPoints = 10;
    struct Case {
        const char *what;
        std::function<void(rr_ramp_hdr_t &)> spoil;
    };
    // Each value lies just outside its field: the 16-bit fields take 0 to 65535, and polarity
    // takes one byte.
    const Case cases[] = {
        {"offset", [](rr_ramp_hdr_t &r) { r.offset = 70000; }},
        {"trigger start", [](rr_ramp_hdr_t &r) { r.trigStartAddr = -1; }},
        {"trigger end", [](rr_ramp_hdr_t &r) { r.trigEndAddr = 65536; }},
        {"update rate", [](rr_ramp_hdr_t &r) { r.updateRate = 100000; }},
        {"points", [](rr_ramp_hdr_t &r) { r.nPoints = 65536; }},
        {"polarity", [](rr_ramp_hdr_t &r) { r.polar = 256; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rr_ramp_hdr_t bad = h;
        c.spoil(bad);
        EXPECT_EQ(uz_ramp_load(x.instr, 1, &bad), ERR_PARAM_OUT_OF_RANGE);
        // The whole download is refused before its first frame: not even the
        // completion goes out.
        const std::vector<uint16_t> pts(10, 100);
        EXPECT_EQ(uz_download_ramp(x.instr, 1, &bad, pts.data()), ERR_PARAM_OUT_OF_RANGE);
    }
    rr_ramp_hdr_t gain = h;
    // The gain must fit one byte (300 does not), and the filter must not be negative.
    gain.compGain = 300;
    EXPECT_EQ(uz_ramp_comp_load(x.instr, 1, &gain), ERR_PARAM_OUT_OF_RANGE);
    gain.compGain = 2;
    gain.compFilter = -5;
    EXPECT_EQ(uz_ramp_comp_load(x.instr, 1, &gain), ERR_PARAM_OUT_OF_RANGE);
    // A rate of 65536 needs more than 16 bits.
    EXPECT_EQ(uz_ramp_updaterate(x.instr, 1, 65536, nullptr), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_pzt_set(x.instr, 1, 70000, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_ramp_dac(x.instr, -1), ERR_PARAM_OUT_OF_RANGE);
    // X's light level range is 0 to 4095.
    EXPECT_EQ(uz_llc_set(x.instr, 4096), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_llc_set(x.instr, -1), ERR_PARAM_OUT_OF_RANGE);
    uint8_t v;
    // Valid I/O addresses run from 0x1000 to 0x17FF: 0x0FFF and 0x1800 are just outside, and
    // 0x17FF is accepted in AnswersAreDecodedPerFamily.
    EXPECT_EQ(uz_read_io(x.instr, 0x0FFF, &v), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_read_io(x.instr, 0x1800, &v), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_write_io(x.instr, 0x1800, 1), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(x.requests().empty());

    // Slots 1 and 2 keep these boards apart from x in slot 0, since all three are open at once.
    LinkedBoard f(Family::ftp, 1);
    // F's limit is 3685 and T's is 159. T's light-mode value must fit one byte.
    EXPECT_EQ(uz_llc_set(f.instr, 3686), ERR_PARAM_OUT_OF_RANGE);
    LinkedBoard t(Family::tvr, 2);
    EXPECT_EQ(uz_llc_set(t.instr, 160), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(uz_write_llcMode(t.instr, 1, 256), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_TRUE(f.requests().empty());
    EXPECT_TRUE(t.requests().empty());
}

TEST(BoardLink, NakAndCorruptAnswersAreRetriedThreeTimes)
{
    struct Case {
        Fault fault;
        int faults;
        int rc;
        const char *messages;
    };
    // A call is sent at most three times: one or two NAKs are recovered, and a third fails. The
    // version answer's checksum is 31 + 14 = 45, so the corrupted answer's 46 is logged against 45
    // on each try.
    const Case cases[] = {
        {Fault::nak, 1, 0, ""},
        {Fault::nak, 2, 0, ""},
        {Fault::nak, 3, ERR_UZ_RECV_FAILED, "ur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n"},
        {Fault::bad_checksum, 3, ERR_UZ_RECV_FAILED,
         "ur_readUZ: checksum err recv 46 calc 45\nur_readUZ: checksum err recv 46 calc 45\n"
         "ur_readUZ: checksum err recv 46 calc 45\nur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n"},
        {Fault::garble, 1, 0, "ur_readUZ: checksum err recv 45 calc 115\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.fault)) + " x" + std::to_string(c.faults));
        LinkedBoard b(Family::xrtv);
        // Faults are queued one per answer, so k faults spoil the first k answers.
        for (int k = 0; k < c.faults; ++k)
            b.emu.inject(c.fault);
        CapturedMessages m;
        uint8_t v = 0;
        EXPECT_EQ(uz_sw_version(b.instr, &v), c.rc);
        EXPECT_EQ(m.text(), c.messages);
        auto req = b.requests();
        // Sends are faults + 1, capped at 3: two NAKs and three NAKs both give 3 sends.
        EXPECT_EQ(req.size(), static_cast<std::size_t>(std::min(c.faults + 1, 3)));
        for (const auto &r : req)
            EXPECT_EQ(r, (Bytes{2, 31, 31})) << "the same frame is sent again";
        if (c.rc == 0) {
            EXPECT_EQ(v, 14);
        }
        // The link is usable afterwards.
        EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
        EXPECT_EQ(v, 14);
    }
}

TEST(BoardLink, UnsolicitedReportsDuringACommand)
{
    struct Case {
        Family family;
        int reports;
        int rc;
    };
    // Up to two unsolicited reports ahead of the answer are skipped; a third makes the read fail.
    const Case cases[] = {
        {Family::xrtv, 1, 0},
        {Family::xrtv, 2, 0},
        {Family::xrtv, 3, ERR_UZ_RECV_FAILED},
        {Family::tvr, 2, 0},
        // JIF boards report with their own codes; they are skipped the same way.
        {Family::jif, 1, 0},
        {Family::jif, 3, ERR_UZ_RECV_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.family)) + " " + std::to_string(c.reports));
        LinkedBoard b(c.family);
        // The second argument queues that many reports ahead of the first answer.
        b.emu.inject(Fault::unsolicited_first, c.reports);
        CapturedMessages m;
        uint8_t v = 0;
        EXPECT_EQ(uz_ee_light_read(b.instr, &v), c.rc);
        if (c.rc == 0) {
            // 1 is what a fresh emulator returns for the light field.
            EXPECT_EQ(v, 1);
            EXPECT_EQ(m.text(), "");
        } else {
            EXPECT_NE(m.text().find("ur_readUZ: received unsolicited info\n"), std::string::npos) << m.text();
            // Reports or the answer may still be on the line after the failure; flushing keeps the
            // next read from taking them.
            EXPECT_EQ(ur_flushUZ(&b.instr->instrHandle), 0);
        }
        EXPECT_EQ(uz_ee_light_read(b.instr, &v), 0);
        EXPECT_EQ(v, 1);
    }
}

TEST(BoardLink, WrongAnswerCodeAndOversizedAnswer)
{
    LinkedBoard b(Family::xrtv);
    // The emulator answers with code 32 where 31 is wanted.
    b.emu.inject(Fault::wrong_code);
    CapturedMessages m;
    uint8_t v = 0;
    EXPECT_EQ(uz_sw_version(b.instr, &v), ERR_UZ_RECV_FAILED);
    EXPECT_EQ(
        m.text(),
        "ur_writeUZ: recvd invalid resp  wanted 31  got 32\nur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n");

    // A count byte of 127 must not reach past a request-sized frame buffer (the
    // sanitizers watch the copy).
    b.emu.inject(Fault::oversize, 127);
    // A request with a zero checksum: ur_writeUZ fills in the checksum in place, as the check
    // after the call shows.
    std::vector<uint8_t> frame{2, 31, 0};
    m.clear();
    EXPECT_EQ(ur_writeUZ(&b.instr->instrHandle, 2, frame.data(), 1, 0), ERR_UZ_RECV_FAILED);
    EXPECT_EQ(
        m.text(),
        "ur_writeUZ: recvd invalid length  wanted 3  got 127\nur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n");
    // The caller's buffer now holds the computed checksum, 31.
    EXPECT_EQ(frame, (std::vector<uint8_t>{2, 31, 31}));
    // The refused oversized answer leaves the link usable.
    EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
}

TEST(BoardLink, SilentAndBrokenAnswersTimeOutAndLeaveTheLinkUsable)
{
    // Waits run on the virtual clock, which now_ms reads below.
    VirtualClock vc;
    ScopedClock use(vc);
    struct Case {
        Fault fault;
        int rc;
        const char *message;
    };
    const Case cases[] = {
        {Fault::silence, ERR_UZ_RECV_TIMEOUT, "ur_readUZ: timed out on first byte, respType=2\n"},
        {Fault::drop_byte, ERR_UZ_RECV_TIMEOUT, "ur_readUZ: sio_read_data failed\n"},
    };
    for (const auto &c : cases) {
        LinkedBoard b(Family::tvr);
        b.emu.inject(c.fault);
        CapturedMessages m;
        uint8_t v = 0;
        auto before = qx::platform::now_ms();
        EXPECT_EQ(uz_sw_version(b.instr, &v), c.rc);
        EXPECT_EQ(m.text(), std::string(c.message) + "ur_writeUZ failed: cmd=UZ2_SW_VERSION_CMD\n");
        // Silence waits at least 10000 ms for a first byte; a dropped byte waits only the 100 ms
        // allowed between bytes.
        EXPECT_GE(qx::platform::now_ms() - before, c.fault == Fault::silence ? 10000 : 100);
        EXPECT_EQ(b.requests().size(), 1u) << "a time-out is not retried";
        EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
        EXPECT_EQ(v, 14);
        int sec = 0;
        // The failed read uses its own waits, and afterwards the port must be back at its read
        // time-out of 2 seconds.
        ASSERT_EQ(sio_get_timeout(b.instr->instrHandle, &sec), 0);
        EXPECT_EQ(sec, 2) << "the port's read time-out is restored";
    }
}

TEST(BoardLink, ACountByteThatIsNoCountIsAFailedReceive)
{
    // A stray byte before the answer: 0, or one with the top bit set, is no count.
    // Starting an empty slot is refused (NAK); taken as an empty answer the stray
    // byte passed for the acknowledgement and the NAK answered the next command.
    struct Case {
        uint8_t glitch;
        int respType;
    };
    // Each glitch is 0 or has the top bit set. respType 1 is reached through ramp start and 2
    // through the version query.
    const Case cases[] = {{0x00, 1}, {0x80, 1}, {0xFF, 1}, {0x00, 2}, {0x9B, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.glitch) + " kind " + std::to_string(c.respType));
        LinkedBoard b(Family::xrtv);
        b.emu.inject(Fault::glitch, c.glitch);
        CapturedMessages m;
        uint8_t v = 0;
        const int rc = c.respType == 1 ? uz_ramp_start(b.instr, 1) : uz_sw_version(b.instr, &v);
        EXPECT_EQ(rc, ERR_UZ_RECV_FAILED);
        EXPECT_EQ(m.text(), "ur_readUZ: invalid count byte " + std::to_string(c.glitch) +
                                ", respType=" + std::to_string(c.respType) + "\nur_writeUZ failed: cmd=" +
                                (c.respType == 1 ? "UZ1_RAMP_START_CMD" : "UZ1_SW_VERSION_CMD") + "\n");
        // The answer behind the stray byte is not taken for the next command's.
        EXPECT_EQ(uz_ramp_delete(b.instr, 2), 0);
        auto req = b.requests();
        // A bad count byte is not retried, so only the failed command and the delete went out.
        ASSERT_EQ(req.size(), 2u) << "each frame sent once";
        // Deleting slot 2 is code 37 with payload 2; the checksum is 37 + 2 = 39.
        EXPECT_EQ(req[1], (Bytes{3, 37, 2, 39}));
    }
}

TEST(BoardLink, AFailedReportReadKeepsTheReportsBehindIt)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard b(Family::xrtv);
    uint8_t value = 0;
    // A report cut short: its read gives up, the rest comes later, and a whole report
    // queues behind it.
    b.emu.send_bytes({3, 155});
    CapturedMessages m;
    EXPECT_EQ(uz_read_report(b.instr, &value), ERR_UZ_RECV_TIMEOUT);
    EXPECT_EQ(m.text(), "ur_readUZ: sio_read_data failed\n");
    // These bytes complete the cut frame as 3, 155, 1, 156, whose checksum 155 + 1 = 156 is
    // correct; yet the frame must be discarded, not read as a report.
    b.emu.send_bytes({1, 156});
    b.emu.send_report(156, 4);
    // Before the next request only the cut frame's rest is taken.
    qx::serial::clear_after_failed_read(b.instr->instrHandle);
    EXPECT_EQ(uz_read_report(b.instr, &value), 0);
    EXPECT_EQ(value, 4);
    // A report that failed whole (bad checksum, a stray count byte) left nothing.
    b.emu.send_bytes({3, 155, 1, 0});
    EXPECT_EQ(uz_read_report(b.instr, &value), ERR_UZ_RECV_FAILED);
    // A stray zero count byte ahead of a whole report: only the stray byte is consumed, and the
    // report stays queued.
    b.emu.send_bytes({0x00});
    b.emu.send_report(155, 2);
    EXPECT_EQ(uz_read_report(b.instr, &value), ERR_UZ_RECV_FAILED);
    b.emu.send_report(156, 3);
    // No cut frame is pending, so nothing is cleared, and both queued reports are read in order.
    qx::serial::clear_after_failed_read(b.instr->instrHandle);
    EXPECT_EQ(uz_read_report(b.instr, &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(uz_read_report(b.instr, &value), 0);
    EXPECT_EQ(value, 3);
    // A failed command still clears everything it left.
    b.emu.inject(Fault::glitch, 0);
    EXPECT_EQ(uz_sw_version(b.instr, &value), ERR_UZ_RECV_FAILED);
    // The stray byte's leftover is gone, so this query gets its own answer.
    EXPECT_EQ(uz_sw_version(b.instr, &value), 0);
    EXPECT_EQ(value, 14);
}

TEST(BoardLink, SlowAnswerAndDisconnect)
{
    {
        // 150 ms between bytes is more than the 100 ms the link allows.
        LinkedBoard b(Family::jif);
        b.emu.inject(Fault::slow, 150);
        uint8_t v = 0;
        EXPECT_EQ(uz_sw_version(b.instr, &v), ERR_UZ_RECV_TIMEOUT);
        // Let the slow answer finish (it is recorded after its last byte) before the
        // line is cleared: then the next request's answer is all that comes, byte for
        // byte, with no rest of the slow one before it.
        for (int k = 0; k < 400 && b.emu.frames().size() < 2; ++k)
            qx::platform::sleep_ms(5);
        // Flushed only after the slow answer has finished, so none of it remains on the line.
        EXPECT_EQ(ur_flushUZ(&b.instr->instrHandle), 0);
        const uint8_t request[] = {2, 24, 24}; // SW_VERSION
        int n = 0;
        ASSERT_EQ(sio_send_data(b.instr->instrHandle, request, 3, &n), 0);
        uint8_t answer[4] = {};
        EXPECT_EQ(sio_read_data(b.instr->instrHandle, answer, 4, &n), 0);
        // J's version answer is count 3, code 24, value 14 and checksum 24 + 14 = 38.
        EXPECT_EQ(Bytes(answer, answer + n), (Bytes{3, 24, 14, 38}));
        EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
    }
    {
        LinkedBoard b(Family::ftp);
        // A dropped line shows up as a time-out, not as a port error.
        b.emu.inject(Fault::disconnect);
        uint8_t v = 0;
        int rc = uz_sw_version(b.instr, &v);
        EXPECT_EQ(rc, ERR_UZ_RECV_TIMEOUT) << u_error_name(rc);
    }
}

TEST(BoardLink, CommandNames)
{
    LinkedBoard j(Family::jif);
    CapturedMessages m;
    j.emu.inject(Fault::nak);
    j.emu.inject(Fault::nak);
    j.emu.inject(Fault::nak);
    uint8_t v;
    EXPECT_EQ(uz_power_chk(j.instr, &v), ERR_UZ_RECV_FAILED);
    // Three NAKs use up the retries, and the failure names the command from J's table.
    EXPECT_EQ(m.text(), "ur_writeUZ failed: cmd=JIF_POWER_CHK_CMD\n");
    // ur_cmd_str finds the record through the handle and names the code from the table for the
    // record's current board type. Changing instrBdType therefore switches tables: 1 gives UZ1
    // names, 3 UZ2 names and 7 FTP names.
    const qx_handle_t h = j.instr->instrHandle;
    EXPECT_STREQ(ur_cmd_str(h, 42), "JIF_SHUTTER_OUTPUT_CMD");
    // 43 is past J's last command and 0 is no command; both give the family's INVALID name.
    EXPECT_STREQ(ur_cmd_str(h, 43), "JIF_INVALID_CMD");
    EXPECT_STREQ(ur_cmd_str(h, 0), "JIF_INVALID_CMD");
    j.instr->instrBdType = 1;
    EXPECT_STREQ(ur_cmd_str(h, 58), "UZ1_TURRETPOS_REPORT_CMD");
    EXPECT_STREQ(ur_cmd_str(h, 59), "UZ1_INVALID_CMD");
    j.instr->instrBdType = 3;
    EXPECT_STREQ(ur_cmd_str(h, 62), "UZ2_RS_MOVING_CMD");
    EXPECT_STREQ(ur_cmd_str(h, 200), "UZ2_INVALID_CMD");
    j.instr->instrBdType = 7;
    EXPECT_STREQ(ur_cmd_str(h, 41), "FTP_CUSTOM_CAMERA_CMD");
    EXPECT_STREQ(ur_cmd_str(h, 42), "FTP_INVALID_CMD");
    // 4 is no family's board type, so the result is null and a message is printed.
    j.instr->instrBdType = 4;
    m.clear();
    EXPECT_EQ(ur_cmd_str(h, 1), nullptr);
    EXPECT_EQ(m.text(), "ur_cmd_str: unknown instrBdType\n");
    // Back to J's board type for the destructor.
    j.instr->instrBdType = 6;
    // An unknown handle finds no record: the name is INVALID_PARAM, and ur_readUZ reports
    // ERR_SYS_INFO_NOT_AVAIL.
    EXPECT_STREQ(ur_cmd_str(12345, 1), "INVALID_PARAM");
    int len = 0;
    uint8_t buf[UZ_FRAME_SIZE];
    qx_handle_t stranger = 12345;
    EXPECT_EQ(ur_readUZ(&stranger, buf, UZ_RESP_ACK, &len), ERR_SYS_INFO_NOT_AVAIL);
}

TEST(BoardLink, BoardErrorTable)
{
    struct Case {
        int number, board, rc;
        const char *message;
    };
    // A number means something different on each board type: 1 is a motor time-out on type 1 but a
    // PZT stack fault on type 3. The messages keep each table's own wording, double space
    // included. 0 means no error, a number past a table is unrecognized, and type 2 has no table
    // at all.
    const Case cases[] = {
        {0, 1, 0, ""},
        {23, 1, ERR_INVALID_PARAM, "Error: Invalid ramp index\n"},
        {24, 1, ERR_UNKNOWN, "Error: Unrecognized instrument board error 24\n"},
        {1, 1, ERR_TURRET_TIMEOUT, "Error: Motor movement has timed out\n"},
        {1, 3, ERR_PZT_STACK_FAULT, "Error: PZT stack fault\n"},
        {13, 1, ERR_HW_FAIL, "Error: LCA INIT* stuck hi\n"},
        {12, 3, ERR_HW_FAIL, "Error: LCA INIT* stuck high\n"},
        {8, 6, ERR_HW_FAIL, "Error: LCA INIT* stuck low\n"},
        {10, 7, ERR_HW_FAIL, "Error: LCA INIT* stuck lo\n"},
        {20, 3, ERR_HW_FAIL, "Error: Attenuator in out position\n"},
        {20, 7, ERR_INVALID_PARAM, "Error:  Invalid motor position\n"},
        {13, 6, ERR_UNKNOWN, "Error: Unrecognized instrument board error 13\n"},
        {1, 2, ERR_UNKNOWN, "Error: Unrecognized instrument board error 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " on " + std::to_string(c.board));
        CapturedMessages m;
        EXPECT_EQ(uz_board_error(c.number, c.board, 1), c.rc);
        EXPECT_EQ(m.text(), c.message);
        m.clear();
        // With 0 the same code comes back, but nothing is printed.
        EXPECT_EQ(uz_board_error(c.number, c.board, 0), c.rc);
        EXPECT_EQ(m.text(), "");
    }
}

// Every family is read through its row: found by its family, name and board type, its
// commands indexed by code under its prefix, its errors answered by uz_board_error.
TEST(BoardFamilies, EveryRowIsFoundByItsFamilyNameAndBoard)
{
    // families() hands out the rows themselves, so every lookup must return the same address.
    const auto rows = qx::serial::families();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(&qx::serial::family_info(row.family), &row);
        EXPECT_EQ(qx::serial::family_named(row.name), &row);
        EXPECT_EQ(qx::serial::family_of_board(row.board), row.family);
        EXPECT_EQ(qx::serial::board_of_family(row.family), row.board);
        // Each command sits at the index of its code. A null name is allowed and skips the prefix
        // check.
        for (std::size_t code = 0; code < row.commands.size(); ++code) {
            EXPECT_EQ(row.commands[code].code, code);
            if (row.commands[code].name) {
                EXPECT_TRUE(std::string_view(row.commands[code].name).starts_with(row.prefix));
            }
        }
        for (std::size_t k = 0; k < row.errors.size(); ++k) {
            // Errors are numbered from 1 in order, so number k + 1 sits at index k.
            EXPECT_EQ(row.errors[k].number, k + 1);
            EXPECT_EQ(uz_board_error(row.errors[k].number, row.board, 0), row.errors[k].code);
        }
        for (const auto &r : row.unsolicited) {
            EXPECT_TRUE(qx::serial::is_unsolicited(row.family, r.code));
            EXPECT_TRUE(qx::serial::is_report(row.family, r.code));
        }
        // The emulator built for the family must report that family, and its EEPROM must hold the
        // row's board type.
        LinkedBoard b(row.family);
        EXPECT_EQ(b.emu.family(), row.family);
        uint8_t instrBd = 0;
        EXPECT_EQ(uz_ee_instrbd_read(b.instr, &instrBd), 0);
        EXPECT_EQ(instrBd, row.board);
    }
    // An unknown name and board type 2 find nothing.
    EXPECT_EQ(qx::serial::family_named("xrtvx"), nullptr);
    EXPECT_EQ(qx::serial::family_of_board(2), std::nullopt);
}

// The frame decoder hands its messages back; ur_readUZ prints them.
TEST(BoardFraming, DecoderHandsItsMessagesBack)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int rc;
        const char *detail;
    };
    // The decoder returns its message through detail instead of printing it, so every case checks
    // that "stale" is replaced, even by an empty string on success. A bad checksum comes back here
    // as UZ_CHECKSUM_STATUS; the report reader turns it into ERR_UZ_RECV_FAILED.
    const Case cases[] = {
        {"ack", {2, 0xFF, 0xFF}, 0, ""},
        {"nothing", {}, ERR_UZ_RECV_TIMEOUT, "ur_readUZ: timed out on first byte, respType=1\n"},
        {"count 0x80", {0x80}, ERR_UZ_RECV_FAILED, "ur_readUZ: invalid count byte 128, respType=1\n"},
        {"cut body", {3, 0xFF}, ERR_UZ_RECV_TIMEOUT, "ur_readUZ: sio_read_data failed\n"},
        {"bad checksum", {2, 0xFF, 0x12}, UZ_CHECKSUM_STATUS, "ur_readUZ: checksum err recv 18 calc 255\n"},
        {"three reports",
         {2, 155, 155, 2, 155, 155, 2, 155, 155},
         ERR_UZ_RECV_FAILED,
         "ur_readUZ: received unsolicited info\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // MemorySource supplies the bytes without a port, so running out of bytes reads as a
        // time-out.
        qx::serial::MemorySource src(c.bytes);
        uint8_t buffer[UZ_FRAME_SIZE];
        int length = -1;
        std::string detail = "stale";
        CapturedMessages m;
        EXPECT_EQ(
            qx::serial::decode_frame(src, Family::xrtv, buffer, sizeof buffer, UZ_RESP_ACK, &length, detail),
            c.rc);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(m.text(), "");
    }
}

// The values k * 37 + 0x1F0 all differ and stay 16-bit for 1030 points (the largest is 38569), so
// a misplaced point shows.
std::vector<uint16_t> ramp_points(int n)
{
    std::vector<uint16_t> p(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        p[static_cast<std::size_t>(k)] = static_cast<uint16_t>(k * 37 + 0x1F0);
    return p;
}

TEST(BoardRamps, DownloadInBlocksWithChecksums)
{
    // 1030 points need three blocks (512, 512, 6), 512 points exactly one, and 1 point one short
    // block.
    for (int n : {1030, 512, 1}) {
        SCOPED_TRACE(n);
        LinkedBoard b(Family::tvr);
        rr_ramp_hdr_t h{};
        h.rampID = 0x1234;
        h.polar = 1;
        h.nPoints = n;
        h.offset = 0x0102;
        h.trigStartAddr = 3;
        h.trigEndAddr = 0x0405;
        h.updateRate = 0x0607;
        auto pts = ramp_points(n);
        ASSERT_EQ(uz_download_ramp(b.instr, 5, &h, pts.data()), 0);
        auto st = b.emu.state();
        ASSERT_EQ(st.slots.count(5), 1u);
        EXPECT_EQ(st.slots[5].points, pts);
        EXPECT_TRUE(st.slots[5].complete);
        // Slot 5, the low byte of rampID 0x1234, polarity, n high then low, then offset, trigger
        // start, trigger end and update rate as two bytes each, high byte first.
        EXPECT_EQ(st.slots[5].loadRecord, (Bytes{5, 0x34, 1, static_cast<uint8_t>(n >> 8),
                                                 static_cast<uint8_t>(n), 1, 2, 0, 3, 4, 5, 6, 7}));
        auto req = b.requests();
        // Rounds up: 1030 gives 3.
        const std::size_t blocks = static_cast<std::size_t>((n + 511) / 512);
        // One load frame, the blocks, and one completion frame.
        ASSERT_EQ(req.size(), blocks + 2);
        EXPECT_EQ(req.front()[1], 29) << "ramp load";
        // T's completion is code 46; on X it is 35, as the failing-block test shows.
        EXPECT_EQ(req.back(), (Bytes{2, 46, 46})) << "ramp complete";
        for (std::size_t k = 0; k < blocks; ++k) {
            const Bytes &f = req[k + 1];
            const int count = std::min(512, n - static_cast<int>(k) * 512);
            // The count byte stays 4 whatever the block size. It covers the code, the two-byte
            // point count and a header checksum; the points (two bytes each) and a data checksum
            // follow. A 512-point block is therefore 6 + 1024 bytes.
            ASSERT_EQ(f.size(), 6u + 2u * static_cast<std::size_t>(count));
            EXPECT_EQ(f[0], 4);
            EXPECT_EQ(f[1], 45);
            EXPECT_EQ(f[2] << 8 | f[3], count);
            EXPECT_EQ(f[4], static_cast<uint8_t>(45 + f[2] + f[3]));
            unsigned sum = 0;
            // The data checksum sums from index 5 up to the byte before the last.
            for (std::size_t q = 5; q + 1 < f.size(); ++q)
                sum += f[q];
            EXPECT_EQ(f.back(), static_cast<uint8_t>(sum));
        }
    }
}

TEST(BoardRamps, FailingBlockIsSentOnceMoreThenTheSlotIsDeleted)
{
    VirtualClock vc;
    ScopedClock use(vc);
    // 1030 points make three blocks.
    auto pts = ramp_points(1030);
    rr_ramp_hdr_t h{};
    h.nPoints = 1030;
    {
        LinkedBoard b(Family::xrtv);
        // Faults are used one per answer, in order: none lets the load through, and silence times
        // out the first send of block 1.
        b.emu.inject(Fault::none);    // ramp load
        b.emu.inject(Fault::silence); // first block, first try
        ASSERT_EQ(uz_download_ramp(b.instr, 2, &h, pts.data()), 0);
        auto req = b.requests();
        // Load, block 1 twice, block 2, block 3, completion.
        ASSERT_EQ(req.size(), 6u);
        EXPECT_EQ(req[1], req[2]) << "the block is resent";
        EXPECT_EQ(b.emu.state().slots[2].points.size(), 1030u);
    }
    {
        LinkedBoard b(Family::xrtv);
        b.emu.inject(Fault::none);
        b.emu.inject(Fault::none);    // first block
        // Block 2's resend also times out, so the download fails, but only after sending the
        // completion and deleting the slot.
        b.emu.inject(Fault::silence); // second block, twice
        b.emu.inject(Fault::silence);
        EXPECT_EQ(uz_download_ramp(b.instr, 2, &h, pts.data()), ERR_UZ_RECV_TIMEOUT);
        auto req = b.requests();
        // Load, block 1, block 2 twice, completion, delete.
        ASSERT_EQ(req.size(), 6u);
        EXPECT_EQ(req[2], req[3]);
        EXPECT_EQ(req[4], (Bytes{2, 35, 35})) << "complete";
        EXPECT_EQ(req[5], (Bytes{3, 37, 2, 39})) << "delete slot 2";
        EXPECT_EQ(b.emu.state().slots.count(2), 0u);
    }
    {
        // A board that reported a non-zero status is not sent the block again.
        LinkedBoard b(Family::xrtv);
        // With a non-zero data status the silent block is not resent, which gives five frames, one
        // fewer than the case before.
        b.emu.with_state([](qx::sim::BoardState &s) { s.rampDataStatus = 7; });
        b.emu.inject(Fault::none);
        b.emu.inject(Fault::none);
        b.emu.inject(Fault::silence);
        EXPECT_EQ(uz_download_ramp(b.instr, 2, &h, pts.data()), ERR_UZ_RECV_TIMEOUT);
        EXPECT_EQ(b.requests().size(), 5u);
    }
}

TEST(BoardRamps, StartOnlyWhenIdle)
{
    LinkedBoard b(Family::ftp);
    // rampIdle 0 marks the board busy. Slot 4 is complete, so only the busy state refuses the
    // start.
    b.emu.with_state([](qx::sim::BoardState &s) {
        s.rampIdle = 0;
        s.slots[4].complete = true;
    });
    EXPECT_EQ(uz_start_ramp(b.instr, 4), ERR_RAMP_BUSY);
    // -1 means the emulator started no slot.
    EXPECT_EQ(b.emu.state().startedSlot, -1);
    b.emu.with_state([](qx::sim::BoardState &s) { s.rampIdle = 1; });
    EXPECT_EQ(uz_start_ramp(b.instr, 4), 0);
    EXPECT_EQ(b.emu.state().startedSlot, 4);
    b.emu.with_state([](qx::sim::BoardState &s) { s.rampUpdateRateStatus = 19; });
    uint8_t status = 0;
    // Status 19 in the answer becomes ERR_INVALID_RAMP_INDEX, and the status is still handed back.
    EXPECT_EQ(uz_ramp_updaterate(b.instr, 4, 100, &status), ERR_INVALID_RAMP_INDEX);
    EXPECT_EQ(status, 19);
}

TEST(BoardReports, ReadersDecodeTheirFamilysReports)
{
    struct Case {
        Family family;
        int code, value;
        int rc, kind, out;
    };
    // Each family reads its reports through its own reader. A report the reader does not take, or
    // some values (135 with 5 on T), fail with ERR_UZ_RECV_FAILED and leave kind and out at -1.
    // For example, 155 with 3 on X gives kind 0 and out 2.
    const Case cases[] = {
        {Family::xrtv, 155, 3, 0, 0, 2},
        {Family::xrtv, 156, 1, 0, 1, 0},
        {Family::tvr, 135, 8, 0, 0, 8},
        {Family::tvr, 135, 5, ERR_UZ_RECV_FAILED, -1, -1},
        {Family::tvr, 157, 1, 0, 2, 1},
        {Family::tvr, 155, 2, ERR_UZ_RECV_FAILED, -1, -1},
        {Family::tvr, 129, 102, ERR_UZ_RECV_FAILED, -1, -1},
        {Family::jif, 129, 112, 0, 10, 112},
        {Family::jif, 139, 0, 0, 11, 0},
        {Family::jif, 129, 5, ERR_UZ_RECV_FAILED, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.value));
        LinkedBoard b(c.family);
        b.emu.send_report(c.code, static_cast<uint8_t>(c.value));
        int kind = -1, out = -1;
        int rc = c.family == Family::xrtv  ? uz_read_position_report(b.instr, &kind, &out)
                 : c.family == Family::tvr ? uz_read_tvr_event(b.instr, &kind, &out)
                                           : uz_read_jif_event(b.instr, &kind, &out);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(out, c.out);
    }
    // The device thread sees the report waiting on the board's port first.
    LinkedBoard b(Family::xrtv);
    EXPECT_TRUE(dev_is_registered(b.instr->instrHandle));
    b.emu.send_report(156, 4);
    dev_info_t d{};
    int type = 0;
    // Polls up to 2000 times, 1 ms apart, for the device thread to flag the board's port.
    for (int k = 0; k < 2000 && type != DEV_TYPE_INSTR_BOARD; ++k) {
        type = dev_data_read(DEV_TYPE_INSTR_BOARD, &d, 0);
        if (type != DEV_TYPE_INSTR_BOARD)
            qx::platform::sleep_ms(1);
    }
    EXPECT_EQ(type, DEV_TYPE_INSTR_BOARD);
    // The event carries the board's sys_info record as its context.
    EXPECT_EQ(d.context, b.instr);
    uint8_t value = 0;
    // The device thread only signals the report; the report itself is still on the port for
    // uz_read_report.
    EXPECT_EQ(uz_read_report(b.instr, &value), 0);
    EXPECT_EQ(value, 4);
    // A corrupt report is a failed receive, not the checksum status 254.
    b.emu.send_bytes({3, 155, 1, 0});
    CapturedMessages m;
    EXPECT_EQ(uz_read_report(b.instr, &value), ERR_UZ_RECV_FAILED);
    // 155 + 1 = 156 is the expected checksum; the frame carried 0.
    EXPECT_EQ(m.text(), "ur_readUZ: checksum err recv 0 calc 156\n");
}

TEST(BoardChangers, WaitUntilStoppedOrTimeOut)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard b(Family::tvr);
    // Three "moving" answers come before the stopped one. At least 1000 virtual ms must pass
    // across the polls.
    b.emu.with_state([](qx::sim::BoardState &s) { s.avMovingPolls = 3; });
    auto before = qx::platform::now_ms();
    EXPECT_EQ(uz_change_alignview(b.instr, 1, 1), 0);
    EXPECT_EQ(b.emu.state().alignView, 1);
    EXPECT_EQ(b.requests().size(), 5u) << "change and four queries";
    EXPECT_GE(qx::platform::now_ms() - before, 1000);

    b.emu.clear_frames();
    // 1000 "moving" answers outlast the ring-spot wait, which gives up with ERR_RS_TIMEOUT after
    // 502 frames in all.
    b.emu.with_state([](qx::sim::BoardState &s) { s.rsMovingPolls = 1000; });
    EXPECT_EQ(uz_change_ringspot(b.instr, 1, 1), ERR_RS_TIMEOUT);
    EXPECT_EQ(b.requests().size(), 502u);
    uint8_t moving = 9;
    // Without a ring spot, uz_rs_moving returns 0 with moving cleared, overwriting the 9.
    b.instr->ringSpot = 0;
    EXPECT_EQ(uz_rs_moving(b.instr, &moving), 0);
    EXPECT_EQ(moving, 0) << "set to 0 first";
}

TEST(BoardPifoc, CompensationReadings)
{
    std::vector<std::string> logged;
    // The seam lambda captures nothing, so it reaches the vector through this static pointer.
    static std::vector<std::string> *log = nullptr;
    log = &logged;
    qx::serial::ScopedBoardSeams seams({[](sys_info_t *, const char *t) { log->push_back(t); }});
    LinkedBoard b(Family::xrtv);
    // Builds the compensation answer: a four-byte header, then min, max and three fixed values as
    // big-endian 32-bit words, then the shift count d.
    auto answer = [&](int32_t mn, int32_t mx, int d) {
        Bytes r{0xFF, 0xFE, 0x00, 0x05};
        for (int32_t v : {mn, mx, int32_t{3}, int32_t{-4}, int32_t{5}})
            for (int s = 24; s >= 0; s -= 8)
                r.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
        r.push_back(static_cast<uint8_t>(d));
        b.emu.with_state([&](qx::sim::BoardState &s) { s.pcRead = r; });
    };
    int16_t A = 0, B = 0;
    int32_t v[5] = {};
    // Shift 2 multiplies each value by 4: 1, 2, 3, -4, 5 become 4, 8, 12, -16, 20.
    answer(1, 2, 2);
    ASSERT_EQ(uz_pifoc_comp(b.instr, &A, &B, v), 0);
    EXPECT_EQ(A, -2);
    EXPECT_EQ(B, 5);
    EXPECT_EQ((std::vector<int32_t>(v, v + 5)), (std::vector<int32_t>{4, 8, 12, -16, 20}));

    CapturedMessages m;
    // A max of 0x7FFFFF is refused, and the message goes both to the output and to the seam's log.
    answer(1, 0x7FFFFF, 2);
    EXPECT_EQ(uz_pifoc_comp(b.instr, &A, &B, v), ERR_PIFOC_COMP);
    EXPECT_EQ(m.text(), "### uz_pifoc_comp: bad max value 0x007fffff\n");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], m.text());

    // A shift count above 4 would shift right by a negative amount: refused.
    answer(1, 2, 5);
    EXPECT_EQ(uz_pifoc_comp(b.instr, &A, &B, v), ERR_PIFOC_COMP);

    m.clear();
    // Channel 1 bytes 0x80, 0, 0, 0 after the first byte give 0x80000000, which is refused.
    b.emu.with_state([](qx::sim::BoardState &s) { s.adcRead[1] = Bytes{0, 0x80, 0, 0, 0}; });
    int32_t adc = 0;
    EXPECT_EQ(uz_pifoc_adcRead(b.instr, 1, &adc), ERR_PIFOC_COMP);
    EXPECT_EQ(m.text(), "### uz_pifoc_adcRead: invalid ADC value = 0x80000000\n");
    // Channel 0 returns 0xFFFFFFF0 = -16 as read, with no shift applied.
    b.emu.with_state([](qx::sim::BoardState &s) { s.adcRead[0] = Bytes{3, 0xFF, 0xFF, 0xFF, 0xF0}; });
    EXPECT_EQ(uz_pifoc_adcRead(b.instr, 0, &adc), 0);
    EXPECT_EQ(adc, -16) << "channel 0 unshifted";
}

TEST(BoardPifoc, LeakageAveragesTenReadings)
{
    VirtualClock vc;
    ScopedClock use(vc);
    LinkedBoard b(Family::xrtv);
    b.emu.with_state([](qx::sim::BoardState &s) {
        s.adcRead[1] = Bytes{2, 0xFF, 0xFF, 0xFF, 0xFD};
    }); // -3 << 2
    int32_t leak = 0;
    auto before = qx::platform::now_ms();
    // A null first out-pointer is accepted. The average of ten equal readings of -12 is -12.
    ASSERT_EQ(uz_pifoc_leakage(b.instr, nullptr, &leak), 0);
    EXPECT_EQ(leak, -12);
    // The readings are spaced out on the virtual clock, at least 360 ms in all.
    EXPECT_GE(qx::platform::now_ms() - before, 360);
    auto req = b.requests();
    // Thirteen frames. The first and third set the PC ADC with first argument 1 and then 0, so
    // their checksums differ by one (0xA6, 0xA5).
    ASSERT_EQ(req.size(), 13u);
    EXPECT_EQ(req[0], (Bytes{7, 47, 1, 2, 1, 0x02, 0x71, 0xA6}));
    EXPECT_EQ(req[2], (Bytes{7, 47, 0, 2, 1, 0x02, 0x71, 0xA5}));
}

TEST(BoardInit, OpenFailuresAndRegistration)
{
    // A bare slot, not a LinkedBoard, so ur_initUZ can be driven into its failures.
    sys_info_t &r = sysInfo[1];
    r.instrHandle = QX_INVALID_HANDLE;
    r.instrBdType = 2;
    // Board type 2 is refused before anything is opened.
    EXPECT_EQ(ur_initUZ(&r), ERR_WRONG_INSTR_BOARD);
    r.instrBdType = 1;
    char missing[] = "/nonexistent/tty";
    r.instrComm = missing;
    ASSERT_EQ(dev_init_cntrl(1), 0);
    CapturedMessages m;
    // The path does not exist: the result is ERR_UZ_COMM, the message names the serial layer's
    // error, and the handle stays invalid.
    EXPECT_EQ(ur_initUZ(&r), ERR_UZ_COMM);
    EXPECT_EQ(m.text(), "ur_initUZ: error initializing /nonexistent/tty: ERR_CANT_OPEN_SERIAL\n");
    EXPECT_EQ(r.instrHandle, QX_INVALID_HANDLE);
    // The path is a stack array, so it is only unset here, not freed.
    r.instrComm = nullptr;
    r.instrBdType = 0;
    dev_free_cntrl();

    qx_handle_t closed = QX_INVALID_HANDLE;
    // Closing an invalid handle, or through a null pointer, is refused.
    EXPECT_EQ(ur_closeUZ(&closed), ERR_INVALID_PARAM);
    EXPECT_EQ(ur_closeUZ(nullptr), ERR_INVALID_PARAM);

    LinkedBoard b(Family::ftp);
    const qx_handle_t h = b.instr->instrHandle;
    EXPECT_TRUE(dev_is_registered(h));
    sio_state_t s{};
    ASSERT_EQ(sio_get_state(h, &s), 0);
    // The port is opened at 38400 baud, without outgoing XON/XOFF, with RTS used as handshake.
    EXPECT_EQ(s.BaudRate, 38400u);
    EXPECT_EQ(s.fOutX, 0);
    EXPECT_EQ(s.fRtsControl, SIO_RTS_CONTROL_HANDSHAKE);
    // and the line itself: no software flow in either direction, writes not held for CTS
    const qx::sim::LineFlags f = b.emu.line_flags();
    EXPECT_FALSE(f.ixon);
    EXPECT_FALSE(f.ixoff);
    EXPECT_FALSE(f.crtscts);
    EXPECT_EQ(ur_closeUZ(&b.instr->instrHandle), 0);
    // Closing clears the caller's handle and unregisters the port from the device thread.
    EXPECT_EQ(b.instr->instrHandle, QX_INVALID_HANDLE);
    EXPECT_FALSE(dev_is_registered(h));

    // With the device thread already stopped the port is still closed.
    LinkedBoard c(Family::tvr, 1);
    dev_free_cntrl();
    // With no device thread running, the port is still closed and the handle cleared, so the
    // destructor skips its own close.
    EXPECT_EQ(ur_closeUZ(&c.instr->instrHandle), 0);
    EXPECT_EQ(c.instr->instrHandle, QX_INVALID_HANDLE);
}

TEST(BoardInit, TheBoardRefusesACorruptRequest)
{
    LinkedBoard b(Family::xrtv);
    // A request whose checksum is wrong is answered with NAK each time it is sent.
    uint8_t frame[UZ_FRAME_SIZE] = {2, 31, 0};
    CapturedMessages m;
    // This time the frame goes out with its zero checksum unchanged, and each of the three sends
    // gets a NAK.
    EXPECT_EQ(ur_writeUZ(&b.instr->instrHandle, 3, frame, 1, 1), ERR_UZ_RECV_FAILED);
    EXPECT_EQ(m.text(), "ur_writeUZ failed: cmd=UZ1_SW_VERSION_CMD\n");
    auto f = b.emu.frames();
    // Six recorded frames: each request followed by the board's NAK, 2, 0xFE, 0xFE.
    ASSERT_EQ(f.size(), 6u);
    for (std::size_t k = 0; k < f.size(); k += 2) {
        EXPECT_EQ(f[k].bytes, (Bytes{2, 31, 0}));
        EXPECT_EQ(f[k + 1].bytes, (Bytes{2, 0xFE, 0xFE}));
    }
    // And with its checksum the same request is answered.
    uint8_t v = 0;
    EXPECT_EQ(uz_sw_version(b.instr, &v), 0);
    EXPECT_EQ(v, 14);
}

} // namespace
