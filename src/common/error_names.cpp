/*
 * Turns error codes into names and plain-language meanings, and reports them. Names come from a
 * table built from the shared error list and indexed by code. Meanings come from a shorter list
 * that is searched in order. u_print_error, u_exit_on_error and u_print_system_error build on the
 * name and system-text calls and send the result to u_msg_sink.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/c_entry.h"
#include "platform/platform.h"
#include "qx/common.h"

namespace {

// Entry 0 is never shown: code 0 is named by the lookup itself.
constexpr const char *error_names[] = {
    "",
#define QX_ERROR(name) #name,
#include "qx/error_list.h"
#undef QX_ERROR
};
// There is one name per code from 0 up to QX_ERROR_COUNT - 1, so a code indexes the table
// directly.
static_assert(sizeof error_names / sizeof error_names[0] == QX_ERROR_COUNT);
// Pins the count, so adding or removing an error in the list stops the build here until this
// number is changed with it.
static_assert(QX_ERROR_COUNT == 463);

// Pairs a code with a sentence for the user; the codes may appear in any order.
struct Meaning {
    int code;
    const char *text;
};

// The codes a measurement meets on a working or a faulty instrument, in the words of
// the part that failed; the rest are named only.
constexpr Meaning meanings[] = {
    {ERR_UZ_RECV_TIMEOUT, "the instrument board did not answer in time"},
    {ERR_UZ_RECV_FAILED, "the instrument board's answer was refused (a NAK, a bad checksum or an answer "
                         "of the wrong kind or length)"},
    {ERR_UZ_SEND_FAILED, "a command could not be sent to the instrument board"},
    {ERR_UZ_COMM, "the link to the instrument board failed"},
    {ERR_SERIAL_NOT_OPEN, "the serial link is not open"},
    {ERR_CANT_OPEN_SERIAL, "the serial port could not be opened"},
    {ERR_CANT_SET_SERIAL, "the serial port's settings could not be set"},
    {ERR_ACQ_TIMEOUT, "the camera delivered no frame in time"},
    {ERR_ACQ_MISSING_DLL, "the frame grabber's library could not be loaded"},
    {ERR_ACQ_DEVICE_BUSY, "the acquisition is in use by another program"},
    {ERR_ACQ_DEVICE_OPEN, "the frame grabber could not be opened"},
    {ERR_ACQ_INIT_DEV, "the frame grabber could not be set up"},
    {ERR_ACQ_CFGFILE_INVALID, "the frame grabber's configuration file is not valid"},
    {ERR_LOST_FRAME, "a frame was lost between the camera and the frame grabber"},
    {ERR_NO_RAMP_INFO, "no ramp of the ramp set fits what was asked for"},
    {ERR_INVALID_RAMP_INDEX, "there is no ramp at that index of the ramp set"},
    {ERR_RAMP_WAIT_TIMEOUT, "the ramp did not end in time"},
    {ERR_RAMP_BUSY, "a ramp is still playing"},
    {ERR_RAMP_LOAD, "the ramp could not be loaded into the instrument"},
    {ERR_CORRUPT_RAMP_FILE, "a ramp data file is damaged"},
    {ERR_NOT_A_RAMP_FILE, "a file named as a ramp is not a ramp data file"},
    {ERR_CORRUPT_RAMP_CFG_FILE, "the ramp configuration file is damaged"},
    {ERR_SB_INST_CONFIG, "the calibration does not match what the instrument stores or needs"},
    {ERR_WRONG_INSTR_BOARD, "the operation is not available on this instrument board"},
    {ERR_WRONG_SYSTEM_TYPE, "the operation is not available on this system type"},
    {ERR_SYS_INFO_NOT_AVAIL, "the instrument's description is not available (not read, or closed)"},
    {ERR_SB_CALFILE_INVALID, "the system calibration file is not valid"},
    {ERR_SB_CALFILE_SYNTAX, "the system calibration file has a syntax error"},
    {ERR_SB_CALFILE_INCOMPLETE, "the system calibration file lacks a required value"},
    {ERR_CANT_OPEN_FILE, "a file could not be opened"},
    {ERR_CANT_READ_FILE, "a file could not be read"},
    {ERR_CANT_WRITE_FILE, "a file could not be written"},
    {ERR_INST_POWER, "the instrument could not be powered"},
    {ERR_HW_FAIL, "the hardware reported a failure"},
    {ERR_CAN_TIMEOUT, "a CAN node did not answer in time"},
    {ERR_CAN_NOT_CONNECTED, "the CAN bridge is not connected"},
    {ERR_CAN_FINDING_BRIDGE, "no CAN bridge was found"},
    {ERR_CAN_NODE_MISSING, "a CAN node the instrument needs is missing"},
    {ERR_WM_TIMEOUT, "the wave monitor did not answer in time"},
    {ERR_WM_NAK, "the wave monitor refused a command"},
    {ERR_WM_COMM, "the link to the wave monitor failed"},
    {ERR_LLC_INSTR_COMM, "the light-level instrument did not answer properly"},
    {ERR_POS_INSTR_COMM, "the position instrument did not answer properly"},
    {ERR_POS_INSTR_INIT, "the position instrument could not be set up (or is not open)"},
    {ERR_POS_INSTR_READ, "the position instrument's reading failed"},
    {ERR_NO_POSITION_INSTR, "the calibration names no position instrument"},
    {ERR_MC_NOT_AVAIL, "no motion controller is available (none configured, or not open)"},
    {ERR_MC_RECV_TIMEOUT, "the motion controller did not answer in time"},
    {ERR_MC_COMM, "the link to the motion controller failed"},
    {ERR_MC_NAK, "the motion controller refused a command"},
    {ERR_MC_CANT_FIND_HOME, "a stage axis did not find its home"},
    {ERR_MC_AXIS_NOT_HOMED, "a stage axis has not been homed"},
    {ERR_MC_AXIS_AT_LIMIT, "a stage axis is at its limit"},
    {ERR_NO_MEM, "the memory ran out"},
    {ERR_INVALID_PARAM, "a value given to the call is not valid"},
    {ERR_PARAM_OUT_OF_RANGE, "a value given to the call is out of its range"},
    {ERR_NOT_IMPLEMENTED, "the operation is not available in this build"},
};

} // namespace

extern "C" {

// The first matching entry wins, and a code not listed, 0 included, gives an empty text. Each text
// is a literal, so it never changes or goes away.
QX_API const char *u_error_meaning(int code)
try {
    for (const Meaning &m : meanings)
        if (m.code == code)
            return m.text;
    return "";
} catch (...) {
    return qx::c_entry_failed("");
}

QX_API const char *u_error_name(int code)
try {
    if (code == 0)
        return "NO_ERROR";
    // Codes 1 to QX_ERROR_COUNT - 1 are named from the table. QX_ERROR_COUNT itself and every
    // negative code fall through to the built text.
    if (code > 0 && code < QX_ERROR_COUNT)
        return error_names[code];
    // The library's own threads name errors beside the host's: the one text that is
    // built at run time gets a buffer per thread.
    thread_local char text[QX_ERROR_TEXT_SIZE];
    (void)std::snprintf(text, sizeof text, "invalid error number %d", code);
    // For code -7 the text is "invalid error number -7", kept until the same thread asks about
    // another invalid code.
    return text;
} catch (...) {
    return qx::c_entry_failed("");
}

QX_API void u_print_error(int code)
try {
    // Code 0 means success and prints nothing.
    if (code != 0)
        u_msg_sink("%s\n", u_error_name(code));
} catch (...) {
    qx::c_entry_failed();
}

QX_API void u_exit_on_error(int code)
try {
    // A nonzero code prints its name and ends the process with status 1; code 0 returns at once.
    if (code != 0) {
        u_print_error(code);
        std::exit(1);
    }
} catch (...) {
    qx::c_entry_failed();
}

QX_API void u_system_error_text(int code, char *buffer)
try {
    // A null buffer is ignored; otherwise the caller must supply at least QX_ERROR_TEXT_SIZE
    // bytes.
    if (buffer == nullptr)
        return;
    // The buffer holds QX_ERROR_TEXT_SIZE bytes: a longer system text is cut there.
    auto message = qx::platform::system_error_message(code);
    // Without a system message, the code is shown as eight hex digits. Code 5 gives "System error
    // code 0x00000005", and -1, cast to unsigned, gives 0xFFFFFFFF.
    if (message)
        (void)std::snprintf(buffer, QX_ERROR_TEXT_SIZE, "%s", message->c_str());
    else
        (void)std::snprintf(buffer, QX_ERROR_TEXT_SIZE, "System error code 0x%8.8X",
                            static_cast<unsigned>(code));
} catch (...) {
    qx::c_entry_failed();
}

QX_API void u_print_system_error(int code)
try {
    // Sized to the QX_ERROR_TEXT_SIZE bytes that u_system_error_text writes into.
    char text[QX_ERROR_TEXT_SIZE];
    u_system_error_text(code, text);
    u_msg_sink("%s\n", text);
} catch (...) {
    qx::c_entry_failed();
}

} // extern "C"
