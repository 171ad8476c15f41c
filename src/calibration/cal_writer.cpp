// sb_writeCal: the record as a calibration file, in a fixed line order, written
// beside the target and renamed over it only when the whole file is good.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "calibration/c_number.h"
#include "calibration/cal_lexer.h"
#include "calibration/cal_reader.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"
#include "platform/c_entry.h"
#include "platform/platform.h"

namespace qx::cal {
namespace {

constexpr int keyword_width = 22;
constexpr double not_set = 3.4028235e38;
constexpr double infinity = std::numeric_limits<double>::infinity(); // the float "not set" mark, as a double

bool is_one_of(int value, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == value)
            return true;
    return false;
}

// How the reader turns a value's text back into what the record holds.
using Back = std::function<double(double)>;
const Back as_double = [](double v) { return v; };
const Back as_float = [](double v) { return static_cast<double>(static_cast<float>(v)); };
Back scaled(double factor)
{
    return [factor](double v) { return v * factor; };
}

// Any value at all, for the values held as the file writes them.
constexpr ValueRange any{-infinity, infinity};

// The value's text in the line's own form when that reads back as the value held;
// otherwise enough digits that it does.  shown is what the line writes (the held
// value, or that value converted to the file's unit).  A text the reader would
// refuse as out of range never serves, even when it converts to the value held
// (2147483647 held in a float is 2147483648): the range's own bound does then.
std::string exact(const std::string &text, double held, double shown, const Back &back,
                  const ValueRange &range = any)
{
    auto serves = [&](const std::string &candidate) {
        double parsed = 0.0;
        return c_parse(candidate, parsed) && back(parsed) == held && range.holds(parsed);
    };
    if (!std::isfinite(held) || serves(text))
        return text;
    for (int digits : {9, 12, 15, 17}) {
        std::string longer = c_general(shown, digits);
        if (serves(longer))
            return longer;
    }
    for (double bound : {range.lo, range.hi}) {
        std::string text17 = c_general(bound, 17);
        if (std::isfinite(bound) && serves(text17))
            return text17;
    }
    // A scaled value may need a neighbour of its scaled form to come back exactly.
    double up = shown, down = shown;
    for (int step = 0; step < 16; ++step) {
        up = std::nextafter(up, infinity);
        down = std::nextafter(down, -infinity);
        for (double candidate : {up, down}) {
            std::string text17 = c_general(candidate, 17);
            if (serves(text17))
                return text17;
        }
    }
    return c_general(shown, 17);
}

std::string g(double v, const Back &back = as_double, int precision = 6, const ValueRange &range = any)
{
    return exact(c_general(v, precision), v, v, back, range);
}
std::string gf(float v, const ValueRange &range)
{
    return g(v, as_float, 6, range);
}
std::string f(double v, int precision, const Back &back = as_double, int width = 0,
              const ValueRange &range = any)
{
    return exact(c_fixed(v, precision, width), v, v, back, range);
}

// A text value as one token: quoted when it is empty or holds what would end or
// split a bare word (a blank, a quote; a comment sign or a separator in front).
std::string token(const char *text)
{
    // a lone carriage return can open a bare word but no token keeps one later on;
    // it is not written
    std::string t;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p != '\r')
            t.push_back(*p);
    bool quote = t.empty() || t.find_first_of(" \t\"") != std::string::npos ||
                 std::string_view(",:[]#").find(t[0]) != std::string_view::npos;
    return quote ? "\"" + t + "\"" : t;
}

class Writer {
  public:
    explicit Writer(const sys_info_t &r) : r_(r) {}
    std::string text(int &result);

  private:
    void key(const std::string &keyword)
    {
        char buffer[128];
        // the buffer holds the longest text (keywords are short)
        (void)std::snprintf(buffer, sizeof buffer, "%-*s  ", keyword_width, keyword.c_str());
        out_ += buffer;
    }
    void line(const std::string &keyword, const std::string &values)
    {
        key(keyword);
        out_ += values;
        out_ += '\n';
    }
    void error(int code, const char *message)
    {
        sb_calWriteError("%s", message);
        if (result_ == 0 || code == ERR_SB_CAL_INFO_INCOMPLETE)
            result_ = code;
    }
    static std::string num(long long v) { return std::to_string(v); }
    static std::string two(long long v)
    {
        char buffer[32];
        // the buffer holds the longest text
        (void)std::snprintf(buffer, sizeof buffer, "%02lld", v);
        return buffer;
    }
    bool board(std::initializer_list<int> set) const { return is_one_of(r_.instrBdType, set); }
    bool system(std::initializer_list<int> set) const { return is_one_of(r_.sysType, set); }

