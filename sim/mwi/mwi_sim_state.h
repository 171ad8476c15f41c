// The simulated motion controller's state, shared by the files of the simulation:
// the axes read from the stage file, the interferometer board, the injected faults,
// the event queue and the CAN callback thread.  Every library call takes the lock
// and brings the motions up to now first (SIM_BEGIN).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "motion/mwi_api.h"
#include "mwisim.h"

namespace qx::sim::mwisim {

constexpr int kAxes = 8;
constexpr int kLibraryAxes = 6;

// Library statuses the simulation answers itself.
constexpr int kAxisBusy = 12, kNoHome = 17, kAtLimit = 18, kKillSwitch = 21, kJoystick = 22, kComm = 256,
              kInactive = 267, kConfig = 268, kMissing = 278, kCorrupt = 279;

struct Axis {
    bool defined = false, active = false;
    char label = 0;
    int16_t node = -1;
    int16_t home_type = 0;
    double steps = 0, microsteps = 1, revs_per_unit = 0;
    float zero = 0, min = 0, max = 0;
    double accel = 0, velocity = 0;
    bool closed_loop = false, closed_loop_on = false, amp_fault = false;
    // motion
    double pos = 0, target = 0, from = 0;
    int64_t start_ns = 0, end_ns = 0;
    bool moving = false, homing = false, limit_hit = false;
    uint8_t home = 0;
    int home_fault = MWISIM_HOME_OK;
    bool joystick = false, joystick_stuck = false;
    uint8_t report = 1;
    uint16_t mode = 0;
    uint16_t error = 0;
    double pitch() const { return steps * microsteps * revs_per_unit; }
};

// The interferometer board behind the Dmi functions: a status word, two channels of
// 32-bit counts (each its set count, plus the followed axis's travel times the gain,
// plus the preset offset, modulo 2^32) and a capture buffer.
struct DmiBoard {
    uint32_t status = MWISIM_DMI_GOOD, afterReset = MWISIM_DMI_GOOD;
    std::array<uint32_t, 2> count{}, offset{};
    int axis = -1;     // the followed axis (-1: none)
    double gain = 0;   // board counts per axis count
    double origin = 0; // the axis position the counts were set at
    std::vector<int32_t> capture;
    uint32_t extra = 0; // delivered counts claimed beyond those asked for
    uint32_t lost = 0;  // counts a read of the buffer fails to deliver
};

struct Fault {
    int status;
    int times;
};

// The callbacks as the library declares them: the PDO's 8 data bytes are an array, the
// emergency's record (a 32-bit value and a byte) is passed by value.
struct EmcyRecord {
    uint32_t value;
    uint8_t byte;
};
using PdoCallback = void (*)(uint32_t cobId, uint32_t dataLength, const uint8_t data[8]);
using EmcyCallback = void (*)(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                              EmcyRecord record, uint8_t byte1);

struct Callbacks {
    PdoCallback pdo = nullptr;
    EmcyCallback emcy = nullptr;
};

struct Delivery {
    bool is_pdo;
    uint32_t a, b, c;
    uint8_t b0, b1, rbyte;
    uint32_t rvalue;
    std::array<uint8_t, 8> data;
};

struct Sim {
    std::mutex m;
    mwisim_time_fn time_fn = nullptr;
    void *time_ctx = nullptr;
    std::array<Axis, kAxes> axes{};
    bool open = false;
    intptr_t handle = 0;
    intptr_t next_handle = 0x4D10;
    std::string config_file;
    std::string error_text;
    bool null_text = false;
    std::map<std::string, Fault> faults;
    std::deque<std::array<int, 6>> events;
    bool reports = false;
    bool kill = false;
    int64_t home_ms = 1000;
    uint8_t align_view = 0;
    std::vector<std::string> calls;
    DmiBoard dmi;
    // the callback thread
    Callbacks cb;
    std::deque<Delivery> pending;
    bool delivering = false;
    bool stop_thread = false;
    int delivered = 0;
    std::condition_variable cv;
    std::thread thread;

    ~Sim() { stop_callbacks(); }
    void stop_callbacks()
    {
        std::unique_lock lock(m);
        cb = {};
        pending.clear();
        stop_thread = true;
        cv.notify_all();
        lock.unlock();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        lock.lock();
        stop_thread = false;
    }
};

Sim &sim();
int64_t now_ns(Sim &s);
// Brings every motion up to now.
void advance(Sim &s);
// The fault set for name, if any is due (counted down).
int injected(Sim &s, const char *name);
void record(Sim &s, const char *name, const std::string &args = {});
std::string fmt_double(double v);
int fail(Sim &s, int status, const std::string &text);
// Reads the stage file into s.axes; false, with the library's status, when refused.
bool read_stage(Sim &s, const std::string &path, int &status);
// The lock taken, the motions brought up to now.
Sim &lock_sim(std::unique_lock<std::mutex> &lock);
bool own(Sim &s, void *h);
// The checks of an axis call: open handle, library axis with a node.
int axis_call(Sim &s, void *h, int axis);
// The control file the environment names, at the first open after the start or a reset.
void read_control_file();

// Stops an axis where it stands.
void stop_axis(Axis &a);
// Makes the interferometer counts read now the set counts.
void dmi_rebase(Sim &s);

// Each part of the library fills its entries of the table.
void fill_motion_entries(mwi_table_t &t);
void fill_can_event_entries(mwi_table_t &t);
void fill_dmi_entries(mwi_table_t &t);

template <typename F> void with_axis(int axis, F f)
{
    Sim &s = sim();
    std::lock_guard lock(s.m);
    advance(s);
    if (axis >= 0 && axis < kAxes)
        f(s, s.axes[axis]);
}

} // namespace qx::sim::mwisim

#define SIM_BEGIN(name, args)                                                                                \
    std::unique_lock<std::mutex> lock;                                                                       \
    Sim &s = lock_sim(lock);                                                                                 \
    record(s, name, args);                                                                                   \
    if (int st = injected(s, name); st != 0)                                                                 \
        return st;
