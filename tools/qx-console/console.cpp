/*
 * Runs one instrument for the console behind a single worker thread that makes every library call.
 * Requests enter through call(), which queues a job and blocks until the worker has run it;
 * between jobs the worker ticks through live frames and periodic readings. Other threads see the
 * instrument only through the Snapshot s_ under sLock_, the JSON and picture builders, and the
 * line buffers filled by console_sink, which captures the library's printing. Errors are kept per
 * panel in s_.errors, with the job's recent messages as their detail. start must run before
 * power(true), and shutdown runs power_off and the closing calls as a last job before ending the
 * worker.
 */
#include "console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "motion/motion_internal.h"
#include "preview.h"
#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/common.h"
#include "qx/devthread.h"
#include "qx/motion.h"
#include "qx/position.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "ramp_plot.h"
#include "ramps/ramp_cfg_text.h"
#include "request_check.h"
#include "session.h"
#include "surface_fit.h"

namespace qx::tools::console {
namespace {

// Milliseconds of the steady clock, used only for intervals (live window, frame and reading
// pacing), so changes to the wall clock do not affect them.
long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The console's JSON texts are quoted as the request checks quote them.
std::string json_string(const std::string &s)
{
    return json_quote(s);
}

// JSON has no NaN or infinity, so those become null; other values use %.6g, e.g. 2.5 gives "2.5"
// and 1e10 gives "1e+10".
std::string num(double v)
{
    if (!std::isfinite(v))
        return "null";
    char b[40];
    (void)std::snprintf(b, sizeof b, "%.6g", v); // the buffer holds any %.6g number
    return b;
}

// The sink's lines: the link trace apart from the other messages.
struct Lines {
    std::mutex lock;
    std::deque<Console::Line> messages, trace;
    long seq = 0;
    std::string partial;
};
Lines &lines()
{
    // A function-local static is built on first use, so the sink works whenever the library
    // prints.
    static Lines l;
    return l;
}

int console_sink(const char *format, ...)
{
    // Text longer than the buffer is cut by vsnprintf; n is the length the whole text would have
    // had, and that is what is returned.
    char buf[2048];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    Lines &l = lines();
    std::lock_guard g(l.lock);
    l.partial += buf;
    std::size_t at;
    while ((at = l.partial.find('\n')) != std::string::npos) {
        std::string line = l.partial.substr(0, at);
        l.partial.erase(0, at + 1);
        // Lines beginning "trace " go to the trace list and all others to messages; each list
        // keeps its newest 2000 lines and drops the oldest.
        auto &to = line.rfind("trace ", 0) == 0 ? l.trace : l.messages;
        to.push_back({++l.seq, std::move(line)});
        if (to.size() > 2000)
            to.pop_front();
    }
    return n;
}

// The data file a ramp of the set was read from: a configuration's name ending in '*'
// stands for the PIFOC's id (SWLI and BTW ramps) or the system's serial number.  A
// ramp without points (a profile kept by the scanner's controller) has none.
std::string ramp_file(const sys_info_t &si, const rr_ramp_info_t &r)
{
    // A ramp without point data gets an empty file name.
    if (!r.data)
        return {};
    std::string name = r.name;
    if (name.empty() || name.back() != '*')
        return name;
    name.pop_back();
    // With name "cfg*" a PIFOC ramp becomes "cfg" plus the PIFOC id (id 12 gives "cfg12") and
    // keeps "cfg*" when there is no PIFOC; any other ramp type gets the system serial number
    // appended.
    if (qx::ramps::is_pifoc_type(r.hdr.rampType))
        return si.pifoc ? name + std::to_string(si.pifoc->id) : name + "*";
    return name + std::to_string(si.sysSerial);
}

// Appends the value's lowest `bytes` bytes, lowest first, as BMP fields require.
void put_le(std::string &o, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        o += static_cast<char>((v >> (8 * i)) & 0xffu);
}

// A frame as an 8-bit grey BMP: nothing to compress, so a live frame costs a copy
// whatever its size.  Rows run bottom-up, each padded to four bytes; the 256-entry
// palette is the grey ramp.
std::string grey_bmp(const std::vector<uint16_t> &pixels, int w, int h, int bits)
{
    // Each row is padded to a multiple of four bytes: width 10 gives rows of 12 bytes, two of them
    // zero padding.
    const uint32_t row = (static_cast<uint32_t>(w) + 3u) & ~3u;
    // Pixel data starts after the 14-byte file header, the 40-byte info header and the 1024-byte
    // palette, at byte 1078.
    const uint32_t offset = 14 + 40 + 256 * 4;
    const uint32_t size = offset + row * static_cast<uint32_t>(h);
    std::string o;
    o.reserve(size);
    o += "BM";
    put_le(o, size, 4);
    put_le(o, 0, 4);
    put_le(o, offset, 4);
    put_le(o, 40, 4); // the info header
    put_le(o, static_cast<uint32_t>(w), 4);
    // A positive height marks the rows as stored bottom-up, which is why the loop below starts at
    // row h-1.
    put_le(o, static_cast<uint32_t>(h), 4);
    put_le(o, 1, 2); // planes
    put_le(o, 8, 2); // bits a pixel
    put_le(o, 0, 4); // no compression
    put_le(o, row * static_cast<uint32_t>(h), 4);
    put_le(o, 2835, 4); // 72 dpi
    put_le(o, 2835, 4);
    put_le(o, 256, 4);
    put_le(o, 0, 4);
    for (uint32_t g = 0; g < 256; ++g)
        put_le(o, g | g << 8 | g << 16, 4);
    // full is the largest value for the bit depth; each pixel is clamped to it and scaled to
    // 0..255 with rounding: at 12 bits full is 4095, so 4095 gives 255 and 2048 gives
    // (2048*255+2047)/4095 = 128.
    const uint32_t full = (1u << std::clamp(bits, 1, 16)) - 1;
    for (int y = h - 1; y >= 0; --y) {
        const uint16_t *p = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x)
            o += static_cast<char>((std::min<uint32_t>(p[x], full) * 255u + full / 2) / full);
        o.append(row - static_cast<uint32_t>(w), '\0');
    }
    return o;
}

// The sequence number of the newest line in either list, taken as the starting mark of a job.
long last_line()
{
    Lines &l = lines();
    std::lock_guard g(l.lock);
    return l.seq;
}

// What the library printed after line `after` (its last three messages, "; " between
// them): the reason of a failure, for the panel beside the error's name.
std::string printed_since(long after)
{
    Lines &l = lines();
    std::lock_guard g(l.lock);
    std::vector<std::string> got;
    // Walks the messages newest first, stopping at the first line not newer than `after` or once
    // three are kept; inserting at the front restores their printed order, and empty lines are
    // skipped.
    for (auto it = l.messages.rbegin(); it != l.messages.rend() && it->seq > after && got.size() < 3; ++it)
        if (!it->text.empty())
            got.insert(got.begin(), it->text);
    std::string o;
    for (const std::string &t : got)
        o += (o.empty() ? "" : "; ") + t;
    return o;
}

// ok_json("\"stopped\":0") gives {"ok":true,"stopped":0}.
std::string ok_json(const std::string &extra = {})
{
    return "{\"ok\":true" + (extra.empty() ? std::string() : "," + extra) + "}";
}

} // namespace

