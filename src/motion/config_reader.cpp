// The motion configuration file reader: header, keyword lines, closing of axes and
// the checks made when the body ends.
#include "motion/config_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "motion/config_keywords.h"
#include "motion/config_values.h"
#include "motion/motion_internal.h"
#include "platform/open_file.h"

namespace qx::motion::cfg {
namespace {

// The longest body line accepted, counted without a trailing CR; one character more gives
// ERR_CORRUPT_DATA_FILE.
constexpr std::size_t kMaxLine = 511;

// Returns a copy, terminator included, in u_malloc_hook memory that mc_config_free later hands to
// u_free_hook. It returns null both for a null input and for a failed allocation, and close_axis
// turns that null into ERR_NO_MEM.
char *dup_text(const char *s)
{
    if (!s)
        return nullptr;
    const std::size_t n = std::strlen(s) + 1;
    auto *p = static_cast<char *>(u_malloc_hook(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

// The calibration's index for an axis label (order A, B, P, R, T, X, Y, Z), -1 none.
int cal_index(char label)
{
    // The lowercase r axis uses the X entry of the calibration.
    if (label == 'r')
        label = 'X';
    // The null check matters because strchr finds the terminator when asked for '\0', which would
    // yield an index one past the letters.
    const char *p = label ? std::strchr(SB_AXIS_LETTERS, label) : nullptr;
    return p ? static_cast<int>(p - SB_AXIS_LETTERS) : -1;
}

sb_pid_vals_t default_servo()
{
    // Both the fast and slow sets are used: proportional gain 700, velocity feed-forward 15050,
    // every other gain zero.
    sb_pid_vals_t v{};
    v.fast.propGain = v.slow.propGain = 700;
    v.fast.velFfGain = v.slow.velFfGain = 15050;
    return v;
}

} // namespace

// Must run before read_file or read_text. It forgets the previous file's per-axis extras, open
// axis, line count and encoder-table count, but leaves out_ as the caller filled it.
void ConfigReader::start(mc_config_t *out, const sys_info_t *cal)
{
    out_ = out;
    cal_ = cal;
    for (auto &x : ext_)
        x = AxisExtra{};
    current_ = -1;
    line_ = 0;
    in_body_ = false;
    ended_blank_ = false;
    enc_entries_ = 0;
}

int ConfigReader::fail(int rc)
{
    // line_ is the number of the last line given to line(), so an error found by end() after the
    // last line names that line.
    u_msg_sink("-***- %s in Line %d of configuration file -***-\n", u_error_name(rc), line_);
    return rc;
}

// Closing an axis: it is defined now, and takes the calibration's servo values and
// compensation file name for its label unless it has its own.
int ConfigReader::close_axis()
{
    // Nothing is open before the first AXIS line.
    if (current_ < 0)
        return 0;
    mc_config_axis_t &ax = out_->axis[current_];
    ax.defined = 1;
    const int ci = cal_index(ax.label);
    // own_servo is set when the file gave the axis its own servo values. Otherwise the calibration
    // entry is used when there is a calibration, the label maps to an index and that entry is not
    // null, and default_servo fills in when any of these is missing.
    if (!ax.own_servo)
        ax.servo = cal_ && ci >= 0 && cal_->pidVals[ci] ? *cal_->pidVals[ci] : default_servo();
    // A compensation file named in the file, recorded in comp_given, wins over the calibration's
    // file. The calibration's name is copied only when the file gave none and the calibration has
    // one for this label.
    if (!ext_[current_].comp_given && !ax.comp_file && cal_ && ci >= 0 && cal_->axisComp[ci]) {
        ax.comp_file = dup_text(cal_->axisComp[ci]);
        if (!ax.comp_file)
            return ERR_NO_MEM;
    }
    return 0;
}

int ConfigReader::finish()
{
    if (int rc = close_axis(); rc != 0)
        return rc;
    for (int i = 0; i < MC_MAX_AXES; ++i) {
        mc_config_axis_t &ax = out_->axis[i];
        const AxisExtra &x = ext_[i];
        if (!ax.defined)
            continue;
        // Checks apply only to defined axes. For example, home types 1 and 2 need limit_sw equal
        // to 1, and home type 4 forbids it; a P or R axis may not use home type 3.
        const bool pr = ax.label == 'P' || ax.label == 'R';
        if (pr && ax.active == 1 && x.got_encoder == 1)
            return ERR_CORRUPT_DATA_FILE;
        if (pr && ax.home_type == 3)
            return ERR_CORRUPT_DATA_FILE;
        if ((ax.home_type == 1 || ax.home_type == 2) && ax.limit_sw != 1)
            return ERR_CORRUPT_DATA_FILE;
        if (ax.home_type == 3 && ax.limit_sw != 1 && x.got_driver == 1)
            return ERR_CORRUPT_DATA_FILE;
        if (ax.home_type == 4 && ax.limit_sw == 1)
            return ERR_CORRUPT_DATA_FILE;
        // A pitch given in millimetres is multiplied by 25.4 here, after every line has been read:
        // 2.0 becomes 50.8.
        if (x.pitch_mm)
            ax.pitch = static_cast<float>(ax.pitch * 25.4);
        if (ax.enc_axis_num != 255) {
            const int e = ax.enc_axis_num;
            // The encoder axis must be another defined axis whose home type is neither 0 nor 5.
            if (e >= MC_MAX_AXES || !out_->axis[e].defined || out_->axis[e].home_type == 0 ||
                out_->axis[e].home_type == 5)
                return ERR_CORRUPT_DATA_FILE;
        }
    }
    // Each distinct raw group value is renumbered to one plus the index of the first axis that
    // uses it. With raw groups 0, 7, 3, 7, axes 1 and 3 get group 2 and axis 2 gets group 3. Axes
    // with raw group 0 keep the group they already had.
    bool numbered[MC_MAX_AXES] = {};
    for (int i = 0; i < MC_MAX_AXES; ++i) {
        if (numbered[i] || ext_[i].raw_group == 0)
            continue;
        const int g = ext_[i].raw_group;
        for (int j = i; j < MC_MAX_AXES; ++j)
            if (!numbered[j] && ext_[j].raw_group == g) {
                out_->axis[j].group = static_cast<uint8_t>(i + 1);
                numbered[j] = true;
            }
    }
    out_->enc_table_entries = enc_entries_;
    return 0;
}

// One line.  done is set when the line ends the file (a blank line).
int ConfigReader::line(std::string_view raw, bool &done)
{
    ++line_;
    done = false;
    ValueScanner words(raw);
    std::string word(words.word());
    const bool blank = word.empty();
    std::string upper = word;
    // The lookup takes a writable copy, so word stays as it was written and can be used for the
    // value offset below.
    const int token = blank ? TK_BLANK : mc_config_keyword(upper.data());
    // Before the body, every line is skipped until the first AXIS line. A blank line there ends
    // the file with nothing defined, and end() accepts that.
    if (!in_body_) {
        if (blank) {
            done = true;
            ended_blank_ = true;
            return 0;
        }
        if (token != TK_AXIS)
            return 0;
        in_body_ = true;
    }
    // The CR of a CR LF line end is no character of the line.
    const std::size_t length = !raw.empty() && raw.back() == '\r' ? raw.size() - 1 : raw.size();
    // The length limit applies only from the first AXIS line on.
    if (length > kMaxLine)
        return ERR_CORRUPT_DATA_FILE;
    if (blank) {
        done = true;
        return 0;
    }
    if (token == TK_COMMENT)
        return 0;
    const Keyword *k = keyword_of(token);
    if (!k)
        return ERR_CORRUPT_DATA_FILE;
    // Keywords of this scope are accepted and their values are ignored.
    if (k->scope == Scope::value_word)
        return 0;
    // the value starts right after the keyword's length in the raw line
    std::string_view value = raw.size() > word.size() ? raw.substr(word.size()) : std::string_view{};
    return keyword_line(*k, value);
}

int ConfigReader::read_file(const char *path)
{
    // The file is closed through fclose on every return.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(qx::platform::open_file(path, "r"), std::fclose);
    if (!f) {
        u_msg_sink("-***- ERROR: Can't open file %s -***-\n", path);
        return ERR_CANT_OPEN_FILE;
    }
    std::string buf;
    for (;;) {
        buf.clear();
        int c = 0;
        // Reads up to the newline or end of file. The newline is dropped, and a CR before it is
        // kept for line() to discount.
        while ((c = std::fgetc(f.get())) != EOF && c != '\n')
            buf.push_back(static_cast<char>(c));
        // A last line without a newline is still processed; only an empty read at end of file
        // stops the loop here.
        if (c == EOF && buf.empty())
            break;
        bool done = false;
        if (int rc = line(buf, done); rc != 0)
            return fail(rc);
        if (done)
            break;
        if (c == EOF)
            break;
    }
    // A read error is reported only once the loop stops, and it takes priority over end().
    if (std::ferror(f.get()))
        return fail(ERR_CANT_READ_FILE);
    return end();
}

int ConfigReader::read_text(std::string_view text)
{
    // Splits on newlines the way read_file does. An empty text gives no lines, so end() reports
    // ERR_PREMATURE_EOF.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view l =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        bool done = false;
        if (int rc = line(l, done); rc != 0)
            return fail(rc);
        if (done)
            break;
    }
    return end();
}

int ConfigReader::end()
{
    if (!in_body_) {
        // a blank line before any axis ends the file with nothing defined; the end of
        // the file there is premature
        if (ended_blank_)
            return 0;
        return fail(ERR_PREMATURE_EOF);
    }
    // finish's checks run only when a body was reached; its error is reported with the last line's
    // number.
    if (int rc = finish(); rc != 0)
        return fail(rc);
    return 0;
}

} // namespace qx::motion::cfg

namespace qx::motion {

int read_config_file(const char *path, mc_config_t *out, const sys_info_t *cal)
{
    if (!path || !out)
        return ERR_INVALID_PARAM;
    // Defaults come first, so every value the file does not set keeps its default.
    mc_config_defaults(out);
    cfg::ConfigReader r;
    r.start(out, cal);
    return r.read_file(path);
}

int read_config_text(std::string_view text, mc_config_t *out, const sys_info_t *cal)
{
    if (!out)
        return ERR_INVALID_PARAM;
    mc_config_defaults(out);
    cfg::ConfigReader r;
    r.start(out, cal);
    return r.read_text(text);
}

} // namespace qx::motion
