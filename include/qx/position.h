/* Position instruments: the interferometers, encoders and readouts that report a stage
   position beside the motion controller.  pi_dmiCtrl_ hides the kinds (posInstrType)
   behind initialise, read and read-in-a-unit; each kind has its own small driver.

   The record is the calibration record (qx/calibration.h) whose pos* fields name the
   instrument: posInstrType (a PI_ kind), posInstrDevice, posInstrConfig,
   posWavelenSel and posAirIndex; the library keeps posPort, posPortKind, posReady,
   posValue and posDriverData.  Positions are in millimetres unless an operation says
   otherwise.

   Returns: 0 on success or an ERR_ code (qx/common.h).  The driver operations share
   these: ERR_SYS_INFO_NOT_AVAIL (record null), ERR_INVALID_PARAM (a record of another
   kind, or a device or configuration text that names nothing usable),
   ERR_NO_POSITION_INSTR (the connection is not open), ERR_POS_INSTR_COMM (a serial
   instrument or card that does not answer, or answers nonsense), ERR_POS_INSTR_INIT
   and ERR_POS_INSTR_READ (a CAN instrument that reports an error),
   ERR_PARAM_OUT_OF_RANGE (an air index that is 0 or not finite); an open passes the
   serial layer's code of sio_open, a CAN kind the CAN layer's.

   Threads: one thread at a time per instrument (record). */
#ifndef QX_POSITION_H
#define QX_POSITION_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/export.h"

QX_BEGIN_DECLS

/* posInstrType codes. */
enum {
    PI_NONE = 0,              /* no position instrument */
    PI_ORBEX = 1,             /* Orbex interferometer, through the TVR instrument board */
    PI_QDI = 2,               /* QDI interferometer, serial ASCII */
    PI_HEID = 3,              /* Heidenhain readout, serial */
    PI_LCDMI = 4,             /* LCDMI interferometer card, real-time I/O driver */
    PI_MICROLYNX = 5,         /* not supported: ERR_NO_POSITION_INSTR */
    PI_ZENCODER = 6,          /* the Z axis encoder of the motion controller */
    PI_USDED2 = 7,            /* USDED2 quadrature readout card */
    PI_QDI51 = 8,             /* interferometer board on CAN node 48 */
    PI_METRONICS = 9,         /* Metronics readout, serial */
    PI_KTXQDI51 = 10,         /* node 48 through the motion library */
    PI_RENISHAW_STEPNET = 11, /* Renishaw encoder on the step network (CAN) */
    /* encoder on the step network (CAN), scaled by posInstrConfig */
    PI_STEPNET = 12
};

/* Length units of pi_dmiCtrl_getPos (codes into a table of units per metre), and the
   two laser wavelengths (metres) that posWavelenSel chooses. */
enum {
    PI_UNIT_ANGSTROM = 11,   /* angstroms */
    PI_UNIT_CENTIMETER = 12, /* centimetres */
    PI_UNIT_FOOT = 13,       /* feet */
    PI_UNIT_INCH = 14,       /* inches */
    PI_UNIT_METER = 15,      /* metres */
    PI_UNIT_MICROINCH = 16,  /* microinches */
    PI_UNIT_MICROMETER = 17, /* micrometres */
    PI_UNIT_MICRON = 18,     /* microns (micrometres) */
    PI_UNIT_MILLIMETER = 19, /* millimetres */
    PI_UNIT_MIL = 20,        /* mils (thousandths of an inch) */
    PI_UNIT_NANOINCH = 21,   /* nanoinches */
    PI_UNIT_NANOMETER = 22,  /* nanometres */
    PI_WAVELEN_A = 24,       /* 6.32991528e-7 m; counts are taken negative */
    /* 6.32991501e-7 m */
    PI_WAVELEN_B = 25
};

/* @name Dispatch
   @{ */
/* Opens (when posPort is closed) and initialises the record's instrument; option goes
   to the kinds that take one.  A connection another kind opened is closed first.
   Sets posReady on success.
   @param record  the record; null: ERR_NO_POSITION_INSTR
   @param option  handed to the kinds that take one: USDED2's open (1: reset the
                  card first), the QDI51 and step-network initialisations (1: reset
                  first; 0: only when the instrument reports an error)
   @retval 0 ready
   @retval ERR_NO_POSITION_INSTR no record, no instrument or an unsupported kind
   @retval ERR_CANT_ACCESS_USDED2 the USDED2 card could not be opened
   @retval ERR_POS_INSTR_READ the instrument's initial status is bad
   @retval other a code of the kind's open or initialisation */
