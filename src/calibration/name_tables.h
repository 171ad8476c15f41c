// The code-to-name tables of the system information record, with the keywords by
// which the calibration file names each code.
#pragma once

#include <span>
#include <string_view>

namespace qx::cal {

struct NamedCode {
    const char *name;
    const char *keyword; // null: the code cannot be set from the file
    const char *alias;   // a second keyword, or null
};

std::span<const NamedCode> frame_grabber_table();
std::span<const NamedCode> instr_board_table();
std::span<const NamedCode> sys_type_table();
std::span<const NamedCode> camera_type_table();
std::span<const NamedCode> camera_align_table();
std::span<const NamedCode> light_type_table();
std::span<const NamedCode> llc_instr_table();
std::span<const NamedCode> pos_instr_table();
std::span<const NamedCode> temp_sensor_table();

// Code whose keyword or alias equals the lower-case word, or -1.
int code_of_keyword(std::span<const NamedCode> table, std::string_view lower);

} // namespace qx::cal
