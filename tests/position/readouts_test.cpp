// The serial readout drivers against their emulators over real pseudo-terminals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "qx/position.h"
#include "qx/serial.h"
#include "readout_emulator.h"
#include "test_support.h"

namespace {

using qx::platform::ScopedClock;
using qx::platform::VirtualClock;
using qx::sim::ReadoutEmulator;
using qx::sim::ReadoutFault;
using qx::sim::ReadoutKind;
using qx::test::CapturedMessages;

// The value the drivers leave in a reading's output when it fails; the tests compare against it
// exactly with EXPECT_EQ.
constexpr double inf = std::numeric_limits<double>::infinity();

// Maps an emulator kind to the record's instrument-type code, and is also the SCOPED_TRACE label.
// Any kind other than qdi or heid gives PI_METRONICS.
int kind_code(ReadoutKind k)
{
    return k == ReadoutKind::qdi ? PI_QDI : k == ReadoutKind::heid ? PI_HEID : PI_METRONICS;
}

// A record whose position instrument is an emulated readout, on a virtual clock.
struct LinkedReadout {
    // Member order matters. The clock is built before the ScopedClock that refers to it.
    // Destruction runs in reverse: the destructor body closes the port first, then the emulator
    // goes while the clock is still installed.
    VirtualClock vc;
    ScopedClock use{vc};
    ReadoutEmulator emu;
    sys_info_t r{};

