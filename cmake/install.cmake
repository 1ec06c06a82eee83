# SPDX-License-Identifier: MIT
# The installed package: headers, both libraries, the CMake package
# VidEzuRariv (targets VidEzuRariv::VidEzuRariv and VidEzuRariv::DudIzeVidor)
# and pkg-config files videzurariv.pc and dudizevidor.pc. The commands are
# installed by tools/CMakeLists.txt.
#
# Components, one Debian package each (cmake/package.cmake): "lib" and
# "services" the two shared libraries under their run-time names, "dev"
# what a program that builds against them needs (headers, the unversioned
# links, CMake package, pkg-config files), "tools" the commands and their
# manual pages, "python" the Python package.
include(CMakePackageConfigHelpers)

set(VIDEZURARIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VidEzuRariv)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/videzurariv
                  ${PROJECT_SOURCE_DIR}/include/dudizevidor
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${VIDEZURARIV_GENERATED_INCLUDE}/videzurariv/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/videzurariv COMPONENT dev)

# Installed, VidEzuRariv::VidEzuRariv brings the services library: programs
# call it directly (freeing result lists, the C++ interface). In the build
# tree the product links without it, as it loads it only at first use.
target_link_libraries(VidEzuRariv INTERFACE
                      $<INSTALL_INTERFACE:VidEzuRariv::DudIzeVidor>)
install(TARGETS VidEzuRariv EXPORT VidEzuRarivTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib
                NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS DudIzeVidor EXPORT VidEzuRarivTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT services
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT services
                NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT VidEzuRarivTargets NAMESPACE VidEzuRariv::
        DESTINATION ${VIDEZURARIV_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VidEzuRarivConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VidEzuRarivConfig.cmake
  INSTALL_DESTINATION ${VIDEZURARIV_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/VidEzuRarivConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VidEzuRarivConfig.cmake
              ${PROJECT_BINARY_DIR}/VidEzuRarivConfigVersion.cmake
        DESTINATION ${VIDEZURARIV_CMAKE_DIR} COMPONENT dev)

# pkg-config files: videzurariv Requires dudizevidor, as its users call the
# services directly. The prefix is relative to the .pc file, so an installed
# tree can be moved, unless VIDEZURARIV_PC_FIXED_PREFIX is set (the Debian
# packages: prefix=/usr, so pkg-config drops the system paths).
option(VIDEZURARIV_PC_FIXED_PREFIX
       "pkg-config files name CMAKE_INSTALL_PREFIX instead of a relative prefix"
       OFF)
if(NOT WIN32)
  if(VIDEZURARIV_PC_FIXED_PREFIX)
    set(PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR
         /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
    set(PC_PREFIX "\${pcfiledir}/${PC_PREFIX_FROM_PCDIR}")
  endif()
  foreach(pc videzurariv dudizevidor)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in
                   ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endforeach()
endif()
