# SPDX-License-Identifier: MIT
# Debian packages of the install components (cmake/install.cmake), made by
# cmake/debian/make_debs.sh from a tree configured with
# VIDEZURARIV_DEBIAN_PACKAGES=ON (the preset "package"):
#   libvidezurariv0      component lib: libVidEzuRariv.so.0
#   libdudizevidor0      component services: libDudIzeVidor.so.0
#   videzurariv-dev      component dev: headers, the .so links, the CMake
#                        package, the pkg-config files
#   videzurariv-tools    component tools: gen2d, swmr, their manual pages
#   python3-videzurariv  component python: the module for the system's
#                        python3 (with VIDEZURARIV_PYTHON)
# The runtime packages are named after the libraries' SONAMEs. Files go
# under /usr; the version is the project's.
#
#   cmake --build <build> --target deb      (./run package does it)
if(WIN32 OR NOT VIDEZURARIV_DEBIAN_PACKAGES)
  return()
endif()

# Whoever publishes the packages names themselves here.
set(VIDEZURARIV_PACKAGE_MAINTAINER
    "VidEzuRariv developers <videzurariv@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
if(NOT VIDEZURARIV_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<> @]+@[^<> @]+\\.[^<> @]+>$")
  message(FATAL_ERROR "VIDEZURARIV_PACKAGE_MAINTAINER must read 'Name <user@host.domain>', "
                      "not '${VIDEZURARIV_PACKAGE_MAINTAINER}'")
endif()
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the Debian packages need CMAKE_INSTALL_PREFIX=/usr")
endif()

set(VIDEZURARIV_DEBS_DIR ${PROJECT_BINARY_DIR}
    CACHE PATH "Folder that receives the .deb files of the target deb")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/control.in
               ${PROJECT_BINARY_DIR}/debian/control @ONLY)
if(VIDEZURARIV_PYTHON)
  set(python ON)
else()
  set(python OFF)
endif()
file(WRITE ${PROJECT_BINARY_DIR}/debian/settings.sh
     "VERSION=${PROJECT_VERSION}\nSOVERSION=${VIDEZURARIV_SOVERSION}\n"
     "SOURCE='${PROJECT_SOURCE_DIR}'\nPYTHON=${python}\n")
add_custom_target(deb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/debian/make_debs.sh
          ${PROJECT_BINARY_DIR} ${VIDEZURARIV_DEBS_DIR}
  USES_TERMINAL
  COMMENT "Debian packages into ${VIDEZURARIV_DEBS_DIR}")
# Everything the packages hold is built first.
foreach(t VidEzuRariv DudIzeVidor gen2d swmr man_pages videzurariv_python)
  if(TARGET ${t})
    add_dependencies(deb ${t})
  endif()
endforeach()
