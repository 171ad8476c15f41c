// The control side of the simulated bus: reset, instruments, bridges, nodes, objects,
// injected PDOs and emergencies, and the statistics tests read.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

// ---- Control -----------------------------------------------------------------------

void Bus::reset()
{
    // stop_thread joins the callback thread before load_defaults runs, releasing the state lock
    // while it waits. No delivery round can then run while the state is replaced. Called from a
    // callback, the thread is detached instead.
    std::unique_lock lock(mutex_);
    stop_thread(lock);
    load_defaults();
    // Wakes wait_idle callers so they re-test busy_ and has_work against the fresh state.
    idle_.notify_all();
}

bool Bus::select_instrument(const std::string &name)
{
    // The instrument is built into a local map before taking the lock, so an unknown name leaves
    // the current nodes as they were.
    std::map<uint8_t, Node> nodes;
    if (!build_instrument(name, nodes))
        return false;
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
    // Actions queued for the replaced nodes are dropped with them, so none fires against the new
    // set.
    due_.clear();
    return true;
}

void Bus::clear_bridges()
{
    std::lock_guard lock(mutex_);
    bridges_.clear();
}

void Bus::add_bridge(const uint8_t ip[4], const uint8_t mac[6])
{
    // Exactly 4 and 6 bytes are copied, so the caller's arrays must be at least that long.
    Bridge b{};
    std::memcpy(b.ip, ip, 4);
    std::memcpy(b.mac, mac, 6);
    std::lock_guard lock(mutex_);
    bridges_.push_back(b);
}

void Bus::set_overreport(bool on)
{
    std::lock_guard lock(mutex_);
    overreport_ = on;
}

void Bus::set_listed_from(int n)
{
    std::lock_guard lock(mutex_);
    listed_from_ = n;
    // The enumeration count starts again with each new setting.
    enumerations_ = 0;
}

void Bus::set_firmware(uint8_t major, uint8_t minor)
{
    std::lock_guard lock(mutex_);
    fw_major_ = major;
    fw_minor_ = minor;
}

void Bus::set_configuration_values(int a, int b)
{
    std::lock_guard lock(mutex_);
    config_a_ = a;
    config_b_ = b;
}

void Bus::set_bridge_error(int error, int resets)
{
    std::lock_guard lock(mutex_);
    bridge_error_ = error;
    error_resets_ = resets;
}

bool Bus::fail_call(const std::string &function, int status, int times)
{
    // Only names in this list are accepted. Any other name returns false and leaves failures_
    // unchanged.
    static const char *const known[] = {"CAN_EnumerateBridges",
                                        "CAN_Connect",
                                        "CAN_Disconnect",
                                        "CAN_GetFirmwareVersion",
                                        "CAN_GetBridgeConfiguration",
                                        "CAN_SetBridgeConfiguration",
                                        "CAN_GetLastBridgeError",
                                        "CAN_ResetBridge",
                                        "CAN_EnumerateNodes",
                                        "CAN_FindNode",
                                        "CAN_GetNodeState",
                                        "CAN_SDORead",
                                        "CAN_SDOWrite",
                                        "CAN_RegisterEvents",
                                        "CAN_RegisterPDO",
                                        "CAN_GetPDO",
                                        "CAN_UnregisterPDOs"};
    if (std::find(std::begin(known), std::end(known), function) == std::end(known))
        return false;
    std::lock_guard lock(mutex_);
    // times <= 0 cancels a pending failure for the function. Otherwise it replaces any earlier
    // entry: ("CAN_Connect", s, 2) makes the next two connects return s, one consumed per call by
    // injected_failure.
    if (times <= 0)
        failures_.erase(function);
    else
        failures_[function] = {status, times};
    return true;
}

void Bus::add_node(uint8_t id, uint32_t product, uint32_t revision)
{
    // The identity object 0x1018 sub 2 and sub 3 is filled with the product and revision. Each is
    // a read-only 4-byte value in host byte order. Any node already at this id is replaced,
    // together with its objects, aborts and kind, which returns to plain.
    Node node;
    node.productId = product;
    node.revision = revision;
    auto put = [&](uint8_t sub, uint32_t v) {
        Object o;
        o.access = CANSIM_READ;
        o.value.resize(4);
        std::memcpy(o.value.data(), &v, 4);
        node.objects[object_key(0x1018, sub)] = o;
    };
    put(2, product);
    put(3, revision);
    std::lock_guard lock(mutex_);
    nodes_[id] = std::move(node);
}

void Bus::remove_node(uint8_t id)
{
    std::lock_guard lock(mutex_);
    nodes_.erase(id);
}

void Bus::set_operational_after(uint8_t id, int polls)
{
    std::lock_guard lock(mutex_);
    if (Node *n = node_locked(id)) {
        // polls 0 is taken as 1, so the first get_node_state already answers operational. A
        // negative value is kept, and such a node never gets there. The poll count restarts, so
        // polls = 3 answers 127 twice, then operational.
        n->operationalAfter = polls == 0 ? 1 : polls;
        n->statePolls = 0;
    }
}

