// The calibration reader's per-read state and its statement parser.
#pragma once

#include <string>
#include <string_view>

#include "calibration/cal_lexer.h"
#include "qx/calibration.h"

namespace qx::cal {

// What one read has seen so far; the completeness checks run on it.
struct GivenFlags {
    bool version = false;
    bool instrLink = false; // InstrComm or MacAddress
    bool invertData = false;
    bool llcTarget = false;
    int wavelengths = 0;
    int llcRangePairs = 0;
    bool pifoc = false;
    bool wmComm = false;
    bool wmMonOPD = false;
    bool wmSysGain = false;
    bool bpixFile = false;

    static GivenFlags all()
    {
        GivenFlags g;
        g.version = g.instrLink = g.invertData = g.llcTarget = true;
        g.wavelengths = 1;
        g.llcRangePairs = 2;
        g.pifoc = g.wmComm = g.wmMonOPD = g.wmSysGain = g.bpixFile = true;
        return g;
    }
};

struct ReadState {
    ReadState(sys_info_t &record, CalStream &stream) : r(record), s(stream) {}
    sys_info_t &r;
    CalStream &s;
    int status = 0;
    int line = 0;
    int badPixels = 0;     // bad pixels in the record
    int badPixelsRead = 0; // of which from Camera Bad or BPixels statements of this read
    GivenFlags given;
    // A sub-record could not be allocated: the read ends at once with this code.
    int fatal = 0;
};

// Parses the statement that keyword begins; leaves failures in st.status (and
// st.fatal).
void parse_statement(ReadState &st, Keyword keyword);

} // namespace qx::cal

namespace qx::cal {

// Reads calibration text (the whole of a file's content) into r as a file read
// would, without a file: for tests, fuzzing and measurements.
int read_cal_text(sys_info_t &r, std::string_view text);

// The default calibration file name: the computer's name, ".", and the record's
// calSlot digit.
std::string default_cal_name(const sys_info_t &r);

// The calibration text of a record as the writer saves it; result receives 0 or
// the code of the first consistency test that failed.
std::string cal_text(const sys_info_t &r, int &result);

} // namespace qx::cal