QX_API int pi_dmiCtrl_initDmi(sys_info_t *record, int option);
/* Reads the instrument and updates posValue: counts for Orbex and QDI (negative with
   PI_WAVELEN_A), millimetres for the others.
   @param record  an initialised record; null: ERR_NO_POSITION_INSTR
   @retval 0 read
   @retval ERR_NO_POSITION_INSTR no record or no instrument
   @retval ERR_POS_INSTR_READ the instrument reports a bad reading
   @retval other a code of the kind's read */
QX_API int pi_dmiCtrl_readPos(sys_info_t *record);
/* Reads (initialising first when posReady is clear) and gives the position in unit;
   *position is preset to +infinity, which is also the answer for a unit outside
   11..22 or a posWavelenSel other than 24 and 25.
   @param record    the record; null or PI_NONE: ERR_NO_POSITION_INSTR
   @param unit      a PI_UNIT_ code
   @param position  receives the position; not null
   @retval 0 read (the position may still be +infinity, as said above)
   @retval ERR_NO_POSITION_INSTR no record or no instrument
   @retval ERR_BAD_PARAM position null
   @retval other a code of pi_dmiCtrl_initDmi or pi_dmiCtrl_readPos */
QX_API int pi_dmiCtrl_getPos(sys_info_t *record, int unit, double *position);

#define QX_HMS_TEXT_SIZE 9 /* bytes of u_hms_text's text, terminator included */
/* Writes a duration as "hh:mm:ss" (whole seconds, rounded) into buffer, which holds
   QX_HMS_TEXT_SIZE bytes; a duration that is not finite, negative or of 100 hours or
   more gives eight blanks.
   @param buffer   QX_HMS_TEXT_SIZE bytes (null: nothing written)
   @param seconds  the duration */
QX_API void u_hms_text(char *buffer, double seconds);
/* @} */

/* @name Orbex (through the TVR instrument board)
   status: 0 good, 1 the interferometer reports no signal, 2 the reading is bad.
   Both answer ERR_WRONG_INSTR_BOARD on any board but the TVR.
   @{ */
/* Initialises the Orbex interferometer.
   @param record  a PI_ORBEX record on a TVR board
   @param status  receives 0; may be null
   @retval 0 initialised
   @retval other as the header says, ERR_WRONG_INSTR_BOARD, or a board code */
QX_API int pi_orbex_init(sys_info_t *record, int *status);
/* Reads the Orbex counter.
   @param record  a PI_ORBEX record on a TVR board
   @param count   receives the raw count; may be null
   @param status  receives the status above; may be null
   @retval 0 read (status says whether the reading is good)
   @retval other as the header says, ERR_WRONG_INSTR_BOARD, or a board code */
QX_API int pi_orbex_pos(sys_info_t *record, int *count, int *status);
/* @} */

/* @name QDI (serial ASCII protocol)
   @{ */
/* QDI status values (pi_qdi_init, pi_qdi_pos). */
enum {
    QDI_STAT_OK = 0,           /* good */
    QDI_STAT_NOT_STABLE = 1,   /* not stable yet */
    QDI_STAT_NO_REF_SIG = 2,   /* no reference signal */
    QDI_STAT_REF_SIG_ERR = 3,  /* reference signal error */
    QDI_STAT_NO_MEAS_SIG = 4,  /* no measurement signal */
    QDI_STAT_MEAS_SIG_ERR = 5, /* measurement signal error */
    QDI_STAT_OVERFLOW = 6,     /* counter overflow */
    QDI_STAT_VELOCITY = 7,     /* velocity error */
    QDI_STAT_LOW_PWR = 8,      /* low power */
    /* any other value */
    QDI_STAT_UNKNOWN = 9
};
/* The status's name; a value outside 0..9 gives "QDI_STAT_UNKNOWN".
   @param status  a QDI_STAT_ value
   @return a static text such as "QDI_STAT_OK", never null */
