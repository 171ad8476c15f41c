// The simulation's state: the one instance, its clock, the motions, and the checks
// every library call makes.
#include "mwi_sim_state.h"

#include "../control_text.h"

namespace qx::sim::mwisim {

Sim &sim()
{
    // A function-local static, so the process has one Sim, built on the first call; its destructor
    // stops the callback thread at exit.
    static Sim s;
    return s;
}

int64_t now_ns(Sim &s)
{
    return qx::sim::control_text::now_ns(s.time_fn, s.time_ctx);
}

void advance(Sim &s)
{
    const int64_t t = now_ns(s);
    for (Axis &a : s.axes) {
        if (a.homing) {
            // An endless search never finishes, and any other one waits until its end time; homing
            // is checked before ordinary motion, so a homing axis never interpolates.
            if (a.home_fault == MWISIM_HOME_ENDLESS || t < a.end_ns)
                continue;
            a.homing = false;
            a.moving = false;
            // A found home puts both actual and commanded position at 0; a failed search leaves
            // the axis where it stood and marks error kNoHome.
            if (a.home_fault == MWISIM_HOME_OK) {
                a.home = 1;
                a.pos = a.target = 0;
            } else {
                a.error = kNoHome;
            }
            continue;
        }
        if (!a.moving)
            continue;
        if (t >= a.end_ns) {
            a.pos = a.target;
            a.moving = false;
            if (a.limit_hit)
                a.error = kAtLimit;
            // Event code 1 is queued only when reporting is on both for the whole simulation and
            // for this axis.
            if (s.reports && a.report)
                s.events.push_back({1, 0, 0, 0, 0, 0});
        } else {
            // Linear interpolation by elapsed fraction: from 0 to 1000 over start 0 and end 100,
            // at t 25 f is 0.25 and pos 250.
            const double f = static_cast<double>(t - a.start_ns) / static_cast<double>(a.end_ns - a.start_ns);
            a.pos = a.from + (a.target - a.from) * f;
        }
    }
}

int injected(Sim &s, const char *name)
{
    auto it = s.faults.find(name);
    // times 0 means the fault is spent; a negative count is never decremented, so it fails every
    // call.
    if (it == s.faults.end() || it->second.times == 0)
        return 0;
    if (it->second.times > 0)
        --it->second.times;
    const int st = it->second.status;
    s.error_text = "simulated status " + std::to_string(st) + " in " + name;
    return st;
}

void record(Sim &s, const char *name, const std::string &args)
{
    // Entries read like "Move 0 16000", and just the name when there are no arguments.
    s.calls.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
}

std::string fmt_double(double v)
{
    char b[64];
    (void)std::snprintf(b, sizeof b, "%.10g", v); // any %.10g number fits
    return b;
}

int fail(Sim &s, int status, const std::string &text)
{
    s.error_text = text;
    return status;
}
Sim &lock_sim(std::unique_lock<std::mutex> &lock)
{
    Sim &s = sim();
    // The lock stays held by the caller's object until it leaves scope, so the motion update and
    // the whole call run under it.
    lock = std::unique_lock(s.m);
    advance(s);
    return s;
}

bool own(Sim &s, void *h)
{
    // A closed simulation refuses every handle.
    return s.open && reinterpret_cast<intptr_t>(h) == s.handle;
}

int axis_call(Sim &s, void *h, int axis)
{
    if (!own(s, h))
        return fail(s, kComm, "not connected");
    // Axes 6 and 7 are outside the library's range, and a node below 0 comes from MOTOR_NUM 0.
    if (axis < 0 || axis >= kLibraryAxes || !s.axes[axis].defined || s.axes[axis].node < 0)
        return fail(s, kInactive, "axis " + std::to_string(axis) + " not configured");
    return 0;
}

} // namespace qx::sim::mwisim
