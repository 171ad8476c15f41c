// PIFOC scanner upkeep: the effective on-time and leakage bookkeeping, its
// information file and diagnostic log, the level changes and the cook.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "common/host_hooks.h"
#include "platform/c_entry.h"
#include "platform/clock.h"
#include "platform/open_file.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "power/pifoc_log.h"
#include "power/power_internal.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"

namespace {

// Converts the board's leakage counts to microamps. kLeakLow and kLeakHigh bound the accepted
// range, with both ends included.
constexpr double kMicroampsPerCount = 4.4793068e-7;
constexpr double kLeakLow = -14.0, kLeakHigh = 0.0;

// Process-wide switches and counters, held as atomics so a setter on one thread and the upkeep on
// another share them without a data race. By default the cook and the deglitch are on and the log
// is limited to 1000000.
std::atomic<int> cookOn{1};
std::atomic<int> deglitchOn{1};
std::atomic<long long> logLimit{1000000};
// firstStart is set by the first initialisation only, and the log's "since start" column counts
// from it. lastStart is overwritten by every initialisation.
std::atomic<long long> firstStart{0}, lastStart{0};

// Whole seconds of wall-clock time since the epoch. This is the clock te, t1 and the information
// file use.
long long wall_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(qx::platform::wall_now().time_since_epoch())
        .count();
}

// Seconds on the platform clock as a fraction, compared against lastLevelTime to tell how long a
// level has been held.
double mono_seconds()
{
    return std::chrono::duration<double>(qx::platform::clock().now()).count();
}

// Produces <config dir>/ramps/<stem>.<id>, or ./<stem>.<id> when there is no configuration
// directory. For example, stem "pifoc" with id 2 gives .../ramps/pifoc.2.
std::string pifoc_path(const sb_pifoc_t &p, const char *stem)
{
    const char *dir = u_config_dir();
    char name[64];
    // the buffer holds the longest text (the stems are short)
    (void)std::snprintf(name, sizeof name, "%s.%d", stem, p.id);
    constexpr char sep = qx::platform::kPathSeparator;
    return dir ? std::string(dir) + sep + "ramps" + sep + name : std::string(".") + sep + name;
}

double microamps(int counts)
{
    return counts * kMicroampsPerCount;
}

bool leak_ok(double ua)
{
    return ua >= kLeakLow && ua <= kLeakHigh;
}

// The date part of a log entry: month/day/year hours:minutes:seconds, local time.
std::string date_part()
{
    const std::tm parts = qx::platform::local_time(wall_seconds());
    char text[32];
    // the buffer holds the longest text
    (void)std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &parts);
    return text;
}

// The gain columns for an entry that has no compensation gain: zeros laid out to the log header's
// widths.
const char *const kZeroGain = "   0  0.0000  0.0000  0.0000 0.0000";

// Every board other than CAN counts as a serial board. Every PIFOC entry point rejects CAN boards
// through this check.
bool serial_board(const sys_info_t *instr)
{
    return instr->instrBdType != SB_BD_CAN;
}

// A decimal integer token at p (after blanks and tabs); false when there is none or
// it does not fit [lo, hi].
bool number(const char *&p, long long lo, long long hi, long long &out, bool &present)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    // present separates a missing field (end of line) from a malformed one. The caller uses this
    // to make the third field optional.
    present = *p != '\0' && *p != '\n' && *p != '\r';
    if (!present)
        return false;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < lo || v > hi)
        return false;
    // The token must end at whitespace or at the end of the text, so "12abc" is rejected rather
    // than read as 12.
    if (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r')
        return false;
    p = end;
    out = v;
    return true;
}

} // namespace

void xr_set_pifoc_cook(int on)
try {
    cookOn = on != 0;
} catch (...) {
    qx::c_entry_failed();
}
void xr_set_pifoc_deglitch(int on)
try {
    deglitchOn = on != 0;
} catch (...) {
    qx::c_entry_failed();
}
// 0 switches the diagnostic log off, and a negative value leaves it unbounded (see
// xr_log_pifoc_diagnostic).
void xr_set_pifoc_log_limit(int64_t limit)
try {
    logLimit = limit;
} catch (...) {
    qx::c_entry_failed();
}