void install_sink()
{
    // From here on the library's printing goes into the console's line lists.
    u_msg_sink = console_sink;
}

// In a simulated build the simulated instrument is built, each --camera command is applied (a
// rejected one throws before any thread exists), and its calibration file replaces the configured
// one; the worker starts last, after options_ is final.
Console::Console(const Options &o) : options_(o)
{
#if QX_CONSOLE_SIM
    if (o.sim) {
        sim_ =
            std::make_unique<qx::sim::SimInstrument>(qx::sim::SimInstrument::Options{*o.sim, false, false});
        sim_->attach_host();
        for (const std::string &command : o.camera)
            if (std::string why; !sim_->camera(command, why))
                throw std::runtime_error(std::string("--camera ").append(command).append(": ").append(why));
        options_.calFile = sim_->cal_file();
        s_.family = qx::sim::family_name(*o.sim);
        set_faults();
    }
#endif
    worker_ = std::thread([this] { run(); });
}

Console::~Console()
{
    // shutdown returns at once if it has already run, so the destructor is harmless after an
    // explicit shutdown.
    shutdown();
}

#if QX_CONSOLE_SIM
// Lists the fault names the state offers for the simulated family; "camera-timeout" is offered for
// every family and "wave-monitor-silent" only for kst.
void Console::set_faults()
{
    using F = qx::sim::SimFamily;
    const F f = *options_.sim;
    std::vector<std::string> &v = s_.faults;
    if (f == F::can)
        v = {"can-bridge-lost", "camera-timeout"};
    else if (f == F::tundra)
        v = {"scan-silence", "camera-timeout"};
    else
        v = {"scan-silence", "ramp-nak", "camera-timeout"};
    if (f == F::kst)
        v.push_back("wave-monitor-silent");
}
#endif

void Console::run()
{
    // Each round waits up to 5 ms for a job; a queued job always runs first, and ending_ stops the
    // loop only once the queue is empty, so jobs queued before shutdown still run. With no job the
    // round is a tick.
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock l(qLock_);
            qWake_.wait_for(l, std::chrono::milliseconds(5), [this] { return !queue_.empty() || ending_; });
            if (!queue_.empty()) {
                job = std::move(queue_.front());
                queue_.pop_front();
                queued_ = static_cast<int>(queue_.size());
            } else if (ending_) {
                return;
            }
        }
        if (job)
            job();
        else
            tick();
    }
}

// The job is wrapped in a packaged_task so the caller blocks on its future until the worker has
// run it; it must not be called from the worker itself, which would wait for a job that only it
// can run. jobStart_ marks the newest line so fail() reports only this job's messages, and every
// job gets the next command number.
Answer Console::call(std::function<Answer()> f, bool front)
{
    auto task = std::make_shared<std::packaged_task<Answer()>>([this, f = std::move(f)] {
        jobStart_ = last_line();
        long job = 0;
        {
            std::lock_guard g(sLock_);
            job = ++s_.commands;
        }
        Answer a = f();
        a.job = job;
        return a;
    });
    auto answer = task->get_future();
    {
        std::lock_guard l(qLock_);
        // Once closing has begun no job is queued: the caller gets 503 at once instead of a future
        // that would never be filled.
        if (ending_)
            return {503, "{\"error\":\"the console is closing\"}"};
        // front puts the job ahead of every job already waiting.
        if (front)
            queue_.push_front([task] { (*task)(); });
        else
            queue_.push_back([task] { (*task)(); });
        queued_ = static_cast<int>(queue_.size());
    }
    qWake_.notify_one();
    return answer.get();
}

