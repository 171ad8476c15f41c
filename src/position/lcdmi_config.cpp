// The LCDMI card's configuration file and the card's listings.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_file.h"
#include "qx/common.h"
#include "qx/position.h"

namespace {

// Separators for both splitting a line into tokens and the u_read_*_field readers; the carriage
// return is in the set, so a line ending in \r\n splits the same as one ending in \n.
constexpr const char *blanks = " \t\r\n";
// A line longer than this many characters fails the whole read; getline has already dropped the
// \n, but a trailing \r still counts.
constexpr std::size_t max_line = 100;

// Splits on runs of blanks, so leading, trailing and repeated separators give no empty tokens: "
// Channel 1\t0 " gives {"Channel", "1", "0"}, and a blank line gives an empty vector.
std::vector<std::string> tokens_of(const std::string &line)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(blanks, pos)) != std::string::npos) {
        const std::size_t end = line.find_first_of(blanks, pos);
        // For the last token end is npos, so the substring runs to the line's end and pos becomes
        // npos, which the next find returns unchanged and the loop ends.
        out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return out;
}

std::string format(const char *fmt, ...) QX_PRINTF(1, 2);
// The message is built in a 512-byte stack buffer and returned as a std::string, so callers can
// concatenate results freely.
std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // a longer message is cut at the buffer's end
    (void)std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// One statement's reader: the tokens after the keyword; an error sets message.
class Statement {
  public:
    // Keeps a reference to the token vector, so the vector must outlive the Statement; reading
    // starts at index 1 because token 0 is the keyword.
    Statement(const std::vector<std::string> &t) : t_(t) {}
    bool more() const { return next_ < t_.size(); }
    // Past the last token it returns an empty string rather than failing, so a missing field
    // reaches the field reader as empty text and is reported there under its label.
    const char *next() { return next_ < t_.size() ? t_[next_++].c_str() : ""; }
    // Each reader consumes one token whether it parses or not; on failure the field reader's
    // message is copied into message, which the caller puts into the error text.
    bool integer(const char *label, int min, int max, int &value)
    {
        char msg[QX_FIELD_MESSAGE_SIZE] = "";
        if (u_read_int_field(next(), blanks, label, min, max, msg, &value))
            return true;
        message = msg;
        return false;
    }
    bool real(const char *label, double min, double max, double &value)
    {
        char msg[QX_FIELD_MESSAGE_SIZE] = "";
        if (u_read_real_field(next(), blanks, label, min, max, msg, &value))
            return true;
        message = msg;
        return false;
    }
    bool text(const char *label, int maxChars, char *dest)
    {
        char msg[QX_FIELD_MESSAGE_SIZE] = "";
        if (u_read_string_field(next(), blanks, label, maxChars, msg, dest))
            return true;
        message = msg;
        return false;
    }
    std::string message;

  private:
    const std::vector<std::string> &t_;
    std::size_t next_ = 1;
};

// Fields are read in a fixed order: ID 1..3, disabled, output type, polarity, resolution, filter
// cutoff, data rate, scale factor in -99..99, then a label of at most LCDMI_LABEL_SIZE-1
// characters. The channel is built in a local, so a failing line leaves the card's slot unchanged.
// Tokens after the label are ignored.
bool channel_statement(Statement &s, lcdmi_card_t &card)
{
    int id = 0;
    if (!s.integer("channel ID", 1, 3, id))
        return false;
    lcdmi_channel_t c{};
    c.chanId = id;
    if (!s.integer("disabled", 0, 1, c.disabled) || !s.integer("output type", 0, 1, c.outputType) ||
        !s.integer("polarity", 0, 1, c.polarity) || !s.integer("resolution", 0, 3, c.resolution) ||
        !s.integer("filter cutoff frequency", 0, 7, c.filterCutoff) ||
        !s.integer("nominal data rate", 0, 3, c.nominalDataRate) ||
        !s.real("scale factor", -99, 99, c.scaleFactor) || !s.text("label", LCDMI_LABEL_SIZE - 1, c.label))
        return false;
    // id was checked to be 1..3, so id - 1 indexes channel[0..2].
    lcdmi_channel_t &slot = card.channel[id - 1];
    c.averaged = slot.averaged; // an AvgChannels line may come first
    // A second Channel line for the same ID replaces the earlier one wholly, apart from the
    // averaged mark.
    slot = c;
    // The primary channel is the first enabled channel to appear in the file, not the lowest ID:
    // Channel 3 and then Channel 1, both enabled, gives 3. A later line that disables that channel
    // does not clear it.
    if (!c.disabled && card.primaryChannel == 0)
        card.primaryChannel = id;
    return true;
}

