/* Ramp data files: the 328-byte header record and the file reader, writer and
   listing; the ramp configuration file; the instrument's ramp set, its lookup and the
   instrument slots.

   Returns: operations answering int give 0 on success or an ERR_ code (qx/common.h,
   u_error_name) unless they say otherwise; most print the reason through the
   message sink as well.

   Threads: the file operations may run on any threads for different files and
   buffers.  The ramp-set operations change the calibration record's ramp set and
   talk to the instrument board: one thread per record, with no start-up or
   shut-down call on it running (board exchanges are serialised per link, but an
   operation of several exchanges is not one unit). */
#ifndef QX_RAMPS_H
#define QX_RAMPS_H

#include <stdint.h>
#include <stdio.h>

#include "qx/common.h"

QX_BEGIN_DECLS

/* 'RAMQ': a ramp data file begins with the bytes 52 41 4D 51. */
#define RR_RAMP_MAGIC 0x52414D51
#define RR_RAMP_HDR_SIZE 328 /* bytes of the header in the file and in memory */
/* The header's first 42 four-byte fields (bytes 0..167) are big-endian in the file;
   bytes 168..195 are little-endian and copied as they are. */
#define RR_RAMP_HDR_BIG_ENDIAN_FIELDS 42 /* four-byte fields stored big-endian */

/* One ramp's header, in file order; in memory every field is in host order. */
typedef struct rr_ramp_hdr_t {
    int32_t magicNumber;     /* RR_RAMP_MAGIC */
    int32_t rampType;        /* RR_RAMP_TYPE_* code */
    int32_t pztID;           /* serial number of the scanner (PZT or PIFOC) it was made for */
    int32_t rampID;          /* ID 0..254 within the ramp set; the low byte names it on the board */
    int32_t nPoints;         /* 16-bit points after the header */
    int32_t rampUp;          /* phase point of the maker's tool; carried, not read by qx */
    int32_t rampStart;       /* phase point of the maker's tool; carried, not read by qx */
    int32_t rampLinear;      /* phase point of the maker's tool; carried, not read by qx */
    int32_t rampEnd;         /* last point index (nPoints - 1); carried, not read by qx */
    float sampleClkFreq;     /* point rate, kHz */
    float cameraRate;        /* camera frame rate, frames per second */
    int32_t updateRate;      /* board timer value: 65536 - 4000 / sampleClkFreq */
    int32_t grabSkip;        /* frames skipped between grabbed frames (0: none) */
    float rampSlope;         /* scan speed, nm per camera frame */
    int32_t trigStartAddr;   /* first point of the trigger window */
    int32_t trigEndAddr;     /* end of the trigger window (one past its last point) */
    int32_t rampGainDflt;    /* drive gain at load, 1..4095 (others: 2048) */
    float rampTriple[3];     /* per-channel factors of the drive gain (three-channel drives) */
    float scanLen;           /* scan length, um */
    int32_t polar;           /* polarity letter, the file name's extension letter */
    int32_t offset;          /* point value of the offset position */
    int32_t nBuckets;        /* frames of a measurement */
    float rampLin;           /* linearity value of the maker's tool; carried, not read by qx */
    float rampTrim;          /* trim value of the maker's tool; carried, not read by qx */
    float cameraPClock;      /* camera pixel clock, MHz; carried, not read by qx */
    int32_t cameraHPeriod;   /* camera line period, pixel clocks; carried, not read by qx */
    int32_t cameraVPeriod;   /* camera frame period, lines; carried, not read by qx */
    int32_t cameraInterlace; /* non-zero: interlaced camera */
    int32_t rampMux;         /* drive the ramp plays on (0 or 1) */
    int32_t instrBdType;     /* instrument board the ramp is for (SB_BD_*); 0: any */
    int32_t compGain;        /* PIFOC compensation gain step */
    int32_t compFilter;      /* PIFOC compensation filter; 0: none */
    int32_t leakage;         /* PIFOC leakage reading the ramp was made with */
    int32_t adcMin;          /* PIFOC ADC reading of the scan: minimum */
    int32_t adcMax;          /* PIFOC ADC reading of the scan: maximum */
    int32_t adcFirst;        /* PIFOC ADC reading of the scan: first */
    int32_t adcMid;      /* PIFOC ADC reading of the scan: middle (the compensation gain compares it with the
                            board's) */
    int32_t adcLast;     /* PIFOC ADC reading of the scan: last */
    float scanCal;       /* scan calibration factor */
    int32_t reserved164; /* reserved */
    /* little-endian in the file from here */
    float fringesPerFrame; /* fringes per camera frame (0.25, 0.75, ... for PIFOC ramps) */
    float objMag;          /* objective magnification (BTW ramps) */
    int32_t wavelenSelect; /* BTW filter index 1..4; 0: none */
    int32_t reserved180;   /* reserved */
    int32_t rampRising;    /* non-zero: the points rise */
    int32_t reserved188;   /* in memory only, on wave-monitor systems */
    int32_t reserved192;   /* in memory only, on wave-monitor systems */
    char spare[132];       /* reserved, zero */
} rr_ramp_hdr_t;