    void identity();
    void camera();
    void light_and_llc();
    void light_line();
    void llc_range();
    void scanner_and_mags();
    void ftp();
    void stage_and_options();
    void pid_vals();
    void wave_monitor_and_rest();

    const sys_info_t &r_;
    std::string out_;
    int result_ = 0;
};

void Writer::identity()
{
    out_ += "# Kelm System Calibration File\n";
    if (r_.instrName != nullptr) {
        // always quoted, except for a name of one 81-character word, which a quoted
        // token (80 at most) could not hold
        std::string name = token(r_.instrName);
        bool bare = name.size() > max_token_tail && name[0] != '"';
        line("InstrName", bare || name[0] == '"' ? name : "\"" + name + "\"");
    }
    if (r_.unitNumber != 0)
        line("Unit", num(r_.unitNumber));
    if (r_.sysType < 4 || r_.sysType == 9 || r_.sysType > 35)
        error(ERR_SB_CAL_INFO_INCOMPLETE, "System type undefined.");
    line(sb_sys_type_name(r_.sysType), two(r_.sysDate / 100) + "  " + two(r_.sysDate % 100) + "  " +
                                           num(r_.sysSerial) + "  " + (r_.sysRFlag ? "R" : ""));
    line("Version", std::string(sb_frame_grabber_name(r_.frameGrabberType)) + "  " +
                        num(r_.frameGrabberVersion) + "  " + sb_instr_board_name(r_.instrBdType));
    // The reader takes MacAddress and InstrComm on any board, so both are kept.
    if (r_.canInfo != nullptr) {
        std::string mac;
        for (int i = 0; i < 6; ++i) {
            char buffer[8];
            // the buffer holds the longest text
            (void)std::snprintf(buffer, sizeof buffer, "%s%2.2X", i ? "  " : "", r_.canInfo->macAddress[i]);
            mac += buffer;
        }
        line("MacAddress", mac);
    } else if (r_.instrBdType == SB_BD_CAN && r_.instrComm == nullptr) {
        error(ERR_INVALID_PARAM, "canInfo = NULL");
    }
    if (r_.instrComm != nullptr)
        line("InstrComm", token(r_.instrComm));
}

void Writer::camera()
{
    const uint8_t *cfg = r_.cameraConfig;
    bool unnamed = r_.cameraType <= 0 || r_.cameraType == SB_CAM_INFRACAMA || r_.cameraType >= SB_CAM_COUNT;
    if (r_.instrBdType != SB_BD_NONE && unnamed)
        error(ERR_SB_CAL_INFO_INCOMPLETE, "Camera Type undefined.");
    // A type the file cannot name would make the file unreadable; leave it out.
    if (!unnamed) {
        std::string values = sb_camera_type_name(r_.cameraType);
        // One branch per board family, the first and third alike.
        if (board({SB_BD_XRTV, SB_BD_FTP}) && cfg[0] != 0)
            values += "  " + num(cfg[0]); // NOLINT(bugprone-branch-clone)
        else if (board({SB_BD_TVR, SB_BD_JIF}) && cfg[9] != 0)
            values += "  " + num(cfg[9]);
        else if (board({SB_BD_CAN, SB_BD_NOTNEEDED}) && r_.cameraType == SB_CAM_CUSTOM && cfg[0] != 0)
            values += "  " + num(cfg[0]);
        line("Camera Type", values);
    }
    if (r_.cameraFile[0] != nullptr) {
        int last = 0;
        for (int i = 1; i < SB_MAX_CAMERA_FILES; ++i)
            if (r_.cameraFile[i] != nullptr || i == 1)
                last = r_.cameraFile[i] != nullptr ? i : last;
            else
                break;
        key("Camera File");
        out_ += token(r_.cameraFile[0]);
        for (int i = 1; i <= last; ++i) {
            if (r_.cameraFile[i] != nullptr)
                out_ += std::string("  ") + r_.cameraFile[i];
            else
                out_ += " NULL";
        }
        out_ += '\n';
    }
    // Camera Config: always for the custom camera; for any other camera when it holds
    // something, since the reader takes it there too.
    bool custom = r_.cameraType == SB_CAM_CUSTOM;
    if (board({SB_BD_TVR, SB_BD_JIF}) && (custom || cfg[0] != 0 || cfg[1] != 0)) {
        line("Camera Config", num(cfg[0]) + "  " + num(cfg[1]));
    } else if (board({SB_BD_XRTV, SB_BD_FTP})) {
        static constexpr int element[8] = {2, 3, 4, 5, 6, 8, 7, 9};
        bool any = false;
        std::string values;
        for (int i = 0; i < 8; ++i) {
            any = any || cfg[element[i]] != 0;
            values += (i ? "  " : "") + num(cfg[element[i]]);
        }
        if (custom || any)
            line("Camera Config", values);
    }
    if (r_.cameraDark > 0)
        line("Camera Dark", num(r_.cameraDark));
    if (r_.cameraAlign != 0)
        line("Camera Align", sb_camera_align_name(r_.cameraAlign));
    int pixels = 0;
    while (pixels < SB_MAX_BAD_PIXELS && r_.cameraBadPixels[pixels][0] >= 0)
        ++pixels;
    for (int i = 0; i < pixels; ++i) {
        if (i % 6 == 0)
            key("Camera BPixels");
        else
            out_ += ' ';
        // piecewise: a chain of "[" + std::string trips a false -Wrestrict in GCC 12
        out_ += '[';
        out_ += num(r_.cameraBadPixels[i][0]);
        out_ += ',';
        out_ += num(r_.cameraBadPixels[i][1]);
        out_ += ']';
        if (i % 6 == 5 || i == pixels - 1)
            out_ += '\n';
    }
    if (pixels == 0 && (r_.cameraBpix != 0 || r_.cameraBpixFile != nullptr)) {
        key("Camera Bpix");
        out_ += num(r_.cameraBpix);
        if (r_.cameraBpixFile != nullptr)
            out_ += std::string("  ") + r_.cameraBpixFile;
        out_ += '\n';
    } else if (pixels > 0 && r_.cameraBpix != 0) {
        line("Camera Bpix", num(r_.cameraBpix));
    }
    if (r_.cameraOptions != 0)
        line("Camera Options", num(r_.cameraOptions));
    if (r_.cameraPll != 1)
        line("Camera Pll", num(r_.cameraPll));
    if (r_.rampCfgFile != nullptr && r_.rampCfgFile != default_ramp_cfg_file())
        line("Ramp Config", token(r_.rampCfgFile));
}