QX_API const char *pi_qdi_stat_name(int status);
/* Opens the QDI's serial port (posInstrDevice) at 19200 baud, XON/XOFF off; a
   connection the record still holds is closed first.
   @param record  a PI_QDI record
   @retval 0 open
   @retval other as the header says */
QX_API int pi_qdi_open(sys_info_t *record);
/* Clears and resets the QDI and reads its status.
   @param record  a PI_QDI record, open
   @param status  receives a QDI_STAT_ value; may be null
   @retval 0 done (status says whether the QDI is good)
   @retval other as the header says */
QX_API int pi_qdi_init(sys_info_t *record, int *status);
/* Reads the QDI's count and status.
   @param record  a PI_QDI record, open
   @param count   receives the count; may be null
   @param status  receives a QDI_STAT_ value; may be null
   @retval 0 read
   @retval other as the header says */
QX_API int pi_qdi_pos(sys_info_t *record, int *count, int *status);
/* Closes the QDI's port (posReady cleared); closing a closed port answers 0.
   @param record  a PI_QDI record
   @retval 0 closed
   @retval other as the header says, or the serial layer's close code */
QX_API int pi_qdi_close(sys_info_t *record);
/* @} */

/* @name Heidenhain readout (serial)
   init and pos answer 0 and report a failed reading as status 1.
   @{ */
/* Opens the readout's serial port (posInstrDevice) at 2400 baud, even parity, 7 data
   bits; a connection the record still holds is closed first.
   @param record  a PI_HEID record
   @retval 0 open
   @retval other as the header says */
QX_API int pi_heid_open(sys_info_t *record);
/* Takes one reading to check the readout.
   @param record  a PI_HEID record, open
   @param status  receives 0 good, 1 failed reading; may be null
   @retval 0 read (status says the outcome)
   @retval other as the header says */
QX_API int pi_heid_init(sys_info_t *record, int *status);
/* Reads the readout.
   @param record    a PI_HEID record, open
   @param position  receives the position in millimetres (+infinity on a failed
                    reading); may be null
   @param status    receives 0 good, 1 failed reading; may be null
   @retval 0 read (status says the outcome)
   @retval other as the header says */
QX_API int pi_heid_pos(sys_info_t *record, double *position, int *status);
/* Closes the readout's port (posReady cleared).
   @param record  a PI_HEID record
   @retval 0 closed
   @retval other as the header says, or the serial layer's close code */
QX_API int pi_heid_close(sys_info_t *record);
/* @} */

/* @name Metronics readout (serial); positions in millimetres
   @{ */
/* Opens the readout's serial port (posInstrDevice) at 115200 baud, no parity, 8 data
   bits; a connection the record still holds is closed first.
   @param record  a PI_METRONICS record
   @retval 0 open
   @retval other as the header says */
QX_API int pi_metronics_open(sys_info_t *record);
/* Takes one reading (discarded) to check the readout.
   @param record  a PI_METRONICS record, open
   @retval 0 read
   @retval other as the header says */
QX_API int pi_metronics_init(sys_info_t *record);
/* Reads the readout.
   @param record    a PI_METRONICS record, open
   @param position  receives millimetres; may be null
   @retval 0 read
   @retval other as the header says */
QX_API int pi_metronics_pos(sys_info_t *record, double *position);
/* Closes the readout's port (posReady cleared).
   @param record  a PI_METRONICS record
   @retval 0 closed
   @retval other as the header says, or the serial layer's close code */
QX_API int pi_metronics_close(sys_info_t *record);

/* @} */

/* @name USDED2 quadrature readout card
   The card maker's library, loaded at run time; QX_USDED2_LIBRARY may name another
   file for it.  posInstrDevice ends with the card's device digit.  option 1 resets
   an initialised card first.  reset and zero on a record of another kind do nothing
   (0).  Besides the header's codes: ERR_USDED2_UNABLE_TO_LOAD_LIB (the library
   cannot be loaded or lacks a function) and ERR_USDED2_LIB_NOT_LOADED (an operation
   before the open).
   @{ */
/* Loads the library (once) and opens the card.
   @param record  a PI_USDED2 record
   @param option  1: reset an initialised card first
   @retval 0 open
   @retval other as the section and the header say */
QX_API int pi_usded2_open(sys_info_t *record, int option);
/* Reads the card's first counter.
   @param record    a PI_USDED2 record whose card is open
   @param position  receives the count; may be null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int pi_usded2_pos(sys_info_t *record, double *position);
/* Resets the card.
   @param record  a PI_USDED2 record (another kind: nothing done, 0)
   @retval 0 reset, or another kind
   @retval other as the section and the header say */
