// The PMAC communication library's call forms, shared by the loader and the
// simulated library.  Each entry is X(name, result type, parameter list, argument
// list), in the order in which the loader looks the names up.  The event object
// handed to PmacINTRFireEventInit is the native handle of a platform event (an
// eventfd on Linux), which the library sets when the card interrupts.
#pragma once

#include <stdint.h>

extern "C" {
typedef void (*pmac_intr_fn)(uint32_t device);
}

// Calls this backend makes.
#define QX_PMAC_USED(X)                                                                                      \
    X(OpenPmacDevice, int, (uint32_t dev), (dev))                                                            \
    X(ClosePmacDevice, int, (uint32_t dev), (dev))                                                           \
    X(PmacGetVariableLong, int32_t, (uint32_t dev, char ch, uint32_t num, int32_t def), (dev, ch, num, def)) \
    X(PmacGetVariableDouble, double, (uint32_t dev, char ch, uint32_t num, double def), (dev, ch, num, def)) \
    X(PmacSetVariableLong, void, (uint32_t dev, char ch, uint32_t num, int32_t val), (dev, ch, num, val))    \
    X(PmacSetVariableDouble, void, (uint32_t dev, char ch, uint32_t num, double val), (dev, ch, num, val))   \
    X(PmacGetResponseA, int, (uint32_t dev, char *resp, uint32_t max, const char *cmd),                      \
      (dev, resp, max, cmd))                                                                                 \
    X(PmacReadReady, int, (uint32_t dev), (dev))                                                             \
    X(PmacGetLineA, int, (uint32_t dev, char *buf, uint32_t max), (dev, buf, max))                           \
    X(PmacINTRFireEventInit, int, (uint32_t dev, intptr_t event, uint32_t mask), (dev, event, mask))         \
    X(PmacINTRTerminate, void, (uint32_t dev), (dev))                                                        \
    X(PmacFlush, int, (uint32_t dev), (dev))

// Required by the loader, never called.
#define QX_PMAC_UNUSED(X)                                                                                    \
    X(PmacINTRFuncCallInit, int, (uint32_t dev, pmac_intr_fn fn, uint32_t msg, uint32_t mask),               \
      (dev, fn, msg, mask))                                                                                  \
    X(PmacDownloadA, int,                                                                                    \
      (uint32_t dev, void *msgp, void *getp, void *progress, const char *file, int macro, int map, int log,  \
       int download),                                                                                        \
      (dev, msgp, getp, progress, file, macro, map, log, download))                                          \
    X(PmacAbortDownload, void, (uint32_t dev), (dev))                                                        \
    X(PmacSetMaxDownloadErrors, void, (uint32_t max), (max))                                                 \
    X(PmacConfigure, int, (void *window, uint32_t dev), (window, dev))

#define QX_PMAC_ALL(X) QX_PMAC_USED(X) QX_PMAC_UNUSED(X)

#define QX_PMAC_FIELD(name, ret, params, args) ret(*name) params;
struct pmac_table_t {
    QX_PMAC_ALL(QX_PMAC_FIELD)
};
#undef QX_PMAC_FIELD
