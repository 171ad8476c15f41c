// The LCDMI card: its configuration file, control words, listings, and the card
// driven through the real-time I/O stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qx/position.h"
#include "qx/power.h"
#include "rtiosim.h"
#include "test_support.h"

namespace {

using qx::test::CapturedMessages;
using qx::test::TempDir;

// Result of one configuration read: the return code, the error text as a string, and the card it
// filled.
struct Config {
    int rc = 0;
    std::string error;
    lcdmi_card_t card{};
};

// With the default size the fixed-size entry point is called, and with any other size the _n
// variant. The buffer gets 8 bytes of 'Z' beyond the capacity so that a write past it shows up.
Config read_config(const TempDir &dir, const std::string &text, int errorSize = LCDMI_ERROR_TEXT_SIZE)
{
    const std::string path = dir.file("lcdmi.cfg");
    qx::test::write_file(path, text);
    Config c;
    std::vector<char> buf(static_cast<std::size_t>(errorSize) + 8, 'Z');
    c.rc = errorSize == LCDMI_ERROR_TEXT_SIZE
               ? pi_lcdmi_read_config(path.c_str(), &c.card, buf.data())
               : pi_lcdmi_read_config_n(path.c_str(), &c.card, buf.data(), errorSize);
    c.error = buf.data();
    // The byte at index errorSize is the first one outside the capacity and must still be 'Z'.
    EXPECT_EQ(buf[static_cast<std::size_t>(errorSize)], 'Z') << "nothing written past the capacity";
    return c;
}

// Channel 1 enabled, with output type 1, polarity 0, resolution 2, filter 4 and rate 3, which
// gives the control word 0xC3 in the table further down.
const char *channel1 = "Channel 1 0 1 0 2 4 3 1.0 X1\n";

TEST(LcdmiConfig, StatementsAndTheirErrors)
{
    TempDir dir;
    // Every configuration error begins with this line naming the file, and the case message
    // follows it directly.
    const std::string head = "Error reading LCDMI configuration file \"" + dir.file("lcdmi.cfg") + "\"\r\n";
    struct Case {
        std::string text;
        int rc;
        std::string message; // after the file line; empty for success
    };
    const Case cases[] = {
        {"# comment\n\nChannel 1 0 0 0 0 0 0 1 A\n", ERR_LCDMI_CONFIG,
         "The first non-comment line must be a Version statement.\r\nError in line 3:\r\n  Channel 1 0 0 0 0 "
         "0 0 1 A\n"},
        {"Version 4\n", ERR_LCDMI_CONFIG,
         "This program requires a version 2 or 3 configuration file.\r\nError in line 1:\r\n  Version 4\n"},
        {"Version 3\r\nAvgChannels 1 4\r\n", ERR_LCDMI_CONFIG,
         "Invalid channel number 4.\r\nError in line 2:\r\n  AvgChannels 1 4\r\n"},
        {"version 2\nFrobnicate 1\n", ERR_LCDMI_CONFIG,
         "Unrecognized token \"Frobnicate\"\r\nError in line 2:\r\n  Frobnicate 1\n"},
        // The last line of a file without a line end is echoed as it is.
        {"version 2\nFrobnicate 1", ERR_LCDMI_CONFIG,
         "Unrecognized token \"Frobnicate\"\r\nError in line 2:\r\n  Frobnicate 1"},
        {"Version 2\n" + std::string(101, 'x') + "\n", ERR_LCDMI_CONFIG, "Error in line 2\r\n"},
        {"Version 2\n" + std::string(100, '#') + "\n", 0, ""},
        // The carriage return of a CR LF line is one of its characters (a separator).
        {"Version 2\r\n" + std::string(100, '#') + "\r\n", ERR_LCDMI_CONFIG, "Error in line 2\r\n"},
        {"Version 2\r\n" + std::string(99, '#') + "\r\n", 0, ""},
        {"Version 2\nAvgChannels 0\n", ERR_LCDMI_CONFIG,
         "Invalid channel number 0.\r\nError in line 2:\r\n  AvgChannels 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Config got = read_config(dir, c.text);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_EQ(got.error, c.message.empty() ? "" : head + c.message);
    }
    // A bad field gives the field reader's explanation, naming the field.
    Config bad = read_config(dir, "Version 2\nChannel 1 0 0 0 4 0 0 1 A\n");
    EXPECT_EQ(bad.rc, ERR_LCDMI_CONFIG);
    EXPECT_NE(bad.error.find("resolution"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("Error in line 2:\r\n  Channel 1 0 0 0 4 0 0 1 A"), std::string::npos);

    Config missing;
    // The _n variant is given the real size of this buffer, so the whole open message fits.
    char text[256];
    EXPECT_EQ(pi_lcdmi_read_config_n(dir.file("none.cfg").c_str(), &missing.card, text, sizeof text),
              ERR_CANT_OPEN_FILE);
    EXPECT_EQ(std::string(text), "Cannot open LCDMI configuration file \"" + dir.file("none.cfg") + "\"\r\n");

    // A small buffer gets the start of the text, terminated.
    Config small = read_config(dir, "Version 9\n", 20);
    EXPECT_EQ(small.error, head.substr(0, 19));
}

// A message naming the file is cut at 511 bytes, however long the name and the caller's
// buffer.
TEST(LcdmiConfig, LongFileNameCutInTheMessage)
{
    TempDir dir;
    // A 600-character name makes the message longer than 511 bytes even though text has room for
    // more.
    const std::string name = dir.file(std::string(600, 'n') + ".cfg");
    lcdmi_card_t card{};
    char text[LCDMI_ERROR_TEXT_SIZE];
    EXPECT_EQ(pi_lcdmi_read_config_n(name.c_str(), &card, text, sizeof text), ERR_CANT_OPEN_FILE);
    const std::string full = "Cannot open LCDMI configuration file \"" + name + "\"\r\n";
    EXPECT_EQ(std::string(text), full.substr(0, 511));
}

TEST(LcdmiConfig, RecordsChannelsOptionsAndAveraging)
{
    TempDir dir;
    Config c = read_config(dir, "Version 3\n"
                                "Channel 1 1 0 0 0 0 0 2.5 first\n"
                                "Channel 2 0 1 1 3 7 1 -1.5 second\n"
                                "DiagOpts 1 2 33 256 0 x 5\n"
                                "AvgChannels 1 3\n");
    ASSERT_EQ(c.rc, 0) << c.error;
    // Channel 1 is written with its disabled field set, so the first enabled channel, and
    // therefore the primary one, is channel 2.
    EXPECT_EQ(c.card.primaryChannel, 2); // the first enabled one
    // 1 and 2 set the two low bits. 33, 256 and 0 add nothing, and the 5 after "x" is never read.
    EXPECT_EQ(c.card.diagFlags, 3u);     // 33 and 256 have no flag; reading stops at "x"
    EXPECT_EQ(c.card.averaging, 1);
    EXPECT_EQ(c.card.channel[0].averaged, 1);
    EXPECT_EQ(c.card.channel[1].averaged, 0);
    // AvgChannels 1 3 marks channels 1 and 3 as averaged even though channel 3 has no Channel
    // statement. Its chanId stays 0, as checked below.
    EXPECT_EQ(c.card.channel[2].averaged, 1);
    const lcdmi_channel_t &ch = c.card.channel[1];
    EXPECT_EQ(ch.chanId, 2);
    EXPECT_EQ(ch.outputType, 1);
    EXPECT_EQ(ch.polarity, 1);
    EXPECT_EQ(ch.resolution, 3);
    EXPECT_EQ(ch.filterCutoff, 7);
    EXPECT_EQ(ch.nominalDataRate, 1);
    EXPECT_EQ(ch.scaleFactor, -1.5);
    EXPECT_STREQ(ch.label, "second");
    EXPECT_EQ(c.card.channel[0].disabled, 1);
    EXPECT_EQ(c.card.channel[2].chanId, 0);

    char listing[LCDMI_LISTING_SIZE];
    ASSERT_EQ(pi_lcdmi_format_config(&c.card, listing, sizeof listing), 0);
    const std::string l = listing;
    // The listing starts with the header, the diagnostic options as numbers (only 1 and 2 remain
    // of the DiagOpts line), the primary id, and then channel 1's block.
    EXPECT_EQ(
        l.rfind("LCDMI configuration:\r\n  Diag Opts     = 1 2\r\n  Prim Chan ID  = 2\r\nChannel 1:\r\n", 0),
        0u)
        << l;
    EXPECT_NE(l.find("Channel 2:\r\n  Chan ID       = 2\r\n  Disabled      = 0\r\n  Output Type   = 1\r\n"),
              std::string::npos);
    EXPECT_NE(l.find("  Scale Factor  = -1.5\r\n  Label         = \"second\"\r\n"), std::string::npos);

    // Reading again starts from a clean configuration.
    Config again = read_config(dir, "Version 2\n");
    EXPECT_EQ(again.card.diagFlags, 0u);
    EXPECT_EQ(again.card.channel[1].chanId, 0);
}

TEST(LcdmiConfig, ControlWordsAndListingsCutAtALine)
{
    struct Case {
        int disabled, outputType, polarity, resolution, filter, rate;
        uint16_t word;
    };
    // Each row gives a channel's fields and its expected control word. Filters 5 and 6 give 20 and
    // 24, written in decimal. Values out of range add no bits, but an output type of 2 counts as
    // set, giving 0x80.
    const Case cases[] = {
        {0, 1, 0, 2, 4, 3, 0xC3}, {1, 0, 0, 0, 0, 0, 0x200}, {0, 0, 1, 1, 1, 1, 0x125},
        {0, 0, 0, 3, 7, 2, 0x7E}, {0, 0, 0, 0, 5, 0, 20},    {0, 0, 0, 0, 6, 0, 24},
        {0, 2, 0, 4, 8, 4, 0x80}, // out-of-range values contribute nothing (output type counts as set)
    };
    for (const auto &c : cases) {
        lcdmi_channel_t ch{};
        ch.disabled = c.disabled;
        ch.outputType = c.outputType;
        ch.polarity = c.polarity;
        ch.resolution = c.resolution;
        ch.filterCutoff = c.filter;
        ch.nominalDataRate = c.rate;
        EXPECT_EQ(pi_lcdmi_control_word(&ch), c.word) << c.filter;
    }

    // Fields alternate 1 and 0, so the listing's first two lines read Int Pending = 1 and DLL0
    // Locked = 0.
    lcdmi_general_status_t g{1, 0, 1, 0, 1, 0, 1};
    char full[LCDMI_LISTING_SIZE];
    ASSERT_EQ(pi_lcdmi_format_general_status(&g, full, sizeof full), 0);
    const std::string first = "  Int Pending     = 1\r\n";
    EXPECT_EQ(std::string(full).substr(0, first.size() * 2), first + "  DLL0 Locked     = 0\r\n");
    // Room for one line and a half: only the whole first line.
    char small[40];
    // Filling the buffer with 'Z' makes it visible if formatting leaves a partial second line or
    // no terminator.
    std::memset(small, 'Z', sizeof small);
    // The size allows the first line plus 10 characters, so the second line is dropped whole
    // rather than cut.
    ASSERT_EQ(pi_lcdmi_format_general_status(&g, small, static_cast<int>(first.size() + 10)), 0);
    EXPECT_EQ(std::string(small), first);
    EXPECT_EQ(pi_lcdmi_format_general_status(&g, small, 0), ERR_INVALID_PARAM);

    lcdmi_channel_status_t s{};
    s.chanId = 2;
    s.sigStrengthRead = 1;
    s.sigStrength = 812;
    ASSERT_EQ(pi_lcdmi_format_channel_status(&s, full, sizeof full), 0);
    EXPECT_NE(std::string(full).find("  Sig Strength    = 812\r\n"), std::string::npos);
    // Without sigStrengthRead the Sig Strength line is left out entirely, not printed with a stale
    // value.
    s.sigStrengthRead = 0;
    ASSERT_EQ(pi_lcdmi_format_channel_status(&s, full, sizeof full), 0);
    EXPECT_EQ(std::string(full).find("Sig Strength"), std::string::npos);
}

// A record whose position instrument is the LCDMI card at unit 1 of the stand-in.
class LcdmiCard : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("QX_RTIO_LIBRARY", QX_RTIO_STAND_IN, 1);
        rtiosim_reset();
        ASSERT_EQ(rtiosim_set_units("0=tundra,1=lcdmi"), 0);
        sb_resetCal(&r);
        r.posPort = QX_INVALID_HANDLE;
        r.posInstrType = PI_LCDMI;
        r.posInstrDevice = device;
    }
    void TearDown() override
    {
        // Closes only if open left a port or driver data behind, so tests that failed to open, or
        // already closed, are fine too.
        if (r.posPort != QX_INVALID_HANDLE || r.posDriverData)
            pi_lcdmi_close(&r);
        // posInstrConfig points into the config member, so it is cleared before that string goes
        // away with the fixture.
        r.posInstrConfig = nullptr;
    }
    void use_config(const std::string &text)
    {
        config = dir.file("card.cfg");
        qx::test::write_file(config, text);
        r.posInstrConfig = config.data();
    }
    // Valid only after a successful open, which stores the card in posDriverData.
    lcdmi_card_t &card() { return *static_cast<lcdmi_card_t *>(r.posDriverData); }
    std::vector<rtiosim_transfer_t> transfers()
    {
        // The first call, with no buffer, returns how many transfers unit 1 has recorded; the
        // second copies them out.
        std::vector<rtiosim_transfer_t> t(static_cast<std::size_t>(rtiosim_transfers(1, nullptr, 0)));
        rtiosim_transfers(1, t.data(), static_cast<int>(t.size()));
        return t;
    }

    char device[16] = "lcdmi1";
    TempDir dir;
    std::string config;
    sys_info_t r{};
};

TEST_F(LcdmiCard, InitProgrammesTheRegistersInOrder)
{
    use_config(std::string("Version 3\n") + channel1 + "Channel 3 1 0 1 0 0 0 1 C\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    EXPECT_EQ(r.posPortKind, PI_LCDMI);
    rtiosim_clear_transfers(1);
    ASSERT_EQ(pi_lcdmi_init(&r), 0);
    // Each triple is operation, register and value, in issue order. The three last writes carry
    // the channel control words: channel 1's 0xC3 at register 4, the missing channel 2's 0 at 8,
    // and channel 3's 0x300 at 12.
    const uint32_t expected[][3] = {{6, 0, 8},      {6, 16, 0},   {6, 20, 0}, {6, 24, 0},
                                    {6, 28, 0x1C0}, {5, 4, 0xC3}, {5, 8, 0},  {5, 12, 0x300}};
    const auto t = transfers();
    ASSERT_EQ(t.size(), std::size(expected));
    for (std::size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].operation, expected[i][0]);
        EXPECT_EQ(t[i].reg, expected[i][1]);
        EXPECT_EQ(t[i].value, expected[i][2]);
    }
    EXPECT_EQ(card().controlWord[0], 0xC3);
    EXPECT_EQ(card().controlWord[2], 0x300);