QX_API int pi_usded2_reset(sys_info_t *record);
/* Makes the card's current position its origin.
   @param record  a PI_USDED2 record (another kind: nothing done, 0)
   @retval 0 zeroed, or another kind
   @retval other as the section and the header say */
QX_API int pi_usded2_zero(sys_info_t *record);
/* Releases the library (ERR_USDED2_LIB_NOT_LOADED when it is not loaded).
   @retval 0 unloaded
   @retval ERR_USDED2_LIB_NOT_LOADED it was not loaded */
QX_API int pi_usded2_unload(void);
/* @} */

/* @name LCDMI interferometer card (three channels, over the real-time I/O driver)
   The card record is posDriverData while the card is open.
   @{ */
#define LCDMI_LABEL_SIZE 11        /* up to 10 characters and the terminator */
#define LCDMI_LISTING_SIZE 999     /* bytes enough for a configuration listing */
#define LCDMI_ERROR_TEXT_SIZE 1024 /* bytes of pi_lcdmi_read_config's error text */

/* One channel as the configuration file's Channel statement describes it. */
typedef struct lcdmi_channel_t {
    int chanId;                   /* 1..3; 0 when the file does not describe the channel */
    int disabled;                 /* 1: disabled */
    int averaged;                 /* non-zero: one of the averaged channels (AvgChannels) */
    int outputType;               /* non-zero: control word bit 0x80 */
    int polarity;                 /* non-zero: control word bit 0x100 */
    int resolution;               /* 1..3 (others: 0 in the control word) */
    int filterCutoff;             /* filter cut-off code 1..7 except 4 (others: 0) */
    int nominalDataRate;          /* data rate code 1..3 (others: 0) */
    double scaleFactor;           /* scale of the channel's counts */
    char label[LCDMI_LABEL_SIZE]; /* the channel's label */
} lcdmi_channel_t;

/* The card's general status register, bit by bit (1: set). */
typedef struct lcdmi_general_status_t {
    /* @{ Interrupt pending, DLL 0 and 1 locked, PLL locked, reference present, PLL
       error, measurement error. */
    int intPending, dll0Locked, dll1Locked, pllLocked, refPresent, pllError, measError;
    /* @} */
} lcdmi_general_status_t;

/* One channel's status register, bit by bit (1: set). */
typedef struct lcdmi_channel_status_t {
    /* @{ The channel's ID and whether it is disabled. */
    int chanId, disabled;
    /* @} */
    /* @{ PLL error, velocity error, filter overflow, glitch detected, measurement
       signal lost, reference signal lost, phase overflow. */
    int pllError, velocityError, filterOverflow, glitchDetected, measSigLost, refSigLost, phaseOverflow;
    /* @} */
    int sigStrengthRead; /* the signal strength below was read */
    int sigStrength;     /* signal strength */
} lcdmi_channel_status_t;

/* The LCDMI card: its configuration and what the last reading saw. */
typedef struct lcdmi_card_t {
    /* configuration (the file) */
    uint32_t diagFlags;         /* bit n - 1: diagnostic option n (1..32) */
    int averaging;              /* non-zero: channel 0 reads the mean of the averaged channels */
    int primaryChannel;         /* the channel channel 0 reads without averaging */
    lcdmi_channel_t channel[3]; /* channels 1..3 */
    /* run time */
    uint16_t controlWord[3];          /* control word written to each channel */
    uint8_t generalStatus;            /* the general status register as last read */
    uint8_t channelStatus[3];         /* each channel's status register as last read */
    int32_t lastCount[3];             /* 2147483647 after a failed read */
    lcdmi_general_status_t general;   /* generalStatus decoded */
    lcdmi_channel_status_t status[3]; /* channelStatus decoded */
} lcdmi_card_t;

/* Opens the card: device number from the last digit of posInstrDevice, the
   configuration file posInstrConfig (looked up with u_find_file; none: all
   channels undescribed); the card record (from the memory hooks) becomes
   posDriverData until pi_lcdmi_close.
   @param record  a PI_LCDMI record
   @retval 0 open
   @retval ERR_LCDMI_CONFIG a bad configuration file (its text printed)
   @retval ERR_NO_MEM no memory
   @retval other as the header says, or a code of the real-time I/O driver */
