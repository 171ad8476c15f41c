// The keyword lines of the motion configuration file.
#include <cstring>
#include <string>

#include "motion/config_reader.h"
#include "motion/config_values.h"
#include "motion/motion_internal.h"

namespace qx::motion::cfg {
namespace {

// Compares a scanned word with upper-case text, ignoring case: "fast" matches "FAST". The lengths
// must be equal, so "FASTER" does not match.
bool is_word(std::string_view w, const char *text)
{
    if (w.size() != std::strlen(text))
        return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        char c = w[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != text[i])
            return false;
    }
    return true;
}

} // namespace

// The keywords read in one of the plain forms; the kept ones reach out_.
int ConfigReader::plain_value(const Keyword &k, ValueScanner &s)
{
    // The first switch only reads and range-checks the value according to the keyword's form. The
    // later switches decide where an accepted value is stored.
    long long v = 0;
    float f = 0;
    int rc = 0;
    switch (k.form) {
    case Form::u16:
        // The scanner enforces the form's own bounds, here 0..65535. The keyword's lo and hi are
        // checked after that, so a value inside the form but outside the keyword's range gives
        // ERR_PARAM_OUT_OF_RANGE.
        rc = s.integer(0, 65535, v);
        if (rc == 0 && (v < k.lo || v > k.hi))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    case Form::nonzero_u16:
        rc = s.flag(v);
        break;
    case Form::low_byte_u32:
        rc = s.unsigned_wrapped(32, v);
        break;
    case Form::i16:
        rc = s.integer(-32768, 32767, v);
        if (rc == 0 && (v < k.lo || v > k.hi))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    case Form::u32:
        rc = s.integer(0, 4294967295LL, v);
        if (rc == 0 && (v < k.lo || v > k.hi))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    case Form::i32:
        rc = s.integer(-2147483648LL, 2147483647LL, v);
        if (rc == 0 && (v < k.lo || v > k.hi))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    case Form::f32:
        rc = s.real(f);
        break;
    // keyword_line sends special forms to its own code rather than here, so this branch only
    // returns ERR_INTERNAL_QX.
    case Form::special:
        return ERR_INTERNAL_QX;
    }
    if (rc != 0)
        return rc;
    // current_ stays negative until the first AXIS line is accepted, and until then ax and x are
    // null.
    mc_config_axis_t *ax = current_ >= 0 ? &out_->axis[current_] : nullptr;
    AxisExtra *x = current_ >= 0 ? &ext_[current_] : nullptr;
    if (k.scope == Scope::axis && !ax)
        return ERR_CORRUPT_DATA_FILE;
    // Global keywords are stored whatever the current axis is, each narrowed to one byte.
    switch (k.token) {
    case TK_ZT8_DISABLE:
        out_->zt8_disable = static_cast<uint8_t>(v);
        return 0;
    case TK_EIB_DISABLE:
        out_->eib_disable = static_cast<uint8_t>(v);
        return 0;
    case TK_SCLK_TYPE:
        out_->sclk_type = static_cast<uint8_t>(v);
        return 0;
    case TK_Z_ENC_TYPE:
        out_->z_enc_type = static_cast<uint8_t>(v);
        return 0;
    default:
        break;
    }
    // The rest are axis keywords (refused above before the first axis) or keywords
    // that are tested and dropped.
    if (!ax || !x)
        return 0;
    // Axis keywords go either to the output axis record or to the AxisExtra kept beside it for the
    // same axis.
    switch (k.token) {
    case TK_GOT_AXIS:
        ax->active = static_cast<int16_t>(v);
        break;
    case TK_GOT_ENCODER:
        x->got_encoder = static_cast<int>(v);
        break;
    case TK_GOT_LIMITS:
        ax->limit_sw = static_cast<int16_t>(v);
        break;
    case TK_GOT_DRIVER:
        x->got_driver = static_cast<int>(v);
        break;
    case TK_HOME_TYPE:
        ax->home_type = static_cast<int16_t>(v);
        break;
    case TK_STEPS_PER_REV:
        ax->steps = static_cast<int32_t>(v);
        break;
    case TK_MULT:
        ax->mult = static_cast<uint16_t>(v);
        break;
    case TK_VERSION:
        ax->version = static_cast<int16_t>(v);
        break;
    case TK_HOME_LIMIT_POS:
        ax->home_limit_pos = f;
        break;
    case TK_PROG_ACCEL:
        // A PROG_ACCEL value above 32767 is stored as 0 rather than wrapping. Example: 40000
        // becomes 0.
        ax->prog_accel = static_cast<int16_t>(v <= 32767 ? v : 0);
        break;
    case TK_PROG_RATE:
        // Likewise, a PROG_RATE value above 16383 is stored as 0. Example: 20000 becomes 0.
        ax->prog_rate = static_cast<uint16_t>(v <= 16383 ? v : 0);
        break;
    case TK_CAN_CLOSED_LOOP:
        ax->can_closed_loop = static_cast<uint8_t>(v & 0xFF);
        break;
    case TK_MICROSTEP:
        ax->microsteps = static_cast<uint16_t>(v);
        break;
    case TK_MOTOR_NUM:
        ax->motor_num = static_cast<int16_t>(v);
        break;
    case TK_PMAC_BOARD:
        // The value is narrowed through uint16_t first, so only its low 16 bits reach the int16
        // field. Example: 65535 becomes -1.
        ax->pmac_board = static_cast<int16_t>(static_cast<uint16_t>(v));
        break;
    case TK_AXIS_GROUP:
        x->raw_group = static_cast<int>(v);
        break;
    case TK_ENC_AXIS_NUM:
        // Only the low byte is kept. Example: 0x1FF becomes 0xFF.
        ax->enc_axis_num = static_cast<uint8_t>(v & 0xFF);
        break;
    case TK_COMMAND_OUTPUT_ADDRESS:
        x->command_output_address = v;
        break;
    case TK_COMMUTATION_POS_ADDR:
        x->commutation_pos_addr = v;
        break;
    default: // tested and dropped
        break;
    }
    return 0;
}

