// Node time, and the nodes that act over time: the ramp generator (127) and the PZT
// ramp nodes, which keep a ramp per slot and play it; the PI scanner behind the ramp
// generator; the home search of the dual motor drives.
#include <chrono>
#include <cmath>
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

namespace {

// Abort codes returned by refuse_write_locked, where zero means the write is accepted.
constexpr uint32_t kAbortDeviceState = 0x08000022; // not in a state to do that
constexpr uint32_t kAbortValueRange = 0x06090030;

// Keys hold the index above the low eight bits, e.g. key 0x200505 is index 0x2005 (slot 2), sub 5.
bool is_slot_object(uint32_t key, uint8_t sub)
{
    uint32_t index = key >> 8;
    return index >= 0x2003 && index <= 0x2006 && (key & 0xFF) == sub;
}

// Zero for a missing object or one not exactly four bytes long.
float f32_of(const Object *o)
{
    float f = 0;
    if (o != nullptr && o->value.size() == 4)
        std::memcpy(&f, o->value.data(), 4);
    return f;
}

// Nanoseconds a play of count units at rate units per second lasts; -1 for ever.
int64_t play_ns(double count, double rate)
{
    // Zero, negative, NaN and infinite rates all give -1; e.g. 1000 units at 500 per second gives
    // 2e9 ns, and a result at or above 9e18 also counts as for ever, keeping the cast inside
    // int64_t.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return -1;
    double ns = count / rate * 1e9;
    return ns < 9e18 ? int64_t(ns) : -1;
}

} // namespace

// Uses the installed time source when one is set, else steady_clock; every schedule and play start
// in the bus reads time here.
int64_t Bus::now_locked() const
{
    if (time_fn_ != nullptr)
        return time_fn_(time_context_);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An action due now or earlier runs at once inside the caller's lock; a later one waits in due_
// until run_due_locked finds it due.
void Bus::schedule_locked(int64_t at, std::function<void()> action)
{
    if (at <= now_locked())
        action();
    else
        due_.emplace(at, std::move(action));
}

void Bus::run_due_locked()
{
    int64_t now = now_locked();
    // Takes each entry out before running it, since an action may schedule more; a new entry
    // already due runs in this same pass.
    while (!due_.empty() && due_.begin()->first <= now) {
        auto action = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        action();
    }
}

void Bus::set_time_source(int64_t (*now_ns)(void *), void *context)
{
    std::lock_guard lock(mutex_);
    time_fn_ = now_ns;
    time_context_ = context;
}

bool Bus::ramp_point_at(uint8_t id, int64_t ns, uint16_t *point, int64_t *startNs)
{
    std::lock_guard lock(mutex_);
    // Runs due actions first so a play that has ended is seen as ended.
    run_due_locked();
    Node *node = node_locked(id);
    if (node == nullptr || node->playSlot < 0)
        return false;
    const uint16_t index = uint16_t(0x2003 + node->playSlot);
    auto data = node->objects.find(object_key(index, 5));
    auto rate = node->objects.find(object_key(index, 4));
    if (data == node->objects.end() || data->second.value.size() < 2)
        return false;
    float hz = 0;
    if (rate != node->objects.end() && rate->second.value.size() >= 4)
        std::memcpy(&hz, rate->second.value.data(), 4);
    const size_t n = data->second.value.size() / 2;
    size_t at = 0;
    // The point index is elapsed time times rate, held at the last point; e.g. 1000 Hz and 2.5 ms
    // after the start gives point 2.
    if (hz > 0 && ns > node->playStartNs)
        at = size_t(double(ns - node->playStartNs) * 1e-9 * double(hz));
    if (at >= n)
        at = n - 1;
    const auto &v = data->second.value;
    // Points are two bytes each, low byte first.
    if (point)
        *point = uint16_t(v[2 * at] | v[2 * at + 1] << 8);
    if (startNs)
        *startNs = node->playStartNs;
    return true;
}

void Bus::advance()
{
    std::lock_guard lock(mutex_);
    run_due_locked();
}

void Bus::set_home_search(uint8_t id, const HomeSearch &home)
{
    std::lock_guard lock(mutex_);
    // An unknown id is ignored.
    if (Node *n = node_locked(id))
        n->home = home;
}

void Bus::set_pi_scanner(uint32_t ramps, uint32_t ddl_tables)
{
    std::lock_guard lock(mutex_);
    pi_ramp_count_ = ramps;
    pi_ddl_tables_ = ddl_tables;
}

bool Bus::set_pi_status_objects(bool own, bool legacy)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(127);
    if (!n)
        return false;
    // Removes an unwanted object; adds a wanted one only if absent, as a readable two-byte zero,
    // so an existing one keeps its value.
    const auto keep = [n](uint32_t key, bool wanted) {
        if (!wanted)
            n->objects.erase(key);
        else if (n->objects.find(key) == n->objects.end())
            n->objects[key] = Object{CANSIM_READ, {0, 0}, 0, false};
    };
    keep(object_key(0x2040, 0), own);
    keep(object_key(0x2041, 11), legacy);
    return true;
}