void Writer::light_line()
{
    // type 0 is named None in the file
    bool named = r_.lightType >= 1 && r_.lightType <= 5;
    key(std::string("Light ") + (named ? sb_light_type_name(r_.lightType) : "None"));
    for (int i = 0; i < SB_MAX_WAVELENGTHS; ++i) {
        const sb_wavelength_t &w = r_.wavelengths[i];
        if (i > 0 && w.wavelength == 0.0)
            break;

        if (i > 0)
            out_ += ' ';
        std::string wl = exact(c_fixed(w.wavelength * 1e6, 6), w.wavelength, w.wavelength * 1e6, scaled(1e-6),
                               range::wavelength);
        if (w.bandwidth != 0.0)
            out_ += "[" + wl + "," +
                    exact(c_fixed(w.bandwidth * 1e6, 6), w.bandwidth, w.bandwidth * 1e6, scaled(1e-6),
                          range::bandwidth) +
                    "]";
        else
            out_ += wl;
    }
    out_ += '\n';
}

void Writer::light_and_llc()
{
    if (r_.instrBdType != SB_BD_NONE && (r_.lightType < 1 || r_.lightType > 5))
        error(ERR_SB_CAL_INFO_INCOMPLETE, "Light Type undefined.");
    // With no Light statement the record holds the reset light; a Light line would
    // read back as the board's own defaults, so it is left out where the reader does
    // not require one.
    bool reset_light = r_.lightType == SB_LIGHT_HENE && r_.wavelengths[0].wavelength == 6.328e-7;
    for (int i = 0; i < SB_MAX_WAVELENGTHS; ++i)
        reset_light = reset_light && r_.wavelengths[i].bandwidth == 0.0 &&
                      (i == 0 || r_.wavelengths[i].wavelength == 0.0);
    if (!reset_light || board({SB_BD_XRTV, SB_BD_TUNDRA}))
        light_line();

    if (r_.llcInstrType == SB_LLC_TUNDRA)
        line("LLC Instr", sb_llc_instr_name(r_.llcInstrType));
    else if (r_.llcInstrType != 0 && r_.llcInstrComm != nullptr)
        line("LLC Instr", std::string(sb_llc_instr_name(r_.llcInstrType)) + "  " + token(r_.llcInstrComm));
    llc_range();
    if (r_.llcConfig[1] != 0)
        line("LLC Config", num(r_.llcConfig[0]) + "  " + num(r_.llcConfig[1]));
    else if (r_.llcConfig[0] != 1)
        line("LLC Config", num(r_.llcConfig[0]));
    if (r_.lightType == SB_LIGHT_LED || r_.llcFreq != 35000)
        line("LLC Freq", num(r_.llcFreq));
    if (r_.llcAlignModePct != 100.0f)
        line("LLC AlignModePct", gf(r_.llcAlignModePct, range::align_mode_pct));
    bool target_named =
        system({SB_SYS_TVR, SB_SYS_ARDENTVR, SB_SYS_OPTCAN, SB_SYS_OPT, SB_SYS_KST, SB_SYS_KST_CAN,
                SB_SYS_TVRCAN, SB_SYS_ARDENPH, SB_SYS_JIF_CAN, SB_SYS_WSTVR, SB_SYS_WSTVRCAN});
    // what the reader requires, and any value other than the reset one
    bool target_required =
        r_.instrBdType == SB_BD_TVR ||
        system({SB_SYS_TVRCAN, SB_SYS_KST_CAN, SB_SYS_ARDENPH, SB_SYS_OPTCAN, SB_SYS_JIF_CAN});
    if (target_named || target_required || r_.llcTarget != 150)
        line("LLC Target", num(r_.llcTarget));
    if (r_.llcOptions != 0)
        line("LLC Options", num(r_.llcOptions));
    for (auto [name, v] :
         {std::pair{"LLC AvgCurLimit", r_.llcAvgCurLimit}, std::pair{"LLC FwdVoltage", r_.llcFwdVoltage}}) {
        if (v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0)
            continue;
        std::string values = num(v[0]) + "  " + num(v[1]);
        if (v[2] != 0 || v[3] != 0)
            values += "  " + num(v[2]) + "  " + num(v[3]);
        line(name, values);
    }
}

