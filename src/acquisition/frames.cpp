// Grabbing frames and copying them into host buffers; on-board processing.  Every
// request block is built per call, so a thread copying beside the host never sees
// another caller's destination.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "acquisition/views_internal.h"
#include "platform/c_entry.h"

using namespace qx::acquisition;

// Handle for an on-board start running on its own thread. pl_onboard_wait joins the thread,
// returns its result and deletes the handle, so each handle is waited on exactly once.
struct pl_onboard_thread_t {
    std::thread thread;
    int result = 0;
};

namespace {

// Reads a frame into the buffer; the library lock is taken here.
int read_frame(sys_info_t *r, const char *op, const pl_frame_buffer_t *b, int type, int frame, int timeoutMs)
{
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    // The request is built on the stack for each call, so concurrent callers never share a
    // destination. The library writes the frame region given by x, y, width and height straight
    // into b->data.
    zd_read_request_t req{};
    req.type = type;
    req.frame = frame;
    req.timeout = timeoutMs;
    req.x = b->x;
    req.y = b->y;
    req.width = b->width;
    req.height = b->height;
    req.one = 1;
    req.destination = reinterpret_cast<uintptr_t>(b->data);
    if (lib->ReadDevice(&req))
        return 0;
    u_msg_sink("%s: error reading device\n", op);
    // Falls back to ERR_ACQ_READ when the library reports no error of its own. On a timeout with a
    // CAN board, the hook ORs bit 0x2000 into the bridge config. The hook's result is ignored and
    // the timeout is still returned.
    const int rc = library_error(ERR_ACQ_READ);
    if (rc == ERR_ACQ_TIMEOUT && is_can_board(r) && hooks().set_bridge_config_bits)
        hooks().set_bridge_config_bits(r, 0x2000);
    return rc;
}

// The request is taken by value, so a thread started by pl_start_onboard works on its own copy.
// The lock is held only for the library call.
int start_onboard(zd_start_request_t req)
{
    static const char op[] = "pl_start_onboard";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    return lib->AcquireStart(&req) ? 0 : library_error(ERR_INVALID_PARAM);
}

} // namespace

