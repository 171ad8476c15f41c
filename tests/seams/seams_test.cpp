// Every table through which one subsystem calls another is filled by the library
// itself: none of its entries is empty, and none answers ERR_NOT_IMPLEMENTED, with no
// test fixture installed (this executable links nothing of the tests' support code).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acquisition/acq_internal.h"
#include "devices/can/can_seams.h"
#include "devices/serial/llc_seams.h"
#include "devices/serial/uz_link.h"
#include "devices/tundra/tundra_seams.h"
#include "devthread/devthread.h"
#include "light/agc_frames.h"
#include "light/light_paths.h"
#include "motion/homing_seams.h"
#include "motion/motion_internal.h"
#include "position/can_seams.h"
#include "position/ktx_seams.h"
#include "position/pos_drivers.h"
#include "power/power_on_table.h"
#include "qx/common.h"
#include "ramps/board_slots.h"
#include "ramps/ramp_hooks.h"

namespace {

// A record reset as the library resets it, on the board and system given.
std::unique_ptr<sys_info_t> record(int board, int system = 0)
{
    auto r = std::make_unique<sys_info_t>();
    std::memset(r.get(), 0, sizeof(sys_info_t));
    sb_resetCal(r.get());
    r->instrBdType = board;
    r->sysType = system;
    return r;
}

struct Entry {
    std::string name;
    bool filled;
    // Calls the entry on a record of its own path; null where a call would need the
    // hardware (the entry is then only required to be there).
    std::function<int()> call;
};

template <class F> Entry entry(const std::string &name, F *f, std::function<int()> call = {})
{
    return Entry{name, f != nullptr, f != nullptr ? std::move(call) : std::function<int()>{}};
}

std::vector<Entry> every_entry()
{
    using namespace qx;
    static auto none = record(0);
    static auto tundra = record(SB_BD_TUNDRA, SB_SYS_RDX25);
    static auto jif = record(SB_BD_JIF);
    std::vector<Entry> e;
// An entry that is only required to be there.
#define QX_FILLED(table, object, member) e.push_back(entry(table "." #member, object.member))

    const ramps::BoardSlotOps &slots = ramps::board_slot_ops();
    uint8_t ids[ramps::board_slot_count] = {};
    e.push_back(
        entry("board_slot_ops.request", slots.request, [&] { return slots.request(none.get(), ids); }));
    e.push_back(entry("board_slot_ops.remove", slots.remove, [&] { return slots.remove(none.get(), 0); }));

    const ramps::RampHooks &rh = ramps::ramp_hooks();
    static const uint16_t points[2] = {0, 1};
    static rr_ramp_info_t ramp{};
    e.push_back(entry("ramp_hooks.tundra_load", rh.tundra_load,
                      [&] { return rh.tundra_load(tundra.get(), 0, 1, 1, 2, points); }));
    e.push_back(
        entry("ramp_hooks.tundra_start", rh.tundra_start, [&] { return rh.tundra_start(tundra.get(), 0); }));
    e.push_back(entry("ramp_hooks.tundra_idle", rh.tundra_idle, [&] {
        int idle = 0;
        return rh.tundra_idle(tundra.get(), &idle);
    }));
    e.push_back(entry("ramp_hooks.wave_monitor_gain", rh.wave_monitor_gain,
                      [&] { return rh.wave_monitor_gain(none.get(), &ramp, 1); }));

    const acquisition::Hooks &ah = acquisition::hooks();
    QX_FILLED("acquisition", ah, agc_hold);
    e.push_back(entry("acquisition.write_digital_outputs", ah.write_digital_outputs,
                      [&] { return ah.write_digital_outputs(none.get(), 0); }));
    e.push_back(entry("acquisition.write_sync_gen_rate", ah.write_sync_gen_rate,
                      [&] { return ah.write_sync_gen_rate(none.get(), 30); }));
    e.push_back(entry("acquisition.set_bridge_config_bits", ah.set_bridge_config_bits,
                      [&] { return ah.set_bridge_config_bits(none.get(), 0x2000); }));
    e.push_back(entry("acquisition.update_zoom_velocity", ah.update_zoom_velocity,
                      [&] { return ah.update_zoom_velocity(none.get()); }));
    e.push_back(entry("acquisition.illumination_diode", ah.illumination_diode,
                      [&] { return ah.illumination_diode(none.get(), 0); }));
    e.push_back(entry("acquisition.jif_integration", ah.jif_integration,
                      [&] { return ah.jif_integration(jif.get(), 48); }));
    e.push_back(entry("acquisition.jif_camera_enable", ah.jif_camera_enable,
                      [&] { return ah.jif_camera_enable(jif.get(), 1); }));

    const light::AgcFrameSource &fs = light::agc_frame_source();
    static uint8_t frame[16];
    e.push_back(entry("agc_frame_source.view", fs.view, [&] {
        light::AgcView v;
        return fs.view(none.get(), &v);
    }));
    e.push_back(entry("agc_frame_source.copy_fb", fs.copy_fb,
                      [&] { return fs.copy_fb(none.get(), frame, sizeof frame); }));
    e.push_back(
        entry("agc_frame_source.grab_frames", fs.grab_frames, [&] { return fs.grab_frames(none.get(), 1); }));
    e.push_back(entry("agc_frame_source.copy_frame", fs.copy_frame,
                      [&] { return fs.copy_frame(none.get(), 0, frame, sizeof frame); }));

    const can::CanSeams &cs = can::can_seams();
    QX_FILLED("can_seams", cs, signal_activity);
    QX_FILLED("can_seams", cs, agc_running);
    QX_FILLED("can_seams", cs, camera_frame_rate);

    const position::Drivers &d = position::drivers();
#define QX_DRIVER(name) QX_FILLED("position_drivers", d, name)
    QX_DRIVER(orbex_init);
    QX_DRIVER(orbex_pos);
    QX_DRIVER(qdi_open);
    QX_DRIVER(qdi_init);
    QX_DRIVER(qdi_pos);
    QX_DRIVER(heid_open);
    QX_DRIVER(heid_init);
    QX_DRIVER(heid_pos);
    QX_DRIVER(lcdmi_open);
    QX_DRIVER(lcdmi_init);
    QX_DRIVER(lcdmi_read_pos);
    QX_DRIVER(usded2_open);
    QX_DRIVER(usded2_pos);
    QX_DRIVER(qdi51_open);
    QX_DRIVER(qdi51_init);
    QX_DRIVER(qdi51_read_pos);
    QX_DRIVER(metronics_open);
    QX_DRIVER(metronics_init);
    QX_DRIVER(metronics_pos);
    QX_DRIVER(ktx_qdi51_open);
    QX_DRIVER(ktx_qdi51_init);
    QX_DRIVER(ktx_qdi51_read_pos);
    QX_DRIVER(renishaw_stepnet_open);
    QX_DRIVER(renishaw_stepnet_init);
    QX_DRIVER(renishaw_stepnet_read_pos);
    QX_DRIVER(stepnet_open);
    QX_DRIVER(stepnet_init);
    QX_DRIVER(stepnet_read_pos);
#undef QX_DRIVER
    e.push_back(entry("position_drivers.z_axis", d.z_axis, [&] {
        int home = 0;
        return d.z_axis(none.get(), &home);
    }));
    e.push_back(
        entry("position_drivers.z_find_home", d.z_find_home, [&] { return d.z_find_home(none.get()); }));
    e.push_back(entry("position_drivers.z_position", d.z_position, [&] {
        double units = 0;
        return d.z_position(none.get(), &units);
    }));
    e.push_back(
        entry("position_drivers.close_kind", d.close_kind, [&] { return d.close_kind(none.get(), 0); }));

    const position::DmiNodeSeams &dn = position::dmi_node_seams();
    QX_FILLED("dmi_node_seams", dn, read_all_status);
    QX_FILLED("dmi_node_seams", dn, reset);

    const position::KtxDmiSeams &k = position::ktx_dmi_seams();
    static int32_t counts[1];
    e.push_back(entry("ktx_dmi_seams.controller_family", k.controller_family, [&] {
        int family = 0;
        return k.controller_family(none.get(), &family);
    }));
    QX_FILLED("ktx_dmi_seams", k, library_handle);
    e.push_back(entry("ktx_dmi_seams.update_home_states", k.update_home_states,
                      [&] { return k.update_home_states(none.get()); }));
    e.push_back(entry("ktx_dmi_seams.DmiReset", k.DmiReset, [&] { return k.DmiReset(QX_INVALID_HANDLE); }));
    e.push_back(entry("ktx_dmi_seams.GetDmiStatus", k.GetDmiStatus, [&] {
        uint32_t s = 0;
        return k.GetDmiStatus(QX_INVALID_HANDLE, &s);
    }));
    e.push_back(entry("ktx_dmi_seams.GetDmiPosition", k.GetDmiPosition,
                      [&] { return k.GetDmiPosition(QX_INVALID_HANDLE, 1, counts); }));
    e.push_back(entry("ktx_dmi_seams.SetDmiPreset", k.SetDmiPreset,
                      [&] { return k.SetDmiPreset(QX_INVALID_HANDLE, 1, 0); }));
    e.push_back(entry("ktx_dmi_seams.GetDmiCaptureBufferSize", k.GetDmiCaptureBufferSize, [&] {
        uint32_t n = 0;
        return k.GetDmiCaptureBufferSize(QX_INVALID_HANDLE, &n);
    }));
    e.push_back(entry("ktx_dmi_seams.GetDmiCaptureBuffer", k.GetDmiCaptureBuffer, [&] {
        uint32_t delivered = 0;
        return k.GetDmiCaptureBuffer(QX_INVALID_HANDLE, counts, 1, &delivered);
    }));

    const power::TundraSeams &ts = power::tundra_seams();
    QX_FILLED("tundra_seams", ts, vane_init_llc);
    QX_FILLED("tundra_seams", ts, vane_llc_write);
    QX_FILLED("tundra_seams", ts, vane_llc_output);
    e.push_back(entry("tundra_seams.rdx25_light_write", ts.rdx25_light_write,
                      [&] { return ts.rdx25_light_write(tundra.get(), 10); }));
    e.push_back(entry("tundra_seams.rdx25_light_read", ts.rdx25_light_read, [&] {
        int level = 0;
        return ts.rdx25_light_read(tundra.get(), &level);
    }));

    const power::PowerOnTable &p = power::power_on_table();
    QX_FILLED("power_on_table", p, xrtv);
    QX_FILLED("power_on_table", p, tvr);
    QX_FILLED("power_on_table", p, tvrWaveMonitor);
    QX_FILLED("power_on_table", p, tundra);
    QX_FILLED("power_on_table", p, jif);
    QX_FILLED("power_on_table", p, ftp);
    QX_FILLED("power_on_table", p, can);
    QX_FILLED("power_on_table", p, tundraBoardType);

    const light::LightPaths &lp = light::light_paths();
    QX_FILLED("light_paths", lp, tundraLlcWrite);
    QX_FILLED("light_paths", lp, tundraLlcRead);
    QX_FILLED("light_paths", lp, acqLlcWrite);
    QX_FILLED("light_paths", lp, acqLlcRead);

    QX_FILLED("llc_seams", serial::llc_seams(), tundraInitialised);
    QX_FILLED("board_seams", serial::board_seams(), pifoc_log);

    e.push_back(entry("devthread.can_poll", devthread::installed_can_poll()));
    e.push_back(entry("devthread.motion_poll_resolver", devthread::installed_motion_poll_resolver()));

    for (int kind = 1; kind <= 3; ++kind)
        e.push_back(entry("motion.backend_filler." + std::to_string(kind), motion::backend_filler(kind)));
    const motion::ClosedLoopOps &cl = motion::closed_loop();
    QX_FILLED("motion.closed_loop", cl, init);
    QX_FILLED("motion.closed_loop", cl, amplifier_ok);
    QX_FILLED("motion.closed_loop", cl, home_ok);
    QX_FILLED("motion.closed_loop", cl, set_home_ok);
    QX_FILLED("motion.closed_loop", cl, enabled);
    QX_FILLED("motion.closed_loop", cl, set_enabled);
    QX_FILLED("motion.closed_loop", cl, amp_fault);
    QX_FILLED("motion.homing_seams", motion::homing_seams(), position_read);
    const motion::ZeroOps z = motion::current_zero_ops();
    QX_FILLED("motion.zero_ops", z, set_user_zero);
    QX_FILLED("motion.zero_ops", z, set_focus_zero);
#undef QX_FILLED
    return e;
}

// Messages of the calls go nowhere while it lives.
struct Quiet {
    static int drop(const char *, ...) { return 0; }
    u_msg_fn saved = u_msg_sink;
    Quiet() { u_msg_sink = drop; }
    ~Quiet() { u_msg_sink = saved; }
};

// What is wrong with an entry: "" when it is filled and does not answer
// ERR_NOT_IMPLEMENTED.
std::string fault_of(const Entry &e)
{
    if (!e.filled)
        return "empty";
    if (e.call && e.call() == ERR_NOT_IMPLEMENTED)
        return "answers ERR_NOT_IMPLEMENTED";
    return "";
}

TEST(Seams, EveryEntryIsFilledByTheLibrary)
{
    Quiet quiet;
    const auto entries = every_entry();
    EXPECT_GT(entries.size(), 90u);
    for (const Entry &e : entries) {
        EXPECT_EQ(fault_of(e), "") << e.name;
    }
}

// Every backend's filler leaves no slot of the operation table empty.
TEST(Seams, EveryBackendFillsEverySlot)
{
    for (int kind = 1; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        auto fill = qx::motion::backend_filler(kind);
        ASSERT_NE(fill, nullptr);
        mc_ops_t ops = mc_ops;
        fill(ops);
        void (*slots[sizeof(mc_ops_t) / sizeof(void (*)(void))])(void);
        std::memcpy(slots, &ops, sizeof slots);
        for (std::size_t i = 0; i < std::size(slots); ++i)
            EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    }
}

} // namespace
