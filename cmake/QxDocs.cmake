# The API reference (docs/reference): the target docs, where doxygen is found.
# Doxygen warns about every public item without documentation; the count is printed
# and the warnings are in <build>/docs/reference/warnings.log.  QX_DOCS_WERROR makes
# any warning fail the target.
find_program(QX_DOXYGEN doxygen)
option(QX_DOCS_WERROR "Fail the docs target on any Doxygen warning (an undocumented item included)" OFF)
if(NOT QX_DOXYGEN)
  return()
endif()
set(QX_DOCS_OUTPUT ${CMAKE_BINARY_DIR}/docs/reference)
if(QX_DOCS_WERROR)
  set(QX_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(QX_DOCS_WARN_AS_ERROR NO)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/reference/Doxyfile.in ${QX_DOCS_OUTPUT}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QX_DOCS_OUTPUT}/warnings.log
  COMMAND ${QX_DOXYGEN} ${QX_DOCS_OUTPUT}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -DLOG=${QX_DOCS_OUTPUT}/warnings.log -P ${PROJECT_SOURCE_DIR}/cmake/QxDocsCount.cmake
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "API reference in ${QX_DOCS_OUTPUT}/html/index.html"
  VERBATIM)
