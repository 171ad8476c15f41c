// The temperature controller protocol against its emulator over a real pty.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/serial/serial_devices.h"
#include "qx/common.h"
#include "qx/serial.h"
#include "serial_fixture.h"
#include "test_support.h"

namespace {

using namespace qx::test;
using qx::sim::SerialBytes;
using qx::sim::SerialFault;
using qx::sim::TempEmulator;

// Fixture that gives each test, or each loop pass, a new TempEmulator and a handle opened on the
// emulator's pty path. The destructor closes that handle. A failed open only fails the EXPECT; the
// object is still built.
struct LinkedTemp {
    TempEmulator emu;
    // Starts invalid, so temp_comm_close in the destructor gets a defined value even when the open
    // failed.
    sio_handle_t h = INVALID_HANDLE_VALUE;
    LinkedTemp() { EXPECT_EQ(temp_comm_open(&h, emu.port_path().c_str()), 0); }
    ~LinkedTemp() { temp_comm_close(&h); }
    // Sends text as a TEMP_WRITE request. The text is first copied into a local 64-byte buffer,
    // because temp_comm_write_n takes a writable buffer. The whole buffer size is passed as the
    // capacity.
    int write(const char *text)
    {
        char buf[64];
        std::strcpy(buf, text);
        return temp_comm_write_n(h, buf, static_cast<int>(std::strlen(buf)), sizeof buf, TEMP_WRITE);
    }
    // Sends a TEMP_READ request. The same buffer that holds the mnemonic receives the reply text.
    // The capacity argument lets a test declare less room than the buffer really has, as the
    // refused-reply test does with 9 and 0.
    int read(const char *mnemonic, std::string &value, int capacity = 64)
    {
        char buf[64];
        std::strcpy(buf, mnemonic);
        // The length is fixed at 2, so only the first two characters of mnemonic are sent.
        int rc = temp_comm_write_n(h, buf, 2, capacity, TEMP_READ);
        // On failure value is cleared, so text left over from an earlier read cannot satisfy a
        // later check.
        value = rc == 0 ? buf : "";
        return rc;
    }
};

// One write, then one read. The test checks the exact bytes the emulator received for each, the
// value the read returns and the value the write stored.
TEST(TempSensor, RequestFrames)
{
    LinkedTemp t;
    ASSERT_EQ(t.write("IM0002."), 0);
    std::string v;
    ASSERT_EQ(t.read("PV", v), 0);
    // requests() holds one entry per request frame, in the order the frames were sent.
    auto req = t.emu.requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], (SerialBytes{0x04, 0x30, 0x30, 0x31, 0x31, 0x02, 0x49, 0x4D, 0x30, 0x30, 0x30, 0x32,
                                   0x2E, 0x03, 0x2B}));
    // A read request carries only the mnemonic, so its frame is shorter than the write frame and
    // has no value bytes.
    EXPECT_EQ(req[1], (SerialBytes{0x04, 0x30, 0x30, 0x31, 0x31, 'P', 'V', 0x05}));
    // This is the emulator's PV value when no test has changed it; the fault test also expects it
    // after each recovery.
    EXPECT_EQ(v, "23.5");
    // The two-letter prefix of the written text selects the entry and is not stored: "IM0002."
    // leaves "0002." under IM.
    EXPECT_EQ(t.emu.state().values.at("IM"), "0002.");
}

TEST(TempSensor, ReplyLongerThanTheCallersBufferIsRefused)
{
    LinkedTemp t;
    t.emu.with_state([](auto &s) { s.values["SL"] = "123456789"; });
    std::string v;
    // The capacity counts the terminator, so a 9-character value needs 10 bytes; a capacity of 9
    // is refused, not truncated.
    EXPECT_EQ(t.read("SL", v, 9), ERR_TEMP_SENSOR_READ) << "9 characters need 10 bytes with the terminator";
    EXPECT_EQ(t.read("SL", v, 0), ERR_TEMP_SENSOR_READ);
    // The same limit applies to a real 9-byte array whose true size is passed, not only to a
    // declared capacity.
    char small[9] = "SL";
    ASSERT_EQ(temp_comm_write_n(t.h, small, 2, sizeof small, TEMP_READ), ERR_TEMP_SENSOR_READ);
    // 11 bytes are enough for 9 characters plus the terminator, so this read succeeds and the
    // reply replaces the mnemonic in place.
    char fits[11] = "SL";
    ASSERT_EQ(temp_comm_write_n(t.h, fits, 2, sizeof fits, TEMP_READ), 0);
    EXPECT_STREQ(fits, "123456789");
    // The form without a capacity has the documented TEMP_STR_MAX_LEN bytes: the
    // longest reply the controller can give fits it.
    const std::string longest(TEMP_STR_MAX_LEN - 3, '7');
    t.emu.with_state([&](auto &s) { s.values["SL"] = longest; });
    // The buffer is one byte longer than TEMP_STR_MAX_LEN and filled with 'Z'. The last byte is a
    // guard showing that temp_comm_write writes nothing past TEMP_STR_MAX_LEN bytes.
    std::vector<char> whole(TEMP_STR_MAX_LEN + 1, 'Z');
    std::memcpy(whole.data(), "SL", 2);
    ASSERT_EQ(temp_comm_write(t.h, whole.data(), 2, TEMP_READ), 0);
    EXPECT_EQ(std::string(whole.data()), longest);
    EXPECT_EQ(whole[TEMP_STR_MAX_LEN], 'Z');
}

