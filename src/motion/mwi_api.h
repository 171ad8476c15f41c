// The motion library's call forms, shared by the loader and the simulated library.
// Each list entry is X(name without _MWI, result type, parameter list, argument list);
// the lists keep the order in which the loader looks the names up.
#pragma once

#include <stdint.h>

extern "C" {

// The library's PDO and emergency callbacks (called on the library's own threads),
// as a C declaration of their arguments gives them: the 8 data bytes are an array
// (a pointer to them), the emergency's record travels by value (on x86-64 an 8-byte
// record is passed in a register, not through a pointer).
typedef struct mwi_emcy_record_t {
    // With four bytes of padding after byte, the record's size comes to 8 on the usual 4-byte
    // alignment of uint32_t, matching the 8-byte record passed by value.
    uint32_t value;
    uint8_t byte;
} mwi_emcy_record_t;
// The array parameter is adjusted to const uint8_t *, so the 8 is not enforced by the compiler;
// the callee receives only a pointer and dataLength.
typedef void (*mwi_pdo_fn)(uint32_t cobId, uint32_t dataLength, const uint8_t data[8]);
// The record sits by value between the two single bytes, so the argument order here must match the
// library's declaration exactly.
typedef void (*mwi_emcy_fn)(uint32_t value0, uint32_t value1, uint32_t value2, uint8_t byte0,
                            mwi_emcy_record_t record, uint8_t byte1);
}

// Every missing one refuses the library.
#define QX_MWI_REQUIRED(X)                                                                                   \
    X(CheckForEStopEvent, int, (void *h, uint8_t *estop), (h, estop))                                        \
    X(CloseComm, int, (void *h), (h))                                                                        \
    X(CloseMotionWrapperInterface, int, (void), ())                                                          \
    X(DisableAxisJoystick, int, (void *h, int axis), (h, axis))                                              \
    X(DisableJoystick, int, (void *h), (h))                                                                  \
    X(DisablePositionReports, int, (void *h), (h))                                                           \
    X(EnableAxisJoystick, int, (void *h, int axis), (h, axis))                                               \
    X(EnableJoystick, int, (void *h), (h))                                                                   \
    X(EnablePositionReports, int, (void *h), (h))                                                            \
    X(FindHome, int, (void *h, int axis), (h, axis))                                                         \
    X(GetAcceleration, int, (void *h, int axis, double *a), (h, axis, a))                                    \
    X(GetAxisError, int, (void *h, int axis, uint16_t *e), (h, axis, e))                                     \
    X(GetAxisStatus, int, (void *h, int axis, uint16_t *s), (h, axis, s))                                    \
    X(GetError, int, (void *h, uint16_t *e), (h, e))                                                         \
    X(GetErrorString, const char *, (void *h), (h))                                                          \
    X(GetEvent, int, (void *h, int *v), (h, v))                                                              \
    X(GetHomeState, int, (void *h, int axis, uint8_t *found), (h, axis, found))                              \
    X(GetHomeType, int, (void *h, int axis, int16_t *type), (h, axis, type))                                 \
    X(GetIsJoystickEnabled, int, (void *h, int axis, uint8_t *on), (h, axis, on))                            \
    X(GetLabel, int, (void *h, int axis, char *label), (h, axis, label))                                     \
    X(GetNodeId, int, (void *h, int axis, int16_t *node), (h, axis, node))                                   \
    X(GetPitch, int, (void *h, int axis, float *v), (h, axis, v))                                            \
    X(GetStatus, int, (void *h, uint16_t *s), (h, s))                                                        \
    X(GetTravelMax, int, (void *h, int axis, float *v), (h, axis, v))                                        \
    X(GetTravelMin, int, (void *h, int axis, float *v), (h, axis, v))                                        \
    X(GetTravelZero, int, (void *h, int axis, float *v), (h, axis, v))                                       \
    X(GetVelocity, int, (void *h, int axis, double *v), (h, axis, v))                                        \
    X(HasEvent, int, (void *h), (h))                                                                         \
    X(InitMotionWrapperInterface, int, (void), ())                                                           \
    X(Move, int, (void *h, int axis, int32_t counts), (h, axis, counts))                                     \
    X(OpenComm, int, (const char *file, const char *bridge, void **h, uint8_t flag, int one),                \
      (file, bridge, h, flag, one))                                                                          \
    X(SetAcceleration, int, (void *h, int axis, double a), (h, axis, a))                                     \
    X(SetMoveMode, int, (void *h, int axis, uint16_t mode), (h, axis, mode))                                 \
    X(SetPositionReport, int, (void *h, int axis, uint8_t on), (h, axis, on))                                \
    X(SetVelocity, int, (void *h, int axis, double v), (h, axis, v))                                         \
    X(Stop, int, (void *h), (h))                                                                             \
    X(StopAxis, int, (void *h, int axis), (h, axis))

