// A reply that comes after the host stopped waiting for it must never answer the next
// request, on any request/reply link: each device answers one request late, then every
// later request must get its own answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "board_fixture.h"
#include "control.h"
#include "light/light_paths.h"
#include "motion_fixture.h"
#include "qx/position.h"
#include "readout_emulator.h"
#include "serial_emulator.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace {

using namespace qx::test;
using qx::sim::ReadoutEmulator;
using qx::sim::ReadoutFault;
using qx::sim::ReadoutKind;
using qx::sim::SerialFault;

// How long the emulator waits for a late reply to go out (real time).
constexpr int kSentWaitMs = 20000;

// One link: a device whose answers name a value the test sets.
class Link {
  public:
    // Each case builds its link through a std::unique_ptr<Link>, so the virtual destructor is what
    // lets the derived destructors close their ports when a case ends.
    virtual ~Link() = default;
    // The device's answers name v from now on.
    virtual void set_answer(int v) = 0;
    // The next reply comes after the host's time-out for it.
    virtual void make_next_reply_late() = 0;
    // Blocks for up to kSentWaitMs of real time until the device has sent its one late reply.
    // Asking again only after that puts the stale bytes on the line before the next request, so
    // the later asks really test that they are ignored rather than passing because nothing was
    // there yet.
    virtual bool wait_late_sent() = 0;
    // Every reply is lost from now on, until clear_faults.
    virtual void silence_every_reply() = 0;
    // Ends any fault, standing or pending, so the next request is answered normally again.
    virtual void clear_faults() = 0;
    // One request: 0 and the value the answer named, or the failure.
    virtual int ask(int &value) = 0;
};

// The host's time-outs pass on a virtual clock; the device gets a real moment to
// answer before they do.
struct Clocked {
    // Declared before use, so the clock exists when ScopedClock takes a reference to it and is
    // destroyed only after ScopedClock has let it go.
    qx::platform::VirtualClock vc;
    qx::platform::ScopedClock use{vc};
    Clocked() { vc.set_real_grace(std::chrono::milliseconds(500)); }
};

