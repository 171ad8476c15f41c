// Closed-loop servo amplifiers (nodes 16, 18, 20, 22, 24) and the QDI51 interferometer
// board (node 48).
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

namespace {

// Access flags for define, combined as bits; RW carries both the read and the write bit.
constexpr int R = CANSIM_READ;
constexpr int W = CANSIM_WRITE;
constexpr int RW = CANSIM_READ | CANSIM_WRITE;
// The interferometer's node id; set_dmi acts only on the node at this id, and only if that node is
// an interferometer.
constexpr uint8_t kDmi = 48;

// Stores object (index, sub) holding the first size bytes of value as they lie in memory, with
// maxSize equal to size so the object keeps one length; an object already at that key is replaced.
void define(Node &n, uint16_t index, int access, uint32_t size, uint32_t value, uint8_t sub = 0)
{
    Object o;
    o.access = access;
    o.value.assign(size, 0);
    std::memcpy(o.value.data(), &value, size);
    o.maxSize = size;
    n.objects[object_key(index, sub)] = std::move(o);
}

// Copies at most four bytes of sub 0 into a zeroed word, so a one- or two-byte object leaves the
// upper bytes of the result zero.
uint32_t value_of(Node &n, uint16_t index)
{
    uint32_t v = 0;
    auto &bytes = n.objects[object_key(index, 0)].value;
    std::memcpy(&v, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    return v;
}

// Writes back only as many bytes as the object already holds, up to four; the object's length
// never changes, so bits of v beyond it are dropped.
void set_value(Node &n, uint16_t index, uint32_t v)
{
    auto &bytes = n.objects[object_key(index, 0)].value;
    std::memcpy(bytes.data(), &v, bytes.size() < 4 ? bytes.size() : 4);
}

} // namespace

void Bus::add_closed_loop_nodes()
{
    std::lock_guard lock(mutex_);
    // Product id is 0x00A30000 plus the node id, e.g. node 18 gives 0x00A30012.
    for (uint8_t id : {16, 18, 20, 22, 24}) {
        Node n;
        n.kind = NodeKind::amplifier;
        n.productId = 0x00A30000u + id;
        n.revision = 0x00010000;
        define(n, 0x1018, R, 4, n.productId, 2);
        define(n, 0x1018, R, 4, n.revision, 3);
        define(n, 0x6041, R, 2, 0x0400); // ready, target reached
        define(n, 0x1002, R, 4, 0);
        define(n, 0x6040, RW, 2, 0x000F);
        define(n, 0x6063, W, 4, 0);
        define(n, 0x6067, R, 4, 10);
        define(n, 0x60F4, R, 4, 0);
        define(n, 0x21D6, RW, 2, 0);
        // The tracked control word starts equal to object 0x6040's value, so the first write with
        // bit 7 set counts as a rising edge.
        n.closedLoop.control = 0x000F;
        nodes_[id] = std::move(n);
    }
    // Called with mutex_ already held; add_interferometer would take the lock a second time.
    add_interferometer_locked(kDmi, 0x00D51000, 0x00010000);
}

void Bus::add_interferometer(uint8_t id, uint32_t productId, uint32_t revision)
{
    std::lock_guard lock(mutex_);
    add_interferometer_locked(id, productId, revision);
}

// Expects mutex_ held by the caller; any node already at id is replaced.
void Bus::add_interferometer_locked(uint8_t id, uint32_t productId, uint32_t revision)
{
    Node d;
    d.kind = NodeKind::interferometer;
    d.productId = productId;
    d.revision = revision;
    define(d, 0x1018, R, 4, d.productId, 2);
    define(d, 0x1018, R, 4, d.revision, 3);
    define(d, 0x1002, R, 4, 0);
    define(d, 0x2100, W, 2, 0);
    define(d, 0x2000, R, 1, 0);
    nodes_[id] = std::move(d);
}

bool Bus::set_amplifier_fault(uint8_t id, bool faulted, bool reset_clears)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(id);
    if (!n || n->kind != NodeKind::amplifier)
        return false;
    // Sets or clears the same fault bit in both the status object 0x6041 and the error register
    // 0x1002, leaving their other bits as they are.
    uint32_t sw = value_of(*n, 0x6041), reg = value_of(*n, 0x1002);
    sw = faulted ? (sw | 0x0008) : (sw & ~0x0008u);
    reg = faulted ? (reg | 0x80000) : (reg & ~0x80000u);
    set_value(*n, 0x6041, sw);
    set_value(*n, 0x1002, reg);
    // Decides whether a later rising edge of control bit 7 clears both fault bits (see
    // act_on_closed_loop_write).
    n->closedLoop.resetClears = reset_clears;
    return true;
}

void Bus::set_dmi(bool error, bool stuck_in_error, bool home_required, int busy_reads)
{
    std::lock_guard lock(mutex_);
    Node *n = node_locked(kDmi);
    if (!n || n->kind != NodeKind::interferometer)
        return;
    // Replaces the whole status word rather than merging, e.g. error with home_required gives
    // 0x400001.
    uint32_t status = (error ? 0x1u : 0u) | (home_required ? 0x400000u : 0u);
    set_value(*n, 0x1002, status);
    n->closedLoop.stuckInError = stuck_in_error;
    n->closedLoop.busyReads = busy_reads;
}

void Bus::act_on_closed_loop_write(Node &node, uint32_t key, const std::vector<uint8_t> &value)
{
    uint32_t v = 0;
    std::memcpy(&v, value.data(), value.size() < 4 ? value.size() : 4);
    if (node.kind == NodeKind::amplifier && key == object_key(0x6040, 0)) {
        // the fault resets on the rising edge of bit 7
        const bool rising = !(node.closedLoop.control & 0x80) && (v & 0x80);
        // Stored before the reset check so the next write compares with this one; holding bit 7
        // high across writes clears the fault only once.
        node.closedLoop.control = static_cast<uint16_t>(v);
        if (rising && node.closedLoop.resetClears) {
            set_value(node, 0x6041, value_of(node, 0x6041) & ~0x0008u);
            set_value(node, 0x1002, value_of(node, 0x1002) & ~0x80000u);
        }
    } else if (node.kind == NodeKind::interferometer && key == object_key(0x2100, 0)) {
        uint32_t status = value_of(node, 0x1002);
        // Bit 15 clears the error bit unless stuckInError, and starts a busy countdown: 0x2000
        // holds 1 until busyReads reads of it have passed, or 0 at once when busyReads is 0 or
        // less.
        if (v & 0x8000) {
            if (!node.closedLoop.stuckInError)
                status &= ~0x1u;
            node.closedLoop.busyLeft = node.closedLoop.busyReads;
            set_value(node, 0x2000, node.closedLoop.busyLeft > 0 ? 1 : 0);
        }
        // Bit 6 clears the home-required bit; one write with both bits does both.
        if (v & 0x0040)
            status &= ~0x400000u;
        set_value(node, 0x1002, status);
    }
}

void Bus::after_closed_loop_read_locked(Node &node, uint32_t key)
{
    // Only reads of 0x2000 count, and none while busyLeft is negative; e.g. busyReads 2: each of
    // the next two reads lowers busyLeft, and 0x2000 drops to 0 when it reaches 0.
    if (key != object_key(0x2000, 0) || node.closedLoop.busyLeft < 0)
        return;
    if (node.closedLoop.busyLeft > 0)
        --node.closedLoop.busyLeft;
    set_value(node, 0x2000, node.closedLoop.busyLeft > 0 ? 1 : 0);
}

} // namespace qx::sim::cansim
