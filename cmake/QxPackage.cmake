# Packages of the installed tree (cpack in the build folder, or the target
# "package"): a .deb for Debian and its derivatives, a zip of the Windows layout
# (the DLLs beside the programs in bin/) from the mingw build.
set(CPACK_PACKAGE_NAME qx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qx developers")
set(CPACK_PACKAGE_CONTACT "qx developers <qx-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hardware-access layer of an interferometric optical surface profiler")
set(CPACK_PACKAGE_DESCRIPTION
  "The library libqx with its C API and headers, the tools ramp_test, qxcheck,\nqx-session, the service console qx-console, the instrument simulator qx-sim and its emulators, their manual\npages, the stand-ins for the instrument maker's libraries (in their own folder),\nthe Python package qx, and the pkg-config and CMake files to build against qx.")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME qx-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries' dependencies from dpkg-shlibdeps (the stand-ins are found in the
  # package's own folder); the Python package needs the interpreter.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/qx-${PROJECT_VERSION}-Linux/usr/${QX_INSTALL_STAND_IN_DIR}
    ${CMAKE_BINARY_DIR}/lib)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.9)")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
  # A shlibs file for packages built against libqx, naming libqx alone: CPack's
  # own would name every library with a soname, the stand-ins for the maker's
  # libraries too, and a package built against the maker's CAN library would then
  # depend on qx.  The ldconfig trigger brings the loader's cache up to date after
  # installing, upgrading or removing.
  file(WRITE ${CMAKE_BINARY_DIR}/debian/shlibs "libqx ${PROJECT_VERSION_MAJOR} qx (>= ${PROJECT_VERSION})\n")
  file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  # postinst makes the acquisition lock's folder (group qx), postrm removes it on purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers ${CMAKE_BINARY_DIR}/debian/shlibs
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  # Manual pages and the changelog gzipped in the package.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QxPackageDeb.cmake)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