QX_API int pi_lcdmi_open(sys_info_t *record);
/* Writes the card's registers and each channel's control word.
   @param record  a PI_LCDMI record, open
   @retval 0 initialised
   @retval other as the header says, or a code of the real-time I/O driver */
QX_API int pi_lcdmi_init(sys_info_t *record);
/* channel 0: the primary channel; without averaging one channel, with it the mean of
   the averaged channels.  *position in millimetres.
   @param record    a PI_LCDMI record, open
   @param channel   0, or a channel 1..3
   @param airIndex  the air's refractive index; not 0, finite
   @param position  receives millimetres; not null
   @retval 0 read
   @retval ERR_BAD_PARAM position null
   @retval ERR_PARAM_OUT_OF_RANGE a channel outside 0..3, or a bad air index
   @retval ERR_INVALID_PARAM the channel is not enabled
   @retval ERR_DMI_CANNOT_AVERAGE_READINGS an averaged channel failed
   @retval other as the header says */
QX_API int pi_lcdmi_read_pos(sys_info_t *record, int channel, double airIndex, double *position);
/* Closes the card and releases posDriverData (posReady cleared).
   @param record  a PI_LCDMI record
   @retval 0 closed
   @retval other as the header says, or the real-time I/O driver's close code */
QX_API int pi_lcdmi_close(sys_info_t *record);
/* type 1..3 writes 1, 2 or 4 to register 0 (see the simulator's notes for their use).
   @param handle  the card's open handle (posPort); not QX_INVALID_HANDLE
   @param card    the card record; not null
   @param type    1..3
   @retval 0 written
   @retval ERR_INVALID_PARAM an invalid handle or card null
   @retval ERR_PARAM_OUT_OF_RANGE type outside 1..3
   @retval other the real-time I/O driver's code */
QX_API int pi_lcdmi_control(qx_handle_t handle, lcdmi_card_t *card, int type);
/* Reads a configuration file into card's configuration part (cleared first).  On a
   failure errorText (LCDMI_ERROR_TEXT_SIZE bytes; the text is cut and terminated)
   explains it.
   @param fileName   the file; not null
   @param card       receives the configuration; not null
   @param errorText  LCDMI_ERROR_TEXT_SIZE bytes for the reason ("" on success); may
                     be null
   @retval 0 read
   @retval ERR_INVALID_PARAM fileName or card null
   @retval ERR_CANT_OPEN_FILE the file cannot be opened
   @retval ERR_LCDMI_CONFIG a bad line (version 2 or 3 required first) */
QX_API int pi_lcdmi_read_config(const char *fileName, lcdmi_card_t *card, char *errorText);
/* The same with the error text's capacity given (errorSize bytes).
   @param fileName   the file; not null
   @param card       receives the configuration; not null
   @param errorText  errorSize bytes for the reason; may be null
   @param errorSize  capacity of errorText
   @retval 0 read
   @retval other as pi_lcdmi_read_config */
QX_API int pi_lcdmi_read_config_n(const char *fileName, lcdmi_card_t *card, char *errorText, int errorSize);
/* The channel control word of a channel's configuration.
   @param channel  the channel (null: 0)
   @return the control word */
QX_API uint16_t pi_lcdmi_control_word(const lcdmi_channel_t *channel);
/* Listings into text (size bytes, always terminated; a line that does not fit ends
   the listing).  ERR_INVALID_PARAM for a null argument or size < 1.
   @param card  the card whose configuration is listed
   @param text  receives the listing
   @param size  bytes of text (LCDMI_LISTING_SIZE holds a whole listing)
   @retval 0 listed
   @retval ERR_INVALID_PARAM a null argument or size < 1 */
QX_API int pi_lcdmi_format_config(const lcdmi_card_t *card, char *text, int size);
/* Lists a general status as pi_lcdmi_format_config lists a configuration.
   @param status  the status
   @param text    receives the listing
   @param size    bytes of text
   @retval 0 listed
   @retval ERR_INVALID_PARAM a null argument or size < 1 */
