// The nodes on the simulated bus: enumeration, state, SDO access and what a write does.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

namespace {

// CANopen SDO abort codes reported through CAN_TRANSFER::abortCode while the call itself returns
// CAN_OK.
constexpr uint32_t kAbortNoObject = 0x06020000;
constexpr uint32_t kAbortNoSubIndex = 0x06090011;
constexpr uint32_t kAbortWriteOnly = 0x06010001;
constexpr uint32_t kAbortReadOnly = 0x06010002;
constexpr uint32_t kAbortLength = 0x06070010;

// A null transfer is tolerated. result is 1 for a completed transfer and 0 otherwise.
void set_transfer(CAN_TRANSFER *t, uint32_t bytes, uint32_t result, uint32_t abort)
{
    if (t) {
        t->bytesTransferred = bytes;
        t->result = result;
        t->abortCode = abort;
    }
}

} // namespace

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
    if (int f = connected_call_locked("CAN_EnumerateNodes"))
        return f;
    if (!nodes)
        return CAN_STATUS_ERROR;
    // Every entry is cleared first; ids beyond the table are not listed.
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
    if (int f = connected_call_locked("CAN_FindNode"))
        return f;
    if (!status)
        return CAN_STATUS_ERROR;
    *status = node_locked(id) ? CAN_NODE_PRESENT : 0;
    return CAN_OK;
}

int Bus::get_node_state(uint8_t id, int *state)
{
    std::lock_guard lock(mutex_);
    run_due_locked();
    if (int f = connected_call_locked("CAN_GetNodeState"))
        return f;
    if (!state)
        return CAN_STATUS_ERROR;
    Node *node = node_locked(id);
    if (!node) {
        *state = 0; // unknown
        return CAN_OK;
    }
    // Every poll counts, including those after the node is up. With operationalAfter 2, the first
    // poll answers 127 and the second operational; -1 never comes up.
    ++node->statePolls;
    bool up = node->operationalAfter >= 0 && node->statePolls >= node->operationalAfter;
    *state = up ? CAN_NODE_OPERATIONAL : 127; // 127: pre-operational
    return CAN_OK;
}