    // A transfer failing half-way stops the programming and says so.
    CapturedMessages msgs;
    // Register 24 is the fourth write, so only the three before it are recorded.
    rtiosim_fail_register(1, 24);
    rtiosim_clear_transfers(1);
    EXPECT_EQ(pi_lcdmi_init(&r), ERR_RTIO);
    EXPECT_EQ(transfers().size(), 3u); // registers 0, 16 and 20; 24 failed
    EXPECT_EQ(msgs.text(), "rtio_in_out failed: win_err = 31\nError initializing LCDMI: ERR_RTIO\r\n");
}

TEST_F(LcdmiCard, ReadsOneChannelThePrimaryOrRefuses)
{
    use_config("Version 2\nChannel 2 0 0 0 0 0 0 1 B\nChannel 1 1 0 0 0 0 0 1 A\nDiagOpts 1\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    ASSERT_EQ(pi_lcdmi_init(&r), 0);
    // Channel 1 is disabled here, so channel 0 below resolves to the primary channel, 2.
    rtiosim_lcdmi_set_count(1, 2, 640);
    double mm = 0;
    ASSERT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), 0);
    // 640 counts at scale 1 and an air index of 1 give 640 / 64 × 6.32992e-4 = 0.00632992 mm. The
    // next read, at -640 and an air index of 2, gives half of that, negated.
    EXPECT_NEAR(mm, 0.00632992, 1e-15);
    rtiosim_lcdmi_set_count(1, 2, -640);
    ASSERT_EQ(pi_lcdmi_read_pos(&r, 2, 2.0, &mm), 0);
    EXPECT_NEAR(mm, -0.00316496, 1e-15);
    EXPECT_EQ(card().lastCount[1], -640);
    // An air index of 0 or one that is not finite is refused before the card is read.
    for (double air : {0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(air);
        rtiosim_clear_transfers(1);
        mm = 42;
        EXPECT_EQ(pi_lcdmi_read_pos(&r, 2, air, &mm), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(mm, 42);
        EXPECT_TRUE(transfers().empty());
    }

    struct Case {
        int channel;
        int rc;
        const char *text;
    };
    // Channel 1 is disabled and channel 3 has no Channel statement; both count as not enabled and
    // leave the output alone.
    const Case cases[] = {
        {1, ERR_INVALID_PARAM,
         "Error reading LCDMI channel 1: ERR_INVALID_PARAM\r\nChannel is not enabled\r\n"},
        {3, ERR_INVALID_PARAM,
         "Error reading LCDMI channel 3: ERR_INVALID_PARAM\r\nChannel is not enabled\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channel);
        CapturedMessages msgs;
        mm = 42;
        EXPECT_EQ(pi_lcdmi_read_pos(&r, c.channel, 1.0, &mm), c.rc);
        EXPECT_EQ(mm, 42);
        EXPECT_EQ(msgs.text(), c.text);
    }

    // A channel in error: its signal strength and the general status are read too.
    rtiosim_lcdmi_set_status(1, 2, 0x08);
    rtiosim_lcdmi_set_signal(1, 2, 123);
    rtiosim_clear_transfers(1);
    CapturedMessages msgs;
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 2, 1.0, &mm), ERR_POS_INSTR_READ);
    const auto t = transfers();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2].reg, 20u);
    EXPECT_EQ(t[3].reg, 0u);
    EXPECT_EQ(card().status[1].measSigLost, 1);
    EXPECT_EQ(card().status[1].sigStrength, 123);
    EXPECT_EQ(card().general.pllLocked, 1);
    EXPECT_EQ(msgs.text(), "Error reading LCDMI channel 2: ERR_POS_INSTR_READ\r\n");

    // A failing count read marks the count unknown.
    rtiosim_fail_register(1, 8);
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 2, 1.0, &mm), ERR_RTIO);
    // On a failed count read lastCount is set to INT32_MAX.
    EXPECT_EQ(card().lastCount[1], 2147483647);
}