// Opens a new axis section. The previous axis is closed first, so a failure in close_axis refuses
// this line and leaves current_ unchanged.
int ConfigReader::axis_line(ValueScanner &s)
{
    long long n = 0;
    if (int rc = s.integer(0, 65535, n); rc != 0)
        return rc;
    if (n > 7)
        return ERR_PARAM_OUT_OF_RANGE;
    // Refuses an axis already marked defined, and also a repeat of the axis that is currently
    // open.
    if (out_->axis[n].defined || n == current_)
        return ERR_CORRUPT_DATA_FILE;
    if (int rc = close_axis(); rc != 0)
        return rc;
    current_ = static_cast<int>(n);
    return 0;
}

// Copies an earlier defined axis into the current one. The current axis keeps its own comp file
// pointer, its comp_given flag and its two address fields.
int ConfigReader::copy_line(ValueScanner &s)
{
    long long n = 0;
    if (int rc = s.integer(0, 65535, n); rc != 0)
        return rc;
    if (n > 7)
        return ERR_PARAM_OUT_OF_RANGE;
    if (!out_->axis[n].defined)
        return ERR_CORRUPT_DATA_FILE;
    mc_config_axis_t &to = out_->axis[current_];
    AxisExtra &tx = ext_[current_];
    const mc_config_axis_t &from = out_->axis[n];
    // These are saved before the struct assignment overwrites them. Without restoring comp_file,
    // the two axes would hold the same heap pointer, and this axis would lose its own.
    char *comp = to.comp_file;
    const bool comp_given = tx.comp_given;
    const long long coa = tx.command_output_address, cpa = tx.commutation_pos_addr;
    to = from;
    // The source's defined flag is not carried over, so the copy does not mark the current axis as
    // defined.
    to.defined = 0;
    to.comp_file = comp;
    tx = ext_[n];
    tx.comp_given = comp_given;
    tx.command_output_address = coa;
    tx.commutation_pos_addr = cpa;
    return 0;
}