// Sets the scanner level and records when, in seconds. With settle nonzero, it sleeps only for
// whatever part of the 131 ms after setting has not already passed.
int xr_set_pifoc_level(sys_info_t *instr, int level, int settle)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    const int rc = uz_pifoc_level(instr, level);
    if (rc != 0)
        return rc;
    const long long set = qx::platform::now_ms();
    // The time is recorded only when there is a scanner record. The settle wait happens
    // regardless.
    if (instr->pifoc)
        instr->pifoc->lastLevelTime = static_cast<double>(set) / 1000.0;
    if (settle) {
        const long long left = set + 131 - qx::platform::now_ms();
        if (left > 0)
            qx::platform::sleep_ms(left);
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Advances the effective on-time te by the wall time since t1; a time argument of 0 means now.
// When on, te grows by the elapsed seconds. When off with beta > 0, it decays along the log curve.
// When off otherwise, it drops linearly. The result is clamped to [1, INT_MAX].
int xr_update_pifoc_time(sys_info_t *instr, int64_t time)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    sb_pifoc_t *p = instr->pifoc;
    if (!p)
        return ERR_INVALID_PARAM;
    const int64_t now = time != 0 ? time : wall_seconds();
    const int64_t d = now - p->t1;
    if (d == 0)
        return 0;
    if (d < 0) {
        // The calendar went back: no time passed.
        p->t1 = now;
        return 0;
    }
    const double c = p->coeff, b = p->beta;
    double te;
    if (p->onState == 1) {
        te = static_cast<double>(p->te) + static_cast<double>(d);
    } else if (b > 0) {
        const double teLog = p->te > 0 ? b * std::log10(static_cast<double>(p->te)) : 0.0;
        // coeff cancels out of both steps, so t0 = 1e8/te and the new te = 1e8/(d + t0). For
        // example, te 1000 gives t0 100000, and after d = 100000 seconds te becomes 1e8/200000 =
        // 500.
        const double t0 = std::trunc(std::pow(10.0, (c + 8 * b - (c + teLog)) / b));
        const double arg = static_cast<double>(d) + t0;
        const double dLog = arg > 0 ? b * std::log10(arg) : 0.0;
        te = std::trunc(std::pow(10.0, (c + 8 * b - dLog - c) / b));
    } else {
        te = static_cast<double>(p->te) - static_cast<double>(d);
    }
    // The negated test also turns a NaN into 1.
    if (!(te >= 1))
        te = 1;
    if (te > std::numeric_limits<int>::max())
        te = std::numeric_limits<int>::max();
    p->te = static_cast<int>(te);
    p->t1 = now;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// The gain is coeff + beta*log10(te), never less than coeff, and must lie in [0.8, 1.15]. For
// example, coeff 1, beta 0.01 and te 1e6 give 1.06. With no scanner record the result is 0 with
// success.
int xr_calc_pifoc_time_gain(sys_info_t *instr, double *gain)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr) || !gain)
        return ERR_INVALID_PARAM;
    *gain = 0;
    const sb_pifoc_t *p = instr->pifoc;
    if (!p)
        return 0;
    double g = p->te > 0 ? p->coeff + p->beta * std::log10(static_cast<double>(p->te)) : p->coeff;
    if (g < p->coeff)
        g = p->coeff;
    if (g < 0.8 || g > 1.15) {
        u_msg_sink("xr_calc_pifoc_time_gain: gain = %g is out of range [%g,%g]\n", g, 0.8, 1.15);
        return ERR_PIFOC_GAIN;
    }
    *gain = g;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Uses the first line that is neither a comment nor blank, read as "te t1 [leakage]". Nothing is
