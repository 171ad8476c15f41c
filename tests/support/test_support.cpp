/*
 * Test helpers: a replacement message sink that gathers library output into one process-wide
 * string, scratch folders with random names removed with their contents at scope end, whole-file
 * reads and writes, running a program as a child with its standard output and error sent to files
 * in a TempDir, a scope that sets QX_TRACE and has the library read it again, and catching what a
 * print callback writes to a FILE. Each piece stands alone, except that CapturedMessages instances
 * share the one captured string.
 */
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// Everything the capture sink has formatted since the last clear; there is one string for the
// whole process, so every CapturedMessages alive at once reads and clears the same text.
std::string captured;

// Stands in for the library's message sink: it formats like printf and appends the result to
// captured. It returns the formatted length, and appends nothing when that length is zero or
// negative.
int capture_sink(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf walks its va_list, so the sizing pass uses a copy and the original stays
    // usable for the real formatting.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        // One byte more than the text, for the terminator vsnprintf always writes; only the n text
        // bytes are appended.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        captured.append(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return n;
}

} // namespace

// Saves the sink in force so the destructor can put it back; instances must end in the reverse
// order of their creation, or an older sink is reinstalled over a newer one.
CapturedMessages::CapturedMessages() : previous_(u_msg_sink)
{
    // Each capture starts empty, which also wipes what an enclosing instance had gathered.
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
    // Up to 100 random names are tried; create_directory returns false when the name is already
    // taken, and throws on other failures.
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
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#if defined(_WIN32)
namespace {

std::wstring wide(const std::string &s)
{
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}

// One argument as the C run-time's command-line parser gives it back.
std::wstring quoted(const std::wstring &arg)
{
    // A non-empty argument without space, tab or quote is passed as it stands; an empty one still
    // needs quotes to count as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    // Backslashes are special only before a quote, so they are counted and written once the next
    // character is known. Example: the argument a\"b becomes "a\\\"b": the one backslash is
    // doubled and a third escapes the quote.
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

HANDLE inheritable_file(const std::string &path, DWORD access, DWORD disposition)
{
    // bInheritHandle TRUE lets the child receive these handles, which CreateProcessW passes on
    // because its inherit argument is TRUE as well.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &argv,
                          const TempDir &dir)
{
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    std::wstring line;
    for (const auto &a : argv)
        line += (line.empty() ? L"" : L" ") + quoted(wide(a));
    HANDLE in_h = inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out_h = inheritable_file(out, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err_h = inheritable_file(err, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_h;
    si.hStdOutput = out_h;
    si.hStdError = err_h;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's writable buffer;
    // argv[0] is only the first word of that line, and the program started is the path given
    // separately.
    BOOL started = CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    // The child holds its own copies once started, so the parent's are closed; a handle that
    // failed to open is skipped.
    for (HANDLE h : {in_h, out_h, err_h})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    // -1 stays when the process did not start or its exit code could not be read.
    int status = -1;
    if (started) {
        DWORD code = 0;
        if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(pi.hProcess, &code))
            status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // The programs' standard streams are in text mode, which ends lines with CR LF
    // here: the suites compare the lines themselves.
    auto lines = [](const std::string &text) {
        std::string out;
        out.reserve(text.size());
        // Only a CR directly before an LF is dropped: a\r\nb\r becomes a\nb\r.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                out += text[i];
        return out;
    };
    return {status, lines(read_file(out)), lines(read_file(err))};
}
#else
ProgramResult run_program(const std::string &program, const std::vector<std::string> &argv,
                          const TempDir &dir)
{
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    pid_t pid = fork();
    // In the child, standard output and error go to the files, and 127 is the exit status when
    // that redirection or the exec fails.
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so program must be a path to the file.
        execv(program.c_str(), args.data());
        // _exit leaves the stdio buffers copied from the parent unflushed, so nothing is written
        // twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}
#endif

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedTrace::ScopedTrace(const char *value)
{
    // getenv's pointer may not survive setenv, so the old value is copied into previous_ first.
    if (const char *now = std::getenv("QX_TRACE")) {
        had_ = true;
        previous_ = now;
    }
    setenv("QX_TRACE", value, 1);
    // reload makes the library read QX_TRACE again after the change; the destructor does the same
    // after restoring it.
    qx::trace::reload();
}

ScopedTrace::~ScopedTrace()
{
    // Restores the exact prior state: the old value when there was one, otherwise no variable at
    // all.
    if (had_)
        setenv("QX_TRACE", previous_.c_str(), 1);
    else
        unsetenv("QX_TRACE");
    qx::trace::reload();
}

} // namespace qx::test

namespace qx::test {

std::string printed(const std::function<void(std::FILE *)> &print)
{
    TempDir dir;
    const std::string path = dir.file("printed");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    print(f);
    // The file is closed before it is read, so everything print buffered has reached it.
    std::fclose(f);
    return read_file(path);
}

} // namespace qx::test
