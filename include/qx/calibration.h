/* The system information record of one instrument, the four calibration slots,
   the name tables of its type codes, and the calibration file reader and writer. */
#ifndef QX_CALIBRATION_H
#define QX_CALIBRATION_H

#include <stdint.h>

#include "qx/common.h"

QX_BEGIN_DECLS

/* ---- Platform handles -----------------------------------------------------------
   An open device (serial port, driver connection) as the platform layer hands it
   out.  All bits set means closed; 0 is a valid handle on some platforms, so a
   record never uses it for "closed".  On Windows it is the system's file handle
   (HANDLE, a pointer) and the closed value is the system's INVALID_HANDLE_VALUE, so a
   host compares the two with or without <windows.h>, in C and in C++. */
#ifdef _WIN32
typedef void *qx_handle_t;
#define QX_INVALID_HANDLE ((qx_handle_t)(intptr_t)-1) /* a closed handle */
#else
typedef intptr_t qx_handle_t;
#define QX_INVALID_HANDLE ((qx_handle_t)-1) /* a closed handle */
#endif

/* ---- Type codes ----------------------------------------------------------------- */
/* Frame grabber types (frameGrabberType; names: sb_frame_grabber_name). */
enum {
    SB_FG_NONE = 0,
    SB_FG_RPC,
    SB_FG_MATROX,
    SB_FG_PULSAR,
    SB_FG_GENESIS,
    SB_FG_CORONA,
    SB_FG_BANDIT,
    SB_FG_FIREWIRE,
    SB_FG_CAMERALINK,
    SB_FG_FLASHBUS,
    SB_FG_GIGE,
    SB_FG_X64LVDS,
    SB_FG_PC2VISION,
    SB_FG_COUNT
};

/* Instrument board families (instrBdType; names: sb_instr_board_name).  NONE: no
   calibration read; NOTNEEDED: a system without an instrument board. */
enum {
    SB_BD_NONE = 0,
    SB_BD_XRTV,
    SB_BD_KV,
    SB_BD_TVR,
    SB_BD_VIREO,
    SB_BD_TUNDRA,
    SB_BD_JIF,
    SB_BD_FTP,
    SB_BD_CAN,
    SB_BD_NOTNEEDED,
    SB_BD_COUNT
};

/* System types (sysType; names: sb_sys_type_name). */
enum {
    SB_SYS_UNKNOWN = 0,
    SB_SYS_ARDEN,
    SB_SYS_BRISK,
    SB_SYS_BRISKNT,
    SB_SYS_TVR,
    SB_SYS_BRISKXR,
    SB_SYS_BRISKTV,
    SB_SYS_BRISKXRTV,
    SB_SYS_ARDENTVR,
    SB_SYS_SVK,
    SB_SYS_BRISKVS,
    SB_SYS_BRISKXRICO,
    SB_SYS_BRISKTVICO,
    SB_SYS_BRISKXRTVICO,
    SB_SYS_TUNDRA,
    SB_SYS_JIF,
    SB_SYS_FTP,
    SB_SYS_MICROVANE,
    SB_SYS_OPT,
    SB_SYS_KST,
    SB_SYS_BRISKDELTA,
    SB_SYS_RDX25,
    SB_SYS_LYRA60,
    SB_SYS_TVRCAN,
    SB_SYS_ARDENFP,
    SB_SYS_ARDENPH,
    SB_SYS_OPTCAN,
    SB_SYS_WSTVR,
    SB_SYS_LYRA6S,
    SB_SYS_LYRA6P,
    SB_SYS_KST_CAN,
    SB_SYS_LYRA70,
    SB_SYS_WSTVRCAN,
    SB_SYS_JIF_CAN,
    SB_SYS_LYRA7S,
    SB_SYS_LYRA7P,
    SB_SYS_SPECIAL, /* set by the keyword Special; has no name of its own */
    SB_SYS_COUNT = SB_SYS_SPECIAL
};

/* Camera types (cameraType; names: sb_camera_type_name). */
enum {
    SB_CAM_UNKNOWN = 0,
    SB_CAM_XC77CE,
    SB_CAM_P62505,
    SB_CAM_CID2220,
    SB_CAM_VIDICON,
    SB_CAM_EEV1715A,
    SB_CAM_TM6705,
    SB_CAM_XC7500,
    SB_CAM_XC7500S,
    SB_CAM_SMD4M15,
    SB_CAM_INFRACAMA,
    SB_CAM_CID2250,
    SB_CAM_CUSTOM,
    SB_CAM_TM6710,
    SB_CAM_SIM200,
    SB_CAM_BASLER,
    SB_CAM_SU320,
    SB_CAM_DGFLY640,
    SB_CAM_DGFLY1024,
    SB_CAM_IMPERXVGA,
    SB_CAM_ADIMEC1000,
    SB_CAM_A311F,
    SB_CAM_A312F,
    SB_CAM_TM6740,
    SB_CAM_DGFLY6200,
    SB_CAM_SCA640,
    SB_CAM_ADIMEC4050,
    SB_CAM_ADIMEC4150,
    SB_CAM_PIA640,
    SB_CAM_E2V7899,
    SB_CAM_PIA1000,
    SB_CAM_SCA640G,
    SB_CAM_A504K,
    SB_CAM_COUNT
};

/* Camera alignments (cameraAlign; names: sb_camera_align_name). */
enum { SB_ALIGN_DEFAULT = 0, SB_ALIGN_CENTER, SB_ALIGN_TOPLEFT, SB_ALIGN_COUNT };

/* Light types (lightType; names: sb_light_type_name). */
enum {
    SB_LIGHT_UNKNOWN = 0,
    SB_LIGHT_HENE,
    SB_LIGHT_DIODE,
    SB_LIGHT_WHITE,
    SB_LIGHT_SPECIAL,
    SB_LIGHT_LED,
    SB_LIGHT_COUNT
};

