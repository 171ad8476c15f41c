// The slot step of ramp loading against the instrument board emulator, through the
// real serial link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_emulator.h"
#include "devices/serial/uz_commands.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramp_set_fixture.h"
#include "test_support.h"

namespace {

using qx::serial::Family;
using qx::sim::BoardEmulator;
using qx::sim::Bytes;
using qx::test::CapturedMessages;
using qx::test::swli_header;
using qx::test::write_ramp;

// The fixture's record, linked to an emulated board of the given family, with the
// board link's own slot commands in place of the fixture's fake ones.
class BoardLink {
  public:
    // Binds the link to the fixture's record rather than a copy, so the code under test sees the
    // emulator's port. ops_ puts the link's own RAMP_REQUEST and RAMP_DELETE commands in the slot
    // table while the link lives.
    BoardLink(qx::test::RampSetFixture &f, Family family, int board)
        : emu(family), rec(f.rec), ops_(qx::ramps::BoardSlotOps{uz_ramp_request, uz_ramp_delete})
    {
        rec.instrBdType = board;
        const std::string &port = emu.port_path();
        // The port path is copied with its terminator (size + 1) into memory from the memory
        // hooks, because the destructor releases it with u_free_hook.
        rec.instrComm = static_cast<char *>(u_malloc_hook(port.size() + 1));
        std::memcpy(rec.instrComm, port.c_str(), port.size() + 1);
        // The handle starts invalid; the destructor closes the link only when it no longer holds
        // this value.
        rec.instrHandle = QX_INVALID_HANDLE;
        // Short-circuits: ur_initUZ is not tried when the controller fails to start. Each test
        // asserts ok before using the link.
        ok = dev_init_cntrl(1) == 0 && ur_initUZ(&rec) == 0;
    }
    // Tears down in reverse: link, then controller, then port string, then emulator. Every test
    // declares the fixture before the link, so the record is still alive here.
    ~BoardLink()
    {
        if (rec.instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&rec.instrHandle);
        dev_free_cntrl();
        u_free_hook(rec.instrComm);
        // Nulled so the fixture's record, which outlives the link, holds no freed pointer.
        rec.instrComm = nullptr;
        emu.stop();
    }
    // The slots named in the RAMP_DELETE frames the host sent, and the number of
    // RAMP_REQUEST frames.
    std::vector<int> deleted_slots() const
    {
        // Host frames are kept in the order sent, byte 1 the command code and byte 2 the slot.
        // Frames too short to name a slot are skipped, so tests can compare the exact deletion
        // sequence.
        const int code = qx::serial::command_code(emu.family(), "RAMP_DELETE");
        std::vector<int> slots;
        for (const Bytes &b : emu.host_frames())
            if (b.size() > 2 && b[1] == code)
                slots.push_back(b[2]);
        return slots;
    }
    // Frames are matched only on the command code at byte 1, since a request names no slot.
    int requests() const
    {
        const int code = qx::serial::command_code(emu.family(), "RAMP_REQUEST");
        int n = 0;
        for (const Bytes &b : emu.host_frames())
            n += b.size() > 1 && b[1] == code;
        return n;
    }

    BoardEmulator emu;
    // A reference to the fixture's record, so changes here and in the test are one record.
    sys_info_t &rec;
    bool ok = false;

