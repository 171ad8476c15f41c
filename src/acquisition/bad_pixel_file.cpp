// The camera bad-pixel file: blocks of "[ grab mode, grab under, size x, size y,
// grab rate" followed by one "x y" line per bad pixel.  Messages go to the caller's
// buffer, not to the sink.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/c_entry.h"
#include "platform/open_file.h"
#include "qx/acquisition.h"

namespace {

// The limit applies to the text getline returns, without its newline.
constexpr int max_line = 100;
constexpr const char *delims = " \t\r\n";

// Appends to a caller's buffer of a fixed size, cutting what does not fit.
class Messages {
  public:
    // A null buffer or a size of 0 or less turns every add into nothing; otherwise the buffer
    // starts as an empty string.
    Messages(char *buffer, int size)
        : buf_(buffer), size_(buffer && size > 0 ? static_cast<std::size_t>(size) : 0)
    {
        if (size_)
            buf_[0] = '\0';
    }
    void add(const std::string &text)
    {
        if (!size_)
            return;
        const std::size_t used = std::strlen(buf_);
        // One byte is kept for the terminator: with size 10 and 6 used, 3 more characters fit and
        // the rest is cut.
        const std::size_t room = size_ - 1 - used;
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(buf_ + used, text.data(), n);
        buf_[used + n] = '\0';
    }

  private:
    char *buf_;
    std::size_t size_;
};

std::string format(const char *fmt, int n)
{
    char b[64];
    // the buffer holds the longest text (short formats of one number)
    (void)std::snprintf(b, sizeof b, fmt, n);
    return b;
}

// Leaves the block with no pixels and a null array, so freeing it again does nothing.
void free_pixels(acq_cam_bad_block_t &b)
{
    if (b.pixels)
        u_free_hook(b.pixels);
    b.pixels = nullptr;
    b.numPixels = 0;
}

bool add_pixel(acq_cam_bad_block_t &b, int &capacity, int x, int y)
{
    // Capacity doubles from 16 (16, 32, 64, ...); the caller keeps it and resets it to 0 for each
    // new block.
    if (b.numPixels == capacity) {
        const int next = capacity ? capacity * 2 : 16;
        void *p = u_realloc_hook(b.pixels, static_cast<std::size_t>(next) * sizeof(acq_bad_pixel_t));
        if (!p)
            return false;
        b.pixels = static_cast<acq_bad_pixel_t *>(p);
        capacity = next;
    }
    b.pixels[b.numPixels++] = {x, y, 0.0f};
    return true;
}

bool is_comment_or_empty(const std::string &line, std::string &first)
{
    // A line of only blanks, tabs, CR or LF counts as empty; otherwise first takes its first
    // token, and a leading '#' makes it a comment.
    const auto b = line.find_first_not_of(delims);
    if (b == std::string::npos)
        return true;
    first = line.substr(b, line.find_first_of(delims, b) - b);
    return first[0] == '#';
}

} // namespace

void acq_free_cam_bad_blocks(acq_cam_bad_block_t *blocks, int count)
try {
    // Only the pixel arrays are freed; the block array belongs to the caller.
    for (int i = 0; blocks && i < count; ++i)
        free_pixels(blocks[i]);
} catch (...) {
    qx::c_entry_failed();
}

int acq_read_cam_bad_file_n(const char *fileName, acq_cam_bad_block_t *blocks, int maxBlocks, int *count,
                            char *message, int messageSize)
