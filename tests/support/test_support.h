// Helpers shared by the test suites: captured messages, scratch folders, files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qx/common.h"

namespace qx::test {

// Collects everything the library prints through the sink while it lives.
class CapturedMessages {
  public:
    CapturedMessages();
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;
    const std::string &text() const;
    void clear();

  private:
    u_msg_fn previous_;
};

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::string &path);

// What a program run as a child process left: its exit status (-1 when it did not
// exit) and what it wrote to standard output and standard error.
struct ProgramResult {
    int status;
    std::string out;
    std::string err;
};
// Runs program with argv (argv[0] included), its output captured in files of dir.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &argv,
                          const TempDir &dir);
void write_file(const std::string &path, const std::string &bytes);

// What print wrote to the stream it was given (a scratch file, so it works where
// there are no memory streams).
std::string printed(const std::function<void(std::FILE *)> &print);

// prefix, the number, suffix: "r" + std::to_string(n) built by appending, which
// GCC 12 at -O3 does not take for an overlapping copy (a false -Wrestrict).
inline std::string numbered(const char *prefix, long long n, const char *suffix = "")
{
    std::string s = prefix;
    s += std::to_string(n);
    s += suffix;
    return s;
}

// QX_TRACE set to value for the life of the scope (and read again by the library).
class ScopedTrace {
  public:
    explicit ScopedTrace(const char *value);
    ~ScopedTrace();
    ScopedTrace(const ScopedTrace &) = delete;
    ScopedTrace &operator=(const ScopedTrace &) = delete;

  private:
    bool had_ = false;
    std::string previous_;
};

} // namespace qx::test