  private:
    qx::ramps::ScopedBoardSlotOps ops_;
};

// Without KEEP_RAMPS_LOADED_IN_INSTR, loading asks the board nothing. It deletes slots 0 to 11 in
// order on both board families, and the one ramp ends with no slot.
TEST(RampSlotsOnBoard, WithoutKeepEverySlotIsDeleted)
{
    struct Case {
        Family family;
        int board;
        std::vector<int> slots;
    } cases[] = {
        {Family::xrtv, SB_BD_XRTV, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {Family::tvr, SB_BD_TVR, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board);
        qx::test::RampSetFixture f;
        BoardLink link(f, c.family, c.board);
        ASSERT_TRUE(link.ok);
        // Slots 3 and 7 hold completed ramps, so deletion must clear filled slots as well as empty
        // ones.
        link.emu.with_state([](qx::sim::BoardState &s) {
            s.slots[3].complete = true;
            s.slots[7].complete = true;
        });
        write_ramp(f.file("a.b12345"), swli_header());
        CapturedMessages messages;
        // On failure the captured messages are printed to explain it.
        ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
        EXPECT_EQ(link.deleted_slots(), c.slots);
        EXPECT_EQ(link.requests(), 0);
        EXPECT_TRUE(link.emu.state().slots.empty());
        EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    }
}

// With KEEP_RAMPS_LOADED_IN_INSTR set, one RAMP_REQUEST reads the board's ramp IDs. Slots whose ID
// matches a ramp of the set are kept and linked to that ramp, and only slot 6 (ID 40) is deleted.
TEST(RampSlotsOnBoard, KeptRampsAreFoundByIdAndOthersDeleted)
{
    qx::test::RampSetFixture f;
    qx::test::ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", "1");
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    // Slots 1 and 4 hold ramps 2 and 1 of the set, slot 6 a ramp 40 the set lacks.
    link.emu.with_state([](qx::sim::BoardState &s) {
        // Every slot not set below answers 255.
        s.rampRequest.fill(255);
        s.rampRequest[1] = 2;
        s.rampRequest[4] = 1;
        s.rampRequest[6] = 40;
    });
    write_ramp(f.file("a.b12345"), swli_header(6));
    write_ramp(f.file("b.b12345"), swli_header(8));
    write_ramp(f.file("c.b12345"), swli_header(10));
    CapturedMessages messages;
    // Files a, b and c carry ramp IDs 1, 2 and 3, per the comments below. ID 3 is on no slot, so c
    // stays unslotted.
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_EQ(link.requests(), 1);
    EXPECT_EQ(link.deleted_slots(), std::vector<int>{6});
    const uint8_t want_ids[12] = {255, 2, 255, 255, 1, 255, 255, 255, 255, 255, 255, 255};
    // After loading, instrRampIds keeps only the matched IDs: slot 6 reads 255 again once deleted.
    EXPECT_EQ(std::memcmp(f.rec.instrRampIds, want_ids, 12), 0);
    ASSERT_EQ(f.rec.numRamps, 3);
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, 4); // a, ID 1
    EXPECT_EQ(f.rec.rampInfo[1].instrSlot, 1); // b, ID 2
    EXPECT_EQ(f.rec.rampInfo[2].instrSlot, RR_NO_SLOT);
    // The messages follow ramp order, not slot order: ID 1 (slot 4) is reported before ID 2 (slot
    // 1).
    EXPECT_NE(messages.text().find("Ramp ID 1 already loaded in instr\nRamp ID 2 already loaded in instr\n"),
              std::string::npos);
}

// A refused RAMP_DELETE makes rr_get_ramp_info fail and report the error by name. The ramp set it
// already read stays stored.
TEST(RampSlotsOnBoard, RefusedDeleteEndsTheLoadingWithTheSetStored)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    // The first exchange is answered normally, so slot 0's delete goes through. The five refusals
    // after it fall on slot 1.
    link.emu.inject(qx::sim::Fault::none);
    link.emu.inject(qx::sim::Fault::nak);
    link.emu.inject(qx::sim::Fault::nak);
    link.emu.inject(qx::sim::Fault::nak);
    link.emu.inject(qx::sim::Fault::nak);
    link.emu.inject(qx::sim::Fault::nak);
    write_ramp(f.file("a.b12345"), swli_header());
    CapturedMessages messages;
    int rc = rr_get_ramp_info(&f.rec);
    EXPECT_NE(rc, 0);
    EXPECT_NE(messages.text().find(std::string("rr_ramp_delete failed: ") + u_error_name(rc) + "\n"),
              std::string::npos)
        << messages.text();
    EXPECT_EQ(f.rec.numRamps, 1);
    // Slot 0 went through; the step stopped at slot 1.
    const auto slots = link.deleted_slots();
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots.front(), 0);
    EXPECT_EQ(slots.back(), 1);
}

