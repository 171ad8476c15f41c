#include "sim_bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cansim.h"

namespace qx::cansim {

namespace {

constexpr uint32_t kAbortNoObject = 0x06020000;
constexpr uint32_t kAbortNoSubIndex = 0x06090011;
constexpr uint32_t kAbortWriteOnly = 0x06010001;
constexpr uint32_t kAbortReadOnly = 0x06010002;
constexpr uint32_t kAbortLength = 0x06070010;

void set_transfer(CAN_TRANSFER *t, uint32_t bytes, uint32_t result, uint32_t abort)
{
    if (t) {
        t->bytesTransferred = bytes;
        t->result = result;
        t->abortCode = abort;
    }
}

} // namespace

Bus &Bus::instance()
{
    // Never destroyed: the library's thread may still deliver while the process exits.
    static Bus *bus = new Bus;
    return *bus;
}

Bus::Bus()
{
    load_defaults();
}

void Bus::load_defaults()
{
    bridges_.clear();
    bridges_.push_back(Bridge{{192, 168, 0, 50}, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}});
    listed_from_ = 1;
    overreport_ = false;
    enumerations_ = 0;
    connected_ = false;
    fw_major_ = 1;
    fw_minor_ = 12;
    config_a_ = 127;
    config_b_ = 1000;
    bridge_error_ = 0;
    error_resets_ = 0;
    failures_.clear();
    nodes_.clear();
    const char *preset = std::getenv("QX_CANSIM_INSTRUMENT");
    if (!preset || !build_instrument(preset, nodes_))
        build_instrument("none", nodes_);
    on_pdo_ = nullptr;
    on_emcy_ = nullptr;
    registered_.clear();
    pdos_.clear();
    unannounced_ = 0;
    pdo_capacity_ = 4096;
    overrun_ = false;
    emcys_.clear();
    stream_ = Stream{};
    stats_ = Stats{};
    time_fn_ = nullptr;
    time_context_ = nullptr;
    due_.clear();
    pi_ramps_.clear();
    pi_ramp_count_ = 100;
    pi_ddl_tables_ = 0;
}

int Bus::injected_failure(const char *function)
{
    auto it = failures_.find(function);
    if (it == failures_.end())
        return 0;
    int status = it->second.first;
    if (--it->second.second <= 0)
        failures_.erase(it);
    return status;
}

// ---- Bridge ------------------------------------------------------------------------

int Bus::enumerate_bridges(CAN_BRIDGE_ENTRY *bridges, int capacity)
{
    std::lock_guard lock(mutex_);
    ++stats_.enumerations;
    if (int f = injected_failure("CAN_EnumerateBridges"))
        return f;
    if (!bridges || capacity <= 0)
        return CAN_STATUS_ERROR;
    if (++enumerations_ < listed_from_)
        return 0;
    int n = std::min<int>(capacity, int(bridges_.size()));
    for (int i = 0; i < n; ++i) {
        std::memcpy(bridges[i].ipAddress, bridges_[i].ip, 4);
        std::memcpy(bridges[i].macAddress, bridges_[i].mac, 6);
    }
    return overreport_ ? int(bridges_.size()) : n;
}

int Bus::connect(const uint8_t ip[4])
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_Connect"))
        return f;
    if (!ip)
        return CAN_STATUS_ERROR;
    // A bridge listed only from a later enumeration is not on the network before.
    bool online = listed_from_ <= 1 || enumerations_ >= listed_from_;
    for (const Bridge &b : bridges_) {
        if (std::memcmp(b.ip, ip, 4) == 0 && online) {
            connected_ = true;
            ++stats_.connects;
            return CAN_OK;
        }
    }
    return CAN_STATUS_TIMEOUT; // nobody answers at that address
}

int Bus::disconnect()
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_Disconnect"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    connected_ = false;
    pdos_.clear();
    unannounced_ = 0;
    return CAN_OK;
}

