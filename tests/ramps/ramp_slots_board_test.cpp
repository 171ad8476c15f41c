// The slot step of ramp loading against the instrument board emulator, through the
// real serial link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_emulator.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramp_set_fixture.h"
#include "serial/uz_commands.h"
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
    BoardLink(qx::test::RampSetFixture &f, Family family, int board)
        : emu(family), rec(f.rec), ops_(qx::ramps::BoardSlotOps{uz_ramp_request, uz_ramp_delete})
    {
        rec.instrBdType = board;
        const std::string &port = emu.port_path();
        rec.instrComm = static_cast<char *>(u_malloc_hook(port.size() + 1));
        std::memcpy(rec.instrComm, port.c_str(), port.size() + 1);
        rec.instrHandle = QX_INVALID_HANDLE;
        ok = dev_init_cntrl(1) == 0 && ur_initUZ(&rec) == 0;
    }
    ~BoardLink()
    {
        if (rec.instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&rec.instrHandle);
        dev_free_cntrl();
        u_free_hook(rec.instrComm);
        rec.instrComm = nullptr;
        emu.stop();
    }
    // The slots named in the RAMP_DELETE frames the host sent, and the number of
    // RAMP_REQUEST frames.
    std::vector<int> deleted_slots() const
    {
        const int code = qx::serial::command_code(emu.family(), "RAMP_DELETE");
        std::vector<int> slots;
        for (const Bytes &b : emu.host_frames())
            if (b.size() > 2 && b[1] == code)
                slots.push_back(b[2]);
        return slots;
    }
    int requests() const
    {
        const int code = qx::serial::command_code(emu.family(), "RAMP_REQUEST");
        int n = 0;
        for (const Bytes &b : emu.host_frames())
            n += b.size() > 1 && b[1] == code;
        return n;
    }

    BoardEmulator emu;
    sys_info_t &rec;
    bool ok = false;

  private:
    qx::ramps::ScopedBoardSlotOps ops_;
};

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
        link.emu.with_state([](qx::sim::BoardState &s) {
            s.slots[3].complete = true;
            s.slots[7].complete = true;
        });
        write_ramp(f.file("a.b12345"), swli_header());
        CapturedMessages messages;
        ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
        EXPECT_EQ(link.deleted_slots(), c.slots);
        EXPECT_EQ(link.requests(), 0);
        EXPECT_TRUE(link.emu.state().slots.empty());
        EXPECT_EQ(f.rec.rampInfo[0].instrSlot, RR_NO_SLOT);
    }
}

TEST(RampSlotsOnBoard, KeptRampsAreFoundByIdAndOthersDeleted)
{
    qx::test::RampSetFixture f;
    qx::test::ScopedEnv keep("KEEP_RAMPS_LOADED_IN_INSTR", "1");
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
    // Slots 1 and 4 hold ramps 2 and 1 of the set, slot 6 a ramp 40 the set lacks.
    link.emu.with_state([](qx::sim::BoardState &s) {
        s.rampRequest.fill(255);
        s.rampRequest[1] = 2;
        s.rampRequest[4] = 1;
        s.rampRequest[6] = 40;
    });
    write_ramp(f.file("a.b12345"), swli_header(6));
    write_ramp(f.file("b.b12345"), swli_header(8));
    write_ramp(f.file("c.b12345"), swli_header(10));
    CapturedMessages messages;
    ASSERT_EQ(rr_get_ramp_info(&f.rec), 0) << messages.text();
    EXPECT_EQ(link.requests(), 1);
    EXPECT_EQ(link.deleted_slots(), std::vector<int>{6});
    const uint8_t want_ids[12] = {255, 2, 255, 255, 1, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::memcmp(f.rec.instrRampIds, want_ids, 12), 0);
    ASSERT_EQ(f.rec.numRamps, 3);
    EXPECT_EQ(f.rec.rampInfo[0].instrSlot, 4); // a, ID 1
    EXPECT_EQ(f.rec.rampInfo[1].instrSlot, 1); // b, ID 2
    EXPECT_EQ(f.rec.rampInfo[2].instrSlot, RR_NO_SLOT);
    EXPECT_NE(messages.text().find("Ramp ID 1 already loaded in instr\nRamp ID 2 already loaded in instr\n"),
              std::string::npos);
}

TEST(RampSlotsOnBoard, RefusedDeleteEndsTheLoadingWithTheSetStored)
{
    qx::test::RampSetFixture f;
    BoardLink link(f, Family::xrtv, SB_BD_XRTV);
    ASSERT_TRUE(link.ok);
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

} // namespace
