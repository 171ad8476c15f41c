// The frame-grabber library stand-in: the library's 31 functions and nothing else,
// each handing over to the simulation.  Built a second time without
// FreeDeviceResources (FGSIM_OMIT_FREE_DEVICE_RESOURCES) to stand for a damaged library.
#include "fgsim.h"

extern "C" {

// Each function hands its arguments unchanged to the sim_ function of the same name in
// qx::sim::fgsim and returns that function's result; extern "C" keeps the names unmangled.
FGSIM_API int InitDeviceMgr(const char *iniName)
{
    return qx::sim::fgsim::sim_InitDeviceMgr(iniName);
}
#ifndef FGSIM_OMIT_FREE_DEVICE_RESOURCES
// In the build with FGSIM_OMIT_FREE_DEVICE_RESOURCES the symbol is absent, so a lookup of it by
// name fails there.
FGSIM_API void FreeDeviceResources()
{
    qx::sim::fgsim::sim_FreeDeviceResources();
}
#endif
FGSIM_API int GetNumAcqDevices()
{
    return qx::sim::fgsim::sim_GetNumAcqDevices();
}
FGSIM_API const char *GetFirstAcqDeviceName()
{
    // These functions keep no state, so the position of any First/Next walk over names lives
    // behind the sim_ calls.
    return qx::sim::fgsim::sim_GetFirstAcqDeviceName();
}
FGSIM_API const char *GetNextAcqDeviceName()
{
    return qx::sim::fgsim::sim_GetNextAcqDeviceName();
}
FGSIM_API int GetAcqDeviceId(const char *name)
{
    // name is passed on as given; no null check is made at this layer.
    return qx::sim::fgsim::sim_GetAcqDeviceId(name);
}
FGSIM_API int SetCurrentAcqDevice(int id)
{
    return qx::sim::fgsim::sim_SetCurrentAcqDevice(id);
}
FGSIM_API int OpenDevice()
{
    return qx::sim::fgsim::sim_OpenDevice();
}
FGSIM_API int CloseDevice()
{
    return qx::sim::fgsim::sim_CloseDevice();
}
FGSIM_API int ReadDevice(zd_read_request_t *request)
{
    // The request pointer goes through as is, and this layer neither reads nor fills it.
    return qx::sim::fgsim::sim_ReadDevice(request);
}
FGSIM_API int AcquireStart(zd_start_request_t *request)
{
    return qx::sim::fgsim::sim_AcquireStart(request);
}
FGSIM_API void AcquireStop()
{
    // Returns nothing, so any outcome of the stop can be seen only through other calls.
    qx::sim::fgsim::sim_AcquireStop();
}
FGSIM_API int AcqDeviceQuery(const char *parameter, double *value)
{
    // value is an out-pointer handed through untouched; this layer does not write to it.
    return qx::sim::fgsim::sim_AcqDeviceQuery(parameter, value);
}
FGSIM_API int AcqDeviceSet(const char *parameter, const void *value)
{
    // value goes through as an untyped pointer, and this layer does not interpret it for any
    // parameter.
    return qx::sim::fgsim::sim_AcqDeviceSet(parameter, value);
}
FGSIM_API int GetLastAcqError()
{
    // Returns whatever the simulation reports; this layer keeps no error of its own.
    return qx::sim::fgsim::sim_GetLastAcqError();
}
FGSIM_API int GetNumInputDevices()
{
    return qx::sim::fgsim::sim_GetNumInputDevices();
}
FGSIM_API const char *GetFirstInputDeviceName()
{
    return qx::sim::fgsim::sim_GetFirstInputDeviceName();
}
FGSIM_API const char *GetNextInputDeviceName()
{
    return qx::sim::fgsim::sim_GetNextInputDeviceName();
}
FGSIM_API int GetInputDeviceId(const char *name)
{
    return qx::sim::fgsim::sim_GetInputDeviceId(name);
}
FGSIM_API int SetCurrentInputDevice(int id)
{
    // The id is not checked against the input device count here.
    return qx::sim::fgsim::sim_SetCurrentInputDevice(id);
}
FGSIM_API int GetCurrentInputDevice()
{
    return qx::sim::fgsim::sim_GetCurrentInputDevice();
}
FGSIM_API int AcqInputDeviceQuery(const char *parameter, double *value)
{
    return qx::sim::fgsim::sim_AcqInputDeviceQuery(parameter, value);
}
FGSIM_API int AcqInputDeviceSet(const char *parameter, const void *value)
{
    return qx::sim::fgsim::sim_AcqInputDeviceSet(parameter, value);
}
FGSIM_API int GetNumInputModes()
{
    return qx::sim::fgsim::sim_GetNumInputModes();
}
FGSIM_API const char *GetFirstInputModeName()
{
    return qx::sim::fgsim::sim_GetFirstInputModeName();
}
FGSIM_API const char *GetNextInputModeName()
{
    return qx::sim::fgsim::sim_GetNextInputModeName();
}
FGSIM_API int GetInputModeId(const char *name)
{
    return qx::sim::fgsim::sim_GetInputModeId(name);
}
FGSIM_API int SetCurrentInputMode(int id)
{
    // As with the other setters, any range check on id is left to the sim_ call.
    return qx::sim::fgsim::sim_SetCurrentInputMode(id);
}
FGSIM_API int GetCurrentInputMode()
{
    return qx::sim::fgsim::sim_GetCurrentInputMode();
}
FGSIM_API int AcqInputModeQuery(const char *parameter, double *value)
{
    return qx::sim::fgsim::sim_AcqInputModeQuery(parameter, value);
}
FGSIM_API int AcqInputModeSet(const char *parameter, const void *value)
{
    // The last of the forwarders, taking the same untyped value as the other Set functions.
    return qx::sim::fgsim::sim_AcqInputModeSet(parameter, value);
}
}