/* Light-level instruments (llcInstrType; names: sb_llc_instr_name). */
enum { SB_LLC_NONE = 0, SB_LLC_DD100MC, SB_LLC_DD100MC_B, SB_LLC_TUNDRA, SB_LLC_COUNT };

/* Position instruments (posInstrType; names: sb_pos_instr_name). */
enum {
    SB_POS_NONE = 0,
    SB_POS_ORBEX,
    SB_POS_QDI,
    SB_POS_HEID,
    SB_POS_LCDMI,
    SB_POS_MICROLYNX,
    SB_POS_ZENCODER,
    SB_POS_USDED2,
    SB_POS_QDI51,
    SB_POS_METRONICS,
    SB_POS_KTXQDI51,
    SB_POS_RENISHAW_STEPNET,
    SB_POS_STEPNET,
    SB_POS_COUNT
};

/* Temperature sensors (tempSensorType; names: sb_temp_sensor_name). */
enum { SB_TEMP_NONE = 0, SB_TEMP_EURO2216E, SB_TEMP_COUNT };

/* Index of each useNode flag. */
enum {
    SB_NODE_PZT = 0,
    SB_NODE_LAPS,
    SB_NODE_WAND,
    SB_NODE_ZOOM,
    SB_NODE_DUAL_BRUSH_MOTOR,
    SB_NODE_FOCUS_NDW,
    SB_USE_NODE_COUNT
};

/* Index of each CAN node presence flag (set by node discovery at power-on). */
enum {
    SB_PRESENT_TRIPLE_PZT = 0,
    SB_PRESENT_LARGE_AP,
    SB_PRESENT_WAND,
    SB_PRESENT_WAND2,
    SB_PRESENT_DD_ZOOM,
    SB_PRESENT_DD_RS,
    SB_PRESENT_FOCUS_NDW,
    SB_PRESENT_AUX_MOTOR,
    SB_PRESENT_BRUSH_MOTOR,
    SB_PRESENT_COUNT
};

/* Axis order of pidVals and axisComp: A, B, P, R, T, X, Y, Z. */
#define SB_NUM_AXES 8
#define SB_AXIS_LETTERS "ABPRTXYZ" /* the axis letters, in that order */

#define SB_NUM_SLOTS 4                         /* calibration slots: sysInfo[0..3] */
#define SB_MAX_MAGS 15                         /* magnifications of a calibration */
#define SB_MAX_CAMERA_FILES 6                  /* Camera File names */
#define SB_MAX_BAD_PIXELS 40                   /* Camera BPixels entries */
#define SB_MAX_WAVELENGTHS 4                   /* wavelengths of the Light statement */
#define SB_NUM_SDC_CAL 15                      /* SdcCal rows */
#define SB_CAL_NAME_MAX 260                    /* longest calibration file name kept */
#define SB_FLT_MAX 3.4028235e38f               /* "not set" in float fields */
#define SB_DEFAULT_RAMP_CFG_FILE "rampcfg.txt" /* rampCfgFile when no Ramp Config is given */

/* ---- Sub-records ------------------------------------------------------------------ */

/* The PIFOC scanner: the Pifoc and PifocType statements and its run-time upkeep.
   Held by the record (memory hooks); a reset keeps it. */
typedef struct sb_pifoc_t {
    int id;        /* 0..999999 */
    int pifocType; /* 0..2 */
    double coeff;  /* 0.5..2; 0.928655 whenever the id is read */
    double beta;   /* 0 or 0.005..0.1; 0.0144 whenever the id is read */
    /* Run-time upkeep of the scanner; a calibration read keeps them, so the
       effective on-time is loaded once per process. */
    int levelKind;          /* 0 none, 1 b-level, 2 u-level */
    int level;              /* level last set through the level kind */
    int bLevel, uLevel;     /* offsets of the set's first b ramp and the u ramp after it */
    double lastLevelTime;   /* seconds on the qx clock of the last level change */
    int onState;            /* 1 while held at the working level, -1 otherwise */
    uint8_t bookkeepingOff; /* 1: the on-time bookkeeping is not kept (no expansion board, coeff 1, beta 0) */
    uint8_t cooked;         /* 1 once the scanner has been cooked in this process */
    int te;                 /* effective on-time in seconds; 0 until loaded */
    int64_t t1;             /* seconds since 1970 when te was last brought up to date */
    int leakage;            /* last accepted leakage, ADC counts */
    char entry[128];        /* first part of the next log entry, prepared by the leakage update */
    char entryDate[24];     /* its date part, taken when the entry was prepared */
} sb_pifoc_t;

/* One servo-loop set; the motion configuration gives every axis
   700, 0, 15050, 0, 0, 0, 0, 0, 0, 0. */
typedef struct pid_set_t {
    int propGain;                                 /* -8388608..8388607 */
    int derGain;                                  /* -8388608..8388607 */
    int velFfGain;                                /* 0..8388607 */
    int intGain;                                  /* 0..8388607 */
    uint8_t intMode;                              /* 0..1 */
    int accelFfGain;                              /* 0..8388607 */
    float filterN1, filterN2, filterD1, filterD2; /* -2..2 */
} pid_set_t;

/* The PidVals statement of one axis: a fast and a slow servo set. */
typedef struct sb_pid_vals_t {
    pid_set_t fast; /* the fast servo set */
    pid_set_t slow; /* the slow servo set (a PidVals statement with one set gives both) */
} sb_pid_vals_t;

