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
#define QX_INVALID_HANDLE ((qx_handle_t)(intptr_t)-1)
#else
typedef intptr_t qx_handle_t;
#define QX_INVALID_HANDLE ((qx_handle_t)-1)
#endif

/* ---- Type codes ----------------------------------------------------------------- */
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

enum { SB_ALIGN_DEFAULT = 0, SB_ALIGN_CENTER, SB_ALIGN_TOPLEFT, SB_ALIGN_COUNT };

enum {
    SB_LIGHT_UNKNOWN = 0,
    SB_LIGHT_HENE,
    SB_LIGHT_DIODE,
    SB_LIGHT_WHITE,
    SB_LIGHT_SPECIAL,
    SB_LIGHT_LED,
    SB_LIGHT_COUNT
};

enum { SB_LLC_NONE = 0, SB_LLC_DD100MC, SB_LLC_DD100MC_B, SB_LLC_TUNDRA, SB_LLC_COUNT };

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
#define SB_AXIS_LETTERS "ABPRTXYZ"

#define SB_NUM_SLOTS 4
#define SB_MAX_MAGS 15
#define SB_MAX_CAMERA_FILES 6
#define SB_MAX_BAD_PIXELS 40
#define SB_MAX_WAVELENGTHS 4
#define SB_NUM_SDC_CAL 15
#define SB_CAL_NAME_MAX 260      /* longest calibration file name kept */
#define SB_FLT_MAX 3.4028235e38f /* "not set" in float fields */
#define SB_DEFAULT_RAMP_CFG_FILE "rampcfg.txt"

/* ---- Sub-records ------------------------------------------------------------------ */

