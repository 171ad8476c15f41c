// The calibration file's statements by keyword: the dispatch, and the system line,
// version, addresses, magnifications, PIFOC, PID values and the other small ones.
#include "calibration/cal_statements.h"

#include <cstdlib>
#include <string>

#include "calibration/cal_reader.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

using namespace qx::cal::statement;

namespace qx::cal::statement {

// ---- statements ----

void system_line(ReadState &st, int type)
{
    sys_info_t &r = st.r;
    r.sysType = type;
    int year = read_int(st, 0, 99);
    int week = read_int(st, 1, 52);
    // sysDate packs the two numbers as year*100+week, so year 7 and week 23 give 723; the largest
    // pair, 99 and 52, gives 9952, which fits the int16_t.
    r.sysDate = static_cast<int16_t>(year * 100 + week);
    r.sysSerial = read_int(st, 100, 999999);
    // optional_word is false both at the statement's end and after failing on a number or other
    // token, so only a word goes on to the flag check.
    if (!optional_word(st))
        return;
    auto word = read_text(st);
    if (!word)
        return;
    // The comparison is exact, so "R" sets sysRFlag while "r" or any other word fails the
    // statement.
    if (*word == "R")
        r.sysRFlag = 1;
    else
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unrecognized string.");
}

void version(ReadState &st)
{
    sys_info_t &r = st.r;
    // The flag is set before anything is parsed, so a Version statement that then fails still
    // counts as given for the completeness checks.
    st.given.version = true;
    int fg = read_type(st, frame_grabber_table(), true);
    // read_type gives -1 on failure, and frameGrabberType then keeps its earlier value.
    if (fg >= 0)
        r.frameGrabberType = fg;
    // The number may be 0..99999, but only its low byte is kept: 300 is stored as 300 & 0xFF = 44.
    r.frameGrabberVersion = static_cast<uint8_t>(read_int(st, 0, 99999) & 0xFF);
    int bd = read_type(st, instr_board_table(), true);
    if (bd >= 0)
        r.instrBdType = bd;
}

void mac_address(ReadState &st)
{
    // canInfo is made on first use, and later MacAddress statements overwrite the same record; a
    // failed allocation sets st.fatal, which ends the read.
    sb_can_info_t *info = ensure(st, st.r.canInfo, make_can_info);
    if (info == nullptr)
        return;
    // InstrComm and MacAddress share this flag, and either one satisfies the instrument-link
    // check.
    st.given.instrLink = true;
    // Each byte is its own text token, and the number of tokens read follows the size of the
    // macAddress array.
    for (uint8_t &byte : info->macAddress) {
        auto text = read_text(st);
        if (!text)
            return;
        // strtoul reads the token in base 16 and keeps its low 8 bits: "1A" gives 26 and "1FF"
        // gives 0xFF.
        byte = static_cast<uint8_t>(std::strtoul(text->c_str(), nullptr, 16) & 0xFF);
    }
}

// NomMag, SysMag and TvrEncZoomStdMags: one to fifteen reals 0..100.
int mag_list(ReadState &st, double *values, const char *too_many)
{
    // Every slot is cleared first, so the entries past the count read are 0.
    for (int i = 0; i < SB_MAX_MAGS; ++i)
        values[i] = 0.0;
    // At least one number must follow the keyword ("Expected number.").
    if (!required_number(st))
        return 0;
    int n = 0;
    // The count is checked before each store, so a number beyond SB_MAX_MAGS fails with the
    // caller's too_many message and nothing is written past the array.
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
    // NomMag and SysMag share numMags: the first of them to be read sets it, and every later one
    // must give the same count.
    int n = mag_list(st, values, "Too many NomMag or SysMag values.");
    if (st.status != 0)
        return;
    // With NomMag giving 3 values and SysMag giving 4, the second fails as inconsistent after its
    // values have already been written; numMags stays 3. A nonzero numMags is also what Camera
    // Trans requires.
    if (st.r.numMags != 0 && st.r.numMags != n)
        fail(st, ERR_SB_CALFILE_INCONSISTENT,
             "The number of NomMag values and\nthe number of SysMag values are mismatched.");
    else
        st.r.numMags = n;
}

void pifoc_id(ReadState &st, int hi, bool with_pair)
{
    // PIFOC, PZTID and PifocType all share this one record.
    sb_pifoc_t *p = ensure(st, st.r.pifoc, make_zeroed<sb_pifoc_t>);
    if (p == nullptr)
        return;
    p->id = read_int(st, 0, hi);
    // Every PIFOC or PZTID statement resets coeff and beta to these defaults; only PIFOC's
    // optional pair can replace them.
    p->coeff = 0.928655;
    p->beta = 0.0144;
    st.given.pifoc = true;
    if (!with_pair || !optional_number(st))
        return;
    p->coeff = read_real(st, 0.5, 2.0);
    p->beta = read_real(st, 0.0, 0.1);
    // read_real already allows beta in 0..0.1, but a beta other than 0 must also be at least
    // 0.005: 0.003 fails and beta is reset to 0, while 0 is accepted.
    if (st.status == 0 && p->beta != 0.0 && p->beta < 0.005) {
        sb_calError("Beta = %g is non-zero and is not in range [%g,%g]", p->beta, 0.005, 0.1);
        st.status = ERR_SB_CALFILE_VALUE_RANGE;
        p->beta = 0.0;
    }
}

void pid_vals(ReadState &st, int axis)
{
    // rec is a reference into the record, so the allocation below is stored in pidVals[axis]
    // itself.
    sb_pid_vals_t *&rec = st.r.pidVals[axis];
    if (rec == nullptr) {
        rec = new_zeroed<sb_pid_vals_t>();
        if (rec == nullptr) {
            // This failure leaves st.fatal unset, unlike ensure.
            st.status = ERR_NO_MEM; // this statement fails; reading goes on
            return;
        }
        // the motion configuration's defaults, so a set the file leaves out is
        // the same as no set at all
        rec->fast.propGain = rec->slow.propGain = 700;
        rec->fast.velFfGain = rec->slow.velFfGain = 15050;
    }
    bool fast = true, slow = true;
    // An optional leading word chooses the set, compared after ASCII lowering: "FAST" writes only
    // fast and "Slow" writes only slow; with no word, both sets receive the same values.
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
    // The ten values are gathered in v and then copied whole into the chosen set or sets.
    pid_set_t v{};
    // -8388608..8388607 is the signed 24-bit range, -2^23..2^23-1; the other gains are limited to
    // its non-negative half.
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
    // The group is marked as given before its values are read.
    g.given = 1;
    g.flag = static_cast<uint8_t>(read_int(st, 0, 1));
    g.scale1 = read_real(st, 0.0, 1.0);
    g.scale2 = read_real(st, 0.0, 1.0);
    g.count = read_int(st, 0, 20);
    g.fraction = 0.0;
    // For EncodedRadiusScale (last_optional) the fraction may be left out and then stays 0;
    // IntfRadiusScale always reads it.
    if (!last_optional || optional_number(st))
        g.fraction = read_real(st, 0.0, 1.0);
}

void sdc_cal(ReadState &st)
{
    // The index 0..14 picks the entry, and up to eight numbers follow. The first six go into the
    // float f[0..5] and the last two into the double d[0..1]. Stopping early leaves the rest of
    // the entry as it was.
    int index = read_int(st, 0, 14);
    sb_sdc_cal_t &e = st.r.sdcCal[index];
    for (int i = 0; i < 8; ++i) {
        // The quiet form makes a non-number fail the statement without the "Expected number."
        // message.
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
    // The first and third values are text tokens that text_to_int converts; the second is a number
    // 0..30.
    sb_dyn_wave_gen_t *g = ensure(st, st.r.dynWaveGen, make_dyn_wave_gen);
    if (g == nullptr)
        return;
    auto first = read_text(st);
    int second = read_int(st, 0, 30);
    auto third = read_text(st);
    if (st.status == 0) {
        int v = text_to_int(*third);
        // The third value must be 0 or lie in 96..126: "100" is accepted and "90" fails. The three
        // values are stored only when all were read and the third passes.
        if (v != 0 && (v < 96 || v > 126)) {
            sb_calError("%d out of range [%d,%d] and 0", v, 96, 126);
            st.status = ERR_SB_CALFILE_VALUE_RANGE;
        } else {
            g->val[0] = text_to_int(*first);
            g->val[1] = second;
            g->val[2] = v;
        }
    }
    // Any failure frees the whole DynWaveGen record, so a bad statement leaves none rather than a
    // partial one.
    if (st.status != 0)
        free_dyn_wave_gen(&st.r.dynWaveGen);
}

int axis_of(Keyword k, Keyword first)
{
    // The axis is the keyword's offset from the first keyword of its run: KW_PIDVALS_A + 3 gives
    // axis 3.
    return static_cast<int>(k) - static_cast<int>(first);
}

bool ring_spot_allowed(const sys_info_t &r)
{
    // RingSpot counts only on a TVR board, or on a CAN board with one of three system types. In
    // any other case the statement is ignored without failing.
    if (r.instrBdType == SB_BD_TVR)
        return true;
    return r.instrBdType == SB_BD_CAN &&
           (r.sysType == SB_SYS_TVRCAN || r.sysType == SB_SYS_KST_CAN || r.sysType == SB_SYS_JIF_CAN);
}

} // namespace qx::cal::statement

namespace qx::cal {

void parse_statement(ReadState &st, Keyword k)
{
    sys_info_t &r = st.r;
    // An empty statement, whether a line end or the file end, changes nothing.
    if (k == KW_EOL || k == KW_EOF)
        return;
    if (k == KW_SPECIAL) {
        system_line(st, SB_SYS_SPECIAL);
        return;
    }
    // A keyword whose text names a system type with a code above 0 starts a system line. This test
    // comes before the switch, so those keywords never reach its default.
    if (k >= 0 && k < KW_COUNT_) {
        int type = code_of_keyword(sys_type_table(), keyword_text(k));
        if (type > 0) {
            system_line(st, type);
            return;
        }
    }
    // Both runs must hold eight contiguous keywords, which keeps axis_of in 0..7 for the per-axis
    // arrays.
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
        // The link counts as given even when the text that follows fails to read.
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
        // When the second number is left out, scanCal[1] keeps whatever value it had before.
        r.scanCal[0] = read_real(st, 0.85, 1.15);
        if (optional_number(st))
            r.scanCal[1] = read_real(st, 0.85, 1.15);
        break;
    case KW_PIFOC:
        // PIFOC takes an id up to 999999 and the optional coeff/beta pair; PZTID takes an id up to
        // 99999 and always keeps the defaults.
        pifoc_id(st, 999999, true);
        break;
    case KW_PZTID:
        pifoc_id(st, 99999, false);
        break;
    case KW_PIFOCTYPE: {
        // PifocType makes the shared pifoc record when it is missing but does not mark
        // given.pifoc.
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
        // The new name is built in a local first, so a failed allocation leaves rampCfgFile as it
        // was. The old name is freed only when it is not the default_ramp_cfg_file() pointer.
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
        // The second file name is read only after the first has been stored.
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
        // A second turret value is optional; a token that is not a number fails the statement
        // without a message.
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
        // Each Ignore statement takes no values and clears the use flag of its node.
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
        // A PosInstr without a config text clears any config an earlier PosInstr left behind.
        if (peek(st) == TokenClass::end_of_statement)
            free_text(&r.posInstrConfig);
        else
            read_text_into(st, &r.posInstrConfig);
        break;
    }
    case KW_TEMPSENSOR: {
        // sb_readKeyword is used directly here, so anything but EURO2216E, a line end included,
        // fails with no message of its own.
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
        // "1:30" reads as 1*3600 + 30*60 = 5400 seconds, while "5:48:0" gives 20880, which exceeds
        // the limit of 20864 and fails. Any fraction left in the total is dropped, and the limit
        // keeps the result within uint16_t.
        static constexpr int hms[3] = {3600, 60, 1};
        int parts = 0;
        int seconds = read_duration(st, hms, 3, 20864.0, parts);
        if (st.status == 0)
            r.sleepTimeout = static_cast<uint16_t>(seconds);
        break;
    }
    case KW_REMOTE:
        // This writes remoteName rather than a field of r.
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
        // The two tuning statements share this code and scale both values by 1e9, so 0.5 becomes
        // 5e8. A missing second value fails with "Expected number." and 0 is stored for it.
        double *pair = k == KW_WMTUNERANGE ? r.wmTuneRange : r.wmTuneRate;
        double first = read_real(st, range::wave_monitor);
        double second = required_number(st) ? read_real(st, range::wave_monitor) : 0.0;
        pair[0] = first * 1e9;
        pair[1] = second * 1e9;
        break;
    }
    case KW_WMMAXBUCKETS: {
        // The second value is counted in units of 1048576 (2^20): 3 becomes 3145728, and 2048
        // would give 2^31, which is more than an int holds.
        int first = read_int(st, 0, 2147483647);
        int second = required_number(st) ? read_int(st, 0, 2147483647) : 0;
        r.wmMaxBuckets[0] = first;
        // a limit beyond the largest int is no limit: held as that int
        r.wmMaxBuckets[1] = second >= 2048 ? INT32_MAX : second * 1048576;
        break;
    }
    case KW_ABSWAVEMETER:
        // The flag is read first and the communication text after it.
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
        // Each FTP keyword is handed on to ftp_statement, which reads the rest of the statement.
        ftp_statement(st, k);
        break;
    default:
        // Any keyword without a statement of its own fails as an unexpected token.
        fail(st, ERR_SB_CALFILE_SYNTAX, "Unexpected token.");
    }
}

} // namespace qx::cal