// LLC Range when it differs from the board's usual values, or from what reading the
// file back without it (or with one pair only) would give.
void Writer::llc_range()
{
    const uint16_t *v = r_.llcRange;
    auto pair_is = [v](int first, int lo, int hi) { return v[first] == lo && v[first + 1] == hi; };
    bool write = false, second = false;
    if (board({SB_BD_TVR, SB_BD_JIF})) {
        write = !pair_is(0, 10, 159);
    } else if (r_.instrBdType == SB_BD_TUNDRA || r_.sysType == SB_SYS_RDX25) {
        write = !pair_is(0, 0, 4095);
    } else if (r_.instrBdType == SB_BD_CAN &&
               system({SB_SYS_LYRA60, SB_SYS_LYRA6S, SB_SYS_LYRA6P, SB_SYS_LYRA7S, SB_SYS_LYRA7P,
                       SB_SYS_BRISKXRICO, SB_SYS_BRISKXRTVICO})) {
        write = !pair_is(0, 0, 65535);
    } else if (r_.instrBdType == SB_BD_XRTV || (r_.instrBdType == SB_BD_CAN && r_.sysType == SB_SYS_LYRA70)) {
        write = !pair_is(0, 0, 4095) || !pair_is(2, 0, 100);
    }
    // what the reader derives for this board without the line, and for one pair
    bool forced = (board({SB_BD_TUNDRA, SB_BD_NOTNEEDED}) && r_.sysType == SB_SYS_RDX25) ||
                  (r_.instrBdType == SB_BD_NOTNEEDED);
    int lo = 0, hi = 0, lo2 = 0, hi2 = 0;
    switch (r_.instrBdType) {
    case SB_BD_TVR:
    case SB_BD_JIF:
        lo = 10, hi = 159;
        break;
    case SB_BD_TUNDRA:
        hi = 4095;
        break;
    case SB_BD_FTP:
        hi = 3685;
        break;
    case SB_BD_XRTV:
        hi = 4095, hi2 = 100;
        break;
    case SB_BD_CAN:
        hi = 65535, hi2 = 65535;
        break;
    default:
        break;
    }
    // The second pair goes with the line when reading one pair back would give other
    // values; values above the second pair's range could not be read back at all (the
    // CAN boards' own 65535), so they are never written.  Where the reader sets the
    // first pair whatever the file says, only the second pair calls for the line.
    second = !pair_is(2, lo2, hi2) && v[2] <= 4096 && v[3] <= 4096;
    write = write || second || (!forced && !pair_is(0, lo, hi));
    if (!write)
        return;
    key("LLC Range");
    out_ += num(v[0]) + "  " + num(v[1]);
    if (second)
        out_ += "  " + num(v[2]) + "  " + num(v[3]);
    out_ += '\n';
}