typedef struct sb_pifoc_t {
    int id;        /* 0..999999 */
    int pifocType; /* 0..2 */
    double coeff;  /* 0.5..2; 0.928655 whenever the id is read */
    double beta;   /* 0 or 0.005..0.1; 0.0144 whenever the id is read */
    /* Run-time upkeep of the scanner; a calibration read keeps them, so the
       effective on-time is loaded once per process. */
    int levelKind;        /* 0 none, 1 b-level, 2 u-level */
    int level;            /* level last set through the level kind */
    int bLevel, uLevel;   /* offsets of the set's first b ramp and the u ramp after it */
    double lastLevelTime; /* seconds on the qx clock of the last level change */
    int onState;          /* 1 while held at the working level, -1 otherwise */
    uint8_t bookkeepingOff;
    uint8_t cooked;
    int te;             /* effective on-time in seconds; 0 until loaded */
    int64_t t1;         /* seconds since 1970 when te was last brought up to date */
    int leakage;        /* last accepted leakage, ADC counts */
    char entry[128];    /* first part of the next log entry, prepared by the leakage update */
    char entryDate[24]; /* its date part, taken when the entry was prepared */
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

typedef struct sb_pid_vals_t {
    pid_set_t fast;
    pid_set_t slow;
} sb_pid_vals_t;

typedef struct sb_sdc_cal_t {
    float f[6];  /* SB_FLT_MAX when not set */
    double d[2]; /* 0 when not set */
} sb_sdc_cal_t;

typedef struct sb_wavelength_t {
    double wavelength; /* metres; the list ends at the first 0 */
    double bandwidth;  /* metres */
} sb_wavelength_t;

typedef struct sb_radius_scale_t {
    uint8_t given;
    uint8_t flag;    /* 0..1 */
    double scale1;   /* 0..1 */
    double scale2;   /* 0..1 */
    int count;       /* 0..20 */
    double fraction; /* 0..1 */
} sb_radius_scale_t;

/* CAN bridge settings.  Created by the MacAddress statement; the CAN layer fills
   the rest at power-on. */
typedef struct sb_can_info_t {
    uint8_t macAddress[6]; /* first byte 0xFF: not configured */
    uint8_t ipAddress[4];  /* all 0xFF until the bridge is found */
    uint8_t fwMajor;
    uint8_t fwMinor;
    struct sb_enc_zoom_config_t *encZoom;
    uint32_t ledProductId;
    uint32_t brushMotorProductId;
    uint8_t keypressModes[3]; /* ring-spot disk, zoom disk, focus */
} sb_can_info_t;

/* One position/magnification pair of the encoded zoom calibration table. */
typedef struct sb_enc_zoom_pair_t {
    double position;
    float mag;
} sb_enc_zoom_pair_t;

typedef struct sb_enc_zoom_config_t {
    int config;     /* 0..255; bit 0 enables the zoom node set-up */
    int progLim[2]; /* 0..60000 */
    int wandLim[2]; /* 0..60000 */
    int backlash;   /* -1000..1000 */
    double stdMags[SB_MAX_MAGS];
    int numStdMags;
    char *calFile; /* TvrEncZoomCalFile */
    /* the loaded calibration table and where it came from */
    int numPairs;
    sb_enc_zoom_pair_t *pairs;
    char *loadedFile;
    int64_t loadedMtime;
    int64_t loadedCtime;
} sb_enc_zoom_config_t;

typedef struct sb_dyn_wave_gen_t {
    int val[4]; /* -1 on creation; the statement sets the first three */
    /* buffers owned by the wave monitor */
    void *buffer[2];
} sb_dyn_wave_gen_t;

/* One entry of the FTP materials list (184 bytes). */
#define FTP_MATERIAL_NAME_MAX 20
#define FTP_MATERIAL_COMMENT_MAX 100
typedef struct ftp_material_t {
    int16_t index; /* -1: a comment line */
    char name[FTP_MATERIAL_NAME_MAX + 2];
    double n, k, pcor;
    double disper[4];
    char comment[FTP_MATERIAL_COMMENT_MAX + 4];
} ftp_material_t;

/* A camera region of an FTP measurement, in pixels of the measurement image. */
typedef struct sb_ftp_region_t {
    int x, y, width, height;
} sb_ftp_region_t;

typedef struct sb_ftp_info_t {
    char *materialsFile;            /* "FtpMaterials.txt" */
    double dmiScale;                /* 2.0 */
    double imageRot;                /* 0 */
    double sys[4];                  /* +infinity */
    double zeroPtPos[2];            /* +infinity */
    double disper[SB_MAX_MAGS][10]; /* +infinity */
    double avgK0[SB_MAX_MAGS][10];  /* +infinity */
    float dmiCenter[SB_MAX_MAGS][2];
    float tiltCenter[SB_MAX_MAGS][2];
    int zeroGagePeriod;   /* seconds, 1800 */
    int tempPeriod;       /* seconds, 1800 */
    double tempThreshold; /* 1.0 */
    char *logFile;        /* "FtpLog.txt" */
    int logLimits[2];     /* 1000000, 500000 */
    /* materials list (ftp_read_materials) */
    ftp_material_t *materials;
    int numMaterials;
    int allocMaterials;
    /* the four magnifications an FTP system supports and, per calibration
       magnification, the index of the matching one */
    double ftpMags[4];
    int magIndex[SB_MAX_MAGS];
    int magRun[7]; /* run-time values cleared by ftp_check_mags */
    int magRunFlag;
    /* ---- run-time members of the FTP power-on ---- */
    int numRegions;             /* camera regions in use: 1 or 2 */
    sb_ftp_region_t regions[2]; /* the whole image, or its left and right halves */
    int64_t lastZeroGageTime;   /* measurement state, 0 after a power-on */
    int64_t lastTempTime;
    int measCount;
    uint8_t qdiLocked; /* position interferometer state at the last check */
    uint8_t qdiMeasErr;
    char *logPath; /* logFile resolved against the configuration directory (memory hooks) */
} sb_ftp_info_t;

/* What the wave monitor reported at its last calibration read (run time). */
typedef struct sb_wm_state_t {
    uint32_t flags;     /* status flags of "MS?" */
    uint8_t calibrated; /* flag bit 0 */
    uint8_t topFlags;   /* flag bits 28..31 */
    uint8_t extCal;     /* extended calibration present */
    float status1;      /* status words 1 and 2 */
    float status2;
    int32_t status7; /* status word 7 */
    int32_t calAge;  /* seconds */
    int64_t calTime; /* seconds since 1970; 0 when not calibrated */
    double minRange; /* tuning limits in Hz */
    double maxRange;
    double minRate;
    double maxRate;
    float adcGain[4]; /* calibration record */
    float sysGain;
    uint16_t adcOffs[4];
    float phsOffs[3];
} sb_wm_state_t;

/* Light sources with their own level rows: llcRange holds a minimum and a maximum
   for each. */
#define SB_NUM_LIGHT_SOURCES 2

struct mc_info_t;
struct rr_ramp_info_t;
struct acq_cam_bad_block_t;

/* ---- Acquisition state (kept by the acquisition manager) --------------------------- */
#define SB_ACQ_MAX_DEVICES 3
#define SB_ACQ_MAX_INPUTS 3
#define SB_ACQ_MAX_MODES 7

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
    int modeIndex;
    uint16_t width;
    uint16_t height;
    int subsampling;
    int frameSkip;
    double horzPeriod;
    double vertPeriod; /* twice the mode's "VERT. PERIOD" */
    double pixelClock; /* "PIXEL CLOCK" x 1e-6 */
    double pixelSize;
    double dataRate;
    int interlaced;
    int integrationPeriod;
} sb_acq_view_t;