TEST_F(LcdmiCard, NoEnabledChannelIsAnInvalidChannelId)
{
    use_config("Version 2\nChannel 1 1 0 0 0 0 0 1 A\nDiagOpts 1\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    CapturedMessages msgs;
    double mm = 0;
    // The only channel is disabled, so there is no primary channel for id 0. DiagOpts 1 makes the
    // reason print.
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(msgs.text(),
              "Error reading LCDMI channel 0: ERR_PARAM_OUT_OF_RANGE\r\nInvalid channel ID 0\r\n");
    // Without diagnostic option 1 nothing is printed.
    pi_lcdmi_close(&r);
    // This configuration has no channels and no DiagOpts, so the same refusal prints nothing.
    use_config("Version 2\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    msgs.clear();
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(msgs.text(), "");
}

TEST_F(LcdmiCard, AveragesMovingChannelsAndStopsOnOneInError)
{
    use_config("Version 3\nChannel 1 0 0 0 0 0 0 1 A\nChannel 2 0 0 0 0 0 0 1 B\n"
               "Channel 3 0 0 0 0 0 0 2 C\nAvgChannels 1 3\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    ASSERT_EQ(pi_lcdmi_init(&r), 0);
    rtiosim_lcdmi_set_count(1, 1, 64);
    rtiosim_lcdmi_set_count(1, 2, 999999);
    rtiosim_lcdmi_set_count(1, 3, 128);
    rtiosim_lcdmi_set_velocity(1, 1, 64);
    // Channel 1's count of 64 is one unit. Channel 3's 128 at scale 2 is four units. Channel 2 is
    // not in AvgChannels, so its 999999 counts never enter the mean.
    const double unit = 6.32992e-7 * 1000; // one count of 64 with scale 1, in mm
    double mm = 0;
    ASSERT_EQ(pi_lcdmi_read_pos(&r, 2, 1.0, &mm), 0); // the channel argument is not used
    EXPECT_NEAR(mm, (1 * unit + 2 * 2 * unit) / 2, 1e-15);
    ASSERT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), 0); // channel 1 has moved on
    // By the second read channel 1's count has reached 128, or two units, while channel 3 still
    // gives four; the mean is three units.
    EXPECT_NEAR(mm, (2 * unit + 4 * unit) / 2, 1e-15);

    // With this status on channel 3 the average is refused. The velocity error and the signal
    // strength read for that channel are kept on the card.
    rtiosim_lcdmi_set_status(1, 3, 0x40);
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), ERR_DMI_CANNOT_AVERAGE_READINGS);
    EXPECT_EQ(card().status[2].velocityError, 1);
    EXPECT_EQ(card().status[2].sigStrengthRead, 1);
}