int Bus::get_firmware_version(uint8_t *major, uint8_t *minor)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_GetFirmwareVersion"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!major || !minor)
        return CAN_STATUS_ERROR;
    *major = fw_major_;
    *minor = fw_minor_;
    return CAN_OK;
}

int Bus::get_configuration(int *a, int *b)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_GetBridgeConfiguration"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!a || !b)
        return CAN_STATUS_ERROR;
    *a = config_a_;
    *b = config_b_;
    return CAN_OK;
}

int Bus::set_configuration(int a, int b)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_SetBridgeConfiguration"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    config_a_ = a;
    config_b_ = b;
    ++stats_.configWrites;
    connected_ = false; // the bridge restarts with the new configuration
    pdos_.clear();
    unannounced_ = 0;
    return CAN_OK;
}

int Bus::get_last_error(int *error)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_GetLastBridgeError"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!error)
        return CAN_STATUS_ERROR;
    *error = bridge_error_;
    return CAN_OK;
}

int Bus::reset_bridge()
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_ResetBridge"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    ++stats_.resets;
    if (bridge_error_ != 0 && error_resets_ >= 0 && --error_resets_ <= 0)
        bridge_error_ = 0;
    connected_ = false;
    pdos_.clear();
    unannounced_ = 0;
    for (auto &[id, node] : nodes_)
        node.statePolls = 0;
    return CAN_OK;
}

// ---- Nodes -------------------------------------------------------------------------

