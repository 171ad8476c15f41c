// Reader of the ramp configuration file: one ramp entry per line, each
// field checked in order, bad lines reported with their number and skipped.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_format.h"
#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

namespace qx::ramps {
namespace {

// Closes the stream when its File goes out of scope, so every early return of rr_read_ramp_cfg
// closes the file.
struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Field names in file order; entry n-1 names field n, so the eleven entries cover fields 1 to 11.
constexpr const char *field_names[] = {
    "RampType",  "FileName", "ScanLen", "CameraRate", "CameraInterlace", "GrabSkip", "FringesPerFrame",
    "RampSlope", "ObjMag",   "ScanCal", "Hide"};

const char *field_name(int field)
{
    return field_names[field - 1];
}

// Why a line was refused: the message that precedes " in line N" and the
// explanation printed after the line.
struct LineError {
    std::string message;
    std::string explanation;
};

// Splits on runs of spaces and tabs only, so no token holds either and none is empty; a line of
// blanks gives no tokens. Example: "  SWLI\tx 1" gives SWLI, x and 1.
std::vector<std::string_view> split_fields(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

// A number read from the start of a token, as the C library reads it; nothing when
// no number could be read.  Characters after the number are ignored.
std::optional<double> read_real(std::string_view token)
{
    std::string text(token);
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return std::nullopt;
    return v;
}

// Reads a base-10 integer as strtol does, ignoring trailing characters, so "5x" reads 5; an
// overflowing value comes back clamped by strtol and fails the caller's range check.
std::optional<long> read_int(std::string_view token)
{
    std::string text(token);
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str())
        return std::nullopt;
    return v;
}

// Narrows a long for the %d of bad_int by clamping instead of wrapping; 3000000000 prints as
// 2147483647 where long is 64 bits.
int as_int(long v)
{
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

LineError missing(int field)
{
    return {format("Missing %s value (field %d)", field_name(field), field), {}};
}

LineError bad_real(int field, double value, std::string explanation)
{
    return {format("Invalid %s value %g (field %d)", field_name(field), value, field),
            std::move(explanation)};
}

LineError bad_int(int field, int value, std::string explanation)
{
    return {format("Invalid %s value %d (field %d)", field_name(field), value, field),
            std::move(explanation)};
}

// Checks the fields of one entry line in order; the first bad field makes
// the line an error.
std::optional<LineError> parse_spec(const std::vector<std::string_view> &tok, rr_ramp_cfg_t &e)
{
    // Starts from a zeroed entry so WavelenIndex and Hide stay 0 when their fields are absent, and
    // FileName bytes after the copied name are zero.
    e = rr_ramp_cfg_t{};
    // Fields are numbered from 1; asking past the last token gives nothing, which each check turns
    // into a Missing error.
    auto field = [&](int n) -> std::optional<std::string_view> {
        if (static_cast<size_t>(n) > tok.size())
            return std::nullopt;
        return tok[static_cast<size_t>(n - 1)];
    };

    // Field 1: only the first four characters of the type are looked at.
    {
        std::string_view t = *field(1);
        char head[5] = {};
        std::memcpy(head, t.data(), std::min<size_t>(4, t.size()));
        // head keeps at most four characters, so SWLI and SWLIX both match, while PMI must be
        // exactly three characters: PMIX keeps its X in head and is refused.
        if (std::strcmp(head, "SWLI") == 0) {
            e.RampType = type_swli;
        } else if (std::strcmp(head, "PMI") == 0) {
            e.RampType = type_pmi;
        } else if (std::strncmp(head, "BTW", 3) == 0) {
            e.RampType = type_btw;
            // Only the fourth character is read as the index: BTW3 gives 3, BTW0 and BTWA fall
            // outside [1,4] and refuse the line, and plain BTW leaves WavelenIndex 0.
            if (head[3] != '\0') {
                int index = head[3] - '0';
                if (index < cfg_min_wavelen || index > cfg_max_wavelen)
                    return LineError{format("Invalid BTW wavelength index (field %d)", 1),
                                     format("Wavelength index must be an integer in the range [%d,%d]\n",
                                            cfg_min_wavelen, cfg_max_wavelen)};
                e.WavelenIndex = index;
            }
        } else {
            return LineError{format("Invalid %s value (field %d)", field_name(1), 1),
                             format("Allowed %s values are SWLI, PMI, BTW, and BTWX\n"
                                    "where X is a wavelength index in the range [%d,%d]\n",
                                    field_name(1), cfg_min_wavelen, cfg_max_wavelen)};
        }
    }
    const bool pmi = e.RampType == type_pmi;
    const bool btw = e.RampType == type_btw;

    // Field 2.
    auto name = field(2);
    if (!name)
        return missing(2);
    // The copy adds no terminator; the bytes after it are those zeroed at the start.
    if (name->size() > RR_CFG_FILE_NAME_MAX)
        return LineError{format("%s is too long (field %d)", field_name(2), 2),
                         format("The %s may be up to %d characters\n", field_name(2), RR_CFG_FILE_NAME_MAX)};
    std::memcpy(e.FileName, name->data(), name->size());

    // Real fields: each check is written so that a value that is not a number fails.
    auto real = [&](int n, auto ok, const std::string &why, float &out) -> std::optional<LineError> {
        auto t = field(n);
        if (!t)
            return missing(n);
        // A token that is not a number prints as 0: "abc" for CameraRate gives "Invalid CameraRate
        // value 0 (field 4)".
        auto v = read_real(*t);
        if (!v || !ok(*v))
            return bad_real(n, v.value_or(0.0), why);
        out = static_cast<float>(*v);
        return std::nullopt;
    };
    auto integer = [&](int n, long lo, long hi, const std::string &why,
                       int32_t &out) -> std::optional<LineError> {
        auto t = field(n);
        if (!t)
            return missing(n);
        auto v = read_int(*t);
        if (!v || *v < lo || *v > hi)
            return bad_int(n, as_int(v.value_or(0)), why);
        out = static_cast<int32_t>(*v);
        return std::nullopt;
    };

    // ScanLen must be exactly 0 for PMI and inside (0,1000) for SWLI or BTW, so 10.2 passes there
    // and 0 fails.
    if (auto err = real(
            3, [&](double v) { return v >= 0 && v < 1000 && (pmi ? v == 0 : v != 0); },
            format("For PMI ramps, the %s value must be 0\n"
                   "For SWLI or BTW ramps, it must be greater than %g and less than %g (um)\n",
                   field_name(3), 0.0, 1000.0),
            e.ScanLen))
        return err;
    if (auto err = real(
            4, [](double v) { return v > 0 && v <= 50000; },
            format("The %s value must be greater than 0 and less than %g (Hz)\n", field_name(4), 50000.0),
            e.CameraRate))
        return err;
    if (auto err =
            integer(5, 0, 1, format("The %s value must be 0 or 1\n", field_name(5)), e.CameraInterlace))
        return err;
    if (auto err = integer(6, 0, 99,
                           format("The %s value must be greater than or equal to %d and less than %d\n",
                                  field_name(6), 0, 100),
                           e.GrabSkip))
        return err;
    if (auto err = real(
            7, [](double v) { return v > 0 && v < 10; },
            format("The %s value must be greater than %g and less than %g\n", field_name(7), 0.0, 10.0),
            e.FringesPerFrame))
        return err;
    // RampSlope may be 0 only for PMI; negative values and values of 4000 or more fail for every
    // type.
    if (auto err = real(
            8, [&](double v) { return v >= 0 && v < 4000 && (pmi || v != 0); },
            format("For PMI ramps, the %s value may be 0\n"
                   "For SWLI or BTW ramps, it must be greater than %g and less than %g (nm/frm)\n",
                   field_name(8), 0.0, 4000.0),
            e.RampSlope))
        return err;
    // ObjMag may be 0 unless the type is BTW; the limit below 1000 holds for every type.
    if (auto err = real(
            9, [&](double v) { return v >= 0 && v < 1000 && (!btw || v != 0); },
            format("For PMI or SWLI ramps, the %s value may be 0\n"
                   "For BTW ramps, it must be greater than %g and less than %g\n",
                   field_name(9), 0.0, 1000.0),
            e.ObjMag))
        return err;
    // ScanCal is 0 exactly for PMI and strictly between 0.5 and 1.5 otherwise, so 1.0 passes and
    // 1.5 fails.
    if (auto err = real(
            10, [&](double v) { return pmi ? v == 0 : (v > 0.5 && v < 1.5); },
            format("For PMI ramps, the %s value must be 0\n"
                   "For SWLI or BTW ramps, it must be greater than %g and less than %g\n",
                   field_name(10), 0.5, 1.5),
            e.ScanCal))
        return err;

    // Field 11 is optional; a comment after field 10 leaves it 0.
    auto hide = field(11);
    // A token starting with # is a comment, so nothing after it is read; tokens beyond field 11
    // are never looked at either.
    if (hide && hide->front() != '#') {
        auto v = read_int(*hide);
        if (!v || *v < 0 || *v > 1)
            return bad_int(11, as_int(v.value_or(0)),
                           format("The %s value must be blank, 0 or 1\n", field_name(11)));
        e.Hide = static_cast<int32_t>(*v);
    }
    return std::nullopt;
}

// One line of the file without its line end (LF, or CR LF); false at the end of the
// file.  Reading stops early once the line is known to be too long.
bool read_line(std::FILE *f, std::string &line)
{
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
        if (line.size() > cfg_max_line + 1)
            break; // too long whatever follows (a CR would still leave 201)
    }
    // The CR is dropped only when an LF ended the line; 200 characters plus CR read as 201, pass
    // the break test, and become 200 after the pop.
    if (!line.empty() && line.back() == '\r' && c == '\n')
        line.pop_back();
    // True when any byte was read, so a last line without an LF is still returned and an empty
    // file ends at once.
    return any;
}

struct HookFree {
    // The entry array comes from u_realloc_hook, so it is released with u_free_hook.
    void operator()(rr_ramp_cfg_t *p) const { u_free_hook(p); }
};

std::string description_block()
{
    std::string text;
    for (size_t i = 0; i < cfg_description.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += cfg_description[i];
    }
    return text;
}

} // namespace
} // namespace qx::ramps