/* Reads a ramp data file.  Any buffer *data held on entry is released first.
   @param path    the file; not null
   @param header  receives the header in host order (zeroed first); not null
   @param data    null: the points are not read; otherwise *data receives the points
                  (from u_malloc_hook, released by the caller with u_free_hook), or
                  null when the ramp has none or on error
   @retval 0 read
   @retval ERR_INVALID_PARAM header or path null
   @retval ERR_CANT_OPEN_FILE the file cannot be opened or read
   @retval ERR_PREMATURE_EOF shorter than its header
   @retval ERR_NOT_A_RAMP_FILE it does not begin with RR_RAMP_MAGIC
   @retval ERR_CORRUPT_RAMP_FILE fewer points than nPoints
   @retval ERR_NO_MEM no memory for the points */
QX_API int rr_read_ramp_file(const char *path, rr_ramp_hdr_t *header, uint16_t **data);

/* Writes a complete ramp data file (magic number set, header->nPoints points).
   The file is written beside the target and moved over it only when complete, so a
   failed write leaves an existing file as it was.
   @param path    the file; not null
   @param header  the header in host order; not null
   @param points  header->nPoints points; not null
   @retval 0 written
   @retval ERR_INVALID_PARAM a null argument
   @retval ERR_NO_MEM no memory
   @retval ERR_CANT_CREATE_FILE the file cannot be created, or the target is refused
   @retval ERR_CANT_WRITE_FILE a write failed (an existing file untouched) */
QX_API int rr_write_ramp_file(const char *path, const rr_ramp_hdr_t *header, const uint16_t *points);

/* Lists a header as commented lines naming each field's bytes in the file, then,
   when points is not null, the header's nPoints points: one "%u\n" per value when
   onePerLine is non-zero, otherwise packed ten to a line.  Write errors are left on
   the stream for the caller to check.
   @param stream      where to write (null: nothing written)
   @param header      the header (null: nothing written)
   @param points      header->nPoints points, or null for the header alone
   @param onePerLine  non-zero: one point per line */
QX_API void rr_print_ramp_hdr(FILE *stream, const rr_ramp_hdr_t *header, const uint16_t *points,
                              int onePerLine);

/* @name Ramp type codes
   The rampType of a ramp header and the RampType of a configuration line; the
   rampType arguments of rr_ramp_fits and rr_find_ramp take the same codes.
   @{ */
#define RR_RAMP_TYPE_SWLI 0      /* white-light scan; a PIFOC ramp */
#define RR_RAMP_TYPE_PMI 1       /* phase measurement; a PZT ramp */
#define RR_RAMP_TYPE_PMI_LAST 15 /* types 1 to 5 and 11 to 15 are all PMI ramps */
#define RR_RAMP_TYPE_BTW 17      /* a PIFOC ramp */
#define RR_RAMP_TYPE_FR 19       /* named "FR" in messages */
/* @} */

/* @name Ramp configuration file
   A text file of one ramp per line (docs/ramp_config.md): type, file name and the
   values the loaded ramp must have.
   @{ */