// stored until every check has passed.
int xr_load_pifoc_info(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr) || !instr->pifoc)
        return ERR_INVALID_PARAM;
    sb_pifoc_t &p = *instr->pifoc;
    const std::string path = pifoc_path(p, "pifoc");
    std::FILE *f = qx::platform::open_file(path.c_str(), "r");
    if (!f) {
        u_msg_sink("Cannot open pifoc info file %s\n", path.c_str());
        return ERR_CANT_OPEN_FILE;
    }
    char line[512];
    int lineNo = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
        ++lineNo;
        const char *q = line;
        while (*q == ' ' || *q == '\t')
            ++q;
        if (line[0] == '#' || *q == '\0' || *q == '\n' || *q == '\r')
            continue;
        found = true;
        break;
    }
    (void)std::fclose(f); // read only
    if (!found) {
        u_msg_sink("xr_load_pifoc_info: empty file %s\n", path.c_str());
        return ERR_CANT_READ_FILE;
    }
    const char *q = line;
    long long te = 0, t1 = 0, leak = 0;
    bool present = false;
    // Values that do not fit their fields are errors in the file, never wrapped.
    bool ok =
        number(q, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), te, present) &&
        number(q, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), t1, present);
    // The leakage field may be absent, which leaves leakage at 0. A malformed leakage field is an
    // error.
    if (ok && !number(q, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), leak, present)) {
        ok = !present;
        leak = 0;
    }
    if (!ok) {
        std::size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        u_msg_sink("xr_load_pifoc_info: error in file %s\n", path.c_str());
        u_msg_sink("Line %d:\n%s\n", lineNo, line);
        return ERR_CANT_READ_FILE;
    }
    u_msg_sink("Pifoc info file is %s\n", path.c_str());
    u_msg_sink("te = %lu  t1 = %lu  leakage = %d (%g uA)\n", static_cast<unsigned long>(te),
               static_cast<unsigned long>(t1), static_cast<int>(leak), microamps(static_cast<int>(leak)));
    const long long now = wall_seconds();
    // te must be at least 1, t1 must not be earlier than te, and t1 must not lie in the future.
    if (te < 1 || t1 < 0 || t1 < te || t1 > now) {
        u_msg_sink("xr_load_pifoc_info: unreasonable te or t1 value\n");
        u_msg_sink("te  = %d\n", static_cast<int>(te));
        u_msg_sink("t1  = %d\n", static_cast<int>(t1));
        u_msg_sink("now = %d\n", static_cast<int>(now));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (!leak_ok(microamps(static_cast<int>(leak)))) {
        u_msg_sink("xr_load_pifoc_info: leakage = %g uA is out of range [%g,%g]\n",
                   microamps(static_cast<int>(leak)), kLeakLow, kLeakHigh);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    p.te = static_cast<int>(te);
    p.t1 = t1;
    p.leakage = static_cast<int>(leak);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int xr_save_pifoc_info(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr) || !instr->pifoc)
        return ERR_INVALID_PARAM;
    const sb_pifoc_t &p = *instr->pifoc;
    const std::string path = pifoc_path(p, "pifoc");
    // Written beside the file and renamed over it, so a crash never loses the
    // scanner's on-time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The pending file replaces the real one only on commit, after the line has been written.
        auto out = qx::platform::PendingFile::create(path);
        if (out &&
            std::fprintf(out->stream(), "%u %u %d\n", static_cast<unsigned>(p.te),
                         static_cast<unsigned>(p.t1), p.leakage) > 0 &&
            out->commit())
            return 0;
        // The pending file is released before the old file is removed and the write is tried a
        // second time.
        out.reset();
        if (attempt == 0)
            (void)std::remove(path.c_str()); // when it stays, the second attempt fails
    }
    u_msg_sink("xr_save_pifoc_info: cannot create %s\n", path.c_str());
    return ERR_CANT_CREATE_FILE;
} catch (...) {
    return qx::c_entry_failed();
}

