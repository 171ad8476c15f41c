/* Ramp data files: the 328-byte header record and the file reader, writer and
   listing. */
#ifndef QX_RAMPS_H
#define QX_RAMPS_H

#include <stdint.h>
#include <stdio.h>

#include "qx/common.h"

QX_BEGIN_DECLS

/* 'RAMQ': a ramp data file begins with the bytes 52 41 4D 51. */
#define RR_RAMP_MAGIC 0x52414D51
#define RR_RAMP_HDR_SIZE 328
/* The header's first 42 four-byte fields (bytes 0..167) are big-endian in the file;
   bytes 168..195 are little-endian and copied as they are. */
#define RR_RAMP_HDR_BIG_ENDIAN_FIELDS 42

/* One ramp's header, in file order; in memory every field is in host order. */
typedef struct rr_ramp_hdr_t {
    int32_t magicNumber;
    int32_t rampType;
    int32_t pztID;
    int32_t rampID;
    int32_t nPoints;
    int32_t rampUp;
    int32_t rampStart;
    int32_t rampLinear;
    int32_t rampEnd;
    float sampleClkFreq;
    float cameraRate;
    int32_t updateRate;
    int32_t grabSkip;
    float rampSlope;
    int32_t trigStartAddr;
    int32_t trigEndAddr;
    int32_t rampGainDflt;
    float rampTriple[3];
    float scanLen;
    int32_t polar;
    int32_t offset;
    int32_t nBuckets;
    float rampLin;
    float rampTrim;
    float cameraPClock;
    int32_t cameraHPeriod;
    int32_t cameraVPeriod;
    int32_t cameraInterlace;
    int32_t rampMux;
    int32_t instrBdType;
    int32_t compGain;
    int32_t compFilter;
    int32_t leakage;
    int32_t adcMin;
    int32_t adcMax;
    int32_t adcFirst;
    int32_t adcMid;
    int32_t adcLast;
    float scanCal;
    int32_t reserved164;
    /* little-endian in the file from here */
    float fringesPerFrame;
    float objMag;
    int32_t wavelenSelect;
    int32_t reserved180;
    int32_t rampRising;
    int32_t reserved188; /* in memory only, on wave-monitor systems */
    int32_t reserved192; /* in memory only, on wave-monitor systems */
    char spare[132];
} rr_ramp_hdr_t;

/* Reads a ramp data file.  header receives the header; when data is not null,
   *data receives the points (from u_malloc_hook, released by the caller with
   u_free_hook), or null when the ramp has none.  Any buffer *data held on entry is
   released first.  Errors: ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE,
   ERR_PREMATURE_EOF, ERR_NOT_A_RAMP_FILE, ERR_CORRUPT_RAMP_FILE, ERR_NO_MEM; on
   error *data is null. */
QX_API int rr_read_ramp_file(const char *path, rr_ramp_hdr_t *header, uint16_t **data);

/* Writes a complete ramp data file (magic number set, header->nPoints points).
   The file is written beside the target and moved over it only when complete, so a
   failed write leaves an existing file as it was.  Errors: ERR_INVALID_PARAM,
   ERR_NO_MEM, ERR_CANT_CREATE_FILE, ERR_CANT_WRITE_FILE. */
QX_API int rr_write_ramp_file(const char *path, const rr_ramp_hdr_t *header, const uint16_t *points);

/* Lists a header as commented lines naming each field's bytes in the file, then,
   when points is not null, the header's nPoints points: one "%u\n" per value when
   onePerLine is non-zero, otherwise packed ten to a line. */
QX_API void rr_print_ramp_hdr(FILE *stream, const rr_ramp_hdr_t *header, const uint16_t *points,
                              int onePerLine);

/* ---- Ramp type codes --------------------------------------------------------------
   The rampType of a ramp header and the RampType of a configuration line; the
   rampType arguments of rr_ramp_fits and rr_find_ramp take the same codes. */
#define RR_RAMP_TYPE_SWLI 0      /* white-light scan; a PIFOC ramp */
#define RR_RAMP_TYPE_PMI 1       /* phase measurement; a PZT ramp */
#define RR_RAMP_TYPE_PMI_LAST 15 /* types 1 to 5 and 11 to 15 are all PMI ramps */
#define RR_RAMP_TYPE_BTW 17      /* a PIFOC ramp */
#define RR_RAMP_TYPE_FR 19       /* named "FR" in messages */

/* ---- Ramp configuration file -----------------------------------------------------
   One accepted line of a ramp configuration file. */
#define RR_CFG_FILE_NAME_MAX 80
typedef struct rr_ramp_cfg_t {
    int32_t RampType;     /* RR_RAMP_TYPE_SWLI, _PMI or _BTW */
    int32_t WavelenIndex; /* BTW filter index 1..4, 0 when none */
    char FileName[RR_CFG_FILE_NAME_MAX + 1];
    float ScanLen;
    float CameraRate;
    int32_t CameraInterlace;
    int32_t GrabSkip;
    float FringesPerFrame;
    float RampSlope;
    float ObjMag;
    float ScanCal;
    int32_t Hide;
} rr_ramp_cfg_t;

