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

QX_END_DECLS

#endif