Node *Bus::node_locked(uint8_t id)
{
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

int Bus::enumerate_nodes(uint8_t *nodes)
{
    std::lock_guard lock(mutex_);
    run_due_locked();
    if (int f = injected_failure("CAN_EnumerateNodes"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!nodes)
        return CAN_STATUS_ERROR;
    std::memset(nodes, 0, CAN_NODE_TABLE_SIZE);
    for (const auto &[id, node] : nodes_)
        if (id < CAN_NODE_TABLE_SIZE)
            nodes[id] = CAN_NODE_PRESENT;
    return CAN_OK;
}

int Bus::find_node(uint8_t id, int *status)
{
    std::lock_guard lock(mutex_);
    run_due_locked();
    if (int f = injected_failure("CAN_FindNode"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!status)
        return CAN_STATUS_ERROR;
    *status = node_locked(id) ? CAN_NODE_PRESENT : 0;
    return CAN_OK;
}

int Bus::get_node_state(uint8_t id, int *state)
{
    std::lock_guard lock(mutex_);
    run_due_locked();
    if (int f = injected_failure("CAN_GetNodeState"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!state)
        return CAN_STATUS_ERROR;
    Node *node = node_locked(id);
    if (!node) {
        *state = 0; // unknown
        return CAN_OK;
    }
    ++node->statePolls;
    bool up = node->operationalAfter >= 0 && node->statePolls >= node->operationalAfter;
    *state = up ? CAN_NODE_OPERATIONAL : 127; // 127: pre-operational
    return CAN_OK;
}

int Bus::transfer_check(uint8_t id, uint16_t index, uint8_t sub, int need, CAN_TRANSFER *transfer,
                        Object **object)
{
    set_transfer(transfer, 0, 0, 0);
    run_due_locked();
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    Node *node = node_locked(id);
    if (!node)
        return CAN_STATUS_TIMEOUT; // nobody answers the request
    if (need == CANSIM_READ)
        ++stats_.sdoReads;
    else
        ++stats_.sdoWrites;
    uint32_t key = object_key(index, sub);
    uint32_t abort = node->abortAll;
    if (auto a = node->aborts.find(key); a != node->aborts.end())
        abort = a->second;
    if (abort == 0) {
        auto it = node->objects.find(key);
        if (it == node->objects.end()) {
            auto same = node->objects.lower_bound(object_key(index, 0));
            bool index_exists = same != node->objects.end() && (same->first >> 8) == index;
            abort = index_exists ? kAbortNoSubIndex : kAbortNoObject;
        } else if (!(it->second.access & need)) {
            abort = need == CANSIM_READ ? kAbortWriteOnly : kAbortReadOnly;
        } else {
            *object = &it->second;
            return CAN_OK;
        }
    }
    set_transfer(transfer, 0, 0, abort);
    return CAN_OK;
}

int Bus::sdo_read(uint8_t id, uint16_t index, uint8_t sub, void *buffer, uint32_t size,
                  CAN_TRANSFER *transfer)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_SDORead"))
        return f;
    if (!buffer || !transfer)
        return CAN_STATUS_ERROR;
    Object *object = nullptr;
    int status = transfer_check(id, index, sub, CANSIM_READ, transfer, &object);
    if (status != CAN_OK || !object) {
        if (status == CAN_OK)
            ++stats_.sdoSegments; // the request, answered by an abort
        return status;
    }
    uint32_t n = uint32_t(object->value.size());
    if (n > size)
        return CAN_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, object->value.data(), n);
    set_transfer(transfer, n, 1, 0);
    stats_.sdoSegments += sdo_segments(n);
    if (Node *node = node_locked(id); node && node->kind == NodeKind::interferometer)
        after_closed_loop_read_locked(*node, object_key(index, sub));
    return CAN_OK;
}

int Bus::sdo_write(uint8_t id, uint16_t index, uint8_t sub, const void *buffer, uint32_t size,
                   CAN_TRANSFER *transfer)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_SDOWrite"))
        return f;
    if ((!buffer && size) || !transfer)
        return CAN_STATUS_ERROR;
    Object *object = nullptr;
    int status = transfer_check(id, index, sub, CANSIM_WRITE, transfer, &object);
    if (status != CAN_OK)
        return status;
    const uint32_t key = object_key(index, sub);
    Node &node = nodes_[id];
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t abort = 0;
    if (object == nullptr)
        abort = transfer->abortCode;
    else if (!(object->variable ? size >= 1 && size <= object->maxSize : size == object->value.size()))
        abort = kAbortLength;
    else
        abort = refuse_write_locked(id, node, key, bytes, size);
    if (abort != 0) {
        ++stats_.sdoSegments; // the initiation, answered by the abort
        set_transfer(transfer, 0, 0, abort);
        refused_write_locked(node, key);
        return CAN_OK;
    }
    stats_.sdoSegments += sdo_segments(size);
    object->value.assign(bytes, bytes + size);
    set_transfer(transfer, size, 1, 0);
    if (node.kind != NodeKind::plain)
        act_on_write(id, node, key, object->value);
    return CAN_OK;
}

void Bus::send_pdo_locked(uint32_t cob, uint8_t d0, uint8_t d1, uint8_t d2)
{
    if (std::find(registered_.begin(), registered_.end(), cob) == registered_.end())
        return;
    if (pdos_.size() >= pdo_capacity_) {
        overrun_ = true;
        ++stats_.pdosDropped;
        return;
    }
    CAN_PDO p{};
    p.cobId = cob;
    p.dataLength = 8;
    p.data[0] = d0;
    p.data[1] = d1;
    p.data[2] = d2;
    pdos_.push_back(p);
    ++unannounced_;
    work_.notify_all();
}

void Bus::act_on_write(uint8_t id, Node &node, uint32_t key, const std::vector<uint8_t> &value)
{
    // Motor 2 status (0x2021): bit 1 moving, bits 3-4 home search state.  The home
    // search takes the node's set times; every other move completes at once: the node
    // reports "moving" then "stopped" by its second
    // transmit PDO, with the position (0x2047: 1 or 2) in byte 2.
    auto object = [&](uint16_t index) -> std::vector<uint8_t> & {
        return node.objects[object_key(index, 0)].value;
    };
    const uint32_t cob = 0x280u | id;
    auto position = [&] { return object(0x2047).empty() ? uint8_t(0) : object(0x2047)[0]; };
    if (node.kind == NodeKind::ramp_generator || node.kind == NodeKind::pzt_ramp) {
        act_on_ramp_write(id, node, key, value);
        return;
    }
    if (node.kind == NodeKind::amplifier || node.kind == NodeKind::interferometer) {
        act_on_closed_loop_write(node, key, value);
        return;
    }
    if (key == object_key(0x2020, 0) && !value.empty() && value[0] == 3) {
        home_search_locked(id, node);
    } else if (key == object_key(0x2028, 0)) {
        send_pdo_locked(cob, 0x02, 0, position());
        send_pdo_locked(cob, 0x00, 0, position());
    } else if (key == object_key(0x2034, 0) && value.size() == 2) {
        int16_t current;
        std::memcpy(&current, value.data(), 2);
        if (current == 0)
            return;
        uint8_t target = current > 0 ? 1 : 2;
        object(0x2047).assign(1, target);
        send_pdo_locked(cob, 0x02, 0, position());
        send_pdo_locked(cob, 0x00, 0, target);
    }
}

// ---- Events ------------------------------------------------------------------------

int Bus::register_events(CAN_PDO_CALLBACK on_pdo, CAN_EMCY_CALLBACK on_emcy)
{
    std::unique_lock lock(mutex_);
    if (int f = injected_failure("CAN_RegisterEvents"))
        return f;
    if (!connected_ && (on_pdo || on_emcy))
        return CAN_STATUS_NOT_CONNECTED;
    on_pdo_ = on_pdo;
    on_emcy_ = on_emcy;
    if (on_pdo || on_emcy) {
        start_thread_locked(lock);
        work_.notify_all();
        return CAN_OK;
    }
    bool on_thread = std::this_thread::get_id() == thread_id_;
    lock.unlock();
    // A callback that is running finishes before we return; none starts afterwards.
    if (!on_thread)
        std::lock_guard wait_for_callback(callback_mutex_);
    return CAN_OK;
}

int Bus::register_pdo(const CAN_PDO *pdo)
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_RegisterPDO"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    if (!pdo)
        return CAN_STATUS_ERROR;
    if (std::find(registered_.begin(), registered_.end(), pdo->cobId) == registered_.end())
        registered_.push_back(pdo->cobId);
    return CAN_OK;
}

