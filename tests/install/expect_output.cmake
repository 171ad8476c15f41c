# Runs PROGRAM with ARG; it must exit with status 0 and print something matching
# REGEX on standard output.  usage: cmake -DPROGRAM= -DARG= -DREGEX= -P expect_output.cmake
execute_process(COMMAND ${PROGRAM} ${ARG} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${REGEX}")
  message(FATAL_ERROR "${PROGRAM} ${ARG}: status ${rc}\nstdout: ${out}\nstderr: ${err}")
endif()
