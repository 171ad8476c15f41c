// The FTP and encoded-zoom statements of the calibration file.

#include "calibration/cal_reader.h"
#include "calibration/cal_statements.h"
#include "calibration/name_tables.h"
#include "calibration/record_memory.h"
#include "calibration/value_ranges.h"

namespace qx::cal::statement {

// Fills one row of a 15-row table from an index (0 to 14) and then 2 to 10 values within [lo, hi].
// The row is reset to infinity first, so a short statement clears values left by an earlier,
// longer one for the same index. For example, "FTPDisper 3 0.1 0.2" leaves row 3 as {0.1, 0.2,
// inf, ...}.
void ftp_row(ReadState &st, double (*table)[10], double lo, double hi)
{
    if (!needs_mags(st, "A NomMag or SysMag specification must appear\nbefore an FTPDisper or FTPAvg_K0 "
                        "specification."))
        return;
    int index = read_int(st, 0, 14);
    // Stops before table[index] is touched when the index could not be read or was out of range.
    if (st.status != 0)
        return;
    double *row = table[index];
    for (int i = 0; i < 10; ++i)
        row[i] = infinity;
    int n = 0;
    // Values are taken until the next token is not a number. The count is checked before each
    // read, so an eleventh number fails instead of writing past the row's 10 slots.
    while (st.status == 0 && peek(st) == TokenClass::number) {
        if (n == 10) {
            fail(st, ERR_SB_CALFILE_SYNTAX, "Too many FTPDisper or FTPAvg_K0 values.");
            return;
        }
        row[n++] = read_real(st, lo, hi);
    }
    // A status already set by a failed read is kept rather than replaced by this count error.
    if (st.status == 0 && n < 2)
        fail(st, ERR_SB_CALFILE_SYNTAX, "Not enough FTPDisper or FTPAvg_K0 values.");
}

void ftp_center(ReadState &st, float (*table)[2], const char *message)
{
    if (!needs_mags(st, message))
        return;
    // Both coordinates are read as doubles within range::ftp_center and kept as floats in
    // table[index].
    int index = read_int(st, 0, 14);
    float x = static_cast<float>(read_real(st, range::ftp_center));
    float y = static_cast<float>(read_real(st, range::ftp_center));
    table[index][0] = x;
    table[index][1] = y;
}

void ftp_statement(ReadState &st, Keyword k)
{
    // The FTP record is made by the first FTP statement and shared by all later ones.
    sb_ftp_info_t *f = ensure(st, st.r.ftpInfo, make_ftp_info);
    if (f == nullptr)
        return;
    // Weights in seconds for days, hours, minutes and seconds. read_duration caps the total at
    // 8640000, which is 100 days, and reports in parts how many fields it read.
    static constexpr int dhms[4] = {86400, 3600, 60, 1};
    int parts = 0;
    switch (k) {
    case KW_FTPMATERIALS:
        read_text_into(st, &f->materialsFile);
        break;
    case KW_FTPDMISCALE:
        f->dmiScale = read_real(st, 1.5, 2.5);
        break;
    case KW_FTPIMAGEROT:
        f->imageRot = read_real(st, 0.0, 1.0);
        break;
    case KW_FTPSYS:
        f->sys[0] = read_real(st, 0.0, 1.0);
        f->sys[1] = read_real(st, 0.0, 1.0);
        f->sys[2] = read_real(st, -1.0, 1.0);
        f->sys[3] = read_real(st, 0.0, 10.0);
        break;
    case KW_FTPZEROPTPOS:
        f->zeroPtPos[0] = read_real(st, -10.0, 10.0);
        if (optional_number(st))
            f->zeroPtPos[1] = read_real(st, -10.0, 10.0);
        break;
    case KW_FTPDISPER:
        ftp_row(st, f->disper, -two_pi, two_pi);
        break;
    case KW_FTPAVG_K0:
        ftp_row(st, f->avgK0, 0.0, 100.0);
        break;
    case KW_FTPDMICENTER:
        ftp_center(st, f->dmiCenter,
                   "A NomMag or SysMag specification must appear\nbefore an FTPDmiCenter specification.");
        break;
    case KW_FTPTILTCENTER:
        ftp_center(st, f->tiltCenter,
                   "A NomMag or SysMag specification must appear\nbefore an FTPTiltCenter specification.");
        break;
    case KW_FTPZEROGAGEPER:
        f->zeroGagePeriod = read_duration(st, dhms, 4, 8640000.0, parts);
        break;
    case KW_FTPTEMPERATURE:
        f->tempPeriod = read_duration(st, dhms, 4, 8640000.0, parts);
        // The threshold is read only after a full four-field duration, as in "d:hh:mm:ss
        // threshold".
        if (parts == 4)
            f->tempThreshold = read_real(st, 0.0, 5.0);
        break;
    case KW_FTPLOG:
        // No limits are read when the log file name could not be read.
        if (!read_text_into(st, &f->logFile))
            return;
        if (optional_number(st)) {
            // Each limit is read as a real between 0 and INT32_MAX, and the fraction is dropped.
            f->logLimits[0] = static_cast<int>(read_real(st, 0.0, 2147483647.0));
            if (optional_number(st))
                f->logLimits[1] = static_cast<int>(read_real(st, 0.0, 2147483647.0));
        }
        break;
    default:
        break;
    }
}

void enc_zoom(ReadState &st, Keyword k)
{
    // The zoom config is made zeroed by the first TvrEncZoom statement.
    sb_enc_zoom_config_t *z = ensure(st, st.r.encZoomConfig, make_zeroed<sb_enc_zoom_config_t>);
    if (z == nullptr)
        return;
    switch (k) {
    case KW_TVRENCZOOMCONFIG:
        z->config = read_int(st, 0, 255);
        break;
    case KW_TVRENCZOOMBACKLASH:
        z->backlash = read_int(st, -1000, 1000);
        break;
    case KW_TVRENCZOOMPROGLIM:
        z->progLim[0] = read_int(st, 0, 60000);
        z->progLim[1] = read_int(st, 0, 60000);
        break;
    case KW_TVRENCZOOMWANDLIM:
        z->wandLim[0] = read_int(st, 0, 60000);
        z->wandLim[1] = read_int(st, 0, 60000);
        break;
    case KW_TVRENCZOOMSTDMAGS: {
        // The count is cleared before mag_list fills stdMags. It is set only on success, so a
        // failed list leaves it at zero.
        z->numStdMags = 0;
        int n = mag_list(st, z->stdMags, "Too many TvrEncZoomStdMag values.");
        if (st.status == 0)
            z->numStdMags = n;
        break;
    }
    case KW_TVRENCZOOMCALFILE:
        read_text_into(st, &z->calFile);
        break;
    default:
        break;
    }
}

} // namespace qx::cal::statement