/* One SdcCal row: six single and two double values. */
typedef struct sb_sdc_cal_t {
    float f[6];  /* SB_FLT_MAX when not set */
    double d[2]; /* 0 when not set */
} sb_sdc_cal_t;

/* One wavelength of the Light statement. */
typedef struct sb_wavelength_t {
    double wavelength; /* metres; the list ends at the first 0 */
    double bandwidth;  /* metres */
} sb_wavelength_t;

/* The EncodedRadiusScale or IntfRadiusScale statement. */
typedef struct sb_radius_scale_t {
    uint8_t given;   /* 1 when the statement was read */
    uint8_t flag;    /* 0..1 */
    double scale1;   /* 0..1 */
    double scale2;   /* 0..1 */
    int count;       /* 0..20 */
    double fraction; /* 0..1 */
} sb_radius_scale_t;

/* CAN bridge settings.  Created by the MacAddress statement; the CAN layer fills
   the rest at power-on. */
typedef struct sb_can_info_t {
    uint8_t macAddress[6];                /* first byte 0xFF: not configured */
    uint8_t ipAddress[4];                 /* all 0xFF until the bridge is found */
    uint8_t fwMajor;                      /* bridge firmware major version (power-on) */
    uint8_t fwMinor;                      /* bridge firmware minor version (power-on) */
    struct sb_enc_zoom_config_t *encZoom; /* read when encZoomConfig is null; the library sets none */
    uint32_t ledProductId;                /* product id of the LED node found at power-on */
    uint32_t brushMotorProductId;         /* product id of the brush motor node found at power-on */
    uint8_t keypressModes[3];             /* ring-spot disk, zoom disk, focus */
} sb_can_info_t;

/* One position/magnification pair of the encoded zoom calibration table. */
typedef struct sb_enc_zoom_pair_t {
    double position; /* zoom position, encoder counts */
    float mag;       /* magnification at that position */
} sb_enc_zoom_pair_t;

/* The encoded zoom's settings (the TvrEncZoom... statements) and its loaded
   calibration table (tvr_enc_zoom_load_cal).  Held by the record; its texts and table
   come from the memory hooks and are released with it. */
typedef struct sb_enc_zoom_config_t {
    int config;                  /* 0..255; bit 0 enables the zoom node set-up */
    int progLim[2];              /* 0..60000 */
    int wandLim[2];              /* 0..60000 */
    int backlash;                /* -1000..1000 */
    double stdMags[SB_MAX_MAGS]; /* TvrEncZoomStdMags: the standard magnifications */
    int numStdMags;              /* entries of stdMags in use */
    char *calFile;               /* TvrEncZoomCalFile */
    /* the loaded calibration table and where it came from */
    int numPairs;
    sb_enc_zoom_pair_t *pairs; /* numPairs entries (memory hooks); null until loaded */
    char *loadedFile;          /* the file the table was read from (memory hooks) */
    int64_t loadedMtime;       /* its modification time when read, seconds since 1970 */
    int64_t loadedCtime;       /* its status-change time when read, seconds since 1970 */
} sb_enc_zoom_config_t;

/* The DynWaveGen statement.  Held by the record (memory hooks); a reset keeps it. */
typedef struct sb_dyn_wave_gen_t {
    int val[4]; /* -1 on creation; the statement sets the first three */
    /* buffers owned by the wave monitor */
    void *buffer[2];
} sb_dyn_wave_gen_t;

#define FTP_MATERIAL_NAME_MAX 20     /* longest material name */
#define FTP_MATERIAL_COMMENT_MAX 100 /* longest comment */
/* One entry of the FTP materials list (184 bytes). */
typedef struct ftp_material_t {
    int16_t index;                              /* -1: a comment line */
    char name[FTP_MATERIAL_NAME_MAX + 2];       /* the material's name */
    double n, k, pcor;                          /* refractive index n, extinction k and phase correction */
    double disper[4];                           /* dispersion coefficients */
    char comment[FTP_MATERIAL_COMMENT_MAX + 4]; /* the line's comment text */
} ftp_material_t;

/* A camera region of an FTP measurement, in pixels of the measurement image. */
typedef struct sb_ftp_region_t {
    int x, y, width, height; /* left, top, width and height in pixels */
} sb_ftp_region_t;

/* The FTP settings (the FTP... statements) and the FTP power-on's run-time state.
   Held by the record; its texts and the materials list come from the memory hooks and
   are released with it.  The comments give each value a calibration read starts
   from. */
typedef struct sb_ftp_info_t {
    char *materialsFile;              /* "FtpMaterials.txt" */
    double dmiScale;                  /* 2.0 */
    double imageRot;                  /* 0 */
    double sys[4];                    /* +infinity */
    double zeroPtPos[2];              /* +infinity */
    double disper[SB_MAX_MAGS][10];   /* +infinity */
    double avgK0[SB_MAX_MAGS][10];    /* +infinity */
    float dmiCenter[SB_MAX_MAGS][2];  /* FTPDmiCenter: per magnification, x and y */
    float tiltCenter[SB_MAX_MAGS][2]; /* FTPTiltCenter: per magnification, x and y */
    int zeroGagePeriod;               /* seconds, 1800 */
    int tempPeriod;                   /* seconds, 1800 */
    double tempThreshold;             /* 1.0 */
    char *logFile;                    /* "FtpLog.txt" */
    int logLimits[2];                 /* 1000000, 500000 */
    /* materials list (ftp_read_materials) */
    ftp_material_t *materials;
    int numMaterials;   /* entries of materials */
    int allocMaterials; /* entries allocated at materials */
    /* the four magnifications an FTP system supports and, per calibration
       magnification, the index of the matching one */
    double ftpMags[4];
    int magIndex[SB_MAX_MAGS]; /* per calibration magnification, its index in ftpMags (-1: none) */
    int magRun[7];             /* run-time values cleared by ftp_check_mags */
    int magRunFlag;            /* run-time flag cleared to -1 by ftp_check_mags */
    /* ---- run-time members of the FTP power-on ---- */
    int numRegions;             /* camera regions in use: 1 or 2 */
    sb_ftp_region_t regions[2]; /* the whole image, or its left and right halves */
    int64_t lastZeroGageTime;   /* measurement state, 0 after a power-on */
    int64_t lastTempTime;       /* measurement state, 0 after a power-on */
    int measCount;              /* measurement state, 0 after a power-on */
    uint8_t qdiLocked;          /* position interferometer state at the last check */
    uint8_t qdiMeasErr;         /* position interferometer state at the last check */
    char *logPath;              /* logFile resolved against the configuration directory (memory hooks) */
} sb_ftp_info_t;