// A null text writes the column header and announces the log's path and size. A limit of 0 returns
// success without writing anything.
int xr_log_pifoc_diagnostic(sys_info_t *instr, const char *text)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr) || !instr->pifoc)
        return ERR_INVALID_PARAM;
    const long long limit = logLimit.load();
    if (limit == 0) {
        if (!text)
            u_msg_sink("Pifoc diagnostic log disabled\n");
        return 0;
    }
    static const char *const header =
        "#--------------------------------------------------------------------------\n"
        "# Since  Leakage Meas Scan  First    Mid    Last    Gain    Date     Time  \n"
        "# Start  Current      Len  Current Current Current                         \n"
        "# (secs)   (uA)       (um)   (uA)    (uA)    (uA)                          \n"
        "#------- ------- ---- ---- ------- ------- ------- ------ -------- --------\n";
    const std::string path = pifoc_path(*instr->pifoc, "pifoclog");
    // A negative limit means unlimited: the log is written with no bound.
    const long long max = limit < 0 ? 0 : limit;
    // u_log_to_file receives the limit and half of it; for an unbounded log both are 0.
    const int rc = u_log_to_file(path.c_str(), text ? text : header, max, max / 2);
    if (rc != 0) {
        u_msg_sink("xr_log_pifoc_diagnostic: u_log_to_file failed: %s\n", u_error_name(rc));
        return rc;
    }
    if (!text) {
        u_msg_sink("Pifoc diagnostic log file is %s\n", path.c_str());
        if (limit < 1)
            u_msg_sink("(size unlimited)\n");
        else
            u_msg_sink("(size limited to %d bytes)\n", static_cast<int>(limit));
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Splits te into whole days plus hours, minutes and seconds. For example, 90061 seconds prints as
// 1 days, 01:01:01.
int xr_print_pifoc_time(sys_info_t *instr)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    if (!instr->pifoc)
        return ERR_INVALID_PARAM;
    const int te = instr->pifoc->te;
    const int rest = te % 86400;
    char hms[32];
    // the buffer holds the longest text
    (void)std::snprintf(hms, sizeof hms, "%02.0f:%02.0f:%02.0f", std::floor(rest / 3600.0),
                        std::floor((rest % 3600) / 60.0), static_cast<double>(rest % 60));
    u_msg_sink("Pifoc effective time on: %d days, %s (%d secs)\n", te / 86400, hms, te);
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

namespace {

// The first part of a log entry and its date, both as of now: an entry completed
// later by the compensation gain is dated when its leakage update ran.
void prepare_entry(sb_pifoc_t &p, double ua, int measured)
{
    // the entry's fields hold any measured value's text; a wild one is cut at their end
    (void)std::snprintf(p.entry, sizeof p.entry, "%8d %7.4f   %1d ",
                        static_cast<int>(wall_seconds() - firstStart.load()), ua, measured);
    (void)std::snprintf(p.entryDate, sizeof p.entryDate, "%s", date_part().c_str());
}

int write_entry(sys_info_t *instr, const char *gainPart, const char *note)
{
    const sb_pifoc_t &p = *instr->pifoc;
    // Uses the date saved when the entry was prepared, and falls back to the current time only
    // when none was saved.
    const std::string date = p.entryDate[0] ? std::string(p.entryDate) : date_part();
    std::string line = std::string(p.entry) + " " + gainPart + " " + date + "\n";
    if (note)
        line += note;
    return xr_log_pifoc_diagnostic(instr, line.c_str());
}

} // namespace

// Measures the leakage only when the instrument is on, the level equals bLevel, and that level has
// been held for more than 60 seconds. With logLater, a successful update only prepares the entry,
// for the gain writer to finish later. Anything else is logged at once.
int xr_update_pifoc_leakage(sys_info_t *instr, int logLater)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    sb_pifoc_t *p = instr->pifoc;
    if (!p || !instr->expansionBd)
        return 0;
    int rc = 0;
    bool attempted = false, measured = false;
    char note[96] = "";
    if (instr->instrOn && p->level == p->bLevel && mono_seconds() - p->lastLevelTime > 60) {
        attempted = true;
        int32_t counts = 0;
        rc = uz_pifoc_leakage(instr, nullptr, &counts);
        if (rc == 0) {
            const double ua = microamps(counts);
            if (leak_ok(ua)) {
                p->leakage = counts;
                measured = true;
            } else {
                // the buffer holds the longest text
                (void)std::snprintf(note, sizeof note, "### LEAKAGE IS OUT OF RANGE [%g,%g] uA\n", kLeakLow,
                                    kLeakHigh);
                u_msg_sink("xr_update_pifoc_leakage: leakage = %g uA is out of range [%g,%g]\n", ua, kLeakLow,
                           kLeakHigh);
                rc = ERR_PIFOC_LEAKAGE;
            }
        }
    }
    // Without logLater, a call that did not measure logs nothing.
    if (!logLater && !attempted)
        return rc;
    // A deferred entry carries the last good leakage. An immediate entry without a valid
    // measurement shows 0.
    prepare_entry(*p, !logLater && !measured ? 0.0 : microamps(p->leakage), attempted ? 1 : 0);
    if (logLater && rc == 0)
        return 0;
    // An out-of-range note takes priority, and any other missing measurement is marked invalid.
    const char *text = note[0] ? note : (!measured ? "### INVALID LEAKAGE MEASUREMENT\n" : nullptr);
    // The log is diagnostics: a failed write is reported by the log and is not the
    // update's failure (it would fail a power-off whose scanner went off cleanly).
    (void)write_entry(instr, kZeroGain, text);
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Holds level 50000 for five seconds, then 10000 for seven, reporting a countdown of 12..8 and
// then 7..1. It asks the host about aborting only during the last two seconds of each phase.
int xr_cook_pifoc(sys_info_t *instr, xr_pifoc_progress_fn progress, void *user)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    if (!instr->pifoc)
        return ERR_INVALID_PARAM;
    auto step = [&](int left, bool ask) -> int {
        if (progress)
            progress(user, left);
        // The host is only asked to abort when it follows the progress.
        if (ask && progress && qx::host_aborted())
            return ERR_SKYPORT_ABORTED;
        qx::platform::sleep_ms(1000);
        return 0;
    };
    if (progress)
        progress(user, 12);
    int rc = uz_pifoc_level(instr, 50000);
    for (int i = 0; rc == 0 && i < 5; ++i)
        rc = step(12 - i, i >= 3);
    if (rc == 0)
        rc = uz_pifoc_level(instr, 10000);
    for (int i = 0; rc == 0 && i < 7; ++i)
        rc = step(7 - i, i >= 5);
    // The scanner counts as cooked only when both phases finished.
    if (rc == 0)
        instr->pifoc->cooked = 1;
    // The previous level is restored, with the settle wait, even after a failure. The cook's own
    // error takes precedence over the restore's.
    const int back = xr_set_pifoc_level(instr, instr->pifoc->level, 1);
    return rc != 0 ? rc : back;
} catch (...) {
    return qx::c_entry_failed();
}

