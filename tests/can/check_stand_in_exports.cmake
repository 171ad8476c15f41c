execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${syms}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected CAN_Connect CAN_Disconnect CAN_EnumerateBridges CAN_EnumerateNodes CAN_FindNode
  CAN_GetBridgeConfiguration CAN_GetFirmwareVersion CAN_GetLastBridgeError CAN_GetNodeState
  CAN_GetPDO CAN_RegisterEvents CAN_RegisterPDO CAN_ResetBridge CAN_SDORead CAN_SDOWrite
  CAN_SetBridgeConfiguration CAN_UnregisterPDOs)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