// A set of n ramps in memory (from the memory hooks: the fixture releases it), each of
// 100 points, with ramp IDs 20 + i.
void make_set(sys_info_t &rec, int n, int type = 0)
{
    // Allocated with the memory hooks so the fixture's release pairs with it; rampInfo and
    // numRamps must agree.
    rec.rampInfo = static_cast<rr_ramp_info_t *>(u_calloc_hook(size_t(n), sizeof(rr_ramp_info_t)));
    rec.numRamps = n;
    // Byte-wise fill: every board slot starts with no ramp ID.
    std::memset(rec.instrRampIds, RR_NO_SLOT, sizeof rec.instrRampIds);
    for (int i = 0; i < n; ++i) {
        rr_ramp_info_t &r = rec.rampInfo[i];
        r.hdr = swli_header();
        r.hdr.nPoints = 100;
        r.hdr.rampType = type;
        // Distinct IDs: ramp 12 gets ID 32, which the thirteenth-ramp test expects in its slot.
        r.hdr.rampID = 20 + i;
        r.hdr.rampTriple[0] = 1.0f;
        r.hdr.rampTriple[1] = 0.5f;
        r.hdr.rampTriple[2] = 0.25f;
        r.instrSlot = RR_NO_SLOT;
        r.data = static_cast<uint16_t *>(u_calloc_hook(100, sizeof(uint16_t)));
        // Ramp i's points start at 100 * i, so the board's copy shows which ramp was sent (ramp 12
        // starts at 1200).
        for (int j = 0; j < 100; ++j)
            r.data[j] = uint16_t(100 * i + j);
    }
}

// Slots named in the host's RAMP_LOAD frames.
std::vector<int> loaded_slots(const BoardEmulator &emu)
{
    // Same frame layout as deleted_slots: command code at byte 1, slot at byte 2.
    const int code = qx::serial::command_code(emu.family(), "RAMP_LOAD");
    std::vector<int> slots;
    for (const Bytes &b : emu.host_frames())
        if (b.size() > 2 && b[1] == code)
            slots.push_back(b[2]);
    return slots;
}

// With all 12 slots taken, the next load evicts the ramp whose lastStartTime is smallest. Here
// that is ramp 5, at 0 against 1000 to 1011 for the rest.
TEST(RampSlotsOnBoard, ThirteenthRampTakesTheOldestStartedSlot)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    make_set(f.rec, 13);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(rr_load_ramp(&f.rec, i), 0);
    EXPECT_EQ(link.emu.state().slots.size(), 12u);
    for (int i = 0; i < 12; ++i)
        f.rec.rampInfo[i].lastStartTime = 1000 + i;
    f.rec.rampInfo[5].lastStartTime = 0; // never started: goes first
    // Cleared so that only the thirteenth load's frames are counted.
    link.emu.clear_frames();
    ASSERT_EQ(rr_load_ramp(&f.rec, 12), 0);
    EXPECT_EQ(loaded_slots(link.emu), std::vector<int>{5});
    EXPECT_EQ(f.rec.rampInfo[12].instrSlot, 5);
    // The evicted ramp loses its slot. The slot takes the new ramp's ID 32 (20 + 12) and its first
    // point 1200 (100 * 12 + 0).
    EXPECT_EQ(f.rec.rampInfo[5].instrSlot, RR_NO_SLOT);
    EXPECT_EQ(f.rec.instrRampIds[5], 32);
    EXPECT_EQ(link.emu.state().slots.at(5).points.at(0), 1200);
}

