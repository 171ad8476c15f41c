/* Camera acquisition through the frame-grabber library: start-up and discovery,
   camera views and frames, the camera bad-pixel file.  (The instrument power-up
   entry inst_on is in calibration.h.)

   Threads: any.  One lock in the process serialises every operation below for its
   whole length (a frame copy holds it while it waits for its frame);
   acq_mgrclose waits for the calls in flight (docs/acquisition.md).
   Records: record is &sysInfo[slot] after acq_mgrinit.  A null record answers
   ERR_SYS_INFO_NOT_AVAIL where the operation reads it (pl_set_trig does not,
   pl_uz_setup answers ERR_WRONG_INSTR_BOARD, the frame copies need none, and
   acq_mgrclose takes null); the library check comes first.  Every operation that
   needs the grabber library answers ERR_ACQ_DEVICE_CLOSE before acq_mgrinit or
   acq_mgropen.  Where the grabber refuses a request its own error, read by
   acq_last_error, is the answer, and the code listed when it has none. */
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
   flight, releases the library and, with a record, the lock.
   acq_mgrinit: calSlot is kept as the record's calSlot (the digit of the default
   calibration name); calFileName as sb_readCal's arg.  Then the devices, cameras and
   modes are discovered into sysInfo[0].acq, the measurement and live modes chosen and
   set up; acqReady is set.  On a failure after the lock the library is closed again.
   @retval 0 success
   @retval ERR_ACQ_INIT_DEV the lock is held by another process or cannot be made, or the library did not
   load or start
   @retval ERR_ACQ_INVALID_DEVICE a device or input cannot be selected and sb_readCal's codes, and those
   of the discovery and set-up below */
QX_API int acq_mgrinit(int calSlot, const char *calFileName, void *unused);
/* Loads and starts the grabber library with the INI file iniName (may be null).
   @retval 0 success @retval ERR_ACQ_MISSING_DLL the library did not load (the loader's reason printed)
   @retval ERR_ACQ_INVALID_DLL it lacks an entry point @retval ERR_ACQ_INIT_DEV its start-up failed
   @retval ERR_UNKNOWN out of memory */
QX_API int acq_mgropen(const char *iniName);
/* Loads the live-display library named by the INI file (acq_mgropen calls it; its
   failure only disables that control).
   @retval 0 success @retval ERR_ACQ_INVALID_DLL not loaded, or an entry point missing */
QX_API int kt_ld_init(void);
/* Discovery steps of acq_mgrinit: the acquisition devices, their camera inputs, the
   cameras' modes, into record->acq.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_ACQ_INIT_DEV none found, or one without its name or id */
QX_API int acq_getdevices(sys_info_t *record);
/* The camera inputs of each device.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open @retval ERR_ACQ_INIT_DEV see its message
   @retval ERR_ACQ_INVALID_DEVICE not selectable */
QX_API int acq_getinputdev(sys_info_t *record);
/* The modes of the primary and secondary cameras.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open @retval ERR_ACQ_INIT_DEV see its message
   @retval ERR_ACQ_INVALID_DEVICE not selectable */
QX_API int acq_getinputmodes(sys_info_t *record);
/* record may be null (then the lock is kept).
   @retval 0 always */
QX_API int acq_mgrclose(sys_info_t *record);
/* The grabber library's last error, printed with its text ("Acq Error: ...").
   @return 0 when none or no library; the matching code of qx/error_list.h; else
   ERR_UNKNOWN */
QX_API int acq_last_error(void);

/* "ONBOARD PROC" of the device (0 when unknown). */
QX_API extern int onboardProc;

/* ---- Views and frames ------------------------------------------------------------- */
/* Where a frame copy goes: an area of the frame and the caller's buffer for it. */
typedef struct pl_frame_buffer_t {
    uint16_t x, y, width, height; /* area of the frame */
    void *data;                   /* width x height pixels of the mode's bytes */
    int copyCount;                /* must be below 2 for pl_copy_fb */
} pl_frame_buffer_t;

/* Selects camera input and mode id (of record->acq) and, with open non-zero, opens
   the device; a change stops acquisition and live video.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM the grabber refused the selection
   @retval ERR_ACQ_DEVICE_OPEN as pl_device_open @retval ERR_NOT_IMPLEMENTED a CAN hook not installed */
QX_API int pl_device_setup(sys_info_t *record, int input, int mode, int open);
/* Opens the selected input in the selected mode; notes them in record->acq.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE nothing selected
   @retval ERR_ACQ_DEVICE_OPEN the grabber refused */