int Bus::get_pdo(CAN_PDO *pdo)
{
    std::lock_guard lock(mutex_);
    run_due_locked();
    if (int f = injected_failure("CAN_GetPDO"))
        return f;
    if (!pdo)
        return CAN_STATUS_ERROR;
    if (pdos_.empty())
        return CAN_STATUS_NO_PDO;
    if (pdos_.size() <= unannounced_)
        --unannounced_;
    *pdo = pdos_.front();
    pdos_.pop_front();
    if (stream_.remaining)
        work_.notify_all();
    return CAN_OK;
}

int Bus::unregister_pdos()
{
    std::lock_guard lock(mutex_);
    if (int f = injected_failure("CAN_UnregisterPDOs"))
        return f;
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    registered_.clear();
    return CAN_OK;
}

void Bus::start_thread_locked(std::unique_lock<std::mutex> &)
{
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    thread_id_ = thread_.get_id();
}

void Bus::stop_thread(std::unique_lock<std::mutex> &lock)
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    work_.notify_all();
    std::thread t = std::move(thread_);
    lock.unlock();
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
    lock.lock();
    thread_id_ = std::thread::id();
    stop_ = false;
}

bool Bus::has_work() const
{
    if (on_emcy_ && !emcys_.empty())
        return true;
    if (on_pdo_ && unannounced_ > 0)
        return true;
    return on_pdo_ && stream_.remaining > 0 && pdos_.size() < pdo_capacity_;
}

// Takes the callback mutex without holding the state mutex (always in that order:
// a callback calls back into the library), then the state mutex again.
std::unique_lock<std::mutex> Bus::enter_callback(std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    std::unique_lock running(callback_mutex_);
    lock.lock();
    return running;
}