#define RR_CFG_FILE_NAME_MAX 80 /* longest FileName of a line */
/* One accepted line of a ramp configuration file. */
typedef struct rr_ramp_cfg_t {
    int32_t RampType;     /* RR_RAMP_TYPE_SWLI, _PMI or _BTW */
    int32_t WavelenIndex; /* BTW filter index 1..4, 0 when none */
    char FileName[RR_CFG_FILE_NAME_MAX +
                  1];        /* ramp file name ('*': the scanner's serial), "+" or a profile name */
    float ScanLen;           /* scan length, um */
    float CameraRate;        /* camera frame rate, frames per second */
    int32_t CameraInterlace; /* non-zero: interlaced camera */
    int32_t GrabSkip;        /* frames skipped between grabbed frames */
    float FringesPerFrame;   /* fringes per camera frame */
    float RampSlope;         /* scan speed, nm per camera frame */
    float ObjMag;            /* objective magnification (BTW) */
    float ScanCal;           /* scan calibration factor */
    int32_t Hide;            /* the H column; kept and written back, not read by qx */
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
    rr_ramp_hdr_t hdr;            /* its header, completed at load */
    uint16_t *data;               /* hdr.nPoints points owned by the set; null for a profile ramp */
    uint8_t instrSlot;            /* RR_NO_SLOT when the instrument does not hold it */
    int64_t lastStartTime;        /* seconds since 1970 of the last start; 0 when never */
    int32_t rampTime;             /* playing time in ms, at least 1 */
    int32_t direction;            /* 1 or 2 */
    double sortKey;               /* order of a set built without a configuration file */
    double offsetDist;            /* um from the first triggered frame to the offset position */
    int32_t gain;                 /* current gain of a PZT ramp */
    double offsetTime;            /* s from the first triggered frame to the offset crossing */
    int32_t hide;                 /* the configuration line's H column */
} rr_ramp_info_t;

/* Reads a ramp configuration file into *entries and *count.  Each bad line is
   reported and skipped; the 21st bad line, a line over 200 characters or a memory
   failure stops the reading.
   @param path     the file; not null
   @param entries  must point at null on entry; receives the accepted lines (from the
                   memory hooks, released by the caller with u_free_hook); stays null
                   on error
   @param count    receives the number of entries (0 on error); not null
   @retval 0 read, at least one line accepted
   @retval ERR_INVALID_PARAM a null argument, or *entries not null
   @retval ERR_CANT_OPEN_FILE the file cannot be opened
   @retval ERR_CORRUPT_RAMP_CFG_FILE too many bad lines, an overlong line, or no
           acceptable line
   @retval ERR_NO_MEM no memory */
QX_API int rr_read_ramp_cfg(const char *path, rr_ramp_cfg_t **entries, int *count);

/* Writes count entries as a ramp configuration file, grouped by type, file name and
   camera rate.  The file is written beside the target and moved over it only when
   complete.
   @param path     the file; not null
   @param entries  count entries; not null
   @param count    number of entries, 0 or more
   @retval 0 written
   @retval ERR_INVALID_PARAM path or entries null, or count negative
   @retval ERR_CANT_OPEN_FILE the file cannot be created
   @retval ERR_CANT_WRITE_FILE a write failed (an existing file untouched) */
QX_API int rr_write_ramp_cfg(const char *path, const rr_ramp_cfg_t *entries, int count);

/* Whether a loaded ramp agrees with its configuration line: type, camera rate
   (within 0.1), interlace, grab skip, fringes per frame, and for SWLI and BTW scan
   length and slope.
   @param entry  the configuration line; not null
   @param ramp   the loaded ramp; not null
   @retval 0 they agree
   @retval ERR_INVALID_PARAM a null argument, or a difference (the first one printed
           as "Error: mismatched <field>") */
QX_API int rr_check_ramp_cfg(const rr_ramp_cfg_t *entry, const rr_ramp_info_t *ramp);

