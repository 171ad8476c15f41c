include(${CMAKE_CURRENT_LIST_DIR}/../support/exported_names.cmake)
qx_exported_names(found)
set(expected ClosePmacDevice OpenPmacDevice PmacAbortDownload PmacConfigure PmacDownloadA PmacFlush
  PmacGetLineA PmacGetResponseA PmacGetVariableDouble PmacGetVariableLong PmacINTRFireEventInit
  PmacINTRFuncCallInit PmacINTRTerminate PmacReadReady PmacSetMaxDownloadErrors PmacSetVariableDouble
  PmacSetVariableLong)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