// A failed averaged reading lists only the status it read: channel 1's status was
// read, channel 2 failed before its own, so no channel status is listed for it.
TEST_F(LcdmiCard, FailedAverageListsOnlyStatusesItRead)
{
    use_config(
        "Version 3\nDiagOpts 1\nChannel 1 0 0 0 0 0 0 1 A\nChannel 2 0 0 0 0 0 0 1 B\nAvgChannels 1 2\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    ASSERT_EQ(pi_lcdmi_init(&r), 0);
    // Failing register 8 makes channel 2's count read fail after channel 1 has been read.
    rtiosim_fail_register(1, 8); // channel 2's position count
    const u_msg_fn saved = u_msg_sink;
    u_msg_sink = u_print_stdout; // listings go only to a sink that writes to a stream
    testing::internal::CaptureStdout();
    double mm = 0;
    const int rc = pi_lcdmi_read_pos(&r, 0, 1.0, &mm);
    const std::string out = testing::internal::GetCapturedStdout();
    // The sink and the failing register are restored before any check, so a failed expectation
    // cannot leave them set for later tests.
    u_msg_sink = saved;
    rtiosim_fail_register(1, -1);
    EXPECT_NE(rc, 0);
    EXPECT_NE(out.find(std::string("Error reading LCDMI channel 2: ") + u_error_name(rc) + "\r\n"),
              std::string::npos)
        << out;
    // Neither channel's status listing is printed for this failure; only the read error for
    // channel 2 appears.
    EXPECT_EQ(out.find("LCDMI channel 2 status:"), std::string::npos) << out;
    EXPECT_EQ(out.find("LCDMI channel 1 status:"), std::string::npos) << out;
}

TEST_F(LcdmiCard, AveragingADisabledOrUndescribedChannelIsRefused)
{
    use_config("Version 3\nChannel 1 0 0 0 0 0 0 1 A\nAvgChannels 1 2\n");
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    rtiosim_clear_transfers(1);
    double mm = 0;
    // Channel 2 is in AvgChannels but has no Channel statement. The read is refused without init
    // and without touching the card.
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 0, 1.0, &mm), ERR_INVALID_PARAM);
    EXPECT_EQ(transfers().size(), 0u) << "refused before any read";
}