/* Builds the ramp of a "+" line from a loaded SWLI ramp: a copy of base with the
   line's values, its points resampled when the scan is shorter, and its timing
   values rescaled.  On failure the caller releases derived->data.
   @param base     a loaded SWLI ramp with points; not null
   @param derived  receives the ramp, its points from u_malloc_hook; must hold no
                   points (data null) on entry; not null
   @param entry    the "+" line: type SWLI or BTW, scan length not above base's, a
                   fringes-per-frame of odd quarters; not null
   @retval 0 built
   @retval ERR_INVALID_PARAM a null argument, base not SWLI or without points,
           derived holding points, or a value of entry unusable
   @retval ERR_PARAM_OUT_OF_RANGE a scan longer than base's
   @retval ERR_NO_MEM no memory
   @retval ERR_CORRUPT_RAMP_FILE base values that index outside its points or would
           divide by zero */
QX_API int rr_derive_ramp(const rr_ramp_info_t *base, rr_ramp_info_t *derived, const rr_ramp_cfg_t *entry);
/* @} */

/* @name Checks and values of loaded ramps
   @{ */

/* The instrument checks of one loaded ramp file: board type, PZT or PIFOC, scanner
   serial number (a different one is reported and replaced) and fringes per frame
   (rr_check_fringes_per_frame).
   @param hdr          the ramp's header; pztID and fringesPerFrame may be changed;
                       not null
   @param name         the file name for messages (null: "")
   @param instrBdType  the instrument's board type (SB_BD_*)
   @param pifocId      the PIFOC's serial number, -1 when the instrument has none
   @param pztSerial    the PZT's serial number, -1 when the instrument has none
   @retval 0 usable
   @retval ERR_INVALID_PARAM hdr null, no scanner of the ramp's kind, or invalid
           fringes per frame
   @retval ERR_WRONG_INSTR_BOARD made for another board
   @retval ERR_CORRUPT_RAMP_FILE a ramp type that is neither PZT nor PIFOC */
QX_API int rr_check_ramp_compat(rr_ramp_hdr_t *hdr, const char *name, int instrBdType, int pifocId,
                                int pztSerial);
/* Checks fringesPerFrame and fills it in when 0: a PZT ramp of up to 13 buckets
   takes the value its bucket count gives, a PIFOC ramp needs odd quarters (0.25,
   0.75, ...) or, at 0, a slope that gives one.
   @param hdr   the header; fringesPerFrame may be set; not null
   @param name  the file name for messages (null: "")
   @retval 0 valid (PZT ramps of more than 13 buckets are not checked)
   @retval ERR_INVALID_PARAM hdr null or the value invalid */
QX_API int rr_check_fringes_per_frame(rr_ramp_hdr_t *hdr, const char *name);
/* Sets ramp->offsetTime (s from the first triggered frame to the offset crossing)
   from the points of a PIFOC ramp.
   @param ramp       a PIFOC ramp with points; not null
   @param pointRate  the point rate in kHz, above 0
   @retval 0 set
   @retval ERR_NO_RAMP_INFO ramp or its points null
   @retval ERR_INVALID_PARAM not a PIFOC ramp, or pointRate not above 0 or not finite
   @retval ERR_CORRUPT_RAMP_FILE a trigger window outside the points, no camera rate,
           or no crossing in the window */
QX_API int rr_calc_time_til_offset_crossing(rr_ramp_info_t *ramp, double pointRate);
/* Sets ramp->offsetTime from scan length, slope and camera rate:
   (scanLen / 2) / (rampSlope / 1000) / cameraRate seconds.
   @param ramp  a PIFOC ramp; not null
   @retval 0 set
   @retval ERR_NO_RAMP_INFO ramp null
   @retval ERR_INVALID_PARAM not a PIFOC ramp
   @retval ERR_CORRUPT_RAMP_FILE slope or camera rate not above 0 */
QX_API int rr_calc_offset_time_nominal(rr_ramp_info_t *ramp);
/* The distance in um from the first triggered frame to the offset position:
   offsetTime x rampSlope x cameraRate / 1000.
   @param ramp      a PIFOC ramp; not null
   @param distance  receives the distance; not null
   @retval 0 set
   @retval ERR_NO_RAMP_INFO ramp null
   @retval ERR_INVALID_PARAM not a PIFOC ramp, or distance null */
QX_API int rr_get_offset_dist(const rr_ramp_info_t *ramp, double *distance);
/* Fringes per frame 0.25, 0.75, ... 2.75 and 5.25 to 1, 3, ... 11 and 21 (within
   0.001).
   @param fpf   fringes per frame
   @param code  receives the code; not null
   @retval 0 converted
   @retval ERR_INVALID_PARAM code null
   @retval ERR_INTERNAL_QX fpf is none of the values */
