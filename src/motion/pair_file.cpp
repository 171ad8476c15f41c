// Coordinate-pair files: one pair of numbers a line, '#' comments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motion/motion_internal.h"
#include "platform/c_entry.h"
#include "platform/file_checks.h"
#include "platform/open_file.h"
#include "platform/platform.h"

namespace {

// Reads and writes coordinate-pair text files. u_read_pair_file takes the file line by line, keeps
// the first two numeric tokens of each line as a float pair in a growing vector and skips blank
// and '#' lines. Any failure frees the output, reports the file and the offending line through
// u_msg_sink and returns ERR_CANT_READ_FILE. u_write_pair_file prints each pair at a fixed width
// to a PendingFile and succeeds only when commit does. FileCloser closes the read stream on every
// return path.
struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

// The longest line accepted, its '\n' included, so 512 characters of text and a newline are read
// but 513 are not.
constexpr std::size_t kMaxLine = 512;

// A number at the start of token, or false when it does not begin with one.
bool leading_number(const char *token, double &out)
{
    char *end = nullptr;
    // strtod needs only a numeric prefix: "3.5x" gives 3.5 and true, while "x3" leaves end at
    // token and gives false.
    out = std::strtod(token, &end);
    return end != token;
}

bool write_pairs(std::FILE *f, const u_array_pair_f32_t &in)
{
    for (int i = 0; i < in.n; ++i)
        if (std::fprintf(f, "%13.6g %13.6g\n", in.data[i].x, in.data[i].y) < 0)
            return false;
    return std::ferror(f) == 0;
}

enum class LineResult { pair, skip, bad };

LineResult parse_line(std::string &line, u_pair_f32_t &pair)
{
    // Only a '#' in the first column marks a comment; "  # note" reaches the tokenizer, its first
    // token fails leading_number and the line is bad.
    if (!line.empty() && line[0] == '#')
        return LineResult::skip;
    if (line.find_first_not_of(" \t\n\r") == std::string::npos)
        return LineResult::skip;
    // strtok_r writes NULs into what it scans, so a terminated copy is tokenized and line stays as
    // read.
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char *save = nullptr;
    // Space, comma, tab, CR and LF all separate, so "1,2" and "1 2" both give (1, 2); a third
    // token, as in "1 2 3", is ignored.
    const char *first = strtok_r(buf.data(), " ,\t\n\r", &save);
    const char *second = first ? strtok_r(nullptr, " ,\t\n\r", &save) : nullptr;
    double x = 0, y = 0;
    if (!first || !second || !leading_number(first, x) || !leading_number(second, y))
        return LineResult::bad;
    pair = {static_cast<float>(x), static_cast<float>(y)};
    return LineResult::pair;
}

} // namespace

extern "C" {

int u_read_pair_file(const char *path, u_array_pair_f32_t *out)
try {
    if (!path || !out)
        return ERR_INVALID_PARAM;
    std::unique_ptr<std::FILE, FileCloser> f(qx::platform::open_file(path, "r"));
    if (!f)
        return ERR_CANT_OPEN_FILE;
    std::vector<u_pair_f32_t> pairs;
    std::string line, last;
    int line_no = 0;
    bool bad = false;
    for (;;) {
        line.clear();
        int c = 0;
        // Characters are read one at a time, so no line is cut at read time; the '\n' is kept, and
        // a last line without one still counts.
        while ((c = std::fgetc(f.get())) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        // Nothing read means end of file.
        if (line.empty())
            break;
        ++line_no;
        // Kept so the error message can show the line that failed.
        last = line;
        // a line too long for the reader is refused whole: its tail would read as a
        // line of its own
        if (line.size() > kMaxLine) {
            bad = true;
            break;
        }
        u_pair_f32_t pair{};
        LineResult r = parse_line(line, pair);
        if (r == LineResult::bad) {
            bad = true;
            break;
        }
        if (r == LineResult::pair) {
            try {
                // Capacity grows 100 pairs at a time.
                if (pairs.size() == pairs.capacity())
                    pairs.reserve(pairs.size() + 100);
                pairs.push_back(pair);
            } catch (const std::bad_alloc &) {
                u_msg_sink("Out of memory\n");
                bad = true;
                break;
            }
        }
    }
    // A read error that ended the loop early is a failure, not a short file.
    if (!bad && std::ferror(f.get()))
        bad = true;
    // A file of only comments and blank lines is refused.
    if (!bad && pairs.empty()) {
        u_msg_sink("No coordinate pair data found.\n");
        bad = true;
    }
    if (!bad) {
        if (u_array_pair_f32_resize(out, static_cast<int>(pairs.size()), 0) != 0) {
            bad = true;
        } else {
            std::memcpy(out->data, pairs.data(), pairs.size() * sizeof(u_pair_f32_t));
            return 0;
        }
    }
    // Reached on every failure, including a failed resize, so out is freed in all of them.
    u_array_pair_f32_free(out);
    u_msg_sink("Error in data file %s\n", path);
    // With no line read there is none to show; trailing CR and LF are cut so the line prints on
    // one line.
    if (line_no > 0) {
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
            last.pop_back();
        u_msg_sink("Line %d:\n%s\n", line_no, last.c_str());
    }
    return ERR_CANT_READ_FILE;
} catch (...) {
    return qx::c_entry_failed();
}

int u_write_pair_file(const char *path, const u_array_pair_f32_t *in)
try {
    // Zero pairs with null data is accepted and writes an empty file.
    if (!path || !in || (in->n > 0 && !in->data) || in->n < 0)
        return ERR_INVALID_PARAM;
    // a device or pipe is written where it is, never replaced by a file
    auto out = qx::platform::PendingFile::create(path);
    if (!out)
        return ERR_CANT_OPEN_FILE;
    // After a failed write no commit is tried.
    if (!write_pairs(out->stream(), *in))
        return ERR_CANT_WRITE_FILE;
    return out->commit() ? 0 : ERR_CANT_WRITE_FILE;
} catch (...) {
    return qx::c_entry_failed();
}

} // extern "C"
