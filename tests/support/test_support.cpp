#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/trace.h"

namespace qx::test {
namespace {

std::string captured;

int capture_sink(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        captured.append(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return n;
}

} // namespace

CapturedMessages::CapturedMessages() : previous_(u_msg_sink)
{
    captured.clear();
    u_msg_sink = capture_sink;
}

CapturedMessages::~CapturedMessages()
{
    u_msg_sink = previous_;
}
const std::string &CapturedMessages::text() const
{
    return captured;
}
void CapturedMessages::clear()
{
    captured.clear();
}

TempDir::TempDir()
{
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("qx-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ProgramResult run_program(const std::string &program, const std::vector<std::string> &argv,
                          const TempDir &dir)
{
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedTrace::ScopedTrace(const char *value)
{
    if (const char *now = std::getenv("QX_TRACE")) {
        had_ = true;
        previous_ = now;
    }
    setenv("QX_TRACE", value, 1);
    qx::trace::reload();
}

ScopedTrace::~ScopedTrace()
{
    if (had_)
        setenv("QX_TRACE", previous_.c_str(), 1);
    else
        unsetenv("QX_TRACE");
    qx::trace::reload();
}

} // namespace qx::test
