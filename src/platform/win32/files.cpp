/*
 * Windows versions of the system queries: the environment, the current directory, relative and
 * comparable paths, file kinds and attributes, directory listings and file copying. Most file
 * queries go through attributes(). It gives nothing for an empty path or a failed
 * GetFileAttributesExW, so a missing file reads as not regular, not a directory and without
 * status. Paths cross the API as wide strings and come back narrow. copy_file writes through
 * PendingFile and commits it at the end.
 */
#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

// unique_ptr calls its deleter for any non-null pointer, and INVALID_HANDLE_VALUE is not null, so
// that value must be skipped here.
struct FindCloser {
    void operator()(HANDLE h) const
    {
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    }
};

std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributes(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(win32::to_wide(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return data;
}

// 100-ns ticks since 1601 to seconds since 1970.
std::int64_t unix_seconds(const FILETIME &t)
{
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    // A time of the constant plus 10000000 ticks gives 1 second.
    return (ticks - 116444736000000000LL) / 10000000;
}

// "\\?\C:\x" and "\\?\UNC\server\share" as the final-path call gives them, in the
// form the rest of the system writes.
std::string plain_path(std::wstring p)
{
    // "\\?\UNC\server\share" loses its 8-character prefix and gains two backslashes, giving
    // "\\server\share". "\\?\C:\x" loses 4 characters and becomes "C:\x".
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
        p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0)
        p.erase(0, 4);
    return win32::to_narrow(p);
}

} // namespace

std::optional<std::string> environment(const char *name)
{
    const std::wstring wname = win32::to_wide(name);
    if (wname.empty())
        return std::nullopt;
    std::vector<wchar_t> buf(256);
    for (;;) {
        // A return of 0 means unset only together with ERROR_ENVVAR_NOT_FOUND. Any other 0 answers
        // an empty string.
        SetLastError(0);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
        // When the value fits, n is its length without the terminator. Otherwise n is the size
        // needed with it: a 300-character value first returns 301, the buffer grows to 301, and
        // the retry fits.
        if (n < buf.size())
            return win32::to_narrow(std::wstring_view(buf.data(), n));
        buf.resize(n);
    }
}

// Windows has no set-id programs: a process's environment is its user's own.
std::optional<std::string> secure_environment(const char *name)
{
    return environment(name);
}

bool set_environment(const char *name, const std::string &value)
{
    // Through the C run-time, which sets the process environment as well, so getenv
    // and GetEnvironmentVariable both see the new value.
    // An empty value removes a run-time variable; the process keeps it, empty.
    const std::wstring wname = win32::to_wide(name);
    const std::wstring wvalue = win32::to_wide(value);
    // Both the run-time and the process environments are set. The call is false when either fails.
    return !wname.empty() && _wputenv_s(wname.c_str(), wvalue.c_str()) == 0 &&
           SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

std::optional<std::string> current_directory()
{
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0)
        return std::nullopt;
    std::vector<wchar_t> buf(n);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    // The first call gives the size with the terminator, the second the length without it. A
    // second answer at least as large means the directory changed in between.
    if (n == 0 || n >= buf.size())
        return std::nullopt;
    return win32::to_narrow(std::wstring_view(buf.data(), n));
}

std::optional<std::string> relative_path(const std::string &from, const std::string &to)
{
    // The shell's own answer (".\\sub\\x.dat", "..\\x.dat"), which compares names
    // without regard to case, as the file system does.  Its path functions know only
    // the backslash; '/' is taken as one too.
    auto native = [](std::string p) {
        std::replace(p.begin(), p.end(), '/', '\\');
        return win32::to_wide(p);
    };
    // The answer is limited to MAX_PATH characters. The call fails when the paths share no root,
    // giving nothing.
    wchar_t out[MAX_PATH] = {};
    if (!PathRelativePathToW(out, native(from).c_str(), FILE_ATTRIBUTE_DIRECTORY, native(to).c_str(),
                             FILE_ATTRIBUTE_NORMAL))
        return std::nullopt;
    return win32::to_narrow(out);
}

std::string comparable_path(const std::string &path)
{
    std::wstring w = win32::to_wide(path);
    if (w.empty())
        return path;
    std::wstring lower(w.size(), L'\0');
    // The invariant locale makes the result independent of the user's locale. A failed mapping
    // leaves the path unchanged.
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, w.data(), static_cast<int>(w.size()),
                          lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (n <= 0)
        return path;
    lower.resize(static_cast<std::size_t>(n));
    return win32::to_narrow(lower);
}

