/* Everything qx offers its host. */
#ifndef QX_QX_H
#define QX_QX_H

#include "qx/acquisition.h"
#include "qx/calibration.h"
#include "qx/can.h"
#include "qx/can_agc.h"
#include "qx/can_nodes.h"
#include "qx/can_power.h"
#include "qx/common.h"
#include "qx/devthread.h"
#include "qx/motion.h"
#include "qx/position.h"
#include "qx/power.h"
#include "qx/ramps.h"
#include "qx/serial.h"
#include "qx/utils.h"

QX_BEGIN_DECLS

/* ---- Version -------------------------------------------------------------------
   The version of the headers a host is built with.  The build checks these against
   the project's version, so the headers, the library and the tools' --version
   always agree. */
#define QX_VERSION_MAJOR 0        /* raised with any ABI break (docs/abi.md) */
#define QX_VERSION_MINOR 1        /* minor version */
#define QX_VERSION_PATCH 0        /* patch version */
#define QX_VERSION_STRING "0.1.0" /* "MAJOR.MINOR.PATCH" */

/* The version of the library loaded at run time ("MAJOR.MINOR.PATCH", a constant
   text).  A host built against QX_VERSION_STRING checks at start-up that the
   library it runs with has the same major and at least its minor version.
   @return the version text; never null, never freed */
QX_API const char *qx_version(void);

QX_END_DECLS

#endif
