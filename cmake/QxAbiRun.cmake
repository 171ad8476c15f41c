# Run by the abi_check and abi_baseline targets (cmake -P); see QxAbi.cmake.
execute_process(COMMAND ${ABIDW} ${ABIDW_ARGS} --out-file ${CURRENT} ${LIBRARY} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed (${rc}) on ${LIBRARY}")
endif()
if(MODE STREQUAL "baseline")
  file(COPY_FILE ${CURRENT} ${BASELINE})
  message(STATUS "wrote ${BASELINE}: commit it with the change that made it differ")
  return()
endif()
if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline at ${BASELINE}: build the abi_baseline target")
endif()
# abidiff's status is a bit set; any non-zero means a difference (or a failure).
execute_process(COMMAND ${ABIDIFF} --harmless --suppressions ${SUPPRESSIONS} ${BASELINE} ${CURRENT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "libqx's public ABI differs from abi/libqx.abi.xml (abidiff status ${rc}, above). "
    "A break needs a new soname (docs/abi.md); an intended change is recorded with "
    "'cmake --preset abi && cmake --build build/abi --target abi_baseline' and committed.")
endif()
message(STATUS "libqx's public ABI matches abi/libqx.abi.xml")
