# SPDX-License-Identifier: MIT
# Installs the build tree into PREFIX and runs the Python tests on the
# package found there, with nothing of the build tree on the path.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(site ${PREFIX}/${PACKAGE_DIR})
if(NOT EXISTS ${site}/videzurariv/__init__.py)
  message(FATAL_ERROR "the package is not in ${site}")
endif()
set(ENV{PYTHONPATH} ${site})
set(ENV{VIDEZURARIV_PACKAGE_DIR} ${site}/videzurariv)
execute_process(COMMAND ${PYTHON} -P -m pytest ${TESTS} -p no:cacheprovider -q
                WORKING_DIRECTORY ${PREFIX}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest on the installed package failed: ${rc}")
endif()