bool Bus::define_object(uint8_t id, uint16_t index, uint8_t sub, int access, const void *value, uint32_t size,
                        uint32_t max_size)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    // A null value with a nonzero size is refused. A null value with size 0 defines an empty
    // object.
    if (!n || (!value && size))
        return false;
    Object o;
    o.access = access;
    if (size)
        o.value.assign(static_cast<const uint8_t *>(value), static_cast<const uint8_t *>(value) + size);
    // maxSize is never below the initial size, and the object is variable only when max_size
    // exceeds it. Size 2 with max 8 accepts writes of 1..8 bytes. Size 2 with max 0 accepts
    // exactly 2.
    o.maxSize = std::max(max_size, size);
    o.variable = max_size > size;
    n->objects[object_key(index, sub)] = std::move(o);
    return true;
}

bool Bus::set_object(uint8_t id, uint16_t index, uint8_t sub, const void *value, uint32_t size)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    if (!n || (!value && size))
        return false;
    auto it = n->objects.find(object_key(index, sub));
    if (it == n->objects.end())
        return false;
    // Any length is stored, and maxSize is ignored. For a fixed object this changes the length
    // sdo_write demands, since that check compares against value.size().
    it->second.value.assign(static_cast<const uint8_t *>(value), static_cast<const uint8_t *>(value) + size);
    return true;
}

int Bus::get_object(uint8_t id, uint16_t index, uint8_t sub, void *value, uint32_t capacity)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    if (!n)
        return -1;
    auto it = n->objects.find(object_key(index, sub));
    if (it == n->objects.end())
        return -1;
    const auto &v = it->second.value;
    // The full size is returned even when the copy was cut to capacity, so a caller can detect
    // truncation or pass a null value to ask for the size. The result is -1 when the node or
    // object is missing.
    if (value)
        std::memcpy(value, v.data(), std::min<size_t>(capacity, v.size()));
    return int(v.size());
}

void Bus::set_abort(uint8_t id, uint16_t index, uint8_t sub, uint32_t code)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    if (!n)
        return;
    // Index 0xFFFF sets the node-wide abort applied to every object without its own entry.
    // Per-object entries hold only nonzero codes, and code 0 removes one.
    if (index == 0xFFFF)
        n->abortAll = code;
    else if (code == 0)
        n->aborts.erase(object_key(index, sub));
    else
        n->aborts[object_key(index, sub)] = code;
}

int Bus::inject_pdo(uint32_t cob, const uint8_t *data, uint32_t length)
{
    CAN_PDO p{};
    p.cobId = cob;
    // The payload is cut to 8 bytes. Unused data bytes stay zero from the value-initialised PDO.
    p.dataLength = std::min<uint32_t>(length, 8);
    if (data)
        std::memcpy(p.data, data, p.dataLength);
    std::lock_guard lock(mutex_);
    // The result is 0 when the PDO is silently discarded (disconnected, or COB-ID unregistered)
    // and -1 when the queue is full. A full queue also sets overrun_, which rides on the next
    // announcement. The result is 1 when queued.
    if (!connected_ || std::find(registered_.begin(), registered_.end(), cob) == registered_.end())
        return 0;
    if (pdos_.size() >= pdo_capacity_) {
        overrun_ = true;
        ++stats_.pdosDropped;
        return -1;
    }
    pdos_.push_back(p);
    // unannounced_ counts the queue's newest entries that the next PDO callback reports.
    ++unannounced_;
    work_.notify_all();
    return 1;
}

void Bus::inject_emcy(const Emergency &e)
{
    std::lock_guard lock(mutex_);
    // Emergencies injected while disconnected are lost, not kept for later.
    if (!connected_)
        return;
    emcys_.push_back(e);
    work_.notify_all();
}

void Bus::stream_pdos(uint32_t cob, uint32_t first, uint32_t count)
{
    std::lock_guard lock(mutex_);
    // Replaces any stream in progress. The callback thread generates its PDOs, numbered from
    // first, only while the queue has room.
    stream_.cob = cob;
    stream_.next = first;
    stream_.remaining = count;
    work_.notify_all();
}

void Bus::set_pdo_capacity(uint32_t capacity)
{
    std::lock_guard lock(mutex_);
    // The capacity is at least 1. Lowering it below the current queue length drops nothing queued;
    // it only refuses new PDOs.
    pdo_capacity_ = std::max<uint32_t>(capacity, 1);
}

void Bus::wait_idle()
{
    std::unique_lock lock(mutex_);
    // has_work is false without registered callbacks, so this returns at once then, even with PDOs
    // queued.
    idle_.wait(lock, [this] { return !busy_ && !has_work(); });
}

Bus::Stats Bus::stats(bool *connected, bool *callbacks)
{
    std::lock_guard lock(mutex_);
    *connected = connected_;
    *callbacks = on_pdo_ || on_emcy_;
    return stats_;
}

std::vector<uint32_t> Bus::registered_pdos()
{
    std::lock_guard lock(mutex_);
    return registered_;
}

} // namespace qx::sim::cansim
