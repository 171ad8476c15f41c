// The LCDMI interferometer card: open, programme, read and close, over the real-time
// I/O driver.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "platform/c_entry.h"
#include "position/readout_link.h"
#include "qx/common.h"
#include "qx/position.h"
#include "qx/power.h"

namespace {

// read_channel divides this by the air index and multiplies by count/64, the channel's scale
// factor and 1000; for example, count 64, air index 1 and scale factor 1 give 6.32992e-4.
constexpr double lcdmi_wavelength = 6.32992e-7;

// Deleter for the card record: a record from u_calloc_hook goes back through u_free_hook if
// open_card fails before handing it to the sys_info_t.
struct CardRelease {
    void operator()(lcdmi_card_t *c) const { u_free_hook(c); }
};

// A null record gives ERR_SYS_INFO_NOT_AVAIL and a record of another instrument kind gives
// ERR_INVALID_PARAM, so each entry point refuses before touching posDriverData.
int check(const sys_info_t *r)
{
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    return r->posInstrType == PI_LCDMI ? 0 : ERR_INVALID_PARAM;
}

lcdmi_card_t *card_of(const sys_info_t *r)
{
    return static_cast<lcdmi_card_t *>(r->posDriverData);
}

// open_card sets the port and the card record together, and pi_lcdmi_close clears them together; a
// reading needs both.
bool card_open(const sys_info_t *r)
{
    return r->posPort != QX_INVALID_HANDLE && card_of(r) != nullptr;
}

// In this file the width in bytes is 1 for status registers, 2 for signal strength and control
// words, and 4 for counts and for the writes in init_card and pi_lcdmi_control.
int write_reg(qx_handle_t h, int reg, uint32_t value, int width)
{
    return rtio_in_out(RTIO_WRITE, h, reg, &value, width);
}

int read_reg(qx_handle_t h, int reg, uint32_t &value, int width)
{
    return rtio_in_out(RTIO_READ, h, reg, &value, width);
}

// Only a channel the file describes and leaves enabled can be read.
bool enabled(const lcdmi_channel_t &c)
{
    return c.chanId != 0 && !c.disabled;
}

// What one reading learnt, for the report of a failed one.
struct ReadReport {
    // Extra line for the report, set only by read_position's parameter checks.
    std::string text;
    int channel = 0;
    // These flags decide which of the card's status listings report_failed_read prints, so only
    // statuses read during this reading are listed.
    bool channelStatusRead = false;
    bool generalStatusRead = false;
};

// Register 0 holds the general status byte; bits 0x80 and 0x20 down to 0x01 map to the flags
// below, and bit 0x40 maps to none.
int read_general(qx_handle_t h, lcdmi_card_t &card, ReadReport &rep)
{
    uint32_t v = 0;
    if (int rc = read_reg(h, 0, v, 1); rc != 0)
        return rc;
    card.generalStatus = static_cast<uint8_t>(v);
    lcdmi_general_status_t &g = card.general;
    g.intPending = (v & 0x80) != 0;
    g.dll0Locked = (v & 0x20) != 0;
    g.dll1Locked = (v & 0x10) != 0;
    g.pllLocked = (v & 0x08) != 0;
    g.refPresent = (v & 0x04) != 0;
    g.pllError = (v & 0x02) != 0;
    g.measError = (v & 0x01) != 0;
    rep.generalStatusRead = true;
    return 0;
}

// Reads channel id's count and status into *mm; a channel in error reads its signal
// strength and the general status and gives inError.
int read_channel(qx_handle_t h, lcdmi_card_t &card, int id, double air, double &mm, bool &inError,
                 ReadReport &rep)
{
    // Channel ids 1..3 index the card's arrays at 0..2; the callers have already checked the
    // range.
    const std::size_t i = static_cast<std::size_t>(id - 1);
    // The report is now about this channel: an earlier channel's status is not its.
    rep.channel = id;
    rep.channelStatusRead = false;
    inError = false;
    uint32_t raw = 0;
    // The count is a 4-byte register at 4*id (4, 8 or 12); if the read fails, lastCount holds the
    // largest int32 value instead of a stale count.
    if (int rc = read_reg(h, 4 * id, raw, 4); rc != 0) {
        card.lastCount[i] = 2147483647;
        return rc;
    }
    const auto count = static_cast<int32_t>(raw);
    card.lastCount[i] = count;
    uint32_t st = 0;
    // The status byte is at register id itself (1, 2 or 3).
    if (int rc = read_reg(h, id, st, 1); rc != 0)
        return rc;
    card.channelStatus[i] = static_cast<uint8_t>(st);
    lcdmi_channel_status_t &s = card.status[i];
    // Reset so that flags from an earlier reading do not survive; the signal strength is filled in
    // only when this reading is in error.
    s = lcdmi_channel_status_t{};
    s.chanId = id;
    s.disabled = card.channel[i].disabled;
    s.pllError = (st & 0x80) != 0;
    s.velocityError = (st & 0x40) != 0;
    s.filterOverflow = (st & 0x20) != 0;
    s.glitchDetected = (st & 0x10) != 0;
    s.measSigLost = (st & 0x08) != 0;
    s.refSigLost = (st & 0x04) != 0;
    s.phaseOverflow = (st & 0x02) != 0;
    rep.channelStatusRead = true;
    // Any status bit except the lowest is an error; the lowest bit maps to no flag and does not
    // stop the reading. A channel in error also reads the 2-byte strength at 16+2*id (18, 20 or
    // 22) and the general status, and leaves mm unchanged.
    if (st & 0xFE) {
        inError = true;
        uint32_t strength = 0;
        if (int rc = read_reg(h, 16 + 2 * id, strength, 2); rc != 0)
            return rc;
        s.sigStrength = static_cast<int>(strength);
        s.sigStrengthRead = 1;
        return read_general(h, card, rep);
    }
    // For example, count 128, air index 1.0 and scale factor 1 give 6.32992e-7 * 128 / 64 * 1000 =
    // 1.265984e-3.
    const double lambda = lcdmi_wavelength / air;
    mm = lambda * count / 64 * card.channel[i].scaleFactor * 1000;
    return 0;
}

int read_position(sys_info_t *r, int channel, double air, double &mm, ReadReport &rep)
{
    lcdmi_card_t &card = *card_of(r);
    const qx_handle_t h = r->posPort;
    // In averaging mode the channel argument is ignored, and every channel marked averaged takes
    // part.
    if (card.averaging) {
        // All averaged channels are checked for being enabled before any register is read, so a
        // disabled one fails the call with no reads at all.
        for (int id = 1; id <= 3; ++id) {
            if (card.channel[id - 1].averaged && !enabled(card.channel[id - 1])) {
                rep.channel = id;
                rep.text = "Channel is not enabled";
                return ERR_INVALID_PARAM;
            }
        }
        double sum = 0;
        int added = 0;
        for (int id = 1; id <= 3; ++id) {
            if (!card.channel[id - 1].averaged)
                continue;
            double v = 0;
            bool inError = false;
            // A channel in error ends the average at once, and the channels after it are not read.
            // For example, channels 1 and 3 averaged at 10.0 and 10.2 give 10.1.
            if (int rc = read_channel(h, card, id, air, v, inError, rep); rc != 0)
                return rc;
            if (inError)
                return ERR_DMI_CANNOT_AVERAGE_READINGS;
            sum += v;
            ++added;
        }
        // No channel is marked averaged.
        if (added == 0)
            return ERR_INVALID_PARAM;
        mm = sum / added;
        return 0;
    }
    int id = channel;
    // An id outside 1..3, such as 0, falls back to the card's primary channel. If that is also out
    // of range, the report names the requested channel and the text names the primary id; channel
    // 0 with primary 5 gives "Invalid channel ID 5".
    if (id < 1 || id > 3)
        id = card.primaryChannel;
    if (id < 1 || id > 3) {
        rep.channel = channel;
        rep.text = "Invalid channel ID " + std::to_string(id);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (!enabled(card.channel[id - 1])) {
        rep.channel = id;
        rep.text = "Channel is not enabled";
        return ERR_INVALID_PARAM;
    }
    bool inError = false;
    if (int rc = read_channel(h, card, id, air, mm, inError, rep); rc != 0)
        return rc;
    // A channel in error still stores its status, but its position is not used.
    return inError ? ERR_POS_INSTR_READ : 0;
}

void report_failed_read(const lcdmi_card_t &card, const ReadReport &rep, int rc)
{
    // The error line and any text are always printed; the status listings are printed only when
    // u_msg_stream() reports a stream.
    u_msg_sink("Error reading LCDMI channel %d: %s\r\n", rep.channel, u_error_name(rc));
    if (!rep.text.empty())
        u_msg_sink("%s\r\n", rep.text.c_str());
    if (!u_msg_stream())
        return;
    char listing[LCDMI_LISTING_SIZE];
    if (rep.channelStatusRead && rep.channel >= 1 && rep.channel <= 3) {
        u_msg_sink("LCDMI channel %d status:\r\n", rep.channel);
        pi_lcdmi_format_channel_status(&card.status[rep.channel - 1], listing, sizeof listing);
        u_msg_sink("%s", listing);
    }
    if (rep.generalStatusRead) {
        u_msg_sink("LCDMI general status:\r\n");
        pi_lcdmi_format_general_status(&card.general, listing, sizeof listing);
        u_msg_sink("%s", listing);
    }
}

int open_card(sys_info_t *r)
{
    const char *device = r->posInstrDevice;
    if (!device || !*device)
        return ERR_INVALID_PARAM;
    // The last character of the device name is the card number passed to rtio_open, so "LCDMI2"
    // opens card 2; the empty check above keeps strlen - 1 in range.
    const char last = device[std::strlen(device) - 1];
    if (!std::isdigit(static_cast<unsigned char>(last))) {
        u_msg_sink("\"%s\" does not end with a digit\r\n", device);
        return ERR_INVALID_PARAM;
    }
    // A connection held from before is closed, not forgotten: the device is not
    // shared, so a re-open would fail and the handle would leak.
    qx::position::release_held_port(r);
    // Freed before opening, so a failed open leaves neither the old handle nor the old record
    // behind.
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;

    qx_handle_t h = QX_INVALID_HANDLE;
    if (int rc = rtio_open(last - '0', &h); rc != 0)
        return rc;
    std::unique_ptr<lcdmi_card_t, CardRelease> card(
        static_cast<lcdmi_card_t *>(u_calloc_hook(1, sizeof(lcdmi_card_t))));
    // A missing or empty configuration name leaves the card zeroed as calloc returned it; if
    // u_find_file leaves path null, the name is read as given.
    int rc = card ? 0 : ERR_NO_MEM;
    if (rc == 0 && r->posInstrConfig && *r->posInstrConfig) {
        const char *path = nullptr;
        rc = u_find_file(r->posInstrConfig, &path);
        if (rc == 0) {
            std::string found = path ? path : r->posInstrConfig;
            char text[LCDMI_ERROR_TEXT_SIZE];
            rc = pi_lcdmi_read_config(found.c_str(), card.get(), text);
            if (rc != 0)
                u_msg_sink("%s", text);
        }
    }
    // Any failure closes the new rtio handle, and the unique_ptr frees the record, so r keeps no
    // port and no driver data.
    if (rc != 0) {
        rtio_close(h);
        return rc;
    }
    // Ownership of the record passes to r only here; pi_lcdmi_close or the next open frees it.
    r->posPort = h;
    r->posPortKind = PI_LCDMI;
    r->posDriverData = card.release();
    return 0;
}

int init_card(sys_info_t *r)
{
    if (!card_open(r))
        return ERR_NO_POSITION_INSTR;
    lcdmi_card_t &card = *card_of(r);
    // Bit 2 of diagFlags prints the configuration listing before programming; bit 1, tested in
    // pi_lcdmi_read_pos, turns on the failed-read report.
    if ((card.diagFlags & 2u) && u_msg_stream()) {
        char listing[LCDMI_LISTING_SIZE];
        pi_lcdmi_format_config(&card, listing, sizeof listing);
        u_msg_sink("%s", listing);
    }
    const qx_handle_t h = r->posPort;
    // Writes in this order: register 0 first, then 16, 20 and 24 cleared, then 28, then each
    // channel's control word as a 2-byte write at 4, 8 and 12. The first failure stops the
    // remaining writes and is returned.
    int rc = write_reg(h, 0, 8, 4);
    for (int reg : {16, 20, 24})
        if (rc == 0)
            rc = write_reg(h, reg, 0, 4);
    if (rc == 0)
        rc = write_reg(h, 28, 0x1C0, 4);
    for (int i = 0; i < 3 && rc == 0; ++i) {
        const uint16_t word = pi_lcdmi_control_word(&card.channel[i]);
        rc = write_reg(h, 4 * (i + 1), word, 2);
        // controlWord records only the words whose write succeeded, so after a failure it shows
        // how far programming got.
        if (rc == 0)
            card.controlWord[i] = word;
    }
    return rc;
}

} // namespace

extern "C" {

int pi_lcdmi_open(sys_info_t *r)
try {
    if (int rc = check(r); rc != 0)
        return rc;
    const int rc = open_card(r);
    if (rc != 0)
        u_msg_sink("Error opening LCDMI: %s\r\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_lcdmi_init(sys_info_t *r)
try {
    if (int rc = check(r); rc != 0)
        return rc;
    const int rc = init_card(r);
    if (rc != 0)
        u_msg_sink("Error initializing LCDMI: %s\r\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_lcdmi_read_pos(sys_info_t *r, int channel, double airIndex, double *position)
try {
    if (int rc = check(r); rc != 0)
        return rc;
    if (!card_open(r))
        return ERR_NO_POSITION_INSTR;
    // The checks run in this order, so a wrong kind or a closed card is reported before a null
    // output pointer or a bad air index.
    if (!position)
        return ERR_BAD_PARAM;
    if (!qx::position::air_index_ok(airIndex))
        return ERR_PARAM_OUT_OF_RANGE;
    ReadReport rep;
    double mm = 0;
    const int rc = read_position(r, channel, airIndex, mm, rep);
    // *position is written only on success; on failure it keeps the caller's value.
    if (rc == 0)
        *position = mm;
    else if (card_of(r)->diagFlags & 1u)
        report_failed_read(*card_of(r), rep, rc);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_lcdmi_close(sys_info_t *r)
try {
    if (int rc = check(r); rc != 0)
        return rc;
    int rc = 0;
    if (r->posPort != QX_INVALID_HANDLE)
        rc = rtio_close(r->posPort);
    // Both go together: a handle the driver refused to close is of no further use.
    r->posPort = QX_INVALID_HANDLE;
    r->posPortKind = 0;
    r->posReady = 0; // initialised again before its next reading
    // Freed whether or not a port was open.
    u_free_hook(r->posDriverData);
    r->posDriverData = nullptr;
    if (rc != 0)
        u_msg_sink("Error closing LCDMI: %s\r\n", u_error_name(rc));
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

int pi_lcdmi_control(qx_handle_t handle, lcdmi_card_t *card, int type)
try {
    if (handle == QX_INVALID_HANDLE || !card)
        return ERR_INVALID_PARAM;
    if (type < 1 || type > 3)
        return ERR_PARAM_OUT_OF_RANGE;
    // Type 1, 2 or 3 writes 1, 2 or 4 to register 0; card must be non-null.
    return write_reg(handle, 0, 1u << (type - 1), 4);
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