int xr_set_pifoc_mode(sys_info_t *instr, int scannerKind, int levelKind)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    sb_pifoc_t *p = instr->pifoc;
    if (!p)
        return ERR_INVALID_PARAM;
    int rc = 0;
    // Changing the scanner kind needs software version 4 or above. A PIFOC being replaced is first
    // dropped to level 0, then the PZT is powered off, retyped and powered back on.
    if (scannerKind != instr->scannerKind && instr->instrSwVersion >= 4) {
        if (instr->scannerKind == QX_SCANNER_PIFOC) {
            if ((rc = xr_set_pifoc_level(instr, 0, 0)) != 0)
                return rc;
            p->level = 0, p->levelKind = 0, p->onState = -1;
        }
        if ((rc = uz_pzt_power(instr, 0)) != 0 ||
            (rc = uz_pzt_type(instr, static_cast<uint8_t>(scannerKind))) != 0)
            return rc;
        instr->scannerKind = static_cast<uint8_t>(scannerKind);
        if ((rc = uz_pzt_power(instr, 1)) != 0)
            return rc;
    }
    if (scannerKind == QX_SCANNER_PIFOC) {
        // levelKind 1 selects bLevel, 2 selects uLevel, and any other value selects 0.
        const int level = levelKind == 1 ? p->bLevel : levelKind == 2 ? p->uLevel : 0;
        if ((rc = xr_set_pifoc_level(instr, level, 0)) != 0)
            return rc;
        p->level = level;
        p->levelKind = levelKind;
        // The scanner counts as on at or above bLevel, which decides how the next time update
        // grows or decays te.
        p->onState = level >= p->bLevel ? 1 : -1;
    }
    if (p->bookkeepingOff)
        return 0;
    // The elapsed time is charged before the file is saved, so the saved te and t1 agree.
    xr_update_pifoc_time(instr, 0);
    return xr_save_pifoc_info(instr);
} catch (...) {
    return qx::c_entry_failed();
}

namespace {

// The board's diagnostics reach the scanner's log once the upkeep has started.
std::atomic<bool> upkeep_started{false};

} // namespace