Answer Console::start()
{
    return call([this] {
        sys_info_t *si = &sysInfo[0];
        // acqOpen_ and devThread_ are set only as each step succeeds, so shutdown closes just what
        // was opened.
        int rc = acq_mgrinit(0, options_.calFile.c_str(), nullptr);
        if (rc != 0)
            return fail("instrument", "open acquisition", rc);
        acqOpen_ = true;
        rc = dev_init_cntrl(1);
        if (rc != 0)
            return fail("instrument", "start device thread", rc);
        devThread_ = true;
        std::lock_guard g(sLock_);
        s_.system = sb_sys_type_name(si->sysType);
        s_.board = sb_instr_board_name(si->instrBdType);
        s_.camera = sb_camera_type_name(si->cameraType);
        return Answer{200, ok_json()};
    });
}

// Closes in order: stage, then position instrument, then power. Each step is guarded by its flag
// and clears it, so a second call closes nothing again; the shown state is cleared either way.
void Console::power_off()
{
    sys_info_t *si = &sysInfo[0];
    if (stageOpen_) {
        if (mc_info_t *m = si->motionCtrlInfo) {
            mc_close(si, m);
            mc_release_info(m);
            u_free_hook(m);
            si->motionCtrlInfo = nullptr;
        }
        stageOpen_ = false;
    }
    if (posOpen_) {
        // The close call must match the kind of position instrument that was opened; other kinds
        // have nothing to close here.
        switch (si->posInstrType) {
        case PI_QDI:
            pi_qdi_close(si);
            break;
        case PI_HEID:
            pi_heid_close(si);
            break;
        case PI_METRONICS:
            pi_metronics_close(si);
            break;
        default:
            break;
        }
        posOpen_ = false;
    }
    if (powered_) {
        const int rc = inst_off(si);
        powered_ = false;
        // powered_ is cleared before the result is checked, so a failed power-off is only recorded
        // as an instrument error and the rest of power_off still runs.
        if (rc != 0)
            fail("instrument", "power off", rc);
    }
    std::lock_guard g(sLock_);
    s_.powered = false;
    s_.axes.clear();
    s_.positionOpen = false;
    s_.ramps.clear();
    s_.loadedRamp = -1;
}

void Console::shutdown()
{
    {
        std::lock_guard l(qLock_);
        if (!worker_.joinable())
            return;
    }
    // The closing work runs as an ordinary job, so it runs on the worker after every earlier job;
    // ending_ is set only afterwards.
    call([this] {
        power_off();
        if (devThread_)
            dev_free_cntrl();
        devThread_ = false;
        if (acqOpen_)
            acq_mgrclose(&sysInfo[0]);
        acqOpen_ = false;
        return Answer{};
    });
    {
        std::lock_guard l(qLock_);
        ending_ = true;
    }
    qWake_.notify_one();
    worker_.join();
#if QX_CONSOLE_SIM
    // The simulated instrument is released only after the worker has joined, when no job can use
    // it any more.
    sim_.reset();
#endif
}

Answer Console::fail(const std::string &panel, const std::string &step, int code, const std::string &detail)
{
    // Without an explicit detail, the error carries up to three messages the library printed since
    // the job began.
    PanelError e{code, u_error_name(code), step, detail.empty() ? printed_since(jobStart_) : detail};
    {
        std::lock_guard g(sLock_);
        s_.errors[panel] = e;
    }
    // For example {"error":"<name>","code":<code>,"step":"power on","detail":"..."} with status
    // 409; the same error stays in s_.errors[panel] until ok(panel) clears it.
    return {409, "{\"error\":" + json_string(e.name) + ",\"code\":" + std::to_string(code) +
                     ",\"step\":" + json_string(step) + ",\"detail\":" + json_string(e.detail) + "}"};
}

void Console::ok(const std::string &panel)
{
    std::lock_guard g(sLock_);
    s_.errors.erase(panel);
}