bool is_regular_file(const std::string &path)
{
    auto a = attributes(path);
    // Devices count as not regular, as do directories.
    return a && (a->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool is_directory(const std::string &path)
{
    auto a = attributes(path);
    return a && (a->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

MakeDir make_directory(const std::string &path)
{
    if (CreateDirectoryW(win32::to_wide(path).c_str(), nullptr))
        return MakeDir::created;
    return GetLastError() == ERROR_ALREADY_EXISTS ? MakeDir::exists : MakeDir::failed;
}

std::string replace_target(const std::string &path)
{
    auto a = attributes(path);
    if (!a || (a->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    // A link: the file it leads to, when that exists.
    win32::Handle h(CreateFileW(win32::to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Opened without asking for the reparse point itself, so the open reaches the link's
    // destination. A dangling link fails here and keeps path.
    if (!h.valid())
        return path;
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                            FILE_NAME_NORMALIZED);
        if (n == 0)
            return path;
        if (n < buf.size())
            return plain_path(std::wstring(buf.data(), n));
        // A buffer too small gives the size needed with the terminator, so the loop grows the
        // buffer and asks again.
        buf.resize(n + 1);
    }
}

int copy_file(const std::string &from, const std::string &to)
{
    win32::Handle in(CreateFileW(win32::to_wide(from).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.valid()) {
        DWORD e = GetLastError();
        // A directory opened without backup semantics fails with access denied, which is reported
        // as ERROR_DIRECTORY.
        return e == ERROR_ACCESS_DENIED && is_directory(from) ? ERROR_DIRECTORY : static_cast<int>(e);
    }
    // Only disk files are copied. Pipes and character devices get the same code.
    if (GetFileType(in.get()) != FILE_TYPE_DISK)
        return ERROR_DIRECTORY;
    // PendingFile replaces a link's destination, so a linked target stays a link.
    SetLastError(0);
    auto out = PendingFile::create(to);
    if (out == nullptr) {
        DWORD e = GetLastError();
        return e != 0 ? static_cast<int>(e) : ERROR_ACCESS_DENIED;
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
            return static_cast<int>(GetLastError());
        // A successful read of 0 bytes is the end of the file.
        if (n == 0)
            break;
        if (std::fwrite(buf.data(), 1, n, out->stream()) != n)
            return ERROR_WRITE_FAULT;
    }
    SetLastError(0);
    if (!out->commit()) {
        DWORD e = GetLastError();
        return e != 0 ? static_cast<int>(e) : ERROR_WRITE_FAULT;
    }
    return 0;
}

std::optional<std::vector<std::string>> list_directory(const std::string &path)
{
    if (!is_directory(path))
        return std::nullopt;
    std::string pattern = path;
    // "c:" is the drive's current directory ("c:."), not its root.
    if (pattern.size() == 2 && pattern[1] == ':')
        pattern += '.';
    // A separator is added only when the path does not already end in one.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/')
        pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    std::unique_ptr<void, FindCloser> find(FindFirstFileExW(win32::to_wide(pattern).c_str(), FindExInfoBasic,
                                                            &found, FindExSearchNameMatch, nullptr, 0));
    std::vector<std::string> names;
    if (find.get() == INVALID_HANDLE_VALUE) {
        // ERROR_FILE_NOT_FOUND means no entries matched, leaving just "." and "..".
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
            return std::nullopt;
    } else {
        do {
            std::string name = win32::to_narrow(found.cFileName);
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        } while (FindNextFileW(find.get(), &found));
        // The loop stops on any FindNextFileW failure. Only ERROR_NO_MORE_FILES counts as a
        // complete listing.
        if (GetLastError() != ERROR_NO_MORE_FILES)
            return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    // The dot entries, filtered out above, go back in front whatever the system listed.
    names.insert(names.begin(), {".", ".."});
    return names;
}

std::optional<FileStatus> file_status(const std::string &path)
{
    auto a = attributes(path);
    if (!a)
        return std::nullopt;
    const std::int64_t size =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(a->nFileSizeHigh) << 32) | a->nFileSizeLow);
    // The regular flag uses the same test as is_regular_file.
    return FileStatus{size, unix_seconds(a->ftLastWriteTime),
                      (a->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0};
}

int last_error()
{
    return static_cast<int>(GetLastError());
}

} // namespace qx::platform
