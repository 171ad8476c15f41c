# Installation: the library, its headers, the tools, the stand-in vendor libraries,
# the manual pages and what consumers find the library with (qxConfig.cmake and the
# qx::qx target for CMake, qx.pc for pkg-config).
#
# A later subsystem joins with one call in its own CMakeLists.txt:
#   qx_install_tool(<target> [MAN <page.1> ...])   a program in bin/, its pages and
#                                                  its --version text
#   qx_install_stand_in(<target> ...)              a stand-in vendor library
#   qx_install_man(<page.N> ...)                   manual pages alone
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Stand-ins for the instrument maker's libraries live in their own folder: on an
# instrument PC the maker's libraries take their place (put their folder first in
# LD_LIBRARY_PATH, or install them instead of these).
set(QX_INSTALL_STAND_IN_DIR ${CMAKE_INSTALL_LIBDIR}/qx-stand-in
    CACHE STRING "Folder, under the prefix, of the stand-in vendor libraries")
set(QX_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qx)

# Run paths relative to the installed file, so an installed tree can be moved.
file(RELATIVE_PATH qx_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH qx_bin_to_stand_in /${CMAKE_INSTALL_BINDIR} /${QX_INSTALL_STAND_IN_DIR})
file(RELATIVE_PATH qx_lib_to_stand_in /${CMAKE_INSTALL_LIBDIR} /${QX_INSTALL_STAND_IN_DIR})
set(QX_TOOL_INSTALL_RPATH "$ORIGIN/${qx_bin_to_lib}" "$ORIGIN/${qx_bin_to_stand_in}")
# The installed files' run paths serve in the build tree as well (bin/ and lib/ there
# as in the installed tree): a run path that install had to change would be padded
# with empty entries in the build tree, and an empty entry is the current folder.
function(qx_same_run_paths target)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endfunction()

function(qx_install_man)
  foreach(page IN LISTS ARGN)
    get_filename_component(abs ${page} ABSOLUTE)
    string(REGEX MATCH "[0-9]$" section ${page})
    install(FILES ${abs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
endfunction()

# Also gives the program its version text (QX_VERSION_TEXT) for --version.
function(qx_install_tool target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "MAN")
  target_compile_definitions(${target} PRIVATE QX_VERSION_TEXT="${PROJECT_VERSION}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QX_TOOL_INSTALL_RPATH}")
  qx_same_run_paths(${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(arg_MAN)
    qx_install_man(${arg_MAN})
  endif()
endfunction()

function(qx_install_stand_in)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    qx_same_run_paths(${target})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      # A stand-in that only hands its calls to the simulation behind it uses
      # nothing of libc itself, and the distribution's --as-needed would drop it:
      # a shared library that names no libc is an error to Debian's checker.
      target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed,-lc,--pop-state")
    endif()
    # In the export set too: the exported qx::qx names the stand-ins it links, so
    # a consumer's linker finds them.  On Windows the DLLs go to their own folder
    # as well, never beside qx.dll in bin\: copied into a host's folder they would
    # take the place of the maker's libraries (docs/windows.md: how they are found).
    install(TARGETS ${target} EXPORT qxTargets
      LIBRARY DESTINATION ${QX_INSTALL_STAND_IN_DIR}
      RUNTIME DESTINATION ${QX_INSTALL_STAND_IN_DIR})
  endforeach()
endfunction()

# The documentation: the README and docs/ in the prefix's doc folder (share/doc/qx),
# with the package's copyright and changelog where a Debian system looks for them.
function(qx_install_docs)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
    PATTERN "man" EXCLUDE)
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${PROJECT_SOURCE_DIR}/cmake/package/changelog
      DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endfunction()

# The library itself, exported as qx::qx.
function(qx_install_library)
  # (in the build tree the stand-ins lie beside the library, in the installed tree
  # in their own folder)
  set_target_properties(qx PROPERTIES INSTALL_RPATH "$ORIGIN/${qx_lib_to_stand_in};$ORIGIN")
  qx_same_run_paths(qx)
  # On Windows the DLL goes beside the programs and its import library (qx.dll.a)
  # to lib/, where a consumer's linker finds it.
  install(TARGETS qx EXPORT qxTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT qxTargets NAMESPACE qx:: DESTINATION ${QX_INSTALL_CMAKE_DIR})

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/qxConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qxConfig.cmake INSTALL_DESTINATION ${QX_INSTALL_CMAKE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/qxConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/qxConfig.cmake ${PROJECT_BINARY_DIR}/qxConfigVersion.cmake
    DESTINATION ${QX_INSTALL_CMAKE_DIR})

  # pkg-config finds the prefix from where qx.pc lies, so the tree can be moved
  # (and installed with --prefix) after configuring.
  file(RELATIVE_PATH QX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" QX_PC_TO_PREFIX "${QX_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/qx.pc.in ${PROJECT_BINARY_DIR}/qx.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/qx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
