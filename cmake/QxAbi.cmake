# The public ABI check (docs/abi.md).  abidw describes libqx as the public headers
# show it (exported functions and data, the layout of every record they reach);
# abidiff compares that with the committed baseline abi/libqx.abi.xml.
#
#   abi_check     fails on any difference from the baseline
#   abi_baseline  rewrites the baseline from this build (an intended change)
#
# Only a build made for it (the "abi" preset): Debug without sanitizers, so the
# debug info is there and carries nothing that depends on the sanitizer runtime.
option(QX_ABI_CHECK "Add the abi_check and abi_baseline targets (needs abigail-tools)" OFF)
if(NOT QX_ABI_CHECK)
  return()
endif()

find_program(QX_ABIDW abidw REQUIRED)
find_program(QX_ABIDIFF abidiff REQUIRED)
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT QX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QX_ABI_CHECK wants a Debug build without sanitizers (cmake --preset abi); "
    "this one is '${CMAKE_BUILD_TYPE}' with QX_SANITIZE='${QX_SANITIZE}'")
endif()
if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "the ABI baseline is made with gcc; configure the abi preset with gcc")
endif()

set(QX_ABI_BASELINE ${PROJECT_SOURCE_DIR}/abi/libqx.abi.xml)
# No paths in the description (neither the build folder nor the source tree), no
# DT_NEEDED list, type ids from hashes so an unrelated change does not renumber them.
# Types count when a public header defines them (matched by file name); functions
# and data when the library exports them under a C name (abi/internal.abignore).
set(QX_ABI_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/abi/internal.abignore)
set(qx_abidw_args --headers-dir ${PROJECT_SOURCE_DIR}/include/qx --drop-private-types
    --exported-interfaces-only --suppressions ${QX_ABI_SUPPRESSIONS} --drop-undefined-syms
    --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed --type-id-style hash)

add_custom_target(abi_check
  COMMAND ${CMAKE_COMMAND} -DABIDW=${QX_ABIDW} -DABIDIFF=${QX_ABIDIFF} "-DABIDW_ARGS=${qx_abidw_args}"
          -DLIBRARY=$<TARGET_FILE:qx> -DBASELINE=${QX_ABI_BASELINE}
          -DSUPPRESSIONS=${QX_ABI_SUPPRESSIONS} -DCURRENT=${CMAKE_BINARY_DIR}/libqx.abi.xml -DMODE=check -P ${PROJECT_SOURCE_DIR}/cmake/QxAbiRun.cmake
  DEPENDS qx
  COMMENT "Comparing libqx's public ABI with abi/libqx.abi.xml"
  VERBATIM)
add_custom_target(abi_baseline
  COMMAND ${CMAKE_COMMAND} -DABIDW=${QX_ABIDW} -DABIDIFF=${QX_ABIDIFF} "-DABIDW_ARGS=${qx_abidw_args}"
          -DLIBRARY=$<TARGET_FILE:qx> -DBASELINE=${QX_ABI_BASELINE}
          -DCURRENT=${CMAKE_BINARY_DIR}/libqx.abi.xml -DMODE=baseline -P ${PROJECT_SOURCE_DIR}/cmake/QxAbiRun.cmake
  DEPENDS qx
  COMMENT "Rewriting abi/libqx.abi.xml from this build"
  VERBATIM)
