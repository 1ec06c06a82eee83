# SPDX-License-Identifier: MIT
# Debian packages of the install components (cmake/install.cmake):
#   videzurariv      runtime: the two shared libraries, gen2d, swmr and their
#                    manual pages
#   videzurariv-dev  dev: headers, the CMake package, the pkg-config files;
#                    depends on videzurariv of the same version
# Files go under /usr whatever CMAKE_INSTALL_PREFIX says; the version is the
# project's. The runtime package's dependencies (the C and C++ runtimes) are
# worked out by dpkg-shlibdeps from the binaries themselves. Each component's
# description starts with its own summary line.
#
#   cpack --config <build>/CPackConfig.cmake      (./run package does it)
if(WIN32)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME videzurariv)
set(CPACK_PACKAGE_VENDOR "VidEzuRariv developers")
# Whoever publishes the packages names themselves here.
set(VIDEZURARIV_PACKAGE_MAINTAINER
    "VidEzuRariv developers <videzurariv@localhost>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${VIDEZURARIV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME videzurariv)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "2-D box index and cross-process reader/writer guard
VidEzuRariv is a shared library with one C ABI: a two-dimensional index of
axis-aligned boxes with signed 16-bit coordinates (window queries, nearest
object, incremental building) and a single-writer/multiple-reader guard
shared by every process that uses the same name.

This package holds libVidEzuRariv.so, the services library libDudIzeVidor.so
it reports through, and two commands: gen2d (the box index on box files)
and swmr (runs a command as a reader or the writer under a guard).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME videzurariv-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "2-D box index and cross-process guard: development files
The C headers of the box index (gen__2d_*), the guard (gen__semnv_*) and
the services interface, the C++ interface videzurariv.hpp, the CMake
package VidEzuRariv (find_package(VidEzuRariv CONFIG)) and the pkg-config
files videzurariv.pc and dudizevidor.pc.")

include(CPack)
