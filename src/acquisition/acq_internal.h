// The acquisition manager's process-wide state: the loaded library and its function
// table, the live-display module, the cross-process lock, the frame-copy event and
// the one lock that serialises library calls; and the seams through which the CAN
// node layer and the instrument board layer take part.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/zoder_library.h"
#include "platform/named_lock.h"
#include "qx/acquisition.h"

namespace qx::acquisition {

struct Library {
    void *handle = nullptr;
#define QX_ZD_MEMBER(type, name) type name = nullptr;
    ZD_FUNCTION_LIST(QX_ZD_MEMBER)
#undef QX_ZD_MEMBER
};

struct LiveDisplay {
    void *handle = nullptr;
#define QX_LD_MEMBER(type, name) type name = nullptr;
    LD_FUNCTION_LIST(QX_LD_MEMBER)
#undef QX_LD_MEMBER
};

// Auto-reset event, initially signalled: one frame copy at a time.
class CopyEvent {
  public:
    void wait()
    {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return set_; });
        set_ = false;
    }
    void signal()
    {
        {
            std::lock_guard l(m_);
            set_ = true;
        }
        cv_.notify_one();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = true;
};

struct Manager {
    // Held for the whole of every operation that calls the library.
    std::recursive_mutex calls;
    Library lib;         // handle null: not loaded
    LiveDisplay display; // handle null: not loaded
    std::unique_ptr<platform::NamedLock> lock;
    std::shared_ptr<CopyEvent> copyEvent;
    int tm6705RateCode = -1;
    // What the loaded library was asked to acquire: whether a grab or the live view
    // was started, and the frames of the last grab (0: none).  pl_copy_frame answers
    // at once for a frame that no acquisition will deliver.
    bool acquisitionStarted = false;
    int lastGrabFrames = 0;
    // Nested holds resume the gain control once, at the outermost.  Taken before the
    // library lock, so counted on its own.
    std::atomic<int> agcHoldDepth{0};
};

Manager &manager();

// Where the libraries are looked for: empty (the default) means the loader's search
// path; tests point it at a folder of their own.
void set_library_dir(const std::string &dir);
// "ZoDer.dll", "C:\x\pulsaracq.dll" -> the platform's file name of the library
// ("lib<stem>.so", "<stem>.dll"), in the folder the name gives (a POSIX host keeps
// only a POSIX folder), else in the library folder when one is set.
std::string library_file(const std::string &moduleName);

// The id of the acquisition device that owns an input: the first device, in the
// table's order, that lists it; 0 for input 0 or an input no device lists.
int owning_device(const sb_acq_info_t &a, int input);

// The name of the cross-process lock.
inline constexpr const char *lock_name = "YNIDTGHVF";

// Calls into the CAN node layer and the instrument board that the acquisition
// needs.  They start as default_hooks(): the CAN node layer's calls and its AGC hold,
// and the JIF camera's integration and enable, which the board's command set does not
// carry (skipped with a message).  Tests may replace entries for one case; a null
// entry answers ERR_NOT_IMPLEMENTED (agc_hold and the zoom velocity: nothing to do).
struct Hooks {
    // Pause (on 1) or resume (on 0) the automatic gain control of a CAN system.  Never
    // called with the library lock held: the gain control's thread copies frames
    // under that lock, and a hold waits for the thread to end.
    void (*agc_hold)(sys_info_t *record, int on) = nullptr;
    int (*write_digital_outputs)(sys_info_t *record, int value) = nullptr;
    int (*write_sync_gen_rate)(sys_info_t *record, double rate) = nullptr;
    // Rewrites the bridge's configuration word with these bits set.
    int (*set_bridge_config_bits)(sys_info_t *record, unsigned bits) = nullptr;
    // Writes the zoom target velocity for the current settings when it differs
    // from the stored one.
    int (*update_zoom_velocity)(sys_info_t *record) = nullptr;
    int (*illumination_diode)(sys_info_t *record, int on) = nullptr;
    // Instrument board commands of the JIF camera.
    int (*jif_integration)(sys_info_t *record, int code) = nullptr;
    int (*jif_camera_enable)(sys_info_t *record, int on) = nullptr;
};
Hooks &hooks();
Hooks default_hooks();

// The library error number translated (and reported) by acq_last_error, or
// fallback when the library reports none.
int library_error(int fallback);

// True when the record's instrument is on the CAN board.
bool is_can_board(const sys_info_t *record);

} // namespace qx::acquisition
