// The camera, light and light-level controller statements of the calibration file.

#include "calibration/cal_reader.h"
#include "calibration/cal_statements.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

namespace qx::cal::statement {

// The default configuration depends on instrBdType, which the Version statement sets, so a Camera
// Type Custom that comes before Version fails here. XRTV and FTP set elements 0 and 2..9 and leave
// element 1 alone. TVR and JIF set elements 0, 1 and 9. CAN and NOTNEEDED set only element 9. One
// optional 0/1 value then replaces element 0, or element 9 on TVR and JIF.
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
        // Optional numbers here are quiet, so a non-number fails the statement without a message
        // and no setting line is printed.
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
    // Every existing name is freed first, so each Camera File statement replaces the whole list.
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
        // A second name written as "NULL" leaves that slot empty instead of storing the text; a
        // failed store is reported as ERR_NO_MEM.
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
        // A file end before "[" is a syntax error. Inside a pair, the file end gives ERR_EOF.
        if (!expect_separator(st, '[', true))
            return;
        int x = read_int(st, 0, 700);
        // Each helper returns at once once st.status is set, so these calls can run in a row and
        // be checked together below.
        expect_separator(st, ',');
        int y = read_int(st, 0, 484);
        expect_separator(st, ']');
        if (st.status != 0)
            return;
        // st.badPixels is the count in the record and grows across statements, while badPixelsRead
        // counts only this read's. "Camera Bad [10,20] [30,40]" adds 2 to each.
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
        // TVR and JIF read two values: element 0 as 0..1 and element 1 as 0..15.
        cfg[0] = static_cast<uint8_t>(read_int(st, 0, 1));
        cfg[1] = static_cast<uint8_t>(read_int(st, 0, 15));
        break;
    case SB_BD_XRTV:
    case SB_BD_FTP: {
        // The eight values go into the elements in this order, with 8 coming before 7. Element 4
        // takes 0..3 and all the others 0..1.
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
        // With end_messages false, a line end after "Type" fails as "Unexpected token."
        int type = read_type(st, camera_type_table(), false);
        if (type < 0)
            return;
        r.cameraType = type;
        // A custom type goes on to read its board-dependent settings from the rest of the
        // statement.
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
        // bpixFile counts as given only when a file name follows and is stored.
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
        // Period reads nothing and changes nothing.
        break;
    case KW_SPLITX:
    case KW_SPLITY:
        // SplitX stores 1 and SplitY stores 2, each followed by the same two values.
        r.cameraSplit = sub == KW_SPLITX ? 1 : 2;
        r.cameraSplitVal[0] = read_int(st, 1, 2047);
        r.cameraSplitVal[1] = read_int(st, 0, 10);
        break;
    case KW_TRANS: {
        // Without an earlier NomMag or SysMag, needs_mags prints the message and the statement
        // returns without reading its values or setting st.status.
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
    // Before its values are read, Light resets the wavelengths by system and board. RDX25 gets
    // 0.655e-6, Tundra 12.75e-6 and FTP 9e-6, each with the other three cleared. Any board but CAN
    // gets 0.6328e-6 with bandwidth 0 in all four, and on CAN the earlier values stay.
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
    // Each item is a plain wavelength or a [wavelength,bandwidth] pair, written in micrometres and
    // stored in metres: [0.6328,0.01] is stored as 0.6328e-6 and 1e-8. At most SB_MAX_WAVELENGTHS
    // items are read.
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
        // given.wavelengths keeps counting across Light statements of the read.
        ++st.given.wavelengths;
    }
    // Only the HeNe type may leave out its wavelengths and keep the defaults set above.
    if (st.status == 0 && n == 0 && type != SB_LIGHT_HENE)
        fail(st, ERR_SB_CALFILE_SYNTAX, "At least one wavelength value required.");
}

// Two required values and an optional second pair, each lo..hi.
int int_pairs(ReadState &st, uint16_t *fields, int hi1, int hi2)
{
    // The first pair takes 0..hi1 and the optional second pair 0..hi2; the result is the number of
    // pairs read, 1 or 2.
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
        // Only LLC Range records its pair count for the completeness checks; "LLC Range 100 200"
        // gives 1.
        st.given.llcRangePairs = int_pairs(st, r.llcRange, 65535, 4096);
        break;
    case KW_TARGET:
        r.llcTarget = static_cast<uint16_t>(read_int(st, 64, 255));
        st.given.llcTarget = true;
        break;
    case KW_CONFIG:
        // The low bit of each config byte is always set: 4 is stored as 5 and 7 stays 7.
        r.llcConfig[0] = static_cast<uint8_t>(read_int(st, 0, 255) | 1);
        if (optional_number(st))
            r.llcConfig[1] = static_cast<uint8_t>(read_int(st, 0, 255) | 1);
        break;
    case KW_FREQ:
        // The frequency sets both the configured value and the current one.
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
        // The instrument keyword must be one of three; anything else fails without a message of
        // its own.
        int type = k == KW_DD100MC     ? SB_LLC_DD100MC
                   : k == KW_DD100MC_B ? SB_LLC_DD100MC_B
                   : k == KW_TUNDRA    ? SB_LLC_TUNDRA
                                       : -1;
        if (type < 0) {
            fail(st, ERR_SB_CALFILE_SYNTAX);
            return;
        }
        r.llcInstrType = type;
        // The Tundra controller takes no communication text; the other two read one.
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

} // namespace qx::cal::statement