/* What the wave monitor reported at its last calibration read (run time). */
typedef struct sb_wm_state_t {
    uint32_t flags;      /* status flags of "MS?" */
    uint8_t calibrated;  /* flag bit 0 */
    uint8_t topFlags;    /* flag bits 28..31 */
    uint8_t extCal;      /* extended calibration present */
    float status1;       /* status words 1 and 2 */
    float status2;       /* status word 2 */
    int32_t status7;     /* status word 7 */
    int32_t calAge;      /* seconds */
    int64_t calTime;     /* seconds since 1970; 0 when not calibrated */
    double minRange;     /* tuning limits in Hz */
    double maxRange;     /* largest tuning range, Hz */
    double minRate;      /* slowest tuning rate, Hz/s */
    double maxRate;      /* fastest tuning rate, Hz/s */
    float adcGain[4];    /* calibration record */
    float sysGain;       /* the system gain */
    uint16_t adcOffs[4]; /* ADC offsets A to D */
    float phsOffs[3];    /* phase offsets 0-1, 1-2, 2-3 */
} sb_wm_state_t;

/* Light sources with their own level rows: llcRange holds a minimum and a maximum
   for each. */
#define SB_NUM_LIGHT_SOURCES 2

struct mc_info_t;
struct rr_ramp_info_t;
struct acq_cam_bad_block_t;

/* ---- Acquisition state (kept by the acquisition manager) --------------------------- */
#define SB_ACQ_MAX_DEVICES 3 /* acquisition devices kept */
#define SB_ACQ_MAX_INPUTS 3  /* camera inputs per device */
#define SB_ACQ_MAX_MODES 7   /* primary camera modes */

/* One mode of the primary camera. */
typedef struct sb_acq_mode_t {
    double dataRate;       /* "DATA RATE" */
    uint16_t width;        /* "MAX USER WIDTH" / "X DATA SCALE" */
    uint16_t height;       /* "MAX USER HEIGHT" / "Y DATA SCALE" */
    int bitsPerPixel;      /* "DATA RESOLUTION", 8 when unknown */
    int bytesPerPixel;     /* bits rounded up to whole bytes */
    int integrationPeriod; /* "MEAS INTEGRATION PERIOD", else 1000 / data rate */
} sb_acq_mode_t;

/* The live view or the measurement view (timing members: measurement only). */
typedef struct sb_acq_view_t {
    int modeIndex;         /* index into the primary modes */
    uint16_t width;        /* pixels */
    uint16_t height;       /* pixels */
    int subsampling;       /* subsampling factor, 1 for none */
    int frameSkip;         /* measurement: the device's "DATA SKIP" is frameSkip + 1 */
    double horzPeriod;     /* the mode's "HORZ. PERIOD" */
    double vertPeriod;     /* twice the mode's "VERT. PERIOD" */
    double pixelClock;     /* "PIXEL CLOCK" x 1e-6 */
    double pixelSize;      /* the input's "PIXEL SIZE"; 0 when not given */
    double dataRate;       /* the mode's "DATA RATE" */
    int interlaced;        /* non-zero for an interlaced camera */
    int integrationPeriod; /* as the mode's */
} sb_acq_view_t;

/* The acquisition devices, cameras, modes and views: filled by acq_mgrinit and
   the acquisition operations (acquisition.h); the host reads them. */
typedef struct sb_acq_info_t {
    int acqDeviceIds[SB_ACQ_MAX_DEVICES]; /* the acquisition devices found, numAcqDevices of them */
    int numAcqDevices;                    /* devices found */
    int currentAcqDevice;                 /* id of the device in use */
    int inputDeviceIds[SB_ACQ_MAX_DEVICES][SB_ACQ_MAX_INPUTS]; /* 0: none */
    int numCameras;                                            /* camera inputs found */
    int primaryInput;                                          /* input id of the primary camera */
    int secondaryInput;                                        /* input id of the secondary camera; 0: none */
    int primaryModeIds[SB_ACQ_MAX_MODES];  /* mode ids of the primary camera, numPrimaryModes of them */
    int numPrimaryModes;                   /* modes of the primary camera */
    uint8_t maxCameraSel;                  /* highest camera-mode selection: numPrimaryModes - 1 */
    int secondaryModeId;                   /* mode id of the secondary camera; 0: none */
    int numSecondaryModes;                 /* modes of the secondary camera */
    sb_acq_mode_t modes[SB_ACQ_MAX_MODES]; /* the primary camera's modes, as primaryModeIds */
    int grabDataBuffers;                   /* the device's "GRAB DATA BUFFERS"; 0 when not given */
    int openInput;                         /* 0 when closed */
    int openMode;                          /* mode id of the open input; 0 when closed */
    sb_acq_view_t liveView;                /* the live view */
    sb_acq_view_t measView;                /* the measurement view */
    uint8_t liveRunning;                   /* 1 while live video runs */
    uint8_t usePrimary;                    /* 1: the primary camera is in use, 0: the secondary */
    int displayType;                       /* the device's "DISPLAY TYPE"; value 2 set: the view is centred */
    uint16_t maxDisplayWidth;              /* display size, pixels */
    uint16_t maxDisplayHeight;             /* display size, pixels */
    int16_t displayOffset[2];              /* x, y of the view on the display, pixels */
    int16_t aoiOrigin[2];                  /* x, y of the area of interest, pixels */
    int cameraRateBase;                    /* set by pl_set_camera_rate_base; 0 at start-up */
    int cameraRateCode;                    /* the camera rate selection last set */
    uint8_t cameraFlag;                    /* the third per-camera choice of start-up */
    uint8_t bookkeeping[2];                /* run-time values zeroed at acquisition start-up */
    /* camera bad-pixel blocks (gen_cam_ped_filename); from the memory hooks */
    struct acq_cam_bad_block_t *camBadBlocks;
    int numCamBadBlocks; /* entries of camBadBlocks */
} sb_acq_info_t;

