# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with mingw-w64, test programs run under Wine.
#
# The -posix compilers are used on purpose: the win32 thread model lacks
# std::mutex and std::thread. Everything links statically, so no mingw
# runtime DLL has to sit beside the programs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${mingw_prefix}-windres)
find_program(CMAKE_OBJDUMP ${mingw_prefix}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian keeps the 64-bit loader out of PATH; plain wine runs 64-bit
# programs too when it is not there.
find_program(wine_loader NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT wine_loader)
  find_program(wine_loader NAMES wine64 wine REQUIRED)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_loader})
