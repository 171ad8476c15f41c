// The calibration reader on arbitrary text: as a whole file, and (first byte '+')
// as one statement applied to a record that already holds a calibration.  The
// writer runs on every record the reader leaves behind.
#include <cstdint>
#include <cstdlib>
#include <string>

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
    const bool statement = !text.empty() && text[0] == '+';
    int rc;
    if (statement) {
        qx::cal::read_cal_text(sysInfo[1], base);
        rc = sb_readCal(1, text.c_str()); // stops at an embedded NUL, as a C caller's text would
    } else {
        rc = qx::cal::read_cal_text(sysInfo[0], text);
    }
    int result = 0;
    std::string written = qx::cal::cal_text(sysInfo[statement ? 1 : 0], result);

    // The writer's text is a normal form: read back and written again it comes out
    // byte for byte the same.  The first round may still change a record that a
    // file built out of order gave (a Light line before the Version line that
    // changes its defaults, say), so the check starts from the second writing.
    // Texts a bare word cannot hold (a second camera file name that starts with a
    // digit) may not read back at all; those inputs stop early.
    if (rc == 0 && result == 0 && qx::cal::read_cal_text(sysInfo[2], written) == 0) {
        int again = 0;
        std::string second = qx::cal::cal_text(sysInfo[2], again);
        qx::cal::clear_record(sysInfo[2]);
        if (again == 0 && qx::cal::read_cal_text(sysInfo[2], second) == 0) {
            std::string third = qx::cal::cal_text(sysInfo[2], again);
            if (third != second)
                std::abort();
        }
    }
    return 0;
}
