# SPDX-License-Identifier: MIT
# Builds the API reference: cmake -DDOXYGEN=doxygen -DSOURCE=<source tree>
# -DOUT=<output folder> -DVERSION=<version> -P doxygen.cmake
# Doxygen runs with warnings as errors, so an undocumented public
# declaration, a parameter documented under the wrong name or a broken
# reference fails the run; the warnings are printed.
foreach(v DOXYGEN SOURCE OUT VERSION)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "doxygen.cmake needs -D${v}=...")
  endif()
endforeach()
file(READ ${SOURCE}/docs/Doxyfile config)
file(MAKE_DIRECTORY ${OUT})
# The installed version header is generated: document it as installed.
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 PROJECT_VERSION_MAJOR)
list(GET parts 1 PROJECT_VERSION_MINOR)
list(GET parts 2 PROJECT_VERSION_PATCH)
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE}/cmake/version.h.in
               ${OUT}/include/videzurariv/version.h @ONLY)
file(WRITE ${OUT}/Doxyfile "${config}
INPUT += \"${OUT}/include\"
STRIP_FROM_PATH += \"${OUT}/include\"
STRIP_FROM_INC_PATH += \"${OUT}/include\"
OUTPUT_DIRECTORY = \"${OUT}\"
PROJECT_NUMBER = ${VERSION}
WARN_LOGFILE = \"${OUT}/warnings.txt\"
")
file(REMOVE ${OUT}/warnings.txt)
execute_process(COMMAND ${DOXYGEN} ${OUT}/Doxyfile
                WORKING_DIRECTORY ${SOURCE}
                RESULT_VARIABLE status)
set(warnings "")
if(EXISTS ${OUT}/warnings.txt)
  file(READ ${OUT}/warnings.txt warnings)
endif()
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "doxygen failed (status ${status}):\n${warnings}")
endif()
message(STATUS "API reference: ${OUT}/html/index.html")
