// Replace-by-rename: the new content is written to a uniquely named file in the
// target's directory, flushed to the disk and moved over the target in one step
// (MoveFileEx with replace and write-through).
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

std::string directory_of(const std::string &path)
{
    auto sep = path.find_last_of("\\/");
    if (sep == std::string::npos)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    if (sep == 0 || (sep == 2 && path[1] == ':'))
        return path.substr(0, sep + 1);
    return path.substr(0, sep);
}

std::string unique_suffix()
{
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08lx%04x%06x", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>(t.QuadPart & 0xFFFF), counter.fetch_add(1) & 0xFFFFFF);
    return buf;
}

// A disk file is regular unless it is a directory; a character device (NUL, a COM
// port, the console) or a pipe is a stream.
TargetKind kind_of(HANDLE h)
{
    switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info))
            return TargetKind::other;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::other : TargetKind::regular;
    }
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        return TargetKind::stream;
    default:
        return TargetKind::other;
    }
}

} // namespace

TargetKind target_kind(const std::string &path)
{
    // Opened for nothing but its kind, shared every way (directories need the
    // backup-semantics flag); a name that opens nothing is missing.
    win32::Handle h(CreateFileW(win32::to_wide(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
            return TargetKind::missing;
        // It exists but cannot be opened (held open without sharing): its attributes
        // still tell a directory from a file.
        const DWORD attrs = GetFileAttributesW(win32::to_wide(path).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES)
            return TargetKind::missing;
        return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::other : TargetKind::regular;
    }
    return kind_of(h.get());
}

TargetKind stream_kind(std::FILE *stream)
{
    if (stream == nullptr)
        return TargetKind::missing;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (h == INVALID_HANDLE_VALUE)
        return TargetKind::missing;
    return kind_of(h);
}

std::FILE *create_temporary_file(const std::string &prefix, std::string &path)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH)
        return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = win32::to_narrow(std::wstring(folder, n)) + prefix + unique_suffix();
        HANDLE h = CreateFileW(win32::to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(win32::to_wide(path).c_str());
            return nullptr;
        }
        std::FILE *stream = _fdopen(fd, "w+b");
        if (stream == nullptr) {
            _close(fd);
            DeleteFileW(win32::to_wide(path).c_str());
        }
        return stream;
    }
    return nullptr;
}

PendingFile::PendingFile(Key, Way way, std::string target, std::string path, std::FILE *stream)
    : target_(std::move(target)), path_(std::move(path)), stream_(stream), way_(way)
{
}

std::unique_ptr<PendingFile> PendingFile::create(const std::string &link_or_target, const std::string &prefix)
{
    // A target that is a link is replaced where the link leads, so the link stays.
    // Windows has no folder that every user may write and none may clear (the
    // sticky /tmp), and a link takes a privilege to make: links are followed as they
    // are.  The new file is always written beside the target and moved over it.
    const std::string target = replace_target(link_or_target);
    switch (target_kind(target)) {
    case TargetKind::missing:
        break;
    case TargetKind::regular: {
        // A target that could not be opened for writing is refused as such, even
        // though a rename could replace it.
        const DWORD attrs = GetFileAttributesW(win32::to_wide(target).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        break;
    }
    case TargetKind::stream: {
        // A device or a pipe is never renamed over: it gets the bytes, as a stream.
        HANDLE h =
            CreateFileW(win32::to_wide(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return nullptr;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        std::FILE *stream = _fdopen(fd, "wb");
        if (stream == nullptr) {
            _close(fd);
            return nullptr;
        }
        return std::make_unique<PendingFile>(Key{}, Way::direct, target, target, stream);
    }
    case TargetKind::other:
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::string dir = directory_of(target);
    const char *sep = dir.back() == '\\' || dir.back() == '/' || dir.back() == ':' ? "" : "\\";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + sep + prefix + unique_suffix();
        HANDLE h = CreateFileW(win32::to_wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileW(win32::to_wide(name).c_str());
            return nullptr;
        }
        std::FILE *stream = _fdopen(fd, "wb");
        if (stream == nullptr) {
            _close(fd);
            DeleteFileW(win32::to_wide(name).c_str());
            return nullptr;
        }
        return std::make_unique<PendingFile>(Key{}, Way::rename, target, name, stream);
    }
    return nullptr;
}

PendingFile::~PendingFile()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    if (!done_ && way_ != Way::direct && !keep_)
        DeleteFileW(win32::to_wide(path_).c_str());
}

bool PendingFile::commit()
{
    if (done_ || stream_ == nullptr)
        return false;
    if (way_ == Way::direct) {
        bool ok = std::fflush(stream_) == 0 && !std::ferror(stream_);
        ok = std::fclose(stream_) == 0 && ok;
        stream_ = nullptr;
        done_ = ok;
        return ok;
    }
    bool ok = std::fflush(stream_) == 0;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    ok = ok && h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
    DWORD error = ok ? 0 : GetLastError();
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    if (!ok) {
        SetLastError(error != 0 ? error : ERROR_WRITE_FAULT);
        return false;
    }
    if (!MoveFileExW(win32::to_wide(path_).c_str(), win32::to_wide(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    done_ = true;
    return true;
}

} // namespace qx::platform