// Reads a set word, FAST or SLOW, and then a value into that gain set of the current axis's servo
// values.
int ConfigReader::pid_line(const Keyword &k, ValueScanner &s)
{
    std::string_view set = s.word();
    const bool fast = is_word(set, "FAST");
    if (!fast && !is_word(set, "SLOW"))
        return ERR_INVALID_PARAM;
    mc_config_axis_t &ax = out_->axis[current_];
    // On the first accepted PID line of an axis, the servo values are reset: both sets are zeroed,
    // then given a proportional gain of 700 and a velocity feed-forward gain of 15050. own_servo
    // is set only after a value is read successfully, so a refused first line leaves it clear, and
    // the next PID line resets the values again.
    if (!ax.own_servo) {
        ax.servo = sb_pid_vals_t{};
        ax.servo.fast.propGain = ax.servo.slow.propGain = 700;
        ax.servo.fast.velFfGain = ax.servo.slow.velFfGain = 15050;
    }
    pid_set_t &p = fast ? ax.servo.fast : ax.servo.slow;
    long long v = 0;
    float f = 0;
    int rc = 0;
    switch (k.token) {
    case TK_PID_N1:
    case TK_PID_N2:
    case TK_PID_D1:
    case TK_PID_D2:
        // The four filter coefficients are reals, accepted only within -2..2.
        rc = s.real(f);
        if (rc == 0 && (f < -2.0f || f > 2.0f))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    case TK_PID_INT_MODE:
        rc = s.flag(v);
        break;
    default:
        // The remaining gains are read as signed 32-bit integers and checked against the keyword's
        // range.
        rc = s.integer(-2147483648LL, 2147483647LL, v);
        if (rc == 0 && (v < k.lo || v > k.hi))
            rc = ERR_PARAM_OUT_OF_RANGE;
        break;
    }
    if (rc != 0)
        return rc;
    ax.own_servo = 1;
    switch (k.token) {
    case TK_PID_PROP_GAIN:
        p.propGain = static_cast<int>(v);
        break;
    case TK_PID_DER_GAIN:
        p.derGain = static_cast<int>(v);
        break;
    case TK_PID_VEL_FF_GAIN:
        p.velFfGain = static_cast<int>(v);
        break;
    case TK_PID_INT_GAIN:
        p.intGain = static_cast<int>(v);
        break;
    case TK_PID_ACCEL_FF_GAIN:
        p.accelFfGain = static_cast<int>(v);
        break;
    case TK_PID_INT_MODE:
        p.intMode = v != 0;
        break;
    case TK_PID_N1:
        p.filterN1 = f;
        break;
    case TK_PID_N2:
        p.filterN2 = f;
        break;
    case TK_PID_D1:
        p.filterD1 = f;
        break;
    // The default covers PID_D2, the only token left from the PID tokens that keyword_line sends
    // here.
    default:
        p.filterD2 = f;
        break;
    }
    return 0;
}