Answer Console::power(bool on)
{
    sys_info_t *si = &sysInfo[0];
    // Powering needs both the acquisition and the device thread from start().
    if (!acqOpen_ || !devThread_)
        return fail("instrument", "power on", ERR_INST_POWER, "the acquisition is not open");
    if (!on) {
        power_off();
        ok("instrument");
        return {200, ok_json()};
    }
    if (powered_)
        return {200, ok_json()};
    // powered_ is set before inst_on so that power_off, which acts only when powered_ is set,
    // undoes a failed power-on.
    powered_ = true;
    int rc = inst_on(si);
    if (rc != 0) {
        Answer a = fail("instrument", "power on", rc);
        power_off();
        return a;
    }
    rc = inst_check_identity(si, 1);
    // A failed identity check returns with the instrument left powered and an instrument error
    // recorded.
    if (rc != 0)
        return fail("instrument", "identity", rc);
    // The ramp set is read only if none is known yet; failures of the ramps, position and stage
    // steps are recorded on their panels but do not stop power-on.
    if (si->numRamps <= 0 && (rc = rr_get_ramp_info(si)) != 0)
        fail("ramps", "ramp set", rc);
    if (si->posInstrType != PI_NONE) {
        rc = pi_dmiCtrl_initDmi(si, 0);
        if (rc == 0)
            posOpen_ = true;
        else
            fail("position", "open", rc);
    }
    if (si->motionCtrlFile[0] && si->motionCtrlFile[0][0]) {
        rc = mc_setup(si, 0);
        // A setup that succeeds without producing controller information is treated as no stage.
        if (rc == 0 && !si->motionCtrlInfo)
            rc = ERR_MC_NOT_AVAIL;
        if (rc == 0)
            stageOpen_ = true;
        else
            fail("stage", "set up", rc);
    }
    // Whether the light has automatic control: asking for it leaves the mode set.
    const int source = std::clamp(si->llcSource, 0, SB_NUM_LIGHT_SOURCES - 1);
    bool agc = false;
    // agc is reported only when switching automatic control on succeeds and sets the mode for the
    // clamped source; control is then switched off again.
    if (ac_llc_mode(si, 1) == 0) {
        agc = si->llcMode[source] != 0;
        ac_llc_mode(si, 0);
    }
    {
        std::lock_guard g(sLock_);
        s_.powered = true;
        s_.serial = si->sysSerial;
        s_.date = si->sysDate;
        s_.swVersion = si->instrSwVersion;
        s_.agcAvailable = agc;
        s_.lightTarget = si->llcTarget;
        s_.ramps.clear();
        for (int i = 0; i < si->numRamps; ++i) {
            const rr_ramp_info_t &r = si->rampInfo[i];
            s_.ramps.push_back({r.name, ramp_file(*si, r), static_cast<int>(r.hdr.nPoints),
                                static_cast<int>(r.hdr.nBuckets), static_cast<double>(r.hdr.cameraRate)});
        }
        s_.positionOpen = posOpen_;
        s_.axes.clear();
        // Only labelled, active axes are listed; a rotary label gets "deg", any other "in",
        // position starts at 0, the target starts as NaN (none pending) and homed copies the
        // controller's home flag.
        if (mc_info_t *m = si->motionCtrlInfo)
            for (int a = 0; a < MC_MAX_AXES; ++a)
                if (m->axis[a].label && m->axis[a].active)
                    s_.axes.push_back({m->axis[a].label, a, m->axis[a].min, m->axis[a].max,
                                       qx::motion::is_rotary_label(m->axis[a].label) ? "deg" : "in", 0,
                                       std::nan(""), m->axis[a].home != 0});
    }
    ok("instrument");
    refresh();
    return {200, ok_json()};
}

Answer Console::light_percent(double percent)
{
    sys_info_t *si = &sysInfo[0];
    if (!powered_)
        return fail("light", "set level", ERR_INST_POWER, "the instrument is off");
    const int rc = ac_llc_set_percent(si, static_cast<float>(percent), 1);
    if (rc != 0)
        return fail("light", "set level", rc);
    ok("light");
    refresh();
    return {200, ok_json()};
}

Answer Console::agc(bool on, int target)
{
    sys_info_t *si = &sysInfo[0];
    if (!powered_)
        return fail("light", "automatic control", ERR_INST_POWER, "the instrument is off");
    bool available = false;
    {
        std::lock_guard g(sLock_);
        available = s_.agcAvailable;
    }
    if (!available)
        return fail("light", "automatic control", ERR_NOT_IMPLEMENTED,
                    "this family has no automatic control");
    // The target is changed only when switching on; switching off keeps the last target.
    if (on)
        si->llcTarget = target;
    const int rc = ac_llc_mode(si, on ? 1 : 0);
    if (rc != 0)
        return fail("light", "automatic control", rc);
    {
        std::lock_guard g(sLock_);
        s_.lightTarget = si->llcTarget;
    }
    ok("light");
    refresh();
    return {200, ok_json()};
}

// A relative move adds to the pending target if there is one, else to the last read position:
// pending 2.0 plus 0.5 gives 2.5. Limits apply only when max > min, and an out-of-range target
// gets 400 with no panel error. For an axis not in the list the value is used as an absolute
// position.
Answer Console::move(int axis, double value, bool relative)
{
    sys_info_t *si = &sysInfo[0];
    mc_info_t *m = si->motionCtrlInfo;
    if (!stageOpen_ || !m)
        return fail("stage", "move", ERR_MC_NOT_AVAIL, "no stage (power on first)");
    double to = value;
    {
        std::lock_guard g(sLock_);
        for (Axis &a : s_.axes)
            if (a.index == axis) {
                if (relative)
                    to = (std::isnan(a.target) ? a.position : a.target) + value;
                if (a.max > a.min && (to < a.min || to > a.max))
                    return {400, "{\"error\":" +
                                     json_string(qx::tools::console::range_text(std::string(1, a.label), to,
                                                                                a.min, a.max)) +
                                     "}"};
                a.target = to;
            }
    }
    int rc = 0;
    // Homing homes every stage axis, not just the one asked for.
    if (!m->axis[axis].home)
        rc = mc_home_stage_axes(m); // a move needs the axis's home found
    if (rc == 0)
        rc = mc_move_axis_abs(m, static_cast<uint16_t>(axis), 0, to, 0);
    if (rc != 0)
        return fail("stage", "move", rc);
    ok("stage");
    return {200, ok_json()};
}

