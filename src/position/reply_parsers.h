// The readouts' reply texts turned into values, apart from the links that carry them.
#pragma once

#include <optional>
#include <string>

namespace qx::position {

// A QDI reply line: one decimal number in the 32-bit range, blanks and a carriage
// return around it allowed; nothing for anything else.
std::optional<long> qdi_decimal(const std::string &line);
// A Heidenhain reply ("+  12.345": blanks after the sign stand for zeros); nothing
// when it holds no number.
std::optional<double> heid_value(std::string line);
// A Metronics reply (millimetres, or inches when it contains "in"); 0, or
// ERR_POS_INSTR_COMM after printing why (as caller).
int metronics_value(const std::string &line, const char *caller, double &mm);

} // namespace qx::position
