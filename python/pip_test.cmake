# SPDX-License-Identifier: MIT
# The README's install commands, in a shell whose PATH puts another python3
# first (other_python.cmake): pip of that python3 stops at once, naming what
# it lacks and the interpreter to use; then, as the README says, a fresh
# virtual environment of PYTHON (the system's python3) that sees the
# system's packages, pip install of the source folder without any download,
# and the tests on the package pip installed.
#   cmake -DPYTHON=/usr/bin/python3 -DWORK=<dir> -DSOURCE=<python folder>
#         -DTESTS=<tests folder> -P pip_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/other_python.cmake)

execute_process(COMMAND ${other_python} -m pip install --no-build-isolation
                        --no-index ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "pip of ${other_python} built the package without NumPy, pybind11 or wheel")
endif()
foreach(want "cannot build with ${other_python}" "it lacks NumPy, pybind11, the wheel tool"
             "Build with Debian's /usr/bin/python3")
  string(FIND "${out}${err}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "pip's failure does not say '${want}':\n${out}\n${err}")
  endif()
endforeach()
# At once: before CMake was started.
string(FIND "${out}${err}" "-- Configuring" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the build ran CMake before stopping:\n${out}\n${err}")
endif()
message(STATUS "pip of the other python3 stops at once with the reason")

set(venv ${WORK}/venv)
file(REMOVE_RECURSE ${venv})
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages ${venv}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python -m venv failed: ${rc}")
endif()
execute_process(COMMAND ${venv}/bin/pip install --no-build-isolation --no-index
                        ${SOURCE}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pip install failed: ${rc}")
endif()
execute_process(
  COMMAND ${venv}/bin/python -P -c
          "import videzurariv, os; print(os.path.dirname(videzurariv.__file__))"
  WORKING_DIRECTORY ${venv}
  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "import videzurariv failed in the environment")
endif()
if(NOT package MATCHES "^${venv}/")
  message(FATAL_ERROR "videzurariv came from ${package}, not from ${venv}")
endif()
set(ENV{VIDEZURARIV_PACKAGE_DIR} ${package})
execute_process(COMMAND ${venv}/bin/python -P -m pytest ${TESTS}
                        -p no:cacheprovider -q
                WORKING_DIRECTORY ${venv}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest on the pip-installed package failed: ${rc}")
endif()