    // The record starts with no held port, so the first open has nothing to close. The 107–109
    // re-open check depends on this.
    explicit LinkedReadout(ReadoutKind k) : emu(k)
    {
        vc.set_real_grace(std::chrono::milliseconds(100));
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
        r.posInstrType = kind_code(k);
        // posInstrDevice points into the emulator's path string. It is valid only while emu lives,
        // which is why the destructor clears it.
        r.posInstrDevice = const_cast<char *>(emu.port_path().c_str());
    }
    ~LinkedReadout()
    {
        // The port is closed only if an open succeeded; a failed or absent open leaves
        // QX_INVALID_HANDLE.
        if (r.posPort != QX_INVALID_HANDLE)
            sio_close(&r.posPort);
        r.posInstrDevice = nullptr;
    }
    int open()
    {
        // The driver is chosen from posInstrType, not from the emulator. The default branch
        // catches metronics.
        switch (r.posInstrType) {
        case PI_QDI:
            return pi_qdi_open(&r);
        case PI_HEID:
            return pi_heid_open(&r);
        default:
            return pi_metronics_open(&r);
        }
    }
};

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// itself holds, so only the difference between two calls means anything. If the directory can't be
// opened, it returns 0.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

TEST(Readouts, OpenSetsTheLineAndReopenReleasesTheHeldPort)
{
    struct Case {
        ReadoutKind kind;
        uint32_t baud;
        uint8_t bits, parity, outX;
    };
    // The line settings each driver must set: baud, data bits, parity and XON/XOFF output. Only
    // the heid line uses 7 bits, parity 2 and output flow control.
    const Case cases[] = {
        {ReadoutKind::qdi, 19200, 8, 0, 0},
        {ReadoutKind::heid, 2400, 7, 2, 1},
        {ReadoutKind::metronics, 115200, 8, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kind_code(c.kind));
        LinkedReadout link(c.kind);
        ASSERT_EQ(link.open(), 0);
        sio_state_t s{};
        ASSERT_EQ(sio_get_state(link.r.posPort, &s), 0);
        EXPECT_EQ(s.BaudRate, c.baud);
        EXPECT_EQ(s.ByteSize, c.bits);
        EXPECT_EQ(s.Parity, c.parity);
        EXPECT_EQ(s.fOutX, c.outX);
        EXPECT_EQ(link.r.posPortKind, kind_code(c.kind));
        // The count is taken with one port held. A second open that did not release it would leave
        // one more descriptor.
        const int fds = open_descriptors();
        ASSERT_EQ(link.open(), 0);
        EXPECT_EQ(open_descriptors(), fds) << "the held port is closed before the re-open";
    }
    // A device that is not there.
    sys_info_t r{};
    sb_resetCal(&r);
    r.posPort = QX_INVALID_HANDLE;
    r.posInstrType = PI_QDI;
    // A device path that cannot be opened gives ERR_CANT_OPEN_SERIAL and leaves posPort invalid.
    char missing[] = "/nonexistent/tty";
    r.posInstrDevice = missing;
    EXPECT_EQ(pi_qdi_open(&r), ERR_CANT_OPEN_SERIAL);
    EXPECT_EQ(r.posPort, QX_INVALID_HANDLE);
    // pi_qdi_open checks the record's instrument type before anything else: a heid record is
    // refused as a bad parameter. A null record gets its own code.
    r.posInstrType = PI_HEID;
    EXPECT_EQ(pi_qdi_open(&r), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_qdi_open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

TEST(Readouts, QdiStatusWordsAndTheOverflowClear)
{
    LinkedReadout link(ReadoutKind::qdi);
    ASSERT_EQ(link.open(), 0);
    int status = -1;
    // Initialisation sends a clear, a reset and one status query, in that order, and reports the
    // status it read.
    ASSERT_EQ(pi_qdi_init(&link.r, &status), 0);
    EXPECT_EQ(status, QDI_STAT_OK);
    EXPECT_EQ(link.emu.requests(), (std::vector<std::string>{"*CLS\n", "*RST\n", "R? 1,G\n"}));

    struct Case {
        uint32_t word;
        int status;
    };
    // Several words map to QDI_STAT_OK (0x300, 0x310, 0x000). Only the 0x040 word maps to
    // QDI_STAT_OVERFLOW, and it is the only case that triggers the clear line.
    const Case cases[] = {
        {0x300, QDI_STAT_OK},          {0x310, QDI_STAT_OK},           {0x000, QDI_STAT_OK},
        {0x100, QDI_STAT_NOT_STABLE},  {0x110, QDI_STAT_NO_REF_SIG},   {0x010, QDI_STAT_REF_SIG_ERR},
        {0x020, QDI_STAT_NO_MEAS_SIG}, {0x220, QDI_STAT_MEAS_SIG_ERR}, {0x080, QDI_STAT_VELOCITY},
        {0x040, QDI_STAT_OVERFLOW},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        // The count is set again on each pass, so the 151 check sees the count read this time.
        link.emu.set_count(-123456);
        link.emu.set_status_word(c.word);
        // Records are cleared so that requests() holds only this reading's lines.
        link.emu.clear_records();
        int count = 0;
        ASSERT_EQ(pi_qdi_pos(&link.r, &count, &status), 0);
        EXPECT_EQ(count, -123456);
        EXPECT_EQ(status, c.status);
        // Each reading is the count query, then the status query; an overflow status adds the
        // clear.
        std::vector<std::string> expected{"R? 1,M\n", "R? 1,G\n"};
        if (c.status == QDI_STAT_OVERFLOW)
            expected.push_back("WR 1,A,#H8\n");
        // The clear line needs no answer: wait for the emulator to have taken it.
        for (int i = 0; i < 200 && link.emu.requests().size() < expected.size(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(link.emu.requests(), expected);
    }
    // Across all ten cases exactly one clear reached the emulator, and it removed the 0x40 bit
    // from the emulator's status word.
    EXPECT_EQ(link.emu.state().overflowClears, 1);
    EXPECT_EQ(link.emu.state().statusWord & 0x40, 0u);
    // Names map status codes in range to their names. Values past either end, such as 10 and -1,
    // give QDI_STAT_UNKNOWN.
    EXPECT_STREQ(pi_qdi_stat_name(2), "QDI_STAT_NO_REF_SIG");
    EXPECT_STREQ(pi_qdi_stat_name(10), "QDI_STAT_UNKNOWN");
    EXPECT_STREQ(pi_qdi_stat_name(-1), "QDI_STAT_UNKNOWN");
}

TEST(Readouts, QdiFaultsAreCommunicationErrorsAndTheLinkRecovers)
{
    // Which reply carries the fault: 0 the count, 1 the status word.
    struct Case {
        ReadoutFault fault;
        int param;
        int reply;
    };
    // A garbled status word must fail the reading rather than pass as status 0, which would look
    // like a good reading.
    const Case cases[] = {
        {ReadoutFault::garble, 0, 1}, // a garbled status word is no status 0
        {ReadoutFault::garble, 0, 0},     {ReadoutFault::drop, 0, 1},       {ReadoutFault::silence, 0, 0},
        {ReadoutFault::silence, 0, 1},    {ReadoutFault::no_end, 100, 0},   {ReadoutFault::non_ascii, 0, 1},
        {ReadoutFault::error_text, 0, 1}, {ReadoutFault::empty_line, 0, 0}, {ReadoutFault::no_end, 85, 1},
    };
    LinkedReadout link(ReadoutKind::qdi);
    ASSERT_EQ(link.open(), 0);
    link.emu.set_count(42);
    for (const auto &c : cases) {
        // The label is the fault's enum value times ten plus the reply index; for example, a fault
        // with value 3 on the status word shows as 31.
        SCOPED_TRACE(static_cast<int>(c.fault) * 10 + c.reply);
        // One unfaulted reply is queued first, so the fault falls on the second reply, the status
        // word.
        if (c.reply == 1)
            link.emu.inject(ReadoutFault::none);
        link.emu.inject(c.fault, c.param);
        // count is preset to 7 so that any write on the failed reading shows.
        int count = 7, status = 0;
        const auto before = link.vc.now();
        EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), ERR_POS_INSTR_COMM);
        EXPECT_EQ(count, 7) << "no count is given on a failure";
        // Time-outs run on the virtual clock. The check bounds how much virtual time the driver
        // spent waiting on the bad reply.
        EXPECT_LE(link.vc.now() - before, std::chrono::seconds(5)) << "within the port's time-outs";
        // Whatever the fault left on the line is gone: the next reading is right.
        EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), 0);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(status, QDI_STAT_OK);
    }
    // A slow reply still arrives inside the time-outs; the device's pauses are real
    // time, not the host's.
    link.emu.inject(ReadoutFault::slow, 5);
    int count = 0, status = 0;
    const auto before = link.vc.now();
    EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(link.vc.now(), before) << "no emulator thread moves the host's clock";
}

// The slow fault splits a reply over real time: a read as soon as its first byte is
// there gets only the start, and the reply is recorded once its last byte is out.
TEST(Readouts, SlowReplyComesInPiecesInRealTime)
{
    // The driver is not opened here: the test opens the emulator's pseudo-terminal itself and
    // talks to it raw.
    LinkedReadout link(ReadoutKind::metronics);
    link.emu.set_mm(2.0);
    link.emu.inject(ReadoutFault::slow, 40);
    const int fd = ::open(link.emu.port_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    const auto before = link.vc.now();
    ASSERT_EQ(::write(fd, "KEY 1\n", 6), 6);
    // The full reply the emulator sends for 2.0 mm in millimetres, ending in CR LF.
    const std::string whole = ReadoutEmulator::metronics_text(2.0, false) + "\r\n";
    std::vector<std::size_t> reads;
    std::string got;
    // The loop reads until the whole reply has arrived, recording each read's size, so a split
    // reply shows as more than one read.
    while (got.size() < whole.size()) {
        pollfd p{fd, POLLIN, 0};
        // The poll has a 10-second real-time limit per piece; the test's 40 setting for the slow
        // fault has to fit inside it.
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
        reads.push_back(static_cast<std::size_t>(n));
        // At the first read only part of the reply is in, and the emulator must not yet have
        // recorded it: every record so far is from the host.
        if (reads.size() == 1) {
            EXPECT_LT(got.size(), whole.size()) << "the first read sees only the start";
            for (const auto &r : link.emu.records())
                EXPECT_TRUE(r.fromHost) << "recorded after its last byte";
        }
    }
    ::close(fd);
    EXPECT_EQ(got, whole);
    EXPECT_GT(reads.size(), 1u);
    EXPECT_EQ(link.vc.now(), before) << "no emulator thread moves the host's clock";
}

TEST(Readouts, QdiCloseAndClosedPort)
{
    LinkedReadout link(ReadoutKind::qdi);
    int count = 0, status = 0;
    // Before any open there is no port, so the reading is refused with ERR_NO_POSITION_INSTR
    // rather than a communication error.
    EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), ERR_NO_POSITION_INSTR);
    ASSERT_EQ(link.open(), 0);
    EXPECT_EQ(pi_qdi_close(&link.r), 0);
    // Close resets both the handle and posPortKind. A second close on the closed record still
    // returns 0.
    EXPECT_EQ(link.r.posPort, QX_INVALID_HANDLE);
    EXPECT_EQ(link.r.posPortKind, 0);
    EXPECT_EQ(pi_qdi_close(&link.r), 0);
}