// Marks the upkeep as started before any argument check, so board diagnostics may be logged even
// if this call then fails.
int xr_init_pifoc(sys_info_t *instr)
try {
    upkeep_started = true;
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (!serial_board(instr))
        return ERR_WRONG_INSTR_BOARD;
    sb_pifoc_t *p = instr->pifoc;
    if (!p)
        return ERR_INVALID_PARAM;
    if (!instr->rampInfo || instr->numRamps <= 0)
        return ERR_NO_RAMP_INFO;
    // Bookkeeping is skipped without an expansion board when coeff is 1 and beta is 0, because the
    // gain is then always 1.
    p->bookkeepingOff = !instr->expansionBd && p->coeff == 1.0 && p->beta == 0;
    int b = -1;
    // bLevel comes from the first 'b' ramp, and uLevel from the first 'u' ramp after it; with no
    // such 'u' ramp uLevel stays 0.
    for (int i = 0; i < instr->numRamps; ++i)
        if (instr->rampInfo[i].hdr.polar == 'b') {
            b = i;
            break;
        }
    if (b < 0)
        return ERR_NO_RAMP_INFO;
    p->bLevel = instr->rampInfo[b].hdr.offset;
    p->uLevel = 0;
    for (int i = b + 1; i < instr->numRamps; ++i)
        if (instr->rampInfo[i].hdr.polar == 'u') {
            p->uLevel = instr->rampInfo[i].hdr.offset;
            break;
        }
    p->levelKind = 1;
    p->level = p->bLevel;
    const long long now = wall_seconds();
    lastStart = now;
    long long none = 0;
    // Only the first initialisation sets firstStart, because the exchange succeeds only while it
    // is still 0.
    firstStart.compare_exchange_strong(none, now);
    int rc = 0;
    if (!p->bookkeepingOff) {
        // A te of 0 means nothing has been loaded yet. If the file cannot be loaded, the scanner
        // starts afresh at te 1 from now.
        if (p->te == 0) {
            if (xr_load_pifoc_info(instr) != 0) {
                p->te = 1, p->t1 = now, p->leakage = 0;
            } else {
                // The time since the saved t1 is counted as off, so te decays over the time the
                // instrument was down.
                p->onState = -1;
                xr_update_pifoc_time(instr, now);
                if (instr->expansionBd) {
                    xr_log_pifoc_diagnostic(instr, nullptr);
                    prepare_entry(*p, microamps(p->leakage), 0);
                    write_entry(instr, kZeroGain, nullptr);
                }
            }
        } else if (instr->expansionBd) {
            // A te already in memory means this is a re-initialisation, which is marked in the
            // log.
            xr_log_pifoc_diagnostic(instr, "### RESET\n");
        }
        if (!p->cooked) {
            if (cookOn.load()) {
                if ((rc = xr_cook_pifoc(instr, nullptr, nullptr)) != 0)
                    return rc;
            } else {
                u_msg_sink("xr_init_pifoc: skipped pifoc cook\n");
            }
        }
    }
    // onState is recalculated here because loading and the cook may have changed it.
    p->onState = p->level == p->bLevel ? 1 : -1;
    if ((rc = xr_set_pifoc_level(instr, p->level, 0)) != 0)
        return rc;
    // For software before version 6, the deglitch waits out the rest of the 131 ms settle from the
    // last level change. A deglitch error is reported but does not fail the initialisation.
    if (instr->expansionBd && instr->instrSwVersion < 6 && deglitchOn.load()) {
        const long long left =
            static_cast<long long>(p->lastLevelTime * 1000.0) + 131 - qx::platform::now_ms();
        if (left > 0)
            qx::platform::sleep_ms(left);
        if ((rc = xr_pifoc_comp_deglitch(instr)) != 0)
            u_msg_sink("xr_init_pifoc: xr_pifoc_comp_deglitch error: %s\n", u_error_name(rc));
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

namespace qx::power {

void pifoc_board_diagnostic(sys_info_t *instr, const char *text)
{
    // Diagnostics are forwarded only after initialisation has started, and only for a serial board
    // with a scanner record.
    if (upkeep_started && instr && instr->pifoc && serial_board(instr))
        xr_log_pifoc_diagnostic(instr, text);
}

long long pifoc_wall_seconds()
{
    return wall_seconds();
}

long long pifoc_last_start()
{
    return lastStart.load();
}

double pifoc_microamps(int counts)
{
    return microamps(counts);
}

int pifoc_write_entry(sys_info_t *instr, const char *gainPart, const char *note)
{
    // Before any leakage update the entry starts as the "no measurement" form.
    if (instr->pifoc->entry[0] == '\0')
        prepare_entry(*instr->pifoc, 0.0, 0);
    return write_entry(instr, gainPart, note);
}

// The power-off bookkeeping: every step runs, the first failure is the result.
int pifoc_power_off(sys_info_t *instr)
{
    sb_pifoc_t *p = instr->pifoc;
    if (!p || p->bookkeepingOff)
        return 0;
    // onState is set before the time update, so the last stretch counts as on only when the
    // instrument is on and the level is at or above bLevel.
    p->onState = instr->instrOn && p->level >= p->bLevel ? 1 : -1;
    int first = xr_update_pifoc_time(instr, 0);
    auto keep = [&first](int rc) {
        if (first == 0)
            first = rc;
    };
    // With logLater 0, the leakage entry is written now, because power-off has no later gain to
    // complete it.
    keep(xr_update_pifoc_leakage(instr, 0));
    keep(xr_save_pifoc_info(instr));
    keep(xr_print_pifoc_time(instr));
    return first;
}

} // namespace qx::power
