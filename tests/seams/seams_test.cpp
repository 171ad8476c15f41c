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
#include <type_traits>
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

// Converts to any field's type: counts an aggregate's fields by how many it takes.
struct AnyField {
    template <class T> operator T() const;
};

template <class T, class... Taken> constexpr std::size_t field_count()
{
    if constexpr (requires { T{Taken{}..., AnyField{}}; })
        return field_count<T, Taken..., AnyField>();
    else
        return sizeof...(Taken);
}

using Slot = void (*)();

// Every slot of a table of function pointers, as entries that are only required to
// be there: a field added to the table is checked without a line here.
template <class T> void walk(std::vector<Entry> &e, const std::string &name, const T &table)
{
    static_assert(std::is_aggregate_v<T>);
    static_assert(field_count<T>() * sizeof(Slot) == sizeof(T), "a table holds function pointers only");
    Slot slots[sizeof(T) / sizeof(Slot)];
    std::memcpy(slots, &table, sizeof slots);
    for (std::size_t i = 0; i < std::size(slots); ++i)
        e.push_back(Entry{name + " slot " + std::to_string(i + 1), slots[i] != nullptr, {}});
}

std::vector<Entry> every_entry()
{
    using namespace qx;
    static auto none = record(0);
    static auto tundra = record(SB_BD_TUNDRA, SB_SYS_RDX25);
    static auto jif = record(SB_BD_JIF);
    std::vector<Entry> e;

    // Every table, slot by slot.
    walk(e, "board_slot_ops", ramps::board_slot_ops());
    walk(e, "ramp_hooks", ramps::ramp_hooks());
    walk(e, "acquisition", acquisition::hooks());
    walk(e, "agc_frame_source", light::agc_frame_source());
    walk(e, "can_seams", can::can_seams());
    walk(e, "position_drivers", position::drivers());
    walk(e, "dmi_node_seams", position::dmi_node_seams());
    walk(e, "ktx_dmi_seams", position::ktx_dmi_seams());
    walk(e, "tundra_seams", power::tundra_seams());
    walk(e, "power_on_table", power::power_on_table());
    walk(e, "light_paths", light::light_paths());
    walk(e, "llc_seams", serial::llc_seams());
    walk(e, "board_seams", serial::board_seams());
    walk(e, "motion.closed_loop", motion::closed_loop());
    walk(e, "motion.homing_seams", motion::homing_seams());
    walk(e, "motion.zero_ops", motion::current_zero_ops());

    // The entries that can be called without the hardware, each on a record of its path.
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

    const position::Drivers &d = position::drivers();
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

    const position::KtxDmiSeams &k = position::ktx_dmi_seams();
    static int32_t counts[1];
    e.push_back(entry("ktx_dmi_seams.controller_family", k.controller_family, [&] {
        int family = 0;
        return k.controller_family(none.get(), &family);
    }));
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
    e.push_back(entry("tundra_seams.rdx25_light_write", ts.rdx25_light_write,
                      [&] { return ts.rdx25_light_write(tundra.get(), 10); }));
    e.push_back(entry("tundra_seams.rdx25_light_read", ts.rdx25_light_read, [&] {
        int level = 0;
        return ts.rdx25_light_read(tundra.get(), &level);
    }));

    e.push_back(entry("devthread.can_poll", devthread::installed_can_poll()));
    e.push_back(entry("devthread.motion_poll_resolver", devthread::installed_motion_poll_resolver()));

    for (int kind = 1; kind <= 3; ++kind)
        e.push_back(entry("motion.backend_filler." + std::to_string(kind), motion::backend_filler(kind)));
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

// The walk sees every slot of a table, the last one too, and an empty one as empty.
TEST(Seams, TheWalkFindsAnEmptySlot)
{
    struct Table {
        int (*first)(int);
        void (*second)(const char *);
        int (*third)(void);
    };
    const Table t{[](int v) { return v; }, [](const char *) {}, nullptr};
    std::vector<Entry> e;
    walk(e, "t", t);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(fault_of(e[0]), "");
    EXPECT_EQ(fault_of(e[1]), "");
    EXPECT_EQ(fault_of(e[2]), "empty");
    EXPECT_EQ(e[2].name, "t slot 3");
}

// Every backend's filler leaves no slot of the operation table empty.
TEST(Seams, EveryBackendFillsEverySlot)
{
    for (int kind = 1; kind <= 3; ++kind) {
        SCOPED_TRACE(kind);
        auto fill = qx::motion::backend_filler(kind);
        ASSERT_NE(fill, nullptr);
        // From nothing: a backend that does not start from the standard table leaves
        // the slots only that table fills empty.
        mc_ops_t ops{};
        fill(ops);
        void (*slots[sizeof(mc_ops_t) / sizeof(void (*)(void))])(void);
        std::memcpy(slots, &ops, sizeof slots);
        for (std::size_t i = 0; i < std::size(slots); ++i)
            EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
    }
}

} // namespace