/* Most ramps a ramp set holds. */
#define RR_MAX_RAMPS 254
/* Size of a ramp's name: up to 79 characters and the terminator.  A longer name
   (a configuration line's file name may have 80 characters, a derived ramp's name
   one more) is kept cut to 79. */
#define RR_RAMP_NAME_SIZE 80
/* instrSlot of a ramp that no instrument slot holds; also an empty slot's ID. */
#define RR_NO_SLOT 255

/* One ramp of an instrument's ramp set. */
typedef struct rr_ramp_info_t {
    char name[RR_RAMP_NAME_SIZE]; /* file name, "+" and the base's name, or profile name */
    rr_ramp_hdr_t hdr;
    uint16_t *data;        /* hdr.nPoints points owned by the set; null for a profile ramp */
    uint8_t instrSlot;     /* RR_NO_SLOT when the instrument does not hold it */
    int64_t lastStartTime; /* seconds since 1970 of the last start; 0 when never */
    int32_t rampTime;      /* playing time in ms, at least 1 */
    int32_t direction;     /* 1 or 2 */
    double sortKey;
    double offsetDist; /* um from the first triggered frame to the offset position */
    int32_t gain;      /* current gain of a PZT ramp */
    double offsetTime; /* s from the first triggered frame to the offset crossing */
    int32_t hide;
} rr_ramp_info_t;

/* Reads a ramp configuration file into *entries (which must be null on entry;
   from the memory hooks, released by the caller) and *count.  Each bad line is
   reported and skipped; the 21st bad line, a line over 200 characters or a memory
   failure stops the reading.  Errors: ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE,
   ERR_CORRUPT_RAMP_CFG_FILE, ERR_NO_MEM; on error *entries stays null. */
QX_API int rr_read_ramp_cfg(const char *path, rr_ramp_cfg_t **entries, int *count);

/* Writes count entries as a ramp configuration file, grouped by type, file name and
   camera rate.  The file is written beside the target and moved over it only when
   complete.  Errors: ERR_INVALID_PARAM, ERR_CANT_OPEN_FILE (cannot be created),
   ERR_CANT_WRITE_FILE. */
QX_API int rr_write_ramp_cfg(const char *path, const rr_ramp_cfg_t *entries, int count);

/* 0 when a loaded ramp agrees with its configuration line (type, camera rate,
   interlace, grab skip, fringes per frame, and for SWLI and BTW scan length and
   slope); otherwise prints the first difference and gives ERR_INVALID_PARAM. */
QX_API int rr_check_ramp_cfg(const rr_ramp_cfg_t *entry, const rr_ramp_info_t *ramp);

/* Builds the ramp of a "+" line from a loaded SWLI ramp: a copy of base with the
   line's values, its points resampled when the scan is shorter, and its timing
   values rescaled.  derived must hold no points; on failure the caller releases
   derived->data.  Errors: ERR_INVALID_PARAM, ERR_PARAM_OUT_OF_RANGE, ERR_NO_MEM,
   ERR_CORRUPT_RAMP_FILE (base values that index outside its points or would divide
   by zero). */
QX_API int rr_derive_ramp(const rr_ramp_info_t *base, rr_ramp_info_t *derived, const rr_ramp_cfg_t *entry);

/* ---- Checks and values of loaded ramps ------------------------------------------ */

/* The instrument checks of one loaded ramp file: board type, PZT or PIFOC, scanner
   serial number (a different one is reported and replaced) and fringes per frame.
   pifocId and pztSerial are -1 when the instrument has no such scanner. */
QX_API int rr_check_ramp_compat(rr_ramp_hdr_t *hdr, const char *name, int instrBdType, int pifocId,
                                int pztSerial);
/* Checks fringesPerFrame and fills it in when 0.  ERR_INVALID_PARAM when invalid. */
QX_API int rr_check_fringes_per_frame(rr_ramp_hdr_t *hdr, const char *name);
/* Sets ramp->offsetTime from the points; pointRate in kHz. */
QX_API int rr_calc_time_til_offset_crossing(rr_ramp_info_t *ramp, double pointRate);
/* Sets ramp->offsetTime from scan length, slope and camera rate. */
QX_API int rr_calc_offset_time_nominal(rr_ramp_info_t *ramp);
/* The distance in um from the first triggered frame to the offset position. */
QX_API int rr_get_offset_dist(const rr_ramp_info_t *ramp, double *distance);
/* Fringes per frame 0.25, 0.75, ... 2.75 and 5.25 to 1, 3, ... 11 and 21. */
QX_API int rr_fpf_quarters(float fpf, int *code);
/* Scan type codes 1, 5, 9, 17, 33, 65 to fringes per frame 0.25 ... 2.75. */
QX_API int rr_scan_type_fpf(int scanType, float *fpf);

/* ---- The instrument's ramp set ---------------------------------------------------
   These take the system information record of qx/calibration.h. */
