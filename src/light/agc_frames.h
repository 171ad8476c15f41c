// Where the AGC thread takes its frames: the acquisition's frame copy and grab,
// filled in wiring.cpp (tests may install a synthetic scene).  Without them the AGC
// has no frames and its thread ends at once.
#pragma once

#include <cstddef>

#include "qx/calibration.h"

namespace qx::light {

struct AgcView {
    int width = 0, height = 0; // the camera's, before binning
    int binning = 1;
    int depth = 8; // bits per pixel, 1..16 (two bytes per pixel above 8)
    bool live = false;
    double frameRate = 0; // frames per second of the live view, 0 when unknown
};

struct AgcFrameSource {
    // The view the camera is in (live or grab configuration).
    int (*view)(sys_info_t *si, AgcView *view) = nullptr;
    // Live: the latest frame into buffer (size bytes).
    int (*copy_fb)(sys_info_t *si, void *buffer, std::size_t size) = nullptr;
    // Grab: count frames, then frame index into buffer.
    int (*grab_frames)(sys_info_t *si, int count) = nullptr;
    int (*copy_frame)(sys_info_t *si, int index, void *buffer, std::size_t size) = nullptr;
};

AgcFrameSource &agc_frame_source();

} // namespace qx::light
