// One parser per statement of the calibration file.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "calibration/cal_reader.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

namespace qx::cal {
namespace {

constexpr double flt_max = range::flt_max;
constexpr double two_pi = 6.283185307179586;
constexpr double infinity = std::numeric_limits<double>::infinity();

// ---- small readers on top of the lexer ----

void fail(ReadState &st, int code, const char *message = nullptr)
{
    if (st.status != 0)
        return;
    if (message != nullptr)
        sb_calError("%s", message);
    st.status = code;
}

int read_int(ReadState &st, int lo, int hi)
{
    return sb_readInt(st.s, st.status, lo, hi);
}
double read_real(ReadState &st, double lo, double hi)
{
    return sb_readRealClosed(st.s, st.status, lo, hi);
}
double read_real(ReadState &st, const ValueRange &r)
{
    return sb_readReal(st.s, st.status, r.lo, r.hi, !r.open_lo, true);
}

std::optional<std::string> read_text(ReadState &st)
{
    return sb_scanToken(st.s, st.status);
}

// Reads a text into *field; a text that cannot be stored fails with ERR_NO_MEM.
bool read_text_into(ReadState &st, char **field)
{
    auto text = read_text(st);
    if (!text)
        return false;
    if (!set_text(field, *text)) {
        fail(st, ERR_NO_MEM);
        return false;
    }
    return true;
}

TokenClass peek(ReadState &st)
{
    return sb_peekClass(st.s, st.status);
}

// An optional number: true when one follows; false at the statement's end; anything
// else fails the statement, with "Expected number." when quiet is false.
bool optional_number(ReadState &st, bool quiet = false)
{
    if (st.status != 0)
        return false;
    TokenClass c = peek(st);
    if (c == TokenClass::number)
        return true;
    if (c != TokenClass::end_of_statement)
        fail(st, ERR_SB_CALFILE_SYNTAX, quiet ? nullptr : "Expected number.");
    return false;
}

// A required number announced by the look-ahead ("Expected number." otherwise).
bool required_number(ReadState &st)
{
    if (st.status != 0)
        return false;
    if (peek(st) == TokenClass::number)
        return true;
    fail(st, ERR_SB_CALFILE_SYNTAX, "Expected number.");
    return false;
}

// An optional text: true when a word follows; a number or another token fails
// with "Expected non-numeric string.".
bool optional_word(ReadState &st)
{
    if (st.status != 0)
        return false;
    TokenClass c = peek(st);
    if (c == TokenClass::word)
        return true;
    if (c != TokenClass::end_of_statement)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.");
    return false;
}

// A keyword in a sub-keyword or type position.  With end_messages the line end and
// the file end have their own messages; otherwise they are unexpected tokens.
Keyword read_sub_keyword(ReadState &st, bool end_messages)
{
    if (st.status != 0)
        return KW_ERROR;
    Keyword k = sb_readKeyword(st.s, st.status);
    if (st.status != 0)
        return KW_ERROR;
    if (k == KW_EOL || k == KW_EOF) {
        if (!end_messages)
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
        else if (k == KW_EOL)
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.");
        else
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-file.");
        return KW_ERROR;
    }
    return k;
}

// A type keyword of table: its code, or -1 after "Unexpected token.".
int read_type(ReadState &st, std::span<const NamedCode> table, bool end_messages)
{
    Keyword k = read_sub_keyword(st, end_messages);
    if (st.status != 0)
        return -1;
    int code = code_of_keyword(table, keyword_text(k));
    if (code < 0)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    return code;
}

// A separator token ("[", ",", "]" or ":"); "Syntax error." when another follows.
// The file end is the end of a value left open (ERR_EOF), unless the separator opens
// an item (eof_is_syntax), where nothing is open yet.
bool expect_separator(ReadState &st, char separator, bool eof_is_syntax = false)
{
    if (st.status != 0)
        return false;
    int local = 0;
    auto token = sb_scanToken(st.s, local);
    if (local == ERR_EOF && !eof_is_syntax) {
        st.status = ERR_EOF;
        return false;
    }
    if (!token || token->size() != 1 || (*token)[0] != separator) {
        fail(st, ERR_SB_CALFILE_SYNTAX, "Syntax error.");
        return false;
    }
    return true;
}

template <typename T> T *ensure(ReadState &st, T *&field, T *(*make)())
{
    if (field == nullptr) {
        field = make();
        if (field == nullptr) {
            st.fatal = ERR_NO_MEM;
            st.status = ERR_NO_MEM;
        }
    }
    return field;
}

template <typename T> T *make_zeroed()
{
    return new_zeroed<T>();
}

bool needs_mags(ReadState &st, const char *message)
{
    if (st.r.numMags != 0)
        return true;
    sb_calError("%s", message);
    return false;
}

// A decimal integer written as a text token (DynWaveGen); what does not convert is 0.
int text_to_int(const std::string &text)
{
    long long v = 0;
    const char *p = text.data();
    const char *end = p + text.size();
    while (p != end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p != end && *p == '+')
        ++p;
    auto [ptr, ec] = std::from_chars(p, end, v);
    (void)ptr;
    if (ec == std::errc::result_out_of_range || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min())
        return v < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return static_cast<int>(v);
}

// Days, hours, minutes, seconds (or hours, minutes, seconds), each part 0..100
// separated by ":", as whole seconds; parts counts how many were given.
int read_duration(ReadState &st, const int *unit_seconds, int max_parts, double limit, int &parts)
{
    double total = 0.0;
    parts = 0;
    for (int i = 0; i < max_parts && st.status == 0; ++i) {
        if (i > 0) {
            TokenClass c = peek(st);
            if (c == TokenClass::end_of_statement)
                break;
            if (!expect_separator(st, ':'))
                break;
        }
        double part = read_real(st, 0.0, 100.0);
        if (st.status != 0)
            break;
        total += part * unit_seconds[i];
        ++parts;
        if (total > limit || total < 0.0) {
            fail(st, ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.");
            break;
        }
    }
    return st.status == 0 ? static_cast<int>(total) : 0;
}

// ---- statements ----

void system_line(ReadState &st, int type)
{
    sys_info_t &r = st.r;
    r.sysType = type;
    int year = read_int(st, 0, 99);
    int week = read_int(st, 1, 52);
    r.sysDate = static_cast<int16_t>(year * 100 + week);
    r.sysSerial = read_int(st, 100, 999999);
    if (!optional_word(st))
        return;
    auto word = read_text(st);
    if (!word)
        return;
    if (*word == "R")
        r.sysRFlag = 1;
    else
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
}

void version(ReadState &st)
{
    sys_info_t &r = st.r;
    st.given.version = true;
    int fg = read_type(st, frame_grabber_table(), true);
    if (fg >= 0)
        r.frameGrabberType = fg;
    r.frameGrabberVersion = static_cast<uint8_t>(read_int(st, 0, 99999) & 0xFF);
    int bd = read_type(st, instr_board_table(), true);
    if (bd >= 0)
        r.instrBdType = bd;
}

void mac_address(ReadState &st)
{
    sb_can_info_t *info = ensure(st, st.r.canInfo, make_can_info);
    if (info == nullptr)
        return;
    st.given.instrLink = true;
    for (uint8_t &byte : info->macAddress) {
        auto text = read_text(st);
        if (!text)
            return;
        byte = static_cast<uint8_t>(std::strtoul(text->c_str(), nullptr, 16) & 0xFF);
    }
}

void camera_custom(ReadState &st)
{
    sys_info_t &r = st.r;
    uint8_t *cfg = r.cameraConfig;
    switch (r.instrBdType) {
    case SB_BD_XRTV:
    case SB_BD_FTP: {
        // elements 0, 2, 3, 4, 5, 6, 8, 7, 9
        cfg[0] = 0;
        cfg[2] = 0;
        cfg[3] = 1;
        cfg[4] = 0;
        cfg[5] = 1;
        cfg[6] = 1;
        cfg[8] = 1;
        cfg[7] = 0;
        cfg[9] = 1;
        if (optional_number(st, true))
            cfg[0] = static_cast<uint8_t>(read_int(st, 0, 1));
        if (st.status == 0)
            u_msg_sink("Setting interlaceFlag to %d\n", cfg[0]);
        break;
    }
    case SB_BD_TVR:
    case SB_BD_JIF:
        cfg[0] = 1;
        cfg[1] = 5;
        cfg[9] = 0;
        if (optional_number(st, true))
            cfg[9] = static_cast<uint8_t>(read_int(st, 0, 1));
        if (st.status == 0)
            u_msg_sink("Setting fieldCtrl to %d\n", cfg[9]);
        break;
    case SB_BD_CAN:
    case SB_BD_NOTNEEDED:
        cfg[9] = 0;
        if (optional_number(st, true))
            cfg[0] = static_cast<uint8_t>(read_int(st, 0, 1));
        break;
    default:
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

void camera_files(ReadState &st)
{
    sys_info_t &r = st.r;
    for (char *&f : r.cameraFile)
        free_text(&f);
    int n = 0;
    do {
        auto text = read_text(st);
        if (!text)
            return;
        if (n == SB_MAX_CAMERA_FILES) {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Too many camera file names.");
            return;
        }
        if (!(n == 1 && *text == "NULL") && !set_text(&r.cameraFile[n], *text)) {
            fail(st, ERR_NO_MEM);
            return;
        }
        ++n;
    } while (optional_word(st));
}

void camera_bad_pixels(ReadState &st)
{
    sys_info_t &r = st.r;
    do {
        if (!expect_separator(st, '[', true))
            return;
        int x = read_int(st, 0, 700);
        expect_separator(st, ',');
        int y = read_int(st, 0, 484);
        expect_separator(st, ']');
        if (st.status != 0)
            return;
        if (st.badPixels >= SB_MAX_BAD_PIXELS) {
            fail(st, ERR_SB_CALFILE_VALUE_RANGE, "Too many camera bad pixels.");
            return;
        }
        r.cameraBadPixels[st.badPixels][0] = static_cast<int16_t>(x);
        r.cameraBadPixels[st.badPixels][1] = static_cast<int16_t>(y);
        ++st.badPixels;
        ++st.badPixelsRead;
    } while (peek(st) != TokenClass::end_of_statement && st.status == 0);
}

void camera_config(ReadState &st)
{
    uint8_t *cfg = st.r.cameraConfig;
    switch (st.r.instrBdType) {
    case SB_BD_TVR:
    case SB_BD_JIF:
        cfg[0] = static_cast<uint8_t>(read_int(st, 0, 1));
        cfg[1] = static_cast<uint8_t>(read_int(st, 0, 15));
        break;
    case SB_BD_XRTV:
    case SB_BD_FTP: {
        static constexpr int element[8] = {2, 3, 4, 5, 6, 8, 7, 9};
        static constexpr int high[8] = {1, 1, 3, 1, 1, 1, 1, 1};
        for (int i = 0; i < 8; ++i)
            cfg[element[i]] = static_cast<uint8_t>(read_int(st, 0, high[i]));
        break;
    }
    default:
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

void camera(ReadState &st)
{
    sys_info_t &r = st.r;
    Keyword sub = read_sub_keyword(st, true);
    if (st.status != 0)
        return;
    switch (sub) {
    case KW_TYPE: {
        int type = read_type(st, camera_type_table(), false);
        if (type < 0)
            return;
        r.cameraType = type;
        if (type == SB_CAM_CUSTOM)
            camera_custom(st);
        break;
    }
    case KW_FILE:
        camera_files(st);
        break;
    case KW_DARK:
        r.cameraDark = static_cast<int16_t>(read_int(st, 0, 32767));
        break;
    case KW_ALIGN: {
        int align = read_type(st, camera_align_table(), true);
        if (align >= 0)
            r.cameraAlign = static_cast<uint8_t>(align);
        break;
    }
    case KW_BAD:
    case KW_BPIXELS:
        camera_bad_pixels(st);
        break;
    case KW_BPIX:
        r.cameraBpix = static_cast<uint8_t>(read_int(st, 0, 1));
        if (optional_word(st) && read_text_into(st, &r.cameraBpixFile))
            st.given.bpixFile = true;
        break;
    case KW_OPTIONS:
        r.cameraOptions = read_int(st, 0, 268435455);
        break;
    case KW_PLL:
        r.cameraPll = read_int(st, 0, 1);
        break;
    case KW_PERIOD:
        break;
    case KW_SPLITX:
    case KW_SPLITY:
        r.cameraSplit = sub == KW_SPLITX ? 1 : 2;
        r.cameraSplitVal[0] = read_int(st, 1, 2047);
        r.cameraSplitVal[1] = read_int(st, 0, 10);
        break;
    case KW_TRANS: {
        if (!needs_mags(st,
                        "A NomMag or SysMag specification must appear\nbefore a Camera Trans specification."))
            return;
        int index = read_int(st, 0, 14);
        int x = read_int(st, -2047, 2047);
        int y = read_int(st, -2047, 2047);
        r.cameraTrans[index][0] = static_cast<int16_t>(x);
        r.cameraTrans[index][1] = static_cast<int16_t>(y);
        break;
    }
    case KW_CONFIG:
        camera_config(st);
        break;
    default:
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

void light(ReadState &st)
{
    sys_info_t &r = st.r;
    int type = read_type(st, light_type_table(), true);
    if (type < 0)
        return;
    r.lightType = type;
    auto &w = r.wavelengths;
    if (r.sysType == SB_SYS_RDX25) {
        w[0].wavelength = 0.655e-6;
        w[1].wavelength = w[2].wavelength = w[3].wavelength = 0.0;
    } else if (r.instrBdType == SB_BD_TUNDRA || r.instrBdType == SB_BD_FTP) {
        w[0].wavelength = r.instrBdType == SB_BD_TUNDRA ? 12.75e-6 : 9e-6;
        w[1].wavelength = w[2].wavelength = w[3].wavelength = 0.0;
    } else if (r.instrBdType != SB_BD_CAN) {
        for (auto &item : w)
            item = {0.6328e-6, 0.0};
    }
    int n = 0;
    while (n < SB_MAX_WAVELENGTHS && st.status == 0) {
        TokenClass c = peek(st);
        if (c == TokenClass::end_of_statement)
            break;
        double wl = 0.0, bw = 0.0;
        if (c == TokenClass::number) {
            wl = read_real(st, range::wavelength);
        } else if (c == TokenClass::open_bracket) {
            expect_separator(st, '[');
            wl = read_real(st, range::wavelength);
            expect_separator(st, ',');
            bw = read_real(st, range::bandwidth);
            expect_separator(st, ']');
        } else {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Syntax error.");
            break;
        }
        if (st.status != 0)
            break;
        w[n] = {wl * 1e-6, bw * 1e-6};
        ++n;
        ++st.given.wavelengths;
    }
    if (st.status == 0 && n == 0 && type != SB_LIGHT_HENE)
        fail(st, ERR_SB_CALFILE_SYNTAX, "At least one wavelength value required.");
}

// Two required values and an optional second pair, each lo..hi.
int int_pairs(ReadState &st, uint16_t *fields, int hi1, int hi2)
{
    fields[0] = static_cast<uint16_t>(read_int(st, 0, hi1));
    fields[1] = static_cast<uint16_t>(read_int(st, 0, hi1));
    if (!optional_number(st))
        return 1;
    fields[2] = static_cast<uint16_t>(read_int(st, 0, hi2));
    fields[3] = static_cast<uint16_t>(read_int(st, 0, hi2));
    return 2;
}

void llc(ReadState &st)
{
    sys_info_t &r = st.r;
    Keyword sub = read_sub_keyword(st, true);
    if (st.status != 0)
        return;
    switch (sub) {
    case KW_RANGE:
        st.given.llcRangePairs = int_pairs(st, r.llcRange, 65535, 4096);
        break;
    case KW_TARGET:
        r.llcTarget = static_cast<uint16_t>(read_int(st, 64, 255));
        st.given.llcTarget = true;
        break;
    case KW_CONFIG:
        r.llcConfig[0] = static_cast<uint8_t>(read_int(st, 0, 255) | 1);
        if (optional_number(st))
            r.llcConfig[1] = static_cast<uint8_t>(read_int(st, 0, 255) | 1);
        break;
    case KW_FREQ:
        r.llcFreq = r.llcFreqCur = read_int(st, 0, 1000000);
        break;
    case KW_ALIGNMODEPCT:
        r.llcAlignModePct = r.llcAlignModePctCur = static_cast<float>(read_real(st, range::align_mode_pct));
        break;
    case KW_AVGCURLIMIT:
        int_pairs(st, r.llcAvgCurLimit, 1000, 1000);
        break;
    case KW_FWDVOLTAGE:
        int_pairs(st, r.llcFwdVoltage, 10000, 10000);
        break;
    case KW_INSTR: {
        Keyword k = sb_readKeyword(st.s, st.status);
        if (st.status != 0)
            return;
        int type = k == KW_DD100MC     ? SB_LLC_DD100MC
                   : k == KW_DD100MC_B ? SB_LLC_DD100MC_B
                   : k == KW_TUNDRA    ? SB_LLC_TUNDRA
                                       : -1;
        if (type < 0) {
            fail(st, ERR_SB_CALFILE_SYNTAX);
            return;
        }
        r.llcInstrType = type;
        if (type != SB_LLC_TUNDRA)
            read_text_into(st, &r.llcInstrComm);
        break;
    }
    case KW_OPTIONS:
        r.llcOptions = read_int(st, 0, 268435455);
        break;
    default:
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

// NomMag, SysMag and TvrEncZoomStdMags: one to fifteen reals 0..100.
int mag_list(ReadState &st, double *values, const char *too_many)
{
    for (int i = 0; i < SB_MAX_MAGS; ++i)
        values[i] = 0.0;
    if (!required_number(st))
        return 0;
    int n = 0;
    do {
        if (n == SB_MAX_MAGS) {
            fail(st, ERR_SB_CALFILE_SYNTAX, too_many);
            return n;
        }
        values[n++] = read_real(st, 0.0, 100.0);
    } while (st.status == 0 && peek(st) == TokenClass::number);
    return n;
}

void magnifications(ReadState &st, double *values)
{
    int n = mag_list(st, values, "Too many NomMag or SysMag values.");
    if (st.status != 0)
        return;
    if (st.r.numMags != 0 && st.r.numMags != n)
        fail(st, ERR_SB_CALFILE_INCONSISTENT,
             "The number of NomMag values and\nthe number of SysMag values are mismatched.");
    else
        st.r.numMags = n;
}

void pifoc_id(ReadState &st, int hi, bool with_pair)
{
    sb_pifoc_t *p = ensure(st, st.r.pifoc, make_zeroed<sb_pifoc_t>);
    if (p == nullptr)
        return;
    p->id = read_int(st, 0, hi);
    p->coeff = 0.928655;
    p->beta = 0.0144;
    st.given.pifoc = true;
    if (!with_pair || !optional_number(st))
        return;
    p->coeff = read_real(st, 0.5, 2.0);
    p->beta = read_real(st, 0.0, 0.1);
    if (st.status == 0 && p->beta != 0.0 && p->beta < 0.005) {
        sb_calError("Beta = %g is non-zero and is not in range [%g,%g]", p->beta, 0.005, 0.1);
        st.status = ERR_SB_CALFILE_VALUE_RANGE;
        p->beta = 0.0;
    }
}

void pid_vals(ReadState &st, int axis)
{
    sb_pid_vals_t *&rec = st.r.pidVals[axis];
    if (rec == nullptr) {
        rec = new_zeroed<sb_pid_vals_t>();
        if (rec == nullptr) {
            st.status = ERR_NO_MEM; // this statement fails; reading goes on
            return;
        }
        // the motion configuration's defaults, so a set the file leaves out is
        // the same as no set at all
        rec->fast.propGain = rec->slow.propGain = 700;
        rec->fast.velFfGain = rec->slow.velFfGain = 15050;
    }
    bool fast = true, slow = true;
    if (peek(st) == TokenClass::word) {
        auto word = read_text(st);
        if (!word)
            return;
        std::string lower = *word;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (lower == "fast")
            slow = false;
        else if (lower == "slow")
            fast = false;
        else {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
            return;
        }
    }
    pid_set_t v{};
    v.propGain = read_int(st, -8388608, 8388607);
    v.derGain = read_int(st, -8388608, 8388607);
    v.velFfGain = read_int(st, 0, 8388607);
    v.intGain = read_int(st, 0, 8388607);
    v.intMode = static_cast<uint8_t>(read_int(st, 0, 1));
    v.accelFfGain = read_int(st, 0, 8388607);
    v.filterN1 = static_cast<float>(read_real(st, range::pid_filter));
    v.filterN2 = static_cast<float>(read_real(st, range::pid_filter));
    v.filterD1 = static_cast<float>(read_real(st, range::pid_filter));
    v.filterD2 = static_cast<float>(read_real(st, range::pid_filter));
    if (fast)
        rec->fast = v;
    if (slow)
        rec->slow = v;
}

void radius_scale(ReadState &st, sb_radius_scale_t &g, bool last_optional)
{
    g.given = 1;
    g.flag = static_cast<uint8_t>(read_int(st, 0, 1));
    g.scale1 = read_real(st, 0.0, 1.0);
    g.scale2 = read_real(st, 0.0, 1.0);
    g.count = read_int(st, 0, 20);
    g.fraction = 0.0;
    if (!last_optional || optional_number(st))
        g.fraction = read_real(st, 0.0, 1.0);
}

void sdc_cal(ReadState &st)
{
    int index = read_int(st, 0, 14);
    sb_sdc_cal_t &e = st.r.sdcCal[index];
    for (int i = 0; i < 8; ++i) {
        if (!optional_number(st, true))
            return;
        if (i < 6)
            e.f[i] = static_cast<float>(read_real(st, range::sdc_float));
        else
            e.d[i - 6] = read_real(st, 0.0, flt_max);
    }
}

void dyn_wave_gen(ReadState &st)
{
    sb_dyn_wave_gen_t *g = ensure(st, st.r.dynWaveGen, make_dyn_wave_gen);
    if (g == nullptr)
        return;
    auto first = read_text(st);
    int second = read_int(st, 0, 30);
    auto third = read_text(st);
    if (st.status == 0) {
        int v = text_to_int(*third);
        if (v != 0 && (v < 96 || v > 126)) {
            sb_calError("%d out of range [%d,%d] and 0", v, 96, 126);
            st.status = ERR_SB_CALFILE_VALUE_RANGE;
        } else {
            g->val[0] = text_to_int(*first);
            g->val[1] = second;
            g->val[2] = v;
        }
    }
    if (st.status != 0)
        free_dyn_wave_gen(&st.r.dynWaveGen);
}

void ftp_row(ReadState &st, double (*table)[10], double lo, double hi)
{
    if (!needs_mags(st, "A NomMag or SysMag specification must appear\nbefore an FTPDisper or FTPAvg_K0 "
                        "specification."))
        return;
    int index = read_int(st, 0, 14);
    if (st.status != 0)
        return;
    double *row = table[index];
    for (int i = 0; i < 10; ++i)
        row[i] = infinity;
    int n = 0;
    while (st.status == 0 && peek(st) == TokenClass::number) {
        if (n == 10) {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Too many FTPDisper or FTPAvg_K0 values.");
            return;
        }
        row[n++] = read_real(st, lo, hi);
    }
    if (st.status == 0 && n < 2)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Not enough FTPDisper or FTPAvg_K0 values.");
}

void ftp_center(ReadState &st, float (*table)[2], const char *message)
{
    if (!needs_mags(st, message))
        return;
    int index = read_int(st, 0, 14);
    float x = static_cast<float>(read_real(st, range::ftp_center));
    float y = static_cast<float>(read_real(st, range::ftp_center));
    table[index][0] = x;
    table[index][1] = y;
}

void ftp_statement(ReadState &st, Keyword k)
{
    sb_ftp_info_t *f = ensure(st, st.r.ftpInfo, make_ftp_info);
    if (f == nullptr)
        return;
    static constexpr int dhms[4] = {86400, 3600, 60, 1};
    int parts = 0;
    switch (k) {
    case KW_FTPMATERIALS:
        read_text_into(st, &f->materialsFile);
        break;
    case KW_FTPDMISCALE:
        f->dmiScale = read_real(st, 1.5, 2.5);
        break;
    case KW_FTPIMAGEROT:
        f->imageRot = read_real(st, 0.0, 1.0);
        break;
    case KW_FTPSYS:
        f->sys[0] = read_real(st, 0.0, 1.0);
        f->sys[1] = read_real(st, 0.0, 1.0);
        f->sys[2] = read_real(st, -1.0, 1.0);
        f->sys[3] = read_real(st, 0.0, 10.0);
        break;
    case KW_FTPZEROPTPOS:
        f->zeroPtPos[0] = read_real(st, -10.0, 10.0);
        if (optional_number(st))
            f->zeroPtPos[1] = read_real(st, -10.0, 10.0);
        break;
    case KW_FTPDISPER:
        ftp_row(st, f->disper, -two_pi, two_pi);
        break;
    case KW_FTPAVG_K0:
        ftp_row(st, f->avgK0, 0.0, 100.0);
        break;
    case KW_FTPDMICENTER:
        ftp_center(st, f->dmiCenter,
                   "A NomMag or SysMag specification must appear\nbefore an FTPDmiCenter specification.");
        break;
    case KW_FTPTILTCENTER:
        ftp_center(st, f->tiltCenter,
                   "A NomMag or SysMag specification must appear\nbefore an FTPTiltCenter specification.");
        break;
    case KW_FTPZEROGAGEPER:
        f->zeroGagePeriod = read_duration(st, dhms, 4, 8640000.0, parts);
        break;
    case KW_FTPTEMPERATURE:
        f->tempPeriod = read_duration(st, dhms, 4, 8640000.0, parts);
        if (parts == 4)
            f->tempThreshold = read_real(st, 0.0, 5.0);
        break;
    case KW_FTPLOG:
        if (!read_text_into(st, &f->logFile))
            return;
        if (optional_number(st)) {
            f->logLimits[0] = static_cast<int>(read_real(st, 0.0, 2147483647.0));
            if (optional_number(st))
                f->logLimits[1] = static_cast<int>(read_real(st, 0.0, 2147483647.0));
        }
        break;
    default:
        break;
    }
}

void enc_zoom(ReadState &st, Keyword k)
{
    sb_enc_zoom_config_t *z = ensure(st, st.r.encZoomConfig, make_zeroed<sb_enc_zoom_config_t>);
    if (z == nullptr)
        return;
    switch (k) {
    case KW_TVRENCZOOMCONFIG:
        z->config = read_int(st, 0, 255);
        break;
    case KW_TVRENCZOOMBACKLASH:
        z->backlash = read_int(st, -1000, 1000);
        break;
    case KW_TVRENCZOOMPROGLIM:
        z->progLim[0] = read_int(st, 0, 60000);
        z->progLim[1] = read_int(st, 0, 60000);
        break;
    case KW_TVRENCZOOMWANDLIM:
        z->wandLim[0] = read_int(st, 0, 60000);
        z->wandLim[1] = read_int(st, 0, 60000);
        break;
    case KW_TVRENCZOOMSTDMAGS: {
        z->numStdMags = 0;
        int n = mag_list(st, z->stdMags, "Too many TvrEncZoomStdMag values.");
        if (st.status == 0)
            z->numStdMags = n;
        break;
    }
    case KW_TVRENCZOOMCALFILE:
        read_text_into(st, &z->calFile);
        break;
    default:
        break;
    }
}

int axis_of(Keyword k, Keyword first)
{
    return static_cast<int>(k) - static_cast<int>(first);
}

bool ring_spot_allowed(const sys_info_t &r)
{
    if (r.instrBdType == SB_BD_TVR)
        return true;
    return r.instrBdType == SB_BD_CAN &&
           (r.sysType == SB_SYS_TVRCAN || r.sysType == SB_SYS_KST_CAN || r.sysType == SB_SYS_JIF_CAN);
}

} // namespace

void parse_statement(ReadState &st, Keyword k)
{
    sys_info_t &r = st.r;
    if (k == KW_EOL || k == KW_EOF)
        return;
    if (k == KW_SPECIAL) {
        system_line(st, SB_SYS_SPECIAL);
        return;
    }
    if (k >= 0 && k < KW_COUNT_) {
        int type = code_of_keyword(sys_type_table(), keyword_text(k));
        if (type > 0) {
            system_line(st, type);
            return;
        }
    }
    static_assert(KW_AXISCOMP_Z - KW_AXISCOMP_A == 7 && KW_PIDVALS_Z - KW_PIDVALS_A == 7);
    if (k >= KW_AXISCOMP_A && k <= KW_AXISCOMP_Z) {
        read_text_into(st, &r.axisComp[axis_of(k, KW_AXISCOMP_A)]);
        return;
    }
    if (k >= KW_PIDVALS_A && k <= KW_PIDVALS_Z) {
        pid_vals(st, axis_of(k, KW_PIDVALS_A));
        return;
    }
    switch (k) {
    case KW_INSTRNAME:
        read_text_into(st, &r.instrName);
        break;
    case KW_UNIT:
        r.unitNumber = static_cast<uint8_t>(read_int(st, 0, 7));
        break;
    case KW_VERSION:
        version(st);
        break;
    case KW_INSTRCOMM:
        st.given.instrLink = true;
        read_text_into(st, &r.instrComm);
        break;
    case KW_MACADDRESS:
        mac_address(st);
        break;
    case KW_CAMERA:
        camera(st);
        break;
    case KW_LIGHT:
        light(st);
        break;
    case KW_LLC:
        llc(st);
        break;
    case KW_NOMMAG:
        magnifications(st, r.nomMag);
        break;
    case KW_SYSMAG:
        magnifications(st, r.sysMag);
        break;
    case KW_SCANCAL:
        r.scanCal[0] = read_real(st, 0.85, 1.15);
        if (optional_number(st))
            r.scanCal[1] = read_real(st, 0.85, 1.15);
        break;
    case KW_PIFOC:
        pifoc_id(st, 999999, true);
        break;
    case KW_PZTID:
        pifoc_id(st, 99999, false);
        break;
    case KW_PIFOCTYPE: {
        sb_pifoc_t *p = ensure(st, r.pifoc, make_zeroed<sb_pifoc_t>);
        if (p != nullptr)
            p->pifocType = read_int(st, 0, 2);
        break;
    }
    case KW_PIFOCPOLARITY:
        r.pifocPolarity = read_int(st, -1, 1);
        break;
    case KW_PZTPWR:
        r.pztPwr = read_int(st, -1, 1000);
        break;
    case KW_RAMP: {
        Keyword sub = read_sub_keyword(st, true);
        if (st.status != 0)
            return;
        if (sub != KW_CONFIG) {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
            return;
        }
        auto text = read_text(st);
        if (!text)
            return;
        char *name = nullptr;
        if (!set_text(&name, *text)) {
            fail(st, ERR_NO_MEM);
            return;
        }
        if (r.rampCfgFile != nullptr && r.rampCfgFile != default_ramp_cfg_file())
            u_free_hook(r.rampCfgFile);
        r.rampCfgFile = name;
        break;
    }
    case KW_ADC: {
        Keyword sub = read_sub_keyword(st, true);
        if (st.status != 0)
            return;
        if (sub != KW_CLOCK) {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
            return;
        }
        r.adcClock = static_cast<int16_t>(read_int(st, 0, 511));
        break;
    }
    case KW_MOTIONCTRL:
        if (read_text_into(st, &r.motionCtrlFile[0]))
            read_text_into(st, &r.motionCtrlFile[1]);
        break;
    case KW_XAXISBACKLASH:
        r.xAxisBacklash = static_cast<float>(read_real(st, range::xy_backlash));
        break;
    case KW_YAXISBACKLASH:
        r.yAxisBacklash = static_cast<float>(read_real(st, range::xy_backlash));
        break;
    case KW_ZAXISBACKLASH:
        r.zAxisBacklash = static_cast<float>(read_real(st, range::z_backlash));
        break;
    case KW_ZAXISCAL:
        r.zAxisCal = static_cast<float>(read_real(st, range::z_cal));
        break;
    case KW_ZENCODER:
        r.zEncoder = static_cast<uint8_t>(read_int(st, 0, 1));
        break;
    case KW_ZCANCLOSEDLOOP:
        r.zExternalClosedLoop = static_cast<uint8_t>(read_int(st, 0, 1));
        break;
    case KW_TURRET:
        r.turret[0] = read_int(st, 0, 255);
        if (optional_number(st, true))
            r.turret[1] = read_int(st, 0, 255);
        break;
    case KW_ZOOM:
        r.zoom = read_int(st, 0, 255);
        break;
    case KW_PENDENTMENU:
        read_text_into(st, &r.pendentMenu);
        break;
    case KW_TVRENCZOOMCONFIG:
    case KW_TVRENCZOOMBACKLASH:
    case KW_TVRENCZOOMPROGLIM:
    case KW_TVRENCZOOMWANDLIM:
    case KW_TVRENCZOOMSTDMAGS:
    case KW_TVRENCZOOMCALFILE:
        enc_zoom(st, k);
        break;
    case KW_ENCODEDRADIUSSCALE:
        radius_scale(st, r.encodedRadiusScale, true);
        break;
    case KW_INTFRADIUSSCALE:
        radius_scale(st, r.intfRadiusScale, false);
        break;
    case KW_IGNOREPZT:
        r.useNode[SB_NODE_PZT] = 0;
        break;
    case KW_IGNORELAPS:
        r.useNode[SB_NODE_LAPS] = 0;
        break;
    case KW_IGNOREWAND:
        r.useNode[SB_NODE_WAND] = 0;
        break;
    case KW_IGNOREZOOM:
        r.useNode[SB_NODE_ZOOM] = 0;
        break;
    case KW_IGNOREDUALBRUSHMOTOR:
        r.useNode[SB_NODE_DUAL_BRUSH_MOTOR] = 0;
        break;
    case KW_IGNOREFOCUSNDW:
        r.useNode[SB_NODE_FOCUS_NDW] = 0;
        break;
    case KW_RINGSPOT:
        if (ring_spot_allowed(r))
            r.ringSpot = 1;
        break;
    case KW_NOINTENSAVG:
        r.noIntensAvg = 1;
        break;
    case KW_TOUCHSCREEN:
        r.touchScreen = 1;
        break;
    case KW_INVERTDATA:
        r.invertData = static_cast<uint8_t>(read_int(st, 0, 255));
        st.given.invertData = true;
        break;
    case KW_FTPSIINVERTDATA:
        r.ftpsiInvertData = static_cast<uint8_t>(read_int(st, 0, 255));
        break;
    case KW_POSINSTR: {
        int type = read_type(st, pos_instr_table(), true);
        if (type < 0)
            return;
        r.posInstrType = type;
        if (!read_text_into(st, &r.posInstrDevice))
            return;
        if (peek(st) == TokenClass::end_of_statement)
            free_text(&r.posInstrConfig);
        else
            read_text_into(st, &r.posInstrConfig);
        break;
    }
    case KW_TEMPSENSOR: {
        Keyword sub = sb_readKeyword(st.s, st.status);
        if (st.status != 0)
            return;
        if (sub != KW_EURO2216E) {
            fail(st, ERR_SB_CALFILE_SYNTAX);
            return;
        }
        r.tempSensorType = SB_TEMP_EURO2216E;
        read_text_into(st, &r.tempSensorComm);
        break;
    }
    case KW_SDCCAL:
        sdc_cal(st);
        break;
    case KW_RADCRVFOCCAL:
        r.radCrvFocCal = static_cast<float>(read_real(st, range::rad_crv));
        break;
    case KW_RADCRVPWRCAL:
        r.radCrvPwrCal = static_cast<float>(read_real(st, range::rad_crv));
        break;
    case KW_DIFFDISKRATE:
        r.diffDiskRate = static_cast<float>(read_real(st, range::diff_disk_rate));
        break;
    case KW_DIFFDISKFRACTION:
        r.diffDiskFraction = static_cast<float>(read_real(st, range::diff_disk_fraction));
        break;
    case KW_SLEEPTIMEOUT: {
        static constexpr int hms[3] = {3600, 60, 1};
        int parts = 0;
        int seconds = read_duration(st, hms, 3, 20864.0, parts);
        if (st.status == 0)
            r.sleepTimeout = static_cast<uint16_t>(seconds);
        break;
    }
    case KW_REMOTE:
        read_text_into(st, &remoteName);
        break;
    case KW_WMCOMM:
        st.given.wmComm = true;
        read_text_into(st, &r.wmComm);
        break;
    case KW_WMSYSGAIN:
        r.wmSysGain = static_cast<float>(read_real(st, range::wave_monitor));
        st.given.wmSysGain = true;
        break;
    case KW_WMMONOPD:
        r.wmMonOPD = read_real(st, range::wave_monitor);
        st.given.wmMonOPD = true;
        break;
    case KW_WMTUNERANGE:
    case KW_WMTUNERATE: {
        double *pair = k == KW_WMTUNERANGE ? r.wmTuneRange : r.wmTuneRate;
        double first = read_real(st, range::wave_monitor);
        double second = required_number(st) ? read_real(st, range::wave_monitor) : 0.0;
        pair[0] = first * 1e9;
        pair[1] = second * 1e9;
        break;
    }
    case KW_WMMAXBUCKETS: {
        int first = read_int(st, 0, 2147483647);
        int second = required_number(st) ? read_int(st, 0, 2147483647) : 0;
        r.wmMaxBuckets[0] = first;
        // a limit beyond the largest int is no limit: held as that int
        r.wmMaxBuckets[1] = second >= 2048 ? INT32_MAX : second * 1048576;
        break;
    }
    case KW_ABSWAVEMETER:
        r.absWaveMeter = read_int(st, 0, 1);
        read_text_into(st, &r.absWaveMeterComm);
        break;
    case KW_DYNWAVEGEN:
        dyn_wave_gen(st);
        break;
    case KW_FTPMATERIALS:
    case KW_FTPDMISCALE:
    case KW_FTPIMAGEROT:
    case KW_FTPSYS:
    case KW_FTPZEROPTPOS:
    case KW_FTPDISPER:
    case KW_FTPAVG_K0:
    case KW_FTPDMICENTER:
    case KW_FTPTILTCENTER:
    case KW_FTPZEROGAGEPER:
    case KW_FTPTEMPERATURE:
    case KW_FTPLOG:
        ftp_statement(st, k);
        break;
    default:
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

} // namespace qx::cal
