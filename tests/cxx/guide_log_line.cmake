# SPDX-License-Identifier: MIT
# The guide's example of a failure report is the line the library writes:
#   cmake -DPROGRAM=guide_log_line -DGUIDE=docs/guide.md [-DRUNNER=...] -P ...
# RUNNER, if set, is the emulator that runs a cross-built program.
execute_process(COMMAND ${RUNNER} ${PROGRAM} RESULT_VARIABLE status
                ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (status ${status}):\n${err}")
endif()
string(REGEX MATCH "DudIzeVidor INTERNAL: [^\r\n]*" line "${err}")
if(line STREQUAL "")
  message(FATAL_ERROR "no failure report on standard error:\n${err}")
endif()
file(READ ${GUIDE} guide)
string(FIND "${guide}" "```text\n${line}\n```" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the guide does not show the report as the library "
                      "writes it now:\n  ${line}")
endif()
