// Control commands as text, shared by the stand-ins' control libraries: one command a
// line, words separated by blanks, '#' to the line's end a comment.  A stand-in hands
// each command's words to its own handler; the lines it refuses are counted and the
// others still apply.  Standard C++ only: the stand-ins also build as Windows DLLs.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qx::sim::control_text {

using Words = std::vector<std::string>;

// A whole number in [lo, hi]: decimal, or hexadecimal after 0x.
template <typename T> bool number(const std::string &word, T &out, long long lo, long long hi)
{
    if (word.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    // Base 10 unless 0x: a leading zero is not octal here.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const long long v = std::strtoll(word.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0 || v < lo || v > hi)
        return false;
    out = static_cast<T>(v);
    return true;
}

inline bool real(const std::string &word, double &out)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return *end == 0;
}

// 0 or 1.
inline bool flag(const std::string &word, int &out)
{
    return number(word, out, 0, 1);
}

// Applies every command of text through apply(words), which answers whether it took
// the command; returns the number of lines refused.  With a name, each refused line
// is reported on stderr ("name line 3 refused: ...").
template <typename F> int run(const char *text, F apply, const char *name = nullptr)
{
    std::istringstream lines(text ? text : "");
    std::string line;
    int bad = 0, number_of_line = 0;
    while (std::getline(lines, line)) {
        ++number_of_line;
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream ws(line);
        Words words;
        for (std::string w; ws >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        if (!apply(words)) {
            ++bad;
            if (name)
                // a failed message to stderr has nowhere to be reported
                (void)std::fprintf(stderr, "%s line %d refused: %s\n", name, number_of_line, line.c_str());
        }
    }
    return bad;
}

// The text of the file the environment variable names; false when the variable is
// unset or empty, or the file cannot be read (reported on stderr).
inline bool file_from_environment(const char *variable, std::string &text)
{
    const char *path = std::getenv(variable);
    if (!path || !*path)
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        (void)std::fprintf(stderr, "%s: cannot read %s\n", variable, path);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The control file a stand-in reads once: at its first use after the start, and
// again after a reset.  Every stand-in names its file in its own environment
// variable (QX_CANSIM_CONTROL, QX_MWISIM_CONTROL, ...).
class ControlFile {
  public:
    explicit ControlFile(const char *variable) : variable_(variable) {}
    // A reset: the next read_once reads the file again.
    void reset() { read_ = false; }
    // The first time after the start or a reset, hands the text of the file the
    // variable names to apply(variable, text); takes no lock of the stand-in's, so
    // apply may.
    template <typename F> void read_once(F apply)
    {
        if (read_.exchange(true))
            return;
        std::string text;
        if (file_from_environment(variable_, text))
            apply(variable_, text.c_str());
    }

  private:
    const char *variable_;
    std::atomic<bool> read_{false};
};

// The calls a stand-in recorded, one a line, copied into buffer (at most size bytes
// with the closing NUL); returns the whole text's length.
inline int copy_call_log(const std::vector<std::string> &calls, char *buffer, int size)
{
    std::string all;
    for (const std::string &c : calls)
        all += c + "\n";
    if (buffer && size > 0) {
        const std::size_t n = std::min(all.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, all.data(), n);
        buffer[n] = 0;
    }
    return static_cast<int>(all.size());
}

// A stand-in's time: the source a test set (ns), or else the steady clock.
inline int64_t now_ns(int64_t (*source)(void *), void *context)
{
    if (source)
        return source(context);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace qx::sim::control_text