// Bases are built before members, so Clocked puts the virtual clock in place before board_ is
// built and its link opened.
class BoardLink : public Link, Clocked {
  public:
    void set_answer(int v) override
    {
        // swVersion is one byte, so answers above 255 would wrap; the tests use only 11 to 44.
        board_.emu.with_state([v](qx::sim::BoardState &s) { s.swVersion = static_cast<uint8_t>(v); });
    }
    // The first byte of a board answer may take 10 s.  (Through the control channel,
    // as a host developer would ask for it.)
    void make_next_reply_late() override
    {
        std::string reply;
        EXPECT_TRUE(qx::sim::control_command(board_.emu, "fault late 10000", reply));
        EXPECT_EQ(reply, "ok\n");
    }
    // 1 is the number of late replies to wait for: the single one make_next_reply_late asked for.
    bool wait_late_sent() override { return board_.emu.wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { board_.emu.set_standing_fault(qx::sim::Fault::silence); }
    void clear_faults() override { board_.emu.clear_faults(); }
    int ask(int &value) override
    {
        uint8_t v = 0;
        const int rc = uz_sw_version(board_.instr, &v);
        value = v;
        return rc;
    }

  private:
    // Built after the Clocked base, so every exchange on this board already runs on the virtual
    // clock.
    LinkedBoard board_{Family::xrtv};
};

class WaveMonitorLink : public Link, Clocked {
  public:
    WaveMonitorLink() { EXPECT_EQ(wm_comm_open_fd(&h_, emu_.port_path().c_str()), 0); }
    ~WaveMonitorLink() override { wm_comm_close(&h_); }
    // The answer is not kept in the emulator: ask sends v_ in the request and the device echoes
    // it, so a stale reply carries the older request's number and cannot match the new one.
    void set_answer(int v) override { v_ = v; }
    void make_next_reply_late() override { EXPECT_TRUE(emu_.control("fault late 10000")); }
    bool wait_late_sent() override { return emu_.wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { emu_.set_standing_fault(SerialFault::silence); }
    void clear_faults() override { emu_.clear_faults(); }
    // "RR=" answers the two numbers asked.
    int ask(int &value) override
    {
        int32_t a = 0, b = 0;
        // Both numbers asked are v_; only the first is compared.
        const int rc = wm_read_rr(h_, v_, v_, &a, &b);
        value = a;
        return rc;
    }

  private:
    qx::sim::WaveMonitorEmulator emu_;
    sio_handle_t h_ = INVALID_HANDLE_VALUE;
    int v_ = 0;
};

class TempLink : public Link, Clocked {
  public:
    TempLink() { EXPECT_EQ(temp_comm_open(&h_, emu_.port_path().c_str()), 0); }
    ~TempLink() override { temp_comm_close(&h_); }
    void set_answer(int v) override
    {
        // PV is kept as text such as "22.0"; ask parses it back with atoi, which stops at the dot
        // and gives 22.
        emu_.with_state([v](qx::sim::TempState &s) { s.values["PV"] = std::to_string(v) + ".0"; });
    }
    void make_next_reply_late() override { emu_.inject(SerialFault::late, 10000); }
    bool wait_late_sent() override { return emu_.wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { emu_.set_standing_fault(SerialFault::silence); }
    void clear_faults() override { emu_.clear_faults(); }
    int ask(int &value) override
    {
        // The buffer holds the key going out and the answer coming back, so value is parsed from
        // text after the call.
        char text[TEMP_STR_MAX_LEN] = "PV";
        const int rc = temp_comm_write(h_, text, 2, TEMP_READ);
        value = std::atoi(text);
        return rc;
    }

  private:
    qx::sim::TempEmulator emu_;
    sio_handle_t h_ = INVALID_HANDLE_VALUE;
};

class LlcLink : public Link, Clocked {
  public:
    // emu_ is declared before port_, so it exists when port_ copies its path. port_ has to live as
    // long as rec_, because rec_.llcInstrComm points into its buffer.
    explicit LlcLink(int type) : emu_(type), port_(emu_.port_path())
    {
        rec_.llcInstrType = type;
        rec_.llcInstrHandle = INVALID_HANDLE_VALUE;
        rec_.llcInstrComm = port_.data();
        EXPECT_EQ(vane_llc_open(&rec_), 0);
        // ask and make_next_reply_late need the host's time-out: multiplied by 1000, it becomes
        // the late delay, so the reply is held for exactly as long as the host waits.
        EXPECT_EQ(sio_get_timeout(rec_.llcInstrHandle, &timeout_s_), 0);
    }
    ~LlcLink() override { vane_llc_close(&rec_); }
    void set_answer(int v) override
    {
        emu_.with_state([v](qx::sim::LlcState &s) { s.position = v; });
    }
    void make_next_reply_late() override { emu_.inject(SerialFault::late, timeout_s_ * 1000); }
    bool wait_late_sent() override { return emu_.wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { emu_.set_standing_fault(SerialFault::silence); }
    void clear_faults() override { emu_.clear_faults(); }
    // "F" answers the position.
    int ask(int &value) override
    {
        // -1 matches none of the answers the tests set, so a reply that fails to parse cannot pass
        // as a right one.
        value = -1;
        const int rc = vane_llc_send(&rec_, "F");
        // If the send fails, no reply is read and the send's code is returned.
        return rc != 0 ? rc : vane_llc_reply(&rec_, "F", &value);
    }

  private:
    qx::sim::LlcEmulator emu_;
    std::string port_;
    sys_info_t rec_{};
    int timeout_s_ = 0;
};

// Not Clocked: MotionRig has its own clock, and its real grace is set before setup opens the link.
class MotionLink : public Link {
  public:
    MotionLink()
    {
        rig_.clock.set_real_grace(std::chrono::milliseconds(500));
        EXPECT_EQ(rig_.setup(), 0);
        // Without a controller timeout_s_ stays 0, and ask returns ERR_MC_NOT_AVAIL on every call.
        if (rig_.mci()) {
            EXPECT_EQ(sio_get_timeout(rig_.mci()->handle, &timeout_s_), 0);
        }
    }
    // The answer is the TSTAGE configuration's major number, which ask parses back out of the RC
    // reply.
    void set_answer(int v) override { rig_.emu->set_config("TSTAGE", static_cast<uint16_t>(v), 1); }
    void make_next_reply_late() override { rig_.emu->inject(qx::sim::MotionFault::late, timeout_s_ * 1000); }
    bool wait_late_sent() override { return rig_.emu->wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { rig_.emu->set_standing_fault(qx::sim::MotionFault::silence); }
    void clear_faults() override { rig_.emu->clear_faults(); }
    // "RC" answers the configuration's name and version.
    int ask(int &value) override
    {
        value = -1;
        if (!rig_.mci())
            return ERR_MC_NOT_AVAIL;
        int rc = mc_nova_send(rig_.mci(), "RC ");
        if (rc != 0)
            return rc;
        // One byte more than the longest line for the terminator; length goes in as the buffer
        // size.
        char line[MC_NOVA_LINE_MAX + 1];
        int length = sizeof line;
        char code[3] = "RC";
        rc = mc_nova_recv(rig_.mci(), line, &length, 1, code, &rig_.mci()->state);
        char name[32];
        unsigned major = 0, minor = 0;
        // value is set only when the name and both numbers parse; otherwise it stays -1 even if rc
        // is 0, and the test's value check fails.
        if (rc == 0 && std::sscanf(line, "RC %31s %u %u", name, &major, &minor) == 3)
            value = static_cast<int>(major);
        return rc;
    }

  private:
    MotionRig rig_;
    int timeout_s_ = 0;
};

class ReadoutLink : public Link, Clocked {
  public:
    explicit ReadoutLink(ReadoutKind kind) : emu_(kind)
    {
        sb_resetCal(&r_);
        r_.posPort = QX_INVALID_HANDLE;
        r_.posInstrType = kind == ReadoutKind::qdi    ? PI_QDI
                          : kind == ReadoutKind::heid ? PI_HEID
                                                      : PI_METRONICS;
        // posInstrDevice points at the emulator's path; the destructor clears it again before emu_
        // is destroyed.
        r_.posInstrDevice = const_cast<char *>(emu_.port_path().c_str());
        const int rc = kind == ReadoutKind::qdi    ? pi_qdi_open(&r_)
                       : kind == ReadoutKind::heid ? pi_heid_open(&r_)
                                                   : pi_metronics_open(&r_);
        EXPECT_EQ(rc, 0);
    }
    ~ReadoutLink() override
    {
        // Only a port the open call actually set is closed.
        if (r_.posPort != QX_INVALID_HANDLE)
            sio_close(&r_.posPort);
        r_.posInstrDevice = nullptr;
    }
    void set_answer(int v) override
    {
        // Both the count and the millimetre value are set, so each of the three kinds answers v.
        emu_.set_count(v);
        emu_.set_mm(v);
    }
    // Every reply line is read within the port's standard 2 s.
    void make_next_reply_late() override { emu_.inject(ReadoutFault::late, 2000); }
    bool wait_late_sent() override { return emu_.wait_late_sent(1, kSentWaitMs); }
    void silence_every_reply() override { emu_.set_standing_fault(ReadoutFault::silence); }
    void clear_faults() override { emu_.clear_faults(); }
    int ask(int &value) override
    {
        value = -1;
        switch (emu_.kind()) {
        case ReadoutKind::qdi: {
            int count = 0, status = 0;
            const int rc = pi_qdi_pos(&r_, &count, &status);
            value = count;
            // A nonzero status from the device counts as a failed request even when the exchange
            // itself worked.
            return rc != 0 ? rc : status;
        }
        case ReadoutKind::heid: {
            double mm = 0;
            int status = 0;
            const int rc = pi_heid_pos(&r_, &mm, &status);
            // A non-finite reading becomes -1; otherwise it is rounded, so 33.0 mm gives 33.
            value = std::isfinite(mm) ? static_cast<int>(std::lround(mm)) : -1;
            return rc != 0 ? rc : status;
        }
        case ReadoutKind::metronics: {
            double mm = 0;
            const int rc = pi_metronics_pos(&r_, &mm);
            value = std::isfinite(mm) ? static_cast<int>(std::lround(mm)) : -1;
            return rc;
        }
        }
        // Reached only for a kind outside the three handled above.
        return ERR_INVALID_PARAM;
    }