QX_API int rr_fpf_quarters(float fpf, int *code);
/* Scan type codes 1, 5, 9, 17, 33, 65 to fringes per frame 0.25 ... 2.75.
   @param scanType  the code
   @param fpf       receives fringes per frame; not null
   @retval 0 converted
   @retval ERR_INVALID_PARAM fpf null
   @retval ERR_INTERNAL_QX scanType is none of the codes */
QX_API int rr_scan_type_fpf(int scanType, float *fpf);
/* @} */

/* @name The instrument's ramp set
   These take the system information record of qx/calibration.h.
   @{ */
struct sys_info_t;

/* Builds the record's ramp set from the ramp configuration file it names, or from
   every ramp data file of the ramps directory that carries the scanner's serial
   number, completes each ramp, stores the set in the record and matches it with the
   ramps the instrument board holds (all slots deleted unless the environment
   variable KEEP_RAMPS_LOADED_IN_INSTR is set).  The set replaces any set the record
   held; sb_releaseCal releases it.
   @param sysInfo  the record, its calibration read and acquisition started (acqReady)
   @retval 0 built
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null or not ready
   @retval ERR_WRONG_SYSTEM_TYPE the system needs a PIFOC and the record has none
   @retval ERR_NO_RAMP_INFO no ramps directory, or no usable ramp
   @retval ERR_NO_MEM no memory
   @retval other a code of the configuration file's reading, of a ramp's completion
           or of the board's slots */
QX_API int rr_get_ramp_info(struct sys_info_t *sysInfo);
/* Writes the loaded set as a ramp configuration file (derived ramps as "+" lines).
   @param sysInfo  the record holding a set
   @param path     the file; not null
   @retval 0 written
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null
   @retval ERR_NO_RAMP_INFO no set
   @retval ERR_INVALID_RAMP_INDEX a set size outside 1..RR_MAX_RAMPS
   @retval ERR_INVALID_PARAM path null
   @retval other a code of rr_write_ramp_cfg */
QX_API int rr_save_ramp_cfg(struct sys_info_t *sysInfo, const char *path);
/* Number of instrument ramp slots of the record's board.
   @param sysInfo  the record (null: 0)
   @return 12 (XRTV, FTP), 4 (TVR, Tundra, JIF), 15, 100 or 4 on CAN boards by
           PIFOC type; 0 for a null record or an unknown board (the latter reported,
           saying when no calibration was read) */
QX_API int rr_get_max_num_instr_ramps(const struct sys_info_t *sysInfo);
/* Deletes an instrument slot on XRTV, TVR, JIF and FTP boards; 0 on others.
   @param sysInfo  the record
   @param slot     the slot
   @retval 0 deleted, or a board without deletable slots
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null
   @retval other a board code */
QX_API int rr_ramp_delete(struct sys_info_t *sysInfo, int slot);
/* Scan direction as the measurement sees it: 1 or 2.
   @param sysInfo  the record (null: the default sense)
   @param rising   non-zero: the ramp rises
   @return 1 or 2 */
QX_API int rr_scan_direction(const struct sys_info_t *sysInfo, int rising);
/* @} */

/* @name Lookup, naming and instrument slots
   @{ */

/* Size of the reason rr_ramp_fits writes (terminator included). */
#define RR_FIT_MSG_SIZE 160 /* bytes */

/* Whether the ramp at index matches the expectations.  nBuckets, scanLen and
   cameraRate are compared only when above 0, rampMux and grabSkip only when 0 or
   more.
   @param sysInfo     the record holding a set
   @param index       index in the set
   @param rampType    RR_RAMP_TYPE_*; RR_RAMP_TYPE_PMI matches every PMI ramp (1 to 5, 11
                      to 15), the other PMI codes none
   @param nBuckets    frames of a measurement, or 0 or less: any
   @param scanLen     scan length in um, or 0 or less: any
   @param rampMux     drive, or negative: any
   @param cameraRate  frames per second, or 0 or less: any
   @param grabSkip    frames skipped, or negative: any
   @param message     receives the reason when it does not fit (at most
                      RR_FIT_MSG_SIZE bytes, "" when it fits); may be null
   @return 1 it fits; 0 not, or no set, or index outside the set */