QX_API int pi_lcdmi_format_general_status(const lcdmi_general_status_t *status, char *text, int size);
/* Lists a channel status as pi_lcdmi_format_config lists a configuration.
   @param status  the status
   @param text    receives the listing
   @param size    bytes of text
   @retval 0 listed
   @retval ERR_INVALID_PARAM a null argument or size < 1 */
QX_API int pi_lcdmi_format_channel_status(const lcdmi_channel_status_t *status, char *text, int size);
/* @} */

/* @name Interferometer board on CAN node 48 (QDI51) and step-network encoders
   posInstrDevice of QDI51: the channel ID ('1' or '2') and the channel selection
   ('1', '2' or '3': bit 0 channel 1, bit 1 channel 2).  Of the step-network kinds: the
   decimal CAN node ID (1..127); StepNet's posInstrConfig holds its scale factor
   (millimetres per count, finite, not 0).  Opening stores 1 in posPort.  The CAN
   kinds need the CAN instrument board (ERR_WRONG_INSTR_BOARD otherwise); a transfer
   the node refuses gives ERR_CAN_SDO_DMI_ERROR.
   @{ */
#define QDI51_NODE_ID 48        /* CAN node of the interferometer board */
#define QDI51_CAPTURE_MAX 16384 /* most counts of one capture */

/* Reads a channel's count (object 0x6020) of node 48.
   @param channel  1 or 2 (any other: 2)
   @param count    receives the count; may be null
   @retval 0 read
   @retval other a CAN code (ERR_CAN_SDO_DMI_ERROR: refused) */
QX_API int can_dmi_read_pos(int channel, int32_t *count);
/* Presets a channel's count (object 0x6010) of node 48.
   @param channel  1 or 2 (any other: 2)
   @param value    the count to preset
   @retval 0 written
   @retval other a CAN code */
QX_API int can_dmi_preset_pos(int channel, int32_t value);
/* Reads how many counts node 48 has captured.
   @param count  receives it; may be null
   @retval 0 read
   @retval other a CAN code */
QX_API int can_dmi_read_capture_buffer_count(uint32_t *count);
/* n counts (at most QDI51_CAPTURE_MAX), each sent big-endian.
   @param counts  receives n counts in host order; not null
   @param n       1..QDI51_CAPTURE_MAX
   @retval 0 read
   @retval ERR_INVALID_PARAM counts null or n outside 1..QDI51_CAPTURE_MAX
   @retval other a CAN code */
QX_API int can_dmi_read_capture_buffer_array(int32_t *counts, uint32_t n);

/* Checks the record's board and device text and takes the connection (posPort 1); a
   connection another kind left is closed first.
   @param record  a PI_QDI51 record on the CAN board
   @retval 0 open
   @retval other as the section and the header say */
QX_API int pi_qdi51_open(sys_info_t *record);
/* Checks the board's status (resetting it when it reports an error, or always with
   option 1) and presets the selected channels to 0.
   @param record  a PI_QDI51 record, open
   @param option  1: reset first; 0: only on an error
   @retval 0 initialised
   @retval other as the section and the header say */
QX_API int pi_qdi51_init(sys_info_t *record, uint8_t option);
/* Reads the channel's position.
   @param record    a PI_QDI51 record, open
   @param airIndex  the air's refractive index; not 0, finite
   @param position  receives millimetres; may be null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int pi_qdi51_read_pos(sys_info_t *record, double airIndex, double *position);
/* Gives up the connection (posReady cleared).
   @param record  a PI_QDI51 record
   @retval 0 closed
   @retval other as the header says */
QX_API int pi_qdi51_close(sys_info_t *record);
/* Fills capacity entries with +infinity, then the captured positions (mm).
   @param record     a PI_QDI51 record, open
   @param airIndex   the air's refractive index; not 0, finite
   @param positions  capacity entries; not null
   @param capacity   1 or more
   @retval 0 read
   @retval ERR_INVALID_PARAM positions null or capacity below 1
   @retval ERR_POS_INSTR_READ a capture count outside 1..min(capacity, 16384)
   @retval other as the section and the header say */
QX_API int pi_qdi51_read_capture(sys_info_t *record, double airIndex, double *positions, int capacity);

/* The same board reached through the motion library (KTXQDI51): opening takes the
   motion library's handle into posPort (the option is not used).
   @param record  a PI_KTXQDI51 record whose motion controller is the motion library
   @param option  not used
   @retval 0 open
   @retval ERR_MC_NOT_AVAIL no motion controller
   @retval ERR_MC_WRONG_MC the controller is not the motion library
   @retval ERR_POS_INSTR_COMM the library has no open handle
   @retval other as the section and the header say */
