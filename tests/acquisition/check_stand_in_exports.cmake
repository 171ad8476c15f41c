cmake_policy(SET CMP0054 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_names.cmake)
qx_exported_names(found)
set(zoder_functions AcqDeviceQuery AcqDeviceSet AcqInputDeviceQuery AcqInputDeviceSet AcqInputModeQuery
  AcqInputModeSet AcquireStart AcquireStop CloseDevice FreeDeviceResources GetAcqDeviceId
  GetCurrentInputDevice GetCurrentInputMode GetFirstAcqDeviceName GetFirstInputDeviceName
  GetFirstInputModeName GetInputDeviceId GetInputModeId GetLastAcqError GetNextAcqDeviceName
  GetNextInputDeviceName GetNextInputModeName GetNumAcqDevices GetNumInputDevices GetNumInputModes
  InitDeviceMgr OpenDevice ReadDevice SetCurrentAcqDevice SetCurrentInputDevice SetCurrentInputMode)
if(KIND STREQUAL "library")
  set(expected ${zoder_functions})
elseif(KIND STREQUAL "damaged")
  set(expected ${zoder_functions})
  list(REMOVE_ITEM expected FreeDeviceResources)
else()
  set(expected RunLDCommand SetLDKelmScale SetLDMinArea SetLDNFringes SetLDPhaseRes)
endif()
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
