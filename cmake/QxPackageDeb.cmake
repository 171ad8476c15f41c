# Run by CPack after the installation into its staging folder, before the .deb is
# made (CPACK_PRE_BUILD_SCRIPTS): what Debian's policy wants compressed is gzipped
# there, as dh_compress would (manual pages, the changelog), with -n so the package
# does not change with the time it was made.
find_program(QX_GZIP gzip REQUIRED)
file(GLOB_RECURSE qx_deb_compress
  "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
  "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/qx/changelog")
foreach(file IN LISTS qx_deb_compress)
  execute_process(COMMAND ${QX_GZIP} -9nf ${file} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${rc}")
  endif()
endforeach()