QX_API int pl_device_open(sys_info_t *record);
/* Sets the subsampling and frame skip of the live (live non-zero) or measurement view.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_mode_setup(sys_info_t *record, int live);
/* Reads the selected mode's sizes and timing into the live or measurement view.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE, and the CAN sync rate's codes */
QX_API int pl_update_sysinfo(sys_info_t *record, int live);
/* Sets a CAN system's camera rate outputs for the selected mode.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL instr is null @retval ERR_WRONG_INSTR_BOARD not CAN
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_ACQ_INVALID_MODE a rate the camera lacks
   @retval ERR_NOT_IMPLEMENTED the CAN hook not installed */
QX_API int pl_can_setup(sys_info_t *record);
/* Sets the camera rate over the board link for the selected mode; force: send
   even when unchanged.
   @retval 0 success @retval ERR_WRONG_INSTR_BOARD no board link
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_ACQ_INVALID_MODE a rate the camera lacks
   @retval ERR_NOT_IMPLEMENTED a hook not installed, and the board commands' codes */
QX_API int pl_uz_setup(sys_info_t *record, int live, int force);
/* Starts (on non-zero) or stops live video in the live mode of the camera in use.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_ACQ_INVALID_MODE a rate the camera lacks
   @retval ERR_INVALID_PARAM refused, and the set-up operations' codes */
QX_API int pl_live(sys_info_t *record, int on);
/* Sets the device's "TRIGGER MODE" (record is not read).
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_set_trig(sys_info_t *record, double mode);
#define PL_GRAB_VALUE_DEFAULT 0 /* pl_grab_frames' value as the library's own callers pass it */
/* Starts a grab of count frames (numbered from 0 for pl_copy_frame) in the
   measurement mode and returns without waiting for them.  value is handed unchanged
   to the frame-grabber library's start request; the library's own callers pass
   PL_GRAB_VALUE_DEFAULT.  record: &sysInfo[slot].  Errors: ERR_ACQ_DEVICE_CLOSE
   before acq_mgrinit (no grabber library) or with the device not open; the
   grabber's own code (acq_last_error), else ERR_INVALID_PARAM, when the start is
   refused; the errors of pl_mode_setup and, on a JIF board, of the integration
   set-up.
   @retval 0 started @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_grab_frames(sys_info_t *record, int count, int value);
/* Copies the latest frame into buffer (not null), waiting up to 1 s; one copy at a
   time (buffer->copyCount below 2).
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM buffer is null @retval ERR_PARAM_OUT_OF_RANGE copyCount 2 or more
   @retval ERR_ACQ_READ the read failed @retval ERR_ACQ_TIMEOUT no frame in time */
QX_API int pl_copy_fb(sys_info_t *record, const pl_frame_buffer_t *buffer);
/* frameNumber: a frame of the last pl_grab_frames, counted from 0; -1: the latest
   frame (of the live view, or the last frame grabbed), which waits for a frame only
   while a grab or the live view runs.  timeout in seconds (at most INT_MAX ms): how
   long the device may take to deliver the frame.  A frame that no acquisition will
   deliver is answered at once with ERR_ACQ_TIMEOUT and a message naming why: -1 or
   a frame number with no grab (or live view, for -1) started since the library was
   loaded, a frame number beyond the last grab.  buffer: not null; its data holds
   width x height pixels.  On a CAN system a time-out also sets the bridge's
   configuration bit 0x2000.
   @retval 0 success
   @retval ERR_PARAM_OUT_OF_RANGE frameNumber below -1, or timeout negative, not finite or too long
   @retval ERR_INVALID_PARAM buffer is null @retval ERR_ACQ_TIMEOUT no frame in time, or none to come
   @retval ERR_ACQ_READ the read failed @retval ERR_ACQ_DEVICE_CLOSE no library, or not open */
QX_API int pl_copy_frame(sys_info_t *record, const pl_frame_buffer_t *buffer, int frameNumber,
                         double timeout);

/* On-board processing.  With thread not null the request runs on a thread of its
   own (with a copy of the request) and *thread receives a handle that
   pl_onboard_wait waits for and releases. */
typedef struct pl_onboard_thread_t pl_onboard_thread_t;
/* Starts on-board processing of the area x, y, width, height (pixels) with argument.
   With a thread handle the answer is pl_onboard_wait's; the host waits for it before
   unloading the library.
   @retval 0 success @retval ERR_INVALID_PARAM the device has no on-board processing, or refused
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open */
QX_API int pl_start_onboard(int x, int y, int width, int height, int argument, pl_onboard_thread_t **thread);
/* Waits for the thread, releases its handle and answers its result.
   @retval ERR_INVALID_PARAM thread is null, else the processing's result */