bool Bus::set_pi_ramp(uint32_t number, const PiRamp &ramp)
{
    std::lock_guard lock(mutex_);
    // Numbers outside 1..255 are refused; a write to 0x2041 sub 1 selects among the stored ramps
    // by its first byte.
    if (number < 1 || number > 255)
        return false;
    pi_ramps_[number] = ramp;
    return true;
}

uint32_t Bus::refuse_write_locked(uint8_t, Node &node, uint32_t key, const uint8_t *data, uint32_t size)
{
    // Gives a write's abort code before it is stored, 0 to accept; only ramp generator and PZT
    // ramp nodes refuse anything.
    if (node.kind != NodeKind::ramp_generator && node.kind != NodeKind::pzt_ramp)
        return 0;
    if (key == object_key(0x2000, 0) && size >= 1 && data[0] == 1) {
        // Only a slot holding a complete ramp plays.
        const auto &select = node.objects[object_key(0x2001, 0)].value;
        unsigned slot = select.empty() ? 0 : select[0];
        // e.g. a select byte of 4, or a selected slot whose sub 1 is missing or 0, aborts the
        // start with kAbortDeviceState.
        if (slot >= 4)
            return kAbortDeviceState;
        const auto &valid = node.objects[object_key(uint16_t(0x2003 + slot), 1)].value;
        return valid.empty() || valid[0] == 0 ? kAbortDeviceState : 0;
    }
    if (node.kind == NodeKind::ramp_generator && key == object_key(0x2041, 1) && size >= 1)
        return data[0] >= 1 && data[0] <= pi_ramp_count_ ? 0 : kAbortValueRange;
    return 0;
}

void Bus::refused_write_locked(Node &node, uint32_t key)
{
    // An aborted download leaves the slot without a ramp.
    if ((node.kind == NodeKind::ramp_generator || node.kind == NodeKind::pzt_ramp) && is_slot_object(key, 5))
        node.objects[(key & ~0xFFu) | 1].value.assign(1, 0);
}

