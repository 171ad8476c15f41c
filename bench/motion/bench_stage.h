// A two-axis stage on a simulated controller, for the benchmarks that set the motion
// backend against its vendor library: the configuration written to a scratch file,
// the controller opened, both axes homed with joysticks off and in mode 1, all on a
// virtual clock so that pauses cost nothing.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "motion/motion_internal.h"
#include "platform/clock.h"
#include "qx/devthread.h"

namespace qx_bench {

inline int64_t now_ns(void *)
{
    return qx::platform::clock().now().count();
}

// Closes the system record's motion controller and frees its description, as a host
// does at its end.
inline void close_motion(sys_info_t &si)
{
    mc_close(&si, si.motionCtrlInfo);
    mc_release_info(si.motionCtrlInfo);
    u_free_hook(si.motionCtrlInfo);
    si.motionCtrlInfo = nullptr;
    dev_free_cntrl();
}

// What differs from one controller to the next.
struct Controller {
    const char *config; // the stage's configuration text
    const char *tag;    // in the scratch file's name
    int slot;           // the system record it uses
    const char *name;   // the controller's name for mc_init
    // Resets the simulation (the configuration is written at path) and points the
    // backend at its library.
    void (*prepare)(const char *path);
    void (*clear_calls)();
};

struct Stage {
    const Controller &c;
    qx::platform::VirtualClock clock;
    qx::platform::ScopedClock scoped{clock};
    std::string path;
    sys_info_t &si;
    bool ok = false;

    explicit Stage(const Controller &controller)
        : c(controller),
          path(std::string("/tmp/qx-bench-") + controller.tag + "-" + std::to_string(::getpid()) + ".cfg"),
          si(sysInfo[controller.slot])
    {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        std::fputs(c.config, f);
        std::fclose(f);
        c.prepare(path.c_str());
        dev_init_cntrl(1);
        si.motionCtrlInfo = static_cast<mc_info_t *>(u_calloc_hook(1, sizeof(mc_info_t)));
        si.motionCtrlInfo->handle = QX_INVALID_HANDLE;
        if (mc_init(&si, path.c_str(), c.name, 1, 0) != 0)
            return;
        mc_info_t *m = si.motionCtrlInfo;
        uint16_t axes[] = {0, 1};
        ok = mc_ops.home_multiple_axes(m, axes, 2, 0) == 0 && mc_ops.disable_joystick(m, MC_ALL_AXES) == 0 &&
             mc_ops.set_mode(m, 0, 1) == 0 && mc_ops.set_mode(m, 1, 1) == 0;
    }
    ~Stage()
    {
        close_motion(si);
        std::remove(path.c_str());
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // Lets the last moves end and forgets the call record.
    void rest()
    {
        clock.advance(std::chrono::seconds(1));
        c.clear_calls();
    }
};

// Times move(i) for i = 0, 1, ..., the stage at rest between them; a move that fails
// ends the run with what's name.
template <class Move>
void run_moves(benchmark::State &state, const Controller &c, const char *what, Move move)
{
    Stage s(c);
    if (!s.ok) {
        state.SkipWithError("set-up");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (!move(s, i++)) {
            state.SkipWithError(what);
            break;
        }
        state.PauseTiming();
        s.rest();
        state.ResumeTiming();
    }
}

// mc_points moving X and Y back and forth between two targets.
inline void points_two_axes(benchmark::State &state, const Controller &c)
{
    run_moves(state, c, "mc_points", [](Stage &s, int i) {
        const float v = (i & 1) ? 0.25f : -0.25f;
        float t[8] = {v, -v, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE, MC_NO_VALUE};
        return mc_points(s.si.motionCtrlInfo, t) == 0;
    });
}

} // namespace qx_bench