// A NaN target means none pending, so the next relative move starts from the read position.
void Console::forget_targets()
{
    std::lock_guard g(sLock_);
    for (Axis &a : s_.axes)
        a.target = std::nan("");
}

Answer Console::home()
{
    mc_info_t *m = sysInfo[0].motionCtrlInfo;
    if (!stageOpen_ || !m)
        return fail("stage", "home", ERR_MC_NOT_AVAIL, "no stage (power on first)");
    const int rc = mc_home_stage_axes(m);
    // Targets are forgotten even when homing fails, since positions are then unknown.
    forget_targets();
    if (rc != 0)
        return fail("stage", "home", rc);
    ok("stage");
    refresh();
    return {200, ok_json()};
}

// Without a stage, stop succeeds with 0 stopped. Otherwise every listed axis is told to stop, even
// after a failure; the first error is kept and every attempt is counted.
Answer Console::stop()
{
    mc_info_t *m = sysInfo[0].motionCtrlInfo;
    if (!stageOpen_ || !m)
        return {200, ok_json("\"stopped\":0")};
    int rc = 0, n = 0;
    std::vector<Axis> axes;
    {
        std::lock_guard g(sLock_);
        // The axis list is copied under the lock so the library calls below run without holding
        // sLock_.
        axes = s_.axes;
    }
    for (const Axis &a : axes) {
        const int r = mc_ops.stop ? mc_ops.stop(m, static_cast<uint16_t>(a.index)) : ERR_NOT_IMPLEMENTED;
        if (r != 0 && rc == 0)
            rc = r;
        ++n;
    }
    forget_targets();
    if (rc != 0)
        return fail("stage", "stop", rc);
    ok("stage");
    return {200, ok_json("\"stopped\":" + std::to_string(n))};
}

Answer Console::ramp_plot(int index)
{
    sys_info_t *si = &sysInfo[0];
    if (index >= si->numRamps)
        return {404, "{\"error\":\"no such ramp\"}"};
    const rr_ramp_info_t &r = si->rampInfo[index];
    std::vector<uint16_t> points;
    // A ramp without point data is plotted from an empty point list.
    if (r.data && r.hdr.nPoints > 0)
        points.assign(r.data, r.data + r.hdr.nPoints);
    return {200, qx::tools::check::ramp_svg(r.name, r.hdr, points), "image/svg+xml"};
}

Answer Console::ramp_load(int index)
{
    sys_info_t *si = &sysInfo[0];
    if (!powered_ || index >= si->numRamps)
        return fail("ramps", "load ramp", ERR_NO_RAMP_INFO, "no such ramp (power on first)");
    const int rc = rr_load_ramp(si, index);
    if (rc != 0)
        return fail("ramps", "load ramp", rc);
    {
        std::lock_guard g(sLock_);
        s_.loadedRamp = index;
    }
    ok("ramps");
    return {200, ok_json()};
}

Answer Console::ramp_start(int index)
{
    sys_info_t *si = &sysInfo[0];
    if (!powered_ || index >= si->numRamps)
        return fail("ramps", "start ramp", ERR_NO_RAMP_INFO, "no such ramp (power on first)");
    int loaded = -1;
    {
        std::lock_guard g(sLock_);
        loaded = s_.loadedRamp;
    }
    // The ramp is loaded first unless it is the loaded one; a failed load returns the load's own
    // answer.
    if (loaded != index) {
        Answer a = ramp_load(index);
        if (a.status != 200)
            return a;
    }
    int rc = rr_ramp_start_index(si, index);
    if (rc != 0)
        return fail("ramps", "start ramp", rc);
    // The ramp's frames are grabbed in step with it, as a measurement does.
    const int buckets = std::clamp(static_cast<int>(si->rampInfo[index].hdr.nBuckets), 1, 64);
    // grab_into leaves the "ramps" panel error for this method to clear, and does so only after
    // the wait below succeeds.
    Answer a = grab_into(buckets, "ramps");
    if (a.status != 200)
        return a;
    // The wait allows five seconds plus rampTime/1000: rampTime 2000 gives 7.
    rc = rr_wait_ramp_idle(si, 5.0 + si->rampInfo[index].rampTime / 1000.0);
    if (rc != 0)
        return fail("ramps", "wait ramp", rc);
    ok("ramps");
    return a;
}