/* ---- The system information record --------------------------------------------- */
typedef struct sys_info_t {
    /* Identity and boards */
    char *calFileName;           /* kept across a reset */
    uint8_t calSlot;             /* kept */
    char *instrName;             /* InstrName (memory hooks) */
    uint8_t unitNumber;          /* Unit: 0..7 */
    int sysType;                 /* system type, SB_SYS_...: the system line */
    int16_t sysDate;             /* year 0..99 times 100 plus week 1..52 */
    int sysSerial;               /* serial number: the system line */
    uint8_t sysRFlag;            /* 1 when the system line ends in R */
    int frameGrabberType;        /* SB_FG_...: the Version statement */
    uint8_t frameGrabberVersion; /* frame grabber version: the Version statement */
    int instrBdType;        /* instrument board, SB_BD_...: the Version statement; SB_BD_NONE before a read */
    char *instrComm;        /* InstrComm: the board's serial port (memory hooks) */
    sb_can_info_t *canInfo; /* CAN bridge settings (MacAddress; memory hooks); null when none */

    /* Camera */
    int cameraType;
    char *cameraFile[SB_MAX_CAMERA_FILES];         /* Camera File names (memory hooks); null when not given */
    int16_t cameraDark;                            /* Camera Dark: 0..32767 */
    int16_t adcClock;                              /* ADC Clock: 0..511 */
    uint8_t cameraAlign;                           /* Camera Align, SB_ALIGN_... */
    int16_t cameraBadPixels[SB_MAX_BAD_PIXELS][2]; /* x, y; ends at the first x < 0 */
    uint8_t cameraBpix;                            /* Camera Bpix: 0..1 */
    char *cameraBpixFile;                          /* Camera Bpix file name (memory hooks); null when none */
    int cameraOptions;                             /* Camera Options: a bit set, 0..268435455 */
    int cameraPll;                                 /* Camera Pll: 0..1 */
    uint8_t cameraConfig[10];                      /* [0] interlaceFlag, [9] fieldCtrl */
    int cameraSplit;                               /* 0 none, 1 X, 2 Y */
    int cameraSplitVal[2];                         /* 1..2047 (reset 0), 0..10 (kept) */
    int16_t cameraTrans[SB_MAX_MAGS][2];           /* Camera Trans: per magnification, x and y */

    /* Light and light level control */
    int lightType;
    sb_wavelength_t wavelengths[SB_MAX_WAVELENGTHS]; /* the Light statement's wavelengths */
    uint16_t llcRange[4];       /* LLC Range: minimum and maximum level per light source */
    uint16_t llcTarget;         /* LLC Target: the automatic mode's target level (150) */
    uint8_t llcConfig[2];       /* LLC Config (each made odd) */
    int llcFreq;                /* LLC Freq: LED drive frequency, 0..1000000 (35000) */
    int llcFreqCur;             /* the frequency in use; LLC Freq sets both */
    uint16_t llcAvgCurLimit[4]; /* kept */
    uint16_t llcFwdVoltage[4];  /* kept */
    float llcAlignModePct;      /* LLC AlignModePct: percent (100) */
    float llcAlignModePctCur;   /* the percentage in use; LLC AlignModePct sets both */
    int llcOptions;             /* LLC Options: a bit set */
    int llcInstrType;           /* LLC Instr: SB_LLC_... */
    char *llcInstrComm;         /* LLC Instr port (memory hooks) */

    /* Magnification and scanner */
    double nomMag[SB_MAX_MAGS];
    double sysMag[SB_MAX_MAGS]; /* SysMag: system magnifications */
    int numMags;                /* magnifications given */
    int magState[SB_MAX_MAGS];  /* per-magnification run-time values, -2 after a reset */
    double scanCal[2];          /* ScanCal (1, 1) */
    sb_pifoc_t *pifoc;          /* kept */
    int pifocPolarity;          /* PifocPolarity: -1..1 */
    int pztPwr;                 /* PztPwr: -1..1000 */
    int rampMux;                /* run time, kept */
    char *rampCfgFile;          /* points at a built-in constant until a file names another */

    /* Motion and stage */
    char *motionCtrlFile[2];
    float zAxisCal;                      /* ZAxisCal */
    double zAxisBacklash;                /* ZAxisBacklash */
    double xAxisBacklash;                /* XAxisBacklash */
    double yAxisBacklash;                /* YAxisBacklash */
    uint8_t zEncoder;                    /* ZEncoder: 0..1 */
    uint8_t zExternalClosedLoop;         /* ZCanClosedLoop */
    int turret[2];                       /* Turret: 0..255 each; the second 5 when not given */
    int zoom;                            /* Zoom */
    sb_pid_vals_t *pidVals[SB_NUM_AXES]; /* PidVals_<axis> (memory hooks); null when not given */
    char *axisComp[SB_NUM_AXES];         /* AxisComp_<axis> file names (memory hooks) */
    char *pendentMenu;                   /* PendentMenu file name (memory hooks) */
    sb_enc_zoom_config_t *encZoomConfig; /* TvrEncZoom... statements (memory hooks); null when none */

    /* Instrument options */
    uint8_t useNode[SB_USE_NODE_COUNT];
    uint8_t ringSpot;                     /* RingSpot: 1 when present */
    uint8_t noIntensAvg;                  /* NoIntensAvg: 1 when given */
    uint8_t touchScreen;                  /* TouchScreen: 1 when given */
    uint8_t invertData;                   /* InvertData: 0..255 */
    uint8_t ftpsiInvertData;              /* FtpsiInvertData: 0..255 */
    int posInstrType;                     /* PosInstr: SB_POS_... */
    char *posInstrDevice;                 /* PosInstr device (memory hooks) */
    char *posInstrConfig;                 /* PosInstr configuration file (memory hooks) */
    uint8_t posWavelenSel;                /* 24 */
    double posAirIndex;                   /* 1.0002714 */
    uint8_t posTrack;                     /* 1 */
    uint8_t posStatusOk;                  /* 1 */
    uint8_t posReady;                     /* 0 */
    uint8_t posOpen;                      /* 0 */
    int32_t posLastCount;                 /* 0 */
    double posValue;                      /* 0 */
    double posZero;                       /* 0 */
    int tempSensorType;                   /* TempSensor: SB_TEMP_... */
    char *tempSensorComm;                 /* TempSensor port (memory hooks) */
    sb_sdc_cal_t sdcCal[SB_NUM_SDC_CAL];  /* SdcCal rows */
    float radCrvFocCal;                   /* RadCrvFocCal */
    float radCrvPwrCal;                   /* RadCrvPwrCal */
    float diffDiskRate;                   /* -1: not given */
    float diffDiskFraction;               /* 0.85 */
    uint16_t sleepTimeout;                /* seconds */
    sb_radius_scale_t encodedRadiusScale; /* EncodedRadiusScale */
    sb_radius_scale_t intfRadiusScale;    /* IntfRadiusScale */
    sb_ftp_info_t *ftpInfo;               /* FTP settings (FTP... statements; memory hooks); null when none */

    /* Wave monitor */
    char *wmComm;                  /* kept */
    float wmSysGain;               /* kept */
    double wmMonOPD;               /* wmMonOPD */
    double wmTuneRange[2];         /* wmTuneRange: minimum and maximum, Hz */
    double wmTuneRate[2];          /* wmTuneRate: minimum and maximum, Hz/s */
    int32_t wmMaxBuckets[2];       /* second: the file's value times 1048576, INT32_MAX from 2048 on */
    int absWaveMeter;              /* AbsWaveMeter: 0..1 */
    char *absWaveMeterComm;        /* AbsWaveMeter port (memory hooks) */
    sb_dyn_wave_gen_t *dynWaveGen; /* kept */

    /* ---- Run-time members ----------------------------------------------------------
       Set by the subsystems that drive the instrument, never by the calibration
       file; a reset leaves them alone.  The record's layout is part of the library's
       ABI (hosts index sysInfo[] with the size they were built with): a member is
       never added, removed or moved within a soname (docs/abi.md). */
    uint8_t instrOn;                       /* the power-up entry succeeded */
    uint8_t acqReady;                      /* acquisition start-up completed */
    qx_handle_t instrHandle;               /* instrument-board serial link; QX_INVALID_HANDLE when closed */
    uint8_t instrSwVersion;                /* board software version read at power-on */
    qx_handle_t posPort;                   /* position instrument connection */
    qx_handle_t llcInstrHandle;            /* LLC instrument link */
    qx_handle_t wmHandle;                  /* wave monitor link */
    qx_handle_t tempSensorHandle;          /* temperature controller link */
    uint8_t nodePresent[SB_PRESENT_COUNT]; /* CAN nodes found at power-on */
    struct mc_info_t *motionCtrlInfo;      /* built from motionCtrlFile */
    /* ramp set */
    struct rr_ramp_info_t *rampInfo;
    int32_t numRamps;          /* entries of rampInfo */
    int32_t numPmiRamps;       /* of them, PMI ramps */
    uint8_t rampsFromCfg;      /* 1 when the set came from the ramp configuration file */
    uint8_t instrRampIds[256]; /* 255: empty slot */
    int32_t curRampIndex;      /* index of the current ramp in rampInfo */
    uint8_t acqCameraMode;     /* camera-mode byte kept by the acquisition manager */
    /* CAN node state (set by the CAN power-on and the CAN event processing) */
    uint8_t canTurretType;   /* objective turret on the dual brush motor: CAN_CHANGER_... */
    uint8_t canZoomType;     /* zoom changer on the dual brush motor: CAN_CHANGER_... */
    uint8_t canTurretStatus; /* last turret status byte received */
    uint8_t largeAperture;   /* the large-aperture PZT drive is present (instrument power-up) */
    float zoomDiskVel;       /* zoom-disk target velocity last written; 0 before any */
    double pifocOffsetTime;  /* u_time_now() of the last PIFOC offset write on CAN; 0 before any */
    sb_acq_info_t acq;       /* acquisition devices, views and camera state */
    /* light level control: the current source and, per source, the level, the level
       before it and the control mode (0 manual, 1 and 2 automatic) */
    int llcSource;
    uint16_t llcLevel[SB_NUM_LIGHT_SOURCES];     /* per source: the current level */
    uint16_t llcPrevLevel[SB_NUM_LIGHT_SOURCES]; /* per source: the level before it */
    int llcMode[SB_NUM_LIGHT_SOURCES];           /* per source: the mode */
    sb_wm_state_t wmState;                       /* wave monitor status and calibration */
    uint8_t avViewFlag;                          /* set while the align/view changer shows the view */
    void *posDriverData; /* the position driver's own record (an LCDMI card, say); null when none */
    int posPortKind;     /* posInstrType of the driver that opened posPort; 0 when closed */
    /* instrument power-on: scanner kind (QX_SCANNER_..., power.h) and the XRTV
       board's expansion-board answer (0 when not asked) */
    uint8_t scannerKind;
    uint8_t expansionBd; /* XRTV expansion-board answer; 0 when not asked */
    uint8_t turretPos;   /* turret position read at power-on */
    /* light level of the acquisition light path (system type 21, on the Tundra board
       or without an instrument board): the frame grabber has no light output, so the
       level written is kept here and read back from here */
    uint16_t acqLightLevel;
} sys_info_t;

