// The open device: the camera configured for the mode, its stream and the frames
// taken from it, numbered in the order the camera sent them.  A frame the stream
// could not complete, or one the camera sent but no buffer caught (a gap in the
// camera's frame ids), keeps its number and is reported lost, never handed over.
#include <cstring>

#include "gige_internal.h"

namespace qx::gige {

namespace {

// The longest uninterrupted wait for a frame: a lost camera is noticed this often.
constexpr gint64 wait_slice_us = 100000;
// Buffers the stream has beyond the ring of held frames, to receive into.
constexpr int spare_buffers = 4;

// Takes the message and clears the error, so callers can reuse the same GError variable for their
// next call; a null error reads "failed".
std::string gerror_text(GError *&err)
{
    std::string s = err ? err->message : "failed";
    g_clear_error(&err);
    return s;
}

// A null buffer (a lost frame) is ignored; with a stream the buffer is queued to receive again,
// and after the stream is gone it is released.
void give_back(State &s, ArvBuffer *b)
{
    if (!b)
        return;
    if (s.stream)
        arv_stream_push_buffer(s.stream.get(), b);
    else
        g_object_unref(b);
}

void release_held(State &s)
{
    for (Held &h : s.held)
        give_back(s, h.buffer);
    s.held.clear();
}

// acquiring is cleared first, so a second call does nothing; a lost camera gets no stop command,
// and a failing stop is ignored.
void stop_camera(State &s)
{
    if (!s.acquiring)
        return;
    s.acquiring = false;
    if (s.openDevice->lost)
        return; // nobody to tell
    GError *err = nullptr;
    arv_camera_stop_acquisition(s.openDevice->camera.get(), &err);
    g_clear_error(&err);
}

// Gives every buffer the stream has delivered back to it.
void flush_stream(State &s)
{
    // Called before a new acquisition, so frames still queued from the last one are not filed into
    // it.
    while (ArvBuffer *b = arv_stream_try_pop_buffer(s.stream.get()))
        arv_stream_push_buffer(s.stream.get(), b);
}

// The old stream is dropped first, so on a failure s.stream stays null and the next apply_geometry
// makes it again. Each buffer holds one payload; e.g. 8 grab buffers make 12 buffers with the
// spares.
int make_stream(State &s)
{
    ArvCamera *camera = s.openDevice->camera.get();
    GError *err = nullptr;
    s.stream.reset();
    const guint payload = arv_camera_get_payload(camera, &err);
    if (err)
        return fail(s, e_device, "cannot read the camera's payload size: " + gerror_text(err));
    s.stream.reset(arv_camera_create_stream(camera, nullptr, nullptr, &err));
    if (!s.stream)
        return fail(s, e_device, "cannot open the camera's stream: " + gerror_text(err));
    s.payload = payload;
    for (int i = 0; i < s.openDevice->buffers + spare_buffers; ++i)
        arv_stream_push_buffer(s.stream.get(), arv_buffer_new_allocate(payload));
    return 1;
}

// Binning and region for the requested data scales; the stream is made again when the
// frame's size changes.  With acquisition stopped.
int apply_geometry(State &s, int binX, int binY)
{
    // Width and height are divided by the binning with truncation: a 1281-pixel-wide mode at
    // binning 2 asks for 640. The region is read back and must match exactly, and the applied
    // binning and frame size are stored only after that check.
    ArvCamera *camera = s.openDevice->camera.get();
    const Mode &m = *s.openMode;
    GError *err = nullptr;
    // Without binning on the camera only 1 x 1 is accepted.
    if (arv_camera_is_binning_available(camera, nullptr)) {
        arv_camera_set_binning(camera, binX, binY, &err);
        if (err)
            return fail(s, e_invalid_parameter,
                        "the camera refuses binning " + std::to_string(binX) + " x " + std::to_string(binY) +
                            ": " + gerror_text(err));
    } else if (binX != 1 || binY != 1) {
        return fail(s, e_invalid_parameter, "the camera has no binning");
    }
    const int w = m.width / binX, h = m.height / binY;
    arv_camera_set_region(camera, 0, 0, w, h, &err);
    if (err)
        return fail(s, e_invalid_parameter,
                    "the camera refuses a frame of " + std::to_string(w) + " x " + std::to_string(h) + ": " +
                        gerror_text(err));
    gint x = 0, y = 0, gotW = 0, gotH = 0;
    arv_camera_get_region(camera, &x, &y, &gotW, &gotH, &err);
    if (err || gotW != w || gotH != h)
        return fail(s, e_invalid_parameter,
                    "the camera took a frame of " + std::to_string(gotW) + " x " + std::to_string(gotH) +
                        ", not " + std::to_string(w) + " x " + std::to_string(h));
    s.binX = binX;
    s.binY = binY;
    s.frameWidth = w;
    s.frameHeight = h;
    const guint payload = arv_camera_get_payload(camera, &err);
    if (err)
        return fail(s, e_device, "cannot read the camera's payload size: " + gerror_text(err));
    // Only a changed payload size (or no stream yet) makes the stream again, so changing binning
    // twice to the same size keeps the buffers.
    if (!s.stream || payload != s.payload)
        return make_stream(s);
    return 1;
}

int configure(State &s)
{
    Device &d = *s.openDevice;
    const Mode &m = *s.openMode;
    ArvCamera *camera = d.camera.get();
    GError *err = nullptr;
    // Geometry comes last, so the payload it reads reflects the pixel format just set.
    arv_camera_set_pixel_format(camera, m.format->code, &err);
    if (err)
        return fail(s, e_invalid_mode,
                    "the camera refuses pixel format " + std::string(m.format->name) + ": " +
                        gerror_text(err));
    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &err);
    if (err)
        return fail(s, e_device, "cannot set continuous acquisition: " + gerror_text(err));
    // Rate and exposure are set only when the INI gives them; otherwise the camera keeps its own.
    if (m.rate) {
        arv_camera_set_frame_rate(camera, *m.rate, &err);
        if (err)
            return fail(s, e_invalid_mode,
                        "the camera refuses a frame rate of " + std::to_string(*m.rate) + ": " +
                            gerror_text(err));
    }
    if (m.exposure) {
        arv_camera_set_exposure_time(camera, *m.exposure, &err);
        if (err)
            return fail(s, e_invalid_mode,
                        "the camera refuses an exposure of " + std::to_string(*m.exposure) +
                            " us: " + gerror_text(err));
    }
    switch (d.trigger) {
    case Trigger::free_run: // a camera without triggers runs free anyway
        if (arv_camera_is_feature_available(camera, "TriggerMode", nullptr))
            arv_camera_clear_triggers(camera, &err);
        break;
    case Trigger::software:
        arv_camera_set_trigger(camera, "Software", &err);
        break;
    case Trigger::hardware:
        arv_camera_set_trigger(camera, d.triggerSource.c_str(), &err);
        break;
    }
    // One check covers all three branches, since only the branch taken can set err.
    if (err)
        return fail(s, e_device, "cannot set the camera's trigger: " + gerror_text(err));
    // The wanted scales match the applied ones, so acquire_start does not apply the geometry
    // again.
    s.wantBinX = s.wantBinY = m.binning;
    return apply_geometry(s, m.binning, m.binning);
}

// Fires one frame; it is called at the start and after each frame kept in the ring, unless a grab
// has just completed.
void software_trigger(State &s)
{
    if (s.openDevice->trigger != Trigger::software || !s.acquiring)
        return;
    GError *err = nullptr;
    arv_camera_software_trigger(s.openDevice->camera.get(), &err);
    g_clear_error(&err);
}

// Numbers one camera frame (lost when buffer is null) and keeps it in the ring.
void number_frame(State &s, ArvBuffer *buffer, bool whole)
{
    // seen counts every camera frame, lost ones included, so the skip is applied to the camera's
    // sequence: with skip 3, frames 0, 3, 6... are kept. Frames beyond a completed grab go back to
    // the stream.
    const long seen = s.seen++;
    const bool full = s.run == Run::grab && s.accounted >= s.count;
    if (full || seen % s.skip != 0) {
        give_back(s, buffer);
        return;
    }
    if (!whole) { // its data is of no use: back to the stream at once
        give_back(s, buffer);
        buffer = nullptr;
    }
    // An incomplete or lost frame still takes a number and a ring slot, so later numbers keep
    // matching the camera's order.
    s.held.push_back(Held{s.accounted++, buffer, whole});
    // The ring holds at most "GRAB DATA BUFFERS" frames; the oldest is dropped, and a later read
    // of its number answers e_overflow.
    while (s.held.size() > static_cast<std::size_t>(s.openDevice->buffers)) {
        give_back(s, s.held.front().buffer);
        s.held.pop_front();
    }
    if (s.run == Run::grab && s.accounted >= s.count)
        stop_camera(s);
    else
        software_trigger(s);
}

// A frame is usable only when it succeeded as an image of the configured size and format, with no
// horizontal padding and at least width x height x bytes of data; e.g. 640 x 480 Mono12 needs
// 614400 bytes.
bool is_whole(const State &s, ArvBuffer *b)
{
    if (arv_buffer_get_status(b) != ARV_BUFFER_STATUS_SUCCESS ||
        arv_buffer_get_payload_type(b) != ARV_BUFFER_PAYLOAD_TYPE_IMAGE)
        return false;
    if (arv_buffer_get_image_width(b) != s.frameWidth || arv_buffer_get_image_height(b) != s.frameHeight ||
        arv_buffer_get_image_pixel_format(b) != s.openMode->format->code)
        return false;
    gint px = 0, py = 0;
    arv_buffer_get_image_padding(b, &px, &py);
    std::size_t size = 0;
    const void *data = arv_buffer_get_image_data(b, &size);
    const std::size_t need = static_cast<std::size_t>(s.frameWidth) *
                             static_cast<std::size_t>(s.frameHeight) *
                             static_cast<std::size_t>(s.openMode->format->bytes);
    return data && px == 0 && size >= need;
}

// Files a delivered buffer, after the frames the camera sent that no buffer caught.
void file_buffer(State &s, ArvBuffer *b)
{
    // A frame Aravis stamped before this acquisition started belongs to the one before
    // (still in flight when it was stopped).
    const guint64 arrived = arv_buffer_get_system_timestamp(b);
    // startedAt is in nanoseconds like the buffer's system timestamp; a timestamp of 0 is
    // accepted.
    if (arrived != 0 && arrived < s.startedAt) {
        give_back(s, b);
        return;
    }
    const guint64 id = arv_buffer_get_frame_id(b);
    if (id == 0) { // no frame id (its first packet was lost): the next id's gap counts it
        give_back(s, b);
        return;
    }
    guint64 gap = 0;
    if (s.lastFrameId) {
        const guint64 last = *s.lastFrameId;
        // Example: last 10, id 13 gives a gap of 2. After a wrap, last 65534 and id 2 give (65535
        // - 65534) + (2 - 1) = 2, the frames 65535 and 1. Any other id not above last is dropped.
        if (id > last) {
            gap = id - last - 1;
        } else if (last > 0xF000 && id < 0x1000 && last <= 0xFFFF) {
            gap = (0xFFFF - last) + (id - 1); // 16-bit frame ids run from 1 to 65535
        } else {
            give_back(s, b); // an older frame, already counted lost
            return;
        }
        if (gap > 100000)
            gap = 0; // not a gap the stream left: the camera started again
    }
    // The missing frames are numbered before the delivered one, so numbers follow the camera's
    // order.
    s.lastFrameId = id;
    for (guint64 i = 0; i < gap; ++i)
        number_frame(s, nullptr, false);
    number_frame(s, b, is_whole(s, b));
}

// Takes the frames the stream has delivered; with wait_us above 0 waits (real time)
// up to that long for one.  True when one came.
bool pump(State &s, gint64 wait_us)
{
    // After the first buffer, everything already queued is drained without waiting. True means a
    // buffer was filed, not that a frame was kept (it may have been skipped or stale), so callers
    // loop on their own condition.
    ArvBuffer *b = wait_us > 0 ? arv_stream_timeout_pop_buffer(s.stream.get(), static_cast<guint64>(wait_us))
                               : arv_stream_try_pop_buffer(s.stream.get());
    if (!b)
        return false;
    file_buffer(s, b);
    while ((b = arv_stream_try_pop_buffer(s.stream.get())) != nullptr)
        file_buffer(s, b);
    return true;
}

// Waits for one more frame until the deadline; the failure is recorded.
int wait_frame(State &s, gint64 deadline, const std::string &what)
{
    // Each wait lasts at most 100 ms, so a lost camera is noticed within about that time; once the
    // camera has stopped (a completed grab) no frame can come, so this answers a timeout at once.
    for (;;) {
        if (s.openDevice->lost)
            return fail(s, e_device, "the camera at " + s.openDevice->address + " stopped answering");
        const gint64 now = g_get_monotonic_time();
        if (now >= deadline || !s.acquiring)
            return fail(s, e_timeout, "no " + what + " arrived in time");
        if (pump(s, std::min(deadline - now, wait_slice_us)))
            return 1;
    }
}

// The destination is the caller's address carried as an integer. Example: a 640-wide Mono16 frame
// has rows of 1280 bytes; the area x 10, y 5, width 100 starts at byte 5 x 1280 + 20 = 6420 and
// copies 200 bytes a row into tightly packed destination rows.
void copy_area(const State &s, const Held &h, const zd_read_request_t &r)
{
    std::size_t size = 0;
    const auto *src = static_cast<const uint8_t *>(arv_buffer_get_image_data(h.buffer, &size));
    auto *dest = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(r.destination));
    const std::size_t bpp = static_cast<std::size_t>(s.openMode->format->bytes);
    const std::size_t frameRow = static_cast<std::size_t>(s.frameWidth) * bpp;
    const std::size_t row = static_cast<std::size_t>(r.width) * bpp;
    const uint8_t *from =
        src + static_cast<std::size_t>(r.y) * frameRow + static_cast<std::size_t>(r.x) * bpp;
    // Rows as wide as the frame can only start at x 0 (the bounds check ensures this), so the area
    // is one contiguous block.
    if (row == frameRow) { // whole rows: one block
        std::memcpy(dest, from, row * static_cast<std::size_t>(r.height));
        return;
    }
    for (int y = 0; y < r.height; ++y)
        std::memcpy(dest + static_cast<std::size_t>(y) * row, from + static_cast<std::size_t>(y) * frameRow,
                    row);
}

} // namespace