int Bus::transfer_check(uint8_t id, uint16_t index, uint8_t sub, int need, CAN_TRANSFER *transfer,
                        Object **object)
{
    // Zeroed first, so every early return leaves no stale bytes, result or abort code.
    set_transfer(transfer, 0, 0, 0);
    run_due_locked();
    if (!connected_)
        return CAN_STATUS_NOT_CONNECTED;
    Node *node = node_locked(id);
    // A missing node is a call status, not an abort, and is not counted as a read or write.
    if (!node)
        return CAN_STATUS_TIMEOUT; // nobody answers the request
    if (need == CANSIM_READ)
        ++stats_.sdoReads;
    else
        ++stats_.sdoWrites;
    uint32_t key = object_key(index, sub);
    // A per-object abort wins over abortAll, and either wins over an existing object.
    uint32_t abort = node->abortAll;
    if (auto a = node->aborts.find(key); a != node->aborts.end())
        abort = a->second;
    if (abort == 0) {
        auto it = node->objects.find(key);
        if (it == node->objects.end()) {
            // Keys sort by index, then sub, so lower_bound at (index, 0) finds that index's first
            // object if any. With only 0x6040/0 defined, 0x6040/5 gets the sub-index abort and
            // 0x6041/0 the object abort.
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
    // The transfer is aborted but the call succeeds; object stays null, which callers test.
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
    // Three outcomes: a call error, an abort (CAN_OK with no object), or an object to copy.
    if (status != CAN_OK || !object) {
        if (status == CAN_OK)
            ++stats_.sdoSegments; // the request, answered by an abort
        return status;
    }
    uint32_t n = uint32_t(object->value.size());
    // The buffer is left unfilled and the transfer stays zeroed; the read counts, but no frames
    // do.
    if (n > size)
        return CAN_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, object->value.data(), n);
    set_transfer(transfer, n, 1, 0);
    // A 10-byte read counts 1 + (10 + 6) / 7 = 3 frames.
    stats_.sdoSegments += sdo_segments(n);
    // Reading an interferometer object can change the board's state, for instance its busy
    // countdown.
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
    // A null buffer is allowed only for a zero-length write.
    if ((!buffer && size) || !transfer)
        return CAN_STATUS_ERROR;
    Object *object = nullptr;
    int status = transfer_check(id, index, sub, CANSIM_WRITE, transfer, &object);
    if (status != CAN_OK)
        return status;
    const uint32_t key = object_key(index, sub);
    // transfer_check returned CAN_OK only with the node present, so this finds it and inserts
    // nothing.
    Node &node = nodes_[id];
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t abort = 0;
    // An abort from transfer_check comes first, then the length rule, then any node-specific
    // refusal. A variable object with maxSize 8 takes 1..8 bytes; a fixed 2-byte object refuses 4.
    if (object == nullptr)
        abort = transfer->abortCode;
    else if (!(object->variable ? size >= 1 && size <= object->maxSize : size == object->value.size()))
        abort = kAbortLength;
    else
        abort = refuse_write_locked(id, node, key, bytes, size);
    if (abort != 0) {
        ++stats_.sdoSegments; // the initiation, answered by the abort
        set_transfer(transfer, 0, 0, abort);
        // Every refused write reaches the node's hook, including those aborted in transfer_check.
        refused_write_locked(node, key);
        return CAN_OK;
    }
    stats_.sdoSegments += sdo_segments(size);
    // The value is stored before act_on_write, so the node acts on the new bytes.
    object->value.assign(bytes, bytes + size);
    set_transfer(transfer, size, 1, 0);
    if (node.kind != NodeKind::plain)
        act_on_write(id, node, key, object->value);
    return CAN_OK;
}

void Bus::send_pdo_locked(uint32_t cob, uint8_t d0, uint8_t d1, uint8_t d2)
{
    // PDOs for unregistered COB-IDs vanish silently. A full queue drops them and flags overrun for
    // the next announcement.
    if (std::find(registered_.begin(), registered_.end(), cob) == registered_.end())
        return;
    if (pdos_.size() >= pdo_capacity_) {
        overrun_ = true;
        ++stats_.pdosDropped;
        return;
    }
    CAN_PDO p{};
    p.cobId = cob;
    // The payload is always 8 bytes, bytes 3..7 zero.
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
        // operator[] creates an empty object with no access when the index is absent.
        return node.objects[object_key(index, 0)].value;
    };
    // For ids below 0x80, 0x280 | id equals 0x280 + id.
    const uint32_t cob = 0x280u | id;
    // An absent or empty 0x2047 reports position 0.
    auto position = [&] { return object(0x2047).empty() ? uint8_t(0) : object(0x2047)[0]; };
    // Ramp and closed-loop nodes have their own handlers and skip the motor drive logic below.
    if (node.kind == NodeKind::ramp_generator || node.kind == NodeKind::pzt_ramp) {
        act_on_ramp_write(id, node, key, value);
        return;
    }
    if (node.kind == NodeKind::amplifier || node.kind == NodeKind::interferometer) {
        act_on_closed_loop_write(node, key, value);
        return;
    }
    // Only the value 3 in 0x2020 starts the home search; other values just stay stored.
    if (key == object_key(0x2020, 0) && !value.empty() && value[0] == 3) {
        home_search_locked(id, node);
    } else if (key == object_key(0x2028, 0)) {
        send_pdo_locked(cob, 0x02, 0, position());
        send_pdo_locked(cob, 0x00, 0, position());
    } else if (key == object_key(0x2034, 0) && value.size() == 2) {
        int16_t current;
        std::memcpy(&current, value.data(), 2);
        // A zero current stores the value without moving or reporting.
        if (current == 0)
            return;
        // A positive current moves to position 1 and a negative one to 2. -500 stores 2 before
        // both PDOs, so both carry 2 in byte 2.
        uint8_t target = current > 0 ? 1 : 2;
        object(0x2047).assign(1, target);
        send_pdo_locked(cob, 0x02, 0, position());
        send_pdo_locked(cob, 0x00, 0, target);
    }
}

} // namespace qx::sim::cansim
