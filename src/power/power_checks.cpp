// Supply and scanner checks of the serial board families.
#include "platform/c_entry.h"
#include "qx/calibration.h"
#include "qx/can_power.h"
#include "qx/power.h"
#include "qx/serial.h"

namespace {

using ReadFn = int (*)(sys_info_t *, uint8_t *);

// One supply of a board family: the check numbers that name it, its message format, the reader for
// its reading and the limits printed beside it.
struct SupplyRow {
    int first, second; // the two power-check numbers (over, under) of this supply
    const char *format;
    ReadFn read;
    int low, high;
};

// Three rows, in the order +12V, +15V, −15V.
struct FamilyTable {
    SupplyRow rows[3];
};

const char *const p12 = "+12V PS test value %d out of range [%d,%d]\n";
const char *const p15 = "+15V PS test value %d out of range [%d,%d]\n";
const char *const n15 = "-15V PS test value %d out of range [%d,%d]\n";

// The families differ only in their check numbers and +15V limits. The limits are only printed,
// never compared here.
const FamilyTable xrtvTable{{{4, 5, p12, uz_adc_p12_read, 197, 210},
                             {6, 7, p15, uz_adc_p15_read, 212, 228},
                             {8, 9, n15, uz_adc_n15_read, 7, 22}}};
const FamilyTable tvrTable{{{3, 4, p12, uz_adc_p12_read, 197, 210},
                            {5, 6, p15, uz_adc_p15_read, 215, 231},
                            {7, 8, n15, uz_adc_n15_read, 7, 22}}};
const FamilyTable jifTable{{{1, 2, p12, uz_adc_p12_read, 197, 210},
                            {3, 4, p15, uz_adc_p15_read, 215, 231},
                            {5, 6, n15, uz_adc_n15_read, 7, 22}}};
const FamilyTable ftpTable{{{2, 3, p12, uz_adc_p12_read, 197, 210},
                            {4, 5, p15, uz_adc_p15_read, 212, 228},
                            {6, 7, n15, uz_adc_n15_read, 7, 22}}};

// The board's power check: 0, the read's failure, or the code of the number given
// (printed), with the supply's reading for a supply number.
int board_power_check(sys_info_t *instr, const FamilyTable &table)
{
    uint8_t n = 0;
    int rc = uz_power_chk(instr, &n);
    if (rc != 0)
        return rc;
    if (n == 0)
        return 0;
    // The error code is computed before the readings. A failed reading is just not printed and
    // does not change the result. On the TVR table, number 5 matches the +15V row, so its reading
    // prints with [215,231] and number 5's code is returned.
    rc = uz_board_error(n, instr->instrBdType, 1);
    for (const SupplyRow &row : table.rows) {
        if (n != row.first && n != row.second)
            continue;
        uint8_t reading = 0;
        if (row.read(instr, &reading) == 0)
            u_msg_sink(row.format, reading, row.low, row.high);
    }
    return rc;
}

// The board's dual-drive voltage check: number 20 (attenuator out) is no error
// unless the attenuator flag is set.
int volt_check(sys_info_t *instr, int attenuator)
{
    uint8_t n = 0;
    int rc = uz_dd_voltchk(instr, &n);
    if (rc != 0)
        return rc;
    // Number 20 passes only when attenuator is 0. Any other nonzero number becomes an error code.
    if (n == 0 || (n == 20 && !attenuator))
        return 0;
    return uz_board_error(n, instr->instrBdType, 1);
}

// These two codes are the ones a retry answers by switching the scanner supply on again.
bool stack_or_ground(int code)
{
    return code == ERR_PZT_STACK_FAULT || code == ERR_PZT_GROUND_FAULT;
}

} // namespace

int xr_power_check(sys_info_t *instr, int retry)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    // Only XRTV boards are accepted; other families have their own checks below.
    if (instr->instrBdType != SB_BD_XRTV)
        return ERR_WRONG_INSTR_BOARD;
    uint8_t n = 0;
    int rc = uz_pzt_chk(instr, &n);
    if (rc != 0)
        return rc;
    if (n != 0) {
        // A PZT fault is reported; with the retry flag a stack or ground fault is
        // answered by switching the scanner supply on again.
        const int code = uz_board_error(n, instr->instrBdType, 1);
        if (retry && stack_or_ground(code)) {
            // For a PIFOC scanner the level drops to 0 with settling, the supply is switched on,
            // then the record's level is restored without settling. The first failure ends the
            // call. Otherwise the PZT code is dropped and the supply check's result is returned.
            if (instr->scannerKind == QX_SCANNER_PIFOC && instr->pifoc) {
                rc = xr_set_pifoc_level(instr, 0, 1);
                if (rc == 0)
                    rc = uz_pzt_power(instr, 1);
                if (rc == 0)
                    rc = xr_set_pifoc_level(instr, instr->pifoc->level, 0);
            } else {
                rc = uz_pzt_power(instr, 1);
            }
            if (rc != 0)
                return rc;
        }
    }
    return board_power_check(instr, xrtvTable);
} catch (...) {
    return qx::c_entry_failed();
}