// Any open device is closed first, so its stream and held frames are released before the new mode
// is configured; on a configuration failure it is closed again and the recorded error is answered.
int open_device(State &s)
{
    if (!s.device || !s.input || !s.mode)
        return fail(s, e_invalid_mode, "no device, input and mode selected");
    if (s.device->lost)
        return fail(s, e_device, "the camera at " + s.device->address + " stopped answering");
    close_device(s);
    s.openDevice = s.device;
    s.openMode = s.mode;
    s.skip = 1;
    if (!configure(s)) {
        const int error = s.error;
        const std::string text = s.text;
        close_device(s);
        return fail(s, error, text);
    }
    return 1;
}

// Acquisition is stopped while the stream still exists, so the held buffers are pushed back to it
// before the stream is dropped.
void close_device(State &s)
{
    if (!s.openDevice)
        return;
    acquire_stop(s);
    s.stream.reset();
    s.payload = 0;
    s.openDevice = nullptr;
    s.openMode = nullptr;
}

// The checks run before any state changes: a refused start leaves a running acquisition untouched,
// while an accepted one stops it first.
int acquire_start(State &s, const zd_start_request_t &r)
{
    if (!s.openDevice)
        return fail(s, e_device_closed, "the device is not open");
    if (r.mode == ZD_START_ONBOARD)
        return fail(s, e_unsupported, "the camera has no on-board processing");
    if (r.mode != ZD_START_GRAB && r.mode != ZD_START_LIVE)
        return fail(s, e_invalid_parameter, "start mode " + std::to_string(r.mode) + " is not 1, 2 or 4");
    if (r.mode == ZD_START_GRAB && r.count < 1)
        return fail(s, e_invalid_parameter, "a grab of " + std::to_string(r.count) + " frames");
    if (s.openDevice->lost)
        return fail(s, e_device, "the camera at " + s.openDevice->address + " stopped answering");
    acquire_stop(s);
    // The geometry is applied again only when the wanted data scales differ from those applied.
    if ((s.wantBinX != s.binX || s.wantBinY != s.binY) && !apply_geometry(s, s.wantBinX, s.wantBinY))
        return 0;
    flush_stream(s);
    s.run = r.mode == ZD_START_GRAB ? Run::grab : Run::live;
    s.count = r.mode == ZD_START_GRAB ? r.count : 0;
    s.accounted = s.seen = 0;
    s.lastLatest = -1;
    s.lastFrameId.reset();
    // Real time in microseconds, scaled to the nanoseconds Aravis stamps buffers with, so
    // file_buffer can drop frames from before this start.
    s.startedAt = static_cast<guint64>(g_get_real_time()) * 1000;
    GError *err = nullptr;
    arv_camera_start_acquisition(s.openDevice->camera.get(), &err);
    if (err) {
        // run is set back because the camera never started; acquiring is set only after a
        // successful start.
        s.run = Run::stopped;
        return fail(s, e_device, "the camera does not start: " + gerror_text(err));
    }
    s.acquiring = true;
    software_trigger(s);
    return 1;
}