void Writer::scanner_and_mags()
{
    if (r_.pztPwr >= 0)
        line("PztPwr", num(r_.pztPwr));
    if (r_.adcClock != 0)
        line("ADC Clock", num(r_.adcClock));
    if (r_.pifoc != nullptr) {
        const sb_pifoc_t &p = *r_.pifoc;
        bool pair = system({SB_SYS_BRISKXR, SB_SYS_BRISKXRTV, SB_SYS_BRISKXRICO, SB_SYS_BRISKDELTA,
                            SB_SYS_BRISKXRTVICO, SB_SYS_FTP}) ||
                    p.coeff != 0.928655 || p.beta != 0.0144;
        // a pair the reader would refuse is left out, as before
        pair = pair && p.coeff >= 0.5 && p.coeff <= 2.0 && p.beta >= 0.0 && p.beta <= 0.1;
        if (pair)
            line("Pifoc", num(p.id) + "  " + f(p.coeff, 6) + "  " + f(p.beta, 6));
        else
            line("Pifoc", num(p.id));
    }
    if (r_.pifocPolarity != 0)
        line("PifocPolarity", num(r_.pifocPolarity));
    if (r_.pifoc != nullptr && r_.pifoc->pifocType != 0)
        line("PifocType", num(r_.pifoc->pifocType));
    // every magnification the record counts, zeros included
    for (auto [name, mags] : {std::pair{"SysMag", r_.sysMag}, std::pair{"NomMag", r_.nomMag}}) {
        if (r_.numMags <= 0)
            continue;
        key(name);
        for (int i = 0; i < r_.numMags && i < SB_MAX_MAGS; ++i)
            out_ += (i ? "  " : "") + f(mags[i], 4, as_double, 6);
        out_ += '\n';
    }
    if (r_.cameraSplit != 0)
        line(r_.cameraSplit == 1 ? "Camera SplitX" : "Camera SplitY",
             num(r_.cameraSplitVal[0]) + "  " + num(r_.cameraSplitVal[1]));
    if (r_.numMags > 0) {
        for (int i = 0; i < SB_MAX_MAGS; ++i) {
            bool held = r_.cameraTrans[i][0] != 0 || r_.cameraTrans[i][1] != 0;
            if ((r_.cameraSplit != 0 && i < r_.numMags) || held)
                line("Camera Trans",
                     num(i) + "  " + num(r_.cameraTrans[i][0]) + "  " + num(r_.cameraTrans[i][1]));
        }
    }
}

std::string dhms(int seconds)
{
    char buffer[64];
    // the buffer holds the longest text
    (void)std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d:%02d", seconds / 86400, seconds % 86400 / 3600,
                        seconds % 3600 / 60, seconds % 60);
    return buffer;
}

void Writer::ftp()
{
    const sb_ftp_info_t *p = r_.ftpInfo;
    if (p == nullptr)
        return;
    // an empty name is written too (as ""): left out, it would read back as the default
    if (p->materialsFile != nullptr)
        line("FTPMaterials", token(p->materialsFile));
    if (std::isfinite(p->sys[0]) && std::isfinite(p->sys[1]) && std::isfinite(p->sys[2]) &&
        std::isfinite(p->sys[3]))
        line("FTPSys", g(p->sys[0], as_double, 8) + "  " + g(p->sys[1], as_double, 8) + "  " +
                           g(p->sys[2], as_double, 8) + "  " + g(p->sys[3], as_double, 8));
    line("FTPDmiScale", g(p->dmiScale, as_double, 8));
    line("FTPImageRot", g(p->imageRot, as_double, 8));
    if (std::isfinite(p->zeroPtPos[0])) {
        key("FTPZeroPtPos");
        out_ += g(p->zeroPtPos[0]);
        if (std::isfinite(p->zeroPtPos[1]))
            out_ += "  " + g(p->zeroPtPos[1], as_double, 6);
        out_ += '\n';
    }
    for (auto [name, table] : {std::pair{"FTPDisper", p->disper}, std::pair{"FTPAvg_K0", p->avgK0}}) {
        for (int i = 0; i < SB_MAX_MAGS; ++i) {
            if (!(table[i][0] < not_set))
                continue;
            key(name);
            out_ += num(i);
            for (int j = 0; j < 10 && table[i][j] < not_set; ++j)
                out_ += "  " + g(table[i][j], as_double, 6);
            out_ += '\n';
        }
    }
    for (auto [name, table] :
         {std::pair{"FTPDmiCenter", p->dmiCenter}, std::pair{"FTPTiltCenter", p->tiltCenter}})
        for (int i = 0; i < SB_MAX_MAGS; ++i)
            if (i < r_.numMags || table[i][0] != 0.0f || table[i][1] != 0.0f)
                line(name, num(i) + "  " + g(table[i][0], as_float, 3, range::ftp_center) + "  " +
                               g(table[i][1], as_float, 3, range::ftp_center));
    line("FTPZeroGagePer", dhms(p->zeroGagePeriod));
    line("FTPTemperature", dhms(p->tempPeriod) + "   " + f(p->tempThreshold, 2));
    if (p->logFile != nullptr) {
        key("FTPLog");
        out_ += token(p->logFile);
        if (p->logLimits[0] != 1000000 || p->logLimits[1] != 500000)
            out_ += "  " + num(p->logLimits[0]) + "  " + num(p->logLimits[1]);
        out_ += '\n';
    }
}

