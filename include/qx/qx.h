/* Everything qx offers its host. */
#ifndef QX_QX_H
#define QX_QX_H

#include "qx/common.h"
#include "qx/utils.h"
#include "qx/ramps.h"
#include "qx/calibration.h"
#include "qx/serial.h"
#include "qx/devthread.h"
#include "qx/can.h"
#include "qx/can_nodes.h"
#include "qx/motion.h"
#include "qx/acquisition.h"
#include "qx/can_agc.h"
#include "qx/can_power.h"

#endif
