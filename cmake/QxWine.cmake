# Running the Windows build's programs on this machine: Wine's 64-bit loader is the
# cross-compiling emulator, headless (no display, no debug chatter) and with a
# private prefix under the build directory, made once by the qx_wine_prefix target
# before any test program is run.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

find_program(QX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QX_WINE64)
  find_program(QX_WINE64 NAMES wine64)
endif()
find_program(QX_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT QX_WINESERVER)
  find_program(QX_WINESERVER NAMES wineserver)
endif()
if(NOT QX_WINE64 OR NOT QX_WINESERVER)
  message(STATUS "wine64 or wineserver not found: the Windows programs are built but not run")
  return()
endif()

set(QX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Private Wine prefix of the test runs")
# mscoree and mshtml off: no installer dialogs for .NET and the HTML engine.
set(QX_WINE_ENV WINEPREFIX=${QX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY ${QX_WINE_ENV}
  /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${QX_WINESERVER} ${QX_WINE64})

set(qx_wine_stamp ${QX_WINEPREFIX}/.qx-prefix-ready)
add_custom_command(OUTPUT ${qx_wine_stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QX_WINEPREFIX}
  COMMAND /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY ${QX_WINE_ENV} ${QX_WINE64} wineboot -i
  COMMAND /usr/bin/env ${QX_WINE_ENV} ${QX_WINESERVER} -w
  COMMAND ${CMAKE_COMMAND} -E touch ${qx_wine_stamp}
  COMMENT "Making the private Wine prefix"
  VERBATIM)
add_custom_target(qx_wine_prefix ALL DEPENDS ${qx_wine_stamp})
