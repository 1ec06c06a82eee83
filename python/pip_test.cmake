# SPDX-License-Identifier: MIT
# The README's install commands: a fresh virtual environment that sees the
# system's packages, pip install of the source folder without any download,
# then the tests on the package pip installed.
file(REMOVE_RECURSE ${VENV})
execute_process(COMMAND ${PYTHON} -m venv --system-site-packages ${VENV}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python -m venv failed: ${rc}")
endif()
execute_process(COMMAND ${VENV}/bin/pip install --no-build-isolation --no-index
                        ${SOURCE}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pip install failed: ${rc}")
endif()
execute_process(
  COMMAND ${VENV}/bin/python -P -c
          "import videzurariv, os; print(os.path.dirname(videzurariv.__file__))"
  WORKING_DIRECTORY ${VENV}
  OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "import videzurariv failed in the environment")
endif()
if(NOT package MATCHES "^${VENV}/")
  message(FATAL_ERROR "videzurariv came from ${package}, not from ${VENV}")
endif()
set(ENV{VIDEZURARIV_PACKAGE_DIR} ${package})
execute_process(COMMAND ${VENV}/bin/python -P -m pytest ${TESTS}
                        -p no:cacheprovider -q
                WORKING_DIRECTORY ${VENV}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pytest on the pip-installed package failed: ${rc}")
endif()