TEST(Readouts, HeidReadingsAndFailedReadings)
{
    LinkedReadout link(ReadoutKind::heid);
    ASSERT_EQ(link.open(), 0);
    // The heid text form: sign, padding, then the value to three decimals.
    EXPECT_EQ(ReadoutEmulator::heid_text(12.345), "+  12.345");
    // The values cover negative, zero and four-digit readings, each parsed back to the same
    // double.
    for (double mm : {12.345, -0.5, 0.0, -1234.001}) {
        SCOPED_TRACE(mm);
        link.emu.set_mm(mm);
        link.emu.clear_records();
        double v = 0;
        int status = -1;
        ASSERT_EQ(pi_heid_pos(&link.r, &v, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_DOUBLE_EQ(v, mm);
        // Each heid reading is a single one-byte request.
        EXPECT_EQ(link.emu.requests(), std::vector<std::string>{"\x02"});
    }
    link.emu.set_mm(3.25);
    // Unlike qdi and metronics, a heid failure returns 0: the failure is reported as status 1,
    // with the value set to inf.
    const ReadoutFault faults[] = {ReadoutFault::error_text, ReadoutFault::empty_line,
                                   ReadoutFault::silence,    ReadoutFault::garble,
                                   ReadoutFault::no_end,     ReadoutFault::non_ascii};
    for (auto f : faults) {
        SCOPED_TRACE(static_cast<int>(f));
        CapturedMessages msgs;
        link.emu.inject(f);
        double v = 0;
        int status = 0;
        EXPECT_EQ(pi_heid_pos(&link.r, &v, &status), 0);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(v, inf);
        // Only a silent line has its message checked; the other faults' messages are not compared.
        if (f == ReadoutFault::silence) {
            EXPECT_EQ(msgs.text(), "heid_read_val() sio_read_data() failed\n");
        }
        // The reading after each fault is good again, so no fault leaves bytes on the line for the
        // next one.
        ASSERT_EQ(pi_heid_pos(&link.r, &v, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_DOUBLE_EQ(v, 3.25);
    }
}

TEST(Readouts, HeidThroughTheDispatchZeroesAndMoves)
{
    LinkedReadout link(ReadoutKind::heid);
    link.emu.set_mm(12.5);
    // The dispatch opens the instrument itself, with no separate open, and zeroes it: posZero
    // becomes the first reading, 12.5 mm.
    ASSERT_EQ(pi_dmiCtrl_initDmi(&link.r, 0), 0);
    EXPECT_DOUBLE_EQ(link.r.posZero, 12.5);
    link.emu.set_mm(13.0);
    double um = 0;
    // Readings are relative to the zero and scaled: (13.0 − 12.5) mm = 0.5 mm = 500 µm.
    ASSERT_EQ(pi_dmiCtrl_getPos(&link.r, PI_UNIT_MICROMETER, &um), 0);
    EXPECT_NEAR(um, 500, 1e-9);

    CapturedMessages msgs;
    link.emu.inject(ReadoutFault::error_text);
    // The dispatch turns heid status 1 into ERR_POS_INSTR_READ, sets the output to inf and prints
    // one line from each layer.
    EXPECT_EQ(pi_dmiCtrl_getPos(&link.r, PI_UNIT_MICROMETER, &um), ERR_POS_INSTR_READ);
    EXPECT_EQ(um, inf);
    EXPECT_EQ(msgs.text(), "pi_dmiCtrl::readPosHeid - pi_heid_pos status: 1\n"
                           "pi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");

    // After the instrument's close the next reading opens and zeroes it again,
    // instead of reading a closed port.
    ASSERT_EQ(pi_heid_close(&link.r), 0);
    // pi_heid_close clears posReady. The dispatch then re-opens and re-zeroes at the next reading,
    // so 14.0 mm reads as 0.
    EXPECT_EQ(link.r.posReady, 0);
    link.emu.set_mm(14.0);
    ASSERT_EQ(pi_dmiCtrl_getPos(&link.r, PI_UNIT_MICROMETER, &um), 0);
    EXPECT_NEAR(um, 0, 1e-9);
    EXPECT_DOUBLE_EQ(link.r.posZero, 14.0);
}

TEST(Readouts, MetronicsUnitsSignsAndFaults)
{
    LinkedReadout link(ReadoutKind::metronics);
    ASSERT_EQ(link.open(), 0);
    struct Reading {
        double mm;
        bool inches;
    };
    // Readings in inches are converted back to millimetres: −31.75 mm is sent as −1.2500 in and
    // 25.4 mm as 1 in. Both must come back within 1e-9 mm.
    for (const auto &c :
         {Reading{-31.75, true}, Reading{12.345, false}, Reading{-0.004, false}, Reading{25.4, true}}) {
        SCOPED_TRACE(ReadoutEmulator::metronics_text(c.mm, c.inches));
        link.emu.set_mm(c.mm, c.inches);
        link.emu.clear_records();
        double v = 0;
        ASSERT_EQ(pi_metronics_pos(&link.r, &v), 0);
        EXPECT_NEAR(v, c.mm, 1e-9);
        // Each metronics reading is the single request line "KEY 1".
        EXPECT_EQ(link.emu.requests(), std::vector<std::string>{"KEY 1\n"});
    }
    EXPECT_EQ(ReadoutEmulator::metronics_text(-31.75, true), "-1.2500 in");

    link.emu.set_mm(2.0);
    struct Fault {
        ReadoutFault fault;
        const char *text;
    };
    // Every fault returns ERR_POS_INSTR_COMM with the value set to inf and prints a message naming
    // its cause. A line with no end is cut off once it passes 79 characters.
    const Fault faults[] = {
        {ReadoutFault::error_text, "metronics_read_pos: received unexpected string \"ERR\"\n"},
        {ReadoutFault::empty_line, "metronics_read_pos: received empty string\n"},
        {ReadoutFault::silence, "metronics_read_pos: sio_read_data failed\n"},
        {ReadoutFault::no_end, "metronics_read_pos: received more than 79 chars\n"},
        {ReadoutFault::non_ascii, "metronics_read_pos: received non-ASCII character 0x181\n"},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.text);
        CapturedMessages msgs;
        link.emu.inject(f.fault);
        double v = 0;
        EXPECT_EQ(pi_metronics_pos(&link.r, &v), ERR_POS_INSTR_COMM);
        EXPECT_EQ(v, inf);
        EXPECT_EQ(msgs.text(), f.text);
        // Recovery reading: after each fault the next reading gives 2.0 again.
        ASSERT_EQ(pi_metronics_pos(&link.r, &v), 0);
        EXPECT_DOUBLE_EQ(v, 2.0);
    }
}

TEST(Readouts, DisconnectMidLineFailsAndStaysFailed)
{
    for (auto kind : {ReadoutKind::qdi, ReadoutKind::metronics}) {
        SCOPED_TRACE(kind_code(kind));
        LinkedReadout link(kind);
        link.emu.set_count(123456);
        link.emu.set_mm(123.456);
        ASSERT_EQ(link.open(), 0);
        link.emu.inject(ReadoutFault::disconnect);
        int count = 0, status = 0;
        double v = 0;
        CapturedMessages msgs;
        if (kind == ReadoutKind::qdi) {
            // After a disconnect, qdi fails on the first reading and again on the next; the port
            // stays failed.
            EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), ERR_POS_INSTR_COMM);
            EXPECT_EQ(pi_qdi_pos(&link.r, &count, &status), ERR_POS_INSTR_COMM);
        } else {
            EXPECT_EQ(pi_metronics_pos(&link.r, &v), ERR_POS_INSTR_COMM);
            EXPECT_EQ(v, inf);
        }
    }
}

TEST(Readouts, StandaloneProgramServesAControlledReadout)
{
    qx::test::TempDir dir;
    const std::string out = dir.file("out");
    // The program is started with its stdin as the pipe written below and its stdout in a file.
    // Its first output line is the path of the pseudo-terminal it serves.
    FILE *child = ::popen((std::string(QX_SIM_READOUT_PROGRAM) + " --kind heid > " + out).c_str(), "w");
    ASSERT_NE(child, nullptr);
    std::string text;
    // The program starts in the background, so the file is polled, about 1 ms a try for up to 2000
    // tries, until a whole first line is there.
    for (int i = 0; i < 2000 && text.find('\n') == std::string::npos; ++i) {
        text = qx::test::read_file(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string path = text.substr(0, text.find('\n'));
    ASSERT_FALSE(path.empty());
    // A control line setting the reading to −7.25 mm. The program answers "ok" once it is applied,
    // and the test waits for that before reading.
    std::fputs("mm -7.25\n", child);
    std::fflush(child);
    for (int i = 0; i < 2000 && qx::test::read_file(out).find("ok\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // No LinkedReadout here, so the test installs its own virtual clock and builds the record by
    // hand.
    VirtualClock vc;
    ScopedClock use(vc);
    sys_info_t r{};
    sb_resetCal(&r);
    r.posPort = QX_INVALID_HANDLE;
    r.posInstrType = PI_HEID;
    r.posInstrDevice = const_cast<char *>(path.c_str());
    ASSERT_EQ(pi_heid_open(&r), 0);
    double v = 0;
    int status = -1;
    EXPECT_EQ(pi_heid_pos(&r, &v, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(v, -7.25);
    EXPECT_EQ(pi_heid_close(&r), 0);
    // A second valid command and an unknown one. Closing the pipe ends the program, which exits 0
    // after printing an error line for the unknown command.
    std::fputs("fault late 3000\nbogus\n", child);
    EXPECT_EQ(::pclose(child), 0);
    EXPECT_NE(qx::test::read_file(out).find("ok\nok\nerror: unknown command\n"), std::string::npos)
        << qx::test::read_file(out);

    // An unknown kind makes the program exit with status 2; its error text is discarded.
    FILE *bad = ::popen((std::string(QX_SIM_READOUT_PROGRAM) + " --kind abc 2>/dev/null").c_str(), "r");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(WEXITSTATUS(::pclose(bad)), 2);
}

} // namespace