QX_API int pl_onboard_wait(pl_onboard_thread_t *thread);
/* request: a ReadDevice request block of type 5 to 7 (72 bytes).  Filled by the device.
   @retval 0 success @retval ERR_INVALID_PARAM null, or another type
   @retval ERR_ACQ_DEVICE_CLOSE no library, or not open @retval ERR_ACQ_READ the read failed */
QX_API int pl_read_onboard_result(void *request);

/* Sets the camera gain ("CHAB_GAIN"); nothing while the instrument is off.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_set_gain(sys_info_t *record, double gain);
/* Sets the shutter ("MAN SHUTTER"); nothing while the instrument is off or the
   secondary camera is in use.
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_set_shutter(sys_info_t *record, double value);
/* Reads the shutter into *value (0 first; 0 while the instrument is off; value may
   be null).
   @retval 0 success @retval ERR_ACQ_DEVICE_CLOSE no library, or not open
   @retval ERR_INVALID_PARAM refused */
QX_API int pl_get_shutter(sys_info_t *record, double *value);
/* The host's shutter: divided by 20 before setting and multiplied by 20 after
   reading for the cameras A311F, A312F and SCA640.
   @retval 0 and the codes of pl_set_shutter */
QX_API int pl_set_host_shutter(sys_info_t *record, double value);
/* The host's shutter as read (see pl_set_host_shutter).
   @retval 0 and the codes of pl_get_shutter */
QX_API int pl_get_host_shutter(sys_info_t *record, double *value);
/* Keeps base as record->acq.cameraRateBase for the rate set-ups.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null */
QX_API int pl_set_camera_rate_base(sys_info_t *record, int base);
/* @return 1 when the selected mode is interlaced, else 0 (also without a library) */
QX_API int pl_interlaced(void);

/* ---- Camera bad-pixel file ---------------------------------------------------------- */
/* One bad pixel of a block. */
typedef struct acq_bad_pixel_t {
    int x, y;    /* its column and row, within the block's size */
    float value; /* 0.0 */
} acq_bad_pixel_t;

/* One camera block of the bad-pixel file: its "[...]" line and the pixels after it. */
typedef struct acq_cam_bad_block_t {
    int grabMode;            /* 0..10 */
    int grabUnder;           /* 0..10 */
    int16_t sizeX, sizeY;    /* image size, pixels (0..32767) */
    double grabRate;         /* 0..500 */
    acq_bad_pixel_t *pixels; /* from the memory hooks */
    int numPixels;           /* entries of pixels */
} acq_cam_bad_block_t;

#define ACQ_CAM_BAD_MAX_BLOCKS 100 /* blocks acq_read_cam_bad_file takes */
#define ACQ_CAM_BAD_MSG_SIZE 2048  /* its message buffer's size */

/* Reads every block of the file into blocks (room for ACQ_CAM_BAD_MAX_BLOCKS) and
   its messages into message (ACQ_CAM_BAD_MSG_SIZE bytes).  The blocks' pixel lists
   are the caller's: release them with acq_free_cam_bad_blocks.
   @retval 0 and the codes of acq_read_cam_bad_file_n */
QX_API int acq_read_cam_bad_file(const char *fileName, acq_cam_bad_block_t *blocks, int *count,
                                 char *message);
/* The same with the capacities given: more blocks than maxBlocks give
   ERR_CB_FILE_INVALID; messages are cut to messageSize - 1 bytes.  message may be
   null.  On a failure nothing is left allocated.
   @retval 0 success @retval ERR_INVALID_PARAM fileName, blocks or count null, or maxBlocks negative
   @retval ERR_CANT_OPEN_FILE cannot open the file
   @retval ERR_CB_FILE_INVALID a bad line (named in message) @retval ERR_NO_MEM out of memory */
QX_API int acq_read_cam_bad_file_n(const char *fileName, acq_cam_bad_block_t *blocks, int maxBlocks,
                                   int *count, char *message, int messageSize);
/* Releases the pixel lists of count blocks (the blocks themselves are the
   caller's).  blocks may be null. */
QX_API void acq_free_cam_bad_blocks(acq_cam_bad_block_t *blocks, int count);
/* Chooses the record's bad-pixel file, reads it and stores its blocks in the record
   (releasing those held); path, when not null, receives the file's name (pathSize
   bytes).  Does nothing when cameraBpix is clear.  The file is cameraBpixFile, else
   "bpix_<serial>.dat", in the configuration directory.
   @retval 0 success @retval ERR_SYS_INFO_NOT_AVAIL record is null
   @retval ERR_INVALID_PARAM no configuration directory
   @retval ERR_NO_MEM and the codes of acq_read_cam_bad_file */
QX_API int gen_cam_ped_filename(sys_info_t *record, char *path, int pathSize);

QX_END_DECLS

#endif
