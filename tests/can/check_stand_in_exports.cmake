include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_names.cmake)
qx_exported_names(found)
set(expected CAN_Connect CAN_Disconnect CAN_EnumerateBridges CAN_EnumerateNodes CAN_FindNode
  CAN_GetBridgeConfiguration CAN_GetFirmwareVersion CAN_GetLastBridgeError CAN_GetNodeState
  CAN_GetPDO CAN_RegisterEvents CAN_RegisterPDO CAN_ResetBridge CAN_SDORead CAN_SDOWrite
  CAN_SetBridgeConfiguration CAN_UnregisterPDOs)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