typedef struct sb_acq_info_t {
    int acqDeviceIds[SB_ACQ_MAX_DEVICES];
    int numAcqDevices;
    int currentAcqDevice;
    int inputDeviceIds[SB_ACQ_MAX_DEVICES][SB_ACQ_MAX_INPUTS]; /* 0: none */
    int numCameras;
    int primaryInput;
    int secondaryInput;
    int primaryModeIds[SB_ACQ_MAX_MODES];
    int numPrimaryModes;
    uint8_t maxCameraSel;
    int secondaryModeId;
    int numSecondaryModes;
    sb_acq_mode_t modes[SB_ACQ_MAX_MODES];
    int grabDataBuffers;
    int openInput; /* 0 when closed */
    int openMode;
    sb_acq_view_t liveView;
    sb_acq_view_t measView;
    uint8_t liveRunning;
    uint8_t usePrimary;
    int displayType;
    uint16_t maxDisplayWidth;
    uint16_t maxDisplayHeight;
    int16_t displayOffset[2];
    int16_t aoiOrigin[2];
    int cameraRateBase;
    int cameraRateCode;
    uint8_t cameraFlag; /* the third per-camera choice of start-up */
    uint8_t bookkeeping[2];
    /* camera bad-pixel blocks (gen_cam_ped_filename); from the memory hooks */
    struct acq_cam_bad_block_t *camBadBlocks;
    int numCamBadBlocks;
} sb_acq_info_t;

