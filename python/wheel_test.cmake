# SPDX-License-Identifier: MIT
# `./run python wheel` in a shell whose PATH puts another python3 first
# (other_python.cmake): the wheel built by PYTHON (the system's python3)
# without any download holds the module and both libraries under their
# run-time names and nothing else native, installs offline into a fresh
# virtual environment of PYTHON, and passes the tests there.
#   cmake -DPYTHON=/usr/bin/python3 -DWORK=<dir> -DSOURCE=<python folder>
#         -DTESTS=<tests folder> -DVERSION=<version> -P wheel_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/other_python.cmake)

set(wheels ${WORK}/wheels)
file(REMOVE_RECURSE ${wheels})
execute_process(COMMAND ${PYTHON} -m pip wheel --no-build-isolation --no-index
                        --no-deps -w ${wheels} ${SOURCE}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pip wheel failed: ${rc}")
endif()
file(GLOB wheel ${wheels}/*.whl)
list(LENGTH wheel n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "pip wheel made ${n} wheels: ${wheel}")
endif()
get_filename_component(name ${wheel} NAME)
if(NOT name MATCHES "^videzurariv-${VERSION}-cp3[0-9]+-cp3[0-9]+-linux_[a-z0-9_]+\\.whl$")
  message(FATAL_ERROR "unexpected wheel name ${name}")
endif()
message(STATUS "wheel: ${name}")

# Its native files: the module and the libraries it records as needed.
file(ARCHIVE_EXTRACT INPUT ${wheel} DESTINATION ${WORK}/unpacked)
file(GLOB native RELATIVE ${WORK}/unpacked/videzurariv
     ${WORK}/unpacked/videzurariv/*.so*)
list(SORT native)
if(NOT native MATCHES "^_core\\.cpython-[^;]+\\.so;libDudIzeVidor\\.so\\.0;libVidEzuRariv\\.so\\.0$")
  message(FATAL_ERROR "native files of the wheel: ${native}")
endif()
foreach(f LICENSE METADATA)
  if(NOT EXISTS ${WORK}/unpacked/videzurariv-${VERSION}.dist-info/${f})
    message(FATAL_ERROR "the wheel has no ${f}")
  endif()
endforeach()

set(venv ${WORK}/venv)
file(REMOVE_RECURSE ${venv})
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages ${venv}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python -m venv failed: ${rc}")
endif()
execute_process(COMMAND ${venv}/bin/pip install --no-index ${wheel}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pip install of the wheel failed: ${rc}")
endif()
execute_process(
  COMMAND ${venv}/bin/python -P -c
          "import videzurariv, os; print(os.path.dirname(videzurariv.__file__))"
  WORKING_DIRECTORY ${venv}
  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT package MATCHES "^${venv}/")
  message(FATAL_ERROR "videzurariv came from '${package}', not from ${venv}")
endif()
set(ENV{VIDEZURARIV_PACKAGE_DIR} ${package})
execute_process(COMMAND ${venv}/bin/python -P -m pytest ${TESTS}
                        -p no:cacheprovider -q
                WORKING_DIRECTORY ${venv}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest on the installed wheel failed: ${rc}")
endif()