/* The four calibration slots, filled by sb_readCal and released by sb_releaseCal.
   Exported data: its layout is copied into the host at link time (docs/abi.md). */
QX_API extern sys_info_t sysInfo[SB_NUM_SLOTS];

/* Gives the record its reset values; members marked kept and the run-time block
   are left as they are.  The texts and sub-records reset are released.  A null
   record: nothing. */
QX_API void sb_resetCal(sys_info_t *record);
/* Releases everything the record holds and gives it the values it has as the
   library starts (empty, links closed): the calibration's texts and sub-records,
   those a reset keeps too (calFileName, pifoc, wmComm, dynWaveGen), the ramp set,
   the camera's bad-pixel blocks, the motion description mc_setup made and the
   position driver's record; the instrument board's link, which the XRTV power-off
   keeps open, is closed.  For a host's shut-down after inst_off, mc_close, the
   position instrument's close and acq_mgrclose, and before a slot is read afresh.
   Refused with ERR_INVALID_PARAM (and a message naming it) while the instrument is
   on, the acquisition open or another link of the record open; ERR_SYS_INFO_NOT_AVAIL
   for a null record.
   @retval 0 released @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_INVALID_PARAM the record is still in use (see above) and ur_closeUZ's codes when the board
   link cannot be closed */
QX_API int sb_releaseCal(sys_info_t *record);