/* ---- The system information record --------------------------------------------- */
typedef struct sys_info_t {
    /* Identity and boards */
    char *calFileName; /* kept across a reset */
    uint8_t calSlot;   /* kept */
    char *instrName;
    uint8_t unitNumber;
    int sysType;
    int16_t sysDate; /* year 0..99 times 100 plus week 1..52 */
    int sysSerial;
    uint8_t sysRFlag;
    int frameGrabberType;
    uint8_t frameGrabberVersion;
    int instrBdType;
    char *instrComm;
    sb_can_info_t *canInfo;

    /* Camera */
    int cameraType;
    char *cameraFile[SB_MAX_CAMERA_FILES];
    int16_t cameraDark;
    int16_t adcClock;
    uint8_t cameraAlign;
    int16_t cameraBadPixels[SB_MAX_BAD_PIXELS][2]; /* x, y; ends at the first x < 0 */
    uint8_t cameraBpix;
    char *cameraBpixFile;
    int cameraOptions;
    int cameraPll;
    uint8_t cameraConfig[10]; /* [0] interlaceFlag, [9] fieldCtrl */
    int cameraSplit;          /* 0 none, 1 X, 2 Y */
    int cameraSplitVal[2];    /* 1..2047 (reset 0), 0..10 (kept) */
    int16_t cameraTrans[SB_MAX_MAGS][2];

    /* Light and light level control */
    int lightType;
    sb_wavelength_t wavelengths[SB_MAX_WAVELENGTHS];
    uint16_t llcRange[4];
    uint16_t llcTarget;
    uint8_t llcConfig[2];
    int llcFreq;
    int llcFreqCur;
    uint16_t llcAvgCurLimit[4]; /* kept */
    uint16_t llcFwdVoltage[4];  /* kept */
    float llcAlignModePct;
    float llcAlignModePctCur;
    int llcOptions;
    int llcInstrType;
    char *llcInstrComm;

    /* Magnification and scanner */
    double nomMag[SB_MAX_MAGS];
    double sysMag[SB_MAX_MAGS];
    int numMags;
    int magState[SB_MAX_MAGS]; /* per-magnification run-time values, -2 after a reset */
    double scanCal[2];
    sb_pifoc_t *pifoc; /* kept */
    int pifocPolarity;
    int pztPwr;
    int rampMux;       /* run time, kept */
    char *rampCfgFile; /* points at a built-in constant until a file names another */

    /* Motion and stage */
    char *motionCtrlFile[2];
    float zAxisCal;
    double zAxisBacklash;
    double xAxisBacklash;
    double yAxisBacklash;
    uint8_t zEncoder;
    uint8_t zExternalClosedLoop;
    int turret[2];
    int zoom;
    sb_pid_vals_t *pidVals[SB_NUM_AXES];
    char *axisComp[SB_NUM_AXES];
    char *pendentMenu;
    sb_enc_zoom_config_t *encZoomConfig;

    /* Instrument options */
    uint8_t useNode[SB_USE_NODE_COUNT];
    uint8_t ringSpot;
    uint8_t noIntensAvg;
    uint8_t touchScreen;
    uint8_t invertData;
    uint8_t ftpsiInvertData;
    int posInstrType;
    char *posInstrDevice;
    char *posInstrConfig;
    uint8_t posWavelenSel; /* 24 */
    double posAirIndex;    /* 1.0002714 */
    uint8_t posTrack;      /* 1 */
    uint8_t posStatusOk;   /* 1 */
    uint8_t posReady;      /* 0 */
    uint8_t posOpen;       /* 0 */
    int32_t posLastCount;  /* 0 */
    double posValue;       /* 0 */
    double posZero;        /* 0 */
    int tempSensorType;
    char *tempSensorComm;
    sb_sdc_cal_t sdcCal[SB_NUM_SDC_CAL];
    float radCrvFocCal;
    float radCrvPwrCal;
    float diffDiskRate;     /* -1: not given */
    float diffDiskFraction; /* 0.85 */
    uint16_t sleepTimeout;  /* seconds */
    sb_radius_scale_t encodedRadiusScale;
    sb_radius_scale_t intfRadiusScale;
    sb_ftp_info_t *ftpInfo;

    /* Wave monitor */
    char *wmComm;    /* kept */
    float wmSysGain; /* kept */
    double wmMonOPD;
    double wmTuneRange[2];
    double wmTuneRate[2];
    int32_t wmMaxBuckets[2]; /* second: the file's value times 1048576, INT32_MAX from 2048 on */
    int absWaveMeter;
    char *absWaveMeterComm;
    sb_dyn_wave_gen_t *dynWaveGen; /* kept */

    /* ---- Run-time members ----------------------------------------------------------
       Set by the subsystems that drive the instrument, never by the calibration
       file; a reset leaves them alone.  The record's layout is part of the library's
       ABI (hosts index sysInfo[] with the size they were built with): a member is
       never added, removed or moved within a soname (docs/abi.md). */
    uint8_t instrOn;            /* the power-up entry succeeded */
    uint8_t acqReady;           /* acquisition start-up completed */
    qx_handle_t instrHandle;    /* instrument-board serial link; QX_INVALID_HANDLE when closed */
    uint8_t instrSwVersion;     /* board software version read at power-on */
    qx_handle_t posPort;        /* position instrument connection */
    qx_handle_t llcInstrHandle; /* LLC instrument link */
    qx_handle_t wmHandle;       /* wave monitor link */
    qx_handle_t tempSensorHandle;
    uint8_t nodePresent[SB_PRESENT_COUNT]; /* CAN nodes found at power-on */
    struct mc_info_t *motionCtrlInfo;      /* built from motionCtrlFile */
    /* ramp set */
    struct rr_ramp_info_t *rampInfo;
    int32_t numRamps;
    int32_t numPmiRamps;
    uint8_t rampsFromCfg;
    uint8_t instrRampIds[256]; /* 255: empty slot */
    int32_t curRampIndex;
    uint8_t acqCameraMode; /* camera-mode byte kept by the acquisition manager */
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
    uint16_t llcLevel[SB_NUM_LIGHT_SOURCES];
    uint16_t llcPrevLevel[SB_NUM_LIGHT_SOURCES];
    int llcMode[SB_NUM_LIGHT_SOURCES];
    sb_wm_state_t wmState; /* wave monitor status and calibration */
    uint8_t avViewFlag;    /* set while the align/view changer shows the view */
    void *posDriverData;   /* the position driver's own record (an LCDMI card, say); null when none */
    int posPortKind;       /* posInstrType of the driver that opened posPort; 0 when closed */
    /* instrument power-on: scanner kind (QX_SCANNER_..., power.h) and the XRTV
       board's expansion-board answer (0 when not asked) */
    uint8_t scannerKind;
    uint8_t expansionBd;
    uint8_t turretPos; /* turret position read at power-on */
    /* light level of the acquisition light path (system type 21, on the Tundra board
       or without an instrument board): the frame grabber has no light output, so the
       level written is kept here and read back from here */
    uint16_t acqLightLevel;
} sys_info_t;