void Writer::stage_and_options()
{
    if (r_.scanCal[1] != 0.0 && r_.scanCal[1] != 1.0)
        line("ScanCal", g(r_.scanCal[0]) + "  " + g(r_.scanCal[1]));
    else if (r_.scanCal[0] != 0.0 && r_.scanCal[0] != 1.0)
        line("ScanCal", g(r_.scanCal[0]));
    if (r_.turret[0] != 0 || r_.turret[1] != 5)
        line("Turret", r_.turret[1] == 5 ? num(r_.turret[0]) : num(r_.turret[0]) + "  " + num(r_.turret[1]));
    if (r_.zoom != 0)
        line("Zoom", num(r_.zoom));
    static constexpr std::pair<int, const char *> ignore[] = {
        {SB_NODE_DUAL_BRUSH_MOTOR, "IgnoreDualBrushMotor\n"},
        {SB_NODE_LAPS, "IgnoreLAPS\n"},
        {SB_NODE_WAND, "IgnoreWand\n"},
        {SB_NODE_FOCUS_NDW, "IgnoreFocusNDW\n"},
        {SB_NODE_ZOOM, "IgnoreZoom\n"},
        {SB_NODE_PZT, "IgnorePZT\n"},
    };
    for (auto [node, text] : ignore)
        if (r_.useNode[node] == 0)
            out_ += text;
    // Whatever the board: the reader takes the line where it means something and
    // passes over it elsewhere.
    if (r_.ringSpot == 1)
        out_ += "RingSpot\n";
    if (r_.diffDiskRate != -1.0f)
        line("DiffDiskRate", gf(r_.diffDiskRate, range::diff_disk_rate));
    if (r_.diffDiskFraction != 0.85f)
        line("DiffDiskFraction", gf(r_.diffDiskFraction, range::diff_disk_fraction));
    if (r_.xAxisBacklash != 0.0)
        line("XAxisBacklash", g(r_.xAxisBacklash, as_float, 6, range::xy_backlash));
    if (r_.yAxisBacklash != 0.0)
        line("YAxisBacklash", g(r_.yAxisBacklash, as_float, 6, range::xy_backlash));
    if (r_.zAxisCal != 0.0f && r_.zAxisCal != 1.0f)
        line("ZAxisCal", gf(r_.zAxisCal, range::z_cal));
    if (r_.zAxisBacklash != 5.0) // 0 too: the reader would give 5 without the line
        line("ZAxisBacklash", g(r_.zAxisBacklash, as_float, 6, range::z_backlash));
    if (r_.zEncoder != 0)
        line("ZEncoder", num(r_.zEncoder));
    if (r_.zExternalClosedLoop != 0)
        line("ZCanClosedLoop", num(r_.zExternalClosedLoop));
    for (int i = 0; i < SB_NUM_SDC_CAL; ++i) {
        // up to the last value that is set; the reader fills an entry from the front
        const sb_sdc_cal_t &e = r_.sdcCal[i];
        double values[8];
        int count = 0;
        for (int j = 0; j < 8; ++j) {
            values[j] = j < 6 ? e.f[j] : e.d[j - 6];
            bool set = j < 6 ? e.f[j] != SB_FLT_MAX : e.d[j - 6] != 0.0;
            if (set)
                count = j + 1;
        }
        if (count == 0)
            continue;
        std::string text = num(i);
        for (int j = 0; j < count; ++j)
            text += "  " + (j < 6 ? g(values[j], as_float, 6, range::sdc_float) : g(values[j]));
        line("SdcCal", text);
    }
    if (r_.sysType == SB_SYS_MICROVANE || r_.radCrvFocCal != 1.0f || r_.radCrvPwrCal != 1.0f) {
        line("RadCrvFocCal", gf(r_.radCrvFocCal, range::rad_crv));
        line("RadCrvPwrCal", gf(r_.radCrvPwrCal, range::rad_crv));
    }
    if (r_.invertData != 0 || system({SB_SYS_TUNDRA, SB_SYS_FTP, SB_SYS_MICROVANE}))
        line("InvertData", num(r_.invertData));
    if (r_.noIntensAvg)
        out_ += "NoIntensAvg\n";
    if (r_.touchScreen)
        out_ += "TouchScreen\n";
    if (r_.motionCtrlFile[0] != nullptr && r_.motionCtrlFile[1] != nullptr)
        line("MotionCtrl", token(r_.motionCtrlFile[0]) + "  " + token(r_.motionCtrlFile[1]));
    if (r_.posInstrType != 0 && r_.posInstrDevice != nullptr) {
        std::string values =
            std::string(sb_pos_instr_name(r_.posInstrType)) + "  " + token(r_.posInstrDevice);
        if (r_.posInstrConfig != nullptr)
            values += "  " + token(r_.posInstrConfig);
        line("PosInstr", values);
    }
    if (r_.tempSensorType != 0 && r_.tempSensorComm != nullptr)
        line("TempSensor",
             std::string(sb_temp_sensor_name(r_.tempSensorType)) + "  " + token(r_.tempSensorComm));
    if (r_.pendentMenu != nullptr)
        line("PendentMenu", token(r_.pendentMenu));
    for (int i = 0; i < SB_NUM_AXES; ++i)
        if (r_.axisComp[i] != nullptr)
            line(std::string("AxisComp_") + SB_AXIS_LETTERS[i], token(r_.axisComp[i]));
}

