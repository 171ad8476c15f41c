/* Camera acquisition through the frame-grabber library: start-up and discovery,
   camera views and frames, the camera bad-pixel file, and the instrument power-up
   entry with its identity checks. */
#ifndef QX_ACQUISITION_H
#define QX_ACQUISITION_H

#include <stdint.h>

#include "qx/calibration.h"
#include "qx/common.h"

QX_BEGIN_DECLS

/* ---- Manager ----------------------------------------------------------------------
   acq_mgrinit reads the calibration into slot 0, takes the cross-process
   acquisition lock, loads the library and discovers the devices; the third argument
   is not read.  acq_mgropen loads the library (a second call releases the first
   library before loading again).  acq_mgrclose (record or null) waits for calls in
   flight, releases the library and, with a record, the lock. */
QX_API int acq_mgrinit(int calSlot, const char *calFileName, void *unused);
QX_API int acq_mgropen(const char *iniName);
QX_API int kt_ld_init(void);
QX_API int acq_getdevices(sys_info_t *record);
QX_API int acq_getinputdev(sys_info_t *record);
QX_API int acq_getinputmodes(sys_info_t *record);
QX_API int acq_mgrclose(sys_info_t *record);
QX_API int acq_last_error(void);

/* "ONBOARD PROC" of the device (0 when unknown). */
QX_API extern int onboardProc;

/* ---- Views and frames ------------------------------------------------------------- */
typedef struct pl_frame_buffer_t {
    uint16_t x, y, width, height; /* area of the frame */
    void *data;                   /* width x height pixels of the mode's bytes */
    int copyCount;                /* must be below 2 for pl_copy_fb */
} pl_frame_buffer_t;

QX_API int pl_device_setup(sys_info_t *record, int input, int mode, int open);
QX_API int pl_device_open(sys_info_t *record);
QX_API int pl_mode_setup(sys_info_t *record, int live);
QX_API int pl_update_sysinfo(sys_info_t *record, int live);
QX_API int pl_can_setup(sys_info_t *record);
QX_API int pl_uz_setup(sys_info_t *record, int live, int force);
QX_API int pl_live(sys_info_t *record, int on);
QX_API int pl_set_trig(sys_info_t *record, double mode);
#define PL_GRAB_VALUE_DEFAULT 0 /* pl_grab_frames' value as the library's own callers pass it */
/* Starts a grab of count frames (numbered from 0 for pl_copy_frame) in the
   measurement mode and returns without waiting for them.  value is handed unchanged
   to the frame-grabber library's start request; the library's own callers pass
   PL_GRAB_VALUE_DEFAULT.  record: &sysInfo[slot].  Errors: ERR_ACQ_DEVICE_CLOSE
   before acq_mgrinit (no grabber library) or with the device not open; the
   grabber's own code (acq_last_error), else ERR_INVALID_PARAM, when the start is
   refused; the errors of pl_mode_setup and, on a JIF board, of the integration
   set-up. */
QX_API int pl_grab_frames(sys_info_t *record, int count, int value);
QX_API int pl_copy_fb(sys_info_t *record, const pl_frame_buffer_t *buffer);
/* frameNumber: a frame of the last pl_grab_frames, counted from 0; -1: the latest
   frame (of the live view, or the last frame grabbed), which waits for a frame only
   while a grab or the live view runs.  timeout in seconds (at most INT_MAX ms): how
   long the device may take to deliver the frame.  A frame that no acquisition will
   deliver is answered at once with ERR_ACQ_TIMEOUT and a message naming why: -1 or
   a frame number with no grab (or live view, for -1) started since the library was
   loaded, a frame number beyond the last grab. */
QX_API int pl_copy_frame(sys_info_t *record, const pl_frame_buffer_t *buffer, int frameNumber,
                         double timeout);

/* On-board processing.  With thread not null the request runs on a thread of its
   own (with a copy of the request) and *thread receives a handle that
   pl_onboard_wait waits for and releases. */
typedef struct pl_onboard_thread_t pl_onboard_thread_t;
QX_API int pl_start_onboard(int x, int y, int width, int height, int argument, pl_onboard_thread_t **thread);
QX_API int pl_onboard_wait(pl_onboard_thread_t *thread);
/* request: a ReadDevice request block of type 5 to 7 (72 bytes). */
QX_API int pl_read_onboard_result(void *request);

QX_API int pl_set_gain(sys_info_t *record, double gain);
QX_API int pl_set_shutter(sys_info_t *record, double value);
QX_API int pl_get_shutter(sys_info_t *record, double *value);
/* The host's shutter: divided by 20 before setting and multiplied by 20 after
   reading for the cameras A311F, A312F and SCA640. */
QX_API int pl_set_host_shutter(sys_info_t *record, double value);
QX_API int pl_get_host_shutter(sys_info_t *record, double *value);
QX_API int pl_set_camera_rate_base(sys_info_t *record, int base);
QX_API int pl_interlaced(void);

/* ---- Camera bad-pixel file ---------------------------------------------------------- */
typedef struct acq_bad_pixel_t {
    int x, y;
    float value; /* 0.0 */
} acq_bad_pixel_t;

typedef struct acq_cam_bad_block_t {
    int grabMode;
    int grabUnder;
    int16_t sizeX, sizeY;
    double grabRate;
    acq_bad_pixel_t *pixels; /* from the memory hooks */
    int numPixels;
} acq_cam_bad_block_t;

#define ACQ_CAM_BAD_MAX_BLOCKS 100
#define ACQ_CAM_BAD_MSG_SIZE 2048

/* Reads every block of the file into blocks (room for ACQ_CAM_BAD_MAX_BLOCKS) and
   its messages into message (ACQ_CAM_BAD_MSG_SIZE bytes). */
QX_API int acq_read_cam_bad_file(const char *fileName, acq_cam_bad_block_t *blocks, int *count,
                                 char *message);
/* The same with the capacities given: more blocks than maxBlocks give
   ERR_CB_FILE_INVALID; messages are cut to messageSize - 1 bytes. */
QX_API int acq_read_cam_bad_file_n(const char *fileName, acq_cam_bad_block_t *blocks, int maxBlocks,
                                   int *count, char *message, int messageSize);
/* Releases the pixel lists of count blocks. */
QX_API void acq_free_cam_bad_blocks(acq_cam_bad_block_t *blocks, int count);
/* Chooses the record's bad-pixel file, reads it and stores its blocks in the record
   (releasing those held); path, when not null, receives the file's name (pathSize
   bytes).  Does nothing when cameraBpix is clear. */
QX_API int gen_cam_ped_filename(sys_info_t *record, char *path, int pathSize);

QX_END_DECLS

#endif