QX_API int pi_ktx_qdi51_open(sys_info_t *record, int option);
/* As pi_qdi51_init, through the motion library (ERR_MC_NOT_SUPPORTED_IN_DLL_VERSION
   when the library lacks its position-instrument functions). */
QX_API int pi_ktx_qdi51_init(sys_info_t *record, uint8_t option);
/* As pi_qdi51_read_pos, through the motion library. */
QX_API int pi_ktx_qdi51_read_pos(sys_info_t *record, double airIndex, double *position);
/* As pi_qdi51_close. */
QX_API int pi_ktx_qdi51_close(sys_info_t *record);
/* As pi_qdi51_read_capture, through the motion library. */
QX_API int pi_ktx_qdi51_read_capture(sys_info_t *record, double airIndex, double *positions, int capacity);

/* The CAN node ID of a step-network record: posInstrDevice as a decimal 1..127.
   @param record  the record (null or without posInstrDevice: ERR_INVALID_PARAM)
   @param nodeId  receives the ID; may be null
   @retval 0 read
   @retval ERR_INVALID_PARAM no text, or not a whole number 1..127 */
QX_API int get_can_node_id_for_stepnet_device(const sys_info_t *record, uint8_t *nodeId);
/* The scale factor of a StepNet record: posInstrConfig as a number, finite, not 0
   (millimetres per count).
   @param record  the record (null or without posInstrConfig: ERR_INVALID_PARAM)
   @param scale   receives it; may be null
   @retval 0 read
   @retval ERR_INVALID_PARAM no text, or not such a number */
QX_API int get_scale_factor_for_stepnet_device(const sys_info_t *record, double *scale);
/* Checks the board and takes the connection (posPort 1).
   @param record  a PI_RENISHAW_STEPNET record on the CAN board
   @retval 0 open
   @retval other as the section and the header say */
QX_API int pi_renishaw_stepnet_open(sys_info_t *record);
/* Checks the encoder's status (resetting it on an error, or always with option 1)
   and sets its position to 0.
   @param record  a PI_RENISHAW_STEPNET record, open
   @param option  1: reset first; 0: only on an error
   @retval 0 initialised
   @retval other as the section and the header say */
QX_API int pi_renishaw_stepnet_init(sys_info_t *record, uint8_t option);
/* Reads the encoder's position.
   @param record    a PI_RENISHAW_STEPNET record, open
   @param airIndex  the air's refractive index; not 0, finite
   @param position  receives millimetres; may be null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int pi_renishaw_stepnet_read_pos(sys_info_t *record, double airIndex, double *position);
/* Reads the encoder n times and gives the mean position.
   @param record    a PI_RENISHAW_STEPNET record, open
   @param airIndex  the air's refractive index; not 0, finite
   @param n         readings, 1 or more
   @param position  receives millimetres; may be null
   @retval 0 read
   @retval ERR_INVALID_PARAM n below 1
   @retval other as the section and the header say */
QX_API int pi_renishaw_stepnet_read_avg(sys_info_t *record, double airIndex, int n, double *position);
/* Gives up the connection (posReady cleared).
   @param record  a PI_RENISHAW_STEPNET record
   @retval 0 closed
   @retval other as the header says */
QX_API int pi_renishaw_stepnet_close(sys_info_t *record);
/* As pi_renishaw_stepnet_open, for a PI_STEPNET record. */
QX_API int pi_stepnet_open(sys_info_t *record);
/* As pi_renishaw_stepnet_init, for a PI_STEPNET record. */
QX_API int pi_stepnet_init(sys_info_t *record, uint8_t option);
/* Reads the encoder's position: count x the scale factor.
   @param record    a PI_STEPNET record, open, with a scale factor
   @param position  receives millimetres; may be null
   @retval 0 read
   @retval other as the section and the header say */
QX_API int pi_stepnet_read_pos(sys_info_t *record, double *position);
/* As pi_renishaw_stepnet_close, for a PI_STEPNET record. */
QX_API int pi_stepnet_close(sys_info_t *record);
/* @} */

QX_END_DECLS

#endif