// Either the first alone or the other two.
#define QX_MWI_POSITION(X) X(GetPosition, int, (void *h, int axis, double *c), (h, axis, c))
// The loader accepts GetPosition alone, or both of these without GetPosition. Any other mix of the
// three refuses the library.
#define QX_MWI_SPLIT_POSITION(X)                                                                             \
    X(GetActualPosition, int, (void *h, int axis, double *c), (h, axis, c))                                  \
    X(GetCommandedPosition, int, (void *h, int axis, double *c), (h, axis, c))

// Optional groups: all members or none are used.  The Dmi functions reach the
// interferometer board behind the library (one board, two channels; counts are the
// board's 32-bit counts); the others take a library axis.
#define QX_MWI_CAN_EVENTS(X)                                                                                 \
    X(RegisterCanEvents, int, (void *h, mwi_pdo_fn pdo, mwi_emcy_fn emcy), (h, pdo, emcy))                   \
    X(UnregisterCanEvents, int, (void *h), (h))
// Because the group is all or none, one member being set is enough to tell the whole group is
// present, and has_closed_loop tests only SetExternalClosedLoopEnabled.
#define QX_MWI_CLOSED_LOOP(X)                                                                                \
    X(DmiReset, int, (void *h), (h))                                                                         \
    X(GetDmiCaptureBufferSize, int, (void *h, uint32_t *n), (h, n))                                          \
    X(GetDmiCaptureBuffer, int, (void *h, int32_t *counts, uint32_t n, uint32_t *delivered),                 \
      (h, counts, n, delivered))                                                                             \
    X(GetDmiPosition, int, (void *h, int channel, int32_t *count), (h, channel, count))                      \
    X(GetDmiPreset, int, (void *h, int channel, int32_t *count), (h, channel, count))                        \
    X(GetDmiStatus, int, (void *h, uint32_t *status), (h, status))                                           \
    X(GetExternalClosedLoopAmplifierFault, int, (void *h, int axis, uint8_t *on), (h, axis, on))             \
    X(GetExternalClosedLoopEnabled, int, (void *h, int axis, uint8_t *on), (h, axis, on))                    \
    X(GetIsDmiBufferReady, int, (void *h, uint8_t *on), (h, on))                                             \
    X(GetSupportsExternalClosedLoop, int, (void *h, int axis, uint8_t *on), (h, axis, on))                   \
    X(SetDmiCaptureTrigger, int, (void *h, int32_t count), (h, count))                                       \
    X(SetDmiPreset, int, (void *h, int channel, int32_t count), (h, channel, count))                         \
    X(SetExternalClosedLoopEnabled, int, (void *h, int axis, uint8_t on), (h, axis, on))
// Each of these two groups has a single member, found or cleared on its own.
#define QX_MWI_ALIGN_VIEW(X) X(SetAlignViewIndicator, int, (void *h, uint8_t indicator), (h, indicator))
#define QX_MWI_CONFIG_FILE(X) X(GetConfigurationFile, const char *, (void *h), (h))

// The expansion order is required, single position, split position, then the optional groups. This
// order sets the order of mwi_table_t's members.
#define QX_MWI_ALL(X)                                                                                        \
    QX_MWI_REQUIRED(X)                                                                                       \
    QX_MWI_POSITION(X)                                                                                       \
    QX_MWI_SPLIT_POSITION(X)                                                                                 \
    QX_MWI_CAN_EVENTS(X) QX_MWI_CLOSED_LOOP(X) QX_MWI_ALIGN_VIEW(X) QX_MWI_CONFIG_FILE(X)

// One pointer per function, named as the function without _MWI.
#define QX_MWI_FIELD(name, ret, params, args) ret(*name) params;
// Value-initialised, every member starts null. A null member means the export was not found or its
// optional group was cleared.
struct mwi_table_t {
    // With QX_MWI_FIELD, the entry X(Stop, int, (void *h), (h)) becomes the member int(*Stop)(void
    // *h); the argument column is dropped.
    QX_MWI_ALL(QX_MWI_FIELD)
};
#undef QX_MWI_FIELD