// Option n sets bit n-1, so "DiagOpts 1 3" sets 0x5; 0 and 33..256 parse but set nothing. A token
// that fails to parse ends the statement quietly, keeping the bits set by earlier tokens, and the
// line is not reported as an error.
void diag_statement(Statement &s, lcdmi_card_t &card)
{
    while (s.more()) {
        int n = 0;
        char msg[QX_FIELD_MESSAGE_SIZE];
        if (!u_read_int_field(s.next(), blanks, "diagnostic option", 0, 256, msg, &n))
            return;
        // Options beyond the flags' 32 bits have no flag to set.
        if (n >= 1 && n <= 32)
            card.diagFlags |= 1u << (n - 1);
    }
}

// Any AvgChannels line turns averaging on, even one with no channel numbers. Numbers 0..256 parse,
// but only 1..3 are channels; any other fails the line with an "Invalid channel number" message.
bool average_statement(Statement &s, lcdmi_card_t &card)
{
    card.averaging = 1;
    while (s.more()) {
        int n = 0;
        if (!s.integer("average input option", 0, 256, n))
            return false;
        if (n < 1 || n > 3) {
            s.message = format("Invalid channel number %d.\r\n", n);
            return false;
        }
        card.channel[n - 1].averaged = 1;
    }
    return true;
}

// Copies text into a caller buffer of size bytes, cutting it to size-1 characters and always
// terminating it; a null buffer or a size below 1 gets nothing.
void put(char *dest, int size, const std::string &text)
{
    if (!dest || size < 1)
        return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// A listing that stops at the first line that does not fit.
class Listing {
  public:
    // Empties the buffer at once, so even a listing that fits no line is a valid empty string;
    // size must be at least 1, which every caller checks first.
    Listing(char *text, int size) : text_(text), size_(static_cast<std::size_t>(size)) { text_[0] = '\0'; }
    void line(const std::string &l)
    {
        // Room is needed for the line plus its terminator. Once one line is refused, every later
        // one is too, even a shorter line that would fit, so the text never has a gap in the
        // middle.
        if (full_ || used_ + l.size() + 1 > size_) {
            full_ = true;
            return;
        }
        // Copying the terminator with each line keeps the text a valid string after every call;
        // the next line overwrites that terminator because used_ does not count it.
        std::memcpy(text_ + used_, l.c_str(), l.size() + 1);
        used_ += l.size();
    }

  private:
    char *text_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool full_ = false;
};

// Pads name to width columns, so that in one listing the equals signs line up.
std::string field(int width, const char *name, int value)
{
    return format("  %-*s = %d\r\n", width, name, value);
}

} // namespace