try {
    Messages msg(message, messageSize);
    // *count stays 0 on every failure and is set only after the whole file has been read.
    if (count)
        *count = 0;
    // maxBlocks 0 is accepted; such a call succeeds only for a file with no block lines.
    if (!fileName || !blocks || maxBlocks < 0 || !count)
        return ERR_INVALID_PARAM;
    std::ifstream in = qx::platform::open_input(fileName, std::ios::binary);
    if (!in) {
        msg.add(std::string("Cannot open camera bad file \"") + fileName + "\"\r\n");
        return ERR_CANT_OPEN_FILE;
    }
    int n = 0;
    int capacity = 0;
    int lineNo = 0;
    std::string line, error;
    bool inBlock = false;
    while (error.empty() && std::getline(in, line)) {
        ++lineNo;
        // A carriage return is one of the line's characters (a separator like a blank).
        if (line.size() > static_cast<std::size_t>(max_line)) {
            error = format("Error in line %d\r\n", lineNo) +
                    format("Line longer than %d characters\r\n", max_line);
            break;
        }
        std::string first;
        if (is_comment_or_empty(line, first))
            continue;
        // The field readers write their complaint here, and it is added after the offending line
        // in the error.
        char field[QX_FIELD_MESSAGE_SIZE] = "";
        const std::string at = format("Error in line %d:\r\n", lineNo) + "  " + line + "\n";
        // A first token starting with '[' opens a new block.
        if (first[0] == '[') {
            if (n == maxBlocks) {
                error = format("Error in line %d\r\n", lineNo) + format("More than %d blocks\r\n", maxBlocks);
                break;
            }
            acq_cam_bad_block_t b{};
            int sx = 0, sy = 0;
            // The fields follow the bracket token.
            const std::string rest = line.substr(line.find(first) + first.size());
            // The first call gets the text and later calls pass nullptr to carry on through it, so
            // the reads follow the file's field order; the ranges are 0..10 for grab mode and grab
            // under, 0..32767 for the sizes and 0..500 for the rate.
            if (!u_read_int_field(rest.c_str(), delims, "grab mode", 0, 10, field, &b.grabMode) ||
                !u_read_int_field(nullptr, delims, "grab under", 0, 10, field, &b.grabUnder) ||
                !u_read_int_field(nullptr, delims, "size x", 0, 32767, field, &sx) ||
                !u_read_int_field(nullptr, delims, "size y", 0, 32767, field, &sy) ||
                !u_read_real_field(nullptr, delims, "grab rate", 0, 500, field, &b.grabRate)) {
                error = at + field;
                break;
            }
            b.sizeX = static_cast<int16_t>(sx);
            b.sizeY = static_cast<int16_t>(sy);
            blocks[n++] = b;
            // Each block starts with no pixel array, since capacity only tracks the block being
            // filled.
            capacity = 0;
            inBlock = true;
            continue;
        }
        // Pixel lines before any '[' line have no block to belong to.
        if (!inBlock) {
            error = format("Error in line %d\r\n", lineNo) + "Missing camera information.\r\n";
            break;
        }
        acq_cam_bad_block_t &b = blocks[n - 1];
        int x = 0, y = 0;
        // Coordinates must lie inside the block's size: size x 640 allows 0..639.
        if (!u_read_int_field(line.c_str(), delims, "coord x", 0, b.sizeX - 1, field, &x) ||
            !u_read_int_field(nullptr, delims, "coord y", 0, b.sizeY - 1, field, &y)) {
            error = at + field;
            break;
        }
        if (!add_pixel(b, capacity, x, y)) {
            // Frees every block read so far, including the one being filled; no message is added
            // for this failure.
            acq_free_cam_bad_blocks(blocks, n);
            return ERR_NO_MEM;
        }
    }
    if (!error.empty()) {
        // The blocks are freed, and the message names the file and then gives the specific error.
        acq_free_cam_bad_blocks(blocks, n);
        msg.add(std::string("Error reading bad pixel file \"") + fileName + "\"\r\n" + error);
        return ERR_CB_FILE_INVALID;
    }
    *count = n;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int acq_read_cam_bad_file(const char *fileName, acq_cam_bad_block_t *blocks, int *count, char *message)
try {
    return acq_read_cam_bad_file_n(fileName, blocks, ACQ_CAM_BAD_MAX_BLOCKS, count, message,
                                   ACQ_CAM_BAD_MSG_SIZE);
} catch (...) {
    return qx::c_entry_failed();
}

int gen_cam_ped_filename(sys_info_t *r, char *path, int pathSize)
try {
    // path is emptied first, so it is empty on every early return.
    if (path && pathSize > 0)
        path[0] = '\0';
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    // A record that asks for no bad-pixel file succeeds at once with an empty path.
    if (!r->cameraBpix)
        return 0;
    const char *cfg = u_config_dir();
    if (!cfg || !*cfg) {
        u_msg_sink("gen_cam_ped_filename: invalid config directory.\n");
        return ERR_INVALID_PARAM;
    }
    std::string name;
    // The record's own file name wins; otherwise the serial gives it, e.g. serial 42 gives
    // "bpix_42.dat".
    if (r->cameraBpixFile && *r->cameraBpixFile) {
        name = r->cameraBpixFile;
    } else {
        char b[32];
        // the buffer holds the longest text
        (void)std::snprintf(b, sizeof b, "bpix_%d.dat", r->sysSerial);
        name = b;
    }
    std::string file = cfg;
    // A slash is added only when missing, so "/cfg" and "/cfg/" both give "/cfg/bpix_42.dat".
    if (!file.empty() && file.back() != '/')
        file += '/';
    file += name;
    if (path && pathSize > 0)
        // the caller's pathSize bounds the copy; a longer path is cut there
        (void)std::snprintf(path, static_cast<std::size_t>(pathSize), "%s", file.c_str());
    // The file is read into a full-size temporary, so a failed read leaves the record's current
    // blocks in place.
    std::vector<acq_cam_bad_block_t> blocks(ACQ_CAM_BAD_MAX_BLOCKS);
    std::vector<char> message(ACQ_CAM_BAD_MSG_SIZE);
    int count = 0;
    const int rc = acq_read_cam_bad_file(file.c_str(), blocks.data(), &count, message.data());
    if (rc != 0) {
        u_msg_sink("%s", message.data());
        return rc;
    }
    // A count of 0 still asks for room for one block.
    auto *stored = static_cast<acq_cam_bad_block_t *>(
        u_malloc_hook(static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(acq_cam_bad_block_t)));
    if (!stored) {
        acq_free_cam_bad_blocks(blocks.data(), count);
        return ERR_NO_MEM;
    }
    // The struct copies carry the pixel arrays over to stored, which now owns them; the temporary
    // vector's pointers are not freed.
    for (int i = 0; i < count; ++i)
        stored[i] = blocks[static_cast<std::size_t>(i)];
    // The old blocks are released only after the new ones are ready.
    acq_free_cam_bad_blocks(r->acq.camBadBlocks, r->acq.numCamBadBlocks);
    if (r->acq.camBadBlocks)
        u_free_hook(r->acq.camBadBlocks);
    r->acq.camBadBlocks = stored;
    r->acq.numCamBadBlocks = count;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}