std::string pid_text(const pid_set_t &s)
{
    std::string t;
    for (int v : {s.propGain, s.derGain, s.velFfGain, s.intGain, static_cast<int>(s.intMode), s.accelFfGain})
        t += std::to_string(v) + "  ";
    t += gf(s.filterN1, range::pid_filter) + "  " + gf(s.filterN2, range::pid_filter) + "  " +
         gf(s.filterD1, range::pid_filter) + "  " + gf(s.filterD2, range::pid_filter);
    return t;
}

bool pid_equal(const pid_set_t &a, const pid_set_t &b)
{
    return a.propGain == b.propGain && a.derGain == b.derGain && a.velFfGain == b.velFfGain &&
           a.intGain == b.intGain && a.intMode == b.intMode && a.accelFfGain == b.accelFfGain &&
           a.filterN1 == b.filterN1 && a.filterN2 == b.filterN2 && a.filterD1 == b.filterD1 &&
           a.filterD2 == b.filterD2;
}

void Writer::pid_vals()
{
    const pid_set_t defaults = {700, 0, 15050, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < SB_NUM_AXES; ++i) {
        const sb_pid_vals_t *p = r_.pidVals[i];
        if (p == nullptr)
            continue;
        std::string axis = std::string("PidVals_") + SB_AXIS_LETTERS[i];
        bool fast = !pid_equal(p->fast, defaults), slow = !pid_equal(p->slow, defaults);
        if (fast && slow && pid_equal(p->fast, p->slow)) {
            out_ += axis + "  " + pid_text(p->fast) + "\n";
            continue;
        }
        if (fast)
            line(axis + " Fast", pid_text(p->fast));
        if (slow)
            line(axis + " Slow", pid_text(p->slow));
    }
}

