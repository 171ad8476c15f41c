// sb_readCal: the statement loop, error continuation, the "+" forms, and the
// completeness checks and derived defaults after the last statement.
#include "calibration/cal_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "calibration/record_memory.h"
#include "platform/c_entry.h"
#include "platform/file_checks.h"
#include "platform/open_file.h"
#include "platform/platform.h"

namespace qx::cal {
namespace {

// Counts every message sent through the reporter, including those from statement parsers, not only
// line errors.
constexpr int max_messages = 10;

struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

// Skips the rest of the line and its line feed; false at the end of the stream.
bool skip_line(CalStream &s)
{
    for (;;) {
        int c = s.get();
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
    }
}

bool is_one_of(int value, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == value)
            return true;
    return false;
}

// The checks after the last statement of a file; 0 or the read's result.
int check_complete(ReadState &st)
{
    sys_info_t &r = st.r;
    const GivenFlags &g = st.given;
    auto incomplete = [](const char *message) {
        sb_calError("%s", message);
        return ERR_SB_CALFILE_INCOMPLETE;
    };
    if (r.sysType == 0)
        return incomplete("Missing system type info.");
    if (!g.version)
        return incomplete("Missing frame grabber and instrument board Version info.");
    if (!is_one_of(r.instrBdType, {SB_BD_NONE, SB_BD_TUNDRA, SB_BD_CAN, SB_BD_NOTNEEDED}) && !g.instrLink)
        return incomplete("Missing InstrComm info.");
    if (is_one_of(r.sysType, {SB_SYS_TUNDRA, SB_SYS_FTP, SB_SYS_MICROVANE}) && !g.invertData)
        return incomplete("Missing InvertData info.");
    if (r.instrBdType == SB_BD_CAN && !g.instrLink)
        return incomplete("Missing MAC Address for CAN bus.");
    if (r.sysType == SB_SYS_FTP && r.motionCtrlFile[0] == nullptr)
        u_msg_sink("Missing MotionCtrl info.\n");
    // A KST cannot power on without its wave monitor's port and OPD: not a warning.
    if ((r.sysType == SB_SYS_KST || r.sysType == SB_SYS_KST_CAN) && (!g.wmComm || !g.wmMonOPD)) {
        if (!g.wmComm)
            u_msg_sink("Calibration file missing wave monitor comm info\n");
        if (!g.wmMonOPD)
            u_msg_sink("Calibration file missing wave monitor OPD info\n");
        return ERR_SB_CALFILE_INCOMPLETE;
    }
    if (is_one_of(r.sysType, {SB_SYS_JIF_CAN, SB_SYS_WSTVR, SB_SYS_WSTVRCAN}) && !g.wmSysGain)
        u_msg_sink("Calibration file missing system gain.\n");
    // Bad pixels given both as a file and as separate statements make the read invalid rather than
    // incomplete.
    if (g.bpixFile && st.badPixelsRead > 0) {
        sb_calError("Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix");
        return ERR_SB_CALFILE_INVALID;
    }
    if (!g.llcTarget &&
        (r.instrBdType == SB_BD_TVR || is_one_of(r.sysType, {SB_SYS_TVRCAN, SB_SYS_KST_CAN, SB_SYS_ARDENPH,
                                                             SB_SYS_OPTCAN, SB_SYS_JIF_CAN})))
        return incomplete("Missing LLCTarget info.");
    if (r.frameGrabberType != SB_FG_NONE && r.cameraType == 0)
        return incomplete("Missing Camera Type info.");
    if ((r.instrBdType == SB_BD_XRTV || r.instrBdType == SB_BD_TUNDRA) && g.wavelengths == 0)
        return incomplete("Missing Light info.");
    if (is_one_of(r.sysType,
                  {SB_SYS_BRISKXR, SB_SYS_BRISKXRTV, SB_SYS_BRISKXRICO, SB_SYS_BRISKXRTVICO, SB_SYS_LYRA60,
                   SB_SYS_LYRA6S, SB_SYS_LYRA7S, SB_SYS_LYRA70, SB_SYS_BRISKDELTA, SB_SYS_FTP}) &&
        !g.pifoc)
        return incomplete("Missing PIFOC info.");
    return 0;
}

// Writes one lo/hi pair starting at index first. Stored as uint16_t, so 65535 is the largest value
// that survives.
void set_range(sys_info_t &r, int first, int lo, int hi)
{
    r.llcRange[first] = static_cast<uint16_t>(lo);
    r.llcRange[first + 1] = static_cast<uint16_t>(hi);
}

// Fills llcRange pairs the file did not give; pairs counts the pairs it did give. An RDX25 always
// gets its own first pair, and a non-RDX25 NOTNEEDED board always gets 10..159, whatever was
// given. For example, an XRTV file with one pair keeps it and gets 0..100 as the second.
void derive_defaults(ReadState &st)
{
    sys_info_t &r = st.r;
    const int pairs = st.given.llcRangePairs;
    auto rdx25_range = [&r] { set_range(r, 0, 2, r.cameraType == SB_CAM_DGFLY1024 ? 800 : 532); };
    switch (r.instrBdType) {
    case SB_BD_TVR:
    case SB_BD_JIF:
        if (pairs == 0)
            set_range(r, 0, 10, 159);
        break;
    case SB_BD_TUNDRA:
        if (r.sysType == SB_SYS_RDX25)
            rdx25_range();
        else if (pairs == 0)
            set_range(r, 0, 0, 4095);
        break;
    case SB_BD_NOTNEEDED:
        if (r.sysType == SB_SYS_RDX25)
            rdx25_range();
        else
            set_range(r, 0, 10, 159);
        break;
    case SB_BD_FTP:
        if (pairs == 0)
            set_range(r, 0, 0, 3685);
        break;
    case SB_BD_XRTV:
        if (pairs == 0)
            set_range(r, 0, 0, 4095);
        if (pairs < 2)
            set_range(r, 2, 0, 100);
        break;
    case SB_BD_CAN:
        if (pairs == 0)
            set_range(r, 0, 0, 65535);
        if (pairs < 2)
            set_range(r, 2, 0, 65535);
        break;
    default:
        break;
    }

    // These runs happen after the read's result is fixed at 0, so their messages change the record
    // but not the return value.
    if (r.instrBdType != SB_BD_CAN && r.zoom == 2) {
        sb_calError("This instrument cannot have a motorized zoom.");
        r.zoom = 0;
    }
    if (r.instrBdType == SB_BD_CAN && (r.sysType == SB_SYS_LYRA60 || r.sysType == SB_SYS_LYRA70) &&
        !r.useNode[SB_NODE_DUAL_BRUSH_MOTOR]) {
        if (r.turret[0] != 0) {
            sb_calError("This instrument cannot have a motorized turret, no dual brush motor board.");
            // Turret reset to 0 in its first entry and 1 in its second.
            r.turret[0] = 0;
            r.turret[1] = 1;
        }
        if (r.zoom != 0) {
            sb_calError("This instrument cannot have a motorized zoom, no dual brush motor board.");
            r.zoom = 0;
        }
    }
}

// A negative first coordinate ends the list. A full table of SB_MAX_BAD_PIXELS entries has no end
// mark.
int bad_pixel_count(const sys_info_t &r)
{
    int n = 0;
    while (n < SB_MAX_BAD_PIXELS && r.cameraBadPixels[n][0] >= 0)
        ++n;
    return n;
}

// Applies one statement to the record as it stands: no reset and no completeness check. The
// leading '+' is skipped, and the statement text becomes the location in the first message.
int apply_statement(sys_info_t &r, const char *arg)
{
    reporter().statementText = arg;
    TextStream s(arg + 1);
    ReadState st(r, s);
    st.given = GivenFlags::all();
    st.badPixels = bad_pixel_count(r);
    st.line = 1;
    Keyword k = sb_readKeyword(s, st.status);
    if (st.status != 0)
        return st.status;
    parse_statement(st, k);
    // A fatal code takes precedence over the statement's status.
    return st.fatal != 0 ? st.fatal : st.status;
}

// For each line the status is cleared, the line counted, its keyword read and its statement
// parsed. After a statement error the line is reported and the rest of it skipped, so reading
// resumes on the next line.
int read_statements(sys_info_t &r, CalStream &s)
{
    ReadState st(r, s);
    Reporter &rep = reporter();
    for (;;) {
        st.status = 0;
        ++st.line;
        Keyword k = sb_readKeyword(s, st.status);
        if (st.status != 0)
            return st.status; // an unrecognized keyword ends the read at once
        parse_statement(st, k);
        if (st.fatal != 0)
            return st.fatal;
        // A statement cut off by the end of the stream returns ERR_EOF at once, with no line
        // message.
        if (st.status == ERR_EOF)
            return ERR_EOF;
        if (st.status != 0)
            sb_calError("Error in line %d.", st.line);
        // skip_line also throws away a trailing comment or any tokens the statement left unread.
        if (rep.count >= max_messages || !skip_line(s))
            break;
    }
    // When the loop stops on an erroring line, at the tenth message or at the end of the stream,
    // that line's status is returned instead of ERR_SB_CALFILE_INVALID.
    if (st.status != 0)
        return st.status;
    if (rep.count > 0)
        return ERR_SB_CALFILE_INVALID;
    int result = check_complete(st);
    if (result == 0)
        derive_defaults(st);
    return result;
}

// The name is resolved through u_find_file. A zero result with no path counts as unreadable. The
// reporter's file name is set before each message so the header names the file.
int read_file(sys_info_t &r, const char *name)
{
    const char *resolved = nullptr;
    int rc = u_find_file(name, &resolved);
    if (rc == 0 && resolved == nullptr)
        rc = ERR_CANT_READ_FILE;
    if (rc != 0) {
        reporter().fileName = name;
        sb_calError("Cannot access file.");
        return rc;
    }
    // the file found is opened; what is kept of its name is cut to its limit
    std::string found(resolved);
    // The full path is opened, but the shown and stored name is cut to SB_CAL_NAME_MAX characters.
    std::string path = found.substr(0, SB_CAL_NAME_MAX);
    reporter().fileName = path;
    u_msg_sink("Reading system calibration file: \"%s\"\n", path.c_str());
    std::unique_ptr<std::FILE, FileCloser> f(qx::platform::open_file(found.c_str(), "rb"));
    if (!f) {
        sb_calError("Cannot open file for reading.");
        return ERR_CANT_READ_FILE;
    }
    // A terminal is refused after the stream is closed.
    if (platform::is_terminal(f.get())) {
        f.reset();
        u_msg_sink("sb_readCal attempt from terminal device\n");
        return ERR_CANT_READ_FILE;
    }
    if (!set_text(&r.calFileName, path))
        return ERR_NO_MEM;
    sb_resetCal(&r);
    FileStream s(f.get());
    return read_statements(r, s);
}

} // namespace

