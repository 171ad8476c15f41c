#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "qx/common.h"

namespace {

struct FileCloser {
    // Only a failed or read-only use ends here: the successful write closes the log
    // itself and checks the close.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int access_error(const char *path)
{
    u_msg_sink("u_log_to_file: error accessing file '%s'\n", path);
    return ERR_FILE_IO;
}

std::string temp_pattern(const std::string &path)
{
    auto slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return dir + "/.qx-XXXXXX";
}

// Reads whole lines from the start of the log until at least drop bytes are passed
// over; the stream is then at the start of the first line to keep.  False on a read
// failure before that point.
bool skip_lines(std::FILE *log, long long drop)
{
    if (std::fseek(log, 0, SEEK_SET) != 0)
        return false;
    char line[512];
    long long count = 0;
    bool line_end = true;
    while (count < drop || !line_end) {
        if (std::fgets(line, sizeof line, log) == nullptr)
            return std::feof(log) && count >= drop; // an unterminated last line
        std::size_t n = std::strlen(line);
        count += static_cast<long long>(n);
        line_end = n > 0 && line[n - 1] == '\n';
    }
    return true;
}

bool copy_rest(std::FILE *from, std::FILE *to)
{
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, from)) > 0)
        if (std::fwrite(buf, 1, n, to) != n)
            return false;
    return !std::ferror(from);
}

} // namespace

extern "C" QX_API int u_log_to_file(const char *path, const char *text, int64_t maxSize, int64_t keepSize)
try {
    if (path == nullptr || path[0] == '\0')
        return access_error(path == nullptr ? "" : path);
    // Created when missing; an existing log that cannot be opened is left alone.
    File log(qx::platform::open_for_append(path));
    if (!log)
        return access_error(path);
    // A log on a device node or a FIFO is a stream: appended to, never trimmed (a
    // trim would rename a file over it).  Nothing else that is not a regular file is
    // written.
    const auto kind = qx::platform::stream_kind(log.get());
    if (kind != qx::platform::TargetKind::regular && kind != qx::platform::TargetKind::stream)
        return access_error(path);

    std::unique_ptr<qx::platform::PendingFile> trimmed;
    if (maxSize > 0 && kind == qx::platform::TargetKind::regular) {
        if (std::fseek(log.get(), 0, SEEK_END) != 0)
            return access_error(path);
        long long size = std::ftell(log.get());
        if (size < 0)
            return access_error(path);
        if (size >= maxSize && keepSize > 0 && size > keepSize) {
            if (!skip_lines(log.get(), size - keepSize))
                return access_error(path);
            // The kept lines and the new text go to a new file that then takes the
            // log's place (renamed over it, or copied over it where the log's folder
            // cannot take a new file); when that fails the file stays, and with it
            // the text.
            trimmed = qx::platform::PendingFile::create(path, "_log");
            if (trimmed)
                trimmed->keep_on_failure();
            if (!trimmed) {
                u_msg_sink("u_log_to_file: cannot create temp file '%s'\n", temp_pattern(path).c_str());
                return ERR_CANT_CREATE_FILE;
            }
            if (!copy_rest(log.get(), trimmed->stream())) {
                u_msg_sink("u_log_to_file: error writing file '%s'\n", trimmed->path().c_str());
                return ERR_FILE_IO;
            }
            log.reset();
        }
    }

    std::FILE *out = trimmed ? trimmed->stream() : log.get();
    const std::string written = trimmed ? trimmed->path() : std::string(path);
    if (maxSize >= 0 && text != nullptr) {
        std::size_t n = std::strlen(text);
        if (std::fwrite(text, 1, n, out) != n || std::fflush(out) != 0) {
            u_msg_sink("u_log_to_file: error writing file '%s'\n", written.c_str());
            return ERR_FILE_IO;
        }
    }
    if (trimmed) {
        if (!trimmed->commit()) {
            u_msg_sink("u_log_to_file: cannot copy temp file '%s' to '%s'\n", written.c_str(), path);
            return ERR_CANT_WRITE_FILE;
        }
        return 0;
    }
    if (std::fclose(log.release()) != 0) {
        u_msg_sink("u_log_to_file: error writing file '%s'\n", path);
        return ERR_FILE_IO;
    }
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