// When the board refuses the download, rr_load_ramp fails and names the error. Neither the ramp
// nor the slot's ID records a slot.
TEST(RampSlotsOnBoard, FailedDownloadLeavesTheSlotFree)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    make_set(f.rec, 1);
    link.emu.inject(qx::sim::Fault::nak, 0);
    link.emu.inject(qx::sim::Fault::nak, 0);
    link.emu.inject(qx::sim::Fault::nak, 0);
    link.emu.inject(qx::sim::Fault::nak, 0);
    CapturedMessages messages;
    int rc = rr_load_ramp(&f.rec, 0);
    EXPECT_NE(rc, 0);
    EXPECT_NE(messages.text().find(std::string("rr_load_ramp failed: ") + u_error_name(rc) + "\n"),
              std::string::npos)
        << messages.text();
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    EXPECT_EQ(f.rec.instrRampIds[0], RR_NO_SLOT);
}

// The virtual clock makes waiting take no real time and the elapsed time exact. A wait polls
// RAMP_IDLE every 50 ms: 150 ms for three busy answers, 4000 / 50 = 80 polls over four seconds.
TEST(RampSlotsOnBoard, WaitEndsWithTheRampOrStopsIt)
{
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped(clock);
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    make_set(f.rec, 1);
    ASSERT_EQ(rr_load_ramp(&f.rec, 0), 0);

    // The board answers busy to three idle queries, then idle.
    link.emu.with_state([](qx::sim::BoardState &s) { s.busyIdleQueries = 3; });
    ASSERT_EQ(rr_ramp_start_index(&f.rec, 0), 0);
    // Starting a ramp stamps lastStartTime, the value slot eviction compares.
    EXPECT_GT(f.rec.rampInfo[0].lastStartTime, 0);
    auto start = clock.now();
    // The 4 is in seconds, as the 4000 ms timeout below shows.
    ASSERT_EQ(rr_wait_ramp_idle(&f.rec, 4), 0);
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(150)); // three busy answers
    EXPECT_EQ(link.emu.state().rampStops, 0);

    // -1 keeps the board busy, so the wait runs out and must stop the ramp once.
    link.emu.with_state([](qx::sim::BoardState &s) { s.busyIdleQueries = -1; });
    ASSERT_EQ(rr_ramp_start_slot(&f.rec, 0), 0);
    // Cleared so only this wait's idle polls are counted.
    link.emu.clear_frames();
    start = clock.now();
    EXPECT_EQ(rr_wait_ramp_idle(&f.rec, 4), ERR_RAMP_WAIT_TIMEOUT);
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(4000));
    const int idle = qx::serial::command_code(Family::xrtv, "RAMP_IDLE");
    int polls = 0;
    for (const Bytes &b : link.emu.host_frames())
        polls += b.size() > 1 && b[1] == idle;
    EXPECT_EQ(polls, 80);
    EXPECT_EQ(link.emu.state().rampStops, 1);
    EXPECT_EQ(link.emu.state().io.at(4240), 255);

    // No time at all still looks first: an idle board is not stopped.
    EXPECT_EQ(rr_wait_ramp_idle(&f.rec, 0), 0);
    EXPECT_EQ(link.emu.state().rampStops, 1);
    // An empty slot is refused by the board.
    EXPECT_NE(rr_ramp_start_slot(&f.rec, 7), 0);
    // A slot the board does not have is refused here, nothing sent.
    link.emu.clear_frames();
    // 12 is one past the last slot; both values are refused before anything is sent.
    for (int slot : {12, 200}) {
        SCOPED_TRACE(slot);
        qx::test::CapturedMessages m;
        EXPECT_EQ(rr_ramp_start_slot(&f.rec, slot), ERR_INVALID_RAMP_INDEX);
        EXPECT_EQ(m.text(),
                  "rr_ramp_start_slot: slot " + std::to_string(slot) + ": the XRTV board has 12 slots\n");
    }
    EXPECT_TRUE(link.emu.host_frames().empty());
}

