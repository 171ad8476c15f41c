// The FTP materials file: the materials an FTP instrument knows, and the check of
// the calibration's magnifications against the four an FTP system supports.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/c_number.h"
#include "calibration/record_memory.h"
#include "platform/c_entry.h"
#include "platform/open_file.h"

static_assert(sizeof(ftp_material_t) == 184, "materials entries are 184 bytes");

namespace qx::cal {
namespace {

// The longest accepted line, not counting its ending. Any longer line ends the whole read.
constexpr int max_line = 200;
// The count of errors at which reading stops.
constexpr int max_errors = 11;
constexpr double two_pi = 6.283185307179586;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr const char *title = "Kaltrane FTP Materials File";
constexpr int format_number = 1;

// Name and inclusive range of each numeric column, in the order parse_material fills them. Entry i
// is reported as field i + 2 because the name is field 1.
struct Field {
    const char *name;
    double lo, hi;
};
constexpr Field fields[7] = {{"N", 0, 100},
                             {"K", 0, 100},
                             {"PCOR", -two_pi, two_pi},
                             {"Disper[0]", -two_pi, two_pi},
                             {"Disper[1]", -two_pi, two_pi},
                             {"Disper[2]", -two_pi, two_pi},
                             {"Disper[3]", -two_pi, two_pi}};

const char *sample_line =
    "\"Aluminum\"              023.000000  085.000000  00.035766  00.000000  00.000000  "
    "00.000000  00.000000  # 606\n";

// Built once, on first use, from the same bounds as fields and from the name and comment limits.
// It is shown only when no material is accepted.
const std::string &format_description()
{
    static const std::string text = [] {
        char buffer[2048];
        // the buffer holds the longest text
        (void)std::snprintf(
            buffer, sizeof buffer,
            "##\n## Name      = Material name in quotes (up to %d chars)\n## N         = N [%g,%g]\n"
            "## K         = K [%g,%g]\n## PCOR      = Phase Change On Reflection [%g,%g] rad \n"
            "## Disper[0] = Dispersion for 0.8X mag (75mm FOV) [%g,%g] rad \n"
            "## Disper[1] = Dispersion for 1.0X mag (65mm FOV) [%g,%g] rad \n"
            "## Disper[2] = Dispersion for 1.7X mag (35mm FOV) [%g,%g] rad \n"
            "## Disper[3] = Dispersion for 4.0X mag (15mm FOV) [%g,%g] rad \n"
            "## Comment   = Optional comment beginning with '#' (up to %d chars)\n##",
            FTP_MATERIAL_NAME_MAX, 0.0, 100.0, 0.0, 100.0, -two_pi, two_pi, -two_pi, two_pi, -two_pi, two_pi,
            -two_pi, two_pi, -two_pi, two_pi, FTP_MATERIAL_COMMENT_MAX);
        return std::string(buffer) +
               "\n## Name                   N           K          PCOR       Disper[0]  "
               "Disper[1]  Disper[2]  Disper[3] # Comment";
    }();
    return text;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

// Counts errors and writes them to u_msg_sink. Only the first error also writes the header line.
class MaterialsReader {
  public:
    // An error of one line; fatal ones end the read.
    void error(int line, const std::string *text, const std::string &message, const std::string &detail = "")
    {
        if (errors_++ == 0)
            u_msg_sink("Error(s) reading FTP materials file:\n");
        u_msg_sink("\t%s\n", message.c_str());
        if (line > 0 && text != nullptr)
            u_msg_sink("\tError in line %d:\n  %s\n", line, text->c_str());
        else if (line > 0)
            u_msg_sink("\tError in line %d\n", line);
        if (!detail.empty())
            u_msg_sink("\t%s", detail.c_str());
    }
    int errors() const { return errors_; }

  private:
    int errors_ = 0;
};

std::string format(const char *fmt, const char *a, int b)
{
    char buffer[512];
    // a longer message is cut at the buffer's end
    (void)std::snprintf(buffer, sizeof buffer, fmt, a, b);
    return buffer;
}

// The heading's format number: 1 when supported; 0 when the line is no heading.
enum class Heading { none, ok, unsupported, missing_format };

// A heading starts with '#' and holds the title, then "Format" after it, then digits somewhere
// later. "Format 1" gives ok, "Format 2" gives unsupported, and "Format" with no digits gives
// missing_format.
Heading heading(const std::string &line, int &number)
{
    if (line.empty() || line[0] != '#')
        return Heading::none;
    auto t = line.find(title);
    if (t == std::string::npos)
        return Heading::none;
    auto f = line.find("Format", t + std::strlen(title));
    if (f == std::string::npos)
        return Heading::missing_format;
    // Skips the six letters of "Format" and then any non-digits, so "Format: 1" and "Format 1"
    // both work.
    size_t p = f + 6;
    while (p < line.size() && !(line[p] >= '0' && line[p] <= '9'))
        ++p;
    if (p == line.size())
        return Heading::missing_format;
    number = 0;
    // Stops adding digits once the value reaches 100000, so a long run of digits cannot overflow
    // int; such a value is simply unsupported.
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && number < 100000)
        number = number * 10 + (line[p++] - '0');
    return number == format_number ? Heading::ok : Heading::unsupported;
}

// Next blank-separated token from pos; empty at the end.
std::string next_token(const std::string &line, size_t &pos)
{
    while (pos < line.size() && blank(line[pos]))
        ++pos;
    size_t start = pos;
    while (pos < line.size() && !blank(line[pos]))
        ++pos;
    return line.substr(start, pos - start);
}

void copy_cut(char *to, size_t size, std::string_view from)
{
    // size must be at least 1. Text longer than size - 1 is cut, and the result is always
    // terminated.
    size_t n = std::min(from.size(), size - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Parses a material line into m; false after reporting the error.
bool parse_material(MaterialsReader &rd, int line_no, const std::string &line, ftp_material_t &m)
{
    size_t pos = 0;
    while (pos < line.size() && blank(line[pos]))
        ++pos;
    size_t close = std::string::npos;
    // The name opens with a double or single quote and ends at the next quote of the same kind, so
    // a single quote may appear inside a double-quoted name.
    if (pos < line.size() && (line[pos] == '"' || line[pos] == '\''))
        close = line.find(line[pos], pos + 1);
    // close - pos - 1 is the name's length, and an empty name passes. The error message shows the
    // raw token starting at the opening quote.
    if (close == std::string::npos || close - pos - 1 > FTP_MATERIAL_NAME_MAX) {
        size_t p = pos;
        std::string token = next_token(line, p);
        char b[512];
        // a longer message is cut at the buffer's end
        (void)std::snprintf(b, sizeof b, "Invalid %s value \"%s\" (field %d)", "Name", token.c_str(), 1);
        rd.error(
            line_no, &line, b,
            format("The %s must be quoted text up to %d characters long\n", "Name", FTP_MATERIAL_NAME_MAX));
        return false;
    }
    copy_cut(m.name, sizeof m.name, std::string_view(line).substr(pos + 1, close - pos - 1));
    pos = close + 1;
    // Pointers into m in the same order as fields, so one loop parses and range-checks all seven
    // values.
    double *values[7] = {&m.n, &m.k, &m.pcor, &m.disper[0], &m.disper[1], &m.disper[2], &m.disper[3]};
    for (int i = 0; i < 7; ++i) {
        std::string token = next_token(line, pos);
        char b[512];
        // If the line ends or the comment starts before all seven values are read, that is an
        // error for the missing field.
        if (token.empty() || token[0] == '#') {
            // the buffer holds the longest text
            (void)std::snprintf(b, sizeof b, "Missing %s value (field %d)", fields[i].name, i + 2);
            rd.error(line_no, &line, b);
            return false;
        }
        // A token starting with '*' or '?' stores infinity and skips the range check.
        if (token[0] == '*' || token[0] == '?') {
            *values[i] = infinity;
            continue;
        }
        double v = 0.0;
        // The number must parse and lie within the field's inclusive range. NaN fails this test
        // because every comparison with it is false.
        if (!c_parse(token, v) || !(v >= fields[i].lo && v <= fields[i].hi)) {
            // either message, when longer, is cut at the buffer's end
            (void)std::snprintf(b, sizeof b, "Invalid %s value \"%s\" (field %d)", fields[i].name,
                                token.c_str(), i + 2);
            char d[512];
            (void)std::snprintf(
                d, sizeof d,
                "\tThe %s value must be a number\n\tgreater than or equal to %g and\n\tless than or "
                "equal to %g\n",
                fields[i].name, fields[i].lo, fields[i].hi);
            rd.error(line_no, &line, b, d);
            return false;
        }
        *values[i] = v;
    }
    while (pos < line.size() && blank(line[pos]))
        ++pos;
    // After the seven values only a comment may follow; any other token is reported as field 9.
    // The kept comment includes its '#'.
    if (pos < line.size()) {
        if (line[pos] != '#') {
            size_t p = pos;
            std::string token = next_token(line, p);
            char b[512];
            // a longer message is cut at the buffer's end
            (void)std::snprintf(b, sizeof b, "Unexpected token \"%s\" (field %d)", token.c_str(), 9);
            rd.error(line_no, &line, b);
            return false;
        }
        copy_cut(m.comment, FTP_MATERIAL_COMMENT_MAX + 1, std::string_view(line).substr(pos));
    }
    return true;
}

} // namespace
} // namespace qx::cal

using namespace qx::cal;

int ftp_read_materials(const char *fileName, ftp_material_t **list, int *count)
try {
    if (fileName == nullptr || fileName[0] == '\0' || list == nullptr || count == nullptr)
        return ERR_INVALID_PARAM;
    std::unique_ptr<std::FILE, FileCloser> f(qx::platform::open_file(fileName, "rb"));
    if (!f) {
        u_msg_sink("Cannot open FTP materials file \"%s\"\n", fileName);
        return ERR_CANT_OPEN_FILE;
    }
    u_msg_sink("Reading FTP materials file \"%s\"\n", fileName);

    std::vector<ftp_material_t> entries;
    MaterialsReader rd;
    bool have_heading = false, fatal = false;
    int accepted = 0, material_lines = 0, line_no = 0;
    std::string line;
    for (;;) {
        line.clear();
        int c;
        // Reads up to the newline but keeps at most max_line + 2 characters, enough to prove a
        // line too long even after a '\r' is dropped. For example, 200 characters plus "\r" store
        // 201, are stripped to 200 and accepted.
        while ((c = std::fgetc(f.get())) != EOF && c != '\n')
            if (line.size() <= max_line + 1) // enough to know it is too long
                line.push_back(static_cast<char>(c));
        if (c == EOF && line.empty())
            break;
        ++line_no;
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line that is too long ends the whole read; it is not just skipped.
        if (line.size() > max_line) {
            char b[64];
            // the buffer holds the longest text
            (void)std::snprintf(b, sizeof b, "Line longer than %d characters", max_line);
            rd.error(line_no, nullptr, b);
            fatal = true;
            break;
        }
        size_t pos = 0;
        std::string first = next_token(line, pos);
        // Lines of blanks only are skipped.
        if (first.empty())
            continue;
        int number = 0;
        // Leading spaces and tabs are removed first. A non-empty first token guarantees a
        // character that is neither, so find_first_not_of cannot return npos here.
        Heading h = heading(line.substr(line.find_first_not_of(" \t")), number);
        // The heading test comes before the "##" skip, so a "##" line holding the title counts as
        // a heading. A later heading line is accepted again.
        if (h != Heading::none) {
            if (h == Heading::unsupported) {
                char b[64];
                // the buffer holds the longest text
                (void)std::snprintf(b, sizeof b, "File format %d is not supported", number);
                rd.error(line_no, &line, b);
                fatal = true;
                break;
            }
            if (h == Heading::missing_format) {
                rd.error(line_no, &line, "Heading is missing a file format specification");
                fatal = true;
                break;
            }
            have_heading = true;
            continue;
        }
        // Lines starting "##" are skipped even before the heading.
        if (first.compare(0, 2, "##") == 0)
            continue;
        // Any other line before a heading, including a single-'#' comment, ends the read.
        if (!have_heading) {
            rd.error(0, nullptr, "Missing heading");
            fatal = true;
            break;
        }
        ftp_material_t m{};
        // Comment lines are kept as entries with index -1. Their text is the whole line, leading
        // blanks included, cut to the comment limit.
        if (first[0] == '#') {
            m.index = -1;
            copy_cut(m.comment, FTP_MATERIAL_COMMENT_MAX + 1, line);
        } else {
            ++material_lines;
            if (!parse_material(rd, line_no, line, m)) {
                // A bad material line is skipped unless the error count has reached max_errors.
                // Every earlier error counted here also came from a material line, since any other
                // error ends the read at once.
                if (rd.errors() >= max_errors) {
                    u_msg_sink("Too many errors reading FTP materials file\n");
                    fatal = true;
                    break;
                }
                continue;
            }
            // Accepted materials are numbered 0, 1, 2 and so on in file order. Skipped lines and
            // comment lines take no number.
            m.index = static_cast<int16_t>(accepted++);
        }
        entries.push_back(m);
    }
    // On any failure, *list and *count are left untouched.
    if (fatal)
        return ERR_FTP_CORRUPT_MATLS_FILE;
    if (accepted == 0) {
        u_msg_sink("No acceptable material specs found\n");
        u_msg_sink("File heading (required):\n\n## %s - %s %d\n", title, "Format", format_number);
        u_msg_sink("Line format description:\n\n%s\n", format_description().c_str());
        u_msg_sink("Sample line:\n\n%s\n", sample_line);
        return ERR_FTP_CORRUPT_MATLS_FILE;
    }
    if (accepted < material_lines)
        u_msg_sink("Accepted %d of %d material specs\n", accepted, material_lines);
    // grown five entries at a time, zero-filled beyond the last
    size_t allocated = (entries.size() + 4) / 5 * 5;
    // For example, 7 entries, comments included, allocate 10. ftp_load_materials records the same
    // rounding in allocMaterials.
    auto *block = static_cast<ftp_material_t *>(u_calloc_hook(allocated, sizeof(ftp_material_t)));
    if (block == nullptr) {
        u_msg_sink("Out of memory\n");
        return ERR_NO_MEM;
    }
    std::memcpy(block, entries.data(), entries.size() * sizeof(ftp_material_t));
    // The old list is freed only after the new block has been filled.
    if (*list != nullptr)
        u_free_hook(*list);
    *list = block;
    *count = static_cast<int>(entries.size());
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ftp_check_mags(sys_info_t *record, sb_ftp_info_t *ftpInfo)
try {
    if (record == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (ftpInfo == nullptr)
        return ERR_FTP_NO_FTP_INFO;
    // magRun and magRunFlag are reset to -1 on every call, before any check can fail.
    for (int &v : ftpInfo->magRun)
        v = -1;
    ftpInfo->magRunFlag = -1;
    // Each nominal magnification takes the index of the first of the four FTP magnifications
    // within 0.001; for example, 1.0005 matches 1.0. The first unmatched one ends the check and
    // leaves later magIndex entries as they were.
    for (int i = 0; i < record->numMags && i < SB_MAX_MAGS; ++i) {
        ftpInfo->magIndex[i] = -1;
        for (int j = 0; j < 4; ++j) {
            if (std::fabs(record->nomMag[i] - ftpInfo->ftpMags[j]) <= 0.001) {
                ftpInfo->magIndex[i] = j;
                break;
            }
        }
        if (ftpInfo->magIndex[i] < 0) {
            u_msg_sink("Magnification %3.1f is not allowed on an FTP system\n", record->nomMag[i]);
            return ERR_FTP_INVALID_MAGNIFICATION;
        }
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int ftp_load_materials(sys_info_t *record)
try {
    if (record == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    sb_ftp_info_t *info = record->ftpInfo;
    if (info == nullptr)
        return ERR_FTP_NO_FTP_INFO;
    // The previous materials are dropped first, so any failure below leaves the record with none.
    if (info->materials != nullptr)
        u_free_hook(info->materials);
    info->materials = nullptr;
    info->numMaterials = 0;
    info->allocMaterials = 0;
    const char *name = info->materialsFile;
    if (name == nullptr || name[0] == '\0') {
        u_msg_sink("FTP materials file name is NULL\n");
        return ERR_INVALID_PARAM;
    }
    // A leading '/' or '\\', or ':' as the second character, marks a path that is used as given.
    // Reading name[1] is in bounds because name[0] is not the terminator.
    bool as_is = name[0] == '/' || name[0] == '\\' || name[1] == ':';
    if (!as_is) {
        const char *found = nullptr;
        int rc = u_find_file(name, &found);
        // A successful search that returns no path is treated as a read error.
        if (rc == 0 && found == nullptr)
            rc = ERR_CANT_READ_FILE;
        if (rc != 0) {
            u_msg_sink("Cannot access FTP materials file \"%s\"\n", name);
            u_msg_sink("%s\n", u_error_name(rc));
            return ERR_FTP_CANT_READ_MATLS_FILE;
        }
        // The found path replaces the stored name, so later loads open it directly without
        // searching.
        if (!set_text(&info->materialsFile, found))
            return ERR_NO_MEM;
    }
    int count = 0;
    // The reader's own error code is printed by name and then replaced by the general
    // materials-read error.
    int rc = ftp_read_materials(info->materialsFile, &info->materials, &count);
    if (rc != 0) {
        u_msg_sink("Error reading FTP materials file \"%s\"\n", info->materialsFile);
        u_msg_sink("%s\n", u_error_name(rc));
        return ERR_FTP_CANT_READ_MATLS_FILE;
    }
    info->numMaterials = count;
    // Uses the same rounding up to a multiple of five as the block that ftp_read_materials
    // allocated.
    info->allocMaterials = (count + 4) / 5 * 5;
    // The load returns the result of the magnification check, so a bad magnification fails the
    // load even though the materials stay loaded.
    return ftp_check_mags(record, info);
} catch (...) {
    return qx::c_entry_failed();
}
