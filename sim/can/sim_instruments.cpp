// The simulated instruments: which nodes sit on the bus and the objects each answers.
// Values are plausible start states of a powered, idle instrument.
#include <cstring>

#include "cansim.h"
#include "sim_bus.h"

namespace qx::sim::cansim {

namespace {

// Access flags, combined as bits, as in the closed-loop node file.
constexpr int R = CANSIM_READ;
constexpr int W = CANSIM_WRITE;
constexpr int RW = CANSIM_READ | CANSIM_WRITE;

// Fills one node in place: the constructor resets the map entry at id and adds identity objects
// 0x1018 subs 2 and 3, and each method adds one object and returns the builder for chaining.
class NodeBuilder {
  public:
    // Binds to nodes[id], creating the entry if absent; a std::map entry stays at its address
    // until it is erased.
    NodeBuilder(std::map<uint8_t, Node> &nodes, uint8_t id, uint32_t product, uint32_t revision)
        : node_(nodes[id])
    {
        node_ = Node{};
        node_.productId = product;
        node_.revision = revision;
        u32(0x1018, 2, R, product);
        u32(0x1018, 3, R, revision);
    }
    NodeBuilder &bytes(uint16_t index, uint8_t sub, int access, uint32_t size, uint32_t value,
                       uint32_t max_size = 0)
    {
        Object o;
        o.access = access;
        o.value.assign(size, 0);
        // Copies at most four bytes of value; the bytes of a longer object beyond them start zero.
        std::memcpy(o.value.data(), &value, size < 4 ? size : 4);
        // A max_size above size marks the object variable-length, e.g. size 2 with max_size 32768
        // starts at two bytes and may grow; max_size 0 fixes the length at size.
        o.maxSize = max_size > size ? max_size : size;
        o.variable = max_size > size;
        node_.objects[object_key(index, sub)] = std::move(o);
        return *this;
    }
    NodeBuilder &u8(uint16_t i, uint8_t s, int a, uint32_t v) { return bytes(i, s, a, 1, v); }
    NodeBuilder &u16(uint16_t i, uint8_t s, int a, uint32_t v) { return bytes(i, s, a, 2, v); }
    NodeBuilder &u32(uint16_t i, uint8_t s, int a, uint32_t v) { return bytes(i, s, a, 4, v); }
    // Stores the float's bit pattern as a four-byte object.
    NodeBuilder &f32(uint16_t i, uint8_t s, int a, float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return bytes(i, s, a, 4, bits);
    }

