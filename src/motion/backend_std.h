// The standard answers of the operation table: what a backend answers for an
// operation its controller does not have, and the table every backend starts from.
#pragma once

#include <cstdint>

#include "qx/motion.h"

namespace qx::motion::standard {

// No controller (or no such operation): ERR_MC_NOT_AVAIL.
template <typename... A> int not_avail(A...)
{
    return ERR_MC_NOT_AVAIL;
}

// Nothing to do: 0.
int nothing(mc_info_t *mci);
int nothing_flag(mc_info_t *mci, std::uint8_t on);
int nothing_axis(mc_info_t *mci, std::uint16_t axis);
int nothing_code(mc_info_t *mci, std::uint16_t axis, std::uint16_t code);
int nothing_text(mc_info_t *mci, const char *text);
int nothing_int(mc_info_t *mci, int value);
// Never on: *out (when given) 0, and 0.
int flag_off(mc_info_t *mci, std::uint8_t *out);
int axis_flag_off(mc_info_t *mci, std::uint16_t axis, std::uint8_t *out);

// The argument checks of an operation on one axis that answers through out: rc (the
// state check's answer) unless it is 0, else ERR_INVALID_PARAM for no out,
// ERR_MC_INVALID_AXIS for an axis at or past limit, ERR_MC_AXIS_INACTIVE for an
// inactive one, else 0.
int axis_out_check(int rc, const mc_info_t *mci, std::uint16_t axis, std::uint16_t limit, const void *out);

// The table a backend starts from: the answers above where a controller without the
// operation has nothing to do (function keys and their labels, the slew speed, vector
// and delayed motion, clamps, auto clamp and focus, the align/view indicator), slot 13
// reserved.  Every other slot is empty: each backend fills it with its own, and a
// backend that forgets one leaves a hole that the seams test finds.
mc_ops_t backend_ops();

} // namespace qx::motion::standard
