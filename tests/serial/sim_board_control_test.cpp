// The standalone emulator driven through its control channel, as a host developer
// drives it: the library on the other end of the line sees each fault and report.
// And the emulator's ramp playback on the qx clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "platform/clock.h"
#include "qx/calibration.h"
#include "qx/devthread.h"
#include "qx/serial.h"
#include "test_support.h"

namespace {

using qx::serial::Family;

// A child qx-sim-board: commands go to its standard input, its answers are read from
// the file its standard output goes to.
class Child {
  public:
    explicit Child(const char *family)
    {
        out_ = dir_.file("out");
        const std::string cmd =
            std::string(QX_SIM_BOARD_PROGRAM) + " --family " + family + " --exit-on-eof > " + out_;
        pipe_ = ::popen(cmd.c_str(), "w");
        if (pipe_)
            path_ = next_lines(1);
        if (!path_.empty())
            path_.pop_back();
    }
    ~Child()
    {
        if (pipe_)
            ::pclose(pipe_);
    }
    const std::string &path() const { return path_; }

    // Sends one command and gives its answer, up to and including "ok" or "error: ...".
    std::string command(const std::string &line)
    {
        std::fprintf(pipe_, "%s\n", line.c_str());
        std::fflush(pipe_);
        std::string answer;
        for (;;) {
            std::string l = next_lines(1);
            if (l.empty())
                return answer + "(no answer)";
            answer += l;
            if (l == "ok\n" || l.rfind("error: ", 0) == 0)
                return answer;
        }
    }

  private:
    // The next n lines of output (waiting up to about 5 s of real time for them).
    std::string next_lines(int n)
    {
        for (int tries = 0; tries < 5000; ++tries) {
            const std::string all = qx::test::read_file(out_);
            std::size_t end = read_;
            int found = 0;
            while (found < n) {
                const auto nl = all.find('\n', end);
                if (nl == std::string::npos)
                    break;
                end = nl + 1;
                ++found;
            }
            if (found == n) {
                std::string lines = all.substr(read_, end - read_);
                read_ = end;
                return lines;
            }
            // Real time: the test's virtual clock would let the child no time at all.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return "";
    }

    qx::test::TempDir dir_;
    std::string out_;
    std::string path_;
    std::size_t read_ = 0;
    FILE *pipe_ = nullptr;
};

// The library's instrument record linked to the child's line.
struct Linked {
    sys_info_t *instr = &sysInfo[2];
    std::string path;
    explicit Linked(Family f, const std::string &port) : path(port)
    {
        instr->instrBdType = qx::serial::board_of_family(f);
        instr->instrHandle = QX_INVALID_HANDLE;
        instr->instrComm = path.data();
        EXPECT_EQ(dev_init_cntrl(1), 0);
        EXPECT_EQ(ur_initUZ(instr), 0);
    }
    ~Linked()
    {
        if (instr->instrHandle != QX_INVALID_HANDLE)
            ur_closeUZ(&instr->instrHandle);
        dev_free_cntrl();
        instr->instrComm = nullptr;
        instr->instrBdType = 0;
    }
};

TEST(SimBoardControl, TheLibrarySeesEachFaultReportAndSetting)
{
    // A silent board costs a second of real time, not the ten of the first byte.
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock use(clock);
    qx::test::CapturedMessages messages;
    Child child("xrtv");
    ASSERT_FALSE(child.path().empty());
    Linked l(Family::xrtv, child.path());
    uint8_t v = 0;
    ASSERT_EQ(uz_sw_version(l.instr, &v), 0);

    struct FaultCase {
        const char *command;
        int rc;
    } faults[] = {
        {"fault checksum always", ERR_UZ_RECV_FAILED},
        {"fault nak always", ERR_UZ_RECV_FAILED},
        {"fault garble always", ERR_UZ_RECV_FAILED},
        {"fault wrong-code always", ERR_UZ_RECV_FAILED},
        {"fault oversize 60 always", ERR_UZ_RECV_FAILED},
        {"fault drop", ERR_UZ_RECV_TIMEOUT},
        {"fault silence", ERR_UZ_RECV_TIMEOUT},
        {"fault unsolicited 2", 0}, // skipped by the reader
        {"fault slow 5", 0},        // within the time between bytes
    };
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(child.command(c.command), "ok\n");
        EXPECT_EQ(uz_sw_version(l.instr, &v), c.rc);
        ASSERT_EQ(child.command("clear"), "ok\n");
        ASSERT_EQ(ur_flushUZ(&l.instr->instrHandle), 0);
        EXPECT_EQ(uz_sw_version(l.instr, &v), 0) << "cleared";
    }

