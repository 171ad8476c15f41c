# The GigE library exports the frame-grabber library's 31 functions, GetLastAcqErrorText
# and nothing else (nothing of Aravis, GLib or the C++ run-time).
cmake_policy(SET CMP0054 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_names.cmake)
qx_exported_names(found)
set(expected AcqDeviceQuery AcqDeviceSet AcqInputDeviceQuery AcqInputDeviceSet AcqInputModeQuery
  AcqInputModeSet AcquireStart AcquireStop CloseDevice FreeDeviceResources GetAcqDeviceId
  GetCurrentInputDevice GetCurrentInputMode GetFirstAcqDeviceName GetFirstInputDeviceName
  GetFirstInputModeName GetInputDeviceId GetInputModeId GetLastAcqError GetLastAcqErrorText
  GetNextAcqDeviceName GetNextInputDeviceName GetNextInputModeName GetNumAcqDevices GetNumInputDevices
  GetNumInputModes InitDeviceMgr OpenDevice ReadDevice SetCurrentAcqDevice SetCurrentInputDevice
  SetCurrentInputMode)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