// The default calibration file name: the computer's name and the record's slot digit,
// built from the digit of each call so that one slot's default file never stands in
// for another's.
std::string default_cal_name(const sys_info_t &r)
{
    // The modulus keeps one digit, so slot 12 would use the name built from 2.
    return u_cal_file_name(r.calSlot % 10);
}

// Reads a whole text with no file name set, so the first message's location is just "info".
int read_cal_text(sys_info_t &r, std::string_view text)
{
    reset_reporter();
    sb_resetCal(&r);
    TextStream s(text);
    return read_statements(r, s);
}

} // namespace qx::cal

using namespace qx::cal;

// The slot is checked before indexing sysInfo. "+DEFAULTS" only resets the record, and any other
// "+" text applies one statement. A null or empty argument reads the slot's default file, and
// anything else is taken as a file name.
int sb_readCal(int slot, const char *arg)
try {
    if (slot < 0 || slot >= SB_NUM_SLOTS)
        return ERR_PARAM_OUT_OF_RANGE;
    sys_info_t &r = sysInfo[slot];
    reset_reporter();
    // The match is exact and case-sensitive, so "+defaults" is parsed as a statement instead.
    if (arg != nullptr && std::strcmp(arg, "+DEFAULTS") == 0) {
        sb_resetCal(&r);
        return 0;
    }
    if (arg != nullptr && arg[0] == '+')
        return apply_statement(r, arg);
    if (arg == nullptr || arg[0] == '\0')
        return read_file(r, default_cal_name(r).c_str());
    return read_file(r, arg);
} catch (...) {
    return qx::c_entry_failed();
}