extern "C" {

// The same as the _n form with a buffer size of LCDMI_ERROR_TEXT_SIZE, so errorText must hold that
// many bytes.
int pi_lcdmi_read_config(const char *fileName, lcdmi_card_t *card, char *errorText)
{
    return pi_lcdmi_read_config_n(fileName, card, errorText, LCDMI_ERROR_TEXT_SIZE);
}

// Returns 0, ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE or ERR_LCDMI_CONFIG. The error text is emptied
// first, so it is empty on success.
int pi_lcdmi_read_config_n(const char *fileName, lcdmi_card_t *card, char *errorText, int errorSize)
{
    put(errorText, errorSize, "");
    if (!fileName || !card)
        return ERR_INVALID_PARAM;
    // The card is cleared before the file is opened, so after a failure it is left either cleared
    // or filled up to the line that failed.
    card->diagFlags = 0;
    card->averaging = 0;
    card->primaryChannel = 0;
    std::memset(card->channel, 0, sizeof card->channel);

    // Opened in binary, so lines keep a trailing \r, which tokens_of treats as a blank.
    std::ifstream in = qx::platform::open_input(fileName, std::ios::binary);
    if (!in) {
        put(errorText, errorSize, format("Cannot open LCDMI configuration file \"%s\"\r\n", fileName));
        return ERR_CANT_OPEN_FILE;
    }
    const std::string header = format("Error reading LCDMI configuration file \"%s\"\r\n", fileName);
    bool versionSeen = false;
    std::string line;
    // Lines are numbered from 1, and comment and blank lines are counted, so the number reported
    // matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.size() > max_line) {
            put(errorText, errorSize, header + format("Error in line %d\r\n", number));
            return ERR_LCDMI_CONFIG;
        }
        const auto tokens = tokens_of(line);
        // Only a line whose first token starts with # is a comment; a # later in a line is read as
        // one more token.
        if (tokens.empty() || tokens[0][0] == '#')
            continue;
        const char *keyword = tokens[0].c_str();
        Statement s(tokens);
        bool ok = true;
        // Until a valid Version line has been read, every other line is an error. The version must
        // parse in 0..99 and be 2 or 3. After it, statements may come in any order, and a second
        // Version line is an unrecognized token.
        if (!versionSeen) {
            int version = 0;
            if (strxcmp(keyword, "Version") != 0) {
                s.message = "The first non-comment line must be a Version statement.\r\n";
                ok = false;
            } else if (!s.integer("version number", 0, 99, version)) {
                ok = false;
            } else if (version != 2 && version != 3) {
                s.message = format("This program requires a version %d or %d configuration file.\r\n", 2, 3);
                ok = false;
            }
            versionSeen = ok;
        } else if (strxcmp(keyword, "Channel") == 0) {
            ok = channel_statement(s, *card);
        } else if (strxcmp(keyword, "DiagOpts") == 0) {
            diag_statement(s, *card);
        } else if (strxcmp(keyword, "AvgChannels") == 0) {
            ok = average_statement(s, *card);
        } else {
            s.message = format("Unrecognized token \"%.40s\"\r\n", keyword);
            ok = false;
        }
        if (!ok) {
            // The line is echoed as it was read, its line end included, so that the
            // text ends with one (the last line of a file may have none).
            const std::string l = in.eof() ? line : line + "\n";
            // The error text is the header, then the statement's message, then the line number and
            // the echoed line, all cut to errorSize by put.
            put(errorText, errorSize,
                header + s.message + format("Error in line %d:\r\n  %s", number, l.c_str()));
            return ERR_LCDMI_CONFIG;
        }
    }
    return 0;
}

// Packs the settings into 16 bits: data rate in bits 0-1, filter cutoff in bits 2-4, resolution in
// bits 5-6, output type bit 7, polarity bit 8 and disabled bit 9; out-of-range values add nothing,
// and a null channel gives 0. Example: disabled 0, output 1, polarity 0, resolution 2, cutoff 3,
// rate 1 gives 0x80|0x40|0x0C|0x01 = 0xCD.
uint16_t pi_lcdmi_control_word(const lcdmi_channel_t *c)
{
    if (!c)
        return 0;
    unsigned w = 0;
    if (c->disabled == 1)
        w |= 0x200;
    if (c->outputType != 0)
        w |= 0x80;
    if (c->polarity != 0)
        w |= 0x100;
    if (c->resolution >= 1 && c->resolution <= 3)
        w |= static_cast<unsigned>(c->resolution) << 5;
    // A cutoff of 4 sets no bits, the same as 0.
    if (c->filterCutoff >= 1 && c->filterCutoff <= 7 && c->filterCutoff != 4)
        w |= static_cast<unsigned>(c->filterCutoff) * 4;
    if (c->nominalDataRate >= 1 && c->nominalDataRate <= 3)
        w |= static_cast<unsigned>(c->nominalDataRate);
    return static_cast<uint16_t>(w);
}

