/* Position instruments: the interferometers, encoders and readouts that report a stage
   position beside the motion controller.  pi_dmiCtrl_ hides the kinds (posInstrType)
   behind initialise, read and read-in-a-unit; each kind has its own small driver. */
#ifndef QX_POSITION_H
#define QX_POSITION_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* posInstrType codes. */
enum {
    PI_NONE = 0,
    PI_ORBEX = 1,
    PI_QDI = 2,
    PI_HEID = 3,
    PI_LCDMI = 4,
    PI_MICROLYNX = 5,
    PI_ZENCODER = 6,
    PI_USDED2 = 7,
    PI_QDI51 = 8,
    PI_METRONICS = 9,
    PI_KTXQDI51 = 10,
    PI_RENISHAW_STEPNET = 11,
    PI_STEPNET = 12
};

/* Length units of pi_dmiCtrl_getPos (codes into a table of units per metre), and the
   two laser wavelengths (metres) that posWavelenSel chooses. */
enum {
    PI_UNIT_ANGSTROM = 11,
    PI_UNIT_CENTIMETER = 12,
    PI_UNIT_FOOT = 13,
    PI_UNIT_INCH = 14,
    PI_UNIT_METER = 15,
    PI_UNIT_MICROINCH = 16,
    PI_UNIT_MICROMETER = 17,
    PI_UNIT_MICRON = 18,
    PI_UNIT_MILLIMETER = 19,
    PI_UNIT_MIL = 20,
    PI_UNIT_NANOINCH = 21,
    PI_UNIT_NANOMETER = 22,
    PI_WAVELEN_A = 24, /* 6.32991528e-7 m; counts are taken negative */
    PI_WAVELEN_B = 25  /* 6.32991501e-7 m */
};

/* ---- Dispatch ---------------------------------------------------------------------- */
/* Opens (when posPort is closed) and initialises the record's instrument; option goes
   to the kinds that take one.  A connection another kind opened is closed first. */
QX_API int pi_dmiCtrl_initDmi(sys_info_t *record, int option);
/* Reads the instrument and updates posValue. */
QX_API int pi_dmiCtrl_readPos(sys_info_t *record);
/* Reads (initialising first when posReady is clear) and gives the position in unit;
   *position is preset to +infinity, which is also the answer for a unit outside
   11..22 or a posWavelenSel other than 24 and 25. */
QX_API int pi_dmiCtrl_getPos(sys_info_t *record, int unit, double *position);

/* Writes a duration as "hh:mm:ss" (whole seconds, rounded) into buffer, which holds
   QX_HMS_TEXT_SIZE bytes; a duration that is not finite, negative or of 100 hours or
   more gives eight blanks. */
#define QX_HMS_TEXT_SIZE 9
QX_API void u_hms_text(char *buffer, double seconds);

/* ---- Orbex (through the TVR instrument board) ----------------------------------------
   status: 0 good, 1 the interferometer reports no signal, 2 the reading is bad. */
QX_API int pi_orbex_init(sys_info_t *record, int *status);
QX_API int pi_orbex_pos(sys_info_t *record, int *count, int *status);

/* ---- QDI (serial ASCII protocol) ----------------------------------------------------- */
enum {
    QDI_STAT_OK = 0,
    QDI_STAT_NOT_STABLE = 1,
    QDI_STAT_NO_REF_SIG = 2,
    QDI_STAT_REF_SIG_ERR = 3,
    QDI_STAT_NO_MEAS_SIG = 4,
    QDI_STAT_MEAS_SIG_ERR = 5,
    QDI_STAT_OVERFLOW = 6,
    QDI_STAT_VELOCITY = 7,
    QDI_STAT_LOW_PWR = 8,
    QDI_STAT_UNKNOWN = 9
};
/* The status's name; a value outside 0..9 gives "QDI_STAT_UNKNOWN". */
QX_API const char *pi_qdi_stat_name(int status);
QX_API int pi_qdi_open(sys_info_t *record);
QX_API int pi_qdi_init(sys_info_t *record, int *status);
QX_API int pi_qdi_pos(sys_info_t *record, int *count, int *status);
QX_API int pi_qdi_close(sys_info_t *record);

/* ---- Heidenhain readout (serial) ---------------------------------------------------
   init and pos answer 0 and report a failed reading as status 1. */
QX_API int pi_heid_open(sys_info_t *record);
QX_API int pi_heid_init(sys_info_t *record, int *status);
QX_API int pi_heid_pos(sys_info_t *record, double *position, int *status);
QX_API int pi_heid_close(sys_info_t *record);

/* ---- Metronics readout (serial); positions in millimetres ----------------------------- */
QX_API int pi_metronics_open(sys_info_t *record);
QX_API int pi_metronics_init(sys_info_t *record);
QX_API int pi_metronics_pos(sys_info_t *record, double *position);
QX_API int pi_metronics_close(sys_info_t *record);

/* ---- USDED2 quadrature readout card (the card maker's library, loaded at run time;
   QX_USDED2_LIBRARY may name another file for it) ---------------------------------
   posInstrDevice ends with the card's device digit.  option 1 resets an initialised
   card first.  reset and zero on a record of another kind do nothing (0). */
QX_API int pi_usded2_open(sys_info_t *record, int option);
QX_API int pi_usded2_pos(sys_info_t *record, double *position);
QX_API int pi_usded2_reset(sys_info_t *record);
QX_API int pi_usded2_zero(sys_info_t *record);
/* Releases the library (ERR_USDED2_LIB_NOT_LOADED when it is not loaded). */
QX_API int pi_usded2_unload(void);

QX_END_DECLS

#endif