/* The four calibration slots. */
QX_API extern sys_info_t sysInfo[SB_NUM_SLOTS];

/* Gives the record its reset values; members marked kept and the run-time block
   are left as they are. */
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
   for a null record. */
QX_API int sb_releaseCal(sys_info_t *record);

/* The record whose instrument-board link is link (first of the four slots), or
   null; the caller reports ERR_SYS_INFO_NOT_AVAIL. */
QX_API sys_info_t *sb_find_instr_link(qx_handle_t link);
/* True when the record's board is reached over the instrument-board serial link
   (XRTV, TVR, JIF, FTP). */
QX_API int sb_has_instr_link(const sys_info_t *record);

/* Names of the type codes; a code outside its table gives entry 0's name. */
QX_API const char *sb_frame_grabber_name(int code);
QX_API const char *sb_instr_board_name(int code);
QX_API const char *sb_sys_type_name(int code);
QX_API const char *sb_camera_type_name(int code);
QX_API const char *sb_camera_align_name(int code);
QX_API const char *sb_light_type_name(int code);
QX_API const char *sb_llc_instr_name(int code);
QX_API const char *sb_pos_instr_name(int code);
QX_API const char *sb_temp_sensor_name(int code);

/* ---- Calibration file ------------------------------------------------------------
   sb_readCal(slot, arg): slot 0..3.  arg null or "": the default file (computer
   name, ".", calSlot digit); "+DEFAULTS": reset the record; "+statement": apply
   one statement to the record without a reset; otherwise the file named. */
QX_API int sb_readCal(int slot, const char *arg);
/* Writes the slot's record as a calibration file (null or "": the default name in
   the configuration directory).  The target is replaced only by a complete file. */
QX_API int sb_writeCal(int slot, const char *target);
/* The reader's and the writer's error reporters (printf-style, through the sink);
   the first message after a reset carries a header naming the file. */
QX_API void sb_calError(const char *format, ...) QX_PRINTF(1, 2);
QX_API void sb_calWriteError(const char *format, ...) QX_PRINTF(1, 2);

/* ---- FTP materials file ----------------------------------------------------------- */
QX_API int ftp_load_materials(sys_info_t *record);
/* Reads a materials file into a new list (from the memory hooks); on success
 *list and *count are replaced, the old list freed. */
QX_API int ftp_read_materials(const char *fileName, ftp_material_t **list, int *count);
QX_API int ftp_check_mags(sys_info_t *record, sb_ftp_info_t *ftpInfo);

/* ---- Encoded zoom calibration file ------------------------------------------------
   message: a buffer of at least SB_ENC_ZOOM_MSG_SIZE bytes for the messages, or
   null.  The table is allocated from the memory hooks. */
#define SB_ENC_ZOOM_MSG_SIZE 1024
QX_API int tvr_enc_zoom_read_cal(const char *fileName, sb_enc_zoom_pair_t **pairs, int *count, char *message);
QX_API int tvr_enc_zoom_load_cal(sb_enc_zoom_config_t *config, char *message);

/* ---- Power-up entry and identity checks -------------------------------------------- */
QX_API int inst_on(sys_info_t *record);
QX_API int inst_check_identity(sys_info_t *record, int compare);
QX_API int inst_write_identity(sys_info_t *record);
/* The camera / frame-grabber / light checks applied after a successful power-up
   sequence; sets instrOn when they pass. */
QX_API int inst_check_compatibility(sys_info_t *record);

/* The process-wide name given by the Remote statement, or null. */
QX_API extern char *remoteName;

QX_END_DECLS

#endif