  private:
    // Reference into the caller's map, so a copy of the builder (as dmd_node returns) still fills
    // the same node.
    Node &node_;
};

// The ramp generator is the bridge's own node.
void ramp_node(std::map<uint8_t, Node> &nodes)
{
    // Every instrument in build_instrument includes this node; kind is set through the map because
    // the builder's node is private.
    NodeBuilder b(nodes, 127, 0x26720127, 0x00010000);
    nodes[127].kind = NodeKind::ramp_generator;
    b.u8(0x2000, 0, RW, 0).u8(0x2001, 0, RW, 0);
    // Slots 0-3 are indexes 0x2003-0x2006: sub 1 marks a complete ramp, sub 4 the rate, sub 5 the
    // point data, here fixed at 32768 bytes.
    for (uint16_t slot = 0; slot < 4; ++slot) {
        uint16_t index = uint16_t(0x2003 + slot);
        b.u8(index, 1, R, 0).u16(index, 2, W, 0).f32(index, 4, W, 0.0f);
        b.bytes(index, 5, W, 32768, 0);
    }
    b.u16(0x2009, 1, W, 0);
    b.u8(0x2010, 1, R, 0x08); // external 12 V present, no trips
    b.u16(0x2010, 2, RW, 0);
    // Sub 5 of 0x2010 starts at one byte and accepts up to two.
    b.bytes(0x2010, 5, W, 1, 0, 2).f32(0x2030, 0, W, 30.0f); // 1 byte up to firmware 1.11
    b.u8(0x6200, 1, RW, 0).u8(0x6240, 1, W, 0).u8(0x6220, 1, W, 0);
    b.u16(0x2040, 0, R, 0);
    b.u8(0x2041, 1, W, 1).f32(0x2041, 2, R, 0.0f).f32(0x2041, 3, R, 0.0f).u8(0x2041, 6, W, 0);
    b.u16(0x2041, 11, R, 0).u8(0x2041, 19, W, 0).u16(0x2041, 20, R, 0);
}

void pzt_node(std::map<uint8_t, Node> &nodes, uint8_t id)
{
    // Product id is 0x26720000 plus the node id, e.g. node 62 gives 0x2672003E.
    NodeBuilder b(nodes, id, 0x26720000u + id, 0x00010002);
    nodes[id].kind = NodeKind::pzt_ramp;
    b.u8(0x2000, 0, RW, 0).u8(0x2001, 0, W, 0);
    for (uint16_t slot = 0; slot < 4; ++slot) {
        uint16_t index = uint16_t(0x2003 + slot);
        b.u8(index, 1, R, 0).u16(index, 2, W, 0).f32(index, 4, W, 0.0f);
        // Unlike the ramp generator's, slot data here starts at two bytes (one point) and can grow
        // to 32768.
        b.bytes(index, 5, W, 2, 0, 32768);
        b.u16(index, 6, W, 0).u16(index, 7, W, 0).u16(index, 8, W, 0);
    }
    b.u32(0x1002, 0, R, 0); // error register: the fault bits are the fourth byte
}

void led_node(std::map<uint8_t, Node> &nodes)
{
    NodeBuilder b(nodes, 61, 0x2672137D, 0x00010003);
    b.u8(0x2000, 0, W, 0).u16(0x2001, 0, RW, 0).u16(0x2002, 0, W, 1000).u16(0x2004, 0, W, 4500);
    b.u32(0x2006, 0, W, 20000);
}

void brush_motor_node(std::map<uint8_t, Node> &nodes, uint32_t product)
{
    NodeBuilder b(nodes, 63, product, 0x00020001);
    b.u8(0x2001, 0, R, 0x80).u8(0x2002, 0, R, 1).u8(0x2012, 0, R, 0);
    b.bytes(0x2015, 0, R, 6, 0);
    // 6 zoom positions, 5 turret positions; bit 3 of the zoom byte: an encoded zoom
    // changer (the 0x267215D7 motor's).
    b.u16(0x2020, 1, R, product == 0x267215D7 ? 0x050E : 0x0506);
}

// Dual motor drive: a diffuser disk (motor 1) and a positioner (motor 2).
NodeBuilder dmd_node(std::map<uint8_t, Node> &nodes, uint8_t id, uint32_t revision)
{
    // Returned by value; the copy refers to the same map entry, so the caller can chain more
    // objects, as tvr_nodes does for node 64.
    NodeBuilder b(nodes, id, 0x26720000u + id, revision);
    nodes[id].kind = NodeKind::motor_drive;
    b.u8(0x2000, 0, RW, 0).u8(0x2002, 0, W, 0).f32(0x2004, 0, W, 64.0f);
    b.u8(0x2020, 0, W, 0).u8(0x2021, 0, R, 0); // not searching, not moving
    b.u16(0x2028, 0, RW, 0).u16(0x2034, 0, W, 0).u16(0x2036, 0, R, 800);
    b.u8(0x2047, 0, R, 1).u8(0x2044, 8, RW, 0);
    return b;
}

void tvr_nodes(std::map<uint8_t, Node> &nodes, bool ring_spot, bool aux_motor)
{
    ramp_node(nodes);
    pzt_node(nodes, 62);
    pzt_node(nodes, 52);
    // Temporaries that give nodes 72 and 73 only their identity objects; their kind is left as
    // Node's default.
    NodeBuilder(nodes, 72, 0x26720048, 0x00010000);
    NodeBuilder(nodes, 73, 0x26720049, 0x00010000);
    dmd_node(nodes, 70, 0x00030001);
    if (ring_spot)
        dmd_node(nodes, 68, 0x00030001);
    // Focus and ND wheel; also the encoded zoom's motion objects.
    dmd_node(nodes, 64, 0x00040003).u32(0x607D, 1, W, 0).u32(0x607D, 2, W, 60000).u32(0x2019, 0, W, 0);
    if (aux_motor)
        dmd_node(nodes, 66, 0x00030001);
}

} // namespace

bool build_instrument(const std::string &name, std::map<uint8_t, Node> &nodes)
{
    // Built into a fresh map and moved into nodes only on success, so an unknown name leaves nodes
    // unchanged.
    std::map<uint8_t, Node> built;
    if (name == "none" || name.empty()) {
        ramp_node(built);
    } else if (name == "lyra" || name == "lyra-encoded") {
        ramp_node(built);
        led_node(built);
        pzt_node(built, 62);
        brush_motor_node(built, name == "lyra" ? 0x267215D5 : 0x267215D7);
    } else if (name == "tvr") {
        // tvr and optcan differ only in which extra drive is present: node 68 for tvr, node 66 for
        // optcan.
        tvr_nodes(built, true, false);
    } else if (name == "optcan") {
        tvr_nodes(built, false, true);
    } else {
        return false;
    }
    nodes = std::move(built);
    return true;
}

} // namespace qx::sim::cansim