Answer Console::grab_into(int frames, const std::string &panel)
{
    sys_info_t *si = &sysInfo[0];
    if (!powered_)
        return fail(panel, "grab frames", ERR_INST_POWER, "the instrument is off");
    // If the grab fails, the copy loop never runs and the error below is reported.
    int rc = pl_grab_frames(si, frames, 0);
    const sb_acq_view_t &view = si->acq.measView;
    const int w = view.width, h = view.height;
    // A mode index outside the mode table falls back to 8 bits.
    const int bits = view.modeIndex >= 0 && view.modeIndex < SB_ACQ_MAX_MODES
                         ? si->acq.modes[view.modeIndex].bitsPerPixel
                         : 8;
    std::vector<std::vector<uint16_t>> got;
    for (int n = 0; rc == 0 && n < frames; ++n) {
        std::vector<uint16_t> f(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        std::vector<uint8_t> raw(f.size() * 2);
        pl_frame_buffer_t b{0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h), raw.data(), 0};
        rc = pl_copy_frame(si, &b, n, 2.0);
        if (rc != 0)
            break;
        // Above 8 bits each pixel is two bytes copied as 16-bit values in machine order; at 8 bits
        // or fewer each byte is widened on its own.
        if (bits > 8)
            std::memcpy(f.data(), raw.data(), f.size() * 2);
        else
            for (std::size_t i = 0; i < f.size(); ++i)
                f[i] = raw[i];
        got.push_back(std::move(f));
    }
    if (rc != 0)
        return fail(panel, "grab frames", rc);
    // The previous grab is replaced only when every frame copied, so a failed grab keeps the old
    // frames available.
    grabbed_ = std::move(got);
    grabW_ = w;
    grabH_ = h;
    grabBits_ = bits;
    std::string info;
    if (grabbed_.size() >= 5) {
        const auto pm = qx::tools::session::phase_and_mask(grabbed_);
        const double wl = si->wavelengths[0].wavelength * 1e9;
        // The first wavelength is scaled by 1e9 to the nanometre figure passed to the fit, and
        // 632.8 is used when it is not positive.
        const auto fit = qx::tools::session::fit_surface(pm.phase, w, h, wl > 0 ? wl : 632.8, pm.mask);
        if (fit.ok)
            info = qx::tools::session::text(
                "five-step phase of the first five frames; fit: tilt %.3f x %.3f fringes, "
                "curvature %.3f fringes, step %.2f nm, residual %.2f nm RMS",
                fit.tiltX, fit.tiltY, fit.curvature, fit.stepNm, fit.residualRmsNm);
        else
            info = "five-step phase of the first five frames; too few pixels with fringes to fit";
    } else {
        info = "fewer than five frames: no phase";
    }
    {
        std::lock_guard g(sLock_);
        s_.grabFrames = static_cast<int>(grabbed_.size());
        s_.phaseInfo = info;
    }
    // A grab done for a ramp leaves the ramp panel's error to ramp_start.
    if (panel != "ramps")
        ok(panel);
    return {200,
            ok_json("\"frames\":" + std::to_string(grabbed_.size()) + ",\"phase\":" + json_string(info))};
}

Answer Console::grab(int frames)
{
    return grab_into(frames, "camera");
}

Answer Console::grab_frame(int index, bool png)
{
    // A negative index is not checked here.
    if (index >= static_cast<int>(grabbed_.size()))
        return {404, "{\"error\":\"no such frame in the last grab\"}"};
    const auto &f = grabbed_[static_cast<std::size_t>(index)];
    const std::string name = "frame" + std::to_string(index);
    if (png) {
        std::string p =
            qx::tools::session::png_encode(qx::tools::session::frame_picture(f, grabW_, grabH_, grabBits_));
        // An empty result from the encoder means the build has no PNG support, answered with 501.
        if (p.empty())
            return {501, "{\"error\":\"this build has no PNG encoder\"}"};
        return {200, std::move(p), "image/png", name + ".png"};
    }
    // Binary PGM: samples above 255 take two bytes, high byte first, so at 12 bits maxval is 4095
    // and each pixel is two bytes.
    const int maxv = (1 << std::clamp(grabBits_, 1, 16)) - 1;
    std::string out =
        "P5\n" + std::to_string(grabW_) + " " + std::to_string(grabH_) + "\n" + std::to_string(maxv) + "\n";
    for (const uint16_t v : f) {
        if (maxv > 255)
            out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xff);
    }
    return {200, std::move(out), "image/x-portable-graymap", name + ".pgm"};
}

#if QX_CONSOLE_SIM
Answer Console::fault(const std::string &kind)
{
    if (!sim_)
        return {400, "{\"error\":\"faults are for a simulated family (--sim)\"}"};
    std::string reply;
    try {
        // An exception from the simulator becomes an "error: ..." reply, so both kinds of failure
        // take the 409 path below.
        sim_->control(kind, reply);
    } catch (const std::exception &e) {
        reply = std::string("error: ") + e.what();
    }
    // Trailing newlines are stripped so the reply is quoted as one line.
    while (!reply.empty() && reply.back() == '\n')
        reply.pop_back();
    if (reply.rfind("error", 0) == 0)
        return {409, "{\"error\":" + json_string(reply) + "}"};
    return {200, ok_json()};
}

Answer Console::clear_faults()
{
    if (!sim_)
        return {400, "{\"error\":\"faults are for a simulated family (--sim)\"}"};
    sim_->clear_faults(); // every fault, an armed one that has not struck yet too
    {
        std::lock_guard g(sLock_);
        s_.errors.erase("faults");
    }
    return {200, ok_json()};
}
#else
Answer Console::fault(const std::string &)
{
    return {400, "{\"error\":\"faults are for a simulated family (--sim)\"}"};
}

Answer Console::clear_faults()
{
    return {400, "{\"error\":\"faults are for a simulated family (--sim)\"}"};
}
#endif

void Console::want_live()
{
    // Keeps live frames coming for two more seconds; a watcher must keep calling to keep them
    // coming.
    liveUntil_ = now_ms() + 2000;
}

