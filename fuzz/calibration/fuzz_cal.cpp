// The calibration reader on arbitrary text: as a whole file, and (first byte '+')
// as one statement applied to a record that already holds a sample calibration.
// The writer runs on every record the reader leaves behind.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calibration/cal_reader.h"
#include "calibration/record_memory.h"
#include "qx/calibration.h"

namespace {

int quiet(const char *, ...)
{
    return 0;
}

const char *base = "BriskXRTV 11 05 4711\nVersion Matrox 2 XRTV\nInstrComm COM1\nCamera Type XC7500\n"
                   "Light HeNe 0.6328\nPifoc 4242 0.95 0.015\nSysMag 1 2.5\nNomMag 1 2.5\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    u_msg_sink = quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    // every input starts from fresh records, so that a finding does not depend on
    // the inputs before it
    for (int slot = 0; slot < 3; ++slot)
        qx::cal::clear_record(sysInfo[slot]);
    int rc;
    if (!text.empty() && text[0] == '+') {
        qx::cal::read_cal_text(sysInfo[1], base);
        rc = sb_readCal(1, text.c_str()); // stops at an embedded NUL, as a C caller's text would
    } else {
        rc = qx::cal::read_cal_text(sysInfo[0], text);
    }
    sys_info_t &r = text.empty() || text[0] != '+' ? sysInfo[0] : sysInfo[1];
    int result = 0;
    std::string written = qx::cal::cal_text(r, result);
    // What the writer wrote and the reader took back, the writer writes again
    // byte for byte.  (Texts a bare word cannot hold, such as a second camera file
    // name that starts with a digit, may not read back; those inputs stop here.)
    if (rc == 0 && result == 0 && qx::cal::read_cal_text(sysInfo[2], written) == 0) {
        int again = 0;
        if (qx::cal::cal_text(sysInfo[2], again) != written)
            std::abort();
    }
    return 0;
}
