# Renders one manual page with groff's man macros, all warnings on; any warning
# fails.  usage: cmake -DPAGE=file -P render_man.cmake
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE}
  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${PAGE}: groff status ${rc}\n${warnings}")
endif()