/* The record whose instrument-board link is link (first of the four slots), or
   null; the caller reports ERR_SYS_INFO_NOT_AVAIL.  @return the record, or null */
QX_API sys_info_t *sb_find_instr_link(qx_handle_t link);
/* True when the record's board is reached over the instrument-board serial link
   (XRTV, TVR, JIF, FTP); 0 for a null record.  @return 1 or 0 */
QX_API int sb_has_instr_link(const sys_info_t *record);

/* Names of the type codes; a code outside its table gives entry 0's name.  Each
   returns a static text (never freed).
   The frame grabber's name (SB_FG_...). */
QX_API const char *sb_frame_grabber_name(int code);
/* The instrument board's name (SB_BD_...). */
QX_API const char *sb_instr_board_name(int code);
/* The system type's name (SB_SYS_...). */
QX_API const char *sb_sys_type_name(int code);
/* The camera type's name (SB_CAM_...). */
QX_API const char *sb_camera_type_name(int code);
/* The camera alignment's name (SB_ALIGN_...). */
QX_API const char *sb_camera_align_name(int code);
/* The light type's name (SB_LIGHT_...). */
QX_API const char *sb_light_type_name(int code);
/* The light-level instrument's name (SB_LLC_...). */
QX_API const char *sb_llc_instr_name(int code);
/* The position instrument's name (SB_POS_...). */
QX_API const char *sb_pos_instr_name(int code);
/* The temperature sensor's name (SB_TEMP_...). */
QX_API const char *sb_temp_sensor_name(int code);

/* ---- Calibration file ------------------------------------------------------------
   sb_readCal(slot, arg): slot 0..3.  arg null or "": the default file (computer
   name, ".", calSlot digit); "+DEFAULTS": reset the record; "+statement": apply
   one statement to the record without a reset; otherwise the file named.
   A file is found as u_find_file finds it; its texts and sub-records go into
   sysInfo[slot] from the memory hooks and belong to the record (sb_releaseCal frees
   them).  Messages name the file and line.  One thread, with no other call on the
   slot's record running.
   @retval 0 read @retval ERR_PARAM_OUT_OF_RANGE slot outside 0..3
   @retval ERR_CANT_READ_FILE the file cannot be found, opened, or is a terminal
   @retval ERR_SB_CALFILE_SYNTAX a malformed statement
   @retval ERR_SB_CALFILE_VALUE_RANGE a value out of range
   @retval ERR_SB_CALFILE_INCONSISTENT statements that contradict
   @retval ERR_SB_CALFILE_INCOMPLETE a statement cut short
   @retval ERR_SB_CALFILE_INVALID statements were refused (each reported)
   @retval ERR_SB_CAL_INFO_INCOMPLETE a required statement is missing
   @retval ERR_EOF the file ended inside a statement @retval ERR_NO_MEM out of memory */
QX_API int sb_readCal(int slot, const char *arg);
/* Writes the slot's record as a calibration file (null or "": the default name in
   the configuration directory).  The target is replaced only by a complete file.
   @retval 0 written @retval ERR_PARAM_OUT_OF_RANGE slot outside 0..3
   @retval ERR_SB_CAL_INFO_INCOMPLETE the record lacks the system, camera or light type
   @retval ERR_CANT_CREATE_FILE the temporary file
   @retval ERR_CANT_WRITE_FILE a write failed, here or in u_copy_file's copy to the target */
