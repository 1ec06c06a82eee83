# SPDX-License-Identifier: MIT
# The installed package: headers, both libraries, the CMake package
# VidEzuRariv (targets VidEzuRariv::VidEzuRariv and VidEzuRariv::DudIzeVidor)
# and pkg-config files videzurariv.pc and dudizevidor.pc. The commands are
# installed by tools/CMakeLists.txt.
#
# Components: "runtime" is what a program that uses the library needs (the
# two shared libraries, the commands and their manual pages), "dev" what a
# program that builds against it needs (headers, CMake package, pkg-config
# files). cmake/package.cmake makes one Debian package of each.
include(CMakePackageConfigHelpers)

set(VIDEZURARIV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VidEzuRariv)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/videzurariv
                  ${PROJECT_SOURCE_DIR}/include/dudizevidor
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${VIDEZURARIV_GENERATED_INCLUDE}/videzurariv/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/videzurariv COMPONENT dev)

install(TARGETS VidEzuRariv DudIzeVidor EXPORT VidEzuRarivTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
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

if(NOT WIN32)
  # Relative to the .pc file, so an installed tree can be moved.
  file(RELATIVE_PATH PC_PREFIX_FROM_PCDIR
       /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCDIR "${PC_PREFIX_FROM_PCDIR}")
  foreach(pc videzurariv dudizevidor)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in
                   ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  endforeach()
endif()
