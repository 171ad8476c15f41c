/*
 * Binds the ramp slot table to the board link: the request and delete entries forward their
 * arguments to uz_ramp_request and uz_ramp_delete.
 */
#include "ramps/board_slots.h"

#include "qx/serial.h"

namespace qx::ramps {
namespace {

int request_over_link(sys_info_t *record, uint8_t ids[board_slot_count])
{
    return uz_ramp_request(record, ids);
}
int delete_over_link(sys_info_t *record, int slot)
{
    return uz_ramp_delete(record, slot);
}

} // namespace

BoardSlotOps &board_slot_ops()
{
    static BoardSlotOps ops{request_over_link, delete_over_link};
    return ops;
}

} // namespace qx::ramps
