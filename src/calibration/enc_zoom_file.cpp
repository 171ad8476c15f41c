// The encoded zoom calibration file: position and magnification pairs of a
// motor-driven zoom, loaded again only when the file has changed.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/record_memory.h"
#include "platform/c_entry.h"
#include "platform/file_checks.h"
#include "platform/open_file.h"

namespace qx::cal {
namespace {

// The data lines after the heading must give at least min_pairs and at most max_pairs pairs.
constexpr int max_pairs = 100;
constexpr int min_pairs = 2;
constexpr size_t piece = 511; // a longer line is read as several
// The largest finite float. Both numbers must lie within it in magnitude, and positions must also
// lie in [0, flt_max].
constexpr double flt_max = 3.4028234663852886e38;
// Used when the configuration names no file. Its backslashes are retried as '/' if the search
// fails.
constexpr const char *default_file = "TVR\\ZoomCal.txt";

struct FileCloser {
    // Streams opened for reading only: a failed close loses nothing.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

// Appends to the caller's message buffer, if any, without running past its end.
class Messages {
  public:
    // Empties the buffer at once, so the caller never sees text left from an earlier call.
    explicit Messages(char *buffer) : buffer_(buffer)
    {
        if (buffer_ != nullptr)
            buffer_[0] = '\0';
    }
    void add(const char *format, ...) QX_PRINTF(2, 3)
    {
        if (buffer_ == nullptr)
            return;
        size_t used = std::strlen(buffer_);
        // When used + 1 >= size, at most the terminator still fits, so further messages are
        // dropped instead of overrunning the buffer.
        if (used + 1 >= SB_ENC_ZOOM_MSG_SIZE)
            return;
        va_list args;
        va_start(args, format);
        // the messages fill the caller's buffer up to its size and no further
        (void)std::vsnprintf(buffer_ + used, SB_ENC_ZOOM_MSG_SIZE - used, format, args);
        va_end(args);
    }

