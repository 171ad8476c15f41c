// Numbers as text in the C locale whatever the host's locale is, in the few printf
// forms the calibration files use.
#pragma once

#include <string>

namespace qx::cal {

// "%W.Pf": fixed with precision decimals, right-aligned in width.
std::string c_fixed(double v, int precision, int width = 0);
// "%.Pg".
std::string c_general(double v, int precision = 6);
// Parses a whole decimal text; false when it is not one.
bool c_parse(const std::string &text, double &v);

} // namespace qx::cal