QX_API int rr_ramp_fits(const struct sys_info_t *sysInfo, int index, int rampType, int nBuckets,
                        double scanLen, int rampMux, double cameraRate, int grabSkip, char *message);
/* The first ramp of the set, in set order, that rr_ramp_fits would accept.
   @param sysInfo     the record holding a set
   @param rampType    as rr_ramp_fits
   @param nBuckets    as rr_ramp_fits
   @param scanLen     as rr_ramp_fits
   @param rampMux     as rr_ramp_fits
   @param cameraRate  as rr_ramp_fits
   @param grabSkip    as rr_ramp_fits
   @return its index, or -1 (also without a set) */
QX_API int rr_find_ramp(const struct sys_info_t *sysInfo, int rampType, int nBuckets, double scanLen,
                        int rampMux, double cameraRate, int grabSkip);
/* Puts the ramp at index into an instrument slot (freeing the least recently
   started one when all are taken); 0 when it already holds one.
   @param sysInfo  the record holding a set
   @param index    index in the set
   @retval 0 loaded, or already in a slot
   @retval ERR_INVALID_PARAM sysInfo null or a board without slots (no calibration
           read)
   @retval ERR_NO_RAMP_INFO no set
   @retval ERR_INVALID_RAMP_INDEX index outside the set
   @retval other a board, CAN or PI scanner code of the download */
QX_API int rr_load_ramp(struct sys_info_t *sysInfo, int index);
/* Starts the ramp in an instrument slot (the slot is checked against the board's
   count before anything is sent).
   @param sysInfo  the record
   @param slot     0 .. rr_get_max_num_instr_ramps() - 1
   @retval 0 started
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null
   @retval ERR_INVALID_RAMP_INDEX a slot the board does not have, or on a CAN board no
           ramp of the set in it
   @retval ERR_WRONG_INSTR_BOARD no known board (no calibration read)
   @retval other a board or CAN code */
QX_API int rr_ramp_start_slot(struct sys_info_t *sysInfo, int slot);
/* Starts the ramp of the set at index, in the slot it was loaded into (rr_load_ramp).
   @param sysInfo  the record holding a set
   @param index    index in the set
   @retval 0 started
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null
   @retval ERR_NO_RAMP_INFO no set
   @retval ERR_INVALID_RAMP_INDEX index outside the set, or the ramp not in a slot
   @retval ERR_WRONG_INSTR_BOARD no known board
   @retval other a board or CAN code */
QX_API int rr_ramp_start_index(struct sys_info_t *sysInfo, int index);
/* Polls 20 times a second for seconds (at least once) until no ramp runs; then
   ERR_RAMP_WAIT_TIMEOUT, and a serial board's ramp is stopped.  Waits through the
   replaceable clock and calls the host's idle hook between polls.
   @param sysInfo  the record
   @param seconds  the longest wait in seconds
   @retval 0 idle
   @retval ERR_SYS_INFO_NOT_AVAIL sysInfo null
   @retval ERR_RAMP_WAIT_TIMEOUT still running after seconds
   @retval ERR_INTERNAL_QX a CAN system without a ramp player
   @retval other a board or CAN code of a poll */
QX_API int rr_wait_ramp_idle(struct sys_info_t *sysInfo, double seconds);
/* Gives the ramp at index the smallest rampID (0..254) no other ramp of the set uses.
   @param sysInfo  the record holding a set
   @param index    index in the set
   @retval 0 assigned
   @retval ERR_NO_RAMP_INFO sysInfo null or no set
   @retval ERR_INVALID_RAMP_INDEX index outside the set
   @retval ERR_PARAM_OUT_OF_RANGE every ID is taken */
QX_API int rr_assign_ramp_id(struct sys_info_t *sysInfo, int index);
/* The standard file name of a ramp (SWLI "d<scan>s<slope>c<rate>.<polar><pzt>", BTW
   with "m<mag>", PMI "p<buckets>c<rate>.<p or q><pzt>").
   @param hdr   the header; not null
   @param name  receives a pointer to a process-wide buffer that the next call (from
                any thread) overwrites; not null
   @retval 0 named
   @retval ERR_INVALID_PARAM a null argument, or an unsupported type (the name empty) */