// Each fault runs on a new link. After the failed call, the same link must answer a plain read
// with the normal value, and the port's time-out must be back at 2 s.
TEST(TempSensor, FaultsGiveTheirCodeAndLeaveTheLinkUsable)
{
    VirtualTime vt;
    struct Case {
        const char *what;
        SerialFault fault;
        bool isWrite;
        int rc;
        // The exact text expected to be printed; when empty, as for the garble case, the printed
        // text is not checked.
        std::string messages;
    };
    const Case cases[] = {
        {"bad bcc", SerialFault::bad_check, false, ERR_TEMP_SENSOR_CHECKSUM,
         "temp_comm_read: checksums mismatched: sent=30 calc=31\n"},
        {"garbled", SerialFault::garble, false, ERR_TEMP_SENSOR_CHECKSUM, ""},
        {"silence", SerialFault::silence, false, ERR_TEMP_SENSOR_TIMEOUT,
         "temp_comm_read: timeout on first byte, respType=2\n"},
        {"endless", SerialFault::endless, false, ERR_TEMP_SENSOR_READ,
         "temp_comm_read: i=TEMP_STR_MAX_LEN\n"},
        {"dropped bcc", SerialFault::drop_byte, false, ERR_TEMP_SENSOR_READ,
         "temp_comm_read: sio_read_data failed: ERR_TEMP_SENSOR_READ\n"},
        {"nak", SerialFault::nak, true, ERR_TEMP_SENSOR_COMM,
         "temp_comm_read: received NAK\nchar: 0x2\nchar: 0x45\nchar: 0x45\nchar: 0x30\nchar: 0x30\n"
         "char: 0x30\nchar: 0x32\nchar: 0x3\n"},
        {"write silence", SerialFault::silence, true, ERR_TEMP_SENSOR_TIMEOUT,
         "temp_comm_read: timeout on first byte, respType=1\n"},
    };
    // Each case injects one fault and then makes one write ("SL30.0") or one read ("PV").
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkedTemp t;
        t.emu.inject(c.fault);
        CapturedMessages m;
        std::string v;
        const long long before = vt.ms();
        // A write and a read report a silence the same way; only the printed respType differs (1
        // for writes, 2 for reads).
        EXPECT_EQ(c.isWrite ? t.write("SL30.0") : t.read("PV", v), c.rc);
        if (!c.messages.empty()) {
            EXPECT_EQ(m.text(), c.messages);
        }
        // Only silence costs time on vt: at least 10000 ms pass before the time-out code comes
        // back.
        if (c.fault == SerialFault::silence) {
            EXPECT_GE(vt.ms() - before, 10000);
        }
        EXPECT_EQ(t.read("PV", v), 0) << "the link works again";
        EXPECT_EQ(v, "23.5");
        int sec = 0;
        ASSERT_EQ(sio_get_timeout(t.h, &sec), 0);
        EXPECT_EQ(sec, 2) << "the port's time-out is restored";
    }
}

// A mnemonic the emulator has no value for is answered with EOT. That gives ERR_TEMP_SENSOR_COMM,
// not a time-out, and prints respType=2 as read requests do.
TEST(TempSensor, UnknownMnemonicAnswersEot)
{
    LinkedTemp t;
    CapturedMessages m;
    std::string v;
    EXPECT_EQ(t.read("ZZ", v), ERR_TEMP_SENSOR_COMM);
    EXPECT_EQ(m.text(), "temp_comm_read: received EOT, respType=2\n");
}