  private:
    ReadoutEmulator emu_;
    sys_info_t r_{};
};

// Every request/reply link.
struct Case {
    const char *link;
    std::function<std::unique_ptr<Link>()> make;
};
// Each test builds a fresh link from every row, so a fault left over from one case never reaches
// the next.
const Case cases[] = {
    {"instrument board", [] { return std::make_unique<BoardLink>(); }},
    {"wave monitor", [] { return std::make_unique<WaveMonitorLink>(); }},
    {"temperature controller", [] { return std::make_unique<TempLink>(); }},
    {"LLC instrument", [] { return std::make_unique<LlcLink>(SB_LLC_DD100MC); }},
    {"MicroVane LLC instrument", [] { return std::make_unique<LlcLink>(SB_LLC_DD100MC_B); }},
    {"serial motion controller", [] { return std::make_unique<MotionLink>(); }},
    {"QDI", [] { return std::make_unique<ReadoutLink>(ReadoutKind::qdi); }},
    {"Heidenhain", [] { return std::make_unique<ReadoutLink>(ReadoutKind::heid); }},
    {"Metronics", [] { return std::make_unique<ReadoutLink>(ReadoutKind::metronics); }},
};

// 11 first proves the link works at all. 22 is asked with its reply held past the time-out, so
// that ask must fail. Then 33 and 44 must each come back as themselves: the first of them is the
// one a stale 22 would answer, and the second checks the link stays in step afterwards.
TEST(LateReply, NeverAnswersTheNextRequest)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        // Captures the messages the link prints for its failed exchange, so they do not reach the
        // test output.
        CapturedMessages quiet;
        auto link = c.make();
        int got = 0;
        link->set_answer(11);
        ASSERT_EQ(link->ask(got), 0);
        ASSERT_EQ(got, 11);
        link->set_answer(22);
        link->make_next_reply_late();
        EXPECT_NE(link->ask(got), 0) << "the answer came after the time-out";
        // An ASSERT, because if the late reply never goes out the asks that follow would prove
        // nothing.
        ASSERT_TRUE(link->wait_late_sent());
        for (int v : {33, 44}) {
            link->set_answer(v);
            EXPECT_EQ(link->ask(got), 0);
            EXPECT_EQ(got, v) << "each request gets its own answer";
        }
    }
}

TEST(StandingFault, EveryReplyIsLostUntilCleared)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        CapturedMessages quiet;
        auto link = c.make();
        int got = 0;
        link->set_answer(11);
        link->silence_every_reply();
        // Two failed asks in a row show the fault is not used up by one reply, unlike the late
        // fault.
        EXPECT_NE(link->ask(got), 0);
        EXPECT_NE(link->ask(got), 0) << "a standing fault stays";
        link->clear_faults();
        // A new answer after clearing, so a reply still left over from the silenced asks
        // (answering 11) cannot pass.
        link->set_answer(22);
        EXPECT_EQ(link->ask(got), 0);
        EXPECT_EQ(got, 22);
    }
}

} // namespace