// A TVR board scales the gain by the ramp's triple (1, 0.5, 0.25), so 2000 gives 2000, 1000, 500
// on the drive the mux selects. Each scaled value must lie in 0 to 4095, or nothing is sent and
// the stored gain stays.
TEST(RampGainOnBoard, ChannelGainsGoToTheSelectedDrive)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::tvr, SB_BD_TVR);
    ASSERT_TRUE(link.ok);
    make_set(f.rec, 2, 3);
    f.rec.rampInfo[1].hdr.rampType = 0;
    f.rec.curRampIndex = 0;
    f.rec.largeAperture = 1;
    f.rec.rampMux = 0;
    ASSERT_EQ(rr_setRampGain(&f.rec, 2000), 0);
    // Mux 0 with ramp type 3 sends the three values to the pzt drive and zeroes the large-aperture
    // drive.
    EXPECT_EQ(link.emu.state().pzt, (std::array<uint16_t, 3>{2000, 1000, 500}));
    EXPECT_EQ(link.emu.state().pzt3Ramp, (std::array<uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(f.rec.rampInfo[0].gain, 2000);

    CapturedMessages messages;
    link.emu.clear_frames();
    EXPECT_EQ(rr_setRampGain(&f.rec, 5000), ERR_PARAM_OUT_OF_RANGE);
    // 5000 * 1.0 exceeds 4095, so the call fails before any frame goes out.
    EXPECT_EQ(messages.text(), "rr_setRampGain: g[0]=5000 is out of range [0,4095]  gain=5000  t[0]=1.000\n");
    EXPECT_TRUE(link.emu.host_frames().empty());
    EXPECT_EQ(f.rec.rampInfo[0].gain, 2000);

    f.rec.curRampIndex = 1; // SWLI: (gain, 0, 0) to the large-aperture drive
    f.rec.rampMux = 1;
    ASSERT_EQ(rr_setRampGain(&f.rec, 700), 0);
    EXPECT_EQ(link.emu.state().pzt3Ramp, (std::array<uint16_t, 3>{700, 0, 0}));
    // Switching drive zeroes the other one, so only one drive carries gain.
    EXPECT_EQ(link.emu.state().pzt, (std::array<uint16_t, 3>{0, 0, 0}));
    f.rec.largeAperture = 0;
    messages.clear();
    // Mux 1 needs largeAperture, otherwise the call is refused.
    EXPECT_EQ(rr_setRampGain(&f.rec, 700), ERR_INVALID_PARAM);
    EXPECT_EQ(messages.text(), "rr_setRampGain: large aperture not available\n");
}

// On software version 14 the slope change is sent to the board as an update rate and the ramp
// keeps its slot. On version 11 the slot is deleted, so the next start must reload the ramp.
TEST(RampSlopeOnBoard, OldBoardsLoseTheSlotNewOnesTakeTheRate)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    make_set(f.rec, 1);
    ASSERT_EQ(rr_load_ramp(&f.rec, 0), 0);
    f.rec.curRampIndex = 0;
    f.rec.instrSwVersion = 14;
    ASSERT_EQ(rr_adjust_ramp_slope(&f.rec, 0, 2.0), 0);
    EXPECT_EQ(f.rec.rampInfo[0].hdr.updateRate, 64536);
    // The rate goes out high byte first: 0xFC * 256 + 0x18 = 64536, the value stored in the
    // header.
    EXPECT_EQ(link.emu.state().rampUpdateRate, (Bytes{0, 0xFC, 0x18}));
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, 0);

    f.rec.instrSwVersion = 11;
    ASSERT_EQ(rr_adjust_ramp_slope(&f.rec, 0, 0.5), 0);
    EXPECT_EQ(link.deleted_slots(), std::vector<int>{0});
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    EXPECT_EQ(f.rec.instrRampIds[0], RR_NO_SLOT);
    EXPECT_TRUE(link.emu.state().slots.empty());
}

} // namespace