int tvr_power_check(sys_info_t *instr, int largeAperture, int attenuator, int retry)
try {
    // Each check runs only if every earlier one passed.
    int rc = board_power_check(instr, tvrTable);
    if (rc == 0)
        rc = volt_check(instr, attenuator);
    if (rc == 0 && largeAperture) {
        uint8_t v = 0;
        // A 0 from the connection or switch query, or any overcurrent bit, becomes an error. Bits
        // 0–2 print as #1–#3, so v = 5 prints " #1 #3".
        if ((rc = uz_pzt3(instr, &v)) == 0 && v == 0) {
            u_msg_sink("Large Aperture PZT Not Connected\n");
            rc = ERR_INST_POWER;
        }
        if (rc == 0 && (rc = uz_pzt3_pwrchk(instr, &v)) == 0 && v == 0) {
            u_msg_sink("Large Aperture PZT Switch Not On\n");
            rc = ERR_INST_POWER;
        }
        if (rc == 0 && (rc = uz_pzt3_status(instr, &v)) == 0 && v != 0) {
            u_msg_sink("Large Aperture PZT Overcurrent Trip");
            static const char *const bits[3] = {" #1", " #2", " #3"};
            for (int i = 0; i < 3; ++i)
                if (v & (1 << i))
                    u_msg_sink("%s", bits[i]);
            u_msg_sink("\n");
            rc = ERR_PZT_TRIP;
        }
    } else if (rc == 0 && instr->pztPwr >= 0) {
        uint8_t n = 0;
        rc = uz_pzt_chk(instr, &n);
        if (rc == 0 && n != 0) {
            rc = uz_board_error(n, instr->instrBdType, 1);
            if (retry && stack_or_ground(rc))
                rc = uz_pzt_power(instr, 1);
        }
    }
    // A trip under retry, whether from the queries or the board code, triggers a reset or
    // power-on. It is then returned as ERR_HW_FAIL whatever that call returned.
    if (retry && rc == ERR_PZT_TRIP) {
        if (largeAperture)
            uz_pzt3_reset(instr);
        else
            uz_pzt_power(instr, 1);
        rc = ERR_HW_FAIL;
    }
    return rc;
} catch (...) {
    return qx::c_entry_failed();
}

// Same table as TVR plus the voltage check, with no PZT checks.
int kst_power_check(sys_info_t *instr, int attenuator)
try {
    int rc = board_power_check(instr, tvrTable);
    return rc != 0 ? rc : volt_check(instr, attenuator);
} catch (...) {
    return qx::c_entry_failed();
}

int jif_power_check(sys_info_t *instr)
try {
    return board_power_check(instr, jifTable);
} catch (...) {
    return qx::c_entry_failed();
}

int ftp_power_check(sys_info_t *instr)
try {
    return board_power_check(instr, ftpTable);
} catch (...) {
    return qx::c_entry_failed();
}

// Dispatches on board type. TVR boards in a KST system take the KST check, and unknown types are
// rejected.
int inst_power_check(sys_info_t *instr, int largeAperture, int attenuator, int retry)
try {
    if (!instr)
        return ERR_SYS_INFO_NOT_AVAIL;
    switch (instr->instrBdType) {
    case SB_BD_XRTV:
        return xr_power_check(instr, retry);
    case SB_BD_TVR:
        if (instr->sysType == SB_SYS_KST)
            return kst_power_check(instr, attenuator);
        return tvr_power_check(instr, largeAperture, attenuator, retry);
    case SB_BD_JIF:
        return jif_power_check(instr);
    case SB_BD_FTP:
        return ftp_power_check(instr);
    case SB_BD_CAN:
        return can_check_bridge_status(instr);
    case SB_BD_NOTNEEDED:
        return 0;
    case SB_BD_TUNDRA:
        return tundra_power_check(instr, retry);
    default:
        return ERR_WRONG_INSTR_BOARD;
    }
} catch (...) {
    return qx::c_entry_failed();
}