    // reports now, and reports the board sends on its own after a move
    int kind = -1, position = -1;
    ASSERT_EQ(child.command("report zoom 3"), "ok\n");
    EXPECT_EQ(uz_read_position_report(l.instr, &kind, &position), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(position, 2);
    ASSERT_EQ(child.command("report turret 5"), "ok\n");
    EXPECT_EQ(uz_read_position_report(l.instr, &kind, &position), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(position, 4);
    ASSERT_EQ(uz_turretpos_report(l.instr, 1), 0);
    ASSERT_EQ(uz_motor_move(l.instr, 0, 0, 4), 0);
    EXPECT_EQ(uz_read_position_report(l.instr, &kind, &position), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(position, 3);

    // identity, readings and the board's error number
    ASSERT_EQ(child.command("set serial 4711"), "ok\n");
    ASSERT_EQ(child.command("set p12 99"), "ok\n");
    ASSERT_EQ(child.command("set syserr 7"), "ok\n");
    uint32_t serial = 0;
    EXPECT_EQ(uz_ee_serial_read(l.instr, &serial), 0);
    EXPECT_EQ(serial, 4711u);
    EXPECT_EQ(uz_adc_p12_read(l.instr, &v), 0);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(uz_syserr(l.instr, &v), 0);
    EXPECT_EQ(v, 7);

    // the frame record
    ASSERT_EQ(child.command("frames clear"), "ok\n");
    ASSERT_EQ(uz_sw_version(l.instr, &v), 0);
    EXPECT_EQ(child.command("frames"), "> 02 1F 1F\n< 03 1F 0E 2D\nok\n");

    EXPECT_EQ(child.command("report dial 1"), "error: no report dial on this board\n");
    EXPECT_EQ(child.command("fault sideways"), "error: unknown fault sideways\n");
    EXPECT_EQ(child.command("set camera 300"), "error: value out of range for camera\n");

    // the line going down is seen too
    ASSERT_EQ(child.command("fault disconnect"), "ok\n");
    EXPECT_NE(uz_sw_version(l.instr, &v), 0);
}

TEST(SimBoardControl, WandReportsOfATvrBoard)
{
    Child child("tvr");
    ASSERT_FALSE(child.path().empty());
    Linked l(Family::tvr, child.path());
    int kind = -1, value = -1;
    ASSERT_EQ(child.command("report fkey 8"), "ok\n");
    EXPECT_EQ(uz_read_tvr_event(l.instr, &kind, &value), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(value, 8);
    ASSERT_EQ(child.command("report ringspot 1"), "ok\n");
    EXPECT_EQ(uz_read_tvr_event(l.instr, &kind, &value), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(value, 1);
}

// A started ramp plays for its play time on the qx clock: the board is busy, the
// scanner follows the points, then the board is idle with the scanner on the last
// point.
TEST(BoardPlayback, AStartedRampPlaysOnTheQxClock)
{
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock use(clock);
    qx::test::LinkedBoard b(Family::xrtv);
    rr_ramp_hdr_t h{};
    h.nPoints = 600;             // two blocks
    h.updateRate = 65536 - 4000; // one point a millisecond
    std::vector<uint16_t> points(600);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<uint16_t>(1000 + i);
    ASSERT_EQ(uz_download_ramp(b.instr, 3, &h, points.data()), 0);
    EXPECT_FALSE(b.emu.ramp_playing());

    const auto started = clock.now();
    ASSERT_EQ(uz_start_ramp(b.instr, 3), 0);
    uint8_t idle = 1;
    EXPECT_EQ(uz_ramp_idle(b.instr, &idle), 0);
    EXPECT_EQ(idle, 0);
    EXPECT_EQ(uz_start_ramp(b.instr, 3), ERR_RAMP_BUSY);
    const uint16_t first = b.emu.scanner_position();
    EXPECT_GE(first, 1000);
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(b.emu.scanner_position(), first + 250);

    // a host waiting for the end polls until the board is idle
    int polls = 0;
    while (uz_ramp_idle(b.instr, &idle) == 0 && idle == 0 && polls < 1000) {
        qx::platform::sleep_ms(10);
        ++polls;
    }
    EXPECT_EQ(idle, 1);
    // idle once the 600 points have played, give or take the last poll's pause
    EXPECT_GE(clock.now() - started, std::chrono::milliseconds(600));
    EXPECT_LE(clock.now() - started, std::chrono::milliseconds(700));
    EXPECT_EQ(b.emu.scanner_position(), 1599);
    EXPECT_EQ(uz_start_ramp(b.instr, 3), 0) << "idle again";

    // an aborted ramp stops where it was
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(uz_ramp_abort(b.instr), 0);
    const uint16_t held = b.emu.scanner_position();
    EXPECT_GE(held, 1100);
    EXPECT_LT(held, 1599);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(b.emu.scanner_position(), held);
    EXPECT_FALSE(b.emu.ramp_playing());
}

} // namespace
