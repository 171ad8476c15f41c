// What the acquisition offers the layers that cannot call it: the camera frame rate
// for the CAN node access, and the frames of the automatic gain control.
#pragma once

#include <cstddef>

#include "light/agc_frames.h"
#include "qx/calibration.h"

namespace qx::acquisition {

// The measurement mode's data rate; false when the mode index is out of range.
bool camera_frame_rate(const sys_info_t *r, double *rate);

// The view the frames come in, and the live or grabbed frames at the view's size.
int agc_view(sys_info_t *r, light::AgcView *v);
int agc_copy_fb(sys_info_t *r, void *data, std::size_t size);
int agc_grab_frames(sys_info_t *r, int count);
int agc_copy_frame(sys_info_t *r, int index, void *data, std::size_t size);

} // namespace qx::acquisition