  private:
    char *buffer_;
};

// A decimal number at pos, after blanks; false when there is none.
bool number(const std::string &s, size_t &pos, double &v)
{
    // Skips spaces and tabs only. A leading '+' is stepped over by hand because std::from_chars
    // accepts '-' but not '+'; pos itself stays on the '+' until the parse ends.
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
    const char *first = s.data() + pos;
    if (pos < s.size() && s[pos] == '+')
        ++first;
    auto r = std::from_chars(first, s.data() + s.size(), v);
    // Out of range still sets r.ptr to the end of the matched text. For example "1e400" becomes
    // HUGE_VAL, which the magnitude check later refuses, while "1e-400" becomes 0.0.
    if (r.ec == std::errc::result_out_of_range) {
        // beyond a double: huge (refused as unreasonable) or, with a negative
        // exponent, zero
        std::string_view text(first, static_cast<size_t>(r.ptr - first));
        auto e = text.find_first_of("eE");
        bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        v = tiny ? 0.0 : (*first == '-' ? -HUGE_VAL : HUGE_VAL);
        pos = static_cast<size_t>(r.ptr - s.data());
        return true;
    }
    // No number at all, such as "abc" or an empty rest of line, leaves pos just after the blanks
    // and reports false.
    if (r.ec != std::errc())
        return false;
    pos = static_cast<size_t>(r.ptr - s.data());
    return true;
}

// "%lf %lf", "%lf,%lf" or "%lf, %lf": two numbers separated by blanks or a comma
// (blanks may follow the comma, not precede it).
bool two_numbers(const std::string &s, double &a, double &b)
{
    size_t pos = 0;
    if (!number(s, pos, a))
        return false;
    // One comma is allowed directly after the first number. "1.5 ,2" fails because the second
    // parse meets the comma. Text after the second number is never checked.
    if (pos < s.size() && s[pos] == ',')
        ++pos;
    return number(s, pos, b);
}

} // namespace
} // namespace qx::cal

using namespace qx::cal;

int tvr_enc_zoom_read_cal(const char *fileName, sb_enc_zoom_pair_t **pairs, int *count, char *message)
try {
    Messages out(message);
    if (fileName == nullptr || pairs == nullptr || count == nullptr)
        return ERR_INVALID_PARAM;
    // The unique_ptr closes the stream on every return path, including the early error returns
    // below.
    std::unique_ptr<std::FILE, FileCloser> f(qx::platform::open_file(fileName, "rb"));
    if (!f) {
        out.add(" Cannot open TVR encoded zoom magnification calibration file \"%s\" \n", fileName);
        return ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE;
    }
    auto fail = [&](int line, const std::string *text, const std::string &what) {
        out.add(" Error reading TVR encoded zoom magnification calibration file \"%s\" \n", fileName);
        out.add("%s", what.c_str());
        if (line > 0 && text != nullptr)
            out.add(" Error in line %d: \n  %s \n", line, text->c_str());
        else if (line > 0)
            out.add(" Error in line %d \n", line);
        return ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE;
    };
    auto text = [](const char *format, double a, double b) {
        char buffer[128];
        // the buffer holds the longest text
        (void)std::snprintf(buffer, sizeof buffer, format, a, b);
        return std::string(buffer);
    };
    auto count_text = [](const char *format, int n) {
        char buffer[128];
        // the buffer holds the longest text
        (void)std::snprintf(buffer, sizeof buffer, format, n);
        return std::string(buffer);
    };

    std::vector<sb_enc_zoom_pair_t> table;
    std::string line;
    int line_no = 0;
    bool at_end = false;
    while (!at_end) {
        line.clear();
        int c = EOF;
        // Reads at most piece characters, or up to and including a newline. A line longer than
        // piece therefore splits into several records, and each one is parsed as its own pair.
        while (line.size() < piece && (c = std::fgetc(f.get())) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        // Nothing read means the stream ended right after the previous newline, so a final newline
        // adds no empty record.
        if (line.empty())
            break;
        // Reading stops after a last line that has no newline. A piece cut at the size limit
        // leaves c holding a character, so reading goes on.
        at_end = c == EOF;
        ++line_no;
        // Strips both LF and CRLF endings. A blank data line becomes empty here and then fails the
        // two-number check.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // Only the first record is skipped, whatever it holds.
        if (line_no == 1)
            continue; // the heading
        double pos = 0.0, mag = 0.0;
        if (!two_numbers(line, pos, mag))
            return fail(
                line_no, &line,
                " Expected two numbers (position and magnification) separated by a comma and/or space. \n");
        // Refuses infinities returned by number() and also NaN, which from_chars accepts as "nan",
        // because any comparison with NaN is false.
        if (!(std::fabs(pos) <= flt_max) || !(std::fabs(mag) <= flt_max))
            return fail(line_no, &line, " Magnitude of number is unreasonable. \n");
        // This is checked before the range tests. A 101st pair is therefore refused for the count,
        // without a line number, even if its values are also bad.
        if (table.size() == max_pairs)
            return fail(0, nullptr,
                        count_text(" Too many position and magnification value pairs (maximum is %d). \n",
                                   max_pairs));
        if (!(pos >= 0.0 && pos <= flt_max))
            return fail(line_no, &line, text(" Position value is out of range [%g,%g] \n", 0.0, flt_max));
        if (!(mag >= 0.5 && mag <= 6.0))
            return fail(line_no, &line, text(" Magnification value is out of range [%g,%g] \n", 0.5, 6.0));
        // Both columns must rise strictly. After the pair (10, 1.0), the pair (10, 1.2) fails on
        // position and (12, 1.0) fails on magnification.
        if (!table.empty() && !(pos > table.back().position))
            return fail(line_no, &line, " Position values are not in strictly increasing order. \n");
        // Compares mag after converting it to float, the type it is stored in. Two values that
        // round to the same float therefore count as equal and fail.
        if (!table.empty() && !(static_cast<float>(mag) > table.back().mag))
            return fail(line_no, &line, " Magnification values are not in strictly increasing order. \n");
        table.push_back({pos, static_cast<float>(mag)});
    }
    if (table.size() < min_pairs)
        return fail(
            0, nullptr,
            count_text(" Too few position and magnification value pairs (minimum is %d) \n", min_pairs));
    // The table goes into a block from u_calloc_hook so the caller can release it with
    // u_free_hook, as the lines below do with the previous table.
    auto *block = static_cast<sb_enc_zoom_pair_t *>(u_calloc_hook(table.size(), sizeof(sb_enc_zoom_pair_t)));
    if (block == nullptr)
        return ERR_NO_MEM;
    std::memcpy(block, table.data(), table.size() * sizeof(sb_enc_zoom_pair_t));
    // The caller's old table is freed only after the new one is complete. On any earlier return,
    // *pairs and *count are unchanged.
    if (*pairs != nullptr)
        u_free_hook(*pairs);
    *pairs = block;
    *count = static_cast<int>(table.size());
    return 0;
} catch (...) {
    // No exception may reach a C caller; c_entry_failed turns it into a return code.
    return qx::c_entry_failed();
}

int tvr_enc_zoom_load_cal(sb_enc_zoom_config_t *z, char *message)
try {
    Messages out(message);
    if (z == nullptr)
        return ERR_INVALID_PARAM;
    // With a table and a remembered path, an unchanged modification time and change time mean the
    // file is not read again. If the file can no longer be examined, the path is forgotten so that
    // the search below runs again.
    if (z->pairs != nullptr && z->numPairs > 0 && z->loadedFile != nullptr) {
        auto times = qx::platform::file_times(z->loadedFile);
        if (!times)
            free_text(&z->loadedFile);
        else if (times->modified == z->loadedMtime && times->changed == z->loadedCtime)
            return 0;
    }
    std::string path;
    if (z->loadedFile != nullptr) {
        path = z->loadedFile;
    } else {
        std::string name = z->calFile != nullptr ? z->calFile : default_file;
        const char *found = nullptr;
        int rc = u_find_file(name.c_str(), &found);
        // The first search uses the name as written. Only when that fails, and only for names
        // containing a backslash, is it retried with '/' separators; for example
        // "TVR\\ZoomCal.txt" is retried as "TVR/ZoomCal.txt".
        if ((rc != 0 || found == nullptr) && name.find('\\') != std::string::npos) {
            // a Windows-style relative name: its folders with this system's separator
            std::string native = name;
            for (char &c : native)
                if (c == '\\')
                    c = '/';
            rc = u_find_file(native.c_str(), &found);
        }
        if (rc != 0 || found == nullptr) {
            out.add(" Cannot access TVR encoded zoom magnification calibration file \"%s\" \n", name.c_str());
            return ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE;
        }
        path = found;
    }
    // Times are taken before reading. A change made during the read leaves the stored times older
    // than the file, so the next call reloads.
    auto times = qx::platform::file_times(path);
    sb_enc_zoom_pair_t *pairs = nullptr;
    int count = 0;
    // The reader fills message itself. out has written nothing by this point, so the reader
    // clearing the buffer loses nothing.
    int rc = tvr_enc_zoom_read_cal(path.c_str(), &pairs, &count, message);
    // A failed read leaves no table and no remembered path. The next call then searches for the
    // file and reads it again instead of reusing old data.
    if (rc != 0) {
        if (z->pairs != nullptr)
            u_free_hook(z->pairs);
        z->pairs = nullptr;
        z->numPairs = 0;
        free_text(&z->loadedFile);
        return rc;
    }
    if (z->pairs != nullptr)
        u_free_hook(z->pairs);
    z->pairs = pairs;
    z->numPairs = count;
    u_msg_sink("TVR encoded zoom calibration data loaded from file %s\n", path.c_str());
    if (!set_text(&z->loadedFile, path))
        return ERR_NO_MEM;
    // When the times could not be read, zeros are stored.
    z->loadedMtime = times ? times->modified : 0;
    z->loadedCtime = times ? times->changed : 0;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