// Starts a grab of count frames on the open input, with the library lock held throughout,
// including during pl_mode_setup. On a JIF board, the mode's measurement integration period is
// written to the device and passed, divided by 1000, to program_jif_integration. A period that
// cannot be read only prints a message, and the grab goes on. On success, the manager records that
// acquisition started and the frame count; pl_copy_frame relies on both.
int pl_grab_frames(sys_info_t *r, int count, int value)
try {
    static const char op[] = "pl_grab_frames";
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (!r)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (r->acq.openInput == 0) {
        u_msg_sink("%s: acquisition device not open for grabbing\n", op);
        return ERR_ACQ_DEVICE_CLOSE;
    }
    int rc = pl_mode_setup(r, 0);
    if (rc != 0)
        return rc;
    if (r->instrBdType == SB_BD_JIF) {
        double p = 0;
        if (lib->AcqInputModeQuery("MEAS INTEGRATION PERIOD", &p) && p != 0 && std::isfinite(p)) {
            if (!set_value(lib->AcqDeviceSet, "INTEGRATION PERIOD", p))
                return library_error(ERR_INVALID_PARAM);
            if ((rc = program_jif_integration(r, p / 1000)) != 0) {
                u_msg_sink("%s: %s\n", op, u_error_name(rc));
                return rc;
            }
        } else {
            u_msg_sink("%s: integration period cannot be set\n", op);
        }
    }
    zd_start_request_t start{};
    start.mode = ZD_START_GRAB;
    start.count = count;
    start.value = value;
    if (!lib->AcquireStart(&start))
        return library_error(ERR_INVALID_PARAM);
    m.acquisitionStarted = true;
    m.lastGrabFrames = count;
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

// Copies the latest frame using a 1000 ms timeout, serialised by the copy event. The event is
// fetched under the lock and held by shared_ptr, so a concurrent acq_mgrclose that resets it
// cannot free it during the wait. The signal follows the read whatever its result, including for a
// null buffer. A copyCount of 2 or more is refused.
int pl_copy_fb(sys_info_t *r, const pl_frame_buffer_t *b)
try {
    static const char op[] = "pl_copy_fb";
    std::shared_ptr<CopyEvent> event;
    {
        Manager &m = manager();
        std::lock_guard l(m.calls);
        if (!loaded_library(op) || !m.copyEvent)
            return ERR_ACQ_DEVICE_CLOSE;
        event = m.copyEvent;
    }
    event->wait();
    int rc;
    if (!b) {
        rc = ERR_INVALID_PARAM;
    } else if (b->copyCount < 2) {
        rc = read_frame(r, op, b, ZD_READ_LATEST, 0, 1000);
    } else {
        u_msg_sink("%s: only one frame copy allowed\n", op);
        rc = ERR_PARAM_OUT_OF_RANGE;
    }
    event->signal();
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// A frameNumber of -1 means the latest frame; 0 and up means a numbered frame of the last grab.
// The timeout is in seconds and becomes whole milliseconds, so 2.0 gives 2000; the value must fit
// an int.
int pl_copy_frame(sys_info_t *r, const pl_frame_buffer_t *b, int frameNumber, double timeout)
try {
    static const char op[] = "pl_copy_frame";
    if (frameNumber < -1) {
        u_msg_sink("%s: invalid frame number = %d\n", op, frameNumber);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    const double ms = timeout * 1000;
    if (!std::isfinite(ms) || ms < 0 || ms > INT_MAX)
        return ERR_PARAM_OUT_OF_RANGE;
    if (!b)
        return ERR_INVALID_PARAM;
    {
        // A frame no acquisition will deliver: the answer the time-out would give,
        // without the wait.
        Manager &m = manager();
        std::lock_guard l(m.calls);
        // These early answers apply only with a library loaded and no live view running. Example:
        // after a grab of 5 frames, frame 5 returns ERR_ACQ_TIMEOUT at once, while frame 4 goes to
        // the device.
        const bool live = r && r->acq.liveRunning;
        if (m.lib.handle && !live) {
            if (frameNumber == -1 && !m.acquisitionStarted) {
                u_msg_sink("%s: no latest frame: no grab or live view was started\n", op);
                return ERR_ACQ_TIMEOUT;
            }
            if (frameNumber >= 0 && m.lastGrabFrames == 0) {
                u_msg_sink("%s: frame %d was not grabbed: no grab was started\n", op, frameNumber);
                return ERR_ACQ_TIMEOUT;
            }
            if (frameNumber >= m.lastGrabFrames && m.lastGrabFrames > 0) {
                u_msg_sink("%s: frame %d was not grabbed: the last grab took %d frames\n", op, frameNumber,
                           m.lastGrabFrames);
                return ERR_ACQ_TIMEOUT;
            }
        }
    }
    return read_frame(r, op, b, frameNumber == -1 ? ZD_READ_LATEST : ZD_READ_NUMBERED,
                      frameNumber == -1 ? 0 : frameNumber, static_cast<int>(ms));
} catch (...) {
    return qx::c_entry_failed();
}

// Starts on-board processing over the given region, passing argument as the request count. It is
// refused while start-up recorded onboardProc as 0. With no thread pointer, it runs inline and
// returns the library's result. Otherwise it returns 0 at once and the real result comes from
// pl_onboard_wait.
int pl_start_onboard(int x, int y, int width, int height, int argument, pl_onboard_thread_t **thread)
try {
    if (onboardProc == 0)
        return ERR_INVALID_PARAM;
    zd_start_request_t req{};
    req.mode = ZD_START_ONBOARD;
    req.count = argument;
    req.x = x;
    req.y = y;
    req.width = width;
    req.height = height;
    if (!thread)
        return start_onboard(req);
    auto t = std::make_unique<pl_onboard_thread_t>();
    pl_onboard_thread_t *raw = t.get();
    // The raw pointer stays valid in the thread because ownership passes to the caller, and
    // pl_onboard_wait reclaims it only after the join.
    raw->thread = std::thread([raw, req] { raw->result = start_onboard(req); });
    *thread = t.release();
    return 0;
} catch (...) {
    return qx::c_entry_failed();
}

int pl_onboard_wait(pl_onboard_thread_t *thread)
try {
    if (!thread)
        return ERR_INVALID_PARAM;
    // Ownership is taken here, so the handle is deleted on return and the caller must not use it
    // again.
    std::unique_ptr<pl_onboard_thread_t> t(thread);
    if (t->thread.joinable())
        t->thread.join();
    return t->result;
} catch (...) {
    return qx::c_entry_failed();
}

int pl_read_onboard_result(void *request)
try {
    static const char op[] = "pl_read_onboard_result";
    if (!request)
        return ERR_INVALID_PARAM;
    // The caller's block itself goes to the library, which may write into it.
    auto *req = static_cast<zd_read_request_t *>(request);
    // Only on-board read types are accepted, so ordinary frame reads cannot go through this entry.
    if (req->type < ZD_READ_ONBOARD_FIRST || req->type > ZD_READ_ONBOARD_LAST)
        return ERR_INVALID_PARAM;
    Manager &m = manager();
    std::lock_guard l(m.calls);
    Library *lib = loaded_library(op);
    if (!lib)
        return ERR_ACQ_DEVICE_CLOSE;
    if (lib->ReadDevice(req))
        return 0;
    u_msg_sink("%s: error reading device\n", op);
    return library_error(ERR_ACQ_READ);
} catch (...) {
    return qx::c_entry_failed();
}