// Between jobs the worker does one thing at a time (a live frame when due, else the
// next reading of the light, the position instrument or one axis), so a queued job,
// a stop above all, waits for one library call at most.
void Console::tick()
{
    // Resetting jobStart_ makes a failure found by a tick report only messages printed since this
    // tick began.
    jobStart_ = last_line();
    const long long t = now_ms();
    // While the live window is open, a frame is taken at most every 30 ms; otherwise one item is
    // read at most every 10 ms, rotating through nextRead_.
    if (powered_ && t < liveUntil_ && t - lastFrame_ >= 30) {
        lastFrame_ = t;
        grab_live();
        return;
    }
    if (t - lastRead_ < 10)
        return;
    lastRead_ = t;
    refresh(nextRead_++);
}

// Items are 0 for the light, 1 for the position instrument and 2 onward for each listed axis. A
// negative item reads everything; otherwise it wraps, e.g. with 3 axes there are 5 items and 7
// reads item 2, the first axis.
void Console::refresh(int item)
{
    if (!powered_)
        return;
    sys_info_t *si = &sysInfo[0];
    std::vector<int> axes;
    {
        std::lock_guard g(sLock_);
        for (const Axis &a : s_.axes)
            axes.push_back(a.index);
    }
    const int items = 2 + static_cast<int>(axes.size());
    if (item >= 0)
        item %= items;
    for (int k = 0; k < items; ++k) {
        if (item >= 0 && k != item)
            continue;
        if (k == 0) {
            int level = 0, mode = 0;
            float percent = 0;
            const bool lightOk = ac_llc_read_mode(si, &level, &mode) == 0;
            // The percent is stored even when reading the mode failed; level and mode keep their
            // old values then.
            ac_llc_get_percent(si, &percent);
            std::lock_guard g(sLock_);
            if (lightOk) {
                s_.lightLevel = level;
                s_.lightMode = mode;
            }
            s_.lightPercent = percent;
        } else if (k == 1) {
            // A position instrument's reading can take a good part of a second: once
            // a second at most, when read in turn.
            double mm = 0;
            const long long t = now_ms();
            // The once-a-second limit applies only when reading in turn; a full refresh always
            // reads the position.
            if (item >= 0 && t - lastPosition_ < 1000)
                continue;
            lastPosition_ = t;
            if (posOpen_ && pi_dmiCtrl_getPos(si, PI_UNIT_MILLIMETER, &mm) == 0) {
                std::lock_guard g(sLock_);
                s_.positionMm = mm;
            }
        } else if (mc_info_t *m = si->motionCtrlInfo; stageOpen_ && m) {
            const int a = axes[static_cast<std::size_t>(k - 2)];
            float p = 0;
            // Only a homed axis is read, and a good reading also marks it homed in the state.
            if (m->axis[a].home && mc_get_pos(m, static_cast<uint16_t>(a), &p) == 0) {
                std::lock_guard g(sLock_);
                for (Axis &x : s_.axes)
                    if (x.index == a) {
                        x.position = p;
                        x.homed = true;
                    }
            }
        }
    }
}