// Returns 0 even when the buffer is too small; the listing then ends after the last whole line
// that fit.
int pi_lcdmi_format_config(const lcdmi_card_t *card, char *text, int size)
{
    if (!card || !text || size < 1)
        return ERR_INVALID_PARAM;
    Listing l(text, size);
    l.line("LCDMI configuration:\r\n");
    // Only options 1..9 are listed, although DiagOpts can set bits up to 32. " 0" is written only
    // when every flag is clear, so flags above 9 set alone list nothing after the equals sign.
    std::string diag = format("  %-*s =", 13, "Diag Opts");
    if (card->diagFlags == 0)
        diag += " 0";
    for (int n = 1; n <= 9; ++n)
        if (card->diagFlags & (1u << (n - 1)))
            diag += format(" %d", n);
    l.line(diag + "\r\n");
    l.line(field(13, "Prim Chan ID", card->primaryChannel));
    // All three channel slots are listed, including any the file never named, which read_config
    // leaves zeroed.
    for (int i = 0; i < 3; ++i) {
        const lcdmi_channel_t &c = card->channel[i];
        l.line(format("Channel %d:\r\n", i + 1));
        l.line(field(13, "Chan ID", c.chanId));
        l.line(field(13, "Disabled", c.disabled));
        l.line(field(13, "Output Type", c.outputType));
        l.line(field(13, "Polarity", c.polarity));
        l.line(field(13, "Resolution", c.resolution));
        l.line(field(13, "Filt Cut Freq", c.filterCutoff));
        l.line(field(13, "Nom Data Rate", c.nominalDataRate));
        l.line(format("  %-*s = %g\r\n", 13, "Scale Factor", c.scaleFactor));
        l.line(format("  %-*s = \"%s\"\r\n", 13, "Label", c.label));
    }
    return 0;
}

// Each status field becomes one "name = value" line with names padded to 15 columns; returns 0
// whether or not every line fit.
int pi_lcdmi_format_general_status(const lcdmi_general_status_t *s, char *text, int size)
{
    if (!s || !text || size < 1)
        return ERR_INVALID_PARAM;
    Listing l(text, size);
    l.line(field(15, "Int Pending", s->intPending));
    l.line(field(15, "DLL0 Locked", s->dll0Locked));
    l.line(field(15, "DLL1 Locked", s->dll1Locked));
    l.line(field(15, "PLL Locked", s->pllLocked));
    l.line(field(15, "Ref Present", s->refPresent));
    l.line(field(15, "PLL Error", s->pllError));
    l.line(field(15, "Meas Error", s->measError));
    return 0;
}

int pi_lcdmi_format_channel_status(const lcdmi_channel_status_t *s, char *text, int size)
{
    if (!s || !text || size < 1)
        return ERR_INVALID_PARAM;
    Listing l(text, size);
    l.line(field(15, "Chan ID", s->chanId));
    l.line(field(15, "Disabled", s->disabled));
    l.line(field(15, "PLL Error", s->pllError));
    l.line(field(15, "Velocity Error", s->velocityError));
    l.line(field(15, "Filter Overflow", s->filterOverflow));
    l.line(field(15, "Glitch Detected", s->glitchDetected));
    l.line(field(15, "Meas Sig Lost", s->measSigLost));
    l.line(field(15, "Ref Sig Lost", s->refSigLost));
    l.line(field(15, "Phase Overflow", s->phaseOverflow));
    // The signal strength line appears only when sigStrengthRead is set.
    if (s->sigStrengthRead)
        l.line(field(15, "Sig Strength", s->sigStrength));
    return 0;
}

} // extern "C"