void Bus::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || has_work(); });
        if (stop_)
            break;
        busy_ = true;
        while (on_emcy_ && !emcys_.empty()) {
            std::unique_lock running = enter_callback(lock);
            if (!on_emcy_ || emcys_.empty())
                break;
            Emergency e = emcys_.front();
            emcys_.pop_front();
            CAN_EMCY_CALLBACK cb = on_emcy_;
            ++stats_.emcysDelivered;
            lock.unlock();
            cb(e.nodeId, e.errorCode, &e.data, e.errorRegister);
            running.unlock();
            lock.lock();
        }
        while (on_pdo_ && stream_.remaining > 0 && pdos_.size() < pdo_capacity_) {
            CAN_PDO p{};
            p.cobId = stream_.cob;
            p.timeStamp = stream_.next;
            p.dataLength = 8;
            std::memcpy(p.data, &stream_.next, 4);
            ++stream_.next;
            --stream_.remaining;
            pdos_.push_back(p);
            ++unannounced_;
        }
        if (on_pdo_ && unannounced_ > 0) {
            std::unique_lock running = enter_callback(lock);
            if (on_pdo_ && unannounced_ > 0) {
                int n = int(unannounced_);
                int overrun = overrun_ ? 1 : 0;
                unannounced_ = 0;
                overrun_ = false;
                stats_.pdosAnnounced += uint32_t(n);
                CAN_PDO_CALLBACK cb = on_pdo_;
                lock.unlock();
                cb(n, overrun, 0, 0);
                running.unlock();
                lock.lock();
            }
        }
        busy_ = false;
        idle_.notify_all();
    }
}

// ---- Control -----------------------------------------------------------------------

void Bus::reset()
{
    std::unique_lock lock(mutex_);
    stop_thread(lock);
    load_defaults();
    idle_.notify_all();
}

bool Bus::select_instrument(const std::string &name)
{
    std::map<uint8_t, Node> nodes;
    if (!build_instrument(name, nodes))
        return false;
    std::lock_guard lock(mutex_);
    nodes_ = std::move(nodes);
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
    if (times <= 0)
        failures_.erase(function);
    else
        failures_[function] = {status, times};
    return true;
}

void Bus::add_node(uint8_t id, uint32_t product, uint32_t revision)
{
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
        n->operationalAfter = polls == 0 ? 1 : polls;
        n->statePolls = 0;
    }
}

bool Bus::define_object(uint8_t id, uint16_t index, uint8_t sub, int access, const void *value, uint32_t size,
                        uint32_t max_size)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    if (!n || (!value && size))
        return false;
    Object o;
    o.access = access;
    if (size)
        o.value.assign(static_cast<const uint8_t *>(value), static_cast<const uint8_t *>(value) + size);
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
    p.dataLength = std::min<uint32_t>(length, 8);
    if (data)
        std::memcpy(p.data, data, p.dataLength);
    std::lock_guard lock(mutex_);
    if (!connected_ || std::find(registered_.begin(), registered_.end(), cob) == registered_.end())
        return 0;
    if (pdos_.size() >= pdo_capacity_) {
        overrun_ = true;
        ++stats_.pdosDropped;
        return -1;
    }
    pdos_.push_back(p);
    ++unannounced_;
    work_.notify_all();
    return 1;
}

void Bus::inject_emcy(const Emergency &e)
{
    std::lock_guard lock(mutex_);
    if (!connected_)
        return;
    emcys_.push_back(e);
    work_.notify_all();
}

void Bus::stream_pdos(uint32_t cob, uint32_t first, uint32_t count)
{
    std::lock_guard lock(mutex_);
    stream_.cob = cob;
    stream_.next = first;
    stream_.remaining = count;
    work_.notify_all();
}

void Bus::set_pdo_capacity(uint32_t capacity)
{
    std::lock_guard lock(mutex_);
    pdo_capacity_ = std::max<uint32_t>(capacity, 1);
}

void Bus::wait_idle()
{
    std::unique_lock lock(mutex_);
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

} // namespace qx::cansim