struct sys_info_t;

/* Builds the record's ramp set from the ramp configuration file it names, or from
   every ramp data file of the ramps directory that carries the scanner's serial
   number, completes each ramp, stores the set in the record and matches it with the
   ramps the instrument board holds (all slots deleted unless the environment
   variable KEEP_RAMPS_LOADED_IN_INSTR is set). */
QX_API int rr_get_ramp_info(struct sys_info_t *sysInfo);
/* Writes the loaded set as a ramp configuration file. */
QX_API int rr_save_ramp_cfg(struct sys_info_t *sysInfo, const char *path);
/* Number of instrument ramp slots of the record's board; 0 for a null record or an
   unknown board (the latter reported). */
QX_API int rr_get_max_num_instr_ramps(const struct sys_info_t *sysInfo);
/* Deletes an instrument slot on XRTV, TVR, JIF and FTP boards; 0 on others. */
QX_API int rr_ramp_delete(struct sys_info_t *sysInfo, int slot);
/* Scan direction as the measurement sees it: 1 or 2. */
QX_API int rr_scan_direction(const struct sys_info_t *sysInfo, int rising);
/* ---- Lookup, naming and instrument slots ------------------------------------------ */

/* Size of the reason rr_ramp_fits writes (terminator included). */
#define RR_FIT_MSG_SIZE 160

/* True when the ramp at index matches the expectations; otherwise false and, when
   message is not null, the reason (at most RR_FIT_MSG_SIZE bytes).  nBuckets,
   scanLen and cameraRate are compared only when above 0, rampMux and grabSkip only
   when 0 or more. */
QX_API int rr_ramp_fits(const struct sys_info_t *sysInfo, int index, int rampType, int nBuckets,
                        double scanLen, int rampMux, double cameraRate, int grabSkip, char *message);
/* Index of the first matching ramp in set order, or -1. */
QX_API int rr_find_ramp(const struct sys_info_t *sysInfo, int rampType, int nBuckets, double scanLen,
                        int rampMux, double cameraRate, int grabSkip);
/* Puts the ramp at index into an instrument slot (freeing the least recently
   started one when all are taken); 0 when it already holds one. */
QX_API int rr_load_ramp(struct sys_info_t *sysInfo, int index);
/* Starts the ramp in an instrument slot, or the ramp of the set at index. */
QX_API int rr_ramp_start_slot(struct sys_info_t *sysInfo, int slot);
QX_API int rr_ramp_start_index(struct sys_info_t *sysInfo, int index);
/* Polls 20 times a second for seconds (at least once) until no ramp runs; then
   ERR_RAMP_WAIT_TIMEOUT, and a serial board's ramp is stopped. */
QX_API int rr_wait_ramp_idle(struct sys_info_t *sysInfo, double seconds);
/* Gives the ramp at index the smallest rampID (0..254) no other ramp of the set uses. */
QX_API int rr_assign_ramp_id(struct sys_info_t *sysInfo, int index);
/* The standard file name of a ramp: *name points at a process-wide buffer that the
   next call overwrites.  Unsupported types: ERR_INVALID_PARAM and an empty name. */
QX_API int rr_get_std_ramp_filename(const rr_ramp_hdr_t *hdr, const char **name);
/* rate + 0.5 truncated; 95 becomes 100 and 145 becomes 150. */
QX_API int rr_round_rate(double rate);
/* Name of a ramp type for messages: "SWLI", "PMI", "BTW", "FR" or "?". */
QX_API const char *rr_ramp_type_name(int rampType);

/* ---- Gain and slope --------------------------------------------------------------- */

/* Sets the drive gain of the ramp at curRampIndex and sends it to the instrument. */
QX_API int rr_setRampGain(struct sys_info_t *sysInfo, int gain);
/* Multiplies the scan speed of the SWLI or BTW ramp at index by factor, recomputing
   its timing, and brings the instrument's copy up to date or gives up its slot. */
QX_API int rr_adjust_ramp_slope(struct sys_info_t *sysInfo, int index, double factor);

/* Compares the ramp a PI digital scanner keeps (numbered by the low byte of rampID)
   with the set's amplitude (scanLen, um) and velocity (rampSlope x cameraRate / 1000
   nm/s, negative when the ramp falls); a difference above 1 prints it and gives
   ERR_MISMATCHED_PI_DIG_RAMP_PARAMS. */
QX_API int rr_check_pi_ramp(struct sys_info_t *sysInfo, const rr_ramp_info_t *ramp);

#define RR_MESSAGE_SIZE 128
/* Builds the ramp of an "extprofile<index>.<polarity><n>" line (no points; the
   profile lives in the scanner's controller).  False with a text in message
   (RR_MESSAGE_SIZE bytes, may be null) when the name or index is unusable. */
QX_API int rr_make_ext_profile_ramp(const struct sys_info_t *sysInfo, const rr_ramp_cfg_t *cfgEntry,
                                    rr_ramp_info_t *ramp, char *message);

QX_END_DECLS

#endif
