# SPDX-License-Identifier: MIT
# The shell a developer often has: another python3 first on PATH (a version
# manager's, say), here a fresh virtual environment of PYTHON without the
# system's packages, so it has no NumPy, pybind11 or wheel. Sets
# other_python (its interpreter) and other_path (PATH with it first); runs
# nothing of the build.
set(other ${WORK}/other-python)
file(REMOVE_RECURSE ${other})
execute_process(COMMAND ${PYTHON} -m venv ${other} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python -m venv ${other} failed: ${rc}")
endif()
set(other_python ${other}/bin/python3)
set(other_path "${other}/bin:$ENV{PATH}")
set(ENV{PATH} "${other_path}")
execute_process(COMMAND python3 -c "import sys; print(sys.prefix)"
                OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT prefix STREQUAL other)
  message(FATAL_ERROR "python3 on PATH is ${prefix}, not ${other}")
endif()
message(STATUS "python3 first on PATH: ${other_python}")
