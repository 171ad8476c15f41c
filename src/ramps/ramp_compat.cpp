// The instrument checks of a loaded ramp data file.
#include "platform/c_entry.h"
#include "qx/ramps.h"
#include "ramps/ramp_cfg_text.h"

namespace {
constexpr int board_xrtv = 1;
constexpr int board_can = 8;
} // namespace

// The checks run as board, ramp type, actuator serial, then fringes per frame; the first failure
// returns, and only the serial step changes the header.
extern "C" QX_API int rr_check_ramp_compat(rr_ramp_hdr_t *hdr, const char *name, int instrBdType, int pifocId,
                                           int pztSerial)
try {
    using namespace qx::ramps;
    if (hdr == nullptr)
        return ERR_INVALID_PARAM;
    if (name == nullptr)
        name = "";
    const int board = hdr->instrBdType;
    // On a CAN instrument (8) a header board of 0, 1 or 8 is accepted; any other instrument
    // accepts 0 or its own board type.
    bool board_ok = instrBdType == board_can ? (board == 0 || board == board_xrtv || board == board_can)
                                             : (board == 0 || board == instrBdType);
    if (!board_ok) {
        u_msg_sink("Error: ramp data file %s is not compatible with this instrument\n", name);
        return ERR_WRONG_INSTR_BOARD;
    }
    const bool pifoc = is_pifoc_type(hdr->rampType);
    if (!pifoc && !is_pmi_type(hdr->rampType)) {
        u_msg_sink("Error: ramp data file \"%s\" is of unknown type %d\n", name,
                   static_cast<int>(hdr->rampType));
        return ERR_CORRUPT_RAMP_FILE;
    }
    // SWLI and BTW ramps are checked against pifocId, PMI types 1 to 15 against pztSerial; a
    // negative number there refuses the ramp.
    const int serial = pifoc ? pifocId : pztSerial;
    if (serial < 0) {
        u_msg_sink("Error: ramp data file \"%s\" can only be used with a %s\n", name,
                   pifoc ? "PIFOC" : "PZT");
        return ERR_INVALID_PARAM;
    }
    // A different serial only warns and overwrites pztID in the caller's header, so the ramp then
    // carries this instrument's serial.
    if (hdr->pztID != serial) {
        u_msg_sink("Warning: ramp data file \"%s\" was generated for a different %s\n", name,
                   pifoc ? "PIFOC" : "PZT");
        u_msg_sink("Changing ramp S/N from %d to %d\n", static_cast<int>(hdr->pztID), serial);
        hdr->pztID = serial;
    }
    return rr_check_fringes_per_frame(hdr, name);
} catch (...) {
    return qx::c_entry_failed();
}