QX_API int rr_get_std_ramp_filename(const rr_ramp_hdr_t *hdr, const char **name);
/* rate + 0.5 truncated; 95 becomes 100 and 145 becomes 150.
   @param rate  a camera rate in frames per second
   @return the rounded rate */
QX_API int rr_round_rate(double rate);
/* Name of a ramp type for messages: "SWLI", "PMI", "BTW", "FR" or "?".
   @param rampType  RR_RAMP_TYPE_* code
   @return a static text, never null */
QX_API const char *rr_ramp_type_name(int rampType);
/* @} */

/* @name Gain and slope
   @{ */

/* Sets the drive gain of the ramp at curRampIndex and sends it to the instrument.
   @param sysInfo  the record holding a set, curRampIndex inside it
   @param gain     the drive gain; a PMI ramp's channel gains (gain x rampTriple[i])
                   must lie in 0..4095 (serial boards) or 0..16383 (CAN, x 4)
   @retval 0 set (the ramp's gain updated)
   @retval ERR_NO_RAMP_INFO sysInfo null, no set or curRampIndex outside it
   @retval ERR_PARAM_OUT_OF_RANGE a channel gain out of its range
   @retval ERR_INVALID_PARAM the ramp is not loaded, or the large-aperture drive is
           chosen and absent
   @retval ERR_WRONG_INSTR_BOARD no known board
   @retval other a board, CAN or wave-monitor code */
QX_API int rr_setRampGain(struct sys_info_t *sysInfo, int gain);
/* Multiplies the scan speed of the SWLI or BTW ramp at index by factor, recomputing
   its timing, and brings the instrument's copy up to date or gives up its slot.
   @param sysInfo  the record holding a set, curRampIndex inside it
   @param index    index in the set
   @param factor   above 0 and finite
   @retval 0 adjusted
   @retval ERR_NO_RAMP_INFO sysInfo null, no set, or index or curRampIndex outside it
   @retval ERR_INVALID_PARAM not SWLI or BTW, a bad factor, or a clock the board
           cannot play
   @retval other a board code of the update or the slot's deletion */
QX_API int rr_adjust_ramp_slope(struct sys_info_t *sysInfo, int index, double factor);

/* Compares the ramp a PI digital scanner keeps (numbered by the low byte of rampID)
   with the set's amplitude (scanLen, um) and velocity (rampSlope x cameraRate / 1000
   nm/s, negative when the ramp falls); a difference above 1 prints it and gives
   ERR_MISMATCHED_PI_DIG_RAMP_PARAMS.
   @param sysInfo  the record of a CAN system with a PI digital scanner; not null
   @param ramp     the ramp; not null
   @retval 0 they agree
   @retval ERR_INVALID_PARAM a null argument
   @retval ERR_MISMATCHED_PI_DIG_RAMP_PARAMS amplitude or velocity differ by more than 1
   @retval other a CAN code */
QX_API int rr_check_pi_ramp(struct sys_info_t *sysInfo, const rr_ramp_info_t *ramp);

#define RR_MESSAGE_SIZE 128 /* bytes of rr_make_ext_profile_ramp's message */
/* Builds the ramp of an "extprofile<index>.<polarity><n>" line (no points; the
   profile lives in the scanner's controller).  False with a text in message
   (RR_MESSAGE_SIZE bytes, may be null) when the name or index is unusable.
   @param sysInfo   the record; not null
   @param cfgEntry  the configuration line; not null
   @param ramp      receives the ramp (instrSlot = rampID = the index); not null
   @param message   receives the reason on failure, "" otherwise; may be null
   @return 1 built; 0 not (a null argument, a bad name, or an index above the
           board's slot count) */
QX_API int rr_make_ext_profile_ramp(const struct sys_info_t *sysInfo, const rr_ramp_cfg_t *cfgEntry,
                                    rr_ramp_info_t *ramp, char *message);
/* @} */

QX_END_DECLS

#endif
