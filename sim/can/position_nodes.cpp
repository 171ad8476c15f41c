// Position instrument nodes, built from the simulator's own node and object calls.
#include "cansim_position.h"

namespace {

template <class T>
void object(uint8_t node, uint16_t index, uint8_t sub, int access, T value, uint32_t maxSize = 0)
{
    cansim_define_object(node, index, sub, access, &value, sizeof value, maxSize);
}

} // namespace

extern "C" {

void cansim_add_qdi51_board(uint8_t node)
{
    // The board's status, command and busy objects, with its reset: the command's
    // bit 15 clears the status word's error bit 0.
    cansim_add_interferometer(node, 0x00051051u, 0x00010000u);
    for (uint8_t ch = 1; ch <= 2; ++ch) {
        object<int32_t>(node, 0x6020, ch, CANSIM_READ, 0);
        object<int32_t>(node, 0x6010, ch, CANSIM_WRITE, 0);
    }
    object<uint32_t>(node, 0x1002, 0, CANSIM_READ, 0x106); // good, both signals present
    object<uint32_t>(node, 0x2002, 3, CANSIM_READ, 0);
    object<int32_t>(node, 0x2002, 4, CANSIM_READ, 0, 4 * 16384);
}

void cansim_add_stepnet_node(uint8_t node)
{
    cansim_add_node(node, 0x00057E90u, 0x00010000u);
    object<uint16_t>(node, 0x2190, 0, CANSIM_READ, 0);
    object<uint16_t>(node, 0x2194, 0, CANSIM_READ | CANSIM_WRITE, 0);
    object<int32_t>(node, 0x2240, 0, CANSIM_READ | CANSIM_WRITE, 0);
}

} // extern "C"