void Console::grab_live()
{
    sys_info_t *si = &sysInfo[0];
    int rc = pl_grab_frames(si, 1, 0);
    const sb_acq_view_t &view = si->acq.measView;
    const int w = view.width, h = view.height;
    const int bits = view.modeIndex >= 0 && view.modeIndex < SB_ACQ_MAX_MODES
                         ? si->acq.modes[view.modeIndex].bitsPerPixel
                         : 8;
    std::vector<uint16_t> f(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<uint8_t> raw(f.size() * 2);
    if (rc == 0) {
        pl_frame_buffer_t b{0, 0, static_cast<uint16_t>(w), static_cast<uint16_t>(h), raw.data(), 0};
        rc = pl_copy_frame(si, &b, 0, 2.0);
    }
    if (rc != 0) {
        fail("camera", "live frame", rc);
        return;
    }
    if (bits > 8)
        std::memcpy(f.data(), raw.data(), f.size() * 2);
    else
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = raw[i];
    // full is the saturation value: at 12 bits 4095, and a pixel at or above it counts as
    // saturated.
    const int full = (1 << std::clamp(bits, 1, 16)) - 1;
    std::vector<int> hist(64, 0);
    double sum = 0;
    std::size_t sat = 0;
    for (const uint16_t v : f) {
        sum += v;
        sat += v >= full;
        // 64 bins of equal width: bin = v*64/(full+1), so at 12 bits 4095 lands in bin 63 and 2048
        // in bin 32.
        ++hist[static_cast<std::size_t>(std::min(63, v * 64 / (full + 1)))];
    }
    std::lock_guard g(sLock_);
    s_.errors.erase("camera");
    s_.width = w;
    s_.height = h;
    s_.bits = bits;
    s_.mean = f.empty() ? 0 : sum / static_cast<double>(f.size());
    s_.saturated = f.empty() ? 0 : static_cast<double>(sat) / static_cast<double>(f.size());
    s_.histogram = std::move(hist);
    s_.frame = std::move(f);
    ++s_.frameSeq;
    // frameSeq is raised and waiters in live_bmp are woken while sLock_ is still held.
    frameCv_.notify_all();
}

Snapshot Console::snapshot() const
{
    std::lock_guard g(sLock_);
    return s_;
}

// Waits up to one second for a frame newer than `after` and returns an empty string if none came
// or no frame exists. Only the frame fields are copied under the lock; the BMP is built after it
// is released, and *seq receives the frame's number for the next call.
std::string Console::live_bmp(long after, long *seq) const
{
    Snapshot s;
    {
        std::unique_lock g(sLock_);
        // A watcher waits here (an HTTP thread, never the worker) for the next frame.
        frameCv_.wait_for(g, std::chrono::seconds(1), [&] { return s_.frameSeq > after; });
        if (s_.frame.empty() || s_.frameSeq <= after)
            return {};
        s.frame = s_.frame;
        s.width = s_.width;
        s.height = s_.height;
        s.bits = s_.bits;
        s.frameSeq = s_.frameSeq;
    }
    if (seq)
        *seq = s.frameSeq;
    return grey_bmp(s.frame, s.width, s.height, s.bits);
}

std::string Console::state_json() const
{
    std::lock_guard g(sLock_);
    const Snapshot &s = s_;
    // The whole state is written under sLock_, so one answer reflects a single moment; queued_ is
    // read as an atomic.
    std::string o = "{";
    o += "\"family\":" + json_string(s.family) + ",\"system\":" + json_string(s.system) +
         ",\"board\":" + json_string(s.board) + ",\"camera\":" + json_string(s.camera);
    o += ",\"powered\":" + std::string(s.powered ? "true" : "false");
    o += ",\"identity\":{\"serial\":" + std::to_string(s.serial) + ",\"date\":" + std::to_string(s.date) +
         ",\"software\":" + std::to_string(s.swVersion) + "}";
    o += ",\"light\":{\"level\":" + std::to_string(s.lightLevel) + ",\"percent\":" + num(s.lightPercent) +
         ",\"mode\":" + std::to_string(s.lightMode) + ",\"target\":" + std::to_string(s.lightTarget) +
         ",\"agc\":" + (s.agcAvailable ? "true" : "false") + "}";
    o += ",\"axes\":[";
    for (std::size_t i = 0; i < s.axes.size(); ++i) {
        const Axis &a = s.axes[i];
        o += std::string(i ? "," : "") + "{\"label\":\"" + a.label + "\",\"position\":" + num(a.position) +
             ",\"min\":" + num(a.min) + ",\"max\":" + num(a.max) + ",\"units\":" + json_string(a.units) +
             ",\"homed\":" + (a.homed ? "true" : "false") + "}";
    }
    o += "],\"position\":" + (s.positionOpen ? num(s.positionMm) : std::string("null"));
    o += ",\"ramps\":[";
    for (std::size_t i = 0; i < s.ramps.size(); ++i) {
        const auto &r = s.ramps[i];
        o += std::string(i ? "," : "") + "{\"name\":" + json_string(r.name) +
             ",\"file\":" + json_string(r.file) + ",\"points\":" + std::to_string(r.points) +
             ",\"buckets\":" + std::to_string(r.buckets) + ",\"rate\":" + num(r.rate) + "}";
    }
    o += "],\"loadedRamp\":" + std::to_string(s.loadedRamp);
    o += ",\"camera_live\":{\"seq\":" + std::to_string(s.frameSeq) + ",\"width\":" + std::to_string(s.width) +
         ",\"height\":" + std::to_string(s.height) + ",\"bits\":" + std::to_string(s.bits) +
         ",\"mean\":" + num(s.mean) + ",\"saturated\":" + num(s.saturated) + ",\"histogram\":[";
    for (std::size_t i = 0; i < s.histogram.size(); ++i)
        o += std::string(i ? "," : "") + std::to_string(s.histogram[i]);
    o += "]},\"grab\":{\"frames\":" + std::to_string(s.grabFrames) +
         ",\"phase\":" + json_string(s.phaseInfo) + "}";
    o += ",\"errors\":{";
    bool first = true;
    for (const auto &[panel, e] : s.errors) {
        o += std::string(first ? "" : ",") + json_string(panel) + ":{\"error\":" + json_string(e.name) +
             ",\"code\":" + std::to_string(e.code) + ",\"step\":" + json_string(e.step) +
             ",\"detail\":" + json_string(e.detail) + "}";
        first = false;
    }
    o += "},\"faults\":[";
    for (std::size_t i = 0; i < s.faults.size(); ++i)
        o += std::string(i ? "," : "") + json_string(s.faults[i]);
    o += "],\"commands\":" + std::to_string(s.commands) + ",\"queued\":" + std::to_string(queued_.load()) +
         "}";
    return o;
}

std::vector<Console::Line> Console::messages(long after, std::size_t max) const
{
    Lines &l = lines();
    std::lock_guard g(l.lock);
    std::vector<Line> out;
    for (const Line &x : l.messages)
        if (x.seq > after)
            out.push_back(x);
    // Keeps the newest max lines: with 10 newer lines and max 4, the last four are returned.
    if (out.size() > max)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(max));
    return out;
}

std::vector<Console::Line> Console::trace(long after, const std::string &filter, std::size_t max) const
{
    Lines &l = lines();
    std::lock_guard g(l.lock);
    std::vector<Line> out;
    for (const Line &x : l.trace)
        if (x.seq > after && (filter.empty() || x.text.find(filter) != std::string::npos))
            out.push_back(x);
    if (out.size() > max)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(max));
    return out;
}

} // namespace qx::tools::console