void Bus::act_on_ramp_write(uint8_t id, Node &node, uint32_t key, const std::vector<uint8_t> &value)
{
    auto object = [&](uint16_t index, uint8_t sub) -> Object * {
        auto it = node.objects.find(object_key(index, sub));
        return it == node.objects.end() ? nullptr : &it->second;
    };
    // Writes v low byte first into the object's current length; a missing object is skipped.
    auto set_u = [&](uint16_t index, uint8_t sub, uint32_t v) {
        if (Object *o = object(index, sub))
            for (size_t i = 0; i < o->value.size(); ++i)
                o->value[i] = uint8_t(v >> (8 * i));
    };
    // Ends a play at node time at, unless another started since.
    auto end_at = [&](int64_t duration, const std::function<void(Node &)> &stop) {
        // Bumping generation makes any earlier scheduled stop do nothing, since each stop compares
        // the generation it captured.
        uint32_t generation = ++node.generation;
        if (duration < 0)
            return; // plays for ever
        schedule_locked(now_locked() + duration, [this, id, generation, stop] {
            Node *n = node_locked(id);
            if (n != nullptr && n->generation == generation)
                stop(*n);
        });
    };
    if (is_slot_object(key, 5)) {
        set_u(uint16_t(key >> 8), 1, 1); // complete: the slot holds a ramp
        return;
    }
    if (key == object_key(0x2000, 0)) {
        // Any value other than 1 stops the play, cancels its scheduled end and resets 0x2000 to 0.
        if (value.empty() || value[0] != 1) {
            ++node.generation; // stopped
            node.playSlot = -1;
            set_u(0x2000, 0, 0);
            return;
        }
        Object *select = object(0x2001, 0);
        unsigned slot = select && !select->value.empty() ? select->value[0] : 0;
        node.playSlot = int(slot);
        // playStartNs anchors ramp_point_at; the point count and rate set the end, e.g. 200 bytes
        // (100 points) at 50 Hz end after 2 s.
        node.playStartNs = now_locked();
        uint16_t index = uint16_t(0x2003 + slot);
        Object *data = object(index, 5);
        // NOLINTNEXTLINE(bugprone-integer-division): two bytes a point, whole points only
        double points = data ? double(data->value.size() / 2) : 0.0;
        double rate_hz = f32_of(object(index, 4)); // kHz x 1000
        end_at(play_ns(points, rate_hz),
               [](Node &n) { n.objects[object_key(0x2000, 0)].value.assign(1, 0); });
        return;
    }
    if (node.kind != NodeKind::ramp_generator)
        return;
    // The PI scanner.
    if (key == object_key(0x2041, 1) && !value.empty()) {
        PiRamp r;
        if (auto it = pi_ramps_.find(value[0]); it != pi_ramps_.end())
            r = it->second;
        uint32_t a, v;
        std::memcpy(&a, &r.amplitude, 4);
        std::memcpy(&v, &r.velocity, 4);
        set_u(0x2041, 2, a);
        set_u(0x2041, 3, v);
    } else if (key == object_key(0x2041, 6) && !value.empty() && value[0] == 1) {
        // Both status objects read 1 while the scan runs; it lasts amplitude times 1000 over the
        // velocity's magnitude, e.g. 0.5 and 100 give 5 s.
        set_u(0x2040, 0, 1);
        set_u(0x2041, 11, 1);
        double amplitude_nm = double(f32_of(object(0x2041, 2))) * 1000.0;
        double velocity = std::fabs(double(f32_of(object(0x2041, 3))));
        end_at(play_ns(amplitude_nm, velocity), [](Node &n) {
            // Only the status objects the bridge keeps (cansim_set_pi_status_objects).
            for (uint32_t k : {object_key(0x2040, 0), object_key(0x2041, 11)})
                if (auto it = n.objects.find(k); it != n.objects.end())
                    it->second.value.assign(2, 0);
        });
    } else if (key == object_key(0x2041, 19)) {
        // Loading the DDL tables takes the controller two seconds.
        set_u(0x2041, 20, 0);
        // Copied now, so a set_pi_scanner call during the load does not change its result; sub 20
        // then holds the count low byte first.
        uint32_t tables = pi_ddl_tables_;
        schedule_locked(now_locked() + 2'000'000'000, [this, id, tables] {
            if (Node *n = node_locked(id)) {
                auto &v = n->objects[object_key(0x2041, 20)].value;
                v.assign(2, 0);
                v[0] = uint8_t(tables);
                v[1] = uint8_t(tables >> 8);
            }
        });
    }
}

void Bus::home_search_locked(uint8_t id, Node &node)
{
    // Status 0x2021: bit 1 moving, bits 3-4 home state (0x08 searching, 0x10 failed).
    // Each change is also sent by the second transmit PDO.
    const uint32_t cob = 0x280u | id;
    auto report = [this, id, cob](uint8_t status) {
        Node *n = node_locked(id);
        if (n == nullptr)
            return;
        n->objects[object_key(0x2021, 0)].value.assign(1, status);
        const auto &p = n->objects[object_key(0x2047, 0)].value;
        // The PDO carries the new status and the first byte of 0x2047, or 0 when that object is
        // empty.
        send_pdo_locked(cob, status, 0, p.empty() ? 0 : p[0]);
    };
    // The captured generation guards each scheduled step, so a newer search or play on this node
    // cancels the remaining ones.
    uint32_t generation = ++node.generation;
    HomeSearch home = node.home;
    // 0x0A is moving plus searching; with CANSIM_HOME_NEVER the status stays there.
    report(0x0A);
    if (home.outcome == CANSIM_HOME_NEVER)
        return;
    auto current = [this, id, generation] {
        Node *n = node_locked(id);
        return n != nullptr && n->generation == generation;
    };
    // After searchNs the search either fails (0x10) or reports moving (0x02), then idle (0x00)
    // after moveNs more.
    schedule_locked(now_locked() + home.searchNs, [this, home, report, current] {
        if (!current())
            return;
        if (home.outcome == CANSIM_HOME_FAILS) {
            report(0x10);
            return;
        }
        report(0x02); // found; moving to the start position
        schedule_locked(now_locked() + home.moveNs, [report, current] {
            if (current())
                report(0x00);
        });
    });
}

} // namespace qx::sim::cansim
