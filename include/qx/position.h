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

/* ---- LCDMI interferometer card (three channels, over the real-time I/O driver) ------
   The card record is posDriverData while the card is open. */
#define LCDMI_LABEL_SIZE 11 /* up to 10 characters and the terminator */
#define LCDMI_LISTING_SIZE 999
#define LCDMI_ERROR_TEXT_SIZE 1024

typedef struct lcdmi_channel_t {
    int chanId; /* 1..3; 0 when the file does not describe the channel */
    int disabled;
    int averaged;
    int outputType;
    int polarity;
    int resolution;
    int filterCutoff;
    int nominalDataRate;
    double scaleFactor;
    char label[LCDMI_LABEL_SIZE];
} lcdmi_channel_t;

typedef struct lcdmi_general_status_t {
    int intPending, dll0Locked, dll1Locked, pllLocked, refPresent, pllError, measError;
} lcdmi_general_status_t;

typedef struct lcdmi_channel_status_t {
    int chanId, disabled;
    int pllError, velocityError, filterOverflow, glitchDetected, measSigLost, refSigLost, phaseOverflow;
    int sigStrengthRead; /* the signal strength below was read */
    int sigStrength;
} lcdmi_channel_status_t;

typedef struct lcdmi_card_t {
    /* configuration (the file) */
    uint32_t diagFlags; /* bit n - 1: diagnostic option n (1..32) */
    int averaging;
    int primaryChannel;
    lcdmi_channel_t channel[3];
    /* run time */
    uint16_t controlWord[3];
    uint8_t generalStatus;
    uint8_t channelStatus[3];
    int32_t lastCount[3]; /* 2147483647 after a failed read */
    lcdmi_general_status_t general;
    lcdmi_channel_status_t status[3];
} lcdmi_card_t;

QX_API int pi_lcdmi_open(sys_info_t *record);
QX_API int pi_lcdmi_init(sys_info_t *record);
/* channel 0: the primary channel; without averaging one channel, with it the mean of
   the averaged channels.  *position in millimetres. */
QX_API int pi_lcdmi_read_pos(sys_info_t *record, int channel, double airIndex, double *position);
QX_API int pi_lcdmi_close(sys_info_t *record);
/* type 1..3 writes 1, 2 or 4 to register 0 (see the simulator's notes for their use). */
QX_API int pi_lcdmi_control(qx_handle_t handle, lcdmi_card_t *card, int type);
/* Reads a configuration file into card's configuration part (cleared first).  On a
   failure errorText (LCDMI_ERROR_TEXT_SIZE bytes; the text is cut and terminated)
   explains it. */
QX_API int pi_lcdmi_read_config(const char *fileName, lcdmi_card_t *card, char *errorText);
/* The same with the error text's capacity given (errorSize bytes). */
QX_API int pi_lcdmi_read_config_n(const char *fileName, lcdmi_card_t *card, char *errorText, int errorSize);
/* The channel control word of a channel's configuration. */
QX_API uint16_t pi_lcdmi_control_word(const lcdmi_channel_t *channel);
/* Listings into text (size bytes, always terminated; a line that does not fit ends
   the listing).  ERR_INVALID_PARAM for a null argument or size < 1. */
QX_API int pi_lcdmi_format_config(const lcdmi_card_t *card, char *text, int size);
QX_API int pi_lcdmi_format_general_status(const lcdmi_general_status_t *status, char *text, int size);
QX_API int pi_lcdmi_format_channel_status(const lcdmi_channel_status_t *status, char *text, int size);

/* ---- Interferometer board on CAN node 48 (QDI51) and step-network encoders --------
   posInstrDevice of QDI51: the channel ID ('1' or '2') and the channel selection
   ('1', '2' or '3': bit 0 channel 1, bit 1 channel 2).  Of the step-network kinds: the
   decimal CAN node ID (1..127); StepNet's posInstrConfig holds its scale factor
   (millimetres per count, finite, not 0).  Opening stores 1 in posPort. */
#define QDI51_NODE_ID 48
#define QDI51_CAPTURE_MAX 16384

/* Board objects of node 48 (channel 1 or 2; any other channel is 2). */
QX_API int can_dmi_read_pos(int channel, int32_t *count);
QX_API int can_dmi_preset_pos(int channel, int32_t value);
QX_API int can_dmi_read_capture_buffer_count(uint32_t *count);
/* n counts (at most QDI51_CAPTURE_MAX), each sent big-endian. */
QX_API int can_dmi_read_capture_buffer_array(int32_t *counts, uint32_t n);

QX_API int pi_qdi51_open(sys_info_t *record);
QX_API int pi_qdi51_init(sys_info_t *record, uint8_t option);
QX_API int pi_qdi51_read_pos(sys_info_t *record, double airIndex, double *position);
QX_API int pi_qdi51_close(sys_info_t *record);
/* Fills capacity entries with +infinity, then the captured positions (mm). */
QX_API int pi_qdi51_read_capture(sys_info_t *record, double airIndex, double *positions, int capacity);

/* The same board reached through the motion library (KTXQDI51): opening takes the
   motion library's handle into posPort (the option is not used). */
QX_API int pi_ktx_qdi51_open(sys_info_t *record, int option);
QX_API int pi_ktx_qdi51_init(sys_info_t *record, uint8_t option);
QX_API int pi_ktx_qdi51_read_pos(sys_info_t *record, double airIndex, double *position);
QX_API int pi_ktx_qdi51_close(sys_info_t *record);
QX_API int pi_ktx_qdi51_read_capture(sys_info_t *record, double airIndex, double *positions, int capacity);

QX_API int get_can_node_id_for_stepnet_device(const sys_info_t *record, uint8_t *nodeId);
QX_API int get_scale_factor_for_stepnet_device(const sys_info_t *record, double *scale);
QX_API int pi_renishaw_stepnet_open(sys_info_t *record);
QX_API int pi_renishaw_stepnet_init(sys_info_t *record, uint8_t option);
QX_API int pi_renishaw_stepnet_read_pos(sys_info_t *record, double airIndex, double *position);
QX_API int pi_renishaw_stepnet_read_avg(sys_info_t *record, double airIndex, int n, double *position);
QX_API int pi_renishaw_stepnet_close(sys_info_t *record);
QX_API int pi_stepnet_open(sys_info_t *record);
QX_API int pi_stepnet_init(sys_info_t *record, uint8_t option);
QX_API int pi_stepnet_read_pos(sys_info_t *record, double *position);
QX_API int pi_stepnet_close(sys_info_t *record);

QX_END_DECLS

#endif
