/*
 * Holds the constant tables of four instrument board families and the lookups over them. Each
 * family has a command list indexed by command code, a table of board error numbers with their
 * text and error code, its unsolicited report codes with names, and the report codes its readers
 * accept. One row in family_rows ties these to the family's name, board type number and command
 * name prefix. Callers reach a family through its enumerator, its name or its board type, then
 * look commands up by code or by operation name. Nothing here changes at run time, so the lookups
 * share no mutable state.
 */
#include "devices/serial/uz_commands.h"

#include "qx/common.h"

namespace qx::serial {
namespace {

// The entry at index i has code i, which find_command relies on when it indexes by code; entry 0
// is a placeholder that command_code skips. A new command goes at the end with the next code, and
// its name must be prefix, operation and "_CMD" for command_code to find it.
constexpr UzCommand uz1_list[] = {
    {0, "UZ1_INVALID_CMD", 0, 0},           {1, "UZ1_MOTOR_MOVE_CMD", 5, 0},
    {2, "UZ1_MOTOR_READ_CMD", 3, 3},        {3, "UZ1_PZT_SET_CMD", 8, 0},
    {4, "UZ1_PZT_POWER_CMD", 3, 0},         {5, "UZ1_LLC_SET_CMD", 4, 0},
    {6, "UZ1_LLC_READ_CMD", 2, 4},          {7, "UZ1_LLC_MODE_SET_CMD", 5, 0},
    {8, "UZ1_LLC_MODE_READ_CMD", 2, 3},     {9, "UZ1_RAMP_REQUEST_CMD", 2, 14},
    {10, "UZ1_EE_SERIAL_SET_CMD", 6, 0},    {11, "UZ1_EE_SERIAL_READ_CMD", 2, 6},
    {12, "UZ1_EE_CAMERA_SET_CMD", 3, 0},    {13, "UZ1_EE_CAMERA_READ_CMD", 2, 3},
    {14, "UZ1_EE_LIGHT_SET_CMD", 3, 0},     {15, "UZ1_EE_LIGHT_READ_CMD", 2, 3},
    {16, "UZ1_EE_SYSTEM_SET_CMD", 3, 0},    {17, "UZ1_EE_SYSTEM_READ_CMD", 2, 3},
    {18, "UZ1_EE_SYSDATE_SET_CMD", 4, 0},   {19, "UZ1_EE_SYSDATE_READ_CMD", 2, 4},
    {20, "UZ1_EE_INSTRBD_SET_CMD", 3, 0},   {21, "UZ1_EE_INSTRBD_READ_CMD", 2, 3},
    {22, "UZ1_ADC_P12_READ_CMD", 2, 3},     {23, "UZ1_ADC_N15_READ_CMD", 2, 3},
    {24, "UZ1_ADC_P15_READ_CMD", 2, 3},     {25, "UZ1_ADC_P200_READ_CMD", 2, 3},
    {26, "UZ1_SYSERR_CMD", 2, 3},           {27, "UZ1_PZT_CHK_CMD", 2, 3},
    {28, "UZ1_RESET_UART_CMD", 2, 0},       {29, "UZ1_READ_IO_CMD", 4, 5},
    {30, "UZ1_WRITE_IO_CMD", 5, 0},         {31, "UZ1_SW_VERSION_CMD", 2, 3},
    {32, "UZ1_RAMP_LOAD_CMD", 15, 0},       {33, "UZ1_RAMP_DAC_CMD", 4, 0},
    {34, "UZ1_RAMP_DATA_CMD", 4, 3},        {35, "UZ1_RAMP_COMPLETE_CMD", 2, 0},
    {36, "UZ1_RAMP_ABORT_CMD", 2, 0},       {37, "UZ1_RAMP_DELETE_CMD", 3, 0},
    {38, "UZ1_RAMP_IDLE_CMD", 2, 3},        {39, "UZ1_RAMP_START_CMD", 3, 0},
    {40, "UZ1_PZT3_DISCONNECT_CMD", 3, 0},  {41, "UZ1_POWER_CHK_CMD", 2, 3},
    {42, "UZ1_PIFOC_LEVEL_CMD", 4, 0},      {43, "UZ1_PIFOC_RESET_CMD", 5, 0},
    {44, "UZ1_CAMERA_RES_CMD", 3, 0},       {45, "UZ1_PZT_TYPE_CMD", 3, 0},
    {46, "UZ1_PC_READ_CMD", 2, 27},         {47, "UZ1_PC_ADC_SET_CMD", 7, 0},
    {48, "UZ1_PC_ADC_READ_CMD", 3, 7},      {49, "UZ1_RAMP_COMP_LOAD_CMD", 10, 0},
    {50, "UZ1_PC_RAMP_DONE_CMD", 2, 0},     {51, "UZ1_EXPANSION_BD_CMD", 2, 3},
    {52, "UZ1_LCZDRIVE_CMD", 3, 0},         {53, "UZ1_RAMP_UPDATERATE_CMD", 5, 3},
    {54, "UZ1_CUSTOM_CAMERA_CMD", 10, 0},   {55, "UZ1_ZOOM_POSITION_CMD", 0, 3},
    {56, "UZ1_TURRET_POSITION_CMD", 0, 3},  {57, "UZ1_ZOOMPOS_REPORT_CMD", 3, 0},
    {58, "UZ1_TURRETPOS_REPORT_CMD", 3, 0},
};
// Codes run from 0 to 62, so the list has 63 entries. The same operation sits at a different code
// in each family (RAMP_DATA is 45 here but 34 in the UZ1 list), which is what command_code and
// ramp_data_code resolve by name.
constexpr UzCommand uz2_list[] = {
    {0, "UZ2_INVALID_CMD", 0, 0},
    {1, "UZ2_PZT_SET_CMD", 8, 0},
    {2, "UZ2_PZT_POWER_CMD", 3, 0},
    {3, "UZ2_LLC_SET_CMD", 3, 0},
    {4, "UZ2_LLC_READ_CMD", 2, 3},
    {5, "UZ2_LLC_MODE_SET_CMD", 4, 0},
    {6, "UZ2_LLC_MODE_READ_CMD", 2, 3},
    {7, "UZ2_EE_SERIAL_SET_CMD", 6, 0},
    {8, "UZ2_EE_SERIAL_READ_CMD", 2, 6},
    {9, "UZ2_EE_CAMERA_SET_CMD", 3, 0},
    {10, "UZ2_EE_CAMERA_READ_CMD", 2, 3},
    {11, "UZ2_EE_LIGHT_SET_CMD", 3, 0},
    {12, "UZ2_EE_LIGHT_READ_CMD", 2, 3},
    {13, "UZ2_EE_SYSTEM_SET_CMD", 3, 0},
    {14, "UZ2_EE_SYSTEM_READ_CMD", 2, 3},
    {15, "UZ2_EE_SYSDATE_SET_CMD", 4, 0},
    {16, "UZ2_EE_SYSDATE_READ_CMD", 2, 4},
    {17, "UZ2_EE_INSTRBD_SET_CMD", 3, 0},
    {18, "UZ2_EE_INSTRBD_READ_CMD", 2, 3},
    {19, "UZ2_ADC_P12_READ_CMD", 2, 3},
    {20, "UZ2_ADC_N15_READ_CMD", 2, 3},
    {21, "UZ2_ADC_P15_READ_CMD", 2, 3},
    {22, "UZ2_ADC_P200_READ_CMD", 2, 3},
    {23, "UZ2_SYSERR_CMD", 2, 3},
    {24, "UZ2_PZT_CHK_CMD", 2, 3},
    {25, "UZ2_RESET_UART_CMD", 2, 0},
    {26, "UZ2_RAMP_START_CMD", 3, 0},
    {27, "UZ2_RAMP_REQUEST_CMD", 2, 6},
    {28, "UZ2_SW_VERSION_CMD", 2, 3},
    {29, "UZ2_RAMP_LOAD_CMD", 15, 0},
    {30, "UZ2_RAMP_DAC_CMD", 4, 0},
    {31, "UZ2_WAND_CMD", 3, 0},
    {32, "UZ2_ORBEX_INIT_CMD", 2, 3},
    {33, "UZ2_ORBEX_POS_CMD", 2, 8},
    {34, "UZ2_LLC_STABLE_CMD", 2, 3},
    {35, "UZ2_FKEY_CMD", 0, 3},
    {36, "UZ2_VIDEO_PR_CMD", 2, 0},
    {37, "UZ2_LOCK_POS_CMD", 3, 0},
    {38, "UZ2_WAND_MOTION_CMD", 2, 3},
    {39, "UZ2_WAND_MODE_CMD", 2, 3},
    {40, "UZ2_PZT3_CMD", 2, 3},
    {41, "UZ2_PZT3_RESET_CMD", 2, 0},
    {42, "UZ2_PZT3_STATUS_CMD", 2, 3},
    {43, "UZ2_PZT3_PWRCHK_CMD", 2, 3},
    {44, "UZ2_PZT3_RAMP_CMD", 8, 0},
    {45, "UZ2_RAMP_DATA_CMD", 4, 3},
    {46, "UZ2_RAMP_COMPLETE_CMD", 2, 0},
    {47, "UZ2_RAMP_DELETE_CMD", 3, 0},
    {48, "UZ2_RAMP_IDLE_CMD", 2, 3},
    {49, "UZ2_POWER_CHK_CMD", 2, 3},
    {50, "UZ2_ORBEX_CMD", 2, 3},
    {51, "UZ2_DD_VOLTCHK_CMD", 2, 3},
    {52, "UZ2_READ_IO_CMD", 4, 5},
    {53, "UZ2_WRITE_IO_CMD", 5, 0},
    {54, "UZ2_CAMERA_RES_CMD", 3, 0},
    {55, "UZ2_ALIGN_VIEW_CMD", 0, 3},
    {56, "UZ2_CUSTOM_CAMERA_CMD", 4, 0},
    {57, "UZ2_RING_SPOT_CMD", 0, 3},
    {58, "UZ2_CHANGE_RINGSPOT_CMD", 3, 0},
    {59, "UZ2_CHANGE_ALIGNVIEW_CMD", 3, 0},
    {60, "UZ2_WAND_MODE2_CMD", 2, 3},
    {61, "UZ2_AV_MOVING_CMD", 2, 3},
    {62, "UZ2_RS_MOVING_CMD", 2, 3},
};
// Entry 0 has a null name, unlike the other lists. command_code starts at index 1, so this name
// never becomes a std::string_view; a null name at any later index would reach std::string_view,
// which requires a non-null pointer.
constexpr UzCommand jif_list[] = {
    {0, nullptr, 0, 0},
    {1, "JIF_PZT_SET_CMD", 4, 0},
    {2, "JIF_SHUTTER_STATE_CMD", 3, 0},
    {3, "JIF_LLC_SET_CMD", 3, 0},
    {4, "JIF_LLC_READ_CMD", 2, 3},
    {5, "JIF_EE_SERIAL_SET_CMD", 6, 0},
    {6, "JIF_EE_SERIAL_READ_CMD", 2, 6},
    {7, "JIF_EE_CAMERA_SET_CMD", 3, 0},
    {8, "JIF_EE_CAMERA_READ_CMD", 2, 3},
    {9, "JIF_EE_LIGHT_SET_CMD", 3, 0},
    {10, "JIF_EE_LIGHT_READ_CMD", 2, 3},
    {11, "JIF_EE_SYSTEM_SET_CMD", 3, 0},
    {12, "JIF_EE_SYSTEM_READ_CMD", 2, 3},
    {13, "JIF_EE_SYSDATE_SET_CMD", 4, 0},
    {14, "JIF_EE_SYSDATE_READ_CMD", 2, 4},
    {15, "JIF_EE_INSTRBD_SET_CMD", 3, 0},
    {16, "JIF_EE_INSTRBD_READ_CMD", 2, 3},
    {17, "JIF_ADC_P12_READ_CMD", 2, 3},
    {18, "JIF_ADC_N15_READ_CMD", 2, 3},
    {19, "JIF_ADC_P15_READ_CMD", 2, 3},
    {20, "JIF_SYSERR_CMD", 2, 3},
    {21, "JIF_RESET_UART_CMD", 2, 0},
    {22, "JIF_RAMP_START_CMD", 3, 0},
    {23, "JIF_RAMP_REQUEST_CMD", 2, 6},
    {24, "JIF_SW_VERSION_CMD", 2, 3},
    {25, "JIF_RAMP_LOAD_CMD", 15, 0},
    {26, "JIF_RAMP_DAC_CMD", 4, 0},
    {27, "JIF_WAND_CMD", 3, 0},
    {28, "JIF_LLC_STABLE_CMD", 2, 3},
    {29, "JIF_FKEY_CMD", 0, 3},
    {30, "JIF_VIDEO_PR_CMD", 2, 0},
    {31, "JIF_LOCK_POS_CMD", 3, 0},
    {32, "JIF_WAND_MOTION_CMD", 2, 3},
    {33, "JIF_WAND_MODE_CMD", 2, 3},
    {34, "JIF_RAMP_DATA_CMD", 4, 3},
    {35, "JIF_RAMP_COMPLETE_CMD", 2, 0},
    {36, "JIF_RAMP_DELETE_CMD", 3, 0},
    {37, "JIF_RAMP_IDLE_CMD", 2, 3},
    {38, "JIF_POWER_CHK_CMD", 2, 3},
    {39, "JIF_ALIGN_VIEW_CMD", 0, 3},
    {40, "JIF_READ_IO_CMD", 4, 5},
    {41, "JIF_WRITE_IO_CMD", 5, 0},
    {42, "JIF_SHUTTER_OUTPUT_CMD", 3, 0},
};
// Codes 0 to 41, 42 entries; many operation names match the UZ1 list but at other codes, RAMP_DATA
// being 30 here.
constexpr UzCommand ftp_list[] = {
    {0, "FTP_INVALID_CMD", 0, 0},          {1, "FTP_MOTOR_MOVE_CMD", 3, 0},
    {2, "FTP_MOTOR_READ_CMD", 2, 3},       {3, "FTP_LLC_SET_CMD", 4, 0},
    {4, "FTP_LLC_READ_CMD", 2, 4},         {5, "FTP_READ_QDI_LOCKEDP_CMD", 2, 3},
    {6, "FTP_READ_QDI_MEASERR_CMD", 2, 3}, {7, "FTP_RAMP_REQUEST_CMD", 2, 14},
    {8, "FTP_EE_SERIAL_SET_CMD", 6, 0},    {9, "FTP_EE_SERIAL_READ_CMD", 2, 6},
    {10, "FTP_EE_CAMERA_SET_CMD", 3, 0},   {11, "FTP_EE_CAMERA_READ_CMD", 2, 3},
    {12, "FTP_EE_LIGHT_SET_CMD", 3, 0},    {13, "FTP_EE_LIGHT_READ_CMD", 2, 3},
    {14, "FTP_EE_SYSTEM_SET_CMD", 3, 0},   {15, "FTP_EE_SYSTEM_READ_CMD", 2, 3},
    {16, "FTP_EE_SYSDATE_SET_CMD", 4, 0},  {17, "FTP_EE_SYSDATE_READ_CMD", 2, 4},
    {18, "FTP_EE_INSTRBD_SET_CMD", 3, 0},  {19, "FTP_EE_INSTRBD_READ_CMD", 2, 3},
    {20, "FTP_ADC_P12_READ_CMD", 2, 3},    {21, "FTP_ADC_N15_READ_CMD", 2, 3},
    {22, "FTP_ADC_P15_READ_CMD", 2, 3},    {23, "FTP_SYSERR_CMD", 2, 3},
    {24, "FTP_RESET_UART_CMD", 2, 0},      {25, "FTP_READ_IO_CMD", 4, 5},
    {26, "FTP_WRITE_IO_CMD", 5, 0},        {27, "FTP_SW_VERSION_CMD", 2, 3},
    {28, "FTP_RAMP_LOAD_CMD", 15, 0},      {29, "FTP_RAMP_DAC_CMD", 4, 0},
    {30, "FTP_RAMP_DATA_CMD", 4, 3},       {31, "FTP_RAMP_COMPLETE_CMD", 2, 0},
    {32, "FTP_RAMP_ABORT_CMD", 2, 0},      {33, "FTP_RAMP_DELETE_CMD", 3, 0},
    {34, "FTP_RAMP_IDLE_CMD", 2, 3},       {35, "FTP_RAMP_START_CMD", 3, 0},
    {36, "FTP_POWER_CHK_CMD", 2, 3},       {37, "FTP_PIFOC_LEVEL_CMD", 4, 0},
    {38, "FTP_PIFOC_RESET_CMD", 5, 0},     {39, "FTP_RESET_QDI_CMD", 2, 0},
    {40, "FTP_RAMP_UPDATERATE_CMD", 5, 3}, {41, "FTP_CUSTOM_CAMERA_CMD", 10, 0},
};

// The board's error numbers, each list in the family's own numbering.
constexpr BoardError xrtv_errors[] = {
    {1, "Motor movement has timed out", ERR_TURRET_TIMEOUT},
    {2, "PZT stack fault", ERR_PZT_STACK_FAULT},
    {3, "PZT ground fault", ERR_PZT_GROUND_FAULT},
    {4, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {5, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {6, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {7, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {8, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {9, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {10, "Over voltage +200 volt power supply", ERR_INST_POWER},
    {11, "Under voltage +200 volt power supply", ERR_INST_POWER},
    {12, "No LCA installed", ERR_HW_FAIL},
    {13, "LCA INIT* stuck hi", ERR_HW_FAIL},
    {14, "LCA INIT* stuck lo", ERR_HW_FAIL},
    {15, "LCA READY* stuck low", ERR_HW_FAIL},
    {16, "LCA READY* stuck high", ERR_HW_FAIL},
    {17, "LCA early done", ERR_HW_FAIL},
    {18, "LCA no done", ERR_HW_FAIL},
    {19, "Fatal turret hardware problem", ERR_HW_FAIL},
    {20, "Invalid ramp type", ERR_INVALID_PARAM},
    {21, "Invalid motor type", ERR_INVALID_PARAM},
    {22, "Motor already moving", ERR_HW_FAIL},
    {23, "Invalid ramp index", ERR_INVALID_PARAM},
};
// The numbering is shifted against the xrtv table (a PZT stack fault is 1 here but 2 there), so a
// board error number means nothing without the board type; uz_board_error picks the table from
// instrBdType. Many numbers share one code, every supply fault giving ERR_INST_POWER, so only the
// text tells them apart.
constexpr BoardError tvr_errors[] = {
    {1, "PZT stack fault", ERR_PZT_STACK_FAULT},
    {2, "PZT ground fault", ERR_PZT_GROUND_FAULT},
    {3, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {4, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {5, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {6, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {7, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {8, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {9, "Over voltage +200 volt power supply", ERR_INST_POWER},
    {10, "Under voltage +200 volt power supply", ERR_INST_POWER},
    {11, "No LCA installed", ERR_HW_FAIL},
    {12, "LCA INIT* stuck high", ERR_HW_FAIL},
    {13, "LCA INIT* stuck low", ERR_HW_FAIL},
    {14, "LCA READY* stuck low", ERR_HW_FAIL},
    {15, "LCA READY* stuck high", ERR_HW_FAIL},
    {16, "LCA early done", ERR_HW_FAIL},
    {17, "LCA no done", ERR_HW_FAIL},
    {18, "Diffuser disc error voltage too high", ERR_HW_FAIL},
    {19, "Ramp DAC output voltage incorrect", ERR_HW_FAIL},
    {20, "Attenuator in out position", ERR_HW_FAIL},
};
// Only numbers 1 to 12; any other number from a jif board matches no row, and uz_board_error
// reports it as unrecognized with ERR_UNKNOWN.
constexpr BoardError jif_errors[] = {
    {1, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {2, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {3, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {4, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {5, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {6, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {7, "LCA INIT* stuck high", ERR_HW_FAIL},
    {8, "LCA INIT* stuck low", ERR_HW_FAIL},
    {9, "LCA READY* stuck low", ERR_HW_FAIL},
    {10, "LCA READY* stuck high", ERR_HW_FAIL},
    {11, "LCA early done", ERR_HW_FAIL},
    {12, "LCA no done", ERR_HW_FAIL},
};
// Numbers are matched exactly by a linear scan, so rows need not be sorted, but a repeated number
// would only ever show its first row.
constexpr BoardError ftp_errors[] = {
    {1, "Motor movement has timed out", ERR_TURRET_TIMEOUT},
    {2, "Over voltage +12 volt power supply", ERR_INST_POWER},
    {3, "Under voltage +12 volt power supply", ERR_INST_POWER},
    {4, "Over voltage +15 volt power supply", ERR_INST_POWER},
    {5, "Under voltage +15 volt power supply", ERR_INST_POWER},
    {6, "Over voltage -15 volt power supply", ERR_INST_POWER},
    {7, "Under voltage -15 volt power supply", ERR_INST_POWER},
    {8, "No LCA installed", ERR_HW_FAIL},
    {9, "LCA INIT* stuck hi", ERR_HW_FAIL},
    {10, "LCA INIT* stuck lo", ERR_HW_FAIL},
    {11, "LCA READY* stuck low", ERR_HW_FAIL},
    {12, "LCA READY* stuck high", ERR_HW_FAIL},
    {13, "LCA early done", ERR_HW_FAIL},
    {14, "LCA no done", ERR_HW_FAIL},
    {15, "Fatal turret hardware problem", ERR_HW_FAIL},
    {16, "Invalid ramp type", ERR_INVALID_PARAM},
    {17, "Invalid motor type", ERR_INVALID_PARAM},
    {18, "Motor already moving", ERR_HW_FAIL},
    {19, "Invalid ramp index", ERR_INVALID_PARAM},
    {20, " Invalid motor position", ERR_INVALID_PARAM},
};

// Each report pairs a code with a name, and the name depends on the family: 155 is "zoom" for xrtv
// but "alignview" for tvr.
constexpr UzReport xrtv_unsolicited[] = {{155, "zoom"}, {156, "turret"}};
// Out of numeric order, which is harmless because is_unsolicited scans the whole list; the ftp row
// reuses this list.
constexpr UzReport tvr_unsolicited[] = {{155, "alignview"}, {135, "fkey"}, {157, "ringspot"}};
constexpr UzReport jif_unsolicited[] = {{129, "fkey"}, {139, "alignview"}};
// xrtv's readers accept just its own two unsolicited codes. later_reports is the union of the tvr
// and jif unsolicited codes, so a tvr, jif or ftp reader accepts codes its own family never sends
// unsolicited.
constexpr uint8_t xrtv_reports[] = {155, 156};
// The report readers of the later families accept every later family's report code.
constexpr uint8_t later_reports[] = {135, 155, 157, 129, 139};

// Fields run: family, name, board type, prefix, commands, errors, unsolicited reports, accepted
// reports, then a number and a flag. Board types 1, 3, 6 and 7 must stay distinct, since
// family_of_board returns the first row that matches. The ftp row borrows tvr_unsolicited and
// later_reports.
constexpr FamilyInfo family_rows[] = {
    {Family::xrtv, "xrtv", 1, "UZ1_", uz1_list, xrtv_errors, xrtv_unsolicited, xrtv_reports, 4096, true},
    {Family::tvr, "tvr", 3, "UZ2_", uz2_list, tvr_errors, tvr_unsolicited, later_reports, 160, false},
    {Family::jif, "jif", 6, "JIF_", jif_list, jif_errors, jif_unsolicited, later_reports, 256, false},
    {Family::ftp, "ftp", 7, "FTP_", ftp_list, ftp_errors, tvr_unsolicited, later_reports, 3686, true},
};

} // namespace

// The four rows in table order, in static storage, so the span stays valid for the whole run.
std::span<const FamilyInfo> families()
{
    return family_rows;
}

// A linear search over the four rows; a Family enumerator given no row here would silently get the
// xrtv row.
const FamilyInfo &family_info(Family f)
{
    for (const auto &row : family_rows)
        if (row.family == f)
            return row;
    return family_rows[0]; // unreachable: every family has its row
}

// Exact, case-sensitive match against "xrtv", "tvr", "jif" or "ftp"; any other text, empty
// included, gives nullptr. The pointer refers into the static table.
const FamilyInfo *family_named(std::string_view name)
{
    for (const auto &row : family_rows)
        if (name == row.name)
            return &row;
    return nullptr;
}

// For example 6 gives jif, and 2, which no row holds, gives std::nullopt.
std::optional<Family> family_of_board(int instrBdType)
{
    for (const auto &row : family_rows)
        if (row.board == instrBdType)
            return row.family;
    return std::nullopt;
}

// The inverse of family_of_board: xrtv gives 1, ftp gives 7.
int board_of_family(Family f)
{
    return family_info(f).board;
}

std::span<const UzCommand> command_list(Family f)
{
    return family_info(f).commands;
}

// Code 0, the placeholder, and codes past the end give nullptr. The jif list has 43 entries, so 42
// returns JIF_SHUTTER_OUTPUT_CMD and 43 returns nullptr.
const UzCommand *find_command(Family f, int code)
{
    auto list = command_list(f);
    if (code < 1 || static_cast<std::size_t>(code) >= list.size())
        return nullptr;
    return &list[static_cast<std::size_t>(code)];
}

// Finds the code of the command whose name is the family prefix, op and "_CMD". Only the prefix's
// length is checked, not its text, so op must be given without the prefix.
int command_code(Family f, std::string_view op)
{
    std::string_view prefix = family_info(f).prefix;
    for (const auto &c : command_list(f).subspan(1)) {
        std::string_view name = c.name;
        // The exact length keeps one operation from matching a longer one. In the UZ1 list,
        // "LLC_SET" needs a name of 4 + 7 + 4 = 15 characters and finds "UZ1_LLC_SET_CMD" (code
        // 5), never the 20-character "UZ1_LLC_MODE_SET_CMD".
        if (name.size() == prefix.size() + op.size() + 4 && name.substr(prefix.size(), op.size()) == op &&
            name.ends_with("_CMD"))
            return c.code;
    }
    // 0, the placeholder code, means the family has no such command.
    return 0;
}

// 34 for xrtv and jif, 45 for tvr, 30 for ftp.
int ramp_data_code(Family f)
{
    return command_code(f, "RAMP_DATA");
}

bool is_unsolicited(Family f, int code)
{
    for (const auto &r : family_info(f).unsolicited)
        if (r.code == code)
            return true;
    return false;
}

// Looks in the accepted report codes, not the unsolicited list. For jif, 155 is a report here
// although is_unsolicited(jif, 155) is false; for xrtv, 135 is neither.
bool is_report(Family f, int code)
{
    for (uint8_t r : family_info(f).reports)
        if (r == code)
            return true;
    return false;
}

} // namespace qx::serial