QX_API int sb_writeCal(int slot, const char *target);
/* The reader's and the writer's error reporters (printf-style, through the sink);
   the first message after a reset carries a header naming the file. */
QX_API void sb_calError(const char *format, ...) QX_PRINTF(1, 2);
/* The writer's reporter (see sb_calError). */
QX_API void sb_calWriteError(const char *format, ...) QX_PRINTF(1, 2);

/* ---- FTP materials file ----------------------------------------------------------- */
/* Loads record->ftpInfo->materialsFile (a relative name found as u_find_file finds it)
   into ftpInfo->materials, releasing the old list first, then ftp_check_mags.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null @retval ERR_FTP_NO_FTP_INFO no ftpInfo
   @retval ERR_INVALID_PARAM no file name
   @retval ERR_FTP_CANT_READ_MATLS_FILE not found or not readable (the cause printed)
   @retval ERR_NO_MEM out of memory @retval ERR_FTP_INVALID_MAGNIFICATION as ftp_check_mags */
QX_API int ftp_load_materials(sys_info_t *record);
/* Reads a materials file into a new list (from the memory hooks); on success
 *list and *count are replaced, the old list freed.  The caller owns the list:
   release it with u_free_hook.  No pointer may be null.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer
   @retval ERR_CANT_OPEN_FILE cannot open the file
   @retval ERR_FTP_CORRUPT_MATLS_FILE too many bad lines, or no acceptable one
   @retval ERR_NO_MEM out of memory */
QX_API int ftp_read_materials(const char *fileName, ftp_material_t **list, int *count);
/* Matches each of the record's nominal magnifications with one of ftpInfo->ftpMags
   (within 0.001) into ftpInfo->magIndex, and clears the run-time magRun values.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_FTP_NO_FTP_INFO ftpInfo is null
   @retval ERR_FTP_INVALID_MAGNIFICATION a magnification an FTP system does not have */
QX_API int ftp_check_mags(sys_info_t *record, sb_ftp_info_t *ftpInfo);

/* ---- Encoded zoom calibration file ------------------------------------------------
   message: a buffer of at least SB_ENC_ZOOM_MSG_SIZE bytes for the messages, or
   null.  The table is allocated from the memory hooks. */
#define SB_ENC_ZOOM_MSG_SIZE 1024 /* the message buffer's size */
/* Reads a table file: position/magnification pairs, both strictly increasing,
   magnifications 0.5..6.  On success *pairs (the caller's; release with u_free_hook;
   the old one is freed) and *count are replaced.  fileName, pairs, count not null.
   @retval 0 success @retval ERR_INVALID_PARAM a null pointer
   @retval ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE not found or not opened
   @retval ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE a bad line (named in message)
   @retval ERR_NO_MEM out of memory */
QX_API int tvr_enc_zoom_read_cal(const char *fileName, sb_enc_zoom_pair_t **pairs, int *count, char *message);
/* Loads config's table (calFile, else the default name, found as u_find_file finds
   it) into config->pairs; a table already loaded from a file whose times have not
   changed is kept.  On a failure the table is dropped.
   @retval 0 success @retval ERR_INVALID_PARAM config is null
   @retval ERR_TVR_ENC_ZOOM_CANT_OPEN_CAL_FILE not found or not opened
   @retval ERR_TVR_ENC_ZOOM_INVALID_CAL_FILE a bad line (in message) @retval ERR_NO_MEM out of memory */
QX_API int tvr_enc_zoom_load_cal(sb_enc_zoom_config_t *config, char *message);

/* ---- Power-up entry and identity checks -------------------------------------------- */
/* Powers the instrument on: runs the power-on sequence of the record's board family
   (docs/power.md; a record without an instrument board: none), then
   inst_check_compatibility, which sets instrOn.  Power off with inst_off (power.h).
   Call after sb_readCal (or acq_mgrinit); one thread, with no other call on the
   record running.
   @retval 0 on @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_WRONG_INSTR_BOARD no calibration read ("inst_on: no calibration read (sb_readCal or
   acq_mgrinit first)"), or an unknown board
   @retval ERR_SB_INST_CONFIG the camera, frame grabber and light do not fit and the codes of the family's
   sequence (link, board errors, supplies) */
QX_API int inst_on(sys_info_t *record);
/* Reads the identity stored on the board (system type, camera, light, board, serial
   number, date).  compare non-zero: each is compared with the record ("... mismatch"
   and both values printed); 0: the record takes the stored values.  CAN systems and
   systems without a board: 0 at once; Tundra: the board type only.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_WRONG_INSTR_BOARD no board link (no calibration read) @retval ERR_SB_INST_CONFIG a mismatch
   @retval ERR_NOT_IMPLEMENTED Tundra reader not installed; and the board link's codes */
QX_API int inst_check_identity(sys_info_t *record, int compare);
/* Writes the record's identity (system type, camera, light, board, serial number,
   date) to the board's EEPROM.
   @retval 0 success
   @retval ERR_WRONG_INSTR_BOARD no board link, or a null record and the board link's codes */
QX_API int inst_write_identity(sys_info_t *record);
/* The camera / frame-grabber / light checks applied after a successful power-up
   sequence; sets instrOn when they pass (and noIntensAvg for the cameras that need it).
   A custom camera on an XRTV, TVR or FTP board is sent to the board here.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_SB_INST_CONFIG an unknown camera or light, a camera the frame grabber does not take, or a
   frame grabber version too old for it; and uz_custom_camera's */
QX_API int inst_check_compatibility(sys_info_t *record);

/* The process-wide name given by the Remote statement, or null. */
QX_API extern char *remoteName;

QX_END_DECLS

#endif