void Writer::wave_monitor_and_rest()
{
    if (r_.wmComm != nullptr)
        line("wmComm", token(r_.wmComm));
    if (r_.wmSysGain > 0)
        line("wmSysGain", f(r_.wmSysGain, 6, as_float, 0, range::wave_monitor));
    if (r_.wmMonOPD > 0)
        line("wmMonOPD", f(r_.wmMonOPD, 6));
    for (auto [name, v] :
         {std::pair{"wmTuneRange", r_.wmTuneRange}, std::pair{"wmTuneRate", r_.wmTuneRate}}) {
        // a finite first value means a statement set the pair
        if (!std::isfinite(v[0]))
            continue;
        line(name, exact(c_fixed(v[0] / 1e9, 3), v[0], v[0] / 1e9, scaled(1e9), range::wave_monitor) + "  " +
                       exact(c_fixed(v[1] / 1e9, 3), v[1], v[1] / 1e9, scaled(1e9), range::wave_monitor));
    }
    // the second limit is held as the file's value times 1048576, the largest int for
    // any value from 2048 on
    if (r_.wmMaxBuckets[0] != 1900 || r_.wmMaxBuckets[1] != INT32_MAX)
        line("wmMaxBuckets", num(r_.wmMaxBuckets[0]) + "  " +
                                 num(r_.wmMaxBuckets[1] == INT32_MAX ? 2048 : r_.wmMaxBuckets[1] / 1048576));
    if (r_.ftpsiInvertData != 0)
        line("FtpsiInvertData", num(r_.ftpsiInvertData));
    if (r_.absWaveMeterComm != nullptr && r_.absWaveMeterComm[0] != '\0')
        line("AbsWaveMeter", num(r_.absWaveMeter) + "  " + token(r_.absWaveMeterComm));
    if (r_.dynWaveGen != nullptr)
        line("DynWaveGen", num(r_.dynWaveGen->val[0]) + "  " + num(r_.dynWaveGen->val[1]) + "  " +
                               num(r_.dynWaveGen->val[2]));
    if (const sb_enc_zoom_config_t *z = r_.encZoomConfig) {
        line("TvrEncZoomConfig", num(z->config));
        if (z->backlash != 0)
            line("TvrEncZoomBacklash", num(z->backlash));
        if (z->progLim[0] > 0 || z->progLim[1] > 0)
            line("TvrEncZoomProgLim", num(z->progLim[0]) + "  " + num(z->progLim[1]));
        if (z->wandLim[0] > 0 || z->wandLim[1] > 0)
            line("TvrEncZoomWandLim", num(z->wandLim[0]) + "  " + num(z->wandLim[1]));
        if (z->numStdMags > 0) {
            std::string values;
            for (int i = 0; i < z->numStdMags && i < SB_MAX_MAGS; ++i)
                values += (i ? "  " : "") + g(z->stdMags[i]);
            line("TvrEncZoomStdMags", values);
        }
        if (z->calFile != nullptr)
            line("TvrEncZoomCalFile", token(z->calFile));
    }
    for (auto [name, s] : {std::pair{"EncodedRadiusScale", &r_.encodedRadiusScale},
                           std::pair{"IntfRadiusScale", &r_.intfRadiusScale}}) {
        if (s->given == 1 || s->flag == 1 || s->scale1 > 0 || s->scale2 > 0 || s->count != 0 ||
            s->fraction > 0)
            line(name, num(s->flag) + "  " + g(s->scale1) + "  " + g(s->scale2) + "  " + num(s->count) +
                           "  " + g(s->fraction));
    }
    if (r_.sleepTimeout != 14400) {
        char buffer[64];
        // the buffer holds the longest text
        (void)std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", r_.sleepTimeout / 3600,
                            r_.sleepTimeout % 3600 / 60, r_.sleepTimeout % 60);
        key("SleepTimeout");
        out_ += buffer; // the file ends without a line end
    }
}

std::string Writer::text(int &result)
{
    identity();
    camera();
    light_and_llc();
    scanner_and_mags();
    ftp();
    stage_and_options();
    pid_vals();
    wave_monitor_and_rest();
    result = result_;
    return out_;
}

} // namespace

std::string cal_text(const sys_info_t &r, int &result)
{
    return Writer(r).text(result);
}

} // namespace qx::cal

using namespace qx::cal;

int sb_writeCal(int slot, const char *target)
try {
    if (slot < 0 || slot >= SB_NUM_SLOTS)
        return ERR_PARAM_OUT_OF_RANGE;
    const sys_info_t &r = sysInfo[slot];
    std::string path;
    if (target != nullptr && target[0] != '\0') {
        path = target;
    } else {
        const char *dir = u_config_dir();
        path = dir != nullptr && dir[0] != '\0' ? std::string(dir) + "/" + default_cal_name(r)
                                                : default_cal_name(r);
    }
    // The record is built and checked first: a record that is not complete is
    // reported as such whatever the target.
    int result = 0;
    const std::string text = cal_text(r, result);
    if (result != 0)
        return result; // nothing written, the target untouched
    std::string temp;
    std::FILE *f = qx::platform::create_temporary_file("_calfile", temp);
    if (f == nullptr) {
        sb_calWriteError("Cannot create temp file.");
        return ERR_CANT_CREATE_FILE;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    // The copy replaces the target in one step where its folder allows (see
    // u_copy_file), so a failed copy leaves it as it was.
    const int rc = ok ? u_copy_file(temp.c_str(), path.c_str()) : ERR_CANT_WRITE_FILE;
    (void)std::remove(temp.c_str()); // a temp file left behind does not change the result
    if (rc != 0) {
        sb_calWriteError("Cannot copy temp file \"%s\" to \"%s\"", temp.c_str(), path.c_str());
        return rc;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