// Called for a recognised keyword with the text after it. Plain forms go to plain_value, and
// special forms are parsed by the cases below.
int ConfigReader::keyword_line(const Keyword &k, std::string_view value)
{
    ValueScanner s(value);
    if (k.form != Form::special)
        return plain_value(k, s);
    // AXIS itself is exempt, since it is the line that opens the first axis.
    if (k.scope == Scope::axis && k.token != TK_AXIS && current_ < 0)
        return ERR_CORRUPT_DATA_FILE;
    mc_config_axis_t *ax = current_ >= 0 ? &out_->axis[current_] : nullptr;
    long long v = 0;
    float f = 0;
    switch (k.token) {
    case TK_AXIS:
        return axis_line(s);
    case TK_COPY:
        return copy_line(s);
    case TK_NAME: {
        if (!ax) // an axis keyword: refused above before the first axis
            return ERR_CORRUPT_DATA_FILE;
        auto c = s.character();
        if (!c)
            return ERR_CORRUPT_DATA_FILE;
        char l = *c;
        // Lower-case a, b and r are kept as written. Any other letter is upper-cased and must be
        // one of ABPRTXYZ. Example: "x" is stored as 'X', while "q" gives ERR_INVALID_PARAM.
        if (l == 'a' || l == 'b' || l == 'r') {
            ax->label = l;
            return 0;
        }
        if (l >= 'a' && l <= 'z')
            l = static_cast<char>(l - 'a' + 'A');
        if (!std::strchr("ABPRTXYZ", l))
            return ERR_INVALID_PARAM;
        ax->label = l;
        return 0;
    }
    case TK_PITCH_GEARRATIO: {
        if (!ax) // an axis keyword: refused above before the first axis
            return ERR_CORRUPT_DATA_FILE;
        if (int rc = s.real(f); rc != 0)
            return rc;
        std::string_view unit = s.word();
        // The unit only decides whether the pitch counts per millimetre. Per inch and RATIO both
        // clear pitch_mm.
        if (is_word(unit, "REVS_PER_MM"))
            ext_[current_].pitch_mm = true;
        else if (is_word(unit, "REVS_PER_IN") || is_word(unit, "RATIO"))
            ext_[current_].pitch_mm = false;
        else
            return ERR_INVALID_PARAM;
        ax->pitch = f;
        return 0;
    }
    case TK_TRAVEL: {
        if (!ax) // an axis keyword: refused above before the first axis
            return ERR_CORRUPT_DATA_FILE;
        float z = 0, lo = 0, hi = 0;
        if (int rc = s.real(z); rc != 0)
            return rc;
        if (int rc = s.real(lo); rc != 0)
            return rc;
        if (int rc = s.real(hi); rc != 0)
            return rc;
        // Equal limits are accepted. The zero point is not checked against them.
        if (lo > hi)
            return ERR_INVALID_PARAM;
        ax->zero = z;
        ax->min = lo;
        ax->max = hi;
        return 0;
    }
    case TK_JOYSTICK: {
        std::string_view w = s.word();
        // The stick name is only validated, never stored. A missing word is corrupt data, while an
        // unknown word is an invalid parameter.
        for (const char *stick : {"LEFT_H", "LEFT_V", "RIGHT_H", "RIGHT_V", "RIGHT_R"})
            if (is_word(w, stick))
                return 0;
        return w.empty() ? ERR_CORRUPT_DATA_FILE : ERR_INVALID_PARAM;
    }
    case TK_ENC_STEPS: {
        if (int rc = s.real(f); rc != 0)
            return rc;
        std::string_view unit = s.word();
        double least = 0;
        // The smallest accepted step depends on the unit: 0.05 for MICRONS and 1.9685 for
        // MICROINCHES, about the same length. RATIO has a floor of 0. The value itself is not
        // kept.
        if (is_word(unit, "MICRONS"))
            least = 0.05;
        else if (is_word(unit, "MICROINCHES"))
            least = 1.9685;
        else if (!is_word(unit, "RATIO"))
            return ERR_INVALID_PARAM;
        return f < least ? ERR_PARAM_OUT_OF_RANGE : 0;
    }
    case TK_AXIS_COMP: {
        if (!ax) // an axis keyword: refused above before the first axis
            return ERR_CORRUPT_DATA_FILE;
        std::string_view w = s.word();
        if (w.empty())
            return ERR_CORRUPT_DATA_FILE;
        std::string name(w);
        // The name is copied into a buffer from u_malloc_hook. Any earlier name of this axis is
        // released with u_free_hook, so each axis owns a single string.
        auto *p = static_cast<char *>(u_malloc_hook(name.size() + 1));
        if (!p)
            return ERR_NO_MEM;
        std::memcpy(p, name.c_str(), name.size() + 1);
        if (ax->comp_file)
            u_free_hook(ax->comp_file);
        ax->comp_file = p;
        ext_[current_].comp_given = true;
        return 0;
    }
    case TK_ENC_DECODE: {
        if (int rc = s.integer(0, 4294967295LL, v); rc != 0)
            return rc;
        // Only the low byte is checked. Example: 0x109 has low byte 9 and is refused, while 0x208
        // has low byte 8 and is accepted.
        return (v & 0xFF) > 8 ? ERR_PARAM_OUT_OF_RANGE : 0;
    }
    case TK_DEADBAND_SIZE:
    case TK_PARK_DELAY: {
        if (int rc = s.real(f); rc != 0)
            return rc;
        // PARK_DELAY must be within 0..5000 and DEADBAND_SIZE within 0..2047.9375. Neither value
        // is stored.
        const double hi = k.token == TK_PARK_DELAY ? 5000.0 : 2047.9375;
        return f < 0.0f || f > hi ? ERR_PARAM_OUT_OF_RANGE : 0;
    }
    case TK_PID_PROP_GAIN:
    case TK_PID_DER_GAIN:
    case TK_PID_VEL_FF_GAIN:
    case TK_PID_INT_GAIN:
    case TK_PID_ACCEL_FF_GAIN:
    case TK_PID_INT_MODE:
    case TK_PID_N1:
    case TK_PID_N2:
    case TK_PID_D1:
    case TK_PID_D2:
        return pid_line(k, s);
    case TK_CONFIG: {
        std::string_view name = s.word();
        if (name.empty())
            return ERR_CORRUPT_DATA_FILE;
        long long major = 0, minor = 0;
        if (int rc = s.integer(0, 65535, major); rc != 0)
            return rc;
        if (int rc = s.integer(0, 65535, minor); rc != 0)
            return rc;
        // the name field holds 15 characters and its terminator
        if (name.size() >= MC_CONFIG_NAME_SIZE)
            return ERR_PARAM_OUT_OF_RANGE;
        std::memset(out_->config_name, 0, sizeof out_->config_name);
        std::memcpy(out_->config_name, name.data(), name.size());
        out_->config_major = static_cast<uint16_t>(major);
        out_->config_minor = static_cast<uint16_t>(minor);
        return 0;
    }
    case TK_LCDMI: {
        auto c = s.character();
        if (!c)
            return ERR_CORRUPT_DATA_FILE;
        const char l = *c;
        if (l != 'X' && l != 'x' && l != 'Y' && l != 'y')
            return ERR_CORRUPT_DATA_FILE;
        if (int rc = s.flag(v); rc != 0)
            return rc;
        (l == 'X' || l == 'x' ? out_->lcdmi_x : out_->lcdmi_y) = static_cast<uint8_t>(v);
        return 0;
    }
    case TK_HJOYSTICK:
    case TK_VJOYSTICK:
    case TK_RJOYSTICK:
    case TK_LJOYSTICK:
    case TK_DIVISORS: {
        // DIVISORS takes four unsigned 16-bit values. LJOYSTICK takes two signed 16-bit values,
        // and the other joysticks take three. Each value is checked against the keyword's lo and
        // hi, and none is stored.
        const int count = k.token == TK_DIVISORS ? 4 : k.token == TK_LJOYSTICK ? 2 : 3;
        const long long lo_form = k.token == TK_DIVISORS ? 0 : -32768;
        for (int i = 0; i < count; ++i) {
            if (int rc = s.integer(lo_form, lo_form == 0 ? 65535 : 32767, v); rc != 0)
                return rc;
            if (v < k.lo || v > k.hi)
                return ERR_PARAM_OUT_OF_RANGE;
        }
        return 0;
    }
    case TK_AF_SCALAR:
        if (int rc = s.integer(-2147483648LL, 2147483647LL, v); rc != 0)
            return rc;
        // Any signed 32-bit value except zero is accepted.
        return v == 0 ? ERR_PARAM_OUT_OF_RANGE : 0;
    case TK_ENC_TABLE:
        // The raw text is passed on, not the scanner, because enc_table_line strips its own
        // comment and does its own scanning.
        return enc_table_line(value);
    default:
        return ERR_INTERNAL_QX;
    }
}

} // namespace qx::motion::cfg