TEST_F(LcdmiCard, OpenFailuresReleaseEverything)
{
    CapturedMessages msgs;
    std::strcpy(device, "lcdmi");
    EXPECT_EQ(pi_lcdmi_open(&r), ERR_INVALID_PARAM);
    EXPECT_EQ(msgs.text(),
              "\"lcdmi\" does not end with a digit\r\nError opening LCDMI: ERR_INVALID_PARAM\r\n");

    std::strcpy(device, "lcdmi7");
    msgs.clear();
    EXPECT_EQ(pi_lcdmi_open(&r), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(msgs.text(), "rtio_open failed: win_err = 2\nError opening LCDMI: ERR_CANT_OPEN_FILE\r\n");

    std::strcpy(device, "lcdmi1");
    use_config("Version 7\n");
    msgs.clear();
    EXPECT_EQ(pi_lcdmi_open(&r), ERR_LCDMI_CONFIG);
    EXPECT_NE(msgs.text().find("This program requires a version 2 or 3 configuration file.\r\n"),
              std::string::npos);
    EXPECT_EQ(r.posPort, QX_INVALID_HANDLE);
    EXPECT_EQ(r.posDriverData, nullptr);
    EXPECT_EQ(rtiosim_is_open(1), 0) << "the handle is closed again";

    // A record of another instrument type, or no record, is refused before any device is touched.
    r.posInstrType = PI_QDI;
    EXPECT_EQ(pi_lcdmi_open(&r), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_lcdmi_open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
    r.posInstrType = PI_LCDMI;
    double mm = 0;
    // After the failed opens nothing is held, so reads and init report that no position instrument
    // is present.
    EXPECT_EQ(pi_lcdmi_read_pos(&r, 1, 1.0, &mm), ERR_NO_POSITION_INSTR);
    EXPECT_EQ(pi_lcdmi_init(&r), ERR_NO_POSITION_INSTR);
}

TEST_F(LcdmiCard, ReopenClosesTheHeldCardAndCloseReleasesIt)
{
    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    // The second open must close the held card first, since unit 1 is still open exactly once
    // afterwards.
    ASSERT_EQ(pi_lcdmi_open(&r), 0) << "an unshared device opens again only when closed first";
    EXPECT_EQ(rtiosim_is_open(1), 1);
    EXPECT_EQ(pi_lcdmi_close(&r), 0);
    EXPECT_EQ(rtiosim_is_open(1), 0);
    EXPECT_EQ(r.posPort, QX_INVALID_HANDLE);
    EXPECT_EQ(r.posDriverData, nullptr);
    // Closing an already closed record succeeds and changes nothing.
    EXPECT_EQ(pi_lcdmi_close(&r), 0);

    ASSERT_EQ(pi_lcdmi_open(&r), 0);
    // Control action 3 is accepted and writes 4 to register 0. Action 4 is outside the accepted
    // range, and an invalid handle or a missing card is refused.
    EXPECT_EQ(pi_lcdmi_control(r.posPort, &card(), 3), 0);
    EXPECT_EQ(rtiosim_lcdmi_written(1, 0), 4);
    EXPECT_EQ(pi_lcdmi_control(r.posPort, &card(), 4), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(pi_lcdmi_control(QX_INVALID_HANDLE, &card(), 1), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_lcdmi_control(r.posPort, nullptr, 1), ERR_INVALID_PARAM);
}

TEST_F(LcdmiCard, DispatchReadsThePrimaryChannelWithTheWavelengthSign)
{
    use_config(std::string("Version 2\n") + channel1);
    // The dispatcher opens and initialises the card itself; the count is set only after that,
    // because init zeroes it.
    ASSERT_EQ(pi_dmiCtrl_initDmi(&r, 0), 0); // initialising the card zeroes its counts
    rtiosim_lcdmi_set_count(1, 1, 6400);
    r.posWavelenSel = PI_WAVELEN_A;
    r.posAirIndex = 1.0;
    double nm = 0;
    ASSERT_EQ(pi_dmiCtrl_getPos(&r, PI_UNIT_NANOMETER, &nm), 0);
    // 6400 counts are 100 units of 6.32992e-7 × 1e9 nm. Under PI_WAVELEN_A the dispatched position
    // comes out negative.
    EXPECT_NEAR(nm, -6.32992e-7 * 100 * 1e9, 1e-6);
}

TEST(QxcheckLcdmi, StatusAndOutput)
{
    TempDir dir;
    const std::string good = dir.file("good.cfg"), bad = dir.file("bad.cfg");
    qx::test::write_file(good, std::string("Version 3\n") + channel1 + "DiagOpts 2\n");
    qx::test::write_file(bad, "Channel 1\n");
    // qxcheck lcdmi exits with 0 and lists the configuration for a good file. It exits with 1 and
    // prints the read error for a bad one, and with 2 for a wrong argument count.
    auto ok = qx::test::run_program(QX_QXCHECK_PROGRAM, {"qxcheck", "lcdmi", good}, dir);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out.rfind("LCDMI configuration:\r\n  Diag Opts     = 2\r\n  Prim Chan ID  = 1\r\n", 0), 0u)
        << ok.out;
    auto fail = qx::test::run_program(QX_QXCHECK_PROGRAM, {"qxcheck", "lcdmi", bad}, dir);
    EXPECT_EQ(fail.status, 1);
    EXPECT_EQ(fail.out,
              "Error reading LCDMI configuration file \"" + bad +
                  "\"\r\nThe first non-comment line must be a Version statement.\r\nError in line 1:\r\n  "
                  "Channel 1\n");
    for (const auto &args : {std::vector<std::string>{"qxcheck", "lcdmi"},
                             std::vector<std::string>{"qxcheck", "lcdmi", good, good}}) {
        auto usage = qx::test::run_program(QX_QXCHECK_PROGRAM, args, dir);
        EXPECT_EQ(usage.status, 2);
    }
}

} // namespace