using namespace qx::ramps;
using qx::format;

extern "C" QX_API int rr_read_ramp_cfg(const char *path, rr_ramp_cfg_t **entries, int *count)
try {
    // *entries must be null on entry; an array is handed over only on success, and count is 0
    // until then.
    if (path == nullptr || entries == nullptr || *entries != nullptr || count == nullptr)
        return ERR_INVALID_PARAM;
    *count = 0;
    File f(qx::platform::open_file(path, "r"));
    if (!f) {
        u_msg_sink("Cannot open ramp config file \"%s\"\n", path);
        return ERR_CANT_OPEN_FILE;
    }

    // Owns the growing array until it is handed over, so every error return frees the accepted
    // entries.
    std::unique_ptr<rr_ramp_cfg_t, HookFree> array;
    int allocated = 0;
    int accepted = 0;
    int specs = 0;
    int errors = 0;
    int stop = 0;
    int line_no = 0;
    std::string line;

    // The file header is printed before the first error only. A stop code set before the call
    // (line too long, out of memory) suppresses the too-many-errors message; otherwise the 21st
    // error sets stop and the loop ends before the next line.
    auto report = [&](const std::string &message, const std::string &where, const std::string &explanation) {
        if (errors == 0)
            u_msg_sink("Error reading ramp config file \"%s\"\n", path);
        ++errors;
        u_msg_sink("%s%s%s", message.c_str(), where.c_str(), explanation.c_str());
        if (stop == 0 && errors > cfg_max_errors) {
            u_msg_sink("Too many errors reading ramp config file \"%s\"\n", path);
            stop = ERR_CORRUPT_RAMP_CFG_FILE;
        }
    };

    while (stop == 0 && read_line(f.get(), line)) {
        ++line_no;
        // An overlong line ends the whole reading instead of being skipped, since read_line left
        // the rest of it in the stream.
        if (line.size() > cfg_max_line) {
            stop = ERR_CORRUPT_RAMP_CFG_FILE;
            report(format("Line longer than %d characters", cfg_max_line), format(" in line %d\n", line_no),
                   "");
            break;
        }
        // A line is text: a NUL byte ends it, as it ends the line that is shown.
        if (auto nul = line.find('\0'); nul != std::string::npos)
            line.resize(nul);
        auto tokens = split_fields(line);
        // Blank lines and lines whose first token starts with # are not counted as specs.
        if (tokens.empty() || tokens.front().front() == '#')
            continue;
        ++specs;
        rr_ramp_cfg_t entry;
        // A refused line is reported with its number and text and skipped; it counts in specs but
        // not in accepted.
        if (auto err = parse_spec(tokens, entry)) {
            report(err->message, format(" in line %d:\n  %s\n", line_no, line.c_str()), err->explanation);
            continue;
        }
        // Capacity grows five entries at a time, 0, 5, 10 and so on, so the sixth and eleventh
        // entries each cause a reallocation.
        if (accepted == allocated) {
            size_t bytes = sizeof(rr_ramp_cfg_t) * static_cast<size_t>(allocated + 5);
            auto *grown = static_cast<rr_ramp_cfg_t *>(u_realloc_hook(array.get(), bytes));
            if (grown == nullptr) {
                stop = ERR_NO_MEM;
                report("Out of memory", "\n", "");
                break;
            }
            (void)array.release();
            array.reset(grown);
            allocated += 5;
        }
        array.get()[accepted++] = entry;
    }

    // A file with no accepted entry fails even without another error, after the format description
    // and sample are shown.
    if (accepted == 0) {
        u_msg_sink("No acceptable ramp specs in ramp config file \"%s\"\n", path);
        u_msg_sink("Format description and sample:\n%s\n%s\n", description_block().c_str(), cfg_sample);
        if (stop == 0)
            stop = ERR_CORRUPT_RAMP_CFG_FILE;
    } else if (stop == 0 && accepted < specs) {
        u_msg_sink("Accepted %d of %d ramp specs in ramp config file \"%s\"\n", accepted, specs, path);
    }
    // Any stop code, too many errors included, returns without handing over the accepted entries,
    // which the owner then frees.
    if (stop != 0)
        return stop;
    *entries = array.release();
    *count = accepted;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