void acquire_stop(State &s)
{
    if (!s.openDevice)
        return;
    stop_camera(s);
    release_held(s);
    s.run = Run::stopped;
}

int read_device(State &s, zd_read_request_t &r)
{
    if (!s.openDevice)
        return fail(s, e_device_closed, "the device is not open");
    if (r.type >= ZD_READ_ONBOARD_FIRST && r.type <= ZD_READ_ONBOARD_LAST)
        return fail(s, e_unsupported, "the camera has no on-board processing");
    if (r.type != ZD_READ_LATEST && r.type != ZD_READ_NUMBERED)
        return fail(s, e_invalid_parameter, "read type " + std::to_string(r.type) + " is not 2, 3 or 5 to 7");
    if (r.destination == 0 || r.zero != 0 || r.one != 1 || r.timeout < 0)
        return fail(s, e_invalid_parameter, "a malformed read request");
    // Written as x > frameWidth - width so that x + width cannot overflow; in a 640-wide frame an
    // area 100 wide may start at x 0 to 540.
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x > s.frameWidth - r.width ||
        r.y > s.frameHeight - r.height)
        return fail(s, e_invalid_parameter,
                    "the area lies outside the frame of " + std::to_string(s.frameWidth) + " x " +
                        std::to_string(s.frameHeight));
    if (s.run == Run::stopped)
        return fail(s, e_timeout, "no acquisition is running");
    // The timeout is in milliseconds; the deadline is in monotonic microseconds.
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(r.timeout) * 1000;
    const Held *h = nullptr;
    if (r.type == ZD_READ_NUMBERED) {
        const long n = r.frame;
        if (s.run != Run::grab || n < 0 || n >= s.count)
            return fail(s, e_invalid_parameter,
                        "frame " + std::to_string(n) + " is not one of the grab's " +
                            std::to_string(s.count));
        // The loop waits until frame n has been numbered, whether it arrived or not.
        while (n >= s.accounted)
            if (!wait_frame(s, deadline, "frame " + std::to_string(n)))
                return 0;
        if (s.held.empty() || n < s.held.front().number)
            return fail(s, e_overflow, "frame " + std::to_string(n) + " was overwritten by later frames");
        // The ring holds consecutive numbers: with 8 buffers and 20 frames numbered it holds 12 to
        // 19, so frame 15 is at index 3 and frame 10 answers e_overflow.
        h = &s.held[static_cast<std::size_t>(n - s.held.front().number)];
        if (!h->whole)
            return fail(s, e_missed_frame,
                        "frame " + std::to_string(n) + " arrived incomplete or not at all");
    } else {
        // Frames already delivered are taken first without waiting, so the newest one can be
        // chosen.
        pump(s, 0);
        // Live: a frame newer than the one handed over last; a grab: its latest frame.
        const long newer = s.run == Run::live ? s.lastLatest : -1;
        while (s.held.empty() || s.held.back().number <= newer)
            if (!wait_frame(s, deadline, "frame"))
                return 0;
        // The search goes from newest to oldest, among frames newer than the last one handed over,
        // for a usable frame.
        for (auto it = s.held.rbegin(); it != s.held.rend() && it->number > newer; ++it)
            if (it->whole) {
                h = &*it;
                break;
            }
        if (!h)
            return fail(s, e_missed_frame, "the latest frames arrived incomplete or not at all");
        // The newest number is recorded even when an older frame was copied, so the next live read
        // waits for a frame after it.
        s.lastLatest = s.held.back().number;
    }
    copy_area(s, *h, r);
    return 1;
}

} // namespace qx::gige
