/* Everything qx offers its host. */
#ifndef QX_QX_H
#define QX_QX_H

#include "qx/common.h"
#include "qx/ramps.h"
#include "qx/utils.h"
#include "qx/calibration.h"

#endif