// Drives temp_decode directly on in-memory bytes, with no pty. The decoder hands its messages back
// through detail, and each case states what detail must hold.
TEST(TempSensor, RepliesFromBytes)
{
    using qx::serial::MemorySource;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int kind;
        int rc;
        std::string text;
        std::string detail; // what temp_comm_read prints
    };
    // The check byte covers the text and the closing 0x03 but not the opening 0x02, as in the
    // "good" case ('P' ^ 'V' ^ '1' ^ 0x03).
    std::vector<uint8_t> full{0x02};
    full.insert(full.end(), 255, 'a');
    full.push_back(0x03);
    full.push_back(static_cast<uint8_t>('a' ^ 0x03)); // 255 equal bytes xor to 'a'
    // One character more and no closing byte. Since 255 characters pass and this fails, the
    // decoder gives up at TEMP_STR_MAX_LEN.
    std::vector<uint8_t> over{0x02};
    over.insert(over.end(), 256, 'a');
    const Case cases[] = {
        {"good", {0x02, 'P', 'V', '1', 0x03, 'P' ^ 'V' ^ '1' ^ 0x03}, TEMP_READ, 0, "PV1", ""},
        {"255 characters", full, TEMP_READ, 0, std::string(255, 'a'), ""},
        {"256 characters", over, TEMP_READ, ERR_TEMP_SENSOR_READ, "", "temp_comm_read: i=TEMP_STR_MAX_LEN\n"},
        {"unknown start",
         {0x41},
         TEMP_READ,
         ERR_TEMP_SENSOR_COMM,
         "",
         "temp_comm_read: received unknown response character 0x41\n"},
        {"write ack", {0x06}, TEMP_WRITE, 0, "", ""},
        {"write nak, no EE reply",
         {0x15},
         TEMP_WRITE,
         ERR_TEMP_SENSOR_COMM,
         "",
         "temp_comm_read: received NAK\ntemp_comm_read: EE err3 error\n"},
        {"unknown kind", {0x06}, 3, ERR_TEMP_SENSOR_COMM, "", "temp_comm_read: unknown response type 3\n"},
        {"nothing",
         {},
         TEMP_READ,
         ERR_TEMP_SENSOR_TIMEOUT,
         "",
         "temp_comm_read: timeout on first byte, respType=2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource src(c.bytes);
        std::string text, detail;
        CapturedMessages m;
        // The callback passed here is a lambda that returns true on every call.
        EXPECT_EQ(qx::serial::temp_decode(
                      src, c.kind, text, [](auto) { return true; }, detail),
                  c.rc);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(m.text(), ""); // the decoder hands its messages back, printing none
    }
}

// The first init takes exactly 5000 ms of virtual time and sends four writes in a fixed order. The
// second init is made to fail on its second request.
TEST(TempSensor, PowerOnSequence)
{
    VirtualTime vt;
    LinkedTemp t;
    const long long before = vt.ms();
    ASSERT_EQ(temp_comm_init(t.h), 0);
    EXPECT_EQ(vt.ms() - before, 5000);
    EXPECT_EQ(t.emu.state().writes, (std::vector<std::string>{"IM0002.", "QD0002.", "Q10000.", "IM0000."}));
    // Faults are queued: the first request after this is answered normally and the next one gets a
    // NAK.
    t.emu.inject(SerialFault::none);
    t.emu.inject(SerialFault::nak);
    CapturedMessages m;
    EXPECT_EQ(temp_comm_init(t.h), ERR_TEMP_SENSOR_COMM);
    auto req = request_texts(t.emu);
    // Count: four writes from the first init, then the second init's two requests, then the
    // error-code request after the NAK. Init sends nothing after that.
    ASSERT_EQ(req.size(), 7u) << "four writes, two more, the error code request, nothing after";
    // The literal is split after "\x04" so that the following digits are not read as part of the
    // same hex escape.
    EXPECT_EQ(req[6], std::string("\x04"
                                  "0011EE\x05"));
}

TEST(TempSensor, ClosedOrBadRequests)
{
    char text[8] = "IM0002.";
    // A closed port sends nothing: a write or a read there is a link failure, and a
    // read leaves the caller's text as it was.
    for (int kind : {TEMP_WRITE, TEMP_READ}) {
        SCOPED_TRACE(kind);
        // An invalid handle is refused for both kinds and both entry points, and the caller's text
        // is left unchanged.
        EXPECT_EQ(temp_comm_write(INVALID_HANDLE_VALUE, text, 2, kind), ERR_TEMP_SENSOR_COMM);
        EXPECT_EQ(temp_comm_write_n(INVALID_HANDLE_VALUE, text, 2, sizeof text, kind), ERR_TEMP_SENSOR_COMM);
        EXPECT_STREQ(text, "IM0002.");
    }
    LinkedTemp t;
    // Kind 3 is neither TEMP_WRITE nor TEMP_READ. It is refused before anything reaches the port,
    // so the emulator records no request.
    EXPECT_EQ(temp_comm_write(t.h, text, 7, 3), ERR_TEMP_SENSOR_COMM);
    EXPECT_TRUE(t.emu.requests().empty());
    CapturedMessages m;
    sio_handle_t h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(temp_comm_open(&h, "/nonexistent/temp"), ERR_TEMP_SENSOR_COMM);
    // rfind(prefix, 0) == 0 checks only the start of the message, because the system's error text
    // that follows can vary.
    EXPECT_EQ(m.text().rfind("temp_comm_open: error initializing device /nonexistent/temp: ", 0), 0u);
    // Closing through a null handle pointer is accepted and returns 0.
    EXPECT_EQ(temp_comm_close(nullptr), 0);
}

} // namespace
